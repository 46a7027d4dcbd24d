// Inside the layer only: the records behind event targets, windows and dialogs, shared by the
// event, window and dialog files, the headless user, and the quoting of texts in the headless
// lines.
#ifndef XCOD_HITOOLBOXINTERNAL_H
#define XCOD_HITOOLBOXINTERNAL_H

#include <HIToolbox/CarbonEvents.h>
#include <HIToolbox/Dialogs.h>
#include <HIToolbox/MacWindows.h>

#include <string>
#include <vector>

struct OpaqueEventTargetRef {
    std::vector<EventHandlerRef> handlers; // in installation order
    EventTargetRef next = nullptr;         // where unhandled events go on to
};

struct OpaqueWindowPtr {
    OpaqueEventTargetRef target;
    DialogRef dialog = nullptr; // the sheet's dialog; null for the document window
    WindowRef parent = nullptr; // while shown as a sheet
    bool inModalLoop = false;
    bool quitRequested = false;
};

struct OpaqueDialogPtr {
    OpaqueWindowPtr window;
    AlertType type;
    CFStringRef error;
    CFStringRef explanation;
    std::vector<std::pair<std::string, UInt32>> buttons; // title, command, default first
};

namespace xcod::hitoolbox
{

// Removes every handler installed on the target (a window that goes away).
void RemoveAllHandlers(EventTargetRef target);
// Delivers a command-process event for commandID along the target chain.
OSStatus SendCommand(EventTargetRef target, UInt32 commandID);
// The window is live (the document window, or the window of a live dialog).
bool IsWindow(WindowRef window);

// What the headless user does next at an alert or sheet: a scripted entry of XCOD_UI_SCRIPT, the
// default button when there is no script, or nothing more once the script has run out.
struct UserStep {
    enum Kind { ok, cancel, other, pressDefault, none } kind;
    UInt32 command; // the command ID of ok, cancel and other
};
UserStep NextUserStep();
// What a modal loop that nobody ends does: it waits, as on the Mac, until the process is ended.
[[noreturn]] void WaitForever();

// UTF-8 text quoted for a one-line report: quotes, backslashes and control characters escaped.
std::string QuoteUTF8(const std::string &utf8);
// A CFString as UTF-8 ("" for null).
std::string UTF8Of(CFStringRef s);

} // namespace xcod::hitoolbox

#endif
