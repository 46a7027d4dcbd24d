// Launch Services application launch: an application bundle named by its FSRef started as a real,
// detached process. LSOpenApplication is exported by name, so that the layer's ApplicationServices
// framework bundle answers CFBundleGetFunctionPointerForName with it.
#ifndef XCOD_LSOPEN_H
#define XCOD_LSOPEN_H

#include <CarbonCore/Files.h>
#include <CoreFoundation/CoreFoundation.h>
#include <HIServices/Processes.h>

XCOD_EXTERN_C_BEGIN

typedef OptionBits LSLaunchFlags;
enum {
    kLSLaunchDefaults = 0x00000001,
    kLSLaunchAndPrint = 0x00000002,
    kLSLaunchReserved2 = 0x00000004,
    kLSLaunchReserved3 = 0x00000008,
    kLSLaunchReserved4 = 0x00000010,
    kLSLaunchReserved5 = 0x00000020,
    kLSLaunchAndDisplayErrors = 0x00000040,
    kLSLaunchInhibitBGOnly = 0x00000080,
    kLSLaunchDontAddToRecents = 0x00000100,
    kLSLaunchDontSwitch = 0x00000200,
    kLSLaunchNoParams = 0x00000800,
    kLSLaunchAsync = 0x00010000,
    kLSLaunchStartClassic = 0x00020000,
    kLSLaunchInClassic = 0x00040000,
    kLSLaunchNewInstance = 0x00080000,
    kLSLaunchAndHide = 0x00100000,
    kLSLaunchAndHideOthers = 0x00200000,
    kLSLaunchHasUntrustedContents = 0x00400000
};

typedef struct AEDesc AEDesc;

struct LSApplicationParameters {
    CFIndex version; // 0
    LSLaunchFlags flags;
    const FSRef *application;
    void *asyncLaunchRefCon;
    CFDictionaryRef environment;
    CFArrayRef argv;
    AEDesc *initialEvent;
};
typedef struct LSApplicationParameters LSApplicationParameters;

// Starts the application bundle (its Contents/Info.plist's CFBundleExecutable in Contents/MacOS)
// and stores its serial number in outPSN when given. Results: noErr; paramErr for null parameters
// or application, a version other than 0, or an environment, argument list or initial event (not
// passed on here); fnfErr when the reference names nothing now; kLSNotAnApplicationErr for an item
// that is no application bundle; kLSNoExecutableErr when the executable is missing or cannot be
// run; memFullErr when no process can be made. The flags (kLSLaunchDontSwitch, ...) change nothing
// for a headless launch.
XCOD_API OSStatus LSOpenApplication(const LSApplicationParameters *appParams,
                                    ProcessSerialNumber *outPSN);

XCOD_EXTERN_C_END

#endif
