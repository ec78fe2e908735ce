// Typed game-file access on real files in a fresh current folder. The kind
// folders and HdDir are short relative folders of it, so every path below
// reads as it is built. Failures that end the process run in a child.
#include "paths/typed_file.h"

#include "paths/path_config.h"
#include "tests/support/file_fixture.h"

#include <gtest/gtest.h>

#include <direct.h>
#include <fcntl.h>
#include <io.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Used by the fixture and by ChildMain alike: a child process has its own globals and must resolve
// the same paths as the test that started it.
void SetFolders() {
    std::strcpy(KindDir1, "k1\\");
    std::strcpy(KindDir2, "k2\\");
    std::strcpy(KindDir3, "k3\\");
    std::strcpy(KindDir5, "k5\\");
    std::strcpy(HdDir, "hd\\");
    CdDir[0] = '\0';
}

std::string Trace() {
    std::string content;
    return fixture::ReadWholeFile("hd\\tr.pth", &content) ? content : std::string("<none>");
}

// The name is padded to 19 characters and two blanks follow: "Hero.dat" has 8, so it gets 11
// blanks of padding and its folder starts after 21 characters. A longer name is kept whole and
// pushes the folder to the right.
std::string TraceLine(const std::string& name, const std::string& folder) {
    std::string padded = name;
    if (padded.size() < 19) padded.resize(19, ' ');
    return padded + "  " + folder + "\r\n";  // the trace is a text file
}

class TypedFileTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        saved_ = fixture::CurrentFolder();
        ASSERT_TRUE(SetCurrentDirectoryA(dir_.path().c_str()));
        SetFolders();
    }
    void TearDown() override {
        // The folder is left here, before dir_ is destroyed, since Windows keeps a folder that is
        // still current. The folder names are globals that outlive the fixture, so they are
        // emptied as well.
        SetCurrentDirectoryA(saved_.c_str());
        KindDir1[0] = KindDir2[0] = KindDir3[0] = KindDir5[0] = HdDir[0] = '\0';
    }

    fixture::TempDir dir_;
    std::string saved_;
};

TEST_F(TypedFileTest, PathsByFolderKind) {
    struct Row {
        std::uint16_t code;
        const char* name;
        const char* path;
    };
    // The high byte of the code picks the folder, while the low byte has no effect on the path:
    // 0x0107 lands in k1 just as 0x0100 does.
    const Row rows[] = {
        {0x0100, "a\\b\\hero.dat", "k1\\hero.dat"},  // kind 1: base name only
        {0x0100, "c:hero.dat", "k1\\hero.dat"},
        {0x0107, "\\abs\\hero.dat", "k1\\hero.dat"},
        {0x0200, "sub\\x.dat", "k2\\sub\\x.dat"},
        {0x0203, "c:\\abs\\x.dat", "c:\\abs\\x.dat"},  // absolute names keep their folder
        {0x0300, "x.dat", "k3\\x.dat"},
        {0x0400, "x.dat", "hd\\x.dat"},
        {0x0500, "x.dat", "k5\\x.dat"},
        {0x0000, "any\\x.dat", "any\\x.dat"},  // other kinds: the name unchanged
        {0x0600, "x.dat", "x.dat"},
        {0xFF01, "x.dat", "x.dat"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name + std::string(" code ") + std::to_string(row.code));
        char* path = ResolveTypedPath(row.name, row.code, 0);
        // The result is the shared buffer itself, so the next call overwrites it; a caller that
        // needs two paths at once has to copy the first.
        ASSERT_EQ(path, ResolvedPath);
        EXPECT_STREQ(path, row.path);
    }
    // Resolving with flags 0 has no side effect, not even a trace line for the kind-1 rows.
    EXPECT_FALSE(fixture::Exists("hd\\tr.pth"));

    // Creating or appending makes the folders, whatever the kind.
    EXPECT_STREQ(ResolveTypedPath("new0\\deep\\x.dat", 0x0000, kOpenCreate), "new0\\deep\\x.dat");
    EXPECT_TRUE(fixture::Exists("new0\\deep"));
    EXPECT_STREQ(ResolveTypedPath("sub\\x.dat", 0x0300, kOpenAppend), "k3\\sub\\x.dat");
    EXPECT_TRUE(fixture::Exists("k3\\sub"));
    // Only the folder part is made; the file itself is left to the open that follows.
    EXPECT_FALSE(fixture::Exists("k3\\sub\\x.dat"));

    // Too long for ResolvedPath: refused, not cut.
    std::string longName(kResolvedPathSize, 'n');
    EXPECT_EQ(ResolveTypedPath(longName.c_str(), 0x0000, 0), nullptr);
    // A refusal also empties the buffer, so the path of an earlier call cannot be used by mistake.
    EXPECT_STREQ(ResolvedPath, "");
    // The folder counts towards the limit: "k3\\" adds 3 characters, so 97 + 3 = 100 is refused,
    // while 96 + 3 = 99 still fits with its NUL.
    EXPECT_EQ(ResolveTypedPath(longName.substr(0, 97).c_str(), 0x0300, 0), nullptr);
    EXPECT_STREQ(ResolveTypedPath(longName.substr(0, 96).c_str(), 0x0300, 0),
                 ("k3\\" + longName.substr(0, 96)).c_str());
    // The top bit of the code makes a failure quiet: the call returns kTypedFailure, where without
    // the bit it would end the process. The next line checks that no file was created under a
    // shortened name.
    EXPECT_EQ(OpenTypedHandle(longName.c_str(), kOpenCreate, 0x8000), kTypedFailure);
    EXPECT_FALSE(fixture::Exists(longName.substr(0, 99)));
}

