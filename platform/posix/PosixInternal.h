// What the layer's own files share of the posix door: Mac path text handling, in-root resolution
// and the host path of what a Mac path names. Not for the system's code.
#ifndef XCOD_POSIX_INTERNAL_H
#define XCOD_POSIX_INTERNAL_H

#include "Settings.h"
#include "XcodPaths.h"

#include <stdint.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace xp
{

// The path with repeated '/' collapsed and "." components dropped ("" for an empty path). ".."
// stays: it is resolved by the file system, inside the emulated root where the path lies there.
std::string Tidy(const char *path);
// Tidy, with a final '/' where the path ends asking for a folder ("/", "." or ".." last), for the
// calls that honour it as libc does (Open, HostPathOf).
std::string TidyAsked(const char *path);
// The walk on descriptors (PathWalk.h) standing in for openat2: opens `rel` below `topFd` as openat
// would, links followed inside it unless `links` is false (ELOOP); with `names`, the names of the
// folders walked below `topFd` and of the object itself (each a folder or file, no link).
int WalkOpen(int topFd, const std::string &rel, int oflags, mode_t mode, bool links,
             std::vector<std::string> *names);
// The host form of a tidy Mac path inside the root for a child process: links followed inside the
// root, and from a name that is missing, no folder or shut, the text as it stands (".." never above
// the root) until ".." comes back; a final '/' where `folderEnd`. "" (errno set) on failure.
std::string HandedPath(const std::string &tidy, bool folderEnd);
// True when the tidy Mac path is "/" or lies below one of the startup volume's system folders.
bool OnStartupVolume(const std::string &tidy);
// True when the tidy Mac path lies on the emulated startup volume while XCOD_ROOT is set (so it is
// resolved inside the root).
bool InRoot(const std::string &tidy);
// The emulated root's host path without a trailing '/', "" when XCOD_ROOT is unset.
std::string RootPath();
// Opens a tidy Mac path (see XPOpen).
int Open(const std::string &tidy, int oflags, mode_t mode);
// Opens a tidy path with no symbolic link allowed anywhere on the way, the last component
// included (ELOOP, or the link itself where the kernel has no openat2): in the root from the root,
// elsewhere from the host's "/" (a relative path from the working folder).
int OpenWithoutLinks(const std::string &tidy, int oflags);
// Opens the folder holding the last component (O_PATH | O_DIRECTORY) and gives the component.
int OpenParent(const std::string &tidy, std::string *leaf);
// The host path at which a tidy path's object lies now (see XPHostPath), named by the layer's own
// walk: in the root (named as its setting gives it), links with the root as their "/" and ".."
// stopping at it; elsewhere from the host's "/" (a relative path from the working folder). False
// (errno set) on failure.
bool HostPathOf(const std::string &tidy, std::string *host);
// The host path of the running program's file; "" (errno set) on failure.
std::string RunningProgram();
// The Mac path of a host path (see XPMacPath).
std::string MacPathOf(const std::string &host);
// The File Manager's locked bit of `leaf` in the folder `dir` (not following a final link), and of
// an open file. A locked file is never rewritten, replaced or removed through the layer.
extern const char kLockedAttribute[];
bool LockedAt(int dir, const std::string &leaf);
bool LockedFd(int fd);
// Calls `each(context, ino, type, name)` (type as getdents gives it: DT_REG, DT_DIR, ...,
// DT_UNKNOWN) for the entries of the folder open at `folder`, "." and ".." left out, until it
// answers true; 0 or an errno.
typedef bool (*FolderEntryVisitor)(void *context, uint64_t ino, unsigned char type,
                                   const char *name);
int EachFolderEntry(int folder, FolderEntryVisitor each, void *context);
// The whole content of the regular file at the Mac path, at most maxBytes; false with errno set on
// failure (EINVAL for what is not a regular file, EFBIG past the limit). Never waits on a FIFO or
// reads a device.
bool ReadWholeFile(const std::string &macPath, std::string &out, size_t maxBytes);
// Files of the host machine, named by host paths: the text of one (as much as reads), its status
// (following links), the text of a symbolic link, whether it may be read. False (errno set) on
// failure.
bool ReadHostFile(const char *hostPath, std::string *text);
bool StatHostFile(const char *hostPath, struct stat *st);
bool ReadHostLink(const char *hostPath, std::string *target);
bool HostFileReadable(const char *hostPath);
// The working folder's host path as the kernel names it; false (errno set) on failure.
bool WorkingFolder(std::string *hostPath);
// Appends `line` to the host file (made 0644 where missing) in one write, outside the call table
// (neither counted nor failed by an injection); 0, or the errno of a file that cannot be opened.
int AppendUncounted(const char *hostPath, const std::string &line);
// Loads the program file at a Mac path with dlopen's `flags`, from the host path the layer's walk
// names, which `hostFile` receives; null on failure. LoadedLibrary: dlopen of a host path ("" for
// the running program).
void *LoadProgramFile(const std::string &macPath, int flags, std::string *hostFile);
void *LoadedLibrary(const std::string &hostFile, int flags);
// A tidy relative path taken from the working folder (a final '/' kept); false (errno set) when
// the working folder has no name.
bool MakeAbsolute(std::string *tidy);
// The Mac result code (the File Manager's) of an errno: noErr for 0, ioErr for one it does not
// know.
OSErr ErrFromErrno(int e);
// The result of a call that failed: its errno's code, ioErr where errno says nothing (never noErr).
OSErr ErrOfFailure();
// Makes `name` in the folder `dir` (it must not exist; 0600, no link followed) a copy of the
// regular file open at `in`: its data, every user attribute but the lock, and the double file of
// `fromLeaf` in `fromDir`. noErr, or the result of the step that failed with nothing of the copy
// left. RemoveCopy takes a copy made so away again, its double file with it.
OSErr CopyFileWhole(int in, int fromDir, const std::string &fromLeaf, int dir,
                    const std::string &name);
void RemoveCopy(int dir, const std::string &name);
// Closes a descriptor the back-end handed out (OpenSelf's, say).
void CloseFile(int fd);
// The block size, blocks and blocks free to this user of the file system holding the folder open
// at `dir`; false (errno set) when it cannot be read.
bool SpaceOf(int dir, UInt64 *unit, UInt64 *blocks, UInt64 *available);
// Failure injection for posix calls: true (errno set) when `call` is to fail now.
bool Injected(const char *call);

} // namespace xp

// Replaces the file at the Mac path with `bytes` whole (posix/AtomicReplace.cpp): a temporary file
// in the same folder, flushed and renamed over it, with the old file's owner (where this process
// may give it), mode and extended attributes; a symbolic link there is replaced itself. A new file
// gets `newMode`, exactly with kXcodReplaceExactMode, else before the file-creation mask; with
// kXcodReplaceKeepReferences the File Manager's references to the old file name the new one. 0, or
// an errno with the old file untouched: EISDIR for a folder, EINVAL for another kind of object,
// EPERM for a locked file. In a folder that this process may not write, a file it may write is
// rewritten in place.
enum { kXcodReplaceExactMode = 1, kXcodReplaceKeepReferences = 2 };
int XcodReplaceFile(const std::string &macPath, const void *bytes, size_t size, mode_t newMode,
                    unsigned flags);

#endif
