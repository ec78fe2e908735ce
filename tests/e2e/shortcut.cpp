/*
 * Creates an in-process shell link, sets its target and, when not null, its description, then asks
 * the same object for its persistence interface to save it. Once a step fails, the later ones are
 * skipped and its HRESULT is returned.
 */
#include "tests/e2e/shortcut.h"

#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

HRESULT MakeShortcut(const char* linkPath, const char* target, const char* description) {
    IShellLinkA* link = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                  reinterpret_cast<void**>(&link));
    if (FAILED(hr)) return hr;
    hr = link->SetPath(target);
    if (SUCCEEDED(hr) && description != nullptr) hr = link->SetDescription(description);
    IPersistFile* file = nullptr;
    if (SUCCEEDED(hr)) hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (SUCCEEDED(hr)) {
        WCHAR widePath[MAX_PATH];
        // Save takes a wide path. Length -1 converts the terminator too, and 0 means failure, such
        // as a path too long for the buffer.
        if (MultiByteToWideChar(CP_ACP, 0, linkPath, -1, widePath, MAX_PATH) == 0) {
            hr = E_INVALIDARG;
        } else {
            hr = file->Save(widePath, TRUE);
        }
        file->Release();
    }
    link->Release();
    return hr;
}
