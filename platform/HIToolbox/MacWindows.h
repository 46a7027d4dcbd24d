// Windows, headless: the installer's one document window (the front window), and sheets shown on
// it. A sheet's modal loop is answered by the headless user (XCOD_UI_SCRIPT, or the default
// button), and ends when a handler quits it.
#ifndef XCOD_MACWINDOWS_H
#define XCOD_MACWINDOWS_H

#include <HIToolbox/CarbonEvents.h>

XCOD_EXTERN_C_BEGIN

typedef struct OpaqueWindowPtr *WindowRef;
typedef WindowRef WindowPtr;

enum { errWindowNotFound = -5604, errInvalidWindowRef = -5600 };

// The installer's document window; never null, never to be disposed of.
XCOD_API WindowRef FrontNonFloatingWindow(void);
XCOD_API EventTargetRef GetWindowEventTarget(WindowRef inWindow);

// Writes the sheet's line on standard error and counts it (event count "sheets").
// errInvalidWindowRef for a window that is no sheet or a parent that is not a window.
XCOD_API OSStatus ShowSheetWindow(WindowRef inSheet, WindowRef inParentWindow);
XCOD_API OSStatus HideSheetWindow(WindowRef inSheet);

// Runs the window's modal loop until a handler quits it, then returns noErr. The user acts as
// XCOD_UI_SCRIPT says, one entry per action, each sent to the window as a command-process event
// ("ok" the OK command, "cancel" the cancel command, else the four-character command ID); without a
// script the user presses the default button once (the OK command). A loop that nobody quits then
// waits, as on the Mac, until the process is ended. errInvalidWindowRef when a handler disposes
// of the window.
XCOD_API OSStatus RunAppModalLoopForWindow(WindowRef inWindow);
// errInvalidWindowRef for an unknown window; paramErr when the window runs no modal loop.
XCOD_API OSStatus QuitAppModalLoopForWindow(WindowRef inWindow);

#define InstallWindowEventHandler(w, h, n, l, u, r)                                                \
    InstallEventHandler(GetWindowEventTarget(w), (h), (n), (l), (u), (r))

XCOD_EXTERN_C_END

#endif
