// Name resolution: plain files, archives, override files, the per-CD
// subfolder, ExpandPath's prefixes and BaseName.
#include "tests/paths/paths_fixture.h"

#include "paths/path_config.h"
#include "tests/support/file_fixture.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

PathEntry& Entry(const char* name) {
    for (std::int32_t i = 0; i < PathTableCount; ++i) {
        if (std::strcmp(PathTable[i].name, name) == 0) return PathTable[i];
    }
    ADD_FAILURE() << "no entry " << name;
    return PathTable[0];
}

// A table of the given names, all in folder dir.
void MakeTable(const std::vector<std::string>& names, const std::string& dir) {
    std::string ini = "[path]\n";
    for (const std::string& name : names) {
        std::string line = name;
        line.resize(19, ' ');
        ini += line + "=" + dir + "\n";
    }
    WriteTextFile("names.ini", ini);
    ASSERT_EQ(LoadPathConfig("names.ini", 0), 1);
}

std::int32_t Resolve(std::string& name) {
    char buffer[200];
    std::strcpy(buffer, name.c_str());
    std::int32_t result = ResolveName(buffer);
    name = buffer;
    return result;
}

}  // namespace

TEST_F(PathsTest, ResolveArchivesAndOverrides) {
    const std::string dir = FolderAsHdDir() + "data\\";
    MakeFolders(dir);
    MakeTable({"plain.dat", "arch.dat", "over.dat"}, dir);
    std::strcpy(Entry("arch.dat").archive, "game.xf");
    std::strcpy(Entry("over.dat").archive, "game.xf");
    std::strcpy(Entry("over.dat").overridePath, (Folder() + "over.tmp").c_str());

    enum Action { kNone, kMakeArchive, kRemoveArchive, kMakeOverride, kRemoveOverride };
    struct Row {
        Action before;
        std::string name;      // as the caller gives it
        std::int32_t result;
        std::string path;      // ResolvedPath afterwards
        std::string nameAfter;
    };
    const std::string longName(120, 'n');
    const std::vector<Row> rows = {
        {kNone, "  Unknown.DAT \t", -1, "unknown.dat", "unknown.dat"},
        {kNone, longName, -1, "", longName},  // does not fit ResolvedPath: refused
        {kNone, "PLAIN.dat", 0, dir + "plain.dat", "plain.dat"},  // whether or not it exists
        // An empty name is that of a free entry: a plain file, empty path.
        {kNone, "", 0, "", ""},
        {kNone, "PLAIN.dat", 0, dir + "plain.dat", "plain.dat"},
        {kNone, " \t ", 0, "", ""},
        {kNone, "arch.dat", 0, dir + "arch.dat", "arch.dat"},     // archive missing
        {kMakeArchive, "Arch.Dat ", 1, dir + "game.xf", "arch.dat"},
        {kNone, "over.dat", 1, dir + "game.xf", "over.dat"},      // override file missing
        {kMakeOverride, "over.dat", 0, Folder() + "over.tmp", "over.dat"},
        {kRemoveOverride, "over.dat", 1, dir + "game.xf", "over.dat"},
        {kRemoveArchive, "arch.dat", 0, dir + "arch.dat", "arch.dat"},
    };
    for (std::size_t row = 0; row < rows.size(); ++row) {
        SCOPED_TRACE(testing::Message() << "row " << row);
        const Row& r = rows[row];
        if (r.before == kMakeArchive) WriteBinaryFile(dir + "game.xf", "x");
        if (r.before == kRemoveArchive) ASSERT_TRUE(std::remove((dir + "game.xf").c_str()) == 0);
        if (r.before == kMakeOverride) WriteBinaryFile(Folder() + "over.tmp", "o");
        if (r.before == kRemoveOverride) ASSERT_TRUE(std::remove((Folder() + "over.tmp").c_str()) == 0);
        std::string name = r.name;
        EXPECT_EQ(Resolve(name), r.result);
        EXPECT_EQ(std::string(ResolvedPath), r.path);
        EXPECT_EQ(name, r.nameAfter);
    }

    // Without a table there is no free entry for an empty name either.
    ResetAllPathState();
    std::strcpy(ResolvedPath, "sentinel");
    std::string empty = " ";
    EXPECT_EQ(Resolve(empty), -1);
    EXPECT_EQ(std::string(ResolvedPath), "");
}

