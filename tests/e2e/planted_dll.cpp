// A DLL that tells when it is loaded: on attach it writes an empty file
// beside itself, named after it with ".loaded" added
// ("C:\patch\uxtheme.dll" -> "C:\patch\uxtheme.dll.loaded"). The tests save
// it under the names of system DLLs, where a download would put one.
#include <windows.h>

#include <cwchar>

namespace {
constexpr wchar_t kMarkSuffix[] = L".loaded";
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    wchar_t path[MAX_PATH + sizeof kMarkSuffix / sizeof kMarkSuffix[0]];
    DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return TRUE;
    std::wcscpy(path + length, kMarkSuffix);
    HANDLE mark = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (mark != INVALID_HANDLE_VALUE) CloseHandle(mark);
    return TRUE;
}
