// The layer's door to Linux for the system's code: the machine's settings, the path-taking POSIX
// calls on Mac paths, and child processes without a shell. How Mac paths map onto host paths is the
// layer's own business (posix/XcodPaths.h).
//
// A Mac path below /Library, /System, /Users, /Applications or /Volumes lives under XCOD_ROOT (the
// host's / when unset) and is resolved inside it with openat2(RESOLVE_IN_ROOT), so ".." and
// absolute symbolic links stay inside the emulated tree. Every other absolute path is the host's.
#ifndef XCOD_POSIX_H
#define XCOD_POSIX_H

#include <CarbonCore/MacTypes.h>

#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>

XCOD_EXTERN_C_BEGIN

// --- Settings (read afresh on every call) ---

// XCOD_ROOT, or null when unset or empty.
XCOD_API const char *XPRootSetting(void);
// XCOD_SYSTEM_VERSION: stores the version and returns 0; -1 when the setting is "fail" or
// unreadable. Unset gives 0x1070.
XCOD_API int XPSystemVersion(UInt32 *version);
// XCOD_SYSTEM_ENCODING as a name: "macroman" (default), "macjapanese", "macchinesetrad",
// "mackorean", "macchinesesimp".
XCOD_API const char *XPSystemEncodingName(void);
// The login name: XCOD_LOGIN when set (an empty value means "no login"), else libc's getlogin.
// Null when there is none.
XCOD_API const char *XPGetLogin(void);
// The user's name for the home folder: the login name, or the password entry's name of the real
// user id. Null when neither exists.
XCOD_API const char *XPUserName(void);
// XCOD_LAUNCHCTL, or "launchctl".
XCOD_API const char *XPLaunchctlTool(void);

// --- Paths ---

// Kept here for the daemon stop, which hands its daemon's host path to a child; every other
// mapping call is the layer's own (posix/XcodPaths.h). Maps a Mac path as text, XCOD_ROOT put in
// front of a path on the emulated startup volume. Returns 0, or -1 with errno set (ERANGE when
// `out` is too small).
XCOD_API int XPMapPath(const char *macPath, char *out, size_t size);

// --- Path-taking POSIX calls for the system's code (same results and errno as libc) ---

XCOD_API int XPLstat(const char *path, struct stat *st);
XCOD_API int XPStat(const char *path, struct stat *st);
XCOD_API int XPMkdir(const char *path, mode_t mode);
XCOD_API int XPChown(const char *path, uid_t owner, gid_t group);
XCOD_API int XPChmod(const char *path, mode_t mode);
XCOD_API int XPUnlink(const char *path);
XCOD_API int XPRmdir(const char *path);
XCOD_API int XPRename(const char *from, const char *to);

// --- Child processes (posix_spawn with an argument vector; no shell) ---

typedef struct XPChild XPChild;

// Starts argv[0] (looked up on PATH when it has no "/") with its standard output readable through
// XPChildStream. Returns null when it cannot be started.
XCOD_API XPChild *XPPopenRead(const char *const argv[]);
XCOD_API FILE *XPChildStream(XPChild *child);
// Closes the stream, waits for the child and returns its wait status as pclose does (-1 on error).
XCOD_API int XPPclose(XPChild *child);
// Starts argv and waits for it; returns the wait status as system does, or -1 when it cannot start.
XCOD_API int XPRun(const char *const argv[]);

XCOD_EXTERN_C_END

#endif
