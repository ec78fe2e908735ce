// Replacement of one entry of a game archive by the content of a patch file.
#pragma once

#include <cstdint>

// Carries out a script line of kind '0'. The argument is the line from its
// third character: the source file's name up to the first blank, then the
// logical name of the archived file to replace. The argument's text may be
// changed in place. Nothing is returned; the progress line
// "Change <name> files ..." is the only visible sign.
//
// The archive is rewritten into "<archive>~" and that file takes the
// archive's place in one step only when every read and write succeeded;
// otherwise the archive stays exactly as it was and the temporary file is
// removed. An archive that carries the patch mark is left alone.
void ReplaceArchiveEntry(char* argument);
