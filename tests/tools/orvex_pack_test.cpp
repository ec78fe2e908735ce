// The packer: its core against an oracle of the layout, and the orvex-pack
// program run as a user runs it, with files in a fresh temporary folder.
#include "tools/orvex-pack/pack_area.h"
#include "tools/orvex-pack/pack_block.h"

#include "resources/version.h"
#include "payload/payload_format.h"
#include "payload/payload_key.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using orvexpack::Bytes;

namespace {

// The key the tool uses when --key is not given, so the oracle and the program agree on it.
const std::string kKey = ORVEX_PAYLOAD_KEY_TEXT;

// The same n and seed give the same bytes on each run, so tests build the expected content again
// instead of keeping a copy. The unsigned arithmetic wraps around, which is well defined.
Bytes Pseudo(std::size_t n, unsigned seed) {
    Bytes b(n);
    unsigned v = seed * 2654435761u + 7;
    for (auto& x : b) {
        v = v * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the lowest bits of such a generator repeat after a few
        // steps.
        x = static_cast<std::uint8_t>(v >> 16);
    }
    return b;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// "Begin" fills bytes 0 to 4, dots follow, and "End" with its NUL fills 600597 to 600600, the last
// four of the area.
Bytes UnfilledArea() {
    Bytes area(payload::kAreaSize, '.');
    std::memcpy(area.data(), "Begin", 5);
    std::memcpy(area.data() + 600597, "End", 4);
    return area;
}

// A stand-in program file: some code bytes, the area, some more bytes.
Bytes SyntheticStub(int areas = 1) {
    // The first area starts at byte 3000, which the tests use as a plain number. A second one
    // starts at 3000 + 600601 + 517 = 604118.
    Bytes file = Pseudo(3000, 1);
    for (int i = 0; i < areas; ++i) {
        Bytes area = UnfilledArea();
        file.insert(file.end(), area.begin(), area.end());
        Bytes gap = Pseudo(517, 2 + i);
        file.insert(file.end(), gap.begin(), gap.end());
    }
    return file;
}

// What the installer expects, written from the layout's rules: byte k of an
// entry is combined with key character (k mod 10240) mod 19.
Bytes OracleArea(const std::vector<orvexpack::PackEntry>& entries, const std::string& key) {
    // The list starts at byte 0 of the area, so the first entry overwrites "Begin"; after that the
    // area no longer looks unfilled.
    Bytes area = UnfilledArea();
    std::size_t pos = 0;
    for (const auto& e : entries) {
        // The name field has 20 bytes, cleared first so that a name of up to 19 characters ends in
        // a NUL. A longer name would run into the size behind it.
        std::memset(area.data() + pos, 0, 20);
        std::memcpy(area.data() + pos, e.name.data(), e.name.size());
        std::int32_t size = static_cast<std::int32_t>(e.data.size());
        // The size is stored with its lowest byte first. Name and size stay readable; the key is
        // applied to the content alone.
        for (int i = 0; i < 4; ++i) area[pos + 20 + i] = static_cast<std::uint8_t>(size >> (8 * i));
        pos += 24;
        for (std::size_t k = 0; k < e.data.size(); ++k) {
            // The key starts again at each block of 10240 bytes. Byte 10239 uses character 17, and
            // byte 10240 uses character 0, where counting on without blocks would give 18.
            area[pos + k] = e.data[k] ^ static_cast<std::uint8_t>(key[(k % 10240) % 19]);
        }
        pos += e.data.size();
    }
    // The integrity record just before "End": tag, list length, CRC-32 of the list.
    std::uint32_t crc = orvexpack::Crc32(Bytes(area.begin(), area.begin() + pos));
    // The record takes bytes 600585 to 600596: four for the tag, four for the length and four for
    // the CRC, both numbers with the lowest byte first.
    std::memcpy(area.data() + 600585, "Chk1", 4);
    for (int i = 0; i < 4; ++i) area[600589 + i] = static_cast<std::uint8_t>(pos >> (8 * i));
    for (int i = 0; i < 4; ++i) area[600593 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    return area;
}

// A file that cannot be opened reads as empty, so a missing file looks the same as an empty one
// here.
Bytes Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces a file that exists already. The folder must be there, and a failed write is not
// reported.
void Spit(const fs::path& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Makes one shell word of any argument: inside single quotes the shell changes nothing, and a
// quote in the text closes the word, adds an escaped quote and opens it again. it's becomes
// 'it'\''s'.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// code keeps -1 when there was no normal exit, which no expected exit code equals.
struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// Each test gets its own folder with an unfilled stub.exe in it. Pack runs the program there
// through the shell, and File and Listing prepare and look at the same folder.
class PackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process number and test name keep tests that run at the same time out of each other's
        // folders. What an earlier process with the same number left behind is removed before use.
        dir_ = fs::temp_directory_path() / ("orvex-pack-test-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        stub_ = dir_ / "stub.exe";
        Spit(stub_, SyntheticStub());
    }
    void TearDown() override { fs::remove_all(dir_); }

    Outcome Pack(const std::vector<std::string>& args) {
        std::string command = Quote(ORVEX_PACK_EXE);
        for (const auto& a : args) command += " " + Quote(a);
        fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
        // The shell changes into the folder first, so relative names in the arguments mean files
        // there. prelude_ runs in the same shell, so a limit it sets holds for the tool too. Input
        // comes from /dev/null, so the tool cannot wait for a terminal.
        command = "cd " + Quote(dir_.string()) + " && " + prelude_ + command + " >" + Quote(out.string()) +
                  " 2>" + Quote(err.string()) + " </dev/null";
        int status = std::system(command.c_str());
        Outcome run;
        run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        Bytes o = Slurp(out), e = Slurp(err);
        run.out.assign(o.begin(), o.end());
        run.err.assign(e.begin(), e.end());
        // The captured output lies in the folder under test, so it is deleted before a test calls
        // Listing.
        fs::remove(out);
        fs::remove(err);
        return run;
    }

    // Returns the full path, which is valid as an argument whatever the current folder is.
    std::string File(const std::string& name, const Bytes& data) {
        Spit(dir_ / name, data);
        return (dir_ / name).string();
    }

    // Files in the folder, apart from those a test put there on purpose.
    std::vector<std::string> Listing() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        // The order in which a folder is read is not defined; sorting makes the list comparable.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
    fs::path stub_;
    // Shell commands run before the tool, such as a limit on file sizes.
    std::string prelude_;
};

TEST(PackCore, FillMatchesOracleAndReadsBack) {
    // The contents are chosen by size: an empty one, one of exactly a key block of 10240 bytes and
    // one a byte longer, where the key starts again. Begin2.txt is allowed because it is not the
    // first entry and so does not stand at the start of the area.
    std::vector<orvexpack::PackEntry> entries = {
        {"patch.dat", Pseudo(84, 3)},      {"empty.txt", {}},
        {"block.bin", Pseudo(10240, 4)},   {"blockplus.bin", Pseudo(10241, 5)},
        {"data\\readme.txt", Text("hi")},  {"Begin2.txt", Text("later entries may")},
    };
    // The second key also has 19 characters. It shows that the key passed in is used for both
    // filling and reading.
    for (const std::string& key : {kKey, std::string("ABCDEFGHIJKLMNOPQRS")}) {
        SCOPED_TRACE(key);
        Bytes file = SyntheticStub();
        Bytes before = file;
        std::string problem;
        ASSERT_TRUE(orvexpack::FillArea(file, 3000, entries, key, &problem)) << problem;
        Bytes oracle = OracleArea(entries, key);
        ASSERT_EQ(file.size(), before.size());
        // The area must equal the oracle's byte for byte, and the 3000 bytes before it and all
        // bytes behind it must be as they were.
        EXPECT_TRUE(std::equal(oracle.begin(), oracle.end(), file.begin() + 3000));
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + 3000, file.begin()));
        EXPECT_TRUE(std::equal(before.begin() + 3000 + payload::kAreaSize, before.end(),
                               file.begin() + 3000 + payload::kAreaSize));

        // ReadArea is given no offset; it has to find the filled area by its content, although
        // "Begin" is gone.
        orvexpack::FoundArea found = orvexpack::ReadArea(file, key);
        ASSERT_EQ(found.state, orvexpack::AreaState::kFilled) << found.problem;
        EXPECT_EQ(found.offset, 3000u);
        ASSERT_EQ(found.entries.size(), entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(found.entries[i].name, entries[i].name);
            EXPECT_TRUE(found.entries[i].data == entries[i].data);
        }
    }
    // The known check value of CRC-32. The oracle calls the same Crc32 function, so a mistake in
    // it would not show in the comparison above.
    EXPECT_EQ(orvexpack::Crc32(Text("123456789")), 0xCBF43926u);
    EXPECT_EQ(orvexpack::Crc32({}), 0u);
}

// The integrity record takes 12 bytes of the room: one '.' of filler still
// ends the list before it.
TEST(PackCore, SizeLimitLeavesOneDotOfFiller) {
    Bytes file = SyntheticStub();
    std::string problem;
    // 48 is the two headers of 24 bytes, so the list is exactly kMaxSealedEntriesSize long. It
    // ends at byte 600583, the one dot is at 600584 and the record starts at 600585.
    std::vector<orvexpack::PackEntry> fits = {{"a", Pseudo(payload::kMaxSealedEntriesSize - 48, 1)}, {"b", {}}};
    ASSERT_TRUE(orvexpack::FillArea(file, 3000, fits, kKey, &problem)) << problem;
    EXPECT_EQ(file[3000 + 600584], '.');
    orvexpack::FoundArea found = orvexpack::ReadArea(file, kKey);
    EXPECT_EQ(found.state, orvexpack::AreaState::kFilled);
    EXPECT_EQ(found.integrity, payload::IntegrityState::kHolds);

    Bytes untouched = SyntheticStub();
    Bytes copy = untouched;
    // One more byte of content would take the place of the last dot. The call must fail before it
    // changes anything in the buffer.
    fits[1].data.push_back(1);
    EXPECT_FALSE(orvexpack::FillArea(copy, 3000, fits, kKey, &problem));
    EXPECT_NE(problem.find("600584"), std::string::npos) << problem;
    EXPECT_TRUE(copy == untouched);
}

// Damage after packing that leaves a readable list is caught by the record;
// an area without the record reads as it is.
TEST(PackCore, IntegrityRecordCatchesDamageThatParses) {
    const std::vector<orvexpack::PackEntry> entries = {{"a.txt", Text("hello")}, {"b.txt", Text("abc")}};
    // 24 + 5 for the first entry and 24 + 3 for the second: the list ends at 56.
    const std::size_t listEnd = 24 + 5 + 24 + 3;
    struct Row {
        const char* what;
        std::size_t offset;  // inside the area
        std::vector<std::uint8_t> bytes;
        orvexpack::AreaState state;
        payload::IntegrityState integrity;
        const char* says;
    };
    // The size field of the second entry lies at 24 + 5 + 20 = 49. Raising it from 3 to 12 makes
    // the list 65 bytes long instead of 56. The bytes dc 29 09 00 are 600540; from the content at
    // 53 that reaches 600593, past the start of the record at 600585. The last two rows have no
    // record, so the same kind of changed data byte is not noticed.
    const Row rows[] = {
        {"flipped data byte", 24 + 2, {'L' ^ 0x20}, orvexpack::AreaState::kDamaged, payload::IntegrityState::kBroken,
         "CRC-32 of the list is"},
        {"last size grown into the filler", 24 + 5 + 20, {3 + 9}, orvexpack::AreaState::kDamaged,
         payload::IntegrityState::kBroken, "the list is 65 bytes long, the record says 56"},
        {"last size grown into the record", 24 + 5 + 20, {0xdc, 0x29, 0x09, 0x00}, orvexpack::AreaState::kDamaged,
         payload::IntegrityState::kBroken, "run into the record"},
        {"recorded length changed", 600585 + 4, {listEnd + 1}, orvexpack::AreaState::kDamaged,
         payload::IntegrityState::kBroken, "the record says 57"},
        {"recorded CRC changed", 600585 + 8, {0x00, 0x00}, orvexpack::AreaState::kDamaged,
         payload::IntegrityState::kBroken, "CRC-32 of the list is"},
        {"no record", 600585, Bytes(12, '.'), orvexpack::AreaState::kFilled, payload::IntegrityState::kNone, ""},
        {"no record, data byte changed", 24 + 2, {'L'}, orvexpack::AreaState::kFilled,
         payload::IntegrityState::kNone, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Bytes file = SyntheticStub();
        std::string problem;
        ASSERT_TRUE(orvexpack::FillArea(file, 3000, entries, kKey, &problem)) << problem;
        // The record must hold before the damage, or the row would prove nothing.
        ASSERT_EQ(payload::CheckIntegrity(file.data() + 3000), payload::IntegrityState::kHolds);
        // The record is taken out before the row's bytes go in, because the row with a changed
        // data byte writes only that byte.
        if (row.integrity == payload::IntegrityState::kNone) std::fill_n(file.begin() + 3000 + 600585, 12, '.');
        std::copy(row.bytes.begin(), row.bytes.end(), file.begin() + 3000 + row.offset);
        EXPECT_EQ(payload::CheckIntegrity(file.data() + 3000), row.integrity);
        orvexpack::FoundArea found = orvexpack::ReadArea(file, kKey);
        EXPECT_EQ(found.state, row.state);
        // An empty text is found in any string, so rows without a message pass here.
        EXPECT_NE(found.problem.find(row.says), std::string::npos) << found.problem;
        // integrity is compared for readable areas; for damaged ones the state and the message
        // have been checked already.
        if (row.state == orvexpack::AreaState::kFilled) EXPECT_EQ(found.integrity, row.integrity);
    }
}

TEST(PackCore, FindsAreasAndTellsStates) {
    Bytes one = SyntheticStub(1);
    Bytes two = SyntheticStub(2);
    // Longer than a whole area, so it is the content and not the length that keeps it from being
    // one.
    Bytes none = Pseudo(700000, 9);
    Bytes broken = SyntheticStub(1);
    // A single other byte between the marks is enough for the area not to count as unfilled.
    broken[3000 + 300000] = 'x';
    // Cuts off the last byte of the area, the NUL after "End".
    Bytes truncated(one.begin(), one.begin() + 3000 + payload::kAreaSize - 1);
    EXPECT_EQ(orvexpack::FindUnfilledAreas(one), std::vector<std::size_t>{3000});
    EXPECT_EQ(orvexpack::FindUnfilledAreas(two).size(), 2u);
    EXPECT_TRUE(orvexpack::FindUnfilledAreas(none).empty());
    EXPECT_TRUE(orvexpack::FindUnfilledAreas(broken).empty());
    EXPECT_TRUE(orvexpack::FindUnfilledAreas(truncated).empty());

    EXPECT_EQ(orvexpack::ReadArea(one, kKey).state, orvexpack::AreaState::kUnfilled);
    EXPECT_EQ(orvexpack::ReadArea(two, kKey).state, orvexpack::AreaState::kSeveral);
    EXPECT_EQ(orvexpack::ReadArea(none, kKey).state, orvexpack::AreaState::kMissing);

    // Damage to a filled area: each row breaks one thing of an entry.
    struct Row {
        const char* what;
        std::size_t offset;  // inside the area
        std::vector<std::uint8_t> bytes;
    };
    // The bytes 00 00 10 00 are 1048576, more than the whole area, and ff ff ff ff is -1 as a
    // signed size. Twenty characters leave no NUL in the name field. The filler row hits byte
    // 1056, a thousand bytes behind the end of the list.
    const Row rows[] = {
        {"size past the area", 20, {0x00, 0x00, 0x10, 0x00}},
        {"negative size", 20, {0xff, 0xff, 0xff, 0xff}},
        {"name without NUL", 0, std::vector<std::uint8_t>(20, 'n')},
        {"name climbing out", 0, {'.', '.', '\\', 'x', 0}},
        {"second entry past the area", 24 + 5 + 20, {0x00, 0x00, 0x10, 0x00}},
        {"filler broken", 24 + 5 + 24 + 3 + 1000, {'x'}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row damages a freshly filled area, so the rows do not add up.
        Bytes file = SyntheticStub();
        std::string problem;
        ASSERT_TRUE(orvexpack::FillArea(file, 3000, {{"a.txt", Text("hello")}, {"b.txt", Text("abc")}}, kKey,
                                        &problem));
        std::copy(row.bytes.begin(), row.bytes.end(), file.begin() + 3000 + row.offset);
        orvexpack::FoundArea found = orvexpack::ReadArea(file, kKey);
        EXPECT_EQ(found.state, orvexpack::AreaState::kDamaged);
        EXPECT_FALSE(found.problem.empty());
    }
}

TEST_F(PackTest, PackRefusalsWriteNothing) {
    std::string good = File("good.txt", Text("content"));
    std::string huge = File("huge.bin", {});  // refused by its size, never read
    fs::resize_file(huge, 3ull << 30);
    fs::create_directories(dir_ / "folder");
    Spit(dir_ / "none.exe", Pseudo(5000, 3));
    Spit(dir_ / "two.exe", SyntheticStub(2));
    const std::string stub = stub_.string();
    const std::string out = (dir_ / "out.exe").string();

    struct Row {
        std::vector<std::string> args;
        std::string says;  // part of the one line on stderr
    };
    const std::vector<Row> rows = {
        {{"pack", "--stub", "none.exe", "-o", out, good}, "0 unfilled payload areas"},
        {{"pack", "--stub", "two.exe", "-o", out, good}, "2 unfilled payload areas"},
        {{"pack", "--stub", "missing.exe", "-o", out, good}, "missing.exe"},
        {{"pack", "--stub", stub, "-o", out, std::string(256, 'n') + "=" + good}, "longer than 255"},
        {{"pack", "--stub", stub, "-o", out, "c:\\x.txt=" + good}, "absolute"},
        {{"pack", "--stub", stub, "-o", out, "\\x.txt=" + good}, "absolute"},
        {{"pack", "--stub", stub, "-o", out, "/x.txt=" + good}, "absolute"},
        {{"pack", "--stub", stub, "-o", out, "..\\x.txt=" + good}, ".."},
        {{"pack", "--stub", stub, "-o", out, "data\\..\\..\\x=" + good}, ".."},
        {{"pack", "--stub", stub, "-o", out, "data/../x=" + good}, ".."},
        {{"pack", "--stub", stub, "-o", out, "=" + good}, "empty name"},
        {{"pack", "--stub", stub, "-o", out, "con=" + good}, "device name"},
        {{"pack", "--stub", stub, "-o", out, "data\\Nul.txt=" + good}, "device name"},
        {{"pack", "--stub", stub, "-o", out, "LPT9.ini=" + good}, "device name"},
        {{"pack", "--stub", stub, "-o", out, "aux\\x.txt=" + good}, "device name"},
        {{"pack", "--stub", stub, "-o", out, "x.=" + good}, "ending in '.'"},
        {{"pack", "--stub", stub, "-o", out, "x*.txt=" + good}, "forbids"},
        {{"pack", "--stub", stub, "-o", out, "a:b=" + good}, "':'"},
        {{"pack", "--stub", stub, "-o", out, "caf\xc3\xa9=" + good}, "printable ASCII"},
        {{"pack", "--stub", stub, "-o", out, good, "GOOD.TXT=" + good}, "repeats"},
        {{"pack", "--stub", stub, "-o", out, "data\\a=" + good, "data/A=" + good}, "repeats"},
        // Every name is checked before any file is read, however large.
        {{"pack", "--stub", stub, "-o", out, good, huge, "con=" + good}, "device name"},
        {{"pack", "--stub", stub, "-o", out, good, "missing.txt"}, "missing.txt"},
        {{"pack", "--stub", stub, "-o", out, "folder"}, "folder"},
        {{"pack", "--stub", stub, "-o", stub, good}, "same file"},
        {{"pack", "--stub", stub, "-o", (dir_ / "." / "stub.exe").string(), good}, "same file"},
        {{"pack", "--stub", stub, "-o", "./stub.exe", good}, "same file"},
        {{"pack", "--stub", stub, "-o", out, "--key", "short", good}, "19 characters"},
        {{"pack", "--stub", stub, "-o", out}, "at least one FILE"},
        {{"pack", "-o", out, good}, "--stub"},
        {{"pack", "--stub", stub, good}, "-o"},
        {{"pack", "--stub", stub, "-o", out, "--bogus", good}, "unknown option"},
        {{"pack", "--stub"}, "needs a value"},
        {{"unpack"}, "unknown command"},
        {{}, "no command"},
    };
    Bytes stubBefore = Slurp(stub_);
    std::vector<std::string> before = Listing();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        Outcome run = Pack(rows[i].args);
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("orvex-pack: ", 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find(rows[i].says), std::string::npos) << run.err;
        EXPECT_EQ(Listing(), before);
        EXPECT_TRUE(Slurp(stub_) == stubBefore);
    }

    // An OUT that exists already is left as it was by a refused run.
    Spit(out, Text("old"));
    EXPECT_EQ(Pack({"pack", "--stub", stub, "-o", out, "missing.txt"}).code, 2);
    EXPECT_TRUE(Slurp(out) == Text("old"));
}

// Where pack puts each file: into the area while the files fit and their
// names are plain, the rest into the block; read back as the installer
// reads them, and extracted.
TEST_F(PackTest, FilesGoIntoTheAreaWhileTheyFitTheRestIntoTheBlock) {
    const Bytes small = Text("small file"), other = Pseudo(3000, 5);
    File("a.txt", small);
    File("b.bin", other);
    File("big.bin", Pseudo(payload::kMaxSealedEntriesSize - 24 + 1, 6));
    File("fit.bin", Pseudo(payload::kMaxSealedEntriesSize - 24, 7));
    File("twenty-characters.ab", small);
    File(".hidden", small);
    File("empty", {});
    using Names = std::vector<std::string>;
    struct Row {
        Names args;
        Names area, block;
    };
    const Row rows[] = {
        {{"a.txt", "b.bin"}, {"a.txt", "b.bin"}, {}},
        {{"fit.bin"}, {"fit.bin"}, {}},
        // One file that does not fit, and every file after it.
        {{"a.txt", "big.bin", "b.bin"}, {"a.txt"}, {"big.bin", "b.bin"}},
        // With a block the area keeps room for its record: fit.bin fits no more.
        {{"fit.bin", "data\\x.bin=b.bin"}, {}, {"fit.bin", "data\\x.bin"}},
        // A name with folders, alone; the files after it still fit.
        {{"a.txt", "data\\maps\\arena.map=b.bin", "empty"}, {"a.txt", "empty"}, {"data\\maps\\arena.map"}},
        {{"data/sub/x.txt=a.txt"}, {}, {"data\\sub\\x.txt"}},
        // Names the area cannot hold, each on its own.
        {{"twenty-characters.ab", ".hidden", "Beginner.txt=a.txt", "b.bin"}, {"b.bin"},
         {"twenty-characters.ab", ".hidden", "Beginner.txt"}},
        {{"a.txt", "Beginner.txt=a.txt"}, {"a.txt", "Beginner.txt"}, {}},
        {{"--block", "a.txt", "empty", "b.bin"}, {}, {"a.txt", "empty", "b.bin"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0] + " " + row.args.back());
        Names args = {"pack", "--stub", stub_.string(), "-o", "out.exe"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        Outcome packed = Pack(args);
        ASSERT_EQ(packed.code, 0) << packed.err;
        Bytes image;
        std::uint64_t size = 0;
        std::string problem;
        ASSERT_TRUE(orvexpack::ReadProgramImage(dir_ / "out.exe", &image, &size, &problem)) << problem;
        orvexpack::FoundArea area = orvexpack::ReadArea(image, kKey);
        ASSERT_EQ(area.state, orvexpack::AreaState::kFilled) << area.problem;
        EXPECT_EQ(area.integrity, payload::IntegrityState::kHolds);
        Names inArea, inBlock;
        for (const auto& e : area.entries) inArea.push_back(e.name);
        EXPECT_EQ(inArea, row.area);
        EXPECT_EQ(area.block, !row.block.empty());
        orvexpack::FileSource source;
        ASSERT_TRUE(source.Open(dir_ / "out.exe", &problem));
        std::vector<orvexpack::CheckedItem> items;
        EXPECT_NE(orvexpack::CheckBlock(source.Source(), image, area.offset, area.size, true, &items, &problem),
                  payload::BlockRecordState::kDamaged);
        for (const auto& item : items) {
            inBlock.push_back(item.info.name);
            EXPECT_TRUE(item.holds) << item.info.name;
        }
        EXPECT_EQ(inBlock, row.block);

        fs::remove_all(dir_ / "back");
        Outcome extract = Pack({"extract", "out.exe", "back"});
        ASSERT_EQ(extract.code, 0) << extract.err;
        EXPECT_TRUE(Slurp(dir_ / "back" / "a.txt") == small || !fs::exists(dir_ / "back" / "a.txt"));
    }
    EXPECT_TRUE(Slurp(dir_ / "back" / "b.bin") == other);
    EXPECT_TRUE(fs::exists(dir_ / "back" / "empty") && fs::file_size(dir_ / "back" / "empty") == 0);
    // The stub is not changed by any of it.
    EXPECT_TRUE(Slurp(stub_) == SyntheticStub());
}

// list shows both parts and each check; a block damaged in its index is
// refused by list and extract before anything is written; a damaged file of
// the block shows as not holding, and extract leaves no file of it.
TEST_F(PackTest, ListAndExtractTellTheBlocksChecks) {
    File("a.txt", Text("in the area"));
    File("text.txt", Text(std::string(50000, 'x')));
    File("noise.bin", Pseudo(4000, 8));
    ASSERT_EQ(Pack({"pack", "--stub", stub_.string(), "-o", "out.exe", "a.txt", "data\\text.txt=text.txt",
                    "data\\noise.bin=noise.bin"})
                  .code,
              0);
    Outcome list = Pack({"list", "out.exe"});
    ASSERT_EQ(list.code, 0) << list.err;
    EXPECT_EQ(list.out.rfind("a.txt ", 0), 0u) << list.out;
    EXPECT_NE(list.out.find("\nintegrity record holds: list of 35 bytes"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("\nblock of 2 files holds: "), std::string::npos) << list.out;
    EXPECT_NE(list.out.find(" zstd   "), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("        4000         4000 stored "), std::string::npos) << list.out;
    EXPECT_NE(list.out.find(" holds          data\\noise.bin\n"), std::string::npos) << list.out;

    Bytes packed = Slurp(dir_ / "out.exe");
    const std::size_t record = 3000 + payload::BlockRecordOffsetOf(payload::kAreaSize);
    std::uint64_t blockAt;
    std::memcpy(&blockAt, packed.data() + record + 8, 8);
    Bytes index = packed;
    index[blockAt + 32 + 60] ^= 0x20;  // a name's byte: the index's hash no longer holds
    Spit(dir_ / "index.exe", index);
    Bytes content = packed;
    content[packed.size() - 10] ^= 0x01;  // a byte of the last file, stored as it is
    Spit(dir_ / "content.exe", content);
    Bytes cut(packed.begin(), packed.end() - 1);
    Spit(dir_ / "cut.exe", cut);
    struct Row {
        const char* exe;
        int code;
        const char* says;
    };
    const Row rows[] = {
        {"index.exe", 2, "damaged block: the SHA-256 of the block's header and index differs"},
        {"cut.exe", 2, "damaged block: the block lies beyond the end of the file"},
        {"content.exe", 1, "a file of the block does not hold"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.exe);
        Outcome listed = Pack({"list", row.exe});
        EXPECT_EQ(listed.code, row.code);
        EXPECT_NE(listed.err.find(row.says), std::string::npos) << listed.err;
        fs::remove_all(dir_ / "back");
        Outcome extracted = Pack({"extract", row.exe, "back"});
        EXPECT_EQ(extracted.code, row.code) << extracted.err;
        EXPECT_FALSE(fs::exists(dir_ / "back" / "data" / "noise.bin"));
        if (row.code == 2) EXPECT_FALSE(fs::exists(dir_ / "back"));
    }
    Outcome listed = Pack({"list", "content.exe"});
    EXPECT_NE(listed.out.find(" does not hold  data\\noise.bin\n"), std::string::npos) << listed.out;
}

// Each file extract writes is complete or as it was: with writes limited
// to 4 KiB a file, the small entry replaces its old file and the large one
// leaves its old file whole, and no temporary file stays behind.
TEST_F(PackTest, ExtractLeavesNoHalfWrittenFile) {
    fs::create_directories(dir_ / "in");
    fs::create_directories(dir_ / "back");
    Spit(dir_ / "in" / "small.txt", Text("new small"));
    // 20000 bytes are over the limit of 4096, while small.txt is far below it.
    Spit(dir_ / "in" / "big.bin", Pseudo(20000, 4));
    Outcome packed = Pack({"pack", "--stub", stub_.string(), "-o", "out.exe", "in/small.txt", "in/big.bin"});
    ASSERT_EQ(packed.code, 0) << packed.err;
    Spit(dir_ / "back" / "small.txt", Text("old small"));
    Spit(dir_ / "back" / "big.bin", Text("old big"));

    // The limit of 8 blocks of 512 bytes is set after packing, because out.exe itself is much
    // larger. With the signal ignored, the tool sees a failed write and can clean up.
    prelude_ = "trap '' XFSZ && ulimit -f 8 && ";
    Outcome extract = Pack({"extract", "out.exe", "back"});
    prelude_.clear();
    EXPECT_EQ(extract.code, 1);
    EXPECT_NE(extract.err.find("big.bin: cannot be written"), std::string::npos) << extract.err;
    // The limit is per file, so one failure does not undo the file that could be written. The exit
    // code of 1 tells that not all were.
    EXPECT_TRUE(Slurp(dir_ / "back" / "small.txt") == Text("new small"));
    EXPECT_TRUE(Slurp(dir_ / "back" / "big.bin") == Text("old big"));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir_ / "back")) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"big.bin", "small.txt"}));
}

