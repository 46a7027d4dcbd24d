// The Dialog Manager's alerts. Without a window server an alert is one line on standard error
// with its id and the texts of its items, answered by the headless user (XCOD_UI_SCRIPT, or the
// default button); each shown alert is recorded (XcodAlertRecord) for tests and the host to see.
//
// An alert is an 'ALRT' resource (bounds, item list id, stages) whose item list is a 'DITL'
// resource (count minus one, then per item a reserved long, bounds, type byte, data length and
// data padded to an even length), both found in the current resource chain.
//
// Standard sheets (CreateStandardSheet) are dialogs with a window of their own, shown on a parent
// window (MacWindows.h); they count live as "dialogs" until DisposeDialog.
#ifndef XCOD_DIALOGS_H
#define XCOD_DIALOGS_H

#include <CarbonCore/MacTypes.h>
#include <CoreFoundation/CFString.h>
#include <HIToolbox/MacWindows.h>

XCOD_EXTERN_C_BEGIN

typedef SInt16 DialogItemIndex;
typedef SInt16 DialogItemType;
typedef struct OpaqueDialogPtr *DialogRef;
typedef DialogRef DialogPtr;
struct EventRecord;
typedef Boolean (*ModalFilterProcPtr)(DialogRef theDialog, struct EventRecord *theEvent,
                                      DialogItemIndex *itemHit);
typedef ModalFilterProcPtr ModalFilterUPP;

enum { kAlertStopAlert = 0, kAlertNoteAlert = 1, kAlertCautionAlert = 2, kAlertPlainAlert = 3 };
typedef SInt16 AlertType;

// Item types of an item list ('DITL'); itemDisable may be added to any of them.
enum {
    userItem = 0,
    ctrlItem = 4,
    btnCtrl = 0,
    chkCtrl = 1,
    radCtrl = 2,
    resCtrl = 3,
    statText = 8,
    editText = 16,
    iconItem = 32,
    picItem = 64,
    itemDisable = 128
};

enum { kStdOkItemIndex = 1, kStdCancelItemIndex = 2 };

// The event count of sheets shown.
#define kXcodEventSheets "sheets"

enum { kStdCFStringAlertVersionOne = 1 };
enum {
    kAlertStdAlertOKButton = 1,
    kAlertStdAlertCancelButton = 2,
    kAlertStdAlertOtherButton = 3,
    kAlertStdAlertHelpButton = 4
};

struct AlertStdCFStringAlertParamRec {
    UInt32 version;
    Boolean movable;
    Boolean helpButton;
    CFStringRef defaultText; // null: "OK"
    CFStringRef cancelText;  // null: no cancel button
    CFStringRef otherText;   // null: no other button
    SInt16 defaultButton;
    SInt16 cancelButton;
    UInt16 position;
    OptionBits flags;
};
typedef struct AlertStdCFStringAlertParamRec AlertStdCFStringAlertParamRec;

// A standard alert sheet: the error text (required: paramErr when null) and an explanation (may be
// null), one OK button unless param names others. The texts are retained until DisposeDialog.
// Pressing a button sends its command (kHICommandOK, kHICommandCancel) to the sheet's window and
// then to notifyTarget.
XCOD_API OSStatus CreateStandardSheet(AlertType alertType, CFStringRef error,
                                      CFStringRef explanation,
                                      const AlertStdCFStringAlertParamRec *param,
                                      EventTargetRef notifyTarget, DialogRef *outSheet);
XCOD_API WindowRef GetDialogWindow(DialogRef dialog);
// Frees the dialog, its window and the handlers still installed on it.
XCOD_API void DisposeDialog(DialogRef theDialog);

// Shows alert alertID and returns the item that answered it. The user acts as XCOD_UI_SCRIPT says:
// "ok" answers item 1, "cancel" item 2 (an alert of one item lets it pass, as it does command
// IDs, and takes the next entry); once the script has run out the alert waits, as on the Mac,
// until the process is ended. Without a script the default button answers: item 1, or item 2
// when the alert's first stage marks it as the default. -1 when the alert or its item list is
// missing (ResError() then says resNotFound) or malformed; nothing is shown then. The filter
// procedure is never called: no events reach a headless alert.
XCOD_API DialogItemIndex StopAlert(SInt16 alertID, ModalFilterUPP modalFilter);
XCOD_API DialogItemIndex NoteAlert(SInt16 alertID, ModalFilterUPP modalFilter);
XCOD_API DialogItemIndex CautionAlert(SInt16 alertID, ModalFilterUPP modalFilter);
XCOD_API DialogItemIndex Alert(SInt16 alertID, ModalFilterUPP modalFilter);

XCOD_EXTERN_C_END

#endif
