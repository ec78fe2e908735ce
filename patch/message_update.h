// The message update: rebuilds the game's message database from a new
// message source brought by the patch.
#pragma once

#include <cstddef>

// Carries out a script line of kind '1'. The argument is the line from its
// third character; its text may be changed in place.
void UpdateMessages(char* argument);

struct ChangeFailure;

// The database of a change-list patch goes through the same files and steps
// as a '1' line's update: the new source is staged as "message.txt.new" in
// HdDir, compiled beside the live pair, and swapped in under the update's own
// commit record ("message.new").

// The live pair's paths (message.dat, message.str); false when they do not
// fit.
bool LiveMessageFiles(char* dat, char* str, std::size_t size);

// Where the new source is to be written; false when its path does not fit.
bool StagedMessageSource(char* path, std::size_t size);

// Compiles the staged source into the new pair, marks it and makes it
// durable. False when that failed: *failure tells why, and the staged files
// are gone.
bool CompileStagedMessages(ChangeFailure* failure);

// Removes what was staged, before the swap; a swap that had begun (its
// record beside a whole message.dat.new, message.str.new moved) is finished.
bool DiscardStagedMessages();

// The staged pair takes the live pair's place; nothing when it did before.
// A held file gets Retry and Cancel (*cancelled). False when a step failed
// (*failure): the update's record stays and a later call finishes the swap.
bool SwapStagedMessages(ChangeFailure* failure, bool* cancelled);
