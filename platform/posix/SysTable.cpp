// The table of Linux calls (see SysTable.h) and its test hooks (see XcodDebug/XcodSysCalls.h):
// each call is counted, then checked against the pending injections while any are set.
#include "SysTable.h"

#include <XcodDebug/XcodSysCalls.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace
{

// Forwards the system calls under sys:: to the kernel or the C library, after passing them to Hit,
// which counts the call, runs the test hook and decides whether an injected failure or short
// transfer applies. This enum is the shared index: a call's value picks its name in kNames and its
// counter in gCounts. The exported C functions turn a name back into that index and queue
// injections in gPending under gLock, while gArmed mirrors the queue's length so that calls skip
// the mutex when nothing is queued. A call that is made to fail never reaches the kernel, except
// close, and reports through errno like a real failure.
enum Call {
    kOpenat,
    kOpenat2,
    kClose,
    kStatx,
    kGetdents64,
    kGetxattrat,
    kSetxattrat,
    kRemovexattrat,
    kListxattrat,
    kListxattr,
    kGetxattr,
    kSetxattr,
    kRemovexattr,
    kPread,
    kPwrite,
    kRead,
    kRenameat2,
    kUnlinkat,
    kMkdirat,
    kSymlinkat,
    kReadlinkat,
    kLinkat,
    kUtimensat,
    kFsync,
    kFdatasync,
    kFtruncate,
    kFallocate,
    kCopyFileRange,
    kFchownat,
    kFchmodat,
    kFcntl,
    kFadvise,
    kSyncFileRange,
    kFstatfs,
    kPipe2,
    kGetcwd,
    kFaccessat,
    kMincore,
    kCachestat,
    kMknodat,
    kCallCount
};

// Must stay in the order of the enum, since both are indexed by the same value. A call added to
// one but not the other shifts names onto wrong counters, or leaves a null entry at the end that
// CallOf would hand to strcmp.
const char *const kNames[kCallCount] = {
    "openat",     "openat2",    "close",           "statx",       "getdents64",
    "getxattrat", "setxattrat", "removexattrat",   "listxattrat", "listxattr",
    "getxattr",   "setxattr",   "removexattr",     "pread",       "pwrite",
    "read",       "renameat2",  "unlinkat",        "mkdirat",     "symlinkat",
    "readlinkat", "linkat",     "utimensat",       "fsync",       "fdatasync",
    "ftruncate",  "fallocate",  "copy_file_range", "fchownat",    "fchmodat",
    "fcntl",      "fadvise",    "sync_file_range", "fstatfs",     "pipe2",
    "getcwd",     "faccessat",  "mincore",         "cachestat",   "mknodat"};

// A linear search through kNames. Null and unknown names give -1, which callers must rule out
// before using the result as an index.
int CallOf(const char *name)
{
    for (int i = 0; i < kCallCount; i++) {
        if (name != nullptr && strcmp(name, kNames[i]) == 0)
            return i;
    }
    return -1;
}

// One pending injection. It is used once: Hit takes it off the list when it fires.
struct Injection {
    int call;
    int remaining; // calls to let pass first
    int err;       // 0 for a short transfer
    long bytes;
};

std::atomic<unsigned long> gCounts[kCallCount];
// The length of gPending, changed only with gLock held but read without it in Hit.
std::atomic<int> gArmed{0};
std::atomic<XcodSysHook> gHook{nullptr};
std::atomic<void *> gHookContext{nullptr};
// Set while this thread runs the hook, so that a hook which itself makes sys:: calls is not
// entered again. Those inner calls are still counted and can still use up injections.
thread_local bool tInHook = false;
std::mutex gLock;
// Guarded by gLock. The order matters: the first entry that matches and is due wins.
std::vector<Injection> gPending;

// Counts the call; true (errno set) when it is to fail. `limit` receives a short transfer's size.
bool Hit(Call call, size_t *limit = nullptr)
{
    // Counted before anything else, so a call that is then made to fail is in the count too.
    gCounts[call].fetch_add(1, std::memory_order_relaxed);
    XcodSysHook hook = gHook.load(std::memory_order_acquire);
    if (hook != nullptr && !tInHook) {
        tInHook = true;
        // The hook may make calls of its own, and whatever they leave in errno must not show to
        // the caller.
        int saved = errno;
        hook(kNames[call], gHookContext.load(std::memory_order_acquire));
        errno = saved;
        tInHook = false;
    }
    // The usual way out, without taking the mutex.
    if (gArmed.load(std::memory_order_acquire) == 0)
        return false;
    std::lock_guard<std::mutex> hold(gLock);
    // At most one entry fires for a call, and the scan ends there. Two entries queued for "read"
    // with nth 1 both have remaining 0: the next read uses up the first and the read after it the
    // second, so two reads in a row fail.
    for (size_t i = 0; i < gPending.size(); i++) {
        Injection &p = gPending[i];
        if (p.call != call)
            continue;
        if (p.remaining > 0) {
            p.remaining--;
            continue;
        }
        // Copied first, because p refers into the vector and the erase moves or destroys what it
        // refers to.
        Injection fired = p;
        gPending.erase(gPending.begin() + (long)i);
        gArmed.fetch_sub(1, std::memory_order_release);
        // A short transfer lets the call go on with a smaller size: a read of 4096 with bytes 100
        // asks the kernel for 100. A value at or above the requested size changes nothing, yet the
        // injection is used up.
        if (fired.err == 0) {
            if (limit != nullptr && (size_t)fired.bytes < *limit)
                *limit = (size_t)fired.bytes;
            return false;
        }
        errno = fired.err;
        return true;
    }
    return false;
}

// Set once the kernel itself answers ENOSYS to one of the *xattrat calls, and never cleared. An
// injected ENOSYS does not set it, since the wrapper returns before the system call.
std::atomic<bool> gNoXattrAt{false};

// The argument block the kernel reads for getxattrat and setxattrat, passed with its size. The
// pointer is carried as 64 bits, so the layout is the same 16 bytes in 32-bit programs.
struct XattrArgs {
    uint64_t value;
    uint32_t size;
    uint32_t flags;
};

// Given as numbers for syscall(), so that building needs no system headers that know these calls.
const long kSetxattratNr = 463;
const long kGetxattratNr = 464;
const long kListxattratNr = 465;
const long kRemovexattratNr = 466;

} // namespace

