// Faults during the rewrite of an archive: whatever fails, the archive stays
// byte for byte as it was and no temporary "~" file is left behind.
#include "patch/replace_entry.h"

#include "base/change_report.h"
#include "tests/patch/game.h"
#include "tests/support/file_fixture.h"
#include "tests/support/recording_status.h"
#include "xfile/file_io.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

using namespace patchtest;

namespace {

enum class Fault { Count, Fail, Short, Nothing };

// The fault to inject on the Nth call of one kind (1-based).
struct Injection {
    Fault fault = Fault::Count;
    int at = 0;
    int calls = 0;
    bool Hit() { return ++calls == at && fault != Fault::Count; }
};

Injection writes;
Injection reads;

BOOL WINAPI FaultyWrite(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written,
                        LPOVERLAPPED overlapped) {
    if (writes.Hit()) {
        switch (writes.fault) {
        case Fault::Fail:
            *written = 0;
            SetLastError(ERROR_DISK_FULL);
            return FALSE;
        case Fault::Short:
            return WriteFile(file, buffer, count / 2, written, overlapped);
        default:
            *written = 0;
            return TRUE;
        }
    }
    return WriteFile(file, buffer, count, written, overlapped);
}

BOOL WINAPI FaultyRead(HANDLE file, LPVOID buffer, DWORD count, LPDWORD got,
                       LPOVERLAPPED overlapped) {
    if (reads.Hit()) {
        *got = 0;  // a read that succeeds but delivers nothing
        return TRUE;
    }
    return ReadFile(file, buffer, count, got, overlapped);
}

// Refuses the large blocks of the bulk copies, so that the rewrite falls back
// to CopyBuffer's own blocks; small allocations still succeed.
HGLOBAL WINAPI NoLargeBlocks(UINT flags, SIZE_T size) {
    if (size >= 65536) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return GlobalAlloc(flags, size);
}

bool smallBlocks = false;

BOOL WINAPI FailingFlush(HANDLE) {
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

BOOL WINAPI FailingMove(LPCSTR, LPCSTR, DWORD) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

const char kArgument[] = "new.bin palette.bin";

// Builds the game, runs one replacement with the calls installed and puts
// the real calls back. Returns the archive's bytes from before.
std::string RunReplacement(const GameLayout& game = GameLayout()) {
    EXPECT_TRUE(fixture::WriteWholeFile("new.bin", fixture::Bytes(21000, 8)));
    std::string before = MakeGame(game);
    ResetChangeOutcomes();
    writes.calls = reads.calls = 0;
    FileCalls.WriteFile = FaultyWrite;
    FileCalls.ReadFile = FaultyRead;
    if (smallBlocks) FileCalls.GlobalAlloc = NoLargeBlocks;
    char argument[sizeof kArgument];
    std::memcpy(argument, kArgument, sizeof kArgument);
    ReplaceArchiveEntry(argument);
    RestoreFileCalls();
    return before;
}

void ExpectUntouched(const std::string& before) {
    EXPECT_TRUE(fixture::ReadWholeFile("gfx.xf") == before) << "the archive changed";
    EXPECT_FALSE(fixture::Exists("gfx.xf~"));
}

// file below the game folder as name resolution writes it (lower case).
std::string Resolved(const GameFolder& folder, const std::string& file) {
    std::string path = folder.path() + file;
    for (char& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return path;
}

// The change failed once, with one error box; text empty: any "Cannot
// change" text.
void ExpectOneFailure(const std::string& text = "") {
    std::vector<StatusEvent> boxes = RecordedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "error");
    EXPECT_EQ(boxes[0].caption, "Patch error.");
    if (text.empty()) {
        EXPECT_EQ(boxes[0].text.rfind("Cannot change ", 0), 0u) << boxes[0].text;
    } else {
        EXPECT_EQ(boxes[0].text, text);
    }
    EXPECT_EQ(ChangeOutcomes.attempted, 1);
    EXPECT_EQ(ChangeOutcomes.failed, 1);
}

// Every write and every read of one rewrite, failed or cut short in turn.
void FailEachCallInTurn() {
    int totalWrites = 0;
    int totalReads = 0;
    {
        GameFolder folder;
        writes = Injection();
        reads = Injection();
        std::string before = RunReplacement();
        ASSERT_TRUE(fixture::ReadWholeFile("gfx.xf") ==
                    ExpectedReplacement(before, "palette.bin", fixture::Bytes(21000, 8)));
        EXPECT_TRUE(RecordedBoxes().empty());
        EXPECT_EQ(ChangeOutcomes.attempted, 1);
        EXPECT_EQ(ChangeOutcomes.failed, 0);
        totalWrites = writes.calls;
        totalReads = reads.calls;
    }
    // front, content, back, header; through CopyBuffer the front, the
    // content and the back take 3 blocks each
    ASSERT_GE(totalWrites, smallBlocks ? 10 : 4);
    ASSERT_GE(totalReads, smallBlocks ? 10 : 4);
    for (Fault fault : {Fault::Fail, Fault::Short, Fault::Nothing}) {
        for (int at = 1; at <= totalWrites; ++at) {
            SCOPED_TRACE(testing::Message() << "write " << at << " fault " << int(fault));
            GameFolder folder;
            writes = Injection{fault, at};
            reads = Injection();
            ExpectUntouched(RunReplacement());
            // Every write goes to the temporary file; one cut short or
            // delivering nothing means the disk had no room.
            ExpectOneFailure("Cannot change " + Resolved(folder, "gfx.xf~") + ": " +
                             fixture::SystemText(ERROR_DISK_FULL));
        }
    }
    for (int at = 1; at <= totalReads; ++at) {
        SCOPED_TRACE(testing::Message() << "read " << at << " delivers nothing");
        GameFolder folder;
        writes = Injection();
        reads = Injection{Fault::Nothing, at};
        ExpectUntouched(RunReplacement());
        ExpectOneFailure();
    }
}

}  // namespace

// With the large blocks of the bulk copies and with CopyBuffer's own.
TEST(ReplaceArchiveEntryFaults, EachFailedWriteOrReadLeavesTheArchive) {
    for (bool small : {false, true}) {
        SCOPED_TRACE(small ? "10240-byte blocks" : "large blocks");
        smallBlocks = small;
        FailEachCallInTurn();
    }
    smallBlocks = false;
    writes = Injection();
    reads = Injection();
}

// The last row: a read-only archive, whose place Windows does not let the
// temporary file take (nor lets it be opened for writing; under Wine, as
// root, both succeed). The change fails as on Windows, and the archive keeps
// its bytes and its attribute.
TEST(ReplaceArchiveEntryFaults, FailedFlushOrMoveLeavesTheArchive) {
    writes = Injection();
    reads = Injection();
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE(which == 0 ? "flush" : which == 1 ? "move" : "move over a read-only archive");
        GameFolder folder;
        ASSERT_TRUE(fixture::WriteWholeFile("new.bin", fixture::Bytes(21000, 8)));
        std::string before = MakeGame(GameLayout());
        ResetChangeOutcomes();
        if (which == 0) FileCalls.FlushFileBuffers = FailingFlush;
        else if (which == 1) FileCalls.MoveFileExA = FailingMove;
        else FileCalls.MoveFileExA = fixture::MoveRefusingReadOnlyTarget;
        if (which == 2) ASSERT_TRUE(SetFileAttributesA("gfx.xf", FILE_ATTRIBUTE_READONLY));
        char argument[sizeof kArgument];
        std::memcpy(argument, kArgument, sizeof kArgument);
        ReplaceArchiveEntry(argument);
        RestoreFileCalls();
        if (which == 2) {
            EXPECT_NE(0u, GetFileAttributesA("gfx.xf") & FILE_ATTRIBUTE_READONLY);
            SetFileAttributesA("gfx.xf", FILE_ATTRIBUTE_NORMAL);
        }
        ExpectUntouched(before);
        EXPECT_EQ(ProgressLines(), std::vector<std::string>{"Change palette.bin files ..."});
        ExpectOneFailure(which == 0 ? "Cannot change " + Resolved(folder, "gfx.xf~") + ": " +
                                          fixture::SystemText(ERROR_DISK_FULL)
                                    : "Cannot change " + Resolved(folder, "gfx.xf") + ": " +
                                          fixture::SystemText(ERROR_ACCESS_DENIED));
    }
}

