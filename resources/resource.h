// Resource ids shared by the resource script and the code that loads them.
#pragma once

// The picture behind everything in the status window (320 x 240, 256 colours).
#define IDB_STATUS_PICTURE 1

// Texts of the confirmation dialog.
#define IDC_FOUND_TEXT 101
#define IDC_INSTALL_TEXT 102

// The confirmation dialog is a named resource: the resource script leaves
// IDD_DIALOG1 undefined, so its name is the text itself; code passes it as
// that text.
#ifndef RC_INVOKED
#define IDD_DIALOG1 "IDD_DIALOG1"
#endif
