// The path-taking POSIX calls of the system's code, on Mac paths: each resolves the path where it
// lies (inside the emulated root or on the host) and then acts on a descriptor, with libc's
// results and errno. A file's double file ("._<name>", which holds a resource fork too large for
// its attributes) goes with it on a rename and an unlink, as with the File Manager's calls.
#include "Changes.h"
#include "PosixInternal.h"
#include "Sidecar.h"
#include "SysTable.h"
#include "PathWalk.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{

// The folder holding the path's last component, the component, and the component as the kernel's
// call takes it: with the path's final "/" (which these calls honour without following a final
// link), and a final "." or ".." as itself in the folder before it.
int ParentOf(const char *path, std::string *leaf, std::string *asked)
{
    std::string tidy = xp::Tidy(path);
    size_t n = strlen(path);
    while (n > 1 && path[n - 1] == '/')
        n--;
    size_t start = n;
    while (start > 0 && path[start - 1] != '/')
        start--;
    std::string last(path + start, n - start);
    if (last == "." || last == "..") {
        // Tidy keeps a "..", and drops a ".".
        if (last == "..")
            tidy.resize(tidy.size() - 2);
        if (tidy.empty())
            tidy = ".";
        int dir = xp::Open(tidy, O_PATH | O_DIRECTORY, 0);
        *leaf = ".";
        *asked = last;
        return dir;
    }
    int dir = xp::OpenParent(tidy, leaf);
    *asked = *leaf;
    if (dir >= 0 && xp::EndsAsFolder(path) && *leaf != ".")
        *asked += '/';
    return dir;
}

// Runs `act` on the folder holding the path's last component; -1 with errno on failure.
template <typename Act> int OnParent(const char *path, const char *call, Act act)
{
    if (path == nullptr) {
        errno = EFAULT;
        return -1;
    }
    if (xp::Injected(call))
        return -1;
    std::string leaf, asked;
    int dir = ParentOf(path, &leaf, &asked);
    if (dir < 0)
        return -1;
    int rc = act(dir, leaf.c_str(), asked.c_str());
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
    int fd = xp::Open(xp::TidyAsked(path), O_PATH, 0);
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
    // A final "/" or "." asks for the folder a final link leads to, found inside the root.
    if (path != nullptr && xp::EndsAsFolder(path))
        return OnObject(path, "XPLstat",
                        [st](int fd) { return sys::fstatat(fd, "", st, AT_EMPTY_PATH); });
    return OnParent(path, "XPLstat", [st](int dir, const char *leaf, const char *) {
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
    return OnParent(path, "XPMkdir", [mode](int dir, const char *, const char *asked) {
        return sys::mkdirat(dir, asked, mode);
    });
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
    return OnParent(path, "XPUnlink", [](int dir, const char *leaf, const char *asked) {
        if (xp::LockedAt(dir, leaf)) {
            errno = EPERM; // a locked file stays
            return -1;
        }
        int rc = sys::unlinkat(dir, asked, 0);
        if (rc == 0)
            fm::RemoveSidecar(dir, leaf);
        return rc;
    });
}

int XPRmdir(const char *path)
{
    return OnParent(path, "XPRmdir", [](int dir, const char *, const char *asked) {
        return sys::unlinkat(dir, asked, AT_REMOVEDIR);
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
    std::string fromLeaf, toLeaf, fromAsked, toAsked;
    int fromDir = ParentOf(from, &fromLeaf, &fromAsked);
    if (fromDir < 0)
        return -1;
    int toDir = ParentOf(to, &toLeaf, &toAsked);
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
    int rc = locked ? -1 : sys::renameat2(fromDir, fromAsked.c_str(), toDir, toAsked.c_str(), 0);
    int saved = locked ? EPERM : errno; // a locked file is neither moved nor replaced
    if (rc == 0 && !itself) {
        if (replaces)
            fm::RemoveSidecar(toDir, toLeaf);
        fm::MoveSidecar(fromDir, fromLeaf, toDir, toLeaf);
    }
    if (rc == 0)
        xp::NoteRenamed(fromDir, fromLeaf, toDir, toLeaf);
    sys::close(fromDir);
    sys::close(toDir);
    errno = saved;
    return rc;
}

} // extern "C"
