// Headless windows and standard sheets: the installer's document window, sheets as dialogs with
// a window of their own, their one line on standard error, and modal loops answered by the
// headless user.
#include "HIToolboxInternal.h"

#include <XcodDebug/XcodCounters.h>

#include <cstdio>
#include <mutex>
#include <set>

namespace
{

// Guards the set of live dialogs. IsWindow and GetDialogWindow take it themselves and it is not
// recursive, so release it before calling either of them or running handlers.
std::mutex gLock;

OpaqueWindowPtr &documentWindow()
{
    static auto *window = new OpaqueWindowPtr; // the application's window: lives through exit
    return *window;
}

// A dialog is in the set from CreateStandardSheet until DisposeDialog, and membership is what
// makes its pointer valid. The set is never destroyed, so it can still be used while the process
// exits.
std::set<DialogRef> &liveDialogs()
{
    static auto *set = new std::set<DialogRef>;
    return *set;
}

const char *kindOf(AlertType type)
{
    switch (type) {
    case kAlertStopAlert:
        return "stop";
    case kAlertNoteAlert:
        return "note";
    case kAlertCautionAlert:
        return "caution";
    default:
        return "plain";
    }
}

} // namespace

namespace xcod::hitoolbox
{

// Compares addresses only and never reads through the argument, so a pointer to a disposed sheet
// may be passed and gives false. Callers rely on this to check a window before they touch its
// fields.
bool IsWindow(WindowRef window)
{
    if (window == nullptr)
        return false;
    if (window == &documentWindow())
        return true;
    std::lock_guard<std::mutex> guard(gLock);
    for (DialogRef d : liveDialogs()) {
        if (&d->window == window)
            return true;
    }
    return false;
}

std::string UTF8Of(CFStringRef s)
{
    if (s == nullptr)
        return "";
    CFIndex length = CFStringGetLength(s);
    CFIndex used = 0;
    // The first pass has no buffer and only measures; the second fills a string of exactly that
    // size. An "é" has length 1 but needs 2 bytes. A character that cannot be converted becomes
    // '?'.
    CFStringGetBytes(s, CFRangeMake(0, length), kCFStringEncodingUTF8, '?', false, nullptr, 0,
                     &used);
    std::string out(static_cast<size_t>(used), '\0');
    CFStringGetBytes(s, CFRangeMake(0, length), kCFStringEncodingUTF8, '?', false,
                     reinterpret_cast<UInt8 *>(out.data()), used, &used);
    return out;
}

std::string QuoteUTF8(const std::string &utf8)
{
    std::string out = "\"";
    // The byte must be unsigned: as a negative char, the bytes of non-ASCII UTF-8 would pass the
    // test for control characters and be escaped instead of copied.
    for (unsigned char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            // A newline becomes \x0A, which keeps the report on one line. An escape takes 4
            // characters and the terminator, so 8 bytes suffice.
            char esc[8];
            snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

} // namespace xcod::hitoolbox

using namespace xcod::hitoolbox;

WindowRef FrontNonFloatingWindow(void)
{
    return &documentWindow();
}

EventTargetRef GetWindowEventTarget(WindowRef inWindow)
{
    return IsWindow(inWindow) ? &inWindow->target : nullptr;
}

OSStatus CreateStandardSheet(AlertType alertType, CFStringRef error, CFStringRef explanation,
                             const AlertStdCFStringAlertParamRec *param,
                             EventTargetRef notifyTarget, DialogRef *outSheet)
{
    // Cleared before the arguments are checked, so a failed call leaves null in the caller's
    // variable.
    if (outSheet != nullptr)
        *outSheet = nullptr;
    if (error == nullptr || outSheet == nullptr)
        return paramErr;
    auto *dialog = new OpaqueDialogPtr;
    dialog->type = alertType;
    dialog->error = static_cast<CFStringRef>(CFRetain(error));
    dialog->explanation =
        explanation != nullptr ? static_cast<CFStringRef>(CFRetain(explanation)) : nullptr;
    // This back pointer marks the window as a sheet; the document window has none, and the show
    // and hide calls refuse it for that reason.
    dialog->window.dialog = dialog;
    dialog->window.target.next = notifyTarget;
    std::string okTitle = "OK";
    if (param != nullptr && param->defaultText != nullptr)
        okTitle = UTF8Of(param->defaultText);
    // OK goes in first and unconditionally: RunAppModalLoopForWindow takes the front button as the
    // default and needs the list to be non-empty.
    dialog->buttons.emplace_back(okTitle, kHICommandOK);
    if (param != nullptr && param->cancelText != nullptr)
        dialog->buttons.emplace_back(UTF8Of(param->cancelText), kHICommandCancel);
    {
        // Entered only once it is fully built, since from here on IsWindow accepts the sheet's
        // window.
        std::lock_guard<std::mutex> guard(gLock);
        liveDialogs().insert(dialog);
    }
    XcodLiveAdd("dialogs", 1);
    *outSheet = dialog;
    return noErr;
}

WindowRef GetDialogWindow(DialogRef dialog)
{
    std::lock_guard<std::mutex> guard(gLock);
    return liveDialogs().count(dialog) != 0 ? &dialog->window : nullptr;
}

void DisposeDialog(DialogRef theDialog)
{
    {
        std::lock_guard<std::mutex> guard(gLock);
        // Leaving the set comes first: a null, unknown or already disposed dialog returns here,
        // and IsWindow denies the window before its memory goes.
        if (liveDialogs().erase(theDialog) == 0)
            return;
    }
    // The target lies inside the dialog, so its handlers must go before the delete.
    RemoveAllHandlers(&theDialog->window.target);
    CFRelease(theDialog->error);
    if (theDialog->explanation != nullptr)
        CFRelease(theDialog->explanation);
    delete theDialog;
    XcodLiveAdd("dialogs", -1);
}

OSStatus ShowSheetWindow(WindowRef inSheet, WindowRef inParentWindow)
{
    // IsWindow has to come first, as it permits the read of the dialog field.
    if (!IsWindow(inSheet) || inSheet->dialog == nullptr || !IsWindow(inParentWindow) ||
        inParentWindow == inSheet)
        return errInvalidWindowRef;
    DialogRef dialog = inSheet->dialog;
    inSheet->parent = inParentWindow;
    // A stop sheet with both texts and two buttons reads: [stop sheet] "Disk full" | "Free some
    // space" [OK] [Cancel].
    std::string line =
        "[" + std::string(kindOf(dialog->type)) + " sheet] " + QuoteUTF8(UTF8Of(dialog->error));
    if (dialog->explanation != nullptr)
        line += " | " + QuoteUTF8(UTF8Of(dialog->explanation));
    for (const auto &button : dialog->buttons)
        line += " [" + button.first + "]";
    fprintf(stderr, "%s\n", line.c_str());
    fflush(stderr);
    XcodEventAdd(kXcodEventSheets);
    return noErr;
}

OSStatus HideSheetWindow(WindowRef inSheet)
{
    if (!IsWindow(inSheet) || inSheet->dialog == nullptr)
        return errInvalidWindowRef;
    // A sheet that was never shown, or is already hidden, has no parent.
    if (inSheet->parent == nullptr)
        return errWindowNotFound;
    inSheet->parent = nullptr;
    return noErr;
}

OSStatus RunAppModalLoopForWindow(WindowRef inWindow)
{
    if (!IsWindow(inWindow))
        return errInvalidWindowRef;
    // One loop per window: a handler that starts a second one on the same window gets paramErr.
    if (inWindow->inModalLoop)
        return paramErr;
    inWindow->inModalLoop = true;
    inWindow->quitRequested = false;
    // The default button: a sheet's first one, else OK.
    UInt32 defaultCommand = inWindow->dialog != nullptr ? inWindow->dialog->buttons.front().second
                                                        : static_cast<UInt32>(kHICommandOK);
    bool pressedDefault = false;
    // Each round sends one user action. Without a script, round one sends the default command; if
    // no handler quits the loop, round two finds pressedDefault set and waits forever.
    while (!inWindow->quitRequested) {
        UserStep step = NextUserStep();
        UInt32 command = step.command;
        if (step.kind == UserStep::pressDefault && !pressedDefault) {
            command = defaultCommand;
            pressedDefault = true;
        } else if (step.kind == UserStep::pressDefault || step.kind == UserStep::none) {
            // Does not return, so the zero command of these steps is never sent.
            WaitForever();
        }
        SendCommand(&inWindow->target, command);
        // Must precede the loop's next test of quitRequested, which would otherwise read freed
        // memory.
        if (!IsWindow(inWindow))
            return errInvalidWindowRef; // a handler disposed of it
    }
    inWindow->inModalLoop = false;
    inWindow->quitRequested = false;
    return noErr;
}

OSStatus QuitAppModalLoopForWindow(WindowRef inWindow)
{
    if (!IsWindow(inWindow))
        return errInvalidWindowRef;
    if (!inWindow->inModalLoop)
        return paramErr;
    // Only raises the flag; the loop ends after the current SendCommand has returned.
    inWindow->quitRequested = true;
    return noErr;
}
