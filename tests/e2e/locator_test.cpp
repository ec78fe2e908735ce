// ResolveShortcut: against real shortcut files written by the shell-link
// object, and against a recording shell link that fails one step at a time.
// AskForGameFolder: the real pickers, answered by a thread of this program.
#include "shell/locator.h"

#include "tests/e2e/shortcut.h"
#include "tests/support/file_fixture.h"
#include "tests/support/recording_status.h"

#include <gtest/gtest.h>

#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Creates the file empty, or empties one that exists. A failed ASSERT_NE returns from this helper
// only: the test is marked failed, but its caller runs on.
void Touch(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    CloseHandle(h);
}

class LocatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The shell link and the pickers are COM objects used on the test's own thread, so COM has
        // to be started there before a test body runs.
        CoInitialize(nullptr);
        RestoreLocatorCalls();
    }
    // Tests overwrite entries of LocatorPlatform. Restoring here as well as in SetUp also covers a
    // test that a failed ASSERT leaves early.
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
    // Windows can give a short name only for a path that exists, so this comes after Touch. The
    // space in "Orvex Game" makes the folder's short name differ from its long one where the
    // volume keeps short names.
    GetShortPathNameA(target.c_str(), shortTarget, sizeof shortTarget);

    std::string link = folder + "Orvex.lnk";
    ASSERT_EQ(MakeShortcut(link.c_str(), target.c_str(), "Orvex"), S_OK);
    char result[256] = "sentinel";
    EXPECT_TRUE(SUCCEEDED(ResolveShortcut(nullptr, link.c_str(), result, sizeof result)));
    // The short form is asked for; some platforms hand out the long one.
    EXPECT_TRUE(lstrcmpiA(result, shortTarget) == 0 || lstrcmpiA(result, target.c_str()) == 0) << result;

    // A result buffer too small for the target: refused, not cut.
    char small[10] = "sentinel";
    // "Orvex Game\orvex.exe" alone is 20 characters, so the target cannot fit in 10 bytes in
    // either form. The sentinel shows that the call itself emptied the buffer.
    ResolveShortcut(nullptr, link.c_str(), small, sizeof small);
    EXPECT_STREQ(small, "");

    // No such shortcut file: empty result and a failure code.
    char missing[256] = "sentinel";
    EXPECT_TRUE(FAILED(ResolveShortcut(nullptr, (folder + "none.lnk").c_str(), missing, sizeof missing)));
    EXPECT_STREQ(missing, "");

    // Files go before the folders that hold them, since RemoveDirectoryA takes empty folders only.
    DeleteFileA(link.c_str());
    DeleteFileA(target.c_str());
    RemoveDirectoryA(game.c_str());
    RemoveDirectoryA(folder.c_str());
}

// A shell link that records the calls made on it and fails at one of them.
std::vector<std::string> g_calls;
// The empty string matches no step name, so with it each step succeeds.
std::string g_failAt;
// The top bit is set, so FAILED() holds for it. The rows compare against this exact value, which
// shows that the failing step's own code comes back and not some general one.
constexpr HRESULT kFailure = static_cast<HRESULT>(0x80040001);
constexpr const char* kFakeTarget = "C:\\GAMES\\ORVEX~1\\ORVEX.EXE";

// The call is recorded before its outcome is decided, so a failing step is in g_calls too. With
// g_failAt "Load", the record has "Load" and after it only the releases.
HRESULT Step(const char* name) {
    g_calls.push_back(name);
    return g_failAt == name ? kFailure : S_OK;
}

// Stands in for the link's file interface. It keeps no reference count: it is a member of
// FakeLink, so Release only records the call and must not delete anything.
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
    // The path is copied into a wstring, because the caller's buffer need not outlive the call.
    // Both arguments are stored before Step, so they are kept even when Load is made to fail.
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
    // Only IID_IPersistFile is answered; any other interface is refused without a record. The out
    // pointer is cleared first, so a failed query hands out nothing that could be released, and
    // the "QueryInterface" row accordingly expects ReleaseLink without ReleaseFile.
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
    // The arguments are kept for the test to check. pathData points into the caller's memory and
    // may dangle once the call is over, so it may be compared with null but not read through. On
    // failure the buffer is left untouched.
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

    // Held by value, so the pointer that QueryInterface gives out is good for as long as the link
    // itself.
    FakeFile file;
    HWND resolveOwner = nullptr;
    DWORD resolveFlags = 0;
    int pathSize = 0;
    DWORD pathFlags = 0;
    WIN32_FIND_DATAA* pathData = nullptr;
    int descriptionSize = 0;
};