TEST_F(PackTest, PackListExtractRoundTrip) {
    std::vector<orvexpack::PackEntry> entries = {
        {"patch.ini", Text("[work]\r\n")},
        {"empty.dat", {}},
        {"block.bin", Pseudo(10240, 2)},
        {"blockplus.bin", Pseudo(10241, 3)},
        {"data.txt", Text("read me")},
        {"Begin2.txt", Text("not the first")},
    };
    fs::create_directories(dir_ / "in");
    std::vector<std::string> args = {"pack", "-o", "out.exe", "--stub", stub_.string()};
    for (const auto& e : entries) {
        std::string plain = e.name == "data.txt" ? "readme.txt" : e.name;
        Spit(dir_ / "in" / plain, e.data);
        args.push_back(e.name == "data.txt" ? e.name + "=in/readme.txt" : "in/" + e.name);
    }
    Outcome packed = Pack(args);
    ASSERT_EQ(packed.code, 0) << packed.err;
    EXPECT_EQ(packed.err, "");
    Bytes out = Slurp(dir_ / "out.exe");
    Bytes expected = SyntheticStub();
    Bytes area = OracleArea(entries, kKey);
    std::copy(area.begin(), area.end(), expected.begin() + 3000);
    EXPECT_TRUE(out == expected);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"in", "out.exe", "stub.exe"}));

    Outcome list = Pack({"list", "out.exe"});
    ASSERT_EQ(list.code, 0) << list.err;
    std::ostringstream want;
    for (const auto& e : entries) {
        char line[80];
        std::snprintf(line, sizeof line, "%-19s %10zu %08x\n", e.name.c_str(), e.data.size(),
                      static_cast<unsigned>(orvexpack::Crc32(e.data)));
        want << line;
    }
    char record[96];
    std::snprintf(record, sizeof record, "integrity record holds: list of %zu bytes, CRC-32 %08x\n",
                  static_cast<std::size_t>(area[600589] | area[600590] << 8 | area[600591] << 16),
                  static_cast<unsigned>(area[600593] | area[600594] << 8 | area[600595] << 16 |
                                        static_cast<std::uint32_t>(area[600596]) << 24));
    EXPECT_EQ(list.out, want.str() + record);
    EXPECT_NE(list.out.find("patch.ini"), std::string::npos);

    Outcome extract = Pack({"extract", "out.exe", "back"});
    ASSERT_EQ(extract.code, 0) << extract.err;
    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        fs::path p = dir_ / "back" / e.name;
        ASSERT_TRUE(fs::exists(p));
        EXPECT_TRUE(Slurp(p) == e.data);
    }

    // Another key: packed and listed with it; the default key sees other content.
    ASSERT_EQ(Pack({"pack", "--stub", stub_.string(), "-o", "keyed.exe", "--key", "ABCDEFGHIJKLMNOPQRS",
                    "in/patch.ini"})
                  .code,
              0);
    auto firstLine = [](const std::string& text) { return text.substr(0, text.find('\n') + 1); };
    Outcome keyed = Pack({"list", "keyed.exe", "--key", "ABCDEFGHIJKLMNOPQRS"});
    EXPECT_EQ(firstLine(keyed.out), firstLine(want.str()));
    EXPECT_NE(keyed.out.find("\nintegrity record holds: list of 32 bytes"), std::string::npos) << keyed.out;
    Outcome unkeyed = Pack({"list", "keyed.exe"});
    EXPECT_EQ(unkeyed.code, 0);
    EXPECT_NE(unkeyed.out, keyed.out);

    // Packing again over an existing OUT replaces it.
    ASSERT_EQ(Pack({"pack", "--stub", stub_.string(), "-o", "out.exe", "in/patch.ini"}).code, 0);
    Outcome again = Pack({"list", "out.exe"});
    EXPECT_EQ(firstLine(again.out), firstLine(want.str()));

    // Without its record (as another tool fills an area) it lists as before.
    Bytes unsealed = Slurp(dir_ / "out.exe");
    std::fill_n(unsealed.begin() + 3000 + 600585, 12, '.');
    Spit(dir_ / "unsealed.exe", unsealed);
    Outcome plain = Pack({"list", "unsealed.exe"});
    EXPECT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(plain.out, firstLine(want.str()) + "no integrity record\n");
}

