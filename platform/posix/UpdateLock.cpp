// The update lock of a preferences domain: an open-file-description write lock on the lock file
// ".<leaf>.lock" beside the domain's file (the file itself is replaced by every write, so it cannot
// carry the lock). The holder removes the lock file before it unlocks; whoever waited on the
// removed file finds it gone and starts again, so one lock file is current at any moment and none
// is left behind.
//
// The lock file appears locked, made whole under a name of its own and linked in place. It must
// let no one block or redirect the domain's writers who could not write the domain anyway: it is
// opened with no link followed, read and written only by who may write the
// domain's file (its owner, and its group and others where they may write it), and one that is not
// a regular file owned by this process, the super-user, the folder's owner or the file's owner is
// not taken as the domain's: the update then goes on without the lock. A lock file made by the
// super-user for someone else's domain gets the domain file's owner (the folder's where there is no
// file yet), so the user's own processes can take it.
#include "UpdateLock.h"

#include "PosixInternal.h"
#include "SysTable.h"

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{

// Who holds a domain's lock in this process: one thread, any number of times.
struct Held {
    pid_t pid = 0; // a child forked while it was held holds nothing
    std::thread::id owner;
    int depth = 0;
    int dir = -1; // the domain file's folder, while the lock file is held
    int fd = -1;  // the lock file; -1 for an update that goes on unlocked
    std::string name;
};

std::mutex gHeldMutex;
std::condition_variable gHeldFree;

std::map<std::string, Held> &held()
{
    static auto *table = new std::map<std::string, Held>; // lives through exit
    return *table;
}

std::string heldKey(const std::string &file)
{
    const char *root = XPRootSetting();
    return std::string(root != nullptr ? root : "") + "\n" + file;
}

// Read and write for the owner, and for the group and others where they may write the file.
mode_t lockMode(mode_t fileMode)
{
    mode_t mode = S_IRUSR | S_IWUSR;
    if (fileMode & S_IWGRP)
        mode |= S_IRGRP | S_IWGRP;
    if (fileMode & S_IWOTH)
        mode |= S_IROTH | S_IWOTH;
    return mode;
}

// Failures after which the update goes on without the lock rather than fail: what this process
// may not make or open there, or a name that is not a plain file.
bool goesOnUnlocked(int error)
{
    return error == EACCES || error == EPERM || error == EROFS || error == ELOOP ||
           error == ENOENT || error == ENOTDIR || error == EISDIR || error == ENXIO ||
           error == ETXTBSY || error == ENAMETOOLONG;
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

constexpr int kOpenFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Makes the lock file locked already: under a name of this process's own (one the temporary-file
// sweep knows), with its owner and mode, locked, then linked in place, so that no one sees it
// unlocked or as another's. Its descriptor, or -1 with errno set (EEXIST: another made it first).
int makeLocked(int dir, const std::string &leaf, const std::string &name)
{
    struct stat folder, file;
    if (sys::fstatat(dir, "", &folder, AT_EMPTY_PATH) != 0)
        return -1;
    bool hasFile =
        sys::fstatat(dir, leaf.c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(file.st_mode);
    mode_t mode = lockMode(hasFile ? file.st_mode : S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
    uid_t owner = hasFile ? file.st_uid : folder.st_uid;
    gid_t group = hasFile ? file.st_gid : folder.st_gid;
    std::string temp = "." + leaf.substr(0, 200) + ".xcod-" + std::to_string(getpid()) + "-lock";
    sys::unlinkat(dir, temp.c_str(), 0); // left by an earlier try
    int fd = sys::openat(dir, temp.c_str(), kOpenFlags | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return -1;
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    int err = 0;
    // The super-user makes it the domain's owner's, so that the owner's processes can take it.
    if (geteuid() == 0 && (owner != 0 || group != getegid()) &&
        sys::fchownat(fd, "", owner, group, AT_EMPTY_PATH) != 0)
        err = errno;
    if (err == 0 && (sys::fchmodat(fd, "", mode, AT_EMPTY_PATH) != 0 ||
                     sys::fcntlLock(fd, F_OFD_SETLK, &lock) != 0 ||
                     sys::linkat(dir, temp.c_str(), dir, name.c_str(), 0) != 0))
        err = errno;
    // The name of its own must go: a lock file left under it would stay for good.
    if (sys::unlinkat(dir, temp.c_str(), 0) != 0 && errno != ENOENT && err == 0) {
        err = errno;
        sys::unlinkat(dir, name.c_str(), 0); // linked and still locked: no one else took it
    }
    if (err == 0)
        return fd;
    sys::close(fd);
    errno = err;
    return -1;
}

// Takes the lock file of `leaf` in `dir`: 1 with *out its descriptor, 0 when the update goes on
// unlocked, -1 with errno set on failure.
int lockIn(int dir, const std::string &leaf, const std::string &name, int *out)
{
    *out = -1;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        int fd = sys::openat(dir, name.c_str(), kOpenFlags);
        if (fd < 0 && errno == ENOENT) {
            fd = makeLocked(dir, leaf, name);
            if (fd >= 0) {
                *out = fd;
                return 1;
            }
            if (errno == EEXIST)
                continue;
        }
        if (fd < 0)
            return goesOnUnlocked(errno) ? 0 : -1;
        struct stat st, folder, file;
        if (sys::fstatat(fd, "", &st, AT_EMPTY_PATH) != 0 ||
            sys::fstatat(dir, "", &folder, AT_EMPTY_PATH) != 0) {
            int err = errno;
            sys::close(fd);
            errno = err;
            return -1;
        }
        bool fileOwner = sys::fstatat(dir, leaf.c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0 &&
                         file.st_uid == st.st_uid;
        if (!S_ISREG(st.st_mode) || (st.st_uid != geteuid() && st.st_uid != 0 &&
                                     st.st_uid != folder.st_uid && !fileOwner)) {
            sys::close(fd);
            return 0; // not the domain's: no one is kept waiting by it
        }
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        int result;
        while ((result = sys::fcntlLock(fd, F_OFD_SETLKW, &lock)) != 0 && errno == EINTR) {
        }
        if (result != 0) {
            int err = errno;
            sys::close(fd);
            errno = err;
            return -1;
        }
        // The holder before may have removed it: then the lock is on a file no one else will see.
        struct stat now;
        if (sys::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(now, st)) {
            *out = fd;
            return 1;
        }
        sys::close(fd);
    }
    errno = EAGAIN;
    return -1;
}

void unlock(Held &h)
{
    if (h.fd >= 0) {
        // Removed while still locked, so that whoever waits on it starts again. Only its holder
        // removes it, so the name is still this one's.
        sys::unlinkat(h.dir, h.name.c_str(), 0);
        sys::close(h.fd);
    }
    if (h.dir >= 0)
        sys::close(h.dir);
    h.fd = h.dir = -1;
}

} // namespace

bool XcodDomainLockTake(const std::string &macFile)
{
    std::string key = heldKey(macFile);
    std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(gHeldMutex);
    for (auto found = held().find(key); found != held().end(); found = held().find(key)) {
        if (found->second.pid != getpid()) {
            // Its descriptors are the parent's lock: closed here, the lock stays the parent's.
            if (found->second.fd >= 0)
                sys::close(found->second.fd);
            if (found->second.dir >= 0)
                sys::close(found->second.dir);
            held().erase(found);
            continue;
        }
        if (found->second.owner == self) {
            ++found->second.depth;
            return true;
        }
        gHeldFree.wait(guard);
    }
    Held &h = held()[key]; // map entries stay where they are
    h.pid = getpid();
    h.owner = self;
    h.depth = 1;
    guard.unlock();

    char leaf[NAME_MAX + 1];
    int dir = XPOpenParent(macFile.c_str(), leaf, sizeof leaf);
    int fd = -1;
    int result = dir < 0 ? (goesOnUnlocked(errno) ? 0 : -1) : 0;
    int err = errno;
    std::string name; // the leaf is set only when its folder opened
    if (dir >= 0) {
        name = "." + std::string(leaf).substr(0, 240) + ".lock";
        result = lockIn(dir, leaf, name, &fd);
        err = errno;
    }

    guard.lock();
    if (result > 0) {
        h.dir = dir;
        h.fd = fd;
        h.name = name;
    } else if (dir >= 0) {
        sys::close(dir);
    }
    if (result < 0) {
        held().erase(key);
        gHeldFree.notify_all();
        errno = err;
        return false;
    }
    return true;
}

void XcodDomainLockDrop(const std::string &macFile)
{
    std::lock_guard<std::mutex> guard(gHeldMutex);
    auto found = held().find(heldKey(macFile));
    if (found == held().end() || found->second.pid != getpid() ||
        found->second.owner != std::this_thread::get_id() || --found->second.depth > 0)
        return;
    unlock(found->second);
    held().erase(found);
    gHeldFree.notify_all();
}
