// CFPreferences: per-application preference domains kept in property-list files, current user /
// any host in /Users/<user>/Library/Preferences/<app>.plist and any user / current host in
// /Library/Preferences/<app>.plist (Mac paths on the emulated startup volume).
#ifndef XCOD_CFPREFERENCES_H
#define XCOD_CFPREFERENCES_H

#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFString.h>

XCOD_EXTERN_C_BEGIN

// Constant strings; callers may compare them by identity.
XCOD_API extern const CFStringRef kCFPreferencesAnyApplication;
XCOD_API extern const CFStringRef kCFPreferencesCurrentApplication;
XCOD_API extern const CFStringRef kCFPreferencesAnyHost;
XCOD_API extern const CFStringRef kCFPreferencesCurrentHost;
XCOD_API extern const CFStringRef kCFPreferencesAnyUser;
XCOD_API extern const CFStringRef kCFPreferencesCurrentUser;

// The value of key in the domain (a new object the caller releases), or null when the domain has
// none, its file is missing or is not a property list. Values set but not yet synchronised are
// answered too. Domains other than (current user, any host) and (any user, current host) hold
// only values set in this process.
XCOD_API CFPropertyListRef CFPreferencesCopyValue(CFStringRef key, CFStringRef applicationID,
                                                  CFStringRef userName, CFStringRef hostName);
// Keeps the value (null: removes the key) until the domain is synchronised.
XCOD_API void CFPreferencesSetValue(CFStringRef key, CFPropertyListRef value,
                                    CFStringRef applicationID, CFStringRef userName,
                                    CFStringRef hostName);
// Writes the domain, holding its update lock (below) from reading the file to renaming the new
// one into place: the file as it is now with the pending changes merged in key by key, in the
// file's format (binary stays binary; XML, or a new file, is XML unless a value needs binary), to a
// temporary file in the same folder with the old file's owner, group, mode and extended
// attributes, flushed and renamed over the old one. False (and
// nothing written) when the existing file is not a property list or the write fails; the pending
// changes are then kept.
XCOD_API Boolean CFPreferencesSynchronize(CFStringRef applicationID, CFStringRef userName,
                                          CFStringRef hostName);

// The layer's own, for an update made of several calls (values read, changed and written back):
// begins it by taking the domain's update lock, which every process's synchronize of the domain
// takes too, so that no other process writes the domain until the matching end; the calls in
// between (reads and synchronizes of the domain) work as always. The domain's folder is made as
// its first write would make it. Where no lock can be had without harm (a folder this process may
// not write, a lock file that is not the domain's own) the update goes on unlocked: still true.
// False when the domain is refused or the lock cannot be taken (nothing is then held, and there is
// no end to call). Begins may nest in one thread; another thread's begin waits.
XCOD_API Boolean XcodPreferencesBeginUpdate(CFStringRef applicationID, CFStringRef userName,
                                            CFStringRef hostName);
XCOD_API void XcodPreferencesEndUpdate(CFStringRef applicationID, CFStringRef userName,
                                       CFStringRef hostName);

// The current user / any host domain.
XCOD_API CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID);
XCOD_API void CFPreferencesSetAppValue(CFStringRef key, CFPropertyListRef value,
                                       CFStringRef applicationID);
XCOD_API Boolean CFPreferencesAppSynchronize(CFStringRef applicationID);

XCOD_EXTERN_C_END

#endif