namespace sys
{

int openat(int dir, const char *path, int flags, mode_t mode)
{
    if (Hit(kOpenat))
        return -1;
    // Close-on-exec is added whatever the caller passes, so no descriptor opened here leaks into a
    // program started later.
    return ::openat(dir, path, flags | O_CLOEXEC, mode);
}

int openat2(int dir, const char *path, int flags, mode_t mode, uint64_t resolve)
{
    if (Hit(kOpenat2))
        return -1;
    struct {
        // The cast through unsigned keeps the upper 32 bits zero even if the int is negative.
        // openat2 refuses flag bits it does not know, where openat ignores them, so a sign
        // extension would give EINVAL.
        uint64_t flags, mode, resolve;
    } how = {(uint64_t)(unsigned)(flags | O_CLOEXEC), mode, resolve};
    return (int)::syscall(SYS_openat2, dir, path, &how, sizeof how);
}

int close(int fd)
{
    // As the kernel does, a failed close still frees the descriptor.
    if (Hit(kClose)) {
        // The real close may set errno itself; the injected error is what the caller must see.
        int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return ::close(fd);
}

int statx(int dir, const char *path, int flags, unsigned mask, struct statx *out)
{
    if (Hit(kStatx))
        return -1;
    return ::statx(dir, path, flags, mask, out);
}

long getdents64(int fd, void *buf, size_t size)
{
    if (Hit(kGetdents64))
        return -1;
    return ::syscall(SYS_getdents64, fd, buf, size);
}

// Tells whether the *xattrat calls are known to be missing. Relaxed order is enough: a thread that
// still reads false makes one more system call and gets ENOSYS from the kernel.
bool NoXattrAt()
{
    return gNoXattrAt.load(std::memory_order_relaxed);
}

ssize_t getxattrat(int dir, const char *path, int atFlags, const char *name, void *value,
                   size_t size)
{
    // Checked before Hit, so once the kernel is known to lack the call, attempts are neither
    // counted nor use up an injection.
    if (NoXattrAt()) {
        errno = ENOSYS;
        return -1;
    }
    if (Hit(kGetxattrat))
        return -1;
    XattrArgs args = {(uint64_t)(uintptr_t)value, (uint32_t)size, 0};
    long n = ::syscall(kGetxattratNr, dir, path, atFlags, name, &args, sizeof args);
    if (n < 0 && errno == ENOSYS)
        gNoXattrAt = true;
    return (ssize_t)n;
}

int setxattrat(int dir, const char *path, int atFlags, const char *name, const void *value,
               size_t size, int flags)
{
    if (NoXattrAt()) {
        errno = ENOSYS;
        return -1;
    }
    if (Hit(kSetxattrat))
        return -1;
    // The create or replace flags travel inside the block, while atFlags, which governs how the
    // path is resolved, is a separate argument.
    XattrArgs args = {(uint64_t)(uintptr_t)value, (uint32_t)size, (uint32_t)flags};
    long rc = ::syscall(kSetxattratNr, dir, path, atFlags, name, &args, sizeof args);
    if (rc < 0 && errno == ENOSYS)
        gNoXattrAt = true;
    return (int)rc;
}

ssize_t listxattrat(int dir, const char *path, int atFlags, char *list, size_t size)
{
    if (NoXattrAt()) {
        errno = ENOSYS;
        return -1;
    }
    if (Hit(kListxattrat))
        return -1;
    long n = ::syscall(kListxattratNr, dir, path, atFlags, list, size);
    if (n < 0 && errno == ENOSYS)
        gNoXattrAt = true;
    return (ssize_t)n;
}

// Counted as "listxattr", together with flistxattr and listxattr. The path, link and descriptor
// forms of the get, set and remove calls share one name in the same way, so an injection hits
// whichever form comes next.
ssize_t llistxattr(const char *path, char *list, size_t size)
{
    if (Hit(kListxattr))
        return -1;
    return ::llistxattr(path, list, size);
}

int removexattrat(int dir, const char *path, int atFlags, const char *name)
{
    if (NoXattrAt()) {
        errno = ENOSYS;
        return -1;
    }
    if (Hit(kRemovexattrat))
        return -1;
    long rc = ::syscall(kRemovexattratNr, dir, path, atFlags, name);
    if (rc < 0 && errno == ENOSYS)
        gNoXattrAt = true;
    return (int)rc;
}

ssize_t flistxattr(int fd, char *list, size_t size)
{
    if (Hit(kListxattr))
        return -1;
    return ::flistxattr(fd, list, size);
}

int fremovexattr(int fd, const char *name)
{
    if (Hit(kRemovexattr))
        return -1;
    return ::fremovexattr(fd, name);
}

ssize_t fgetxattr(int fd, const char *name, void *value, size_t size)
{
    if (Hit(kGetxattr))
        return -1;
    return ::fgetxattr(fd, name, value, size);
}

int fsetxattr(int fd, const char *name, const void *value, size_t size, int flags)
{
    if (Hit(kSetxattr))
        return -1;
    return ::fsetxattr(fd, name, value, size, flags);
}

ssize_t lgetxattr(const char *path, const char *name, void *value, size_t size)
{
    if (Hit(kGetxattr))
        return -1;
    return ::lgetxattr(path, name, value, size);
}

int lsetxattr(const char *path, const char *name, const void *value, size_t size, int flags)
{
    if (Hit(kSetxattr))
        return -1;
    return ::lsetxattr(path, name, value, size, flags);
}

int lremovexattr(const char *path, const char *name)
{
    if (Hit(kRemovexattr))
        return -1;
    return ::lremovexattr(path, name);
}

ssize_t getxattr(const char *path, const char *name, void *value, size_t size)
{
    if (Hit(kGetxattr))
        return -1;
    return ::getxattr(path, name, value, size);
}

int setxattr(const char *path, const char *name, const void *value, size_t size, int flags)
{
    if (Hit(kSetxattr))
        return -1;
    return ::setxattr(path, name, value, size, flags);
}

int removexattr(const char *path, const char *name)
{
    if (Hit(kRemovexattr))
        return -1;
    return ::removexattr(path, name);
}

ssize_t listxattr(const char *path, char *list, size_t size)
{
    if (Hit(kListxattr))
        return -1;
    return ::listxattr(path, list, size);
}

ssize_t pread(int fd, void *buf, size_t n, off_t at)
{
    // Hit may lower n, which is this function's own copy. The kernel then does a real, smaller
    // transfer, and the caller gets a true short count with matching data.
    if (Hit(kPread, &n))
        return -1;
    return ::pread(fd, buf, n, at);
}

ssize_t pwrite(int fd, const void *buf, size_t n, off_t at)
{
    if (Hit(kPwrite, &n))
        return -1;
    return ::pwrite(fd, buf, n, at);
}

ssize_t read(int fd, void *buf, size_t n)
{
    if (Hit(kRead, &n))
        return -1;
    return ::read(fd, buf, n);
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned flags)
{
    if (Hit(kRenameat2))
        return -1;
    return (int)::syscall(SYS_renameat2, fromDir, from, toDir, to, flags);
}

int unlinkat(int dir, const char *path, int flags)
{
    if (Hit(kUnlinkat))
        return -1;
    return ::unlinkat(dir, path, flags);
}

int mkdirat(int dir, const char *path, mode_t mode)
{
    if (Hit(kMkdirat))
        return -1;
    return ::mkdirat(dir, path, mode);
}

int mknodat(int dir, const char *path, mode_t mode, dev_t device)
{
    if (Hit(kMknodat))
        return -1;
    return ::mknodat(dir, path, mode, device);
}

int symlinkat(const char *target, int dir, const char *path)
{
    if (Hit(kSymlinkat))
        return -1;
    return ::symlinkat(target, dir, path);
}

ssize_t readlinkat(int dir, const char *path, char *buf, size_t size)
{
    if (Hit(kReadlinkat))
        return -1;
    return ::readlinkat(dir, path, buf, size);
}

int linkat(int fromDir, const char *from, int toDir, const char *to, int flags)
{
    if (Hit(kLinkat))
        return -1;
    return ::linkat(fromDir, from, toDir, to, flags);
}

// The four numbers are access seconds and nanoseconds, then modification seconds and nanoseconds.
// Where the system has a separate 64-bit time call, as 32-bit ones do, that one is used, because
// the older call would read the array as narrower fields.
int utimensat(int dir, const char *path, const int64_t times[4], int flags)
{
    if (Hit(kUtimensat))
        return -1;
#ifdef SYS_utimensat_time64
    return (int)::syscall(SYS_utimensat_time64, dir, path, times, flags);
#else
    return (int)::syscall(SYS_utimensat, dir, path, times, flags);
#endif
}

int fsync(int fd)
{
    if (Hit(kFsync))
        return -1;
    return ::fsync(fd);
}

int fdatasync(int fd)
{
    if (Hit(kFdatasync))
        return -1;
    return ::fdatasync(fd);
}

int ftruncate(int fd, off_t size)
{
    if (Hit(kFtruncate))
        return -1;
    return ::ftruncate(fd, size);
}

int fallocate(int fd, int mode, off_t at, off_t len)
{
    if (Hit(kFallocate))
        return -1;
    return ::fallocate(fd, mode, at, len);
}

ssize_t copy_file_range(int in, off_t *inAt, int out, off_t *outAt, size_t n, unsigned flags)
{
    if (Hit(kCopyFileRange, &n))
        return -1;
    return ::copy_file_range(in, inAt, out, outAt, n, flags);
}

int fchownat(int dir, const char *path, uid_t uid, gid_t gid, int flags)
{
    if (Hit(kFchownat))
        return -1;
    return ::fchownat(dir, path, uid, gid, flags);
}

int fchmodat(int dir, const char *path, mode_t mode, int flags)
{
    if (Hit(kFchmodat))
        return -1;
    // Without flags the ordinary call is enough; with flags fchmodat2 is tried by its number.
    if (flags == 0)
        return ::fchmodat(dir, path, mode, 0);
    const long fchmodat2Nr = 452;
    int rc = (int)::syscall(fchmodat2Nr, dir, path, mode, flags);
    // Kernels before fchmodat2 still change an open descriptor's mode, and an O_PATH one's through
    // its /proc/self/fd path (which leads to the object held, not to a name).
    if (rc < 0 && errno == ENOSYS && flags == AT_EMPTY_PATH && path != nullptr && *path == '\0') {
        // With an empty path, dir is the descriptor of the item itself. fchmod refuses an O_PATH
        // descriptor with EBADF, which leads to the /proc path below.
        rc = ::fchmod(dir, mode);
        if (rc < 0 && errno == EBADF)
            rc = ::chmod(("/proc/self/fd/" + std::to_string(dir)).c_str(), mode);
    }
    return rc;
}

// Counted and injected as "statx", so tests see one name for both ways of reading an item's
// status.
int fstatat(int dir, const char *path, struct stat *out, int flags)
{
    if (Hit(kStatx))
        return -1;
    return ::fstatat(dir, path, out, flags);
}

int fcntl(int fd, int cmd, long arg)
{
    if (Hit(kFcntl))
        return -1;
    return ::fcntl(fd, cmd, arg);
}

// Separate from fcntl because the lock commands take a pointer where that one takes a long; both
// count as "fcntl".
int fcntlLock(int fd, int cmd, struct flock *lock)
{
    if (Hit(kFcntl))
        return -1;
    return ::fcntl(fd, cmd, lock);
}

int fadvise(int fd, off_t at, off_t len, int advice)
{
    if (Hit(kFadvise))
        return -1;
    // posix_fadvise returns the error number and leaves errno alone, so it is turned into the -1
    // and errno form of the other calls.
    int rc = ::posix_fadvise(fd, at, len, advice);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return 0;
}

int sync_file_range(int fd, off_t at, off_t len, unsigned flags)
{
    if (Hit(kSyncFileRange))
        return -1;
    return ::sync_file_range(fd, at, len, flags);
}

int fstatfs(int fd, struct statfs *out)
{
    if (Hit(kFstatfs))
        return -1;
    return ::fstatfs(fd, out);
}

int pipe2(int fds[2], int flags)
{
    if (Hit(kPipe2))
        return -1;
    return ::pipe2(fds, flags | O_CLOEXEC);
}

char *getcwd(char *buf, size_t size)
{
    if (Hit(kGetcwd))
        return nullptr;
    return ::getcwd(buf, size);
}

int faccessat(int dir, const char *path, int mode, int flags)
{
    if (Hit(kFaccessat))
        return -1;
    return ::faccessat(dir, path, mode, flags);
}

int cachestat(int fd, off_t at, off_t len, CacheStat *out)
{
    if (Hit(kCachestat))
        return -1;
#ifdef SYS_cachestat
    const long number = SYS_cachestat;
#else
    const long number = 451; // the same on every architecture
#endif
    struct {
        uint64_t off, len;
    } range = {(uint64_t)at, (uint64_t)len};
    // The kernel fills all five counts, so the block must have room for them although only three
    // are passed on. On failure *out is left untouched.
    struct {
        uint64_t cache, dirty, writeback, evicted, recentlyEvicted;
    } stat;
    if (::syscall(number, fd, &range, &stat, 0) != 0)
        return -1;
    out->cached = stat.cache;
    out->dirty = stat.dirty;
    out->writeback = stat.writeback;
    return 0;
}

// Maps the range only to ask which of its pages are in memory; the mapping is never read, so
// asking loads nothing. `at` must be a multiple of the page size and `len` above 0, or mmap fails.
// `pages` needs one byte for each page begun: 10,000 bytes with 4,096-byte pages take 3.
int mincore(int fd, off_t at, size_t len, unsigned char *pages)
{
    if (Hit(kMincore))
        return -1;
    void *map = ::mmap(nullptr, len, PROT_READ, MAP_SHARED, fd, at);
    if (map == MAP_FAILED)
        return -1;
    int rc = ::mincore(map, len, pages);
    // munmap could overwrite the errno of a failed mincore.
    int saved = errno;
    ::munmap(map, len);
    errno = saved;
    return rc;
}

} // namespace sys

extern "C" {

// Makes the nth call from now fail with err. With nth 3, remaining starts at 2: two calls pass and
// the third fails. err must be positive, because 0 in an entry marks a short transfer.
int XcodSysFailNth(const char *name, int nth, int err)
{
    int call = CallOf(name);
    if (call < 0 || nth < 1 || err <= 0)
        return -1;
    std::lock_guard<std::mutex> hold(gLock);
    gPending.push_back({call, nth - 1, err, 0});
    gArmed.fetch_add(1, std::memory_order_release);
    return 0;
}

int XcodSysShortNth(const char *name, int nth, long bytes)
{
    int call = CallOf(name);
    // Only these four wrappers hand their size to Hit; for another call the entry would be used up
    // with no effect. An unknown name, -1, is refused here as well. Zero bytes are allowed, and
    // make a read look like the end of the file.
    if ((call != kPread && call != kPwrite && call != kRead && call != kCopyFileRange) || nth < 1 ||
        bytes < 0)
        return -1;
    std::lock_guard<std::mutex> hold(gLock);
    gPending.push_back({call, nth - 1, 0, bytes});
    gArmed.fetch_add(1, std::memory_order_release);
    return 0;
}

// Drops what is still pending and returns how many there were, naming each on stderr, so a test
// can tell that a failure it set up was never reached.
int XcodSysFailClear(void)
{
    std::lock_guard<std::mutex> hold(gLock);
    int unused = (int)gPending.size();
    for (const Injection &p : gPending)
        fprintf(stderr, "xcod: injection into %s never used\n", kNames[p.call]);
    gPending.clear();
    // Done with gLock still held, so the count and the emptied list agree for the next injection.
    gArmed.store(0, std::memory_order_release);
    return unused;
}

// An unknown name gives 0, the same as a call never made. Counts run from the start of the process
// and are not reset here, so a test compares two readings.
unsigned long XcodSysCallCount(const char *name)
{
    int call = CallOf(name);
    return call < 0 ? 0 : gCounts[call].load(std::memory_order_relaxed);
}

void XcodSysBeforeEach(XcodSysHook hook, void *context)
{
    // Stored before the hook, so that a thread which sees the new hook sees its context too. A
    // null hook turns the calls off.
    gHookContext.store(context, std::memory_order_release);
    gHook.store(hook, std::memory_order_release);
}

// The counters are read one after another, so while other threads make calls the sum is not that
// of a single moment.
unsigned long XcodSysCallTotal(void)
{
    unsigned long total = 0;
    for (auto &c : gCounts)
        total += c.load(std::memory_order_relaxed);
    return total;
}

} // extern "C"
