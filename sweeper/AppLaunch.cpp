// Application launch by path across system versions. Before 10.4 the Process Manager launches an
// FSSpec that a walk of the path's components resolves; from 10.4 on Launch Services launches an
// FSRef, its LSOpenApplication bound by name at run time, and failures reach only the error
// stream.
#include "AppLaunch.h"

#include "LoginItemControl.h"
#include "LoginItems.h"

#include <string.h>

// Starts an application in the background and keeps no state between calls. Control runs from
// macutil_LaunchApplication, which reads the version, through z_LaunchApplication, which picks the
// route, to one of two launchers. The older launcher gets its FSSpec from z_GetGaugeAppFSSpec and
// passes errors back up the chain. The newer one returns 0 whatever happens, so its caller cannot
// tell a failed launch from a good one. The inner functions expect a non-null path, which only the
// entry point checks.
#define kApplicationServicesURL "/System/Library/Frameworks/ApplicationServices.framework"

typedef OSStatus (*LSOpenApplicationProcPtr)(const LSApplicationParameters *appParams,
                                             ProcessSerialNumber *outPSN);

SInt32 macutil_LaunchApplication(const char *appPath)
{
    if (appPath == NULL) {
        // The number after the name marks the failure point within that function, not a source
        // line.
        z_ErrorLine("macutil_LaunchApplication", 1, 0);
        return -1;
    }
    SInt32 err = z_LaunchApplication(z_SystemVersion(), appPath);
    if (err != 0)
        z_ErrorLine("macutil_LaunchApplication", 2, (int)err);
    return err;
}

SInt32 z_LaunchApplication(SInt32 osVersion, const char *appPath)
{
    // Version 10.3.9 reads 0x1039 and takes the older route, 10.4.0 reads 0x1040 and takes the
    // newer; the 0 of a failed Gestalt also goes the older way.
    if (osVersion > 0x103F) {
        (void)z_OpenApplication_AfterTiger(appPath);
        return 0;
    }
    OSErr err = z_OpenApplication(appPath);
    // An error here is reported twice, since macutil_LaunchApplication prints its own line for the
    // returned value.
    if (err != noErr)
        z_ErrorLine("z_LaunchApplication", 1, err);
    return err;
}

OSErr z_GetGaugeAppFSSpec(const char *appPath, FSSpec *spec)
{
    Str255 path;
    CopyCStringToPascal(appPath, path);
    memset(spec, 0, sizeof *spec);
    FSVolumeRefNum volume = 0;
    SInt32 folder = fsRtDirID;
    // Stays the result when the path is empty or only slashes, as no component is then looked up.
    OSErr err = fnfErr;
    // A Pascal string holds its length in byte 0, so "/Apps/Foo" has its text at 1 to 9 and end is
    // 10.
    int at = 1, end = path[0] + 1;
    while (at < end) {
        if (path[at] == '/') {
            at++;
            continue;
        }
        Str255 name;
        int length = 0;
        while (at < end && (path[at] != '/' || at == end - 1))
            name[++length] = path[at++];
        name[0] = (unsigned char)length;
        err = FSMakeFSSpec(volume, folder, name, spec);
        volume = spec->vRefNum;
        if (err == noErr) {
            CInfoPBRec info;
            memset(&info, 0, sizeof info);
            info.dirInfo.ioNamePtr = spec->name;
            info.dirInfo.ioVRefNum = spec->vRefNum;
            // Goes in as the parent folder's id and comes back as the found item's own id, which
            // becomes the folder for the next component.
            info.dirInfo.ioDrDirID = spec->parID;
            info.dirInfo.ioFDirIndex = 0;
            if (PBGetCatInfoSync(&info) == noErr)
                folder = info.dirInfo.ioDrDirID;
        }
    }
    return err;
}

OSErr z_OpenApplication(const char *appPath)
{
    FSSpec spec;
    OSErr err = z_GetGaugeAppFSSpec(appPath, &spec);
    if (err != noErr)
        return err;
    LaunchParamBlockRec block;
    block.launchBlockID = extendedBlock;
    block.launchEPBLength = extendedBlockLen;
    block.launchFileFlags = 0;
    // Without launchContinue the calling process would end once the application starts;
    // launchDontSwitch keeps the new one from coming to the front.
    block.launchControlFlags = launchContinue | launchNoFileFlags | launchDontSwitch;
    block.launchAppSpec = &spec;
    block.launchAppParameters = NULL;
    return LaunchApplication(&block);
}

SInt32 z_OpenApplication_AfterTiger(const char *appPath)
{
    CFURLRef url = CFURLCreateWithString(NULL, CFSTR(kApplicationServicesURL), NULL);
    if (url == NULL) {
        z_ErrorLine("z_OpenApplication_AfterTiger", 1, 0);
        return 0;
    }
    CFBundleRef bundle = CFBundleCreate(NULL, url);
    if (bundle == NULL) {
        z_ErrorLine("z_OpenApplication_AfterTiger", 2, 0);
        CFRelease(url);
        return 0;
    }
    LSOpenApplicationProcPtr open = (LSOpenApplicationProcPtr)CFBundleGetFunctionPointerForName(
        bundle, CFSTR("LSOpenApplication"));
    if (open == NULL) {
        z_ErrorLine("z_OpenApplication_AfterTiger", 3, 0);
    } else {
        FSRef ref;
        OSStatus err = FSPathMakeRef((const UInt8 *)appPath, &ref, NULL);
        if (err != noErr) {
            z_ErrorLine("z_OpenApplication_AfterTiger", 4, (int)err);
        } else {
            LSApplicationParameters params;
            params.version = 0;
            params.flags = kLSLaunchDefaults | kLSLaunchDontSwitch;
            params.application = &ref;
            params.asyncLaunchRefCon = NULL;
            params.environment = NULL;
            params.argv = NULL;
            params.initialEvent = NULL;
            ProcessSerialNumber psn;
            err = open(&params, &psn);
            if (err != noErr)
                z_ErrorLine("z_OpenApplication_AfterTiger", 5, (int)err);
        }
    }
    // Released only after the call, because open points into the bundle's code.
    CFRelease(bundle);
    CFRelease(url);
    return 0;
}
