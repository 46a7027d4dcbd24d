// Login items in the loginwindow preferences, read and written through CFPreferences: the list
// under "AutoLaunchedApplicationDictionary" of the application "loginwindow", each item a
// dictionary with "Path" (string) and "Hide" (Boolean). Items carrying other keys are kept as they
// are.
#include "LoginItems.h"

#include <posix/XcodPosix.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define kLoginWindowAppName "loginwindow"
#define kLoginItemsKeyName "AutoLaunchedApplicationDictionary"
#define kLoginItemPathKeyName "Path"
#define kLoginItemHideKeyName "Hide"

// The text that ReturnLoginItemPropertyAtIndex hands out: at most 1024 characters and the NUL.
static char ReturnCharacterArray[1025];

void z_ErrorLine(const char *api, int line, int err)
{
    fprintf(stderr, "ERROR: api = %s, line = %d, err = %d\n", api, line, err);
}

// The host domain paired with a user domain; false for a user domain that is refused.
static Boolean z_HostForUser(CFStringRef user, CFStringRef *host)
{
    if (user != NULL && user == kCFPreferencesCurrentUser) {
        *host = kCFPreferencesAnyHost;
        return true;
    }
    if (user != NULL && user == kCFPreferencesAnyUser) {
        *host = kCFPreferencesCurrentHost;
        return true;
    }
    return false;
}

static CFStringRef z_CreateASCIIString(const char *text)
{
    return CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingASCII);
}

// What the domain holds under the login items key.
typedef enum { kListNone, kListArray, kListForeign } ListState;

// Copies the login items of a domain pair. The result belongs to the caller and is non-null only
// for kListArray; kListForeign means the key holds something that is not an array (left alone).
static ListState z_CopyLoginItems(CFStringRef user, CFStringRef host, CFArrayRef *list)
{
    *list = NULL;
    CFStringRef key = z_CreateASCIIString(kLoginItemsKeyName);
    CFStringRef app = z_CreateASCIIString(kLoginWindowAppName);
    CFPropertyListRef value = NULL;
    if (key != NULL && app != NULL)
        value = CFPreferencesCopyValue(key, app, user, host);
    if (key != NULL)
        CFRelease(key);
    if (app != NULL)
        CFRelease(app);
    if (value == NULL)
        return kListNone;
    if (CFGetTypeID(value) != CFArrayGetTypeID()) {
        CFRelease(value);
        return kListForeign;
    }
    *list = (CFArrayRef)value;
    return kListArray;
}

// Sets the list as the key's new value and writes the domain out. True when synchronised.
static Boolean z_WriteLoginItems(CFArrayRef list, CFStringRef user, CFStringRef host)
{
    Boolean result = false;
    CFStringRef key = z_CreateASCIIString(kLoginItemsKeyName);
    CFStringRef app = z_CreateASCIIString(kLoginWindowAppName);
    if (key != NULL && app != NULL) {
        CFPreferencesSetValue(key, list, app, user, host);
        result = CFPreferencesSynchronize(app, user, host);
    }
    if (key != NULL)
        CFRelease(key);
    if (app != NULL)
        CFRelease(app);
    return result;
}

Boolean z_LoginPrefUnreadable(CFStringRef user)
{
    CFStringRef host;
    if (!z_HostForUser(user, &host))
        return false;
    // With no change pending, synchronising only reads the domain back from its file.
    CFStringRef app = z_CreateASCIIString(kLoginWindowAppName);
    Boolean unreadable = app == NULL || !CFPreferencesSynchronize(app, user, host);
    if (app != NULL)
        CFRelease(app);
    return unreadable;
}

// The Mac path of the domain's loginwindow preferences file into `path`; false when there is none.
static Boolean z_LoginPrefPath(CFStringRef user, char *path, size_t size)
{
    CFStringRef host;
    if (!z_HostForUser(user, &host))
        return false;
    int length;
    if (user == kCFPreferencesAnyUser) {
        length = snprintf(path, size, "/Library/Preferences/%s.plist", kLoginWindowAppName);
    } else {
        // The user's file is the one of the home folder the preferences are kept in.
        const char *name = XPUserName();
        if (name == NULL || *name == '\0' || strchr(name, '/') != NULL)
            return false;
        length = snprintf(path, size, "/Users/%s/Library/Preferences/%s.plist", name,
                          kLoginWindowAppName);
    }
    return length > 0 && (size_t)length < size;
}

