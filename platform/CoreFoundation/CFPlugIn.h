// CFPlugIn: a bundle whose executable is loaded with dlopen and whose Info.plist maps plug-in types
// to factories ("CFPlugInTypes": type UUID -> factory UUIDs) and factories to exported functions
// ("CFPlugInFactories": factory UUID -> function name).
#ifndef XCOD_CFPLUGIN_H
#define XCOD_CFPLUGIN_H

#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFBundle.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFURL.h>
#include <CoreFoundation/CFUUID.h>

XCOD_EXTERN_C_BEGIN

XCOD_API extern const CFStringRef kCFPlugInDynamicRegistrationKey;
XCOD_API extern const CFStringRef kCFPlugInDynamicRegisterFunctionKey;
XCOD_API extern const CFStringRef kCFPlugInUnloadFunctionKey;
XCOD_API extern const CFStringRef kCFPlugInFactoriesKey;
XCOD_API extern const CFStringRef kCFPlugInTypesKey;

typedef void *(*CFPlugInFactoryFunction)(CFAllocatorRef allocator, CFUUIDRef typeUUID);

XCOD_API CFTypeID CFPlugInGetTypeID(void);

// Opens the bundle at plugInURL and loads its executable. Null when there is no bundle there or its
// executable cannot be loaded. The plug-in is the bundle object itself; release it with CFRelease.
// The executable is unloaded when the last reference to the plug-in goes (instances counted with
// CFPlugInAddInstanceForFactory hold a reference).
XCOD_API CFPlugInRef CFPlugInCreate(CFAllocatorRef allocator, CFURLRef plugInURL);
XCOD_API CFBundleRef CFPlugInGetBundle(CFPlugInRef plugIn);

// Factory UUIDs registered for the type by every loaded plug-in, in load order (a new array, or
// null when there is none).
XCOD_API CFArrayRef CFPlugInFindFactoriesForPlugInType(CFUUIDRef typeUUID);
// The same, limited to one plug-in.
XCOD_API CFArrayRef CFPlugInFindFactoriesForPlugInTypeInPlugIn(CFUUIDRef typeUUID,
                                                               CFPlugInRef plugIn);
// Calls the factory's function with typeUUID (the function decides whether it serves the type);
// null when the factory is unknown or its function cannot be found. When several loaded plug-ins
// register the same factory UUID, the one loaded last is used.
XCOD_API void *CFPlugInInstanceCreate(CFAllocatorRef allocator, CFUUIDRef factoryUUID,
                                      CFUUIDRef typeUUID);

// Instances a factory has handed out; each keeps its plug-in loaded.
XCOD_API void CFPlugInAddInstanceForFactory(CFUUIDRef factoryID);
XCOD_API void CFPlugInRemoveInstanceForFactory(CFUUIDRef factoryID);
// The count of instances a factory has now (0 for an unknown factory).
XCOD_API CFIndex XcodCFPlugInInstanceCountForFactory(CFUUIDRef factoryID);

XCOD_EXTERN_C_END

#include <CoreFoundation/CFPlugInCOM.h>

#endif
