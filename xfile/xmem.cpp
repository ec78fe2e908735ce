/*
 * XmemAlloc keeps the global handle in front of the caller's bytes, and XmemFree finds it again
 * from the user address alone. Only the allocation goes through FileCalls; locking and freeing
 * call Win32 directly.
 */
#include "xfile/xmem.h"

#include "base/status.h"
#include "xfile/file_io.h"

#include <windows.h>

#include <climits>

static_assert(sizeof(void*) == 4 && sizeof(HGLOBAL) == 4,
              "the 32-bit header fields hold handles and addresses");

namespace {

void ShowAllocationFailure() {
    char* text = nullptr;
    // The system allocates the text itself and stores its address in text, hence the LocalFree
    // below.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM,
                             nullptr, GetLastError(), 0x0400,
                             reinterpret_cast<char*>(&text), 0, nullptr);
    ShowNoticeBox(n != 0 && text ? text : "", "GetLastError");
    if (text) LocalFree(text);
}

}  // namespace

void* XmemAlloc(std::int32_t size) {
    // The largest size accepted is 2147483637, which with the 10 header bytes gives exactly
    // INT32_MAX.
    if (size < 0 || size > INT32_MAX - kXmemHeaderSize) {
        // No system call has failed here, so without this the box would describe some earlier
        // error.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        ShowAllocationFailure();
        return nullptr;
    }
    HGLOBAL handle = FileCalls.GlobalAlloc(GMEM_FIXED, static_cast<SIZE_T>(size) + kXmemHeaderSize);
    void* block = handle ? GlobalLock(handle) : nullptr;
    if (!block) {
        // Runs before GlobalFree, which could replace the last error.
        ShowAllocationFailure();
        if (handle) GlobalFree(handle);
        return nullptr;
    }
    char* user = static_cast<char*>(block) + kXmemHeaderSize;
    XmemHeader header;
    header.tag = kTagValue;
    header.memoryHandle = reinterpret_cast<std::uint32_t>(handle);
    header.userPointer = reinterpret_cast<std::uint32_t>(user);
    CopyMemory(block, &header, sizeof header);
    return user;
}

void XmemFree(void* address) {
    if (!address) return;
    XmemHeader header;
    CopyMemory(&header, static_cast<char*>(address) - kXmemHeaderSize, sizeof header);
    if (header.tag != kTagValue) {
        ShowNoticeBox("Bad XMEM Memory.", "XFree Error");
        return;
    }
    GlobalFree(reinterpret_cast<HGLOBAL>(header.memoryHandle));
}
