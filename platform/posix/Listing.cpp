// A folder's entries as the kernel lists them (getdents64), for the File Manager's listings.
#include "PosixInternal.h"
#include "SysTable.h"

#include <cerrno>
#include <cstring>

namespace xp
{

// Lists a folder by reading kernel records in blocks and handing each entry except "." and ".." to
// the visitor. A true answer from the visitor ends the walk with result 0, while a failed open or
// read returns its errno.
int EachFolderEntry(int folder, FolderEntryVisitor each, void *context)
{
    // A fresh open has its own read position, so the position of `folder` is neither used nor
    // moved.
    int fd = sys::openat(folder, ".", O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return errno;
    alignas(8) char buf[32768];
    int err = 0;
    for (bool done = false; !done;) {
        long n = sys::getdents64(fd, buf, sizeof buf);
        if (n <= 0) {
            err = n < 0 ? errno : 0;
            break;
        }
        for (long at = 0; at < n && !done;) {
            struct Entry {
                uint64_t ino;
                int64_t off;
                unsigned short reclen;
                unsigned char type;
                char name[1];
            };
            const Entry *e = reinterpret_cast<const Entry *>(buf + at);
            at += e->reclen;
            if (std::strcmp(e->name, ".") != 0 && std::strcmp(e->name, "..") != 0)
                done = each(context, e->ino, e->type, e->name);
        }
    }
    sys::close(fd);
    return err;
}

} // namespace xp
