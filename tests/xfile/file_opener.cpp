// Opens a file from another process for the tests: xfile_opener PATH ACCESS
// SHARE opens PATH (OPEN_EXISTING) with the desired access and share mode
// given as numbers, closes it again, and ends with 0 when the open worked,
// else with the open's GetLastError().
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4) return -1;
    const DWORD access = std::strtoul(argv[2], nullptr, 0);
    const DWORD share = std::strtoul(argv[3], nullptr, 0);
    HANDLE file = CreateFileA(argv[1], access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    CloseHandle(file);
    return 0;
}
