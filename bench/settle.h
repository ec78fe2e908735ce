// Lets the file system settle between two measured parts. A deleted file's
// blocks are freed with the file system's next commit (on a disk mounted
// with discard they are discarded then too), and a later flush waits for
// that commit: without settling, the part measured next pays for the one
// before. One byte written to a small file of its own and flushed, outside
// the timing, makes the commit happen now.
#pragma once

#include <windows.h>

namespace bench {

inline bool Settle(const char* path) {
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(file, "s", 1, &written, nullptr) && written == 1 && FlushFileBuffers(file);
    return CloseHandle(file) && ok;
}

}  // namespace bench
