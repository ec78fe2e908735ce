// Holds a file open without sharing for the tests: xfile_holder PATH READY
// RELEASE PARENT opens PATH, creates READY, and waits until RELEASE exists
// or the process PARENT (a process id) has ended.
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, std::strtoul(argv[4], nullptr, 10));
    if (parent == nullptr) return 3;
    HANDLE file = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    HANDLE ready = CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    CloseHandle(ready);
    while (GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES &&
           WaitForSingleObject(parent, 5) == WAIT_TIMEOUT) {
    }
    CloseHandle(file);
    CloseHandle(parent);
    return 0;
}