Boolean z_LoginPrefIsLink(CFStringRef user)
{
    char path[2048];
    struct stat st;
    return z_LoginPrefPath(user, path, sizeof path) && XPLstat(path, &st) == 0 &&
           S_ISLNK(st.st_mode);
}

Boolean z_LoginPrefPresent(CFStringRef user)
{
    char path[2048];
    struct stat st;
    return z_LoginPrefPath(user, path, sizeof path) && XPLstat(path, &st) == 0;
}

Boolean z_LoginPrefBeginUpdate(CFStringRef user)
{
    CFStringRef host;
    if (!z_HostForUser(user, &host))
        return true;
    CFStringRef app = z_CreateASCIIString(kLoginWindowAppName);
    Boolean begun = app != NULL && XcodPreferencesBeginUpdate(app, user, host);
    if (app != NULL)
        CFRelease(app);
    return begun;
}

void z_LoginPrefEndUpdate(CFStringRef user)
{
    CFStringRef host;
    if (!z_HostForUser(user, &host))
        return;
    CFStringRef app = z_CreateASCIIString(kLoginWindowAppName);
    if (app != NULL) {
        XcodPreferencesEndUpdate(app, user, host);
        CFRelease(app);
    }
}

Boolean AddLoginItemWithPropertiesToUser(CFStringRef user, const char *appPath, UInt8 hide)
{
    CFBooleanRef hideValue = hide == 1 ? kCFBooleanTrue : kCFBooleanFalse;
    CFStringRef host;
    if (!z_HostForUser(user, &host) || appPath == NULL)
        return false;

    CFArrayRef list = NULL;
    ListState state = z_CopyLoginItems(user, host, &list);
    if (state == kListForeign)
        return false; // not a list of login items: nothing of it may be lost
    if (state == kListNone) {
        list = CFArrayCreate(kCFAllocatorDefault, NULL, 0, &kCFTypeArrayCallBacks);
        if (list == NULL)
            return false;
    }

    Boolean result = false;
    CFMutableArrayRef newList = CFArrayCreateMutableCopy(kCFAllocatorDefault, 0, list);
    CFMutableDictionaryRef item = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFStringRef hideKey = z_CreateASCIIString(kLoginItemHideKeyName);
    CFStringRef pathKey = z_CreateASCIIString(kLoginItemPathKeyName);
    CFStringRef path = z_CreateASCIIString(appPath);
    if (newList != NULL && item != NULL && hideKey != NULL && pathKey != NULL && path != NULL) {
        CFDictionarySetValue(item, hideKey, hideValue);
        CFDictionarySetValue(item, pathKey, path);
        CFArrayAppendValue(newList, item);
        result = z_WriteLoginItems(newList, user, host);
    }
    if (path != NULL)
        CFRelease(path);
    if (pathKey != NULL)
        CFRelease(pathKey);
    if (hideKey != NULL)
        CFRelease(hideKey);
    if (item != NULL)
        CFRelease(item);
    if (newList != NULL)
        CFRelease(newList);
    CFRelease(list);
    return result;
}

SInt32 GetCountOfLoginItems(CFStringRef user)
{
    CFStringRef host;
    if (!z_HostForUser(user, &host))
        return 0;
    CFArrayRef list = NULL;
    if (z_CopyLoginItems(user, host, &list) != kListArray)
        return 0;
    SInt32 count = (SInt32)CFArrayGetCount(list);
    CFRelease(list);
    return count;
}

// Cuts the buffer at every "/" and returns the last non-empty piece, or null when there is none.
static char *z_LastPathComponent(char *buffer)
{
    char *last = NULL;
    char *piece = buffer;
    for (char *p = buffer;; p++) {
        if (*p == '/' || *p == '\0') {
            Boolean end = *p == '\0';
            *p = '\0';
            if (*piece != '\0')
                last = piece;
            if (end)
                break;
            piece = p + 1;
        }
    }
    return last;
}

