// TEMPORARY stand-in so that the patch library links until the message update
// is implemented in message_update.cpp; delete this file then.
#include "patch/message_update.h"

void UpdateMessages(char*) {}