TEST_F(PathsTest, CdSubfolder) {
    // "<f>" stands for the test's folder, "<cd>" for the CD folder inside it.
    auto sub = [this](std::string text) {
        for (std::size_t at; (at = text.find("<cd>")) != std::string::npos;) text.replace(at, 4, "<f>cd\\");
        for (std::size_t at; (at = text.find("<f>")) != std::string::npos;) text.replace(at, 3, FolderAsHdDir());
        return text;
    };
    struct Row {
        std::int16_t cdMode;
        std::uint8_t cdNumber;
        std::uint8_t cdFlag;
        const char* cdDir;
        const char* dir;
        const char* onDisk;  // the archive file that exists
        std::int32_t result;
        const char* path;    // ResolvedPath afterwards
    };
    const Row rows[] = {
        {1, 1, 1, "<cd>", "<cd>data\\", "<cd>CD1\\data\\game.xf", 1, "<cd>CD1\\data\\game.xf"},
        {1, 2, 1, "<cd>", "<cd>data\\", "<cd>CD2\\data\\game.xf", 1, "<cd>CD2\\data\\game.xf"},
        // Not in the subfolder: the plain file, even if the archive lies in dir.
        {1, 1, 1, "<cd>", "<cd>data\\", "<cd>data\\game.xf", 0, "<cd>data\\name.dat"},
        // No subfolder when a condition fails.
        {0, 1, 1, "<cd>", "<cd>data\\", "<cd>data\\game.xf", 1, "<cd>data\\game.xf"},
        {1, 1, 0, "<cd>", "<cd>data\\", "<cd>data\\game.xf", 1, "<cd>data\\game.xf"},
        {1, 0, 1, "<cd>", "<cd>data\\", "<cd>data\\game.xf", 1, "<cd>data\\game.xf"},
        {1, 1, 1, "<cd>", "<f>hd\\", "<f>hd\\game.xf", 1, "<f>hd\\game.xf"},
        // An empty CdDir: the subfolder comes in front of the whole path.
        {1, 1, 1, "", "rel\\", "CD1\\rel\\game.xf", 1, "CD1\\rel\\game.xf"},
    };
    for (std::size_t row = 0; row < std::size(rows); ++row) {
        SCOPED_TRACE(testing::Message() << "row " << row);
        const Row& r = rows[row];
        ResetAllPathState();
        for (const char* folder : {"cd", "hd", "rel", "CD1"}) fixture::RemoveTree(Folder() + folder);
        std::string onDisk = sub(r.onDisk);
        MakeFolders(onDisk.substr(0, onDisk.rfind('\\')));
        WriteBinaryFile(onDisk, "x");

        MakeTable({"name.dat"}, sub(r.dir));
        std::strcpy(Entry("name.dat").archive, "game.xf");
        Entry("name.dat").cdFlag = r.cdFlag;
        std::strcpy(CdDir, sub(r.cdDir).c_str());
        CdMode = r.cdMode;
        CdNumber = r.cdNumber;

        std::string name = "NAME.dat";
        EXPECT_EQ(Resolve(name), r.result);
        EXPECT_EQ(std::string(ResolvedPath), sub(r.path));  // "CD1" stays upper case
    }

    // A subfolder that does not fit ResolvedPath counts as a missing archive:
    // dir of 79 and archive of 19 characters leave no room for "CD1\".
    ResetAllPathState();
    std::string deep = FolderAsHdDir();
    deep += std::string(78 - deep.size(), 'd') + "\\";
    MakeTable({"name.dat"}, "");
    std::strcpy(Entry("name.dat").dir, deep.c_str());
    std::strcpy(Entry("name.dat").archive, "abcdefghijklmnopqrs");
    Entry("name.dat").cdFlag = 1;
    CdMode = 1;
    std::string name = "name.dat";
    EXPECT_EQ(Resolve(name), 0);
    EXPECT_EQ(std::string(ResolvedPath), deep + "name.dat");
}

