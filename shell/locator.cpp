// ResolveShortcut: the shell-link object loads the shortcut file, resolves
// it and hands out the target's path. Each step runs only when every step
// before it succeeded.
#include "shell/locator.h"

#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstring>

#include "base/run_log.h"
#include "base/status.h"
#include "base/text_util.h"

namespace {

const LocatorCalls kRealLocatorCalls = {
    CoCreateInstance, MultiByteToWideChar, GetFileAttributesA, FindFirstFileA,
    FindNextFileA,    FindClose,           SHBrowseForFolderA,
};

}  // namespace

LocatorCalls LocatorPlatform = kRealLocatorCalls;

void RestoreLocatorCalls() { LocatorPlatform = kRealLocatorCalls; }

namespace {

constexpr int kLinkPathSize = MAX_PATH;  // 260, the shell's own limit

// The platform's identifiers, spelled out here: the import library that
// carries them would add some thirty kilobytes of other GUIDs to the stub.
constexpr GUID kClsidShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID kIidShellLinkA = {0x000214EE, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID kIidPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID kClsidFileOpenDialog = {0xDC1C5A9C, 0xE88A, 0x4DDE,
                                       {0xA5, 0xA1, 0x60, 0xF8, 0x2A, 0x20, 0xAE, 0xF7}};
constexpr GUID kIidFileOpenDialog = {0xD57C7288, 0xD4AD, 0x4768,
                                     {0xBE, 0x02, 0x9D, 0x96, 0x95, 0x32, 0xD9, 0x60}};

// Searched in this order when the Windows directory holds no shortcut.
constexpr int kShortcutFolders[] = {CSIDL_COMMON_PROGRAMS, CSIDL_PROGRAMS,
                                    CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_DESKTOPDIRECTORY};

// The flow's buffers hold 255 characters; the picker's answer is kept to it.
constexpr std::size_t kFolderTextSize = 256;

// Loads the shortcut into the shell link, resolves it and reads its target
// and description; the first failing HRESULT ends the sequence and result
// stays empty.
HRESULT ReadLinkTarget(IShellLinkA* link, IPersistFile* file, HWND owner, const char* shortcutPath,
                       char* result, std::size_t resultSize) {
    WCHAR widePath[kLinkPathSize] = L"";
    // Its result is not looked at: a path that fails to convert leaves an
    // empty wide path, which Load refuses.
    LocatorPlatform.MultiByteToWideChar(CP_ACP, 0, shortcutPath, -1, widePath, kLinkPathSize);
    HRESULT hr = file->Load(widePath, STGM_READ);
    if (FAILED(hr)) return hr;
    // Without an owner window (a silent run) the resolution may show nothing.
    hr = link->Resolve(owner, SLR_ANY_MATCH | (owner ? 0 : SLR_NO_UI));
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

enum class Pick { kChosen, kUnusable, kNone };

// The ANSI spelling of a picked folder with a final backslash. A name the
// code page cannot spell exactly would name another folder: refused, as is
// one the buffer cannot hold.
Pick FolderFromWide(const WCHAR* wide, char* folder, std::size_t folderSize) {
    BOOL lossy = FALSE;
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, folder,
                                static_cast<int>(folderSize), nullptr, &lossy);
    if (n <= 1 || lossy) {
        folder[0] = '\0';
        return Pick::kUnusable;
    }
    std::size_t length = std::strlen(folder);
    if (folder[length - 1] != '\\' && !orvex::AppendText(folder, folderSize, "\\")) {
        folder[0] = '\0';
        return Pick::kUnusable;
    }
    return Pick::kChosen;
}

// The item dialog in folder mode. kNone also when the dialog is missing
// (*missing is then set) or fails to show.
Pick PickWithItemDialog(HWND owner, char* folder, std::size_t folderSize, bool* missing) {
    IFileOpenDialog* dialog = nullptr;
    HRESULT hr = LocatorPlatform.CoCreateInstance(kClsidFileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                                  kIidFileOpenDialog, reinterpret_cast<void**>(&dialog));
    if (FAILED(hr) || !dialog) {
        *missing = true;
        return Pick::kNone;
    }
    WCHAR title[kFolderTextSize];
    MultiByteToWideChar(CP_ACP, 0, kPickerTitle, -1, title, kFolderTextSize);
    FILEOPENDIALOGOPTIONS options = 0;
    Pick pick = Pick::kNone;
    if (SUCCEEDED(dialog->GetOptions(&options)) &&
        SUCCEEDED(dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM)) &&
        SUCCEEDED(dialog->SetTitle(title)) && SUCCEEDED(dialog->Show(owner))) {
        IShellItem* item = nullptr;
        if (SUCCEEDED(dialog->GetResult(&item)) && item) {
            WCHAR* path = nullptr;
            pick = Pick::kUnusable;
            if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path) {
                pick = FolderFromWide(path, folder, folderSize);
                CoTaskMemFree(path);
            }
            item->Release();
        }
    }
    dialog->Release();
    return pick;
}

