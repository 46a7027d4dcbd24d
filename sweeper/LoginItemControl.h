// Adding and removing a login item by the application's path, on every system version through the
// loginwindow preferences (LoginItems.h), and the two operations on the Launch Services shared file
// list of login items, whose functions are bound by name at run time from ApplicationServices.
#ifndef SWEEPER_LOGINITEMCONTROL_H
#define SWEEPER_LOGINITEMCONTROL_H

#include <CoreFoundation/CoreFoundation.h>

// The system version as Gestalt's 'sysv' gives it (0x1050 for 10.5), 0 when Gestalt fails.
SInt32 z_SystemVersion(void);

// Adds appPath to the user's login items unless an item with that path is there already.
// True when the item is in the list afterwards.
Boolean z_AddLoginItem(SInt32 osVersion, const char *appPath, CFStringRef user, UInt8 hide);

// Removes the first item with that path; from 10.5 on then gives the user's loginwindow
// preferences file back to the real user. True unless an argument is null or the removal failed.
Boolean z_RemoveLoginItem(SInt32 osVersion, const char *appPath, CFStringRef user);

// Removes appPath from the current user's and from all users' login items. 0, or -1 when appPath
// is null.
SInt32 macutil_LoginPrefDelete(const char *appPath);

// Inserts appPath at the end of the shared file list of login items. True when inserted.
Boolean z_AddLoginItem_AfterLeopard(const char *appPath);

// Removes appPath from the shared file list of login items. True when removed.
Boolean z_RemoveLoginItem_AfterLeopard(const char *appPath);

#endif
