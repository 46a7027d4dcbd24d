// The File Manager's locked bit (the attribute user.xcod.locked) as the layer's other doors see it,
// so that no path of the layer rewrites, replaces or removes a locked file.
#include "PosixInternal.h"
#include "SysTable.h"

#include <cerrno>
#include <fcntl.h>

namespace xp
{

const char kLockedAttribute[] = "user.xcod.locked";

bool LockedAt(int dir, const std::string &leaf)
{
    ssize_t n =
        sys::getxattrat(dir, leaf.c_str(), AT_SYMLINK_NOFOLLOW, kLockedAttribute, nullptr, 0);
    if (n < 0 && errno == ENOSYS) {
        std::string path = "/proc/self/fd/" + std::to_string(dir) + "/" + leaf;
        n = sys::lgetxattr(path.c_str(), kLockedAttribute, nullptr, 0);
    }
    return n >= 0;
}

bool LockedFd(int fd)
{
    return sys::fgetxattr(fd, kLockedAttribute, nullptr, 0) >= 0;
}

} // namespace xp
