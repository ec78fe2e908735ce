// Archive assignment tables: records read through streams into the
// PathTable, later records replacing earlier ones.
#include "tests/paths/paths_fixture.h"

#include "paths/archive_assignment.h"
#include "paths/path_config.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Zeroing the record first gives shorter names their terminating NUL and the unused bytes a fixed
// value. Text that fills a field leaves no room for a NUL: 20 characters in name or archive
// produce an unterminated field, which the rows below use on purpose. Longer text is cut to the
// field.
std::string Record(const std::string& name, const std::string& archive, std::uint8_t cdFlag) {
    ArchiveAssignment record;
    std::memset(&record, 0, sizeof record);
    std::memcpy(record.name, name.data(), std::min(name.size(), sizeof record.name));
    std::memcpy(record.archive, archive.data(), std::min(archive.size(), sizeof record.archive));
    record.cdFlag = cdFlag;
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// "name=archive/cdFlag" of every used entry.
std::vector<std::string> Assignments() {
    std::vector<std::string> out;
    // The walk ends at the first empty name, so it relies on used entries standing together at the
    // front. A record written into a free entry would not show up here, which is why the table
    // test also calls FreeEntriesEmpty.
    for (std::int32_t i = 0; i < PathTableCount && PathTable[i].name[0] != '\0'; ++i) {
        out.push_back(std::string(PathTable[i].name) + "=" + PathTable[i].archive + "/" +
                      std::to_string(PathTable[i].cdFlag));
    }
    return out;
}

// Share mode 0 makes the open fail while another handle to the file is still open, so success
// shows that the loader let go of it. The file must exist, because OPEN_EXISTING fails on a
// missing one too.
bool OpensExclusively(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

}  // namespace

TEST_F(PathsTest, ArchiveAssignmentTables) {
    WriteTextFile("game.ini",
                  "[path]\n"
                  "music.xf           =data\\\n"
                  "sound.xf           =data\\\n"
                  "text.xf            =data\\\n"
                  "tables.dat         =tables\\\n");
    // One load: the bytes of the table, the expected return value and the whole PathTable expected
    // afterwards.
    struct Row {
        const char* what;
        std::string bytes;  // empty with missing: no file
        bool missing;
        std::int32_t result;
        std::vector<std::string> after;
    };
    const std::string tail16(16, 'z');
    // The rows build on each other, since PathTable is not reset between them; moving one changes
    // what later rows must expect. In the last row a failed load is not rolled back: the
    // 19-character archive before the bad record stays assigned, while sound.xf keeps s2.arc
    // because the record after it is not applied.
    const std::vector<Row> rows = {
        {"game's table", Record("music.xf", "music.arc", 0) + Record("sound.xf", "sound.arc", 1), false, 1,
         {"music.xf=music.arc/0", "sound.xf=sound.arc/1", "text.xf=/0", "tables.dat=/0"}},
        // Later records win, within a table and across tables; an empty
        // archive takes an assignment back.
        {"patch's table",
         Record("music.xf", "other.arc", 1) + Record("sound.xf", "", 0) + Record("music.xf", "patch.arc", 0), false,
         1, {"music.xf=patch.arc/0", "sound.xf=/0", "text.xf=/0", "tables.dat=/0"}},
        // 100 bytes: two records; the last 16 bytes are not a third.
        {"short tail", Record("text.xf", "text.arc", 0) + Record("sound.xf", "s2.arc", 0) + tail16, false, 1,
         {"music.xf=patch.arc/0", "sound.xf=s2.arc/0", "text.xf=text.arc/0", "tables.dat=/0"}},
        // Names are compared exactly; unknown names create nothing.
        {"no match", Record("MUSIC.XF", "upper.arc", 0) + Record("new.xf", "new.arc", 0) +
                         Record(std::string(20, 'm'), "nul.arc", 0) + Record("", "free.arc", 1),
         false, 1, {"music.xf=patch.arc/0", "sound.xf=s2.arc/0", "text.xf=text.arc/0", "tables.dat=/0"}},
        {"empty table", "", false, 1,
         {"music.xf=patch.arc/0", "sound.xf=s2.arc/0", "text.xf=text.arc/0", "tables.dat=/0"}},
        {"missing table", "", true, 0,
         {"music.xf=patch.arc/0", "sound.xf=s2.arc/0", "text.xf=text.arc/0", "tables.dat=/0"}},
        // 20 characters do not fit the entry's field: refused, not cut.
        {"long archive", Record("text.xf", "abcdefghijklmnopqrs", 0) + Record("music.xf", std::string(20, 'a'), 0) +
                             Record("sound.xf", "after.arc", 0),
         false, 0, {"music.xf=patch.arc/0", "sound.xf=s2.arc/0", "text.xf=abcdefghijklmnopqrs/0", "tables.dat=/0"}},
    };
    // The entries must exist before any table is loaded, as records only fill in entries already
    // listed.
    ASSERT_EQ(LoadPathConfig("game.ini", 1), 1);
    for (std::size_t row = 0; row < rows.size(); ++row) {
        SCOPED_TRACE(testing::Message() << "row " << row << " " << rows[row].what);
        const Row& r = rows[row];
        // A file name per row keeps the missing table truly missing: Table5.DAT is never written,
        // and no earlier row's file can be picked up instead.
        const std::string table = Folder() + "Table" + std::to_string(row) + ".DAT";
        if (!r.missing) WriteBinaryFile(table, r.bytes);
        EXPECT_EQ(LoadArchiveAssignments(table.c_str()), r.result);
        EXPECT_EQ(Assignments(), r.after);
        EXPECT_TRUE(FreeEntriesEmpty());
        if (!r.missing) EXPECT_TRUE(OpensExclusively(table)) << "the table is closed again";
    }

    // The table is opened by name like any logical file: bare names come from
    // the current folder, names of the PathTable from their folder.
    WriteBinaryFile("patch.dat", Record("text.xf", "bare.arc", 0));
    // The surrounding blanks and the capitals must not keep patch.dat from being found. Index 2 is
    // text.xf, the third line of the configuration.
    EXPECT_EQ(LoadArchiveAssignments(" Patch.DAT "), 1);
    EXPECT_STREQ(PathTable[2].archive, "bare.arc");
    MakeFolders(Folder() + "tables");
    // No tables.dat is written to the current folder, so a successful load shows that the folder
    // came from the PathTable entry.
    WriteBinaryFile(Folder() + "tables\\tables.dat", Record("text.xf", "listed.arc", 1));
    EXPECT_EQ(LoadArchiveAssignments("tables.dat"), 1);
    EXPECT_STREQ(PathTable[2].archive, "listed.arc");
    EXPECT_EQ(PathTable[2].cdFlag, 1);
}

TEST_F(PathsTest, AssignmentsDecideResolution) {
    WriteTextFile("game.ini",
                  "[path]\n"
                  "music.xf           =data\\\n"
                  "sound.xf           =data\\\n");
    ASSERT_EQ(LoadPathConfig("game.ini", 1), 1);
    MakeFolders(Folder() + "data");
    WriteBinaryFile("data\\music.arc", "archive");
    WriteBinaryFile("data\\patch.arc", "archive");
    // Both names start out in music.arc, so the second table has one assignment to replace and one
    // to take back.
    WriteBinaryFile("multigen.dat", Record("music.xf", "music.arc", 0) + Record("sound.xf", "music.arc", 0));
    WriteBinaryFile("patch.dat", Record("music.xf", "patch.arc", 0) + Record("sound.xf", "", 0));
    ASSERT_EQ(LoadArchiveAssignments((Folder() + "multigen.dat").c_str()), 1);
    // This load must come second: in the reverse order music.arc would win for both names.
    ASSERT_EQ(LoadArchiveAssignments("patch.dat"), 1);

    char name[20];
    std::strcpy(name, "music.xf");
    // A result of 1 means the name lies in an archive, and ResolvedPath then names that archive,
    // not the entry.
    EXPECT_EQ(ResolveName(name), 1);
    EXPECT_STREQ(ResolvedPath, "data\\patch.arc");
    std::strcpy(name, "sound.xf");
    // With its assignment cleared, sound.xf resolves to a plain file in its configured folder. The
    // test never creates data\sound.xf, so the path is formed without the file being there.
    EXPECT_EQ(ResolveName(name), 0);
    EXPECT_STREQ(ResolvedPath, "data\\sound.xf");
}