// A slot whose span does not lie inside the archive's data comes from a
// damaged header: the rewrite is abandoned after the progress line.
TEST(ReplaceArchiveEntryFaults, DamagedSlotAbandonsTheRewrite) {
    writes = Injection();
    reads = Injection();
    const std::string good = BuildArchive(StandardEntries());
    const std::int32_t fileSize = static_cast<std::int32_t>(good.size());
    struct Damage {
        const char* label;
        int slot;
        const char* name;
        std::int32_t start;  // INT32_MIN: keep
        std::int32_t size;   // INT32_MIN: keep
    };
    const std::int32_t keep = INT32_MIN;
    const std::vector<Damage> rows = {
        {"start beyond the end", 0, "palette.bin", fileSize + 10, keep},
        {"start inside the header", 0, "palette.bin", 100, keep},
        {"negative start", 0, "palette.bin", -5, keep},
        {"negative size", 0, "palette.bin", keep, -1},
        {"span past the end", 0, "palette.bin", keep, fileSize},
        {"last entry one byte too long", 1, "tiles.bin", keep, 30001},
        {"huge size", 1, "tiles.bin", keep, INT32_MAX},
    };
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const Damage& d = rows[row];
        SCOPED_TRACE(testing::Message() << "row " << row << ": " << d.label);
        GameFolder folder;
        GameLayout game;
        game.rawArchive = good;
        if (d.start != keep) SetSlotStart(game.rawArchive, d.slot, d.start);
        if (d.size != keep) SetSlotSize(game.rawArchive, d.slot, d.size);
        ASSERT_TRUE(fixture::WriteWholeFile("new.bin", fixture::Bytes(21000, 8)));
        std::string before = MakeGame(game);
        ResetChangeOutcomes();
        std::string argument = std::string("new.bin ") + d.name;
        std::vector<char> buffer(argument.begin(), argument.end());
        buffer.push_back('\0');
        ReplaceArchiveEntry(buffer.data());
        ExpectUntouched(before);
        EXPECT_EQ(ProgressLines(),
                  std::vector<std::string>{std::string("Change ") + d.name + " files ..."});
        ExpectOneFailure("Cannot change " + Resolved(folder, "gfx.xf") + ": the file is damaged");
    }
}

