// XMEM blocks: tagged memory blocks of the file layer. Each block is one
// fixed allocation from the global heap whose first 10 bytes are a header
// (tag, memory handle, user pointer); callers only ever hold the address of
// the user area right behind it.
#pragma once

#include <cstddef>
#include <cstdint>

// Header in front of every user area.
//
//   offset  width  field
//   0       2      tag           kTagValue once set up; left as it is when freed
//   2       4      memoryHandle  what GlobalAlloc returned for the whole block
//   6       4      userPointer   address of the user area (block + 10)
//   10      ...    user area     the caller's bytes, not initialised
#pragma pack(push, 1)
struct XmemHeader {
    std::uint16_t tag;
    std::uint32_t memoryHandle;
    std::uint32_t userPointer;
};
#pragma pack(pop)

constexpr std::uint16_t kTagValue = 0x1234;
constexpr std::int32_t kXmemHeaderSize = 10;

static_assert(sizeof(XmemHeader) == kXmemHeaderSize, "XmemHeader is 10 bytes");
static_assert(offsetof(XmemHeader, tag) == 0, "tag at 0");
static_assert(offsetof(XmemHeader, memoryHandle) == 2, "memoryHandle at 2");
static_assert(offsetof(XmemHeader, userPointer) == 6, "userPointer at 6");

// Returns the user area of a new block of size bytes, or null. On failure a
// box captioned "GetLastError" shows the system's text first. A size that
// cannot carry the header (negative, or overflowing when 10 is added) fails
// the same way, as a lack of memory.
void* XmemAlloc(std::int32_t size);

// Frees the block whose user area is at address; null does nothing. A block
// without the tag is not freed: a box "Bad XMEM Memory." / "XFree Error" is
// shown and the block leaks rather than a wrong handle being freed.
void XmemFree(void* address);
