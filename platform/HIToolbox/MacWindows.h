// Windows, headless: the installer's one document window (the front window), and sheets shown on
// it. A sheet's modal loop is answered as a user pressing its default button would: the layer sends
// the sheet's window the OK command, and the loop ends when a handler quits it.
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

// Presses the default button of the window (the OK command) and returns noErr when a handler
// quit the loop. A loop that no handler quits would wait for ever on a screen; here no further
// event can come, so it ends with eventLoopTimedOutErr instead.
XCOD_API OSStatus RunAppModalLoopForWindow(WindowRef inWindow);
// errInvalidWindowRef for an unknown window; paramErr when the window runs no modal loop.
XCOD_API OSStatus QuitAppModalLoopForWindow(WindowRef inWindow);

#define InstallWindowEventHandler(w, h, n, l, u, r)                                                \
    InstallEventHandler(GetWindowEventTarget(w), (h), (n), (l), (u), (r))

XCOD_EXTERN_C_END

#endif