char *ReturnLoginItemPropertyAtIndex(CFStringRef user, SInt32 property, SInt32 index)
{
    CFStringRef host;
    if (property < kLoginItemPropertyPath || property > kLoginItemPropertyHide || index < 0 ||
        !z_HostForUser(user, &host))
        return NULL;

    CFArrayRef list = NULL;
    if (z_CopyLoginItems(user, host, &list) != kListArray)
        return NULL;

    char *result = NULL;
    CFDictionaryRef item = NULL;
    if (index < CFArrayGetCount(list))
        item = (CFDictionaryRef)CFArrayGetValueAtIndex(list, index);
    if (item != NULL && CFGetTypeID(item) == CFDictionaryGetTypeID()) {
        if (property == kLoginItemPropertyHide) {
            CFStringRef hideKey = z_CreateASCIIString(kLoginItemHideKeyName);
            CFTypeRef hide = hideKey != NULL ? CFDictionaryGetValue(item, hideKey) : NULL;
            if (hide == kCFBooleanTrue) {
                strcpy(ReturnCharacterArray, "true");
                result = ReturnCharacterArray;
            } else if (hide == kCFBooleanFalse) {
                strcpy(ReturnCharacterArray, "false");
                result = ReturnCharacterArray;
            }
            if (hideKey != NULL)
                CFRelease(hideKey);
        } else {
            CFStringRef pathKey = z_CreateASCIIString(kLoginItemPathKeyName);
            CFTypeRef path = pathKey != NULL ? CFDictionaryGetValue(item, pathKey) : NULL;
            if (path != NULL && CFGetTypeID(path) == CFStringGetTypeID()) {
                if (CFStringGetCString((CFStringRef)path, ReturnCharacterArray,
                                       sizeof ReturnCharacterArray, kCFStringEncodingASCII)) {
                    if (property == kLoginItemPropertyPath)
                        result = ReturnCharacterArray;
                    else
                        result = z_LastPathComponent(ReturnCharacterArray);
                } else {
                    // No text, and no part of one left for a later caller to take.
                    memset(ReturnCharacterArray, 0, sizeof ReturnCharacterArray);
                }
            }
            if (pathKey != NULL)
                CFRelease(pathKey);
        }
    }
    CFRelease(list);
    return result;
}

Boolean RemoveLoginItemAtIndex(CFStringRef user, SInt32 index)
{
    if (index < 0 || index > GetCountOfLoginItems(user) - 1)
        return false;
    CFStringRef host;
    if (!z_HostForUser(user, &host))
        return false;
    CFArrayRef list = NULL;
    if (z_CopyLoginItems(user, host, &list) != kListArray)
        return false;

    Boolean result = false;
    CFMutableArrayRef newList = CFArrayCreateMutableCopy(kCFAllocatorDefault, 0, list);
    // The list is read afresh: it may have become shorter since it was counted.
    if (newList != NULL && index < CFArrayGetCount(newList)) {
        CFArrayRemoveValueAtIndex(newList, index);
        result = z_WriteLoginItems(newList, user, host);
    }
    if (newList != NULL)
        CFRelease(newList);
    CFRelease(list);
    return result;
}

SInt32 z_LoginPrefCheck(SInt32 osVersion, const char *appPath, CFStringRef user)
{
    (void)osVersion;
    if (appPath == NULL || user == NULL) {
        z_ErrorLine("z_LoginPrefCheck", 1, 0);
        return -1;
    }
    SInt32 count = GetCountOfLoginItems(user);
    for (SInt32 index = 0; index < count; index++) {
        const char *path = ReturnLoginItemPropertyAtIndex(user, kLoginItemPropertyPath, index);
        if (path != NULL && strcmp(path, appPath) == 0)
            return index;
    }
    return -1;
}

SInt32 z_LoginPrefChangeMode(SInt32 osVersion)
{
    if (osVersion <= 0x104F)
        return 0;
    char *path = (char *)calloc(2048, 1);
    if (path == NULL) {
        z_ErrorLine("z_LoginPrefChangeMode", 1, 0);
        return -1;
    }
    // Without a login name (or with one that is no name at all) there is no user's file.
    const char *login = XPGetLogin();
    if (login == NULL || *login == '\0' || strchr(login, '/') != NULL) {
        z_ErrorLine("z_LoginPrefChangeMode", 2, 0);
        free(path);
        return -1;
    }
    int length =
        snprintf(path, 2048, "/Users/%s/Library/Preferences/%s.plist", login, kLoginWindowAppName);
    if (length < 0 || length >= 2048) {
        z_ErrorLine("z_LoginPrefChangeMode", 3, 0);
        free(path);
        return -1;
    }
    // The file itself: a link put in its place (or a folder) is not handed to anyone.
    (void)XPChownRegularFile(path, getuid(), (gid_t)-1);
    free(path);
    return 0;
}
