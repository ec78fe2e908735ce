/*
 * Gives each test a new current folder and afterwards resets the file layer's global state, so no
 * test sees another's archives, path table or replaced calls. Archive images are built in memory,
 * may be altered there, and reach the disk only when written. The functions at the end go into the
 * file call table to steer time, count seeks or force failures until the teardown restores it.
 */
#include "tests/xfile/test_support.h"

#include "paths/path_config.h"
#include "tests/support/file_fixture.h"
#include "tests/support/recording_status.h"
#include "xfile/archive_image.h"
#include "xfile/file_io.h"
#include "xfile/xmem.h"
#include "xfile/xstream.h"

#include <cstring>

void XfileTest::SetUp() {
    ClearRecordedStatus();
    folder_ = fixture::NewFolder("xfile-", "-");
    ASSERT_FALSE(folder_.empty());
    folder_.pop_back();  // tests add "\\name" to it
    GetCurrentDirectoryA(sizeof previous_, previous_);
    ASSERT_TRUE(SetCurrentDirectoryA(folder_.c_str()));
}

void XfileTest::TearDown() {
    // Comes first so that the closes below use the real calls, not a replacement that fails or
    // counts.
    RestoreFileCalls();
    // Streams a test left open would keep their archives registered.
    for (XFileHeader* h = ArchiveRegistry; h;
         h = reinterpret_cast<XFileHeader*>(static_cast<std::uintptr_t>(h->next))) {
        for (XFileSlot& slot : h->slots) {
            if (slot.openFlags & kSlotOpen) StreamClose(&slot);
        }
    }
    CloseAllArchives();
    ClearPathTable();
    ExtractionEnabled = 0;
    ExtractionStep = nullptr;
    ExtractionArchive = nullptr;
    // Windows does not remove a folder that is a process's current one, so this precedes the
    // removal.
    SetCurrentDirectoryA(previous_);
    fixture::RemoveTree(folder_);
}

bool CanOpenExclusively(const std::string& path) {
    // Share mode 0 conflicts with a handle already open for reading or writing; a missing file
    // also gives false.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

ArchiveImage::ArchiveImage(const std::vector<Entry>& entries) : header(new XFileHeader) {
    // Entries as the game leaves them once their archive was closed: the
    // growth bit cleared, so that closing writes nothing back.
    std::vector<xfimage::EntryLayout> layout;
    for (const Entry& entry : entries) {
        layout.push_back({entry.name, entry.bytes, -1, kExtractDone, kModeCreatedEntry & ~kModeGrowth});
    }
    std::string image = xfimage::BuildArchive(layout);
    std::memcpy(header.get(), image.data(), sizeof *header);
    body = image.substr(sizeof *header);
}

void ArchiveImage::Write(const std::string& path) const {
    // Joined only here, so header fields changed since construction reach the disk.
    ASSERT_TRUE(fixture::WriteWholeFile(path, std::string(reinterpret_cast<const char*>(header.get()), sizeof *header) + body));
}

std::unique_ptr<XFileHeader> ReadHeader(const std::string& path) {
    std::string bytes = fixture::ReadWholeFile(path);
    std::unique_ptr<XFileHeader> header(new XFileHeader);
    std::memset(header.get(), 0, sizeof *header);
    // A file of 100 bytes fills the first 100 and leaves the rest zero.
    std::memcpy(header.get(), bytes.data(), std::min(bytes.size(), sizeof *header));
    return header;
}

void SetPathTable(const std::vector<PathRow>& rows) {
    ClearPathTable();
    // One zeroed entry follows the rows and is counted too: two rows give a count of 3.
    auto* table = static_cast<PathEntry*>(
        XmemAlloc(static_cast<std::int32_t>((rows.size() + 1) * sizeof(PathEntry))));
    ASSERT_NE(table, nullptr);
    std::memset(table, 0, (rows.size() + 1) * sizeof(PathEntry));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Copying one byte less than the field keeps the zeroed last byte as terminator; longer
        // text is cut.
        std::strncpy(table[i].name, rows[i].name, sizeof table[i].name - 1);
        std::strncpy(table[i].dir, rows[i].dir, sizeof table[i].dir - 1);
        std::strncpy(table[i].archive, rows[i].archive, sizeof table[i].archive - 1);
    }
    PathTable = table;
    PathTableCount = static_cast<std::int32_t>(rows.size() + 1);
}

void ClearPathTable() {
    if (PathTable) XmemFree(PathTable);
    // Teardown clears again after a test did; the null prevents a second free.
    PathTable = nullptr;
    PathTableCount = 0;
}

DWORD OpenFromAnotherProcess(const std::string& path, DWORD access, DWORD share) {
    PROCESS_INFORMATION process;
    if (!fixture::StartBeside("xfile_opener.exe",
                              "\"" + path + "\" " + std::to_string(access) + " " + std::to_string(share),
                              &process)) {
        ADD_FAILURE() << "cannot start xfile_opener.exe";
        // Differs from 0, so a failed start cannot pass for a successful open.
        return ~0u;
    }
    // No time limit of its own: the test's timeout bounds a helper that hangs.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = ~0u;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return code;
}

DWORD WINAPI FakeTickCount() {
    // Keeps counting across tests, so only differences between calls mean anything.
    static std::atomic<DWORD> now{1000};
    return now++;
}

std::atomic<int> SeekCalls{0};

DWORD WINAPI CountingSetFilePointer(HANDLE file, LONG distance, PLONG high, DWORD method) {
    // Moving by 0 from the current position only asks where it is; 0 from the start counts.
    if (distance != 0 || method != FILE_CURRENT) ++SeekCalls;  // queries do not count
    return ::SetFilePointer(file, distance, high, method);
}

BOOL WINAPI FailingWriteFile(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED) {
    *written = 0;
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

HGLOBAL WINAPI NoGlobalMemory(UINT, SIZE_T) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}
