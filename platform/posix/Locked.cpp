// The File Manager's locked bit (the attribute user.xcod.locked) as the layer's other doors see it,
// so that no path of the layer rewrites, replaces or removes a locked file.
#include "PosixInternal.h"

#include <sys/xattr.h>

namespace xp
{

const char kLockedAttribute[] = "user.xcod.locked";

bool LockedAt(int dir, const std::string &leaf)
{
    std::string path = "/proc/self/fd/" + std::to_string(dir) + "/" + leaf;
    return lgetxattr(path.c_str(), kLockedAttribute, nullptr, 0) >= 0;
}

bool LockedFd(int fd)
{
    return fgetxattr(fd, kLockedAttribute, nullptr, 0) >= 0;
}

} // namespace xp
