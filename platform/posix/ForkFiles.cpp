// A fork's file by its descriptor: opening, whole reads and writes, length, reservation, sync,
// close, and the resource fork's attribute.
#include "ForkFiles.h"
#include "MetaStore.h"
#include "SysTable.h"

#include <cerrno>
#include <fcntl.h>

namespace xp
{

// `*mode` is written even when the open fails, so it means something only with a descriptor of 0
// or more. After a second attempt, errno is that of the second open.
int OpenDataFork(const Node &node, DataAccess access, int *mode)
{
    const char *leaf = node.leaf.c_str();
    const int base = O_NOFOLLOW;
    int fd;
    *mode = O_RDWR;
    if (access == DataAccess::ReadWriteIfAllowed) {
        fd = sys::openat(node.dir, leaf, O_RDWR | base);
        // Any failure leads to the read-only attempt, not just a refused permission, so a file on
        // a read-only file system (EROFS) still opens for reading.
        if (fd < 0) {
            *mode = O_RDONLY;
            fd = sys::openat(node.dir, leaf, O_RDONLY | base);
        }
    } else if (access == DataAccess::Write) {
        fd = sys::openat(node.dir, leaf, O_RDWR | base);
        // Only EACCES is retried: a file its owner may write but not read (mode 0200) opens
        // write-only, while a missing file or a read-only file system fails at once.
        if (fd < 0 && errno == EACCES) {
            *mode = O_WRONLY;
            fd = sys::openat(node.dir, leaf, O_WRONLY | base);
        }
    } else {
        *mode = O_RDONLY;
        fd = sys::openat(node.dir, leaf, O_RDONLY | base);
    }
    return fd;
}

int OpenFileOf(const Node &node, bool write)
{
    return sys::openat(node.dir, node.leaf.c_str(), (write ? O_RDWR : O_RDONLY) | O_NOFOLLOW);
}

OSErr EmptyData(const Node &node)
{
    int fd = sys::openat(node.dir, node.leaf.c_str(), O_WRONLY | O_NOFOLLOW);
    if (fd < 0)
        return ErrFromErrno(errno);
    int rc = sys::ftruncate(fd, 0);
    // Kept before the close, which may set errno itself.
    int saved = errno;
    sys::close(fd);
    return rc == 0 ? (OSErr)noErr : ErrFromErrno(saved);
}

size_t ReadWhole(int fd, void *buffer, size_t size, off_t at, int *err)
{
    size_t done = 0;
    *err = 0;
    while (done < size) {
        // Each pass asks for the rest only: with 10000 bytes wanted and 4096 read, the next call
        // asks for 5904 at `at` + 4096. The descriptor's own file position is neither used nor
        // moved.
        ssize_t n = sys::pread(fd, (char *)buffer + done, size - done, at + (off_t)done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *err = errno;
            break;
        }
        // End of file: the count comes back short with `*err` still 0, which is how a caller tells
        // it from a failure.
        if (n == 0)
            break;
        done += (size_t)n;
    }
    return done;
}

size_t WriteWhole(int fd, const void *buffer, size_t size, off_t at, int *err)
{
    size_t done = 0;
    *err = 0;
    while (done < size) {
        ssize_t n = sys::pwrite(fd, (const char *)buffer + done, size - done, at + (off_t)done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *err = errno;
            // The bytes counted in `done` are already in the file and are not undone.
            break;
        }
        done += (size_t)n;
    }
    return done;
}

int SetLength(int fd, off_t size)
{
    return sys::ftruncate(fd, size);
}

int ReserveSpace(int fd, off_t at, off_t length)
{
    return sys::fallocate(fd, FALLOC_FL_KEEP_SIZE, at, length) == 0 ? 0 : errno;
}

int SyncData(int fd)
{
    return sys::fdatasync(fd);
}

int CloseFork(int fd)
{
    // Linux has released the descriptor by the time close reports EINTR; closing again could hit a
    // number another thread was just given.
    return sys::close(fd) != 0 && errno != EINTR ? errno : 0;
}

namespace
{

ssize_t GetForkAttr(int fd, void *value, size_t size)
{
    ssize_t n = sys::getxattrat(fd, "", AT_EMPTY_PATH, fm::kResourceForkAttr, value, size);
    // Only ENOSYS leads to the older call; other errors, such as ERANGE, go back for the caller to
    // act on.
    if (n >= 0 || errno != ENOSYS)
        return n;
    return sys::fgetxattr(fd, fm::kResourceForkAttr, value, size);
}

} // namespace

bool ReadResourceAttr(int fd, std::string *out)
{
    // Most forks are small: one read into a page-sized buffer, the size asked for only when the
    // fork is larger.
    out->resize(4096);
    ssize_t first = GetForkAttr(fd, out->data(), out->size());
    if (first >= 0) {
        out->resize((size_t)first);
        return true;
    }
    if (errno != ERANGE)
        return false;
    // The fork may grow between asking its size and reading it: sized at 6000 but now 7000, the
    // read gives ERANGE and the size is asked again, four times at most.
    for (int attempt = 0; attempt < 4; attempt++) {
        ssize_t n = GetForkAttr(fd, nullptr, 0);
        if (n < 0)
            return false;
        out->resize((size_t)n);
        ssize_t got = GetForkAttr(fd, out->data(), (size_t)n);
        if (got >= 0) {
            out->resize((size_t)got);
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
    return false;
}

OSErr WriteResourceAttr(int fd, const std::string &bytes)
{
    int rc = sys::setxattrat(fd, "", AT_EMPTY_PATH, fm::kResourceForkAttr, bytes.data(),
                             bytes.size(), 0);
    if (rc != 0 && errno == ENOSYS)
        rc = sys::fsetxattr(fd, fm::kResourceForkAttr, bytes.data(), bytes.size(), 0);
    if (rc == 0)
        return noErr;
    if (errno == E2BIG || errno == ENOSPC || errno == ERANGE)
        return dskFulErr;
    return ErrFromErrno(errno);
}

int RemoveResourceAttr(int fd)
{
    if (sys::removexattrat(fd, "", AT_EMPTY_PATH, fm::kResourceForkAttr) == 0)
        return 0;
    int e = errno;
    if (e == ENOSYS)
        e = sys::fremovexattr(fd, fm::kResourceForkAttr) == 0 ? 0 : errno;
    // An attribute already gone counts as removed, so the call can be repeated.
    return e == ENODATA ? 0 : e;
}

} // namespace xp
