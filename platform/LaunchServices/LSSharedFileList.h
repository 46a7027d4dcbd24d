// Launch Services shared file lists: the current user's list of login items, kept by the layer in
// a property-list file of its own (/Users/<user>/Library/Preferences/
// com.xcod.sharedfilelist.loginitems.plist, through CFPreferences). Lists and items are Core
// Foundation objects that the caller releases with CFRelease.
//
// The functions and the two data symbols are exported by name from the platform library, so that
// the layer's ApplicationServices framework bundle answers CFBundleGetFunctionPointerForName and
// CFBundleGetDataPointerForName with them.
//
// Code that binds these names at run time, as code built for systems before 10.5 does, defines
// XCOD_LSSHAREDFILELIST_BY_NAME before including the umbrella headers and declares what it uses
// itself; it then sees none of this.
#ifndef XCOD_LSSHAREDFILELIST_H
#define XCOD_LSSHAREDFILELIST_H
#ifndef XCOD_LSSHAREDFILELIST_BY_NAME

#include <CarbonCore/Files.h>
#include <CoreFoundation/CoreFoundation.h>

XCOD_EXTERN_C_BEGIN

typedef struct OpaqueLSSharedFileListRef *LSSharedFileListRef;
typedef struct OpaqueLSSharedFileListItemRef *LSSharedFileListItemRef;
typedef struct OpaqueIconRef *IconRef;

// The list type of the session's login items.
XCOD_API extern CFStringRef kLSSharedFileListSessionLoginItems;
// Insert positions: after the last item, before the first one.
XCOD_API extern LSSharedFileListItemRef kLSSharedFileListItemLast;
XCOD_API extern LSSharedFileListItemRef kLSSharedFileListItemBeforeFirst;

// A list of the given type (only kLSSharedFileListSessionLoginItems is known; any other type, or
// list options, give null).
XCOD_API LSSharedFileListRef LSSharedFileListCreate(CFAllocatorRef inAllocator,
                                                    CFStringRef inListType, CFTypeRef listOptions);

// Inserts the object that inFSRef names after insertAfterThisItem (an item of the list,
// kLSSharedFileListItemLast or kLSSharedFileListItemBeforeFirst) and writes the list. An object
// already in the list is moved there and keeps its entry. Returns the item (the caller releases
// it), or null when the list, the reference or the position is not valid or the write fails.
// Display names, icons and properties are accepted and not kept.
XCOD_API LSSharedFileListItemRef LSSharedFileListInsertItemFSRef(
    LSSharedFileListRef inList, LSSharedFileListItemRef insertAfterThisItem,
    CFStringRef inDisplayName, IconRef inIconRef, const FSRef *inFSRef,
    CFDictionaryRef inPropertiesToSet, CFArrayRef inPropertiesToClear);

// Removes the item from the list and writes the list: noErr, paramErr for a list or item that is
// not one, fnfErr when the item is not in the list, ioErr when the list cannot be read or written.
XCOD_API OSStatus LSSharedFileListItemRemove(LSSharedFileListRef inList,
                                             LSSharedFileListItemRef inItem);

XCOD_EXTERN_C_END

#endif
#endif
