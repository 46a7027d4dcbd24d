// Login item add and remove by path across system versions. The loginwindow preferences carry the
// items on every version; from 10.5 on a removal hands the user's preferences file back to the real
// user. The shared-file-list operations bind their Launch Services functions and data by name from
// the ApplicationServices framework bundle and call nothing that was not found. An add or removal
// looks the item up and changes the list within one update of the domain, so processes changing
// the list at once lose none of each other's items.
//
// The shared file list is not declared to this file: like code built for systems before 10.5, it
// declares the types and procedure pointers it binds itself.
#define XCOD_LSSHAREDFILELIST_BY_NAME

#include "LoginItemControl.h"
#include "LoginItems.h"

#include <Carbon/Carbon.h>

typedef struct OpaqueLSSharedFileListRef *LSSharedFileListRef;
typedef struct OpaqueLSSharedFileListItemRef *LSSharedFileListItemRef;
typedef struct OpaqueIconRef *IconRef;

// The values last read from the ApplicationServices data symbols of the same names; written by
// z_AddLoginItem_AfterLeopard and z_RemoveLoginItem_AfterLeopard before they use them.
static CFStringRef kLSSharedFileListSessionLoginItems = NULL;
static LSSharedFileListItemRef kLSSharedFileListItemLast = NULL;

#define kApplicationServicesPath "/System/Library/Frameworks/ApplicationServices.framework"

typedef LSSharedFileListRef (*LSSharedFileListCreateProcPtr)(CFAllocatorRef inAllocator,
                                                             CFStringRef inListType,
                                                             CFTypeRef listOptions);
typedef LSSharedFileListItemRef (*LSSharedFileListInsertItemFSRefProcPtr)(
    LSSharedFileListRef inList, LSSharedFileListItemRef insertAfterThisItem,
    CFStringRef inDisplayName, IconRef inIconRef, const FSRef *inFSRef,
    CFDictionaryRef inPropertiesToSet, CFArrayRef inPropertiesToClear);
typedef OSStatus (*LSSharedFileListItemRemoveProcPtr)(LSSharedFileListRef inList,
                                                      LSSharedFileListItemRef inItem);

SInt32 z_SystemVersion(void)
{
    SInt32 version = 0;
    if (Gestalt(gestaltSystemVersion, &version) != noErr)
        version = 0;
    return version;
}

Boolean z_AddLoginItem(SInt32 osVersion, const char *appPath, CFStringRef user, UInt8 hide)
{
    if (appPath == NULL || user == NULL) {
        z_ErrorLine("z_AddLoginItem", 1, 0);
        return false;
    }
    // Looked up and added within one update, so that another process's change at the same
    // moment is neither lost nor doubled.
    if (!z_LoginPrefBeginUpdate(user)) {
        z_ErrorLine("z_AddLoginItem", 2, 0);
        return false;
    }
    Boolean result = z_LoginPrefCheck(osVersion, appPath, user) != -1 ||
                     AddLoginItemWithPropertiesToUser(user, appPath, hide);
    z_LoginPrefEndUpdate(user);
    return result;
}

Boolean z_RemoveLoginItem(SInt32 osVersion, const char *appPath, CFStringRef user)
{
    if (appPath == NULL || user == NULL) {
        z_ErrorLine("z_RemoveLoginItem", 1, 0);
        return false;
    }
    // No file, no list: nothing to remove (and no folder made to hold the update).
    if (!z_LoginPrefPresent(user))
        return true;
    // Found and removed within one update, so that the index still names the item when it is
    // removed and another process's change at the same moment is kept.
    if (!z_LoginPrefBeginUpdate(user)) {
        z_ErrorLine("z_RemoveLoginItem", 5, 0);
        return false;
    }
    SInt32 index = z_LoginPrefCheck(osVersion, appPath, user);
    Boolean removed = false;
    if (index == -1) {
        // Not found is only a success when the list could be read: an unreadable preferences
        // file reads as "no list" and stays as it is.
        Boolean unreadable = z_LoginPrefUnreadable(user);
        z_LoginPrefEndUpdate(user);
        if (unreadable) {
            z_ErrorLine("z_RemoveLoginItem", 3, 0);
            return false;
        }
        return true;
    }
    // A preferences file that is a link is not ours to replace by a file of its own, nor to write
    // through to what it points at.
    if (z_LoginPrefIsLink(user))
        z_ErrorLine("z_RemoveLoginItem", 4, 0);
    else
        removed = RemoveLoginItemAtIndex(user, index);
    z_LoginPrefEndUpdate(user);
    if (!removed)
        return false;
    SInt32 err = z_LoginPrefChangeMode(osVersion);
    if (err != 0)
        z_ErrorLine("z_RemoveLoginItem", 2, (int)err);
    return true;
}

SInt32 macutil_LoginPrefDelete(const char *appPath)
{
    if (appPath == NULL) {
        z_ErrorLine("macutil_LoginPrefDelete", 1, 0);
        return -1;
    }
    SInt32 osVersion = z_SystemVersion();
    (void)z_RemoveLoginItem(osVersion, appPath, kCFPreferencesCurrentUser);
    (void)z_RemoveLoginItem(osVersion, appPath, kCFPreferencesAnyUser);
    return 0;
}

