// orvex-xfile and the archive images under it: layouts against the header's
// own fields, every structural rule of check broken once, and the program
// run as a user runs it.
#include "tests/tools/tool_run.h"
#include "xfile/archive_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using tooltest::Outcome;
using xfimage::Bytes;
namespace fs = std::filesystem;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string S(const Bytes& b) { return std::string(b.begin(), b.end()); }

// EXPECT_TRUE is used because ASSERT_TRUE cannot return from a function with a result. A failed
// read therefore marks the test as failed but lets it run on with h.
XFileHeader HeaderOf(const Bytes& image) {
    XFileHeader h;
    EXPECT_TRUE(xfimage::ReadHeader(image.data(), image.size(), &h));
    return h;
}

TEST(ArchiveImage, BuildLaysEntriesOutBackToBackAndReadsBack) {
    std::vector<xfimage::NewEntry> entries = {
        {"level1.dat", B("first level")}, {"empty.bin", {}}, {"nineteen-chars.abc", B(std::string(3000, 'x'))}};
    Bytes image;
    std::string problem;
    ASSERT_TRUE(xfimage::BuildImage(entries, &image, &problem)) << problem;
    // The header takes 26344 bytes, "first level" 11, the empty entry none and the last one 3000,
    // 29355 in all.
    ASSERT_EQ(image.size(), 26344u + 11 + 0 + 3000);
    XFileHeader h = HeaderOf(image);
    // 17 bytes cover the 16 characters and the NUL after them.
    EXPECT_EQ(std::memcmp(h.signature, "XFile V1.0 DS:SI", 17), 0);
    EXPECT_FALSE(xfimage::IsMarked(h));
    std::vector<xfimage::SlotEntry> used = xfimage::UsedSlots(h);
    ASSERT_EQ(used.size(), 3u);
    // Follows the expected offset through the loop: 26344, then 26355 for the empty entry, and
    // 26355 again for the third, because an empty entry moves nothing on.
    std::int32_t start = 26344;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(used[i].index, i);
        EXPECT_EQ(used[i].name, entries[i].name);
        EXPECT_EQ(used[i].start, start);
        EXPECT_EQ(used[i].size, static_cast<std::int32_t>(entries[i].data.size()));
        EXPECT_EQ(Bytes(image.begin() + start, image.begin() + start + used[i].size), entries[i].data);
        start += used[i].size;
    }
    EXPECT_TRUE(xfimage::CheckStructure(h, image.size()).empty());
}

