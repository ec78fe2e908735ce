#include "base/dll_search.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>

extern "C" {
// The C runtime's own entries (its start-up code, then WinMain or main).
int WinMainCRTStartup();
int mainCRTStartup();
}

// The image's load configuration, as the loader reads it: the classic
// 32-bit layout up to the security cookie. Fields left zero keep the
// system's defaults; the structure ends before the handler table, so it
// names none.
//
//   0   4  size of the structure, 64
//   4  48  time stamp, versions, global flags, heap, lock and affinity
//          settings: 0
//  52   2  service pack version, 0
//  54   2  DependentLoadFlags: where the loader looks for the DLLs of the
//          import table (LOAD_LIBRARY_SEARCH_* flags)
//  56   4  edit list, 0
//  60   4  address of the security cookie, 0: none
struct LoadConfiguration {
    std::uint32_t size;
    std::uint8_t defaults[48];
    std::uint16_t csdVersion;
    std::uint16_t dependentLoadFlags;
    std::uint32_t editList;
    std::uint32_t securityCookie;
};
static_assert(sizeof(LoadConfiguration) == 64, "the loader's 32-bit load configuration is 64 bytes here");
static_assert(offsetof(LoadConfiguration, dependentLoadFlags) ==
                  offsetof(IMAGE_LOAD_CONFIG_DIRECTORY32, Reserved1),
              "DependentLoadFlags sits where the headers still call it Reserved1");
static_assert(offsetof(LoadConfiguration, securityCookie) ==
                  offsetof(IMAGE_LOAD_CONFIG_DIRECTORY32, SecurityCookie),
              "security cookie");

#ifndef ORVEX_UNRESTRICTED_DLL_SEARCH
// The image's load-configuration directory points at this structure (set
// after the link, by its section); its dependent-load flag keeps the
// program's folder out of the search for the import table's DLLs, before
// the first instruction runs.
extern "C" __attribute__((section(".loadcfg"), used)) const LoadConfiguration _load_config_used = {
    sizeof(LoadConfiguration), {}, 0, LOAD_LIBRARY_SEARCH_SYSTEM32, 0, 0};
#endif

void RestrictDllSearch() {
#ifndef ORVEX_UNRESTRICTED_DLL_SEARCH
    using SetDefaultDllDirectoriesCall = BOOL(WINAPI*)(DWORD);
    // kernel32 is mapped into every process: looking it up loads nothing.
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    auto setDefault = kernel == nullptr ? nullptr
                                        : reinterpret_cast<SetDefaultDllDirectoriesCall>(reinterpret_cast<void (*)()>(
                                              GetProcAddress(kernel, "SetDefaultDllDirectories")));
    if (setDefault != nullptr && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
    // Older systems: at least the current folder leaves the search. Should
    // that fail too, the run goes on as it would have without either.
    SetDllDirectoryW(L"");
#endif
}

int OrvexWindowsStart() {
    RestrictDllSearch();
    return WinMainCRTStartup();
}

int OrvexConsoleStart() {
    RestrictDllSearch();
    return mainCRTStartup();
}
