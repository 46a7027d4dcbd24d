// Owner changes that never follow a symbolic link: of the object a path names itself, and of a
// regular file only (the hand-back of a user's file, which must not reach what a link points at).
#include "PosixInternal.h"
#include "SysTable.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {

int XPLchown(const char *path, uid_t owner, gid_t group)
{
    if (path == nullptr) {
        errno = EFAULT;
        return -1;
    }
    if (xp::Injected("XPLchown"))
        return -1;
    char leaf[NAME_MAX + 1];
    int dir = XPOpenParent(path, leaf, sizeof leaf);
    if (dir < 0)
        return -1;
    int rc = sys::fchownat(dir, leaf, owner, group, AT_SYMLINK_NOFOLLOW);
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
    if (rc == 0)
        rc = sys::fchownat(fd, "", owner, group, AT_EMPTY_PATH);
    saved = errno;
    sys::close(fd);
    errno = saved;
    return rc;
}

} // extern "C"
