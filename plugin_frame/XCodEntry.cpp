// The common first steps of XCodMain: the run message goes on to the plug-in's own work; any other
// message shows the installer's stop alert from the host's ZI_PlugIn.bundle (or beeps when it
// cannot be reached) and sets kXCodFlagRefused.
#include "XCodPlugIn.h"

#include <Carbon/Carbon.h>

enum { kXCodStopAlertID = 5000 };

// Opens the data fork of the host's ZI_PlugIn.bundle/Contents/Resources/ZI_PlugIn.rsrc as a
// resource file. Every Core Foundation object made on the way is released here; the main bundle
// is only borrowed.
static Boolean OpenInstallerAlertFile(ResFileRefNum *refNum)
{
    Boolean opened = false;
    CFURLRef plugInsURL = NULL;
    CFURLRef bundleURL = NULL;
    CFBundleRef alertBundle = NULL;
    CFURLRef resourcesURL = NULL;
    CFURLRef fileURL = NULL;
    FSRef fileRef;

    CFBundleRef mainBundle = CFBundleGetMainBundle();
    if (mainBundle != NULL)
        plugInsURL = CFBundleCopyBuiltInPlugInsURL(mainBundle);
    if (plugInsURL != NULL)
        bundleURL = CFURLCreateCopyAppendingPathComponent(kCFAllocatorDefault, plugInsURL,
                                                          CFSTR("ZI_PlugIn.bundle"), false);
    if (bundleURL != NULL)
        alertBundle = CFBundleCreate(kCFAllocatorSystemDefault, bundleURL);
    if (alertBundle != NULL)
        resourcesURL = CFBundleCopyResourcesDirectoryURL(alertBundle);
    if (resourcesURL != NULL)
        fileURL = CFURLCreateCopyAppendingPathComponent(kCFAllocatorDefault, resourcesURL,
                                                        CFSTR("ZI_PlugIn.rsrc"), false);
    if (fileURL != NULL && CFURLGetFSRef(fileURL, &fileRef))
        opened = FSOpenResourceFile(&fileRef, 0, NULL, fsRdPerm, refNum) == noErr;

    if (fileURL != NULL)
        CFRelease(fileURL);
    if (resourcesURL != NULL)
        CFRelease(resourcesURL);
    if (alertBundle != NULL)
        CFRelease(alertBundle);
    if (bundleURL != NULL)
        CFRelease(bundleURL);
    if (plugInsURL != NULL)
        CFRelease(plugInsURL);
    return opened;
}

Boolean XCodCommonFirstSteps(XCodParamBlock *paramBlock)
{
    if (paramBlock == NULL)
        return false;
    if (paramBlock->message == kXCodRunMessage)
        return true;

    ResFileRefNum refNum = kResFileNotOpened;
    if (OpenInstallerAlertFile(&refNum)) {
        StopAlert(kXCodStopAlertID, NULL);
        CloseResFile(refNum);
    } else {
        SysBeep(1);
    }
    paramBlock->flags |= kXCodFlagRefused;
    return false;
}