// LayoutProblem takes only names and sizes, so limits close to 2 GiB are tested without holding
// any such data.
TEST(ArchiveImage, LayoutRefusals) {
    std::vector<std::string> five00(500);
    // The names e0 to e499 are all different, so only the count can be refused.
    for (int i = 0; i < 500; ++i) five00[i] = "e" + std::to_string(i);
    std::vector<std::string> five01 = five00;
    five01.push_back("one-more");
    struct Row {
        const char* what;
        std::vector<std::string> names;
        std::vector<std::uint64_t> sizes;
        const char* problem;  // part of the reason; null: accepted
    };
    // Limits are tested on both sides: 19 and 20 characters, 500 and 501 entries, and the last
    // offset. There 26344 + 2147457298 + 5 is exactly 2147483647, and a second entry of 6 bytes
    // goes one past it.
    const Row rows[] = {
        {"19 characters", {std::string(19, 'a')}, {1}, nullptr},
        {"20 characters", {std::string(20, 'a')}, {1}, "at most 19"},
        {"empty name", {""}, {1}, "empty"},
        {"duplicate", {"a.dat", "b.dat", "a.dat"}, {1, 1, 1}, "given twice"},
        {"500 entries", five00, std::vector<std::uint64_t>(500, 0), nullptr},
        {"501 entries", five01, std::vector<std::uint64_t>(501, 0), "at most 500"},
        {"ends at 2^31-1", {"a", "b"}, {2147483647u - 26344 - 5, 5}, nullptr},
        {"one byte past", {"a", "b"}, {2147483647u - 26344 - 5, 6}, "2147483647"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string problem = xfimage::LayoutProblem(row.names, row.sizes);
        if (!row.problem) {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_NE(problem.find(row.problem), std::string::npos) << problem;
        }
    }
}

// A sound archive of three entries (slots 0, 1, 3), damaged one way per row.
TEST(ArchiveImage, CheckNamesEachBrokenRule) {
    // The entries lie at 26344 (a, 100 bytes), 26444 (b, 50), 26494 (c, 30) and 26524 (d, empty),
    // which is also the file's end. The numbers in the rows below follow from these.
    Bytes sound;
    std::string problem;
    ASSERT_TRUE(xfimage::BuildImage({{"a", B(std::string(100, 'a'))}, {"b", B(std::string(50, 'b'))},
                                     {"c", B(std::string(30, 'c'))}, {"d", {}}},
                                    &sound, &problem));
    XFileHeader base = HeaderOf(sound);
    // The copy must come before slot 2 is cleared. It replaces d, which has no bytes, so the spans
    // of a, b and c still fill the file.
    base.slots[3] = base.slots[2];  // slot 2 free: free slots are never checked
    std::memset(&base.slots[2], 0, sizeof base.slots[2]);
    // This start would break a rule in a used slot; the cleared name is what marks the slot as
    // free.
    base.slots[2].start = -5;
    ASSERT_TRUE(xfimage::CheckStructure(base, sound.size()).empty());

    struct Row {
        const char* what;
        void (*damage)(XFileHeader&);
        std::uint64_t size;  // 0: the sound size
        // One fragment per expected problem, in the order CheckStructure returns them.
        std::vector<const char*> problems;
    };
    // Most damage is off by one: c with 31 bytes ends at 26525 in a file of 26524, and b moved to
    // 26443 meets a, which ends at 26444. With 180 bytes a reaches 26524 and covers both b and c,
    // so c must be compared with a and not just with its neighbour b. A file of 26343 bytes gives
    // one problem only, although the slots' spans also lie past its end.
    const Row rows[] = {
        {"signature", [](XFileHeader& h) { h.signature[5] = 'v'; }, 0, {"signature"}},
        {"name without NUL", [](XFileHeader& h) { std::memset(h.slots[1].name, 'n', 20); }, 0, {"slot 1 (nnnnnnnnnnnnnnnnnnnn): the name is not ended by a NUL"}},
        {"start inside the header", [](XFileHeader& h) { h.slots[0].start = 26343; }, 0, {"slot 0 (a): starts at 26343, inside the header"}},
        {"span past the end", [](XFileHeader& h) { h.slots[3].size = 31; }, 0, {"slot 3 (c): span 26494+31 ends past the file's 26524 bytes"}},
        {"negative size", [](XFileHeader& h) { h.slots[1].size = -1; }, 0, {"slot 1 (b): negative size -1"}},
        {"overlap", [](XFileHeader& h) { h.slots[1].start -= 1; }, 0, {"slot 1 (b): overlaps slot 0 (a)"}},
        {"one span covers two",
         [](XFileHeader& h) { h.slots[0].size = 180; },
         0,
         {"slot 1 (b): overlaps slot 0 (a)", "slot 3 (c): overlaps slot 0 (a)"}},
        {"shorter than a header", [](XFileHeader&) {}, 26343, {"fewer than the 26344"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row damages a fresh copy, so no damage reaches the next row.
        XFileHeader h = base;
        row.damage(h);
        std::vector<std::string> found = xfimage::CheckStructure(h, row.size ? row.size : sound.size());
        // Stops the test when the counts differ, since the loop uses the index of found for
        // row.problems too.
        ASSERT_EQ(found.size(), row.problems.size()) << (found.empty() ? "" : found[0]);
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_NE(found[i].find(row.problems[i]), std::string::npos) << found[i];
        }
    }
}

// Runs the built program through the base fixture's Tool. The tests below expect exit code 0 for
// success, 1 when check finds problems and 2 when a command is refused.
class XFileTool : public tooltest::ToolTest {
protected:
    Outcome X(const std::vector<std::string>& args) { return Tool(ORVEX_XFILE_EXE, args); }
};

TEST_F(XFileTool, CreateListExtractRoundTrip) {
    Put("a.txt", "alpha");
    Put("sub/Beta.BIN", std::string(20000, 'b'));
    // An argument NAME=FILE stores the file under another name. The listing below expects
    // Named.Dat in lower case, so names are folded when stored.
    Outcome made = X({"create", "t.xf", "a.txt", "sub/Beta.BIN", "Named.Dat=a.txt"});
    ASSERT_EQ(made.code, 0) << made.err;
    EXPECT_EQ(Listing(), (std::vector<std::string>{"a.txt", "sub/Beta.BIN", "t.xf"}));

    // Mark it and free slot 1, as a patched archive with a gap would be.
    Bytes image = B(Get("t.xf"));
    XFileHeader h = HeaderOf(image);
    // Three bytes, so the mark's NUL is written with it.
    std::memcpy(h.patchMark, "02", 3);
    // Only the name is cleared. The 20000 bytes of the entry stay in the file, so named.dat keeps
    // its start at 26344 + 5 + 20000 = 46349.
    std::memset(h.slots[1].name, 0, 20);
    std::memcpy(h.slots[7].name, "late", 5);
    // The same start as a.txt, but with size 0 the two share no bytes.
    h.slots[7].start = 26344;
    std::memcpy(image.data(), &h, sizeof h);
    Put("t.xf", S(image));

    Outcome list = X({"list", "t.xf"});
    ASSERT_EQ(list.code, 0) << list.err;
    // Three of the 500 slots are used. The free ones are 1, the four from 3 to 6 and the 492 from
    // 8 to 499, together 497.
    EXPECT_EQ(list.out,
              "index  name                     start       size\n"
              "    0  a.txt                    26344          5\n"
              "    2  named.dat                46349          5\n"
              "    7  late                     26344          0\n"
              "patch mark: \"02\" (patched)\n"
              "free slots: 1,3-6,8-499 (497)\n");

    ASSERT_EQ(X({"extract", "t.xf", "out"}).code, 0);
    EXPECT_EQ(Get("out/a.txt"), "alpha");
    EXPECT_EQ(Get("out/named.dat"), "alpha");
    EXPECT_EQ(Get("out/late"), "");
    // Names after the folder limit the extraction to those entries.
    ASSERT_EQ(X({"extract", "t.xf", "only", "named.dat"}).code, 0);
    EXPECT_EQ(Get("only/named.dat"), "alpha");
    EXPECT_FALSE(Has("only/a.txt"));
}

TEST_F(XFileTool, RefusalsWriteNothing) {
    Put("a.txt", "alpha");
    Bytes sound;
    std::string problem;
    ASSERT_TRUE(xfimage::BuildImage({{"a", B("x")}, {"..", B("y")}}, &sound, &problem));
    Put("dots.xf", S(sound));
    Bytes broken = sound;
    XFileHeader h = HeaderOf(broken);
    h.slots[0].size = 1000;
    std::memcpy(broken.data(), &h, sizeof h);
    Put("span.xf", S(broken));
    Put("device.xf", xfimage::BuildArchive({{"a", "x"}, {"Com3.log", "y"}}));
    const std::vector<std::string> before = Listing();

    struct Row {
        std::vector<std::string> args;
        const char* message;
    };
    const Row rows[] = {
        {{"create", "n.xf", "twenty-characters.ab=a.txt"}, "at most 19"},
        {{"create", "n.xf", "a.txt", "A.TXT=a.txt"}, "given twice"},
        {{"create", "n.xf", "CON=a.txt"}, "device name"},
        {{"create", "n.xf", "nul.txt=a.txt"}, "device name"},
        {{"extract", "device.xf", "out"}, "no plain file name"},
        {{"create", "n.xf", "missing.txt"}, "cannot be opened"},
        {{"create", "n.xf"}, "needs ARCHIVE"},
        {{"extract", "dots.xf", "out", "b"}, "no entry \"b\""},
        {{"extract", "dots.xf", "out"}, "no plain file name"},
        {{"extract", "span.xf", "out"}, "outside the file"},
        {{"list", "a.txt"}, "shorter than an archive header"},
        {{"list", "n.xf"}, "cannot be opened"},
        {{"list", "--bogus", "dots.xf"}, "unknown option --bogus"},
        {{"frob"}, "unknown command frob"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0] + " " + (row.args.size() > 2 ? row.args[2] : ""));
        Outcome run = X(row.args);
        EXPECT_EQ(run.code, 2);
        EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Listing(), before);
    }
}

