// The check before the first write of a change-list patch: every target of
// the list is read and found as the change expects it before, as it will be
// after (a patch run a second time), or neither. Only the bytes a change
// touches are read: an archive's header and the entries the list names,
// never the untouched entries of an archive.
#pragma once

#include "payload/change_list.h"

#include <cstddef>
#include <cstdint>

enum class TargetFound : std::uint8_t {
    kAsBefore,  // in one of its old states: oldState says which
    kAsAfter,   // already in the new state: nothing to do
    kNeither,   // not as the patch expects (or not readable)
};

struct TargetCheck {
    TargetFound found;
    std::uint32_t oldState;  // kAsBefore: index of the matched old state in the list
};

enum class CheckResult {
    kChecked,   // every target found; see the counts
    kTooLong,   // a target's full path does not fit: RefusedPath names it (nothing read)
    kNoMemory,  // the check's buffer could not be had
    kGivenUp,   // the user cancelled at a target another program holds (told, counted as failed)
};

struct CheckCounts {
    std::uint32_t asBefore;
    std::uint32_t asAfter;
    std::uint32_t neither;
};

// Reads every target of list below gameFolder (a path ending in a
// backslash; the database in HdDir) and fills checks[list.ChangeCount()].
// A change whose new content is another archive entry is found as before
// only when that entry holds the new content. Writes nothing.
CheckResult CheckChangeTargets(const char* gameFolder, const payload::ChangeList& list, TargetCheck* checks,
                               CheckCounts* counts);

// The name the boxes show for a change's target: the path, "entry in path"
// for an archive entry, "message.dat" for the database. Cut to fit.
void TargetDisplayName(const payload::Change& change, char* text, std::size_t size);

// "This patch changes Orvex %s to %s. These files are not as the patch
// expects: %s" with the first ten targets found as neither (then "and N
// more"), into text[size]; a display text, cut to fit.
void FormatWrongVersionText(const payload::ChangeList& list, const TargetCheck* checks, char* text,
                            std::size_t size);
// The box of the text above, captioned "Patch error.".
void ShowWrongVersionBox(const payload::ChangeList& list, const TargetCheck* checks);