TEST_F(TypedFileTest, TraceLinesForCreatedKindOneFiles) {
    // Only flags of exactly 0x100 reach the path builder with a trace: the
    // handle and legacy interfaces pass on the create bit alone, the stream
    // interface all flags.
    std::int32_t handle = OpenTypedHandle("dir\\Hero.dat", 0x102, 0x0101);
    ASSERT_GE(handle, 1);
    _close(handle);
    // Kind 1 drops "dir\\" from the name, in the file's path as well as in the trace line.
    EXPECT_TRUE(fixture::Exists("k1\\Hero.dat"));
    std::string expected = TraceLine("Hero.dat", "k1\\");
    EXPECT_EQ(Trace(), expected);

    // The stream interface hands on 0x102 whole, which is not exactly 0x100, so the file is
    // created but the trace stays as it was. The second open, with 0x100 alone, adds the line.
    std::FILE* stream = OpenTypedStream("Other.dat", 0x102, 0x0100);
    ASSERT_NE(stream, nullptr);
    std::fclose(stream);
    EXPECT_EQ(Trace(), expected);
    stream = OpenTypedStream("Other.dat", 0x100, 0x0100);
    ASSERT_NE(stream, nullptr);
    std::fclose(stream);
    expected += TraceLine("Other.dat", "k1\\");
    EXPECT_EQ(Trace(), expected);

    std::int32_t legacy = OpenTypedLegacy("Leg.dat", 0x102, 0x0100);
    ASSERT_NE(legacy, kTypedFailure);
    _lclose(legacy);
    expected += TraceLine("Leg.dat", "k1\\");
    EXPECT_EQ(Trace(), expected);

    // Opening kind-1 files where they stand writes nothing.
    handle = OpenTypedHandle("Hero.dat", 0, 0x0100);
    ASSERT_GE(handle, 1);
    _close(handle);
    EXPECT_EQ(Trace(), expected);

    // A 25-character name is not cut; TraceName uses KindDir1.
    EXPECT_EQ(TraceName("abcdefghijklmnopqrstuvwxy"), 0);
    // The folder comes first in the call but last in the line, and it is written as given, without
    // a closing backslash being added.
    EXPECT_EQ(AppendTrace("some\\folder", "short"), 0);
    expected += "abcdefghijklmnopqrstuvwxy  k1\\\r\n" + TraceLine("short", "some\\folder");
    EXPECT_EQ(Trace(), expected);
}