TEST_F(XFileTool, CheckPrintsOneLinePerProblem) {
    Bytes image;
    std::string problem;
    ASSERT_TRUE(xfimage::BuildImage({{"a", B("aaaa")}, {"b", B("bb")}}, &image, &problem));
    Put("good.xf", S(image));
    XFileHeader h = HeaderOf(image);
    // A wrong signature does not end the check: the overlap in slot 1 must still be reported after
    // it.
    h.signature[0] = 'x';
    // a fills 26344 to 26347, so b, built at 26348, now starts inside it.
    h.slots[1].start = 26345;
    std::memcpy(image.data(), &h, sizeof h);
    Put("bad.xf", S(image));

    Outcome good = X({"check", "good.xf"});
    EXPECT_EQ(good.code, 0);
    EXPECT_EQ(good.out, "");
    Outcome bad = X({"check", "bad.xf"});
    EXPECT_EQ(bad.code, 1);
    EXPECT_EQ(bad.out,
              "bad.xf: the signature is not \"XFile V1.0 DS:SI\" and its NUL\n"
              "bad.xf: slot 1 (b): overlaps slot 0 (a)\n");
}

// Every command reads an archive's header and copies contents in blocks:
// in an address space of 64 MiB (less than a 32-bit Windows program can
// hold of a large archive) an entry of 100 MiB is created, listed, checked
// and extracted, and an archive past 32-bit offsets is refused from the
// sizes of its files alone.
TEST_F(XFileTool, LargeArchivesInLittleMemory) {
    const std::uint64_t big = 100u << 20;
    Put("big.bin", "");
    // Grows the file with zero bytes without holding them in memory. The 4 bytes left over are for
    // "tail", which brings it to exactly 100 MiB and shows whether a copy reaches the end.
    fs::resize_file(dir_ / "big.bin", big - 4);
    { std::ofstream(dir_ / "big.bin", std::ios::binary | std::ios::app) << "tail"; }
    Put("half.bin", "");
    // One such file fits in an archive, but two need 2306867200 bytes, more than 2147483647.
    fs::resize_file(dir_ / "half.bin", 1100u << 20);
    // The limit counts in KiB, so 65536 is 64 MiB; it stays in force for each run until prelude_
    // is cleared.
    prelude_ = "ulimit -v 65536 && ";

    Outcome past = X({"create", "past.xf", "half.bin", "again=half.bin"});
    EXPECT_EQ(past.code, 2);
    EXPECT_NE(past.err.find("offsets end at 2147483647"), std::string::npos) << past.err;
    EXPECT_FALSE(Has("past.xf"));

    Put("small.txt", "small");
    Outcome made = X({"create", "t.xf", "big.bin", "small.txt"});
    ASSERT_EQ(made.code, 0) << made.err;
    EXPECT_EQ(fs::file_size(dir_ / "t.xf"), 26344 + big + 5);
    Outcome list = X({"list", "t.xf"});
    EXPECT_EQ(list.code, 0) << list.err;
    // small.txt starts behind the header and the large entry: 26344 + 104857600 = 104883944.
    EXPECT_NE(list.out.find("    1  small.txt            104883944          5\n"), std::string::npos) << list.out;
    Outcome check = X({"check", "t.xf"});
    EXPECT_EQ(check.code, 0) << check.out << check.err;
    Outcome out = X({"extract", "t.xf", "out"});
    ASSERT_EQ(out.code, 0) << out.err;
    prelude_.clear();
    EXPECT_EQ(Get("out/small.txt"), "small");
    EXPECT_TRUE(Get("out/big.bin") == Get("big.bin"));
    // Behind the header the archive is just the two contents joined, with no padding between them.
    EXPECT_EQ(Get("t.xf").substr(26344), Get("big.bin") + "small");
}

TEST_F(XFileTool, HelpOnEveryCommand) {
    for (const char* command : {"list", "extract", "create", "check"}) {
        SCOPED_TRACE(command);
        Outcome run = X({command, "--help"});
        EXPECT_EQ(run.code, 0);
        // rfind with position 0 tests only the very start, so the usage line must come first in
        // the output.
        EXPECT_EQ(run.out.rfind(std::string("usage: orvex-xfile ") + command, 0), 0u) << run.out;
    }
    EXPECT_EQ(X({"--help"}).code, 0);
    // Help that is asked for succeeds, while a call without a command is an error.
    EXPECT_EQ(X({}).code, 2);
}

}  // namespace
