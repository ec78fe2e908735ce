// All or nothing: the changes of a change-list patch are staged without
// touching what the game reads, then one commit record makes them the
// game's, then the record goes.
//
//   archives     new and replaced entries are written behind the archive's
//                end and flushed; the new header (with the patch mark) is
//                written in place at the commit. An archive whose unused
//                bytes would pass half its size is rewritten whole beside it
//                ("<archive>~new") and renamed into place instead.
//   plain files  made beside their targets ("<file>~new"), flushed, renamed
//                into place at the commit; removed files go at the commit.
//   database     the message source is staged and compiled beside the live
//                pair as the message update does it, and swapped at the
//                commit.
//
// "patch.commit" in the game folder (patch/commit_record.h) tells a run cut
// short what was under way: RecoverChangeCommit undoes a patch that never
// got its commit part and finishes one that did.
#pragma once

#include "xfile/xfile.h"

struct ChangeFailure;

#include <cstddef>
#include <cstdint>

// Paths relative to the game folder, with their NUL.
constexpr std::size_t kChangePathSize = 260;

// A new file, or an archive rewritten whole, is written beside its target
// under the target's name and this suffix.
constexpr char kStagedSuffix[] = "~new";

enum class ChangeTarget : std::uint8_t { kArchiveEntry, kPlainFile, kMessageDatabase };

// One change still to make, as the check before the first write found it
// (changes already as they will be after are not passed).
struct PlannedChange {
    ChangeTarget target;
    char path[kChangePathSize];  // archive or plain file, relative to the game folder
    char entry[kSlotNameSize];   // archive entries: the entry's name; empty with removes: the whole archive
    bool oldAbsent;              // the old state that matched: absent, or of oldSize bytes
    std::uint64_t oldSize;
    bool removes;                // the new state is absent
    std::uint64_t newSize;
    bool deltaOfOld;             // the new content is a delta against the old content
    char fromPath[kChangePathSize];  // a move: the content is this archive's entry (empty: from ChangeContent)
    char fromEntry[kSlotNameSize];
};

// Streams the new content of change number index (the block reader, in the
// installer). reference is the target's old content when the change is a
// delta against it, else null.
struct ChangeContent {
    void* context;
    bool (*open)(void* context, std::uint32_t index, const void* reference, std::size_t referenceSize);
    // Up to capacity bytes; 0 at the end; -1 when the stored bytes are damaged.
    std::int64_t (*read)(void* context, void* buffer, std::size_t capacity);
    // Ends the content: true when it was complete and its size and hash held.
    bool (*close)(void* context);
};

// Before anything else of a change-list run (after the path configuration
// is loaded: the database lives in HdDir): finishes a commit whose record
// is complete, or undoes what a run cut short before it had prepared. True
// when nothing is left over; false when a step failed (told, and the record
// stays for the next run).
bool RecoverChangeCommit(const char* gameFolder);

// Plans the commit without opening anything for writing or asking about a
// held file, and writes nothing. *room: the disk space the commit takes at
// its peak (the appended entries, the archives rewritten whole, the new
// files, the staged database, the folders made and the record), each file
// in whole clusters of clusterSize bytes (0: the sizes as they are); it
// reads the changed archives' headers. False when the commit would refuse
// something before writing anything (a staged name taken, a file where a
// folder must be made, an archive found damaged or without a free slot, a
// path too long): *refused (when given) names the file and why. A file
// another program holds is not refused here: the commit asks.
bool PlanChangeCommit(const char* gameFolder, const PlannedChange* changes, std::size_t count,
                      std::uint32_t clusterSize, std::uint64_t* room, ChangeFailure* refused);

enum class CommitOutcome {
    kMade,       // every change made
    kUndone,     // a change failed before the commit (told, "Nothing was changed."), or the user
                 // cancelled at a held file: the game is as before
    kPatchDamaged,  // a content of the patch's block did not decode to its size and hash (not told: the
                    // caller shows the damaged box): the game is as before
    kUnfinished  // a step of the commit failed (told): the record stays and the next run finishes it;
                 // or an archive changed by something else since the check was told and left alone
};

// Every changed archive rewritten whole, as one past its unused-bytes limit
// is; false in the installer. Set by the benchmark that measures the two
// ways side by side.
extern bool RewriteEveryArchiveWhole;

// Stages every change, writes the commit record, commits. gameFolder ends
// in a backslash.
CommitOutcome CommitChanges(const char* gameFolder, const PlannedChange* changes, std::size_t count,
                            const ChangeContent& content);