TEST_F(TypedFileTest, FourOpenInterfaces) {
    // Handle: create truncates, switches the default mode to binary.
    for (const char* folder : {"k2", "k3", "k5"}) ASSERT_TRUE(CreateDirectoryA(folder, nullptr));
    ASSERT_TRUE(fixture::WriteWholeFile("k3\\h.dat", "old content"));
    // Text mode is set first so that the switch to binary by the open can be seen.
    _fmode = _O_TEXT;
    std::int32_t handle = OpenTypedHandle("h.dat", kOpenCreate, 0x0303);
    ASSERT_GE(handle, 1);
    EXPECT_EQ(_fmode, _O_BINARY);
    // Going back to text after the open shows that the handle keeps the mode it was opened with:
    // "a\nb" is still written as 3 bytes, with no '\r' added.
    _fmode = _O_TEXT;
    EXPECT_EQ(_write(handle, "a\nb", 3), 3);
    _close(handle);
    std::string content;
    ASSERT_TRUE(fixture::ReadWholeFile("k3\\h.dat", &content));
    EXPECT_EQ(content, "a\nb");
    // Existing file, binary, write access from the flags; append bit dropped.
    handle = OpenTypedHandle("h.dat", 1 | kOpenAppend, 0x0303);
    ASSERT_GE(handle, 1);
    // Writing starts at offset 0 and does not truncate: "X\n" replaces the first two bytes of
    // "a\nb", which leaves "X\nb". Had the append bit counted, the file would hold "a\nbX\n".
    EXPECT_EQ(_write(handle, "X\n", 2), 2);
    _close(handle);
    ASSERT_TRUE(fixture::ReadWholeFile("k3\\h.dat", &content));
    EXPECT_EQ(content, "X\nb");
    handle = OpenTypedHandle("h.dat", 0, 0x0303);
    ASSERT_GE(handle, 1);
    char buffer[8] = {};
    EXPECT_EQ(_read(handle, buffer, sizeof buffer), 3);
    EXPECT_EQ(_write(handle, "z", 1), -1);  // read only
    _close(handle);

    // Stream: append (tested before create) makes folders and appends as text.
    for (int round = 0; round < 2; ++round) {
        // With both bits set, append has to win: if create did, the second round would truncate
        // the file and leave one line instead of two. Text mode turns each "\n" into "\r\n".
        std::FILE* stream = OpenTypedStream("new\\log.txt", kOpenAppend | kOpenCreate, 0x0304);
        ASSERT_NE(stream, nullptr);
        std::fputs("x\n", stream);
        std::fclose(stream);
    }
    ASSERT_TRUE(fixture::ReadWholeFile("k3\\new\\log.txt", &content));
    EXPECT_EQ(content, "x\r\nx\r\n");
    std::FILE* stream = OpenTypedStream("new\\log.txt", kOpenCreate, 0x0304);
    ASSERT_NE(stream, nullptr);
    std::fclose(stream);
    ASSERT_TRUE(fixture::ReadWholeFile("k3\\new\\log.txt", &content));
    EXPECT_EQ(content, "");
    EXPECT_EQ(OpenTypedStream("missing.txt", 0, 0x8304), nullptr);

    // Legacy: _lcreat after deleting, _lopen where it stands.
    ASSERT_TRUE(fixture::WriteWholeFile("k5\\leg.dat", "longer old content"));
    std::int32_t legacy = OpenTypedLegacy("leg.dat", kOpenCreate, 0x0505);
    ASSERT_NE(legacy, kTypedFailure);
    EXPECT_EQ(_hwrite(legacy, "legacy", 6), 6);
    _lclose(legacy);
    legacy = OpenTypedLegacy("leg.dat", OF_READ, 0x0505);
    ASSERT_NE(legacy, kTypedFailure);
    EXPECT_EQ(_hread(legacy, buffer, sizeof buffer), 6);
    EXPECT_EQ(std::string(buffer, 6), "legacy");
    _lclose(legacy);
    EXPECT_EQ(OpenTypedLegacy("none.dat", 0, 0x8505), kTypedFailure);

    // OpenFile: create, then read and write whatever the flags say.
    std::int32_t of = OpenTypedOf("sub\\of.dat", kOpenCreate, 0x0206);
    ASSERT_NE(of, kTypedFailure);
    EXPECT_EQ(_hwrite(of, "of", 2), 2);
    _lclose(of);
    of = OpenTypedOf("sub\\of.dat", OF_READ, 0x0206);
    ASSERT_NE(of, kTypedFailure);
    // The handle was asked for with OF_READ, yet the write succeeds; it also starts at offset 0,
    // so "OF" replaces "of".
    EXPECT_EQ(_hwrite(of, "OF", 2), 2);  // opened for reading and writing
    _lclose(of);
    ASSERT_TRUE(fixture::ReadWholeFile("k2\\sub\\of.dat", &content));
    EXPECT_EQ(content, "OF");
    EXPECT_EQ(OpenTypedOf("none.dat", 0, 0x8206), kTypedFailure);

    // Quiet failures of a create: the target is a folder.
    ASSERT_TRUE(CreateDirectoryA("k3\\busy", nullptr));
    // A folder of the same name blocks the create in all four interfaces. Each reports it in its
    // own way, the stream with a null pointer and the others with kTypedFailure.
    EXPECT_EQ(OpenTypedHandle("busy", kOpenCreate, 0x8301), kTypedFailure);
    EXPECT_EQ(OpenTypedStream("busy", kOpenCreate, 0x8301), nullptr);
    EXPECT_EQ(OpenTypedLegacy("busy", kOpenCreate, 0x8301), kTypedFailure);
    EXPECT_EQ(OpenTypedOf("busy", kOpenCreate, 0x8301), kTypedFailure);
}

