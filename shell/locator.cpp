// ResolveShortcut: the shell-link object loads the shortcut file, resolves
// it and hands out the target's path. Each step runs only when every step
// before it succeeded.
#include "shell/locator.h"

#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

LocatorCalls LocatorPlatform = {CoCreateInstance, MultiByteToWideChar};

void RestoreLocatorCalls() { LocatorPlatform = {CoCreateInstance, MultiByteToWideChar}; }

namespace {

constexpr int kLinkPathSize = MAX_PATH;  // 260, the shell's own limit

// The platform's identifiers, spelled out here: the import library that
// carries them would add some thirty kilobytes of other GUIDs to the stub.
constexpr GUID kClsidShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID kIidShellLinkA = {0x000214EE, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID kIidPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Steps 3 to 8 on a shell link with its IPersistFile: the first failing
// HRESULT ends them and result stays empty.
HRESULT ReadLinkTarget(IShellLinkA* link, IPersistFile* file, HWND owner, const char* shortcutPath,
                       char* result, std::size_t resultSize) {
    WCHAR widePath[kLinkPathSize] = L"";
    // Its result is not looked at: a path that fails to convert leaves an
    // empty wide path, which Load refuses.
    LocatorPlatform.MultiByteToWideChar(CP_ACP, 0, shortcutPath, -1, widePath, kLinkPathSize);
    HRESULT hr = file->Load(widePath, STGM_READ);
    if (FAILED(hr)) return hr;
    hr = link->Resolve(owner, SLR_ANY_MATCH);
    if (FAILED(hr)) return hr;
    char target[kLinkPathSize] = "";
    WIN32_FIND_DATAA findData;
    hr = link->GetPath(target, kLinkPathSize, &findData, SLGP_SHORTPATH);
    if (FAILED(hr)) return hr;
    char description[kLinkPathSize] = "";
    hr = link->GetDescription(description, kLinkPathSize);
    if (FAILED(hr)) return hr;
    target[kLinkPathSize - 1] = '\0';
    if (static_cast<std::size_t>(lstrlenA(target)) < resultSize) lstrcpyA(result, target);
    return hr;
}

}  // namespace

HRESULT ResolveShortcut(HWND owner, const char* shortcutPath, char* result, std::size_t resultSize) {
    if (resultSize == 0) return E_INVALIDARG;
    result[0] = '\0';
    IShellLinkA* link = nullptr;
    HRESULT hr = LocatorPlatform.CoCreateInstance(kClsidShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                                  kIidShellLinkA, reinterpret_cast<void**>(&link));
    if (FAILED(hr)) return hr;
    IPersistFile* file = nullptr;
    hr = link->QueryInterface(kIidPersistFile, reinterpret_cast<void**>(&file));
    if (SUCCEEDED(hr)) {
        hr = ReadLinkTarget(link, file, owner, shortcutPath, result, resultSize);
        file->Release();
    }
    link->Release();
    return hr;
}
