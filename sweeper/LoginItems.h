// Login items kept in the loginwindow preferences ("AutoLaunchedApplicationDictionary"): append an
// item, count them, read one property of an item, remove one by index, find one by its path, and
// hand the user's loginwindow preferences file back to the process's real user.
//
// `user` is kCFPreferencesCurrentUser (paired with kCFPreferencesAnyHost) or kCFPreferencesAnyUser
// (paired with kCFPreferencesCurrentHost), compared by identity; any other value is refused and the
// preferences are not touched.
#ifndef SWEEPER_LOGINITEMS_H
#define SWEEPER_LOGINITEMS_H

#include <CoreFoundation/CoreFoundation.h>

// Writes an error line of the login-item utilities to the standard error stream:
// "ERROR: api = <api>, line = <line>, err = <err>".
void z_ErrorLine(const char *api, int line, int err);

// Property selectors of ReturnLoginItemPropertyAtIndex.
enum {
    kLoginItemPropertyPath = 1, // the item's path
    kLoginItemPropertyName = 2, // the last non-empty component of the item's path
    kLoginItemPropertyHide = 3  // "true" or "false"
};

// Appends an item {Hide, Path} at the end of the list (Hide is true only for `hide` == 1).
// True when the list was written and synchronised.
Boolean AddLoginItemWithPropertiesToUser(CFStringRef user, const char *appPath, UInt8 hide);

// The number of items; 0 when there is no list or `user` is refused.
SInt32 GetCountOfLoginItems(CFStringRef user);

// One property of the item at `index`, as text in a process-wide static buffer that the next call
// overwrites; null when the selector, index, user, item or property is not there.
char *ReturnLoginItemPropertyAtIndex(CFStringRef user, SInt32 property, SInt32 index);

// Removes the item at `index`. True when the list was written and synchronised.
Boolean RemoveLoginItemAtIndex(CFStringRef user, SInt32 index);

// The index of the first item whose path equals `appPath` byte for byte, or -1.
SInt32 z_LoginPrefCheck(SInt32 osVersion, const char *appPath, CFStringRef user);

// True when the domain's loginwindow preferences file is there but cannot be read (it is not a
// property list, say). A missing file reads as an empty domain, and a refused `user` has no file:
// both give false.
Boolean z_LoginPrefUnreadable(CFStringRef user);

// True when the domain's loginwindow preferences file is a symbolic link. A refused `user`, or a
// current user without a name, has no file: false.
Boolean z_LoginPrefIsLink(CFStringRef user);

// True when the domain's loginwindow preferences file is there (whatever it is). A refused `user`,
// or a current user without a name, has no file: false.
Boolean z_LoginPrefPresent(CFStringRef user);

// Begins one update of the domain's login items (read, change, write): until the matching
// z_LoginPrefEndUpdate no other process writes the domain's loginwindow preferences. True when
// begun (a refused `user` has nothing to hold: true); false when the domain cannot be held, and
// there is then no end to call.
Boolean z_LoginPrefBeginUpdate(CFStringRef user);
void z_LoginPrefEndUpdate(CFStringRef user);

// From 10.5 on, gives /Users/<login>/Library/Preferences/loginwindow.plist to the real user id
// when it is a regular file of that one name, reached through no symbolic link (a link there or
// on the way is not followed, and what it leads to is left as it is).
// 0, or -1 when its buffer cannot be allocated or there is no login name.
SInt32 z_LoginPrefChangeMode(SInt32 osVersion);

#endif
