// Launch Services item information: what kind of object an FSRef names (plain file, folder,
// package, application, symbolic link, invisible item) and its extension, as the Finder sees it.
#ifndef XCOD_LSINFO_H
#define XCOD_LSINFO_H

#include <CarbonCore/MacTypes.h>
#include <CarbonCore/MacErrors.h>
#include <CarbonCore/Files.h>
#include <CoreFoundation/CFString.h>

XCOD_EXTERN_C_BEGIN

typedef OptionBits LSRequestedInfo;
enum {
    kLSRequestNoValues = 0x00000000,
    kLSRequestExtension = 0x00000001,
    kLSRequestTypeCreator = 0x00000002,
    kLSRequestBasicFlagsOnly = 0x00000004,
    kLSRequestAppTypeFlags = 0x00000008,
    kLSRequestAllFlags = 0x00000010,
    kLSRequestIconAndKind = 0x00000020,
    kLSRequestExtensionFlagsOnly = 0x00000040,
    kLSRequestAllInfo = (LSRequestedInfo)0xFFFFFFFF
};

typedef OptionBits LSItemInfoFlags;
enum {
    kLSItemInfoIsPlainFile = 0x00000001,
    kLSItemInfoIsPackage = 0x00000002,
    kLSItemInfoIsApplication = 0x00000004,
    kLSItemInfoIsContainer = 0x00000008,
    kLSItemInfoIsAliasFile = 0x00000010,
    kLSItemInfoIsSymlink = 0x00000020,
    kLSItemInfoIsInvisible = 0x00000040,
    kLSItemInfoIsNativeApp = 0x00000080,
    kLSItemInfoIsClassicApp = 0x00000100,
    kLSItemInfoAppPrefersNative = 0x00000200,
    kLSItemInfoAppPrefersClassic = 0x00000400,
    kLSItemInfoAppIsScriptable = 0x00000800,
    kLSItemInfoIsVolume = 0x00001000,
    kLSItemInfoExtensionIsHidden = 0x00100000
};

struct LSItemInfoRecord {
    LSItemInfoFlags flags;
    OSType filetype;       // kLSRequestTypeCreator: the Finder type ('fold' for a folder)
    OSType creator;        // kLSRequestTypeCreator: the Finder creator
    CFStringRef extension; // kLSRequestExtension: without the dot, null when none; caller releases
};
typedef struct LSItemInfoRecord LSItemInfoRecord;

// What the item is, as far as `inWhichInfo` asks. A folder whose extension is a bundle
// extension (.app, .bundle, .framework, .plugin, .kext, .pkg, .mpkg, ... compared without
// regard to case) is a package; a ".app" folder is an application too, and so is a plain file
// of Finder type 'APPL'. Fields not asked for are zero. paramErr for a null argument; the File
// Manager's error (fnfErr for an object that has gone) when the item cannot be read, with the
// record then zero.
XCOD_API OSStatus LSCopyItemInfoForRef(const FSRef *inItemRef, LSRequestedInfo inWhichInfo,
                                       LSItemInfoRecord *outItemInfo);

XCOD_EXTERN_C_END

#endif
