// A whole copy of a regular file into a new file of a folder (the server's own copy between two
// of its volumes): its data, its attributes and its double file, all or none of it; and the space
// of the file system that holds a folder.
#include "PosixInternal.h"
#include "Sidecar.h"
#include "SysTable.h"

#include <CarbonCore/MacErrors.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/statfs.h>
#include <unistd.h>

namespace xp
{

namespace
{

// The data of `in` into `out`: copy_file_range, or reads and writes where the file systems cannot
// share it.
OSErr CopyData(int in, int out)
{
    bool ranges = true;
    char buffer[1 << 16];
    off_t at = 0;
    for (;;) {
        ssize_t n;
        if (ranges) {
            n = sys::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
            if (n < 0 &&
                (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                ranges = false;
                continue;
            }
        } else {
            n = sys::pread(in, buffer, sizeof buffer, at);
            for (ssize_t done = 0; n > 0 && done < n;) {
                ssize_t w = sys::pwrite(out, buffer + done, (size_t)(n - done), at + done);
                if (w < 0 && errno != EINTR)
                    return ErrFromErrno(errno);
                done += w > 0 ? w : 0;
            }
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return ErrFromErrno(errno);
        if (n == 0)
            return noErr;
        at += n;
    }
}

// Every user attribute of `in` (resource fork, Finder information, dates) but the lock onto `out`.
OSErr CopyAttributes(int in, int out)
{
    std::string names(4096, '\0');
    ssize_t n = sys::flistxattr(in, names.data(), names.size());
    if (n < 0 && errno == ERANGE) {
        n = sys::flistxattr(in, nullptr, 0);
        names.resize(n > 0 ? (size_t)n : 0);
        n = sys::flistxattr(in, names.data(), names.size());
    }
    if (n < 0)
        return errno == ENOTSUP ? (OSErr)noErr : ErrFromErrno(errno);
    std::string value;
    for (size_t at = 0; at < (size_t)n; at += strlen(names.c_str() + at) + 1) {
        const char *name = names.c_str() + at;
        if (strncmp(name, "user.", 5) != 0 || strcmp(name, kLockedAttribute) == 0)
            continue;
        ssize_t size = sys::fgetxattr(in, name, nullptr, 0);
        if (size < 0)
            return ErrFromErrno(errno);
        value.resize((size_t)size);
        size = sys::fgetxattr(in, name, value.data(), value.size());
        if (size < 0 || sys::fsetxattr(out, name, value.data(), (size_t)size, 0) != 0)
            return errno == E2BIG || errno == ENOSPC ? (OSErr)dskFulErr : ErrFromErrno(errno);
    }
    return noErr;
}

} // namespace

OSErr CopyFileWhole(int in, int fromDir, const std::string &fromLeaf, int dir,
                    const std::string &name)
{
    int out =
        sys::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0)
        return ErrFromErrno(errno);
    OSErr err = CopyData(in, out);
    if (err == noErr)
        err = CopyAttributes(in, out);
    if (err == noErr)
        err = ErrFromErrno(fm::CopySidecar(fromDir, fromLeaf, dir, name));
    if (sys::close(out) != 0 && err == noErr)
        err = ErrFromErrno(errno);
    if (err != noErr)
        RemoveCopy(dir, name);
    return err;
}

void RemoveCopy(int dir, const std::string &name)
{
    if (sys::unlinkat(dir, name.c_str(), 0) == 0)
        fm::RemoveSidecar(dir, name);
}

void CloseFile(int fd)
{
    sys::close(fd);
}

bool SpaceOf(int dir, UInt64 *unit, UInt64 *blocks, UInt64 *available)
{
    struct statfs sv;
    if (sys::fstatfs(dir, &sv) != 0)
        return false;
    *unit = sv.f_frsize != 0 ? (UInt64)sv.f_frsize : (UInt64)sv.f_bsize;
    *blocks = sv.f_blocks;
    *available = sv.f_bavail;
    return true;
}

} // namespace xp
