// The path-taking POSIX calls of the system's code, on Mac paths: each resolves the path where it
// lies (inside the emulated root or on the host) and then acts on a descriptor, with libc's
// results and errno. A file's double file ("._<name>", which holds a resource fork too large for
// its attributes) goes with it on a rename and an unlink, as with the File Manager's calls.
#include "PosixInternal.h"
#include "SysTable.h"

#include <CarbonCore/Sidecar.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace xp
{

namespace
{
RenameHook gRenameHook = nullptr;
}

void SetRenameHook(RenameHook hook)
{
    gRenameHook = hook;
}

} // namespace xp

namespace
{

// Runs `act` on the folder holding the path's last component; -1 with errno on failure.
template <typename Act> int OnParent(const char *path, const char *call, Act act)
{
    if (path == nullptr) {
        errno = EFAULT;
        return -1;
    }
    if (xp::Injected(call))
        return -1;
    std::string leaf;
    int dir = xp::OpenParent(xp::Tidy(path), &leaf);
    if (dir < 0)
        return -1;
    int rc = act(dir, leaf.c_str());
    int saved = errno;
    sys::close(dir);
    errno = saved;
    return rc;
}

// Runs `act` on the object itself, the last symbolic link followed.
template <typename Act> int OnObject(const char *path, const char *call, Act act)
{
    if (path == nullptr) {
        errno = EFAULT;
        return -1;
    }
    if (xp::Injected(call))
        return -1;
    int fd = xp::Open(xp::Tidy(path), O_PATH, 0);
    if (fd < 0)
        return -1;
    int rc = act(fd);
    int saved = errno;
    sys::close(fd);
    errno = saved;
    return rc;
}

} // namespace

extern "C" {

int XPLstat(const char *path, struct stat *st)
{
    return OnParent(path, "XPLstat", [st](int dir, const char *leaf) {
        return sys::fstatat(dir, leaf, st, AT_SYMLINK_NOFOLLOW);
    });
}

int XPStat(const char *path, struct stat *st)
{
    return OnObject(path, "XPStat",
                    [st](int fd) { return sys::fstatat(fd, "", st, AT_EMPTY_PATH); });
}

int XPMkdir(const char *path, mode_t mode)
{
    return OnParent(path, "XPMkdir",
                    [mode](int dir, const char *leaf) { return sys::mkdirat(dir, leaf, mode); });
}

int XPChown(const char *path, uid_t owner, gid_t group)
{
    return OnObject(path, "XPChown", [owner, group](int fd) {
        return sys::fchownat(fd, "", owner, group, AT_EMPTY_PATH);
    });
}

int XPChmod(const char *path, mode_t mode)
{
    return OnObject(path, "XPChmod",
                    [mode](int fd) { return sys::fchmodat(fd, "", mode, AT_EMPTY_PATH); });
}

int XPUnlink(const char *path)
{
    return OnParent(path, "XPUnlink", [](int dir, const char *leaf) {
        if (xp::LockedAt(dir, leaf)) {
            errno = EPERM; // a locked file stays
            return -1;
        }
        int rc = sys::unlinkat(dir, leaf, 0);
        if (rc == 0)
            fm::RemoveSidecar(dir, leaf);
        return rc;
    });
}

int XPRmdir(const char *path)
{
    return OnParent(path, "XPRmdir", [](int dir, const char *leaf) {
        return sys::unlinkat(dir, leaf, AT_REMOVEDIR);
    });
}

int XPRename(const char *from, const char *to)
{
    if (from == nullptr || to == nullptr) {
        errno = EFAULT;
        return -1;
    }
    if (xp::Injected("XPRename"))
        return -1;
    std::string fromLeaf, toLeaf;
    int fromDir = xp::OpenParent(xp::Tidy(from), &fromLeaf);
    if (fromDir < 0)
        return -1;
    int toDir = xp::OpenParent(xp::Tidy(to), &toLeaf);
    if (toDir < 0) {
        int saved = errno;
        sys::close(fromDir);
        errno = saved;
        return -1;
    }
    bool locked = xp::LockedAt(fromDir, fromLeaf) || xp::LockedAt(toDir, toLeaf);
    // What is replaced takes its double file with it; a rename of an object onto itself (the
    // same name, or another link of it) changes nothing.
    struct stat src, dest;
    bool replaces = !locked && sys::fstatat(toDir, toLeaf.c_str(), &dest, AT_SYMLINK_NOFOLLOW) == 0;
    bool itself = replaces &&
                  sys::fstatat(fromDir, fromLeaf.c_str(), &src, AT_SYMLINK_NOFOLLOW) == 0 &&
                  src.st_dev == dest.st_dev && src.st_ino == dest.st_ino;
    int rc = locked ? -1 : sys::renameat2(fromDir, fromLeaf.c_str(), toDir, toLeaf.c_str(), 0);
    int saved = locked ? EPERM : errno; // a locked file is neither moved nor replaced
    if (rc == 0 && !itself) {
        if (replaces)
            fm::RemoveSidecar(toDir, toLeaf);
        fm::MoveSidecar(fromDir, fromLeaf, toDir, toLeaf);
    }
    if (rc == 0 && xp::gRenameHook != nullptr)
        xp::gRenameHook(fromDir, fromLeaf.c_str(), toDir, toLeaf.c_str());
    sys::close(fromDir);
    sys::close(toDir);
    errno = saved;
    return rc;
}

} // extern "C"
