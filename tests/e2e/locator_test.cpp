// ResolveShortcut: against real shortcut files written by the shell-link
// object, and against a recording shell link that fails one step at a time.
#include "shell/locator.h"

#include "tests/e2e/shortcut.h"
#include "tests/support/file_fixture.h"

#include <gtest/gtest.h>

#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <string>
#include <vector>

namespace {

void Touch(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    CloseHandle(h);
}

class LocatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitialize(nullptr);
        RestoreLocatorCalls();
    }
    void TearDown() override { RestoreLocatorCalls(); }
};

TEST_F(LocatorTest, ResolvesRealShortcutToItsTarget) {
    std::string folder = fixture::NewFolder("orvex-locator-", "-");
    ASSERT_FALSE(folder.empty());
    std::string game = folder + "Orvex Game\\";
    CreateDirectoryA(game.c_str(), nullptr);
    std::string target = game + "orvex.exe";
    Touch(target);
    char shortTarget[MAX_PATH] = "";
    GetShortPathNameA(target.c_str(), shortTarget, sizeof shortTarget);

    std::string link = folder + "Orvex.lnk";
    ASSERT_EQ(MakeShortcut(link.c_str(), target.c_str(), "Orvex"), S_OK);
    char result[256] = "sentinel";
    EXPECT_TRUE(SUCCEEDED(ResolveShortcut(nullptr, link.c_str(), result, sizeof result)));
    // The short form is asked for; some platforms hand out the long one.
    EXPECT_TRUE(lstrcmpiA(result, shortTarget) == 0 || lstrcmpiA(result, target.c_str()) == 0) << result;

    // A result buffer too small for the target: refused, not cut.
    char small[10] = "sentinel";
    ResolveShortcut(nullptr, link.c_str(), small, sizeof small);
    EXPECT_STREQ(small, "");

    // No such shortcut file: empty result and a failure code.
    char missing[256] = "sentinel";
    EXPECT_TRUE(FAILED(ResolveShortcut(nullptr, (folder + "none.lnk").c_str(), missing, sizeof missing)));
    EXPECT_STREQ(missing, "");

    DeleteFileA(link.c_str());
    DeleteFileA(target.c_str());
    RemoveDirectoryA(game.c_str());
    RemoveDirectoryA(folder.c_str());
}

// A shell link that records the calls made on it and fails at one of them.
std::vector<std::string> g_calls;
std::string g_failAt;
constexpr HRESULT kFailure = static_cast<HRESULT>(0x80040001);
constexpr const char* kFakeTarget = "C:\\GAMES\\ORVEX~1\\ORVEX.EXE";

HRESULT Step(const char* name) {
    g_calls.push_back(name);
    return g_failAt == name ? kFailure : S_OK;
}

