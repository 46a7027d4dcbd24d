// Owner changes that never follow a symbolic link: of the object a path names itself, and of a
// regular file only, reached through no link at all (the hand-back of a user's file, which must
// not reach what a link points at, nor a file a linked folder of the path leads to).
#include "PosixInternal.h"
#include "SysTable.h"
#include "PathWalk.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// True when the object open at `fd` is the one `tidy` names with no symbolic link on the way (a
// folder of the path that is a link leads elsewhere): the path opened again with links refused
// finds that same object.
bool ReachedWithoutLinks(int fd, const std::string &tidy)
{
    int again = xp::OpenWithoutLinks(tidy, O_PATH);
    if (again < 0)
        return false;
    struct stat held, found;
    bool same = sys::fstatat(fd, "", &held, AT_EMPTY_PATH) == 0 &&
                sys::fstatat(again, "", &found, AT_EMPTY_PATH) == 0 &&
                held.st_dev == found.st_dev && held.st_ino == found.st_ino;
    sys::close(again);
    return same;
}

// Whether the regular file open at `fd` starts as a double file does (AppleDouble's magic and
// version 2): a user's own file under such a name is an item of its own, not the fork store.
// 1, 0 for another file, -1 (errno set) when it could not be read.
int LooksLikeDouble(int fd)
{
    unsigned char head[8];
    ssize_t n = sys::pread(fd, head, sizeof head, 0);
    if (n < 0)
        return -1;
    static const unsigned char kHead[8] = {0x00, 0x05, 0x16, 0x07, 0x00, 0x02, 0x00, 0x00};
    return n == (ssize_t)sizeof head && memcmp(head, kHead, sizeof head) == 0 ? 1 : 0;
}

// A regular file's double file ("._" and its name, beside it) takes the owner the file was
// given, so that its fork stays as much the file's owner's as the file. 0 (also when there is
// none, or the name holds no double file), or -1 with errno.
int FollowDouble(int dir, const char *leaf, uid_t owner, gid_t group)
{
    struct stat st;
    if (sys::fstatat(dir, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return -1; // the owner was just changed: it is there
    if (!S_ISREG(st.st_mode))
        return 0;
    std::string name = std::string("._") + leaf;
    int fd = sys::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENAMETOOLONG || errno == ELOOP ? 0 : -1;
    int rc = sys::fstatat(fd, "", &st, AT_EMPTY_PATH);
    int isDouble = rc == 0 && S_ISREG(st.st_mode) ? LooksLikeDouble(fd) : 0;
    if (isDouble < 0)
        rc = -1;
    else if (isDouble > 0)
        rc = sys::fchownat(fd, "", owner, group, AT_EMPTY_PATH);
    int saved = errno;
    sys::close(fd);
    errno = saved;
    return rc;
}

} // namespace

extern "C" {

int XPLchown(const char *path, uid_t owner, gid_t group)
{
    if (path == nullptr) {
        errno = EFAULT;
        return -1;
    }
    if (xp::Injected("XPLchown"))
        return -1;
    if (xp::EndsAsFolder(path)) {
        // A final "/" or "." asks for the folder a final link leads to, found inside the root.
        int fd = xp::Open(xp::TidyAsked(path), O_PATH, 0);
        if (fd < 0)
            return -1;
        int rc = sys::fchownat(fd, "", owner, group, AT_EMPTY_PATH);
        int saved = errno;
        sys::close(fd);
        errno = saved;
        return rc;
    }
    char leaf[NAME_MAX + 1];
    int dir = XPOpenParent(path, leaf, sizeof leaf);
    if (dir < 0)
        return -1;
    int rc = sys::fchownat(dir, leaf, owner, group, AT_SYMLINK_NOFOLLOW);
    if (rc == 0)
        rc = FollowDouble(dir, leaf, owner, group);
    int saved = errno;
    sys::close(dir);
    errno = saved;
    return rc;
}

int XPChownRegularFile(const char *path, uid_t owner, gid_t group)
{
    if (path == nullptr) {
        errno = EFAULT;
        return -1;
    }
    if (xp::Injected("XPChownRegularFile"))
        return -1;
    if (xp::EndsAsFolder(path)) {
        // What a final "/" or "." names is no regular file: a folder, or nothing (ENOTDIR); one
        // a final link leads to is refused as any link is (ELOOP).
        int fd = xp::OpenWithoutLinks(xp::TidyAsked(path), O_PATH);
        if (fd < 0)
            return -1;
        sys::close(fd);
        errno = EINVAL;
        return -1;
    }
    char leaf[NAME_MAX + 1];
    int dir = XPOpenParent(path, leaf, sizeof leaf);
    if (dir < 0)
        return -1;
    // The object itself, held open, so that what is checked is what is changed.
    int fd = sys::openat(dir, leaf, O_PATH | O_NOFOLLOW);
    int saved = errno;
    sys::close(dir);
    if (fd < 0) {
        errno = saved;
        return -1;
    }
    struct stat st;
    int rc = sys::fstatat(fd, "", &st, AT_EMPTY_PATH);
    if (rc == 0 && !S_ISREG(st.st_mode)) {
        errno = S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
        rc = -1;
    }
    // A file with other names (hard links) is as much the file of those other places.
    if (rc == 0 && (st.st_nlink > 1 || !ReachedWithoutLinks(fd, xp::Tidy(path)))) {
        errno = st.st_nlink > 1 ? EMLINK : ELOOP;
        rc = -1;
    }
    if (rc == 0)
        rc = sys::fchownat(fd, "", owner, group, AT_EMPTY_PATH);
    saved = errno;
    sys::close(fd);
    errno = saved;
    return rc;
}

} // extern "C"