// The CD as the game sees it: a drive of the Wine prefix whose root holds the
// per-CD subfolder (the test runner maps the drive, see run-with-cd-drive).
TEST_F(PathsTest, CdDriveMappedInPrefix) {
    const char* letter = std::getenv("ORVEX_CD_DRIVE");
    ASSERT_NE(letter, nullptr) << "run through tests/paths/run-with-cd-drive";
    const std::string root = std::string(1, letter[0]) + ":\\";
    ASSERT_TRUE(fixture::Exists(root)) << root << " is not mapped in the prefix";
    // A folder of this run on the drive, so that runs do not meet.
    char unique[32];
    std::snprintf(unique, sizeof unique, "orvex%lu", static_cast<unsigned long>(GetCurrentProcessId()));
    const std::string inCd = root + "CD1\\" + unique + "\\";
    const std::string plain = root + unique + "\\";
    MakeFolders(inCd);
    MakeFolders(plain);

    WriteTextFile("game.ini", "[dircd]\n" + Lower(root) + "\n[dirhd]\nc:\\games\\orvex\n[path]\n" +
                                  "music.xf           =cd:" + unique + "\\\n");
    ASSERT_EQ(LoadPathConfig("game.ini", 1), 1);
    EXPECT_EQ(CdMode, 0);
    std::strcpy(Entry("music.xf").archive, "music.arc");
    Entry("music.xf").cdFlag = 1;
    struct Row {
        std::int16_t cdMode;
        bool inCdSubfolder;  // the archive is on the CD below CD1
        bool inDir;          // the archive is in dir itself
        std::int32_t result;
        std::string path;
    };
    const std::string dir = Lower(plain);
    const std::string cd1 = Lower(root) + "CD1\\" + unique + "\\";
    const Row rows[] = {
        {1, true, false, 1, cd1 + "music.arc"},
        {1, true, true, 1, cd1 + "music.arc"},
        {1, false, true, 0, dir + "music.xf"},
        {0, true, true, 1, dir + "music.arc"},
        {0, true, false, 0, dir + "music.xf"},
    };
    for (std::size_t row = 0; row < std::size(rows); ++row) {
        SCOPED_TRACE(testing::Message() << "row " << row);
        const Row& r = rows[row];
        std::remove((inCd + "music.arc").c_str());
        std::remove((plain + "music.arc").c_str());
        if (r.inCdSubfolder) WriteBinaryFile(inCd + "music.arc", "x");
        if (r.inDir) WriteBinaryFile(plain + "music.arc", "x");
        CdMode = r.cdMode;
        std::string name = "music.xf";
        EXPECT_EQ(Resolve(name), r.result);
        EXPECT_EQ(std::string(ResolvedPath), r.path);
    }
    // CD1 too: it was made for this test, and the drive is the prefix's.
    fixture::RemoveTree(root + "CD1\\");
    fixture::RemoveTree(plain);
}

TEST_F(PathsTest, ExpandPath) {
    struct Row {
        const char* cd;
        const char* hd;
        std::string prefix;
        std::string name;
        std::int32_t result;
        std::string path;
    };
    const std::string long60(60, 'l');
    const std::vector<Row> rows = {
        {"d:\\", "c:\\game\\", "cd:\\sub", "f.txt", 1, "d:\\sub\\f.txt"},
        {"d:\\", "c:\\game\\", "cd:sub\\", "f.txt", 1, "d:\\sub\\f.txt"},
        {"d:\\", "c:\\game\\", "cd:", "f.txt", 1, "d:\\f.txt"},
        {"", "c:\\game\\", "cd:", "f.txt", 1, "f.txt"},
        {"d:\\", "c:\\game\\", "", "f.txt", 1, "f.txt"},
        {"d:\\", "c:\\game\\", "cd:\\sub", "c:\\abs.txt", 1, "c:\\abs.txt"},
        {"d:\\", "c:\\game\\", "cd:\\sub", "\\abs.txt", 1, "\\abs.txt"},
        {"d:\\", "c:\\game\\", long60 + long60, "e:x", 1, "e:x"},
        // "hd:" here means CdDir followed by HdDir.
        {"d:\\", "\\games\\orvex\\", "hd:", "f.txt", 1, "d:\\games\\orvex\\f.txt"},
        {"", "c:\\game\\", "hd:", "f.txt", 1, "c:\\game\\f.txt"},
        {"", "c:\\game\\", "hd:\\save", "f.txt", 1, "c:\\game\\save\\f.txt"},
        {"d:", "\\game\\", "hd:save", "f.txt", 1, "d:game\\save\\f.txt"},
        // The prefixes are lower case only; other folders get a backslash.
        {"d:\\", "c:\\game\\", "CD:sub", "f.txt", 1, "CD:sub\\f.txt"},
        {"d:\\", "c:\\game\\", "c:", "f.txt", 1, "c:f.txt"},
        {"d:\\", "c:\\game\\", "c:\\x\\", "f.txt", 1, "c:\\x\\f.txt"},
        // Longer than ResolvedPath holds: refused, ResolvedPath empty.
        {"d:\\", "c:\\game\\", "cd:" + long60, std::string(36, 'n'), 0, ""},
        {"d:\\", "c:\\game\\", "cd:" + long60, std::string(35, 'n'), 1,
         "d:\\" + long60 + "\\" + std::string(35, 'n')},
        {"d:\\", "c:\\game\\", "", std::string(100, 'n'), 0, ""},
    };
    for (std::size_t row = 0; row < rows.size(); ++row) {
        SCOPED_TRACE(testing::Message() << "row " << row);
        const Row& r = rows[row];
        std::strcpy(CdDir, r.cd);
        std::strcpy(HdDir, r.hd);
        std::strcpy(ResolvedPath, "sentinel");
        EXPECT_EQ(ExpandPath(r.prefix.c_str(), r.name.c_str()), r.result);
        EXPECT_EQ(std::string(ResolvedPath), r.path);
    }
}