// The header's offsets are 32-bit signed, so the rewritten archive must end
// within their reach. An archive that ends 100 bytes below it (a sparse file
// of almost 2 GiB) cannot take an entry grown by 9000 bytes: the rewrite is
// refused after the front and the new content, before the back would be
// copied, and the archive stays as it was.
TEST(ReplaceArchiveEntryFaults, ResultBeyondTheOffsetsIsRefused) {
    writes = Injection();
    reads = Injection();
    GameFolder folder;
    GameLayout game;
    game.rawArchive = BuildArchive(StandardEntries());
    constexpr std::int64_t kEnd = INT32_MAX - 100;
    const std::int64_t tilesStart = static_cast<std::int64_t>(game.rawArchive.size()) - 30000;  // the last entry
    SetSlotSize(game.rawArchive, 1, static_cast<std::int32_t>(kEnd - tilesStart));
    ASSERT_TRUE(fixture::WriteWholeFile("new.bin", fixture::Bytes(21000, 8)));  // palette.bin holds 12000
    const std::string front = MakeGame(game);
    HANDLE file = CreateFileA("gfx.xf", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end;
    end.QuadPart = kEnd;
    ASSERT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file));
    CloseHandle(file);
    ResetChangeOutcomes();
    char argument[sizeof kArgument];
    std::memcpy(argument, kArgument, sizeof kArgument);
    ReplaceArchiveEntry(argument);

    file = CreateFileA("gfx.xf", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size = {};
    EXPECT_TRUE(GetFileSizeEx(file, &size));
    std::string start(front.size(), '\0');
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(file, &start[0], static_cast<DWORD>(start.size()), &got, nullptr));
    CloseHandle(file);
    EXPECT_EQ(size.QuadPart, kEnd);
    EXPECT_TRUE(start == front) << "the archive changed";
    EXPECT_FALSE(fixture::Exists("gfx.xf~"));
    // The platform may have no text for the error: its number stands in.
    std::string reason = fixture::SystemText(ERROR_FILE_TOO_LARGE);
    if (reason.empty()) reason = "error " + std::to_string(ERROR_FILE_TOO_LARGE);
    ExpectOneFailure("Cannot change " + Resolved(folder, "gfx.xf") + ": " + reason);
}

// Another program holds the archive open without sharing: the user is asked
// to close it and retry; a Retry while it is still held asks again, Cancel
// gives the change up. Nothing changes and no progress line is shown.
TEST(ReplaceArchiveEntryFaults, ArchiveHeldByAnotherProcess) {
    GameFolder folder;
    ASSERT_TRUE(fixture::WriteWholeFile("new.bin", fixture::Bytes(21000, 8)));
    std::string before = MakeGame(GameLayout());

    PROCESS_INFORMATION process;
    ASSERT_TRUE(fixture::StartBeside("hold_file.exe",
                                     "\"" + folder.path() + "gfx.xf\" \"" + folder.path() + "held.flag\"",
                                     &process))
        << "cannot start hold_file.exe";
    // Until the holder holds the archive or has ended without: no time limit
    // here, the test's timeout bounds a holder that hangs.
    while (!fixture::Exists("held.flag") && WaitForSingleObject(process.hProcess, 10) == WAIT_TIMEOUT) {
    }
    ASSERT_TRUE(fixture::Exists("held.flag")) << "the holder did not open the archive";

    ResetChangeOutcomes();
    RetryAnswers() = {true};
    char argument[sizeof kArgument];
    std::memcpy(argument, kArgument, sizeof kArgument);
    ReplaceArchiveEntry(argument);

    TerminateProcess(process.hProcess, 0);
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    ExpectUntouched(before);
    EXPECT_TRUE(ProgressLines().empty());
    const std::string asked = Resolved(folder, "gfx.xf") +
                              " is in use by another program. Close Orvex and choose Retry, or Cancel to skip "
                              "this change.";
    std::vector<StatusEvent> boxes = RecordedBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    for (const StatusEvent& box : boxes) {
        EXPECT_EQ(box.kind, "retry");
        EXPECT_EQ(box.text, asked);
        EXPECT_EQ(box.caption, "Patch error.");
    }
    EXPECT_EQ(ChangeOutcomes.attempted, 1);
    EXPECT_EQ(ChangeOutcomes.failed, 1);
}
