// The one table of Linux calls behind the layer's file code. Every call goes through here, so
// tests can fail the Nth call of a name with an errno (XcodDebug/XcodSysCalls.h) and benchmarks
// can count what each File Manager call costs. Each function answers as the kernel call does
// (-1 with errno set on failure). Internal to the layer.
#ifndef XCOD_SYS_TABLE_H
#define XCOD_SYS_TABLE_H

#ifndef XCOD_BACKEND_INTERNALS
#error "internal to the back-end (platform/posix): ask it through posix/PosixInternal.h"
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

struct open_how;
struct statfs;

namespace sys
{

int openat(int dir, const char *path, int flags, mode_t mode = 0);
// openat2 with `resolve` flags (RESOLVE_*); ENOSYS where the kernel has none.
int openat2(int dir, const char *path, int flags, mode_t mode, uint64_t resolve);
int close(int fd);
int statx(int dir, const char *path, int flags, unsigned mask, struct statx *out);
// Raw directory entries (struct linux_dirent64) into `buf`; 0 at the end.
long getdents64(int fd, void *buf, size_t size);
// Extended attributes of `path` in `dir` (AT_EMPTY_PATH for `dir` itself, which may be O_PATH),
// never following a final link. ENOSYS where the kernel has no *xattrat calls (then NoXattrAt()
// is true and the caller goes by a path with the l*xattr calls: the name in the folder's
// descriptor through /proc).
ssize_t getxattrat(int dir, const char *path, int atFlags, const char *name, void *value,
                   size_t size);
int setxattrat(int dir, const char *path, int atFlags, const char *name, const void *value,
               size_t size, int flags);
ssize_t listxattrat(int dir, const char *path, int atFlags, char *list, size_t size);
ssize_t llistxattr(const char *path, char *list, size_t size);
int removexattrat(int dir, const char *path, int atFlags, const char *name);
// True once the kernel has said it has no *xattrat calls.
bool NoXattrAt();
ssize_t flistxattr(int fd, char *list, size_t size);
int fremovexattr(int fd, const char *name);
ssize_t fgetxattr(int fd, const char *name, void *value, size_t size);
int fsetxattr(int fd, const char *name, const void *value, size_t size, int flags);
ssize_t lgetxattr(const char *path, const char *name, void *value, size_t size);
int lsetxattr(const char *path, const char *name, const void *value, size_t size, int flags);
int lremovexattr(const char *path, const char *name);
// The same calls following a final link: for an O_PATH descriptor's /proc/self/fd path, which leads
// to the object the descriptor holds (itself, even a link), whatever has its name now.
ssize_t getxattr(const char *path, const char *name, void *value, size_t size);
int setxattr(const char *path, const char *name, const void *value, size_t size, int flags);
int removexattr(const char *path, const char *name);
ssize_t listxattr(const char *path, char *list, size_t size);
ssize_t pread(int fd, void *buf, size_t n, off_t at);
ssize_t pwrite(int fd, const void *buf, size_t n, off_t at);
ssize_t read(int fd, void *buf, size_t n);
int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned flags);
int unlinkat(int dir, const char *path, int flags);
int mkdirat(int dir, const char *path, mode_t mode);
int mknodat(int dir, const char *path, mode_t mode, dev_t device);
int symlinkat(const char *target, int dir, const char *path);
ssize_t readlinkat(int dir, const char *path, char *buf, size_t size);
int linkat(int fromDir, const char *from, int toDir, const char *to, int flags);
// utimensat with 64-bit times on every architecture: {sec, nsec} pairs for access and modification.
int utimensat(int dir, const char *path, const int64_t times[4], int flags);
int fsync(int fd);
int fdatasync(int fd);
int ftruncate(int fd, off_t size);
int fallocate(int fd, int mode, off_t at, off_t len);
ssize_t copy_file_range(int in, off_t *inAt, int out, off_t *outAt, size_t n, unsigned flags);
int fchownat(int dir, const char *path, uid_t uid, gid_t gid, int flags);
// `flags` may hold AT_EMPTY_PATH (the descriptor itself, which may be O_PATH: before fchmodat2,
// an O_PATH descriptor's mode is changed through its /proc/self/fd path).
int fchmodat(int dir, const char *path, mode_t mode, int flags = 0);
int fstatat(int dir, const char *path, struct stat *out, int flags);
int fcntl(int fd, int cmd, long arg = 0);
int fcntlLock(int fd, int cmd, struct flock *lock);
int fadvise(int fd, off_t at, off_t len, int advice);
int sync_file_range(int fd, off_t at, off_t len, unsigned flags);
int fstatfs(int fd, struct statfs *out);
// Both ends close on exec whatever `flags` says.
int pipe2(int fds[2], int flags);
// The working folder's path as the kernel names it; null (errno set) on failure.
char *getcwd(char *buf, size_t size);
int faccessat(int dir, const char *path, int mode, int flags);
// How many pages of the file's [at, at + len) are in the page cache, and of those how many are
// dirty or being written back (ENOSYS before Linux 6.5).
struct CacheStat {
    uint64_t cached, dirty, writeback;
};
int cachestat(int fd, off_t at, off_t len, CacheStat *out);
// Which pages of the file's [at, at + len) are in the page cache, a byte a page (bit 0 set for
// one that is): the range mapped for mincore and unmapped. `at` is a multiple of the page size.
int mincore(int fd, off_t at, size_t len, unsigned char *pages);

} // namespace sys

#endif
