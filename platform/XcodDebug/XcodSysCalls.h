// The Linux calls of the layer as tests see them: every file call the layer makes goes through one
// table (platform/posix/SysTable), which counts the calls by name and can make the Nth call of a
// name fail with an errno, or a read or write come back short, without touching the code under
// test.
//
//   XcodSysFailNth("fsync", 1, EIO);        // the next fsync answers -1 with EIO
//   XcodSysFailNth("pwrite", 2, ENOSPC);    // the second pwrite from now fails
//   XcodSysShortNth("pread", 1, 3);         // the next pread moves at most 3 bytes
//
// Names are the calls' own: openat, openat2, close, statx, getdents64, getxattrat, setxattrat,
// removexattrat, listxattrat, getxattr, setxattr, removexattr, listxattr, pread, pwrite, renameat2,
// unlinkat, mkdirat, symlinkat, readlinkat, linkat, utimensat, fsync, fdatasync, ftruncate,
// fallocate, copy_file_range, fchownat, fchmodat, fcntl, fadvise, sync_file_range, fstatfs, read,
// pipe2, getcwd, faccessat, mincore, cachestat, mknodat. The calls on a descriptor or a path
// (fgetxattr, lgetxattr, ...) count under the name of their family (getxattr, ...); fstatat counts
// as statx. A close made to fail still frees the descriptor, as the kernel's does.
#ifndef XCOD_SYSCALLS_H
#define XCOD_SYSCALLS_H

#include <CarbonCore/MacTypes.h>

XCOD_EXTERN_C_BEGIN

// Makes call `nth` (1 = the next one) of `name` fail with `err`. Returns 0, -1 for an unknown name.
XCOD_API int XcodSysFailNth(const char *name, int nth, int err);
// Makes call `nth` of a read or write (`pread`, `pwrite`, `read`) move at most `bytes` bytes.
XCOD_API int XcodSysShortNth(const char *name, int nth, long bytes);
// Drops every injection; returns how many were never used (and names them on standard error).
XCOD_API int XcodSysFailClear(void);
// How many calls of `name` the layer made since the process started (0 for an unknown name).
XCOD_API unsigned long XcodSysCallCount(const char *name);
// Calls `hook` with the call's name before each call the layer makes (after it is counted, before
// any injection), on the calling thread; null removes it. Calls the hook makes through the layer
// do not call it again. For tests that change the files between two calls.
typedef void (*XcodSysHook)(const char *name, void *context);
XCOD_API void XcodSysBeforeEach(XcodSysHook hook, void *context);
// The sum of all counts: what the layer asked of the kernel through its file calls.
XCOD_API unsigned long XcodSysCallTotal(void);

// What the File Manager's reference registry holds now (folders, renamed and long-named links):
// flat in the number of files handled, it drops what it no longer needs.
XCOD_API unsigned long XcodFileRegistrySize(void);

XCOD_EXTERN_C_END

#endif
