/*
 * Exercises the block allocator through the header stored just below each pointer it returns. The
 * first test compares that header with the global memory block behind it. The second provokes
 * failed allocations and a refused free, then matches the recorded notices in order.
 */
#include "tests/xfile/test_support.h"

#include "tests/support/recording_status.h"

#include "xfile/file_io.h"
#include "xfile/xmem.h"

#include <climits>
#include <cstring>

namespace {

// Copies the header out, so changing the result leaves the block untouched. The pointer must come
// from XmemAlloc, since the bytes below it are read.
XmemHeader HeaderOf(void* user) {
    XmemHeader header;
    std::memcpy(&header, static_cast<char*>(user) - kXmemHeaderSize, sizeof header);
    return header;
}

}  // namespace

TEST_F(XfileTest, XmemBlocksCarryTheirHeader) {
    for (std::int32_t size : {0, 1, 52, kXFileHeaderSize}) {
        SCOPED_TRACE(size);
        char* user = static_cast<char*>(XmemAlloc(size));
        ASSERT_NE(user, nullptr);
        XmemHeader header = HeaderOf(user);
        EXPECT_EQ(header.tag, kTagValue);
        EXPECT_EQ(header.userPointer, reinterpret_cast<std::uint32_t>(user));
        HGLOBAL handle = reinterpret_cast<HGLOBAL>(header.memoryHandle);
        // The global block begins with the header, so its locked address lies kXmemHeaderSize
        // below the user pointer.
        EXPECT_EQ(GlobalLock(handle), user - kXmemHeaderSize);
        EXPECT_GE(GlobalSize(handle), static_cast<SIZE_T>(size) + kXmemHeaderSize);
        std::memset(user, 0xAB, static_cast<std::size_t>(size));
        XmemFree(user);
    }
    XmemFree(nullptr);  // nothing happens
}

TEST_F(XfileTest, XmemFailuresShowTheirBoxes) {
    ClearRecordedStatus();

    // Sizes that cannot carry the header fail like a lack of memory.
    for (std::int32_t size : {-1, INT_MIN, INT_MAX, INT_MAX - 9}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(XmemAlloc(size), nullptr);
    }
    FileCalls.GlobalAlloc = NoGlobalMemory;
    EXPECT_EQ(XmemAlloc(16), nullptr);
    RestoreFileCalls();

    // A block whose tag was overwritten is left alone, not freed.
    char* user = static_cast<char*>(XmemAlloc(8));
    ASSERT_NE(user, nullptr);
    HGLOBAL handle = reinterpret_cast<HGLOBAL>(HeaderOf(user).memoryHandle);
    // Clears the tag's lowest byte; putting it back below lets the second XmemFree release the
    // block.
    user[-kXmemHeaderSize] = 0;
    XmemFree(user);
    EXPECT_NE(GlobalSize(handle), 0u) << "the block was freed";
    user[-kXmemHeaderSize] = static_cast<char>(kTagValue & 0xFF);
    XmemFree(user);

    std::vector<StatusEvent> seen = RecordedOfKind("notice");
    // Four bad sizes and the refused GlobalAlloc give five notices, the damaged block the sixth.
    ASSERT_EQ(seen.size(), 6u);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].caption, "GetLastError");
        EXPECT_FALSE(seen[i].text.empty());
    }
    EXPECT_EQ(seen[5].caption, "XFree Error");
    EXPECT_EQ(seen[5].text, "Bad XMEM Memory.");
}
