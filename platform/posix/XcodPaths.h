// Mac paths on the emulated startup volume, for the layer itself, the host stand-in and the tests:
// opening a Mac path where it lies, and turning Mac paths into host paths and back. Not for the
// system's code, which names files by Mac paths through XcodPosix.h and the File Manager.
//
// A Mac path below /Library, /System, /Users, /Applications or /Volumes lives under XCOD_ROOT (the
// host's / when unset) and is resolved inside it with openat2(RESOLVE_IN_ROOT), so ".." and
// absolute symbolic links stay inside the emulated tree. Every other absolute path is the host's.
#ifndef XCOD_PATHS_H
#define XCOD_PATHS_H

#include "XcodPosix.h"

XCOD_EXTERN_C_BEGIN

// --- Paths ---

// True when the Mac path lies on the emulated startup volume (below one of its system folders).
XCOD_API Boolean XPIsOnStartupVolume(const char *macPath);
// Opens a Mac path as open(2) would (all components resolved; O_NOFOLLOW is honoured for the last
// one). Returns the descriptor, or -1 with errno set.
XCOD_API int XPOpen(const char *macPath, int oflags, mode_t mode);
// Opens the folder that holds the path's last component (O_PATH | O_DIRECTORY) and copies the last
// component into `leaf`. Returns the folder's descriptor, or -1 with errno set (ENAMETOOLONG when
// `leaf` is too small). For "/" the folder is the root itself and the leaf is ".".
XCOD_API int XPOpenParent(const char *macPath, char *leaf, size_t leafSize);
// The host path at which a Mac path's object lies now (symbolic links inside the emulated tree are
// resolved the way the Mac would resolve them), named by the layer's own walk: below XCOD_ROOT as
// the setting names it, elsewhere with every link resolved. Returns 0, or -1 with errno set.
XCOD_API int XPHostPath(const char *macPath, char *out, size_t size);
// The Mac path of a host path: below XCOD_ROOT's system folders the root is taken off, else the
// path stays. Returns 0, or -1 with errno set (ERANGE when `out` is too small).
XCOD_API int XPMacPath(const char *hostPath, char *out, size_t size);
// The descriptor of the emulated root folder (O_PATH | O_DIRECTORY), opened afresh; -1 on failure.
XCOD_API int XPOpenRoot(void);
// The host path a Mac path names, mapped as text without resolving anything (XCOD_ROOT put in
// front of a path on the emulated startup volume), for paths that need not exist yet. Returns 0,
// or -1 with errno set (ERANGE when `out` is too small).
XCOD_API int XPMapPath(const char *macPath, char *out, size_t size);
// The Mac path of the user's home folder, "/Users/<XPUserName()>". Returns 0, or -1 with errno set
// (ENOENT when there is no user name, ERANGE when `out` is too small).
XCOD_API int XPUserHomePath(char *out, size_t size);

XCOD_EXTERN_C_END

#endif