TEST_F(PackTest, ListAndExtractRefuseWhatHoldsNoGoodArea) {
    Spit(dir_ / "none.exe", Pseudo(5000, 3));
    std::string ini = File("patch.ini", Text("[work]\r\n"));
    ASSERT_EQ(Pack({"pack", "--stub", stub_.string(), "-o", "out.exe", ini}).code, 0);
    Bytes damaged = Slurp(dir_ / "out.exe");
    // The highest byte of the first entry's size. The size becomes 8 + 0x7f000000 = 2130706440,
    // still positive, so it is the limit of the area that it breaks.
    damaged[3000 + 20 + 3] = 0x7f;  // size field far past the area
    Spit(dir_ / "damaged.exe", damaged);
    Bytes flipped = Slurp(dir_ / "out.exe");
    flipped[3000 + 24 + 1] ^= 1;  // a data byte: the list still reads, its CRC differs
    Spit(dir_ / "flipped.exe", flipped);
    struct Row {
        const char* exe;
        const char* says;
    };
    const Row rows[] = {
        {"stub.exe", "unfilled"},
        {"none.exe", "no payload area"},
        {"damaged.exe", "damaged payload area"},
        {"flipped.exe", "damaged payload area: the integrity record does not hold: CRC-32"},
        {"missing.exe", "cannot be opened"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.exe);
        // list and extract must refuse in the same way, and extract must do so before it makes its
        // folder, even for flipped.exe, whose entries could still be read.
        for (const auto& args : {std::vector<std::string>{"list", row.exe},
                                 std::vector<std::string>{"extract", row.exe, "back"}}) {
            Outcome run = Pack(args);
            EXPECT_EQ(run.code, 2);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_NE(run.err.find(row.says), std::string::npos) << run.err;
            EXPECT_FALSE(fs::exists(dir_ / "back"));
        }
    }
    // A missing argument gives the same exit code as a file that cannot be used.
    EXPECT_EQ(Pack({"list"}).code, 2);
    EXPECT_EQ(Pack({"extract", "out.exe"}).code, 2);
}

