// The extended attributes of an object (a node): through the descriptor the node holds, else by
// its name in its folder's descriptor, never following a final link.
#include "Objects.h"
#include "SysTable.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace xp
{

// The path that leads to what an O_PATH descriptor holds (followed, it ends at the object itself).
namespace
{

std::string SelfPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// Where the kernel has no *xattrat calls: the name in the folder's descriptor, through /proc.
std::string InFolderPath(const Node &node)
{
    return SelfPath(node.dir) + "/" + node.leaf;
}

} // namespace

bool ProcFdUsable()
{
    static const bool usable = sys::faccessat(AT_FDCWD, "/proc/self/fd", X_OK, 0) == 0;
    return usable;
}

ssize_t GetAttr(const Node &node, const char *name, void *value, size_t size)
{
    if (node.selfPath)
        return sys::getxattr(SelfPath(node.self).c_str(), name, value, size);
    if (node.self >= 0) {
        ssize_t n = sys::getxattrat(node.self, "", AT_EMPTY_PATH, name, value, size);
        return n >= 0 || errno != ENOSYS ? n : sys::fgetxattr(node.self, name, value, size);
    }
    ssize_t n =
        sys::getxattrat(node.dir, node.leaf.c_str(), AT_SYMLINK_NOFOLLOW, name, value, size);
    if (n >= 0 || errno != ENOSYS)
        return n;
    return sys::lgetxattr(InFolderPath(node).c_str(), name, value, size);
}

int SetAttr(const Node &node, const char *name, const void *value, size_t size, int flags)
{
    if (node.selfPath)
        return sys::setxattr(SelfPath(node.self).c_str(), name, value, size, flags);
    if (node.self >= 0) {
        int rc = sys::setxattrat(node.self, "", AT_EMPTY_PATH, name, value, size, flags);
        return rc == 0 || errno != ENOSYS ? rc
                                          : sys::fsetxattr(node.self, name, value, size, flags);
    }
    int rc =
        sys::setxattrat(node.dir, node.leaf.c_str(), AT_SYMLINK_NOFOLLOW, name, value, size, flags);
    if (rc == 0 || errno != ENOSYS)
        return rc;
    return sys::lsetxattr(InFolderPath(node).c_str(), name, value, size, flags);
}

int RemoveAttr(const Node &node, const char *name)
{
    if (node.selfPath)
        return sys::removexattr(SelfPath(node.self).c_str(), name);
    if (node.self >= 0) {
        int rc = sys::removexattrat(node.self, "", AT_EMPTY_PATH, name);
        return rc == 0 || errno != ENOSYS ? rc : sys::fremovexattr(node.self, name);
    }
    int rc = sys::removexattrat(node.dir, node.leaf.c_str(), AT_SYMLINK_NOFOLLOW, name);
    if (rc == 0 || errno != ENOSYS)
        return rc;
    return sys::lremovexattr(InFolderPath(node).c_str(), name);
}

ssize_t ListAttrs(const Node &node, char *list, size_t size)
{
    if (node.selfPath)
        return sys::listxattr(SelfPath(node.self).c_str(), list, size);
    if (node.self >= 0) {
        ssize_t n = sys::listxattrat(node.self, "", AT_EMPTY_PATH, list, size);
        return n >= 0 || errno != ENOSYS ? n : sys::flistxattr(node.self, list, size);
    }
    ssize_t n = sys::listxattrat(node.dir, node.leaf.c_str(), AT_SYMLINK_NOFOLLOW, list, size);
    if (n >= 0 || errno != ENOSYS)
        return n;
    return sys::llistxattr(InFolderPath(node).c_str(), list, size);
}

} // namespace xp
