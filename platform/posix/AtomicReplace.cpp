// Replacing a file's bytes whole: written to a temporary file in the same folder that takes the old
// file's owner, group, mode and extended attributes, flushed and renamed over the old one, so that
// a failure at any step leaves the old file as it was. Temporary files of writers that died are
// removed on the way. Only where the folder refuses a temporary file is a writable file rewritten
// in place.
#include "Changes.h"
#include "Objects.h"
#include "PosixInternal.h"
#include "SysTable.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

// The start of the names of `leaf`'s temporary files: "." leaf ".xcod-" (then pid "-" n). A long
// leaf is cut so that the whole name still fits a folder entry.
std::string tempPrefix(const std::string &leaf)
{
    return "." + leaf.substr(0, 200) + ".xcod-";
}

// Removes the temporary files of `leaf` whose writer is gone.
void removeStaleTemporaries(int dir, const std::string &leaf)
{
    std::string prefix = tempPrefix(leaf);
    std::vector<std::string> stale;
    xp::EachEntry(dir, [&](UInt64, const char *name) {
        if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0)
            return false;
        const char *p = name + prefix.size();
        char *end = nullptr;
        long pid = std::strtol(p, &end, 10);
        if (end == p || *end != '-' || pid <= 0 || pid == getpid())
            return false;
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            stale.push_back(name);
        return false;
    });
    for (const std::string &name : stale) {
        struct stat st;
        if (sys::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            sys::unlinkat(dir, name.c_str(), 0);
    }
}

// Copies the extended attributes of the old file to the new one. An errno when one of the user's
// own attributes cannot be kept (the replace then does not happen); attributes of the system's
// namespaces that this process may not set are left to the system.
int copyAttributes(int from, int to)
{
    // Most files hold a few short attributes: one call lists them, one reads each.
    std::vector<char> names(4096);
    ssize_t size = sys::flistxattr(from, names.data(), names.size());
    if (size < 0 && errno == ERANGE && (size = sys::flistxattr(from, nullptr, 0)) > 0) {
        names.resize(static_cast<size_t>(size));
        size = sys::flistxattr(from, names.data(), names.size());
    }
    if (size < 0)
        return errno == ENOTSUP ? 0 : errno;
    std::vector<char> value(4096);
    for (const char *name = names.data(); name < names.data() + size;
         name += std::strlen(name) + 1) {
        bool own = std::strncmp(name, "user.", 5) == 0;
        ssize_t length = sys::fgetxattr(from, name, value.data(), value.size());
        if (length < 0 && errno == ERANGE &&
            (length = sys::fgetxattr(from, name, nullptr, 0)) >= 0) {
            value.resize(static_cast<size_t>(length));
            length = sys::fgetxattr(from, name, value.data(), value.size());
        }
        if (length < 0) {
            if (own)
                return errno;
            continue;
        }
        if (sys::fsetxattr(to, name, value.data(), static_cast<size_t>(length), 0) != 0 && own)
            return errno == E2BIG ? ENOSPC : errno;
    }
    return 0;
}

