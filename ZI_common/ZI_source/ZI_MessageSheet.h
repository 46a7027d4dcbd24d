// The message sheet: a note sheet on the installer's front window whose two texts come from the
// installer's text file of the host's language, under keys the caller names; the call waits until
// the user confirms it. With it, the sheet's default command handler and the accessor of a table
// of procedure pointers.
#ifndef ZI_MESSAGESHEET_H
#define ZI_MESSAGESHEET_H

#include <Carbon/Carbon.h>
#include "XCodParamBlock.h"

// Shows the sheet with the texts under titleKey and messageKey (UTF-8) and runs its modal loop
// with `handler` (null: z_MessageSheetStandardEventHandler) on the sheet's command events. 0 once
// it was confirmed; -100 when neither text was found (or the text file did not load); else the
// error of the Carbon step that failed. Nothing of it survives the call.
OSStatus ShowMessageSheet(XCodParamBlock *paramBlock, const char *titleKey, const char *messageKey,
                          EventHandlerProcPtr handler);

// Ends the modal loop of the window in userData on a command-process event of the OK command
// (the loop's quit result); passes every other event on (eventNotHandledErr).
OSStatus z_MessageSheetStandardEventHandler(EventHandlerCallRef callRef, EventRef event,
                                            void *userData);

// Entry `index` (from 0) of a table of pointer-sized procedure pointers; the caller keeps index
// within the table.
ProcPtr GetCallBackProc(const void *table, UInt32 index);

#endif
