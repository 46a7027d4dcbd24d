// The message sheet: texts looked up in the language's text file, a standard note sheet made on
// the front window, the command handler installed on the sheet's window for the one
// command-process event, and the modal loop run until a handler ends it; everything is undone
// before the call returns.
#include "ZI_MessageSheet.h"

#include "ZI_InstallerSettings.h"

static const EventTypeSpec kMessageSheetEvents[] = {{kEventClassCommand, kEventCommandProcess}};

// The dictionary's text under the UTF-8 key, borrowed from it; null when there is none.
static CFStringRef z_TextForKey(CFDictionaryRef dictionary, const char *key)
{
    if (key == NULL)
        return NULL;
    CFStringRef keyString = CFStringCreateWithCString(NULL, key, kCFStringEncodingUTF8);
    if (keyString == NULL)
        return NULL;
    CFTypeRef value = CFDictionaryGetValue(dictionary, keyString);
    CFRelease(keyString);
    return value != NULL && CFGetTypeID(value) == CFStringGetTypeID() ? (CFStringRef)value : NULL;
}

OSStatus ShowMessageSheet(XCodParamBlock *paramBlock, const char *titleKey, const char *messageKey,
                          EventHandlerProcPtr handler)
{
    CFPropertyListRef list = NULL;
    CFStringRef title = NULL, message = NULL;
    DialogRef sheet = NULL;
    EventHandlerRef installed = NULL;
    EventHandlerUPP upp = NULL;
    OSStatus err = -100;

    if (GetPropertyListForSetting(paramBlock, kSettingInstallerText, &list) == 0 && list != NULL &&
        CFGetTypeID(list) == CFDictionaryGetTypeID()) {
        title = z_TextForKey((CFDictionaryRef)list, titleKey);
        message = z_TextForKey((CFDictionaryRef)list, messageKey);
    }
    if (title != NULL || message != NULL) {
        WindowRef front = FrontNonFloatingWindow();
        err = CreateStandardSheet(kAlertNoteAlert, title, message, NULL,
                                  GetWindowEventTarget(front), &sheet);
        if (err == noErr) {
            WindowRef window = GetDialogWindow(sheet);
            upp =
                NewEventHandlerUPP(handler != NULL ? handler : z_MessageSheetStandardEventHandler);
            err = InstallEventHandler(GetWindowEventTarget(window), upp, 1, kMessageSheetEvents,
                                      window, &installed);
            if (err == noErr)
                err = ShowSheetWindow(window, front);
            if (err == noErr)
                err = RunAppModalLoopForWindow(window);
            if (err == noErr)
                err = HideSheetWindow(window);
        }
    }
    if (installed != NULL)
        RemoveEventHandler(installed);
    if (upp != NULL)
        DisposeEventHandlerUPP(upp);
    if (sheet != NULL)
        DisposeDialog(sheet);
    if (list != NULL)
        CFRelease(list);
    return err;
}

OSStatus z_MessageSheetStandardEventHandler(EventHandlerCallRef callRef, EventRef event,
                                            void *userData)
{
    (void)callRef;
    if (GetEventClass(event) != kEventClassCommand)
        return eventNotHandledErr;
    HICommand command;
    OSStatus err = GetEventParameter(event, kEventParamDirectObject, typeHICommand, NULL,
                                     sizeof command, NULL, &command);
    if (GetEventKind(event) != kEventCommandProcess || err != noErr ||
        command.commandID != kHICommandOK)
        return eventNotHandledErr;
    return QuitAppModalLoopForWindow((WindowRef)userData);
}

ProcPtr GetCallBackProc(const void *table, UInt32 index)
{
    return ((const ProcPtr *)table)[index];
}