// Not owned. It points at the FakeLink local to the current row and has to be set before
// FakeCreate can run.
FakeLink* g_link;

// Wrong arguments do not fail the call; they are recorded under another name, so the comparison of
// g_calls fails and shows which call was wrong.
HRESULT WINAPI FakeCreate(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* out) {
    bool right = IsEqualCLSID(clsid, CLSID_ShellLink) && outer == nullptr && context == CLSCTX_INPROC_SERVER &&
                 IsEqualIID(iid, IID_IShellLinkA);
    HRESULT hr = Step(right ? "CoCreateInstance" : "CoCreateInstance(wrong arguments)");
    *out = SUCCEEDED(hr) ? static_cast<IShellLinkA*>(g_link) : nullptr;
    return hr;
}

// Records the call and passes it on to the real conversion, so Load receives a true wide path. It
// does not go through Step and so cannot be made to fail, which is why the table has no row for
// it. Length -1 converts the terminating null as well.
int WINAPI RecordingConvert(UINT page, DWORD flags, LPCCH text, int length, LPWSTR wide, int size) {
    bool right = page == CP_ACP && flags == 0 && length == -1 && size == MAX_PATH;
    g_calls.push_back(right ? "MultiByteToWideChar" : "MultiByteToWideChar(wrong arguments)");
    return MultiByteToWideChar(page, flags, text, length, wide, size);
}