TEST_F(PathsTest, OverridesCdFlagsAndBaseName) {
    MakeTable({"a.dat", "b.dat"}, "data\\");
    Entry("b.dat").cdFlag = 3;
    struct Row {
        std::string name;
        std::string path;
        std::int16_t result;
        const char* stored;  // a.dat's overridePath afterwards
    };
    const std::vector<Row> rows = {
        {" A.DAT ", Folder() + "a.tmp", 1, nullptr},
        {"c.dat", Folder() + "c.tmp", 0, nullptr},
        {"", "x", 0, nullptr},
        // 79 characters fit the field, 80 are refused and change nothing.
        {"a.dat", std::string(80, 'p'), 0, nullptr},
        {"a.dat", std::string(79, 'p'), 1, "79"},
    };
    for (std::size_t row = 0; row < rows.size(); ++row) {
        SCOPED_TRACE(testing::Message() << "row " << row);
        const Row& r = rows[row];
        char name[40];
        std::strcpy(name, r.name.c_str());
        EXPECT_EQ(SetOverridePath(name, r.path.c_str()), r.result);
        std::string stored = r.stored ? std::string(79, 'p') : Folder() + "a.tmp";
        EXPECT_EQ(std::string(Entry("a.dat").overridePath), stored);
    }
    for (const char* free : {"", " "}) {
        char name[4];
        std::strcpy(name, free);
        EXPECT_EQ(SetOverridePath(name, "x"), 0) << "a free entry never takes an override";
    }
    EXPECT_STREQ(PathTable[2].overridePath, "");

    char name[20];
    std::strcpy(name, " B.dat\t");
    EXPECT_EQ(GetCdFlag(name), 3);
    EXPECT_STREQ(name, "b.dat");
    std::strcpy(name, "a.dat");
    EXPECT_EQ(GetCdFlag(name), 0);
    std::strcpy(name, "none");
    EXPECT_EQ(GetCdFlag(name), 0);

    // ClearOverridePaths deletes the files and empties the fields; a file
    // that is gone already is no error.
    WriteBinaryFile(Folder() + "a.tmp", "o");
    std::strcpy(Entry("a.dat").overridePath, (Folder() + "a.tmp").c_str());
    std::strcpy(Entry("b.dat").overridePath, (Folder() + "missing.tmp").c_str());
    ClearOverridePaths();
    EXPECT_FALSE(fixture::Exists(Folder() + "a.tmp"));
    EXPECT_STREQ(Entry("a.dat").overridePath, "");
    EXPECT_STREQ(Entry("b.dat").overridePath, "");

    struct BaseRow {
        const char* path;
        std::size_t size;
        bool fits;
        const char* base;
    };
    const BaseRow bases[] = {
        {"c:\\games\\orvex\\hero.dat", 20, true, "hero.dat"},
        {"c:\\games\\", 20, true, ""},
        {"d:hero.dat", 20, true, "hero.dat"},
        {"a:b\\c:d", 20, true, "c:d"},
        {"hero.dat", 20, true, "hero.dat"},
        {"c:\\hero.dat", 9, true, "hero.dat"},
        {"c:\\hero.dat", 8, false, ""},
    };
    for (std::size_t row = 0; row < std::size(bases); ++row) {
        SCOPED_TRACE(testing::Message() << "base row " << row);
        char destination[20];
        std::strcpy(destination, "sentinel");
        EXPECT_EQ(BaseName(destination, bases[row].size, bases[row].path), bases[row].fits);
        EXPECT_STREQ(destination, bases[row].base);
    }
}