int writeAll(int fd, const void *bytes, size_t size)
{
    const char *p = static_cast<const char *>(bytes);
    size_t done = 0;
    while (done < size) {
        ssize_t n = sys::pwrite(fd, p + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno == EFBIG ? ENOSPC : errno;
        if (n == 0)
            return ENOSPC;
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Writes the temporary file open at `fd` whole and gives it the old file's owner,
// attributes and mode; 0 or an errno.
int fillTemporary(int fd, const void *bytes, size_t size, int old, const xp::Stat *oldSt,
                  const mode_t *mode)
{
    int err = writeAll(fd, bytes, size);
    if (err == 0 && old >= 0) {
        // The owner only where this process may give it (a user keeps files of their own).
        if ((oldSt->uid != geteuid() || oldSt->gid != getegid()) &&
            sys::fchownat(fd, "", oldSt->uid, oldSt->gid, AT_EMPTY_PATH) != 0 && geteuid() == 0)
            err = errno;
        if (err == 0)
            err = copyAttributes(old, fd);
    }
    // The mode last: an owner change takes the set-id bits away.
    if (err == 0 && mode != nullptr && sys::fchmodat(fd, "", *mode, AT_EMPTY_PATH) != 0)
        err = errno;
    if (err == 0 && sys::fsync(fd) != 0)
        err = errno;
    return err;
}

// Writes the bytes over the file `leaf` itself; 0 or an errno.
int rewriteInPlace(int dir, const char *leaf, const void *bytes, size_t size)
{
    int fd = sys::openat(dir, leaf, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int err = writeAll(fd, bytes, size);
    if (err == 0 && sys::ftruncate(fd, static_cast<off_t>(size)) != 0)
        err = errno;
    if (err == 0 && sys::fsync(fd) != 0)
        err = errno;
    if (sys::close(fd) != 0 && err == 0)
        err = errno;
    return err;
}

} // namespace

int XcodReplaceFile(const std::string &macPath, const void *bytes, size_t size, mode_t newMode,
                    unsigned flags)
{
    char leaf[NAME_MAX + 1];
    int dir = XPOpenParent(macPath.c_str(), leaf, sizeof leaf);
    if (dir < 0)
        return errno;
    int err = 0;
    xp::Stat oldSt;
    bool hasOld = xp::StatAt(dir, leaf, &oldSt);
    if (!hasOld && errno != ENOENT)
        err = errno;
    else if (hasOld && oldSt.isDir())
        err = EISDIR;
    else if (hasOld && !oldSt.isFile() && !oldSt.isLink())
        err = EINVAL; // a device, FIFO or socket is not replaced by a file
    else if (hasOld && xp::LockedAt(dir, leaf))
        err = EPERM; // a locked file is never replaced
    // A link is replaced itself, as a new file: what it points at is not followed.
    int old = -1;
    bool replacing = err == 0 && hasOld && oldSt.isFile();
    if (replacing) {
        old = sys::openat(dir, leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (old < 0)
            err = errno;
    }
    if (err != 0) {
        sys::close(dir);
        return err;
    }
    removeStaleTemporaries(dir, leaf);
    mode_t oldMode = oldSt.mode & 07777;
    const mode_t *mode =
        old >= 0 ? &oldMode : ((flags & kXcodReplaceExactMode) ? &newMode : nullptr);
    std::string prefix = tempPrefix(leaf);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = prefix + std::to_string(getpid()) + "-" + std::to_string(attempt);
        fd = sys::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         mode == nullptr ? newMode : 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        err = errno;
        if (old >= 0)
            sys::close(old);
        // A folder this process may not write still lets it rewrite a file it may write: in place,
        // as before, without the guarantee.
        if (replacing && (err == EACCES || err == EPERM))
            err = rewriteInPlace(dir, leaf, bytes, size);
        sys::close(dir);
        return err;
    }
    err = fillTemporary(fd, bytes, size, old, &oldSt, mode);
    xp::Stat newSt;
    bool known = err == 0 && xp::StatAt(fd, "", &newSt);
    if (sys::close(fd) != 0 && err == 0)
        err = errno;
    if (old >= 0)
        sys::close(old);
    if (err == 0 && xp::LockedAt(dir, leaf))
        err = EPERM; // locked while it was written
    bool renameRefused = false;
    if (err == 0 && sys::renameat2(dir, temp.c_str(), dir, leaf, 0) != 0) {
        err = errno;
        xp::Stat dirSt;
        renameRefused = (err == EACCES || err == EPERM) && xp::StatAt(dir, "", &dirSt) &&
                        (dirSt.mode & S_ISVTX) != 0 && oldSt.uid != geteuid();
    }
    if (err != 0) {
        sys::unlinkat(dir, temp.c_str(), 0);
        // A sticky folder lets a user make the temporary but not put it over another's file that
        // they may write: that file is rewritten in place, as before, without the guarantee.
        if (replacing && renameRefused)
            err = rewriteInPlace(dir, leaf, bytes, size);
    } else {
        // References to the old file follow it to the new one.
        if (replacing && known && (flags & kXcodReplaceKeepReferences))
            xp::NoteReplaced(oldSt.key, newSt.key);
        int sync = sys::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (sync >= 0) {
            sys::fsync(sync);
            sys::close(sync);
        }
    }
    sys::close(dir);
    return err;
}
