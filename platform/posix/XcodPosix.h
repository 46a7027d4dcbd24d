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

// --- Settings (as they stood when the platform call under way began, else read afresh) ---

// The index'th setting the layer reads from the environment, from 0: stores its variable's name,
// what it means and what holds when it is unset (each may be null), and returns 0; -1 past the
// last.
XCOD_API int XPSettingAt(int index, const char **name, const char **meaning, const char **fallback);

// XCOD_ROOT, or null when unset or empty.
XCOD_API const char *XPRootSetting(void);
// XCOD_SYSTEM_VERSION: stores the version and returns 0; -1 when the setting is "fail" or
// unreadable. Unset gives 0x1070.
XCOD_API int XPSystemVersion(UInt32 *version);
// XCOD_SYSTEM_ENCODING as a name: "macroman" (default), "macjapanese", "macchinesetrad",
// "mackorean", "macchinesesimp".
XCOD_API const char *XPSystemEncodingName(void);
// The names XCOD_SYSTEM_ENCODING knows, by index from 0; null past the last.
XCOD_API const char *XPSystemEncodingNameAt(int index);
// XCOD_SYSTEM_REGION, a Script Manager region code (e.g. 14 for Japan): stores it and returns 0;
// -1 when unset or not a number from -32768 to 32767 (the system encoding's own region is used).
XCOD_API int XPSystemRegion(SInt16 *region);
// The login name: XCOD_LOGIN when set (an empty value means "no login"), else libc's getlogin.
// Null when there is none.
XCOD_API const char *XPGetLogin(void);
// The user's name for the home folder: the login name, or the password entry's name of the real
// user id. Null when neither exists.
XCOD_API const char *XPUserName(void);
// XCOD_LAUNCHCTL, or "launchctl".
XCOD_API const char *XPLaunchctlTool(void);
// The group `name` as getgrnam_r finds it (same results), from the file XCOD_GROUP_FILE names (in
// /etc/group's format, read in place of the host's groups) when it is set. A group file that
// cannot be read answers its errno.
struct group;
XCOD_API int XPGetgrnam_r(const char *name, struct group *entry, char *buffer, size_t size,
                          struct group **result);

// --- Path-taking POSIX calls for the system's code (same results and errno as libc) ---
// A final "/" or "." is honoured as libc honours it: it asks for a folder, a final link followed
// (inside the root), and a final "." or ".." is that folder itself.

XCOD_API int XPLstat(const char *path, struct stat *st);
XCOD_API int XPStat(const char *path, struct stat *st);
XCOD_API int XPMkdir(const char *path, mode_t mode);
XCOD_API int XPChown(const char *path, uid_t owner, gid_t group);
// The owner of the object the path names itself, a symbolic link included, as lchown does.
XCOD_API int XPLchown(const char *path, uid_t owner, gid_t group);
// The owner of the regular file the path names; a symbolic link (ELOOP), there or as a folder on
// the way, a file with more than one name (EMLINK), or anything else that is not a regular file
// (EINVAL) is refused and left as it is.
XCOD_API int XPChownRegularFile(const char *path, uid_t owner, gid_t group);
XCOD_API int XPChmod(const char *path, mode_t mode);
XCOD_API int XPUnlink(const char *path);
XCOD_API int XPRmdir(const char *path);
XCOD_API int XPRename(const char *from, const char *to);

// --- Child processes (posix_spawn with an argument vector; no shell) ---
//
// argv[0] is looked up on PATH when it has no "/"; "ps" is the process list tool that XCOD_PS
// names, by default the layer's own process list, which
// takes the Mac's options a, x, c and -U USER and shows each process by its whole executable name
// and its arguments, paths below XCOD_ROOT as Mac paths. A Mac path on the emulated startup volume,
// as the program or as an argument, reaches the child as a host path inside XCOD_ROOT that leads
// nowhere outside it: symbolic links in it are followed inside the root before the child sees it.
// From a name that is missing, no folder or shut, the path is the child's kernel's to decide: it is
// handed as it stands (".." never above the root) until ".." comes back to a folder that exists,
// and a final "/" stays. A path whose links loop fails the start with ELOOP.

typedef struct XPChild XPChild;

// Starts argv with its standard output readable through XPChildStream. Returns null (errno set)
// when it cannot be started.
XCOD_API XPChild *XPPopenRead(const char *const argv[]);
// Starts `first` with its standard output going to the standard input of `second`, whose standard
// output is readable through XPChildStream. Null (errno set) when either cannot be started.
XCOD_API XPChild *XPPopenPipeline(const char *const first[], const char *const second[]);
XCOD_API FILE *XPChildStream(XPChild *child);
// Closes the stream, waits for the child (every stage of a pipeline) and returns the wait status
// of the last one as pclose does (-1 on error).
XCOD_API int XPPclose(XPChild *child);
// Reads the child's whole standard output (not to be mixed with reads of XPChildStream) into a
// NUL-terminated block from malloc, for at most `milliseconds` in all. Returns 0 with *out (freed
// by the caller) and *length set. Returns -1 with errno ETIMEDOUT when the output has not ended in
// time (the child is then killed, so that XPPclose returns at once), EFBIG past `limit` bytes, or
// the error of the read.
XCOD_API int XPChildReadAll(XPChild *child, int milliseconds, size_t limit, char **out,
                            size_t *length);
// Starts argv and waits for it; returns the wait status as system does, or -1 when it cannot start.
XCOD_API int XPRun(const char *const argv[]);
// XPRun with the child's standard output thrown away and, as its working folder, the folder
// `folder` (a Mac path whose last component is no link): opened once and held, so that a relative
// path in argv leads below it whatever another process does to the names on the way. The folder
// must be the caller's effective user's and closed to everyone else (no group or other rights),
// else -1 with EPERM and nothing is started.
XCOD_API int XPRunInPrivateFolder(const char *const argv[], const char *folder);
// XPRun with the child's standard error thrown away.
XCOD_API int XPRunDiscardingErrors(const char *const argv[]);
// Starts the program (a Mac path, no arguments) detached: in a session of its own, standard
// streams on /dev/null, a child of nobody here, so that the system reaps it when it ends. Stores
// its pid and returns 0, or -1 with errno as execve gives it (ENOENT, EACCES, ENOEXEC, ...;
// EISDIR for a folder).
XCOD_API int XPLaunchDetached(const char *program, pid_t *outPid);

XCOD_EXTERN_C_END

#endif