TEST_F(TypedFileTest, FailuresEndTheProcessWithTheirMessage) {
    ASSERT_TRUE(CreateDirectoryA("k3", nullptr));
    ASSERT_TRUE(CreateDirectoryA("k3\\busy", nullptr));
    ASSERT_TRUE(fixture::WriteWholeFile("afile", "x"));
    struct Row {
        const char* child;
        std::string err;
        std::string trace = "<none>";  // tr.pth after the child
    };
    const Row rows[] = {
        {"create-hero", "Don't create Hero logic file(k3\\busy)."},
        {"stream-append", "Don't append Hero sprite file(k3\\busy)."},
        {"find-type9", "Don't find  file(k3\\missing.txt)."},
        {"find-type4", "Don't find Action data file(k3\\missing.txt)."},
        {"find-type5", "Don't find Wave file(k3\\missing.txt)."},
        {"find-type7", "Don't find Bitmap file(k3\\missing.txt)."},
        {"find-type0", "Don't find  file(k3\\missing.txt)."},
        {"find-type255", "Don't find  file(k3\\missing.txt)."},
        {"legacy-find", "Don't find Background file(k2\\missing)."},
        {"of-find", "Don't find Programm file(k5\\missing)."},
        {"copy-missing", "Don't find  file(k2\\nosrc.dat)."},
        {"too-long", "Don't find Game data file(" + std::string(120, 'n') + ")."},
        {"mkdir-fails", "Can not create directory afile\\sub\\x.txt"},
        // The trace line of a kind-1 file is written before the open fails.
        {"create-kind1", "Don't create Hero logic file(k1\\busy).", TraceLine("busy", "k1\\")},
        {"trace-fails", "Don't append  file(hd\\tr.pth).", "<none>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.child);
        fixture::ChildResult result = fixture::RunChild(row.child);
        ASSERT_TRUE(result.started);
        // A fatal failure exits with 0, whereas a child whose call returned exits with 3, so this
        // tells the two apart.
        EXPECT_EQ(result.exitCode, 0u);
        EXPECT_EQ(result.err, "FatalError: " + row.err + "\n");
        EXPECT_EQ(Trace(), row.trace);
    }
    // The missing source ended the copy-missing child before a target was created.
    EXPECT_FALSE(fixture::Exists("k1\\dst.dat"));
}

TEST_F(TypedFileTest, CopyGameFile) {
    // Same folders (both empty): nothing is touched.
    KindDir1[0] = KindDir2[0] = '\0';
    ASSERT_TRUE(fixture::WriteWholeFile("src.dat", "data"));
    // Equal source and target folders count as nothing to do: the result is 0, although src.dat
    // exists, and no trace is written either.
    EXPECT_EQ(CopyGameFile("src.dat", "dst.dat"), 0);
    EXPECT_FALSE(fixture::Exists("dst.dat"));
    EXPECT_FALSE(fixture::Exists("hd"));

    SetFolders();
    ASSERT_TRUE(CreateDirectoryA("k2", nullptr));
    std::string data = fixture::Bytes(150000, 11);  // three blocks, the last short
    ASSERT_TRUE(fixture::WriteWholeFile("k2\\src.dat", data));
    // The source is looked up in KindDir2 and the target goes to KindDir1 under its base name, so
    // "any\\where\\" is dropped. The target folder k1 does not exist yet and is made on the way.
    EXPECT_EQ(CopyGameFile("src.dat", "any\\where\\dst.dat"), 1);
    std::string copied;
    ASSERT_TRUE(fixture::ReadWholeFile("k1\\dst.dat", &copied));
    EXPECT_TRUE(copied == data);
    EXPECT_EQ(Trace(), TraceLine("dst.dat", "k1\\"));

    ASSERT_TRUE(fixture::WriteWholeFile("k2\\empty.dat", ""));
    // Old content in the target shows that copying an empty file still truncates it and counts as
    // success.
    ASSERT_TRUE(fixture::WriteWholeFile("k1\\empty.dat", "was here"));
    EXPECT_EQ(CopyGameFile("empty.dat", "empty.dat"), 1);
    ASSERT_TRUE(fixture::ReadWholeFile("k1\\empty.dat", &copied));
    EXPECT_EQ(copied, "");
}

TEST_F(TypedFileTest, EnsureDirectoryAndMakeDirChain) {
    // The folder is noted with a lower-case drive letter and changed back to
    // as noted: compare without regard to case, as the file system does.
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    std::string here = lower(fixture::CurrentFolder());
    // _getdrive counts from 1 for A:, so Z: is 26. The drive is compared as well as the folder
    // because EnsureDirectory must restore both.
    int drive = _getdrive();
    auto unchanged = [&] {
        EXPECT_EQ(lower(fixture::CurrentFolder()), here);
        EXPECT_EQ(_getdrive(), drive);
    };

    // A name without a folder part leaves nothing to make.
    EnsureDirectory("bare.txt");
    unchanged();
    ASSERT_TRUE(CreateDirectoryA("exists", nullptr));
    EnsureDirectory("exists\\f.txt");
    unchanged();
    EnsureDirectory("a\\b\\c\\f.txt");
    EXPECT_TRUE(fixture::Exists("a\\b\\c"));
    EXPECT_FALSE(fixture::Exists("a\\b\\c\\f.txt"));
    unchanged();
    // What follows the last backslash is taken as the file name. Here that is empty, so the whole
    // path is made as folders.
    EnsureDirectory((dir_ / "abs1\\abs2\\").c_str());
    EXPECT_TRUE(fixture::Exists("abs1\\abs2"));
    unchanged();

    // Another drive (Z: is the host's root, the test folder is on C:), with
    // two missing folders; an upper-case letter selects the same drive.
    ASSERT_NE(drive, 'z' - 'a' + 1);
    // This folder lies outside the fixture's own, so the process id keeps parallel runs apart and
    // the test removes it itself.
    std::string other = "z:\\tmp\\orvex_typed_" + std::to_string(GetCurrentProcessId()) + "\\";
    EnsureDirectory((other + "one\\two\\f.txt").c_str());
    EXPECT_TRUE(fixture::Exists(other + "one\\two"));
    unchanged();
    std::string upper = "Z" + other.substr(1);
    EnsureDirectory((upper + "three\\f.txt").c_str());
    EXPECT_TRUE(fixture::Exists(other + "three"));
    unchanged();
    fixture::RemoveTree(other);

    // An empty chain succeeds and stays where it is.
    EXPECT_EQ(MakeDirChain(""), 1);
    unchanged();
    // Unlike EnsureDirectory, MakeDirChain ends inside the last folder it made, so the test has to
    // go back before the next relative path.
    EXPECT_EQ(MakeDirChain("m1\\m2"), 1);
    EXPECT_EQ(lower(fixture::CurrentFolder()), here + "\\m1\\m2");
    ASSERT_TRUE(SetCurrentDirectoryA(here.c_str()));
    // Existing folders are entered like new ones, so only m3 is made here, and the closing
    // backslash does not add another level.
    EXPECT_EQ(MakeDirChain("m1\\m2\\m3\\"), 1);
    EXPECT_EQ(lower(fixture::CurrentFolder()), here + "\\m1\\m2\\m3");
    ASSERT_TRUE(SetCurrentDirectoryA(here.c_str()));
    ASSERT_TRUE(fixture::WriteWholeFile("afile", "x"));
    // A file in the way can be neither made nor entered as a folder, so the chain stops there and
    // returns 0.
    EXPECT_EQ(MakeDirChain("afile\\x"), 0);
    EXPECT_FALSE(fixture::Exists("afile\\x"));
}

TEST_F(TypedFileTest, TypedFileTime) {
    EXPECT_EQ(TypedFileTime("missing.dat", 0x0301), 0u);  // quiet: no message
    ASSERT_TRUE(CreateDirectoryA("k3", nullptr));
    ASSERT_TRUE(fixture::WriteWholeFile("k3\\empty.dat", ""));
    // An empty file gives 0 just like a missing one, so 0 does not tell a caller which of the two
    // it was.
    EXPECT_EQ(TypedFileTime("empty.dat", 0x0301), 0u);

    ASSERT_TRUE(fixture::WriteWholeFile("k3\\full.dat", "content"));
    // The third field is the day of the week, which SystemTimeToFileTime ignores; the day of the
    // month is the 3 after it.
    SYSTEMTIME when = {2001, 2, 0, 3, 4, 5, 6, 0};  // local 2001-02-03 04:05:06
    FILETIME local, utc;
    ASSERT_TRUE(SystemTimeToFileTime(&when, &local));
    // Windows takes file times in UTC while the expected result is in local time, so the stamp is
    // converted before it is set.
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
    HANDLE h = CreateFileA("k3\\full.dat", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &utc));
    CloseHandle(h);
    // DOS format: the year counts from 1980, so 2001 gives 21, and seconds are stored in steps of
    // two, so 6 gives 3. The date is 0x2A43 and the time 0x20A3, which makes the result 0x2A4320A3
    // with the date in the upper half.
    std::uint32_t date = (21u << 9) | (2u << 5) | 3u;
    std::uint32_t time = (4u << 11) | (5u << 5) | 3u;
    EXPECT_EQ(TypedFileTime("full.dat", 0x0301), (date << 16) | time);
    EXPECT_EQ(TypedFileTime("k3\\full.dat", 0x0000), (date << 16) | time);
}

}  // namespace