class FakeFile : public IPersistFile {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override {
        g_calls.push_back("ReleaseFile");
        return 0;
    }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Load(LPCOLESTR path, DWORD mode) override {
        loadedPath = path;
        loadMode = mode;
        return Step("Load");
    }
    HRESULT STDMETHODCALLTYPE Save(LPCOLESTR, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SaveCompleted(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR*) override { return E_NOTIMPL; }
    std::wstring loadedPath;
    DWORD loadMode = 0;
};

class FakeLink : public IShellLinkA {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (!IsEqualIID(iid, IID_IPersistFile)) return E_NOINTERFACE;
        HRESULT hr = Step("QueryInterface");
        if (SUCCEEDED(hr)) *out = &file;
        return hr;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override {
        g_calls.push_back("ReleaseLink");
        return 0;
    }
    HRESULT STDMETHODCALLTYPE GetPath(LPSTR buffer, int size, WIN32_FIND_DATAA* data, DWORD flags) override {
        pathSize = size;
        pathFlags = flags;
        pathData = data;
        HRESULT hr = Step("GetPath");
        if (SUCCEEDED(hr)) lstrcpynA(buffer, kFakeTarget, size);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetIDList(LPITEMIDLIST*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetIDList(LPCITEMIDLIST) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDescription(LPSTR buffer, int size) override {
        descriptionSize = size;
        HRESULT hr = Step("GetDescription");
        if (SUCCEEDED(hr)) lstrcpynA(buffer, "Orvex", size);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE SetDescription(LPCSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetWorkingDirectory(LPSTR, int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetWorkingDirectory(LPCSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetArguments(LPSTR, int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetArguments(LPCSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetHotkey(WORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetHotkey(WORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetShowCmd(int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetShowCmd(int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIconLocation(LPSTR, int, int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetIconLocation(LPCSTR, int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetRelativePath(LPCSTR, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Resolve(HWND owner, DWORD flags) override {
        resolveOwner = owner;
        resolveFlags = flags;
        return Step("Resolve");
    }
    HRESULT STDMETHODCALLTYPE SetPath(LPCSTR) override { return E_NOTIMPL; }

    FakeFile file;
    HWND resolveOwner = nullptr;
    DWORD resolveFlags = 0;
    int pathSize = 0;
    DWORD pathFlags = 0;
    WIN32_FIND_DATAA* pathData = nullptr;
    int descriptionSize = 0;
};

FakeLink* g_link;

HRESULT WINAPI FakeCreate(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* out) {
    bool right = IsEqualCLSID(clsid, CLSID_ShellLink) && outer == nullptr && context == CLSCTX_INPROC_SERVER &&
                 IsEqualIID(iid, IID_IShellLinkA);
    HRESULT hr = Step(right ? "CoCreateInstance" : "CoCreateInstance(wrong arguments)");
    *out = SUCCEEDED(hr) ? static_cast<IShellLinkA*>(g_link) : nullptr;
    return hr;
}

int WINAPI RecordingConvert(UINT page, DWORD flags, LPCCH text, int length, LPWSTR wide, int size) {
    bool right = page == CP_ACP && flags == 0 && length == -1 && size == MAX_PATH;
    g_calls.push_back(right ? "MultiByteToWideChar" : "MultiByteToWideChar(wrong arguments)");
    return MultiByteToWideChar(page, flags, text, length, wide, size);
}

TEST_F(LocatorTest, StepsRunInOrderAndTheFirstFailureEndsThem) {
    const std::vector<std::string> all = {"CoCreateInstance", "QueryInterface", "MultiByteToWideChar", "Load",
                                          "Resolve", "GetPath", "GetDescription", "ReleaseFile", "ReleaseLink"};
    struct Row {
        const char* failAt;           // "" for none
        std::vector<std::string> calls;
    };
    const std::vector<Row> rows = {
        {"", all},
        {"CoCreateInstance", {"CoCreateInstance"}},
        {"QueryInterface", {"CoCreateInstance", "QueryInterface", "ReleaseLink"}},
        {"Load", {"CoCreateInstance", "QueryInterface", "MultiByteToWideChar", "Load", "ReleaseFile", "ReleaseLink"}},
        {"Resolve",
         {"CoCreateInstance", "QueryInterface", "MultiByteToWideChar", "Load", "Resolve", "ReleaseFile", "ReleaseLink"}},
        {"GetPath",
         {"CoCreateInstance", "QueryInterface", "MultiByteToWideChar", "Load", "Resolve", "GetPath", "ReleaseFile",
          "ReleaseLink"}},
        // The target was obtained, but a description that cannot be read
        // still leaves the result empty.
        {"GetDescription", all},
    };
    HWND owner = reinterpret_cast<HWND>(0x1234);
    for (std::size_t row = 0; row < rows.size(); ++row) {
        SCOPED_TRACE(row);
        FakeLink link;
        g_link = &link;
        g_calls.clear();
        g_failAt = rows[row].failAt;
        LocatorPlatform.CoCreateInstance = FakeCreate;
        LocatorPlatform.MultiByteToWideChar = RecordingConvert;

        char result[256] = "sentinel";
        HRESULT hr = ResolveShortcut(owner, "C:\\windows\\Orvex.lnk", result, sizeof result);
        EXPECT_EQ(g_calls, rows[row].calls);
        if (g_failAt.empty()) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_STREQ(result, kFakeTarget);
            EXPECT_EQ(link.file.loadedPath, L"C:\\windows\\Orvex.lnk");
            EXPECT_EQ(link.file.loadMode, static_cast<DWORD>(STGM_READ));
            EXPECT_EQ(link.resolveOwner, owner);
            EXPECT_EQ(link.resolveFlags, static_cast<DWORD>(SLR_ANY_MATCH));
            EXPECT_EQ(link.pathSize, MAX_PATH);
            EXPECT_EQ(link.pathFlags, static_cast<DWORD>(SLGP_SHORTPATH));
            EXPECT_NE(link.pathData, nullptr);
            EXPECT_EQ(link.descriptionSize, MAX_PATH);
        } else {
            EXPECT_EQ(hr, kFailure);
            EXPECT_STREQ(result, "");
        }
    }
}

}  // namespace