// The older folder browser, for systems without the item dialog.
Pick PickWithFolderBrowser(HWND owner, char* folder, std::size_t folderSize) {
    char chosen[MAX_PATH] = "";
    BROWSEINFOA info = {};
    info.hwndOwner = owner;
    info.pszDisplayName = chosen;
    info.lpszTitle = kPickerTitle;
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    PIDLIST_ABSOLUTE list = LocatorPlatform.SHBrowseForFolderA(&info);
    if (!list) return Pick::kNone;
    Pick pick = Pick::kUnusable;
    if (SHGetPathFromIDListA(list, chosen) && chosen[0] != '\0') {
        std::size_t length = std::strlen(chosen);
        bool fits = orvex::CopyText(folder, folderSize, chosen) &&
                    (chosen[length - 1] == '\\' || orvex::AppendText(folder, folderSize, "\\"));
        pick = fits ? Pick::kChosen : Pick::kUnusable;
    }
    CoTaskMemFree(list);
    return pick;
}

// The Start Menus and desktops are walked by the locator itself. Under Wine
// a user's desktop is often a link to the host's home folder, whose tree
// (and the links in it, one of them to the whole file system) a plain tree
// search would walk for minutes. So each folder's own files are looked at
// before its subfolders, folder links below the searched folder are not
// followed, and a tree that has shown this many entries without the
// shortcut is given up.
constexpr int kShortcutSearchEntries = 4096;

bool IsDotEntry(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// path[MAX_PATH] holds a folder; on success it holds the shortcut's path.
// budget counts down the entries looked at in the whole tree.
bool FindShortcutInTree(char* path, int& budget) {
    const std::size_t length = std::strlen(path);
    const bool slash = length > 0 && path[length - 1] == '\\';
    const std::size_t base = slash ? length : length + 1;
    if (!slash && !orvex::AppendText(path, MAX_PATH, "\\")) return false;
    for (int pass = 0; pass < 2; ++pass) {  // the files first, then the subfolders
        path[base] = '\0';
        if (!orvex::AppendText(path, MAX_PATH, "*")) return false;
        WIN32_FIND_DATAA entry;
        HANDLE find = LocatorPlatform.FindFirstFileA(path, &entry);
        if (find == INVALID_HANDLE_VALUE) continue;
        bool found = false;
        do {
            if (IsDotEntry(entry.cFileName) || (pass == 0 && --budget < 0)) continue;
            path[base] = '\0';
            if (!orvex::AppendText(path, MAX_PATH, entry.cFileName)) continue;
            const bool folder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            if (pass == 0) {
                found = !folder && lstrcmpiA(entry.cFileName, kShortcutName) == 0;
            } else if (folder && (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
                found = FindShortcutInTree(path, budget);
            }
        } while (!found && budget >= 0 && LocatorPlatform.FindNextFileA(find, &entry));
        LocatorPlatform.FindClose(find);
        if (found) return true;
        if (budget < 0) break;
    }
    path[length] = '\0';
    return false;
}

}  // namespace

bool FindShortcutUnder(HWND owner, const char* root, char* search, std::size_t searchSize,
                       char* target, std::size_t targetSize) {
    int budget = kShortcutSearchEntries;
    if (searchSize < MAX_PATH || targetSize == 0 || !orvex::CopyText(search, MAX_PATH, root) ||
        !FindShortcutInTree(search, budget)) {
        return false;
    }
    if (std::strlen(search) >= targetSize) return false;
    ResolveShortcut(owner, search, target, targetSize);
    return std::strrchr(target, '\\') != nullptr;
}

bool FindShortcutInKnownFolders(HWND owner, char* search, std::size_t searchSize, char* target,
                                std::size_t targetSize) {
    for (int csidl : kShortcutFolders) {
        char root[MAX_PATH] = "";
        if (SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, root) != S_OK) continue;
        bool found = FindShortcutUnder(owner, root, search, searchSize, target, targetSize);
        LogEvent("search: %s: %s%s", root, found ? "found " : "nothing found", found ? target : "");
        if (found) return true;
    }
    if (targetSize > 0) target[0] = '\0';
    return false;
}

bool HoldsGameIni(const char* folder) {
    char path[kFolderTextSize];
    if (!orvex::CopyText(path, sizeof path, folder) || !orvex::AppendText(path, sizeof path, kGameIniName))
        return false;
    DWORD attributes = LocatorPlatform.GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool FindGameBesideInstaller(char* folder, std::size_t folderSize) {
    char module[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, module, sizeof module);
    if (n == 0 || n >= sizeof module) return false;  // none, or cut
    char* slash = std::strrchr(module, '\\');
    if (!slash) return false;
    slash[1] = '\0';
    if (!HoldsGameIni(module) || !orvex::CopyText(folder, folderSize, module)) return false;
    return true;
}

bool AskForGameFolder(HWND owner, char* folder, std::size_t folderSize) {
    bool itemDialogMissing = false;
    for (;;) {
        char chosen[kFolderTextSize] = "";
        Pick pick = Pick::kNone;
        if (!itemDialogMissing) pick = PickWithItemDialog(owner, chosen, sizeof chosen, &itemDialogMissing);
        if (itemDialogMissing) pick = PickWithFolderBrowser(owner, chosen, sizeof chosen);
        if (pick == Pick::kNone) return false;
        if (pick == Pick::kChosen && HoldsGameIni(chosen) && orvex::CopyText(folder, folderSize, chosen))
            return true;
        ShowInfoBox(kNoInstallationText, kSearchErrorCaption);
    }
}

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
