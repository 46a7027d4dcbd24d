// The Dialog Manager's alerts. Without a window server an alert is one line on standard error
// with its id and the texts of its items, answered at once as a user pressing the default button
// would; each shown alert is recorded (XcodAlertRecord) for tests and the host to see.
//
// An alert is an 'ALRT' resource (bounds, item list id, stages) whose item list is a 'DITL'
// resource (count minus one, then per item a reserved long, bounds, type byte, data length and
// data padded to an even length), both found in the current resource chain.
#ifndef XCOD_DIALOGS_H
#define XCOD_DIALOGS_H

#include <CarbonCore/MacTypes.h>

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

// Shows alert alertID and returns the item that answered it: the default button, item 1 (item 2
// when the alert's first stage marks it as the default). -1 when the alert or its item list is
// missing (ResError() then says resNotFound) or malformed; nothing is shown then. The filter
// procedure is never called: no events reach a headless alert.
XCOD_API DialogItemIndex StopAlert(SInt16 alertID, ModalFilterUPP modalFilter);
XCOD_API DialogItemIndex NoteAlert(SInt16 alertID, ModalFilterUPP modalFilter);
XCOD_API DialogItemIndex CautionAlert(SInt16 alertID, ModalFilterUPP modalFilter);
XCOD_API DialogItemIndex Alert(SInt16 alertID, ModalFilterUPP modalFilter);

XCOD_EXTERN_C_END

#endif