TEST_F(PackTest, HelpOnEveryCommand) {
    for (const char* command : {"pack", "list", "extract"}) {
        SCOPED_TRACE(command);
        Outcome run = Pack({command, "--help"});
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(run.out.rfind(std::string("usage: orvex-pack ") + command, 0), 0u) << run.out;
        // Help that was asked for is a result, so it goes to standard output with code 0 and
        // leaves the error stream empty.
        EXPECT_EQ(run.err, "");
    }
    Outcome top = Pack({"--help"});
    EXPECT_EQ(top.code, 0);
    EXPECT_NE(top.out.find("orvex-pack extract"), std::string::npos);
}

// The installer as built holds exactly one unfilled area, and the packer
// fills it.
TEST_F(PackTest, BuiltInstallerHasOneUnfilledArea) {
    ASSERT_TRUE(fs::exists(ORVEX_STUB_EXE)) << "build the installer first (make build)";
    Bytes exe = Slurp(ORVEX_STUB_EXE);
    std::vector<std::size_t> areas = orvexpack::FindUnfilledAreas(exe);
    ASSERT_EQ(areas.size(), 1u);
    std::string text(exe.begin(), exe.end());
    EXPECT_EQ(text.find(std::string(1000, '.')), areas[0] + 5) << "no other run of filler";

    std::string file = File("patch.ini", Text("[work]\r\n"));
    ASSERT_EQ(Pack({"pack", "--stub", ORVEX_STUB_EXE, "-o", "filled.exe", file}).code, 0);
    Outcome list = Pack({"list", "filled.exe"});
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_EQ(list.out.rfind("patch.ini ", 0), 0u) << list.out;
    EXPECT_EQ(Slurp(dir_ / "filled.exe").size(), exe.size());
    // The installer carries the project's version in its version resource.
    EXPECT_EQ(orvexpack::ProgramVersion(exe), ORVEX_VERSION_TEXT);
    EXPECT_NE(list.out.find(std::string("\ninstaller version ") + ORVEX_VERSION_TEXT + "\n"), std::string::npos)
        << list.out;
}

// Every tool answers --version with the project's version; a program file
// without a version resource has none.
TEST_F(PackTest, EveryToolTellsTheProjectsVersion) {
    for (const char* program : {ORVEX_PACK_EXE, ORVEX_XFILE_EXE, ORVEX_MSG_EXE}) {
        SCOPED_TRACE(program);
        std::string command = Quote(program) + " --version >" + Quote((dir_ / "v.txt").string());
        ASSERT_EQ(std::system(command.c_str()), 0);
        Bytes out = Slurp(dir_ / "v.txt");
        EXPECT_EQ(std::string(out.begin(), out.end()),
                  fs::path(program).filename().string() + " " + ORVEX_VERSION_TEXT + "\n");
    }
    EXPECT_EQ(orvexpack::ProgramVersion(SyntheticStub()), "");
}

}  // namespace