TEST_F(LocatorTest, StepsRunInOrderAndTheFirstFailureEndsThem) {
    // The file interface was obtained from the link and is released before it; the rows hold the
    // code to that order.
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
    // Names no real window. FakeLink::Resolve just stores it, so that the test can see it was
    // passed through.
    HWND owner = reinterpret_cast<HWND>(0x1234);
    for (std::size_t row = 0; row < rows.size(); ++row) {
        SCOPED_TRACE(row);
        FakeLink link;
        g_link = &link;
        // The record is global and would otherwise still hold the previous row's calls.
        g_calls.clear();
        g_failAt = rows[row].failAt;
        LocatorPlatform.CoCreateInstance = FakeCreate;
        LocatorPlatform.MultiByteToWideChar = RecordingConvert;

        char result[256] = "sentinel";
        HRESULT hr = ResolveShortcut(owner, "C:\\windows\\Orvex.lnk", result, sizeof result);
        EXPECT_EQ(g_calls, rows[row].calls);
        // The arguments are checked in the full run only, because after an early failure the
        // fields of later steps still have their default values.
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

// A thread that answers the folder pickers this program opens, in order:
// a folder (typed into the name box, then OK), "ok" (OK as the picker
// stands) or "cancel". It records each picker's caption and static texts.
class PickerAnswers {
public:
    // The thread starts looking at once. The object must exist before the call that opens a
    // picker, since that call blocks its own thread until the picker is answered.
    explicit PickerAnswers(std::vector<std::wstring> answers)
        : answers_(std::move(answers)), thread_([this] { Run(); }) {}
    // Setting stop_ ends the search when fewer pickers opened than there are answers; without it
    // join would wait forever.
    ~PickerAnswers() {
        stop_ = true;
        thread_.join();
    }
    // Filled by the thread. A picker's entry is complete before the command that closes it is
    // posted, so the entries of answered pickers are in place when AskForGameFolder returns.
    std::vector<std::string> seen;  // caption, then the texts, of each picker

private:
    static std::string ClassOf(HWND window) {
        char name[64] = "";
        GetClassNameA(window, name, sizeof name);
        return name;
    }
    // Called by EnumWindows for each top-level window; returning FALSE ends the search. A picker
    // is a visible dialog of this process with a tree view somewhere inside, which tells it from a
    // plain message box. The window answered last is skipped, as it may still be on screen while
    // it closes.
    static BOOL CALLBACK FindPicker(HWND window, LPARAM param) {
        auto* self = reinterpret_cast<PickerAnswers*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != GetCurrentProcessId() || !IsWindowVisible(window) || ClassOf(window) != "#32770" ||
            window == self->last_)
            return TRUE;
        bool tree = false;
        EnumChildWindows(
            window,
            [](HWND child, LPARAM found) -> BOOL WINAPI {
                if (ClassOf(child) != "SysTreeView32") return TRUE;
                *reinterpret_cast<bool*>(found) = true;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&tree));
        if (tree) self->found_ = window;
        return !tree;
    }
    // EnumChildWindows visits nested windows too, so the parent check limits this to the picker's
    // direct children. It appends to seen.back(), so Run must have pushed the caption first.
    static BOOL CALLBACK CollectTexts(HWND child, LPARAM param) {
        auto* self = reinterpret_cast<PickerAnswers*>(param);
        if (GetParent(child) != self->found_) return TRUE;
        std::string cls = ClassOf(child);
        char text[512] = "";
        GetWindowTextA(child, text, sizeof text);
        if (_stricmp(cls.c_str(), "Static") == 0 && text[0] && IsWindowVisible(child)) {
            self->seen.back() += std::string(" | ") + text;
        }
        if (_stricmp(cls.c_str(), "Edit") == 0) self->nameBox_ = child;
        return TRUE;
    }
    void Run() {
        // next moves on only when a picker has been answered; until one appears, the loop looks
        // again every 20 ms.
        for (std::size_t next = 0; next < answers_.size() && !stop_;) {
            found_ = nullptr;
            EnumWindows(FindPicker, reinterpret_cast<LPARAM>(this));
            if (!found_) {
                Sleep(20);
                continue;
            }
            SendMessageA(found_, WM_NULL, 0, 0);  // the picker's thread runs its loop: it is set up
            char caption[512] = "";
            GetWindowTextA(found_, caption, sizeof caption);
            seen.push_back(caption);
            nameBox_ = nullptr;
            EnumChildWindows(found_, CollectTexts, reinterpret_cast<LPARAM>(this));
            const std::wstring& answer = answers_[next++];
            WPARAM command = answer == L"cancel" ? IDCANCEL : IDOK;
            if (command == IDOK && answer != L"ok" && nameBox_) {
                // SendMessageW returns once the text is set, so the name box is filled before the
                // OK posted below is handled.
                SendMessageW(nameBox_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(answer.c_str()));
            }
            // Noted before the command is posted, so the next search cannot answer the same picker
            // twice.
            last_ = found_;
            // Posted, not sent, so this thread does not wait while the picker acts on the command.
            PostMessageA(found_, WM_COMMAND, command, 0);
        }
    }

    std::vector<std::wstring> answers_;
    // Atomic because the destructor sets it on the test's thread while Run reads it on the other.
    std::atomic<bool> stop_{false};
    HWND found_ = nullptr;
    HWND last_ = nullptr;
    HWND nameBox_ = nullptr;
    // Must stay the last member. Members are initialised in the order of declaration, and Run uses
    // the others as soon as the thread starts.
    std::thread thread_;
};

// Reports just the item dialog's class as unregistered, as on a system without it. Other classes
// go to the real function, so whatever else the shell code creates still works.
HRESULT WINAPI WithoutItemDialog(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* out) {
    const GUID kFileOpenDialog = {0xDC1C5A9C, 0xE88A, 0x4DDE, {0xA5, 0xA1, 0x60, 0xF8, 0x2A, 0x20, 0xAE, 0xF7}};
    if (IsEqualGUID(clsid, kFileOpenDialog)) return REGDB_E_CLASSNOTREG;
    return CoCreateInstance(clsid, outer, context, iid, out);
}

// Widens char by char without a code page, which is right for ASCII text only.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The item dialog, or the older browser where the item dialog is missing;
// a folder without the game's ini, or whose name the ANSI code page cannot
// spell, gets a box and the picker again.
TEST_F(LocatorTest, AskForGameFolderUntilAGameOrCancel) {
    fixture::TempDir dir;
    const std::string game = dir / "Game";
    const std::string empty = dir / "Empty";
    const std::wstring foreign = Wide(dir.path()) + L"\u03a9mega";  // not in the ANSI code page
    ASSERT_TRUE(CreateDirectoryA(game.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(empty.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(foreign.c_str(), nullptr));
    ASSERT_TRUE(fixture::WriteWholeFile(game + "\\Orvex.ini", "[dirhd]\r\n"));
    // What a best-fit spelling of the foreign name would name instead.
    ASSERT_TRUE(CreateDirectoryA((dir / "Omega").c_str(), nullptr));
    ASSERT_TRUE(fixture::WriteWholeFile(dir / "Omega\\Orvex.ini", "[dirhd]\r\n"));
    // This folder does hold the ini, so its refusal can come only from its name. The wide call is
    // needed because no ANSI path can spell it.
    HANDLE ini = CreateFileW((foreign + L"\\Orvex.ini").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(ini, INVALID_HANDLE_VALUE);
    CloseHandle(ini);

    const std::string title = kPickerTitle;
    const std::string box = "Patch search error.: This folder holds no Orvex installation.";
    struct Row {
        const char* label;
        bool itemDialog;
        std::vector<std::wstring> answers;
        std::string folder;  // chosen; empty: none
        std::size_t boxes;
    };
    // In the second row the first answer, Empty, has no ini: one box appears and the picker opens
    // again. The second answer, Game, is accepted and comes back with a backslash added, so two
    // pickers and one box are expected.
    const std::vector<Row> rows = {
        {"item dialog, cancelled", true, {L"cancel"}, "", 0},
        {"item dialog, a folder without the ini, then the game", true, {Wide(empty), Wide(game)}, game + "\\", 1},
        {"item dialog, a name the code page cannot spell", true, {foreign, L"cancel"}, "", 1},
        {"older browser, cancelled", false, {L"cancel"}, "", 0},
        {"older browser, its own selection (no game), then cancelled", false, {L"ok", L"cancel"}, "", 1},
    };
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const Row& r = rows[row];
        SCOPED_TRACE(testing::Message() << "row " << row << ": " << r.label);
        if (!r.itemDialog) LocatorPlatform.CoCreateInstance = WithoutItemDialog;
        // Drops the boxes of earlier rows, which would otherwise be counted in this one.
        ClearRecordedStatus();
        char folder[256] = "sentinel";
        bool found;
        std::vector<std::string> seen;
        {
            // The inner scope joins the thread before the checks below, so seen is copied out
            // while the object still exists.
            PickerAnswers answers(r.answers);
            found = AskForGameFolder(nullptr, folder, sizeof folder);
            seen = answers.seen;
        }
        RestoreLocatorCalls();
        EXPECT_EQ(found, !r.folder.empty());
        if (found) EXPECT_STREQ(folder, r.folder.c_str());
        // The thread records at most one picker per answer, so a smaller count means that
        // AskForGameFolder gave up before using all of them. An ASSERT, as the checks below need
        // the entries.
        ASSERT_EQ(seen.size(), r.answers.size());
        for (const std::string& picker : seen) {
            // The item dialog carries the text as its caption, the older
            // browser above its tree.
            if (r.itemDialog) EXPECT_EQ(picker.substr(0, picker.find(" | ")), title);
            else EXPECT_NE(picker.find(" | " + title), std::string::npos) << picker;
        }
        std::vector<std::string> boxes;
        // Joined as caption, colon and text, the form in which box is written above.
        for (const StatusEvent& e : RecordedStatus()) boxes.push_back(e.caption + ": " + e.text);
        EXPECT_EQ(boxes, std::vector<std::string>(r.boxes, box));
    }
    // RemoveTree goes by ANSI names: the folder of foreign name goes here.
    DeleteFileW((foreign + L"\\Orvex.ini").c_str());
    RemoveDirectoryW(foreign.c_str());
}

}  // namespace
