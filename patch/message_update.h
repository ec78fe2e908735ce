// The message update: rebuilds the game's message database from a new
// message source brought by the patch.
#pragma once

// Carries out a script line of kind '1'. The argument is the line from its
// third character; its text may be changed in place.
void UpdateMessages(char* argument);
