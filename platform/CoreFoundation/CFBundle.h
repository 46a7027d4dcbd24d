// CFBundle: a bundle folder (X.app, X.plugin, X.bundle, X.framework) with its Contents/Info.plist,
// resource and plug-in folders and its executable, loaded with dlopen on demand.
#ifndef XCOD_CFBUNDLE_H
#define XCOD_CFBUNDLE_H

#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFURL.h>

XCOD_EXTERN_C_BEGIN

typedef struct XcodCFBundle *CFBundleRef;
// A plug-in is the bundle that holds it.
typedef struct XcodCFBundle *CFPlugInRef;

XCOD_API extern const CFStringRef kCFBundleInfoDictionaryVersionKey;
XCOD_API extern const CFStringRef kCFBundleExecutableKey;
XCOD_API extern const CFStringRef kCFBundleIdentifierKey;
XCOD_API extern const CFStringRef kCFBundleVersionKey;
XCOD_API extern const CFStringRef kCFBundleNameKey;
XCOD_API extern const CFStringRef kCFBundleDevelopmentRegionKey;

XCOD_API CFTypeID CFBundleGetTypeID(void);

// The bundle at bundleURL, or null when the folder has no Contents/Info.plist that reads as a
// dictionary. The same object (retained) while one for that folder is alive.
// "/System/Library/Frameworks/ApplicationServices.framework" is the layer's own framework.
XCOD_API CFBundleRef CFBundleCreate(CFAllocatorRef allocator, CFURLRef bundleURL);
// The application bundle that holds the running executable (X.app/Contents/MacOS/X), or null when
// the executable is not inside one. Not to be released.
XCOD_API CFBundleRef CFBundleGetMainBundle(void);

XCOD_API CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle);
XCOD_API CFURLRef CFBundleCopyBuiltInPlugInsURL(CFBundleRef bundle);
XCOD_API CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle);
XCOD_API CFURLRef CFBundleCopySupportFilesDirectoryURL(CFBundleRef bundle);
// Contents/MacOS/<CFBundleExecutable>; null when the key is missing.
XCOD_API CFURLRef CFBundleCopyExecutableURL(CFBundleRef bundle);
// Contents/Resources/[subDirName/]resourceName[.resourceType] when it exists, else null.
XCOD_API CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName,
                                          CFStringRef resourceType, CFStringRef subDirName);

// Borrowed values of the bundle's Info.plist.
XCOD_API CFStringRef CFBundleGetIdentifier(CFBundleRef bundle);
XCOD_API CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle);
XCOD_API CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key);

// dlopen of the executable; true when it is loaded afterwards.
XCOD_API Boolean CFBundleLoadExecutable(CFBundleRef bundle);
XCOD_API Boolean CFBundleIsExecutableLoaded(CFBundleRef bundle);
XCOD_API void CFBundleUnloadExecutable(CFBundleRef bundle);
// The exported symbol of that name in the executable (loaded first when needed), or null.
XCOD_API void *CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName);
XCOD_API void *CFBundleGetDataPointerForName(CFBundleRef bundle, CFStringRef symbolName);

// The plug-in of the bundle, when CFPlugInCreate made one for it.
XCOD_API CFPlugInRef CFBundleGetPlugIn(CFBundleRef bundle);

XCOD_EXTERN_C_END

#endif