// What the shared-file-list operations bind from ApplicationServices.
typedef struct {
    CFURLRef url;
    CFBundleRef bundle;
    LSSharedFileListCreateProcPtr create;
    LSSharedFileListInsertItemFSRefProcPtr insertItemFSRef;
    LSSharedFileListItemRemoveProcPtr itemRemove;
} SharedFileListProcs;

typedef enum { kBindDone, kBindNoBundle, kBindNoName } BindResult;

// Opens the framework bundle, looks up the functions (the removal only when asked for) and reads
// the two data values into the process-wide variables.
static BindResult z_BindSharedFileList(SharedFileListProcs *procs, Boolean wantRemove)
{
    procs->url = CFURLCreateWithString(kCFAllocatorDefault, CFSTR(kApplicationServicesPath), NULL);
    procs->bundle = NULL;
    procs->create = NULL;
    procs->insertItemFSRef = NULL;
    procs->itemRemove = NULL;
    if (procs->url != NULL)
        procs->bundle = CFBundleCreate(kCFAllocatorDefault, procs->url);
    if (procs->bundle == NULL)
        return kBindNoBundle;

    procs->create = (LSSharedFileListCreateProcPtr)CFBundleGetFunctionPointerForName(
        procs->bundle, CFSTR("LSSharedFileListCreate"));
    procs->insertItemFSRef =
        (LSSharedFileListInsertItemFSRefProcPtr)CFBundleGetFunctionPointerForName(
            procs->bundle, CFSTR("LSSharedFileListInsertItemFSRef"));
    if (wantRemove)
        procs->itemRemove = (LSSharedFileListItemRemoveProcPtr)CFBundleGetFunctionPointerForName(
            procs->bundle, CFSTR("LSSharedFileListItemRemove"));
    if (procs->create == NULL || procs->insertItemFSRef == NULL ||
        (wantRemove && procs->itemRemove == NULL))
        return kBindNoName;

    CFStringRef *listType = (CFStringRef *)CFBundleGetDataPointerForName(
        procs->bundle, CFSTR("kLSSharedFileListSessionLoginItems"));
    LSSharedFileListItemRef *itemLast = (LSSharedFileListItemRef *)CFBundleGetDataPointerForName(
        procs->bundle, CFSTR("kLSSharedFileListItemLast"));
    if (listType == NULL || itemLast == NULL)
        return kBindNoName;
    kLSSharedFileListSessionLoginItems = *listType;
    kLSSharedFileListItemLast = *itemLast;
    if (kLSSharedFileListSessionLoginItems == NULL || kLSSharedFileListItemLast == NULL)
        return kBindNoName;
    return kBindDone;
}

// Releases the bundle and the URL, the bundle last but one and the URL last.
static void z_UnbindSharedFileList(SharedFileListProcs *procs)
{
    if (procs->bundle != NULL)
        CFRelease(procs->bundle);
    if (procs->url != NULL)
        CFRelease(procs->url);
}

Boolean z_AddLoginItem_AfterLeopard(const char *appPath)
{
    SharedFileListProcs procs;
    Boolean result = false;
    BindResult bound = z_BindSharedFileList(&procs, false);
    if (bound == kBindNoBundle) {
        z_ErrorLine("z_AddLoginItem_AfterLeopard", 1, 0);
    } else if (bound == kBindNoName) {
        z_ErrorLine("z_AddLoginItem_AfterLeopard", 2, 0);
    } else {
        FSRef ref;
        if (appPath != NULL && FSPathMakeRef((const UInt8 *)appPath, &ref, NULL) == noErr) {
            LSSharedFileListRef list =
                procs.create(kCFAllocatorDefault, kLSSharedFileListSessionLoginItems, NULL);
            if (list == NULL) {
                z_ErrorLine("z_AddLoginItem_AfterLeopard", 3, 0);
            } else {
                LSSharedFileListItemRef item = procs.insertItemFSRef(
                    list, kLSSharedFileListItemLast, NULL, NULL, &ref, NULL, NULL);
                if (item == NULL) {
                    z_ErrorLine("z_AddLoginItem_AfterLeopard", 4, 0);
                } else {
                    CFRelease(item);
                    result = true;
                }
                CFRelease(list);
            }
        }
    }
    z_UnbindSharedFileList(&procs);
    return result;
}

Boolean z_RemoveLoginItem_AfterLeopard(const char *appPath)
{
    SharedFileListProcs procs;
    Boolean result = false;
    FSRef ref;
    if (z_BindSharedFileList(&procs, true) == kBindDone && appPath != NULL &&
        FSPathMakeRef((const UInt8 *)appPath, &ref, NULL) == noErr) {
        LSSharedFileListRef list =
            procs.create(kCFAllocatorDefault, kLSSharedFileListSessionLoginItems, NULL);
        if (list != NULL) {
            // Inserting an item that is already there hands back that item.
            LSSharedFileListItemRef item = procs.insertItemFSRef(list, kLSSharedFileListItemLast,
                                                                 NULL, NULL, &ref, NULL, NULL);
            if (item != NULL) {
                result = procs.itemRemove(list, item) == 0;
                CFRelease(item);
            }
            CFRelease(list);
        }
    }
    z_UnbindSharedFileList(&procs);
    return result;
}