// Runs in the child process, with the files its test prepared in the shared folder. The call of
// the chosen case is expected not to return; if it does, or if no name matches, control falls
// through to the final return.
int fixture::ChildMain(const std::string& name) {
    SetFolders();
    if (name == "create-hero") OpenTypedHandle("busy", kOpenCreate, 0x0301);
    if (name == "stream-append") OpenTypedStream("busy", kOpenAppend, 0x0302);
    if (name.rfind("find-type", 0) == 0) {
        // The number starts after the 9 characters of "find-type": "find-type255" gives 255 and so
        // the code 0x03FF, which is kind 3 with type 255.
        int type = std::atoi(name.c_str() + 9);
        OpenTypedStream("missing.txt", 0, static_cast<std::uint16_t>(0x0300 | type));
    }
    if (name == "create-kind1") {
        CreateDirectoryA("k1", nullptr);
        CreateDirectoryA("k1\\busy", nullptr);
        // The base name "busy" meets the folder k1\\busy, so the open fails, but only after the
        // trace line has been written.
        OpenTypedHandle("dir\\busy", kOpenCreate, 0x0101);
    }
    if (name == "legacy-find") OpenTypedLegacy("missing", 0, 0x0208);
    if (name == "of-find") OpenTypedOf("missing", 0, 0x0506);
    if (name == "copy-missing") CopyGameFile("nosrc.dat", "dst.dat");
    if (name == "too-long") OpenTypedHandle(std::string(120, 'n').c_str(), 0, 0x0003);
    if (name == "mkdir-fails") EnsureDirectory("afile\\sub\\x.txt");
    if (name == "trace-fails") {
        CreateDirectoryA("hd", nullptr);
        // An earlier case may have left a trace file, and a folder cannot be created over it, so
        // the file is deleted first.
        DeleteFileA("hd\\tr.pth");
        CreateDirectoryA("hd\\tr.pth", nullptr);
        // A kind-1 create writes its trace before it opens the file. With a folder in the trace's
        // place the process ends there, and the message names tr.pth, not x.dat.
        OpenTypedHandle("x.dat", kOpenCreate, 0x0100);
    }
    return 3;  // the case did not end the process
}
