// Making, renaming and removing objects by their folder's descriptor and their name.
#include "Making.h"
#include "Sidecar.h"
#include "SysTable.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <unistd.h>

namespace xp
{

namespace
{

// Works on names relative to open folder descriptors, and tries a second way where the kernel or
// file system refuses the first. A file that MakeFileAt made unnamed shows up in a folder only
// once LinkUnnamed names it. Failures come back as -1 with errno, as an errno value or as a Mac
// result, depending on the method.
int RenameNoReplace(int fromDir, const char *from, int toDir, const char *to)
{
    if (sys::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // The file system knows no RENAME_NOREPLACE: check, then rename.
    Stat st;
    if (StatAt(toDir, to, &st)) {
        errno = EEXIST;
        return -1;
    }
    return sys::renameat2(fromDir, from, toDir, to, 0);
}

} // namespace

int MoveNamed(int fromDir, const std::string &from, int toDir, const std::string &to)
{
    if (RenameNoReplace(fromDir, from.c_str(), toDir, to.c_str()) != 0)
        return -1;
    // Only after the rename succeeded, so a refused move leaves the double file beside its old
    // name.
    fm::MoveSidecar(fromDir, from, toDir, to);
    return 0;
}

int MakeFolderAt(int dir, const std::string &leaf, mode_t mode)
{
    return sys::mkdirat(dir, leaf.c_str(), mode);
}

int MakeSpecialAt(int dir, const std::string &leaf, mode_t mode, dev_t device)
{
    return sys::mknodat(dir, leaf.c_str(), mode, device);
}

int MakeFileAt(int dir, const std::string &leaf, mode_t mode, bool *unnamed)
{
    int fd = -1;
    // Any failure here falls through to the named open; `*unnamed` then tells the caller whether
    // LinkUnnamed is still needed.
    if (*unnamed)
        fd = sys::openat(dir, ".", O_TMPFILE | O_WRONLY, mode);
    *unnamed = fd >= 0;
    if (!*unnamed)
        fd = sys::openat(dir, leaf.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW, mode);
    return fd;
}

// Through the descriptor itself where the kernel lets its opener do so, else through its
// /proc/self/fd path.
int LinkUnnamed(int fd, int dir, const std::string &leaf)
{
    static std::atomic<bool> direct{true};
    if (direct.load(std::memory_order_relaxed)) {
        if (sys::linkat(fd, "", dir, leaf.c_str(), AT_EMPTY_PATH) == 0)
            return 0;
        // Refused to this caller (an older kernel asks for a capability): the path from now on.
        if (errno != ENOENT && errno != EPERM && errno != EINVAL)
            return -1;
        direct.store(false, std::memory_order_relaxed);
    }
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    return sys::linkat(AT_FDCWD, self.c_str(), dir, leaf.c_str(), AT_SYMLINK_FOLLOW);
}

void RemoveMadeAt(int dir, const std::string &leaf, bool folder)
{
    sys::unlinkat(dir, leaf.c_str(), folder ? AT_REMOVEDIR : 0);
    fm::RemoveSidecar(dir, leaf);
}

int ReplaceWithLink(const Node &node, const char *target)
{
    std::string temp = ".xcod-link-" + std::to_string(getpid()) + "-" + node.leaf;
    // With pid 1234 the prefix takes 16 bytes, so a 240-byte leaf would give 256, over the
    // NAME_MAX of 255; the inode number keeps the name short.
    if (temp.size() > NAME_MAX)
        temp = ".xcod-link-" + std::to_string(getpid()) + "-" + std::to_string(node.st.key.ino);
    if (sys::symlinkat(target, node.dir, temp.c_str()) != 0)
        return errno;
    if (sys::renameat2(node.dir, temp.c_str(), node.dir, node.leaf.c_str(), 0) != 0) {
        // Kept because the unlink may overwrite errno.
        int saved = errno;
        sys::unlinkat(node.dir, temp.c_str(), 0);
        return saved;
    }
    return 0;
}

OSErr RemoveFolder(const Node &node)
{
    if (sys::unlinkat(node.dir, node.leaf.c_str(), AT_REMOVEDIR) == 0)
        return noErr;
    // Either errno can mean a folder that is not empty; ErrFromErrno would turn EEXIST into
    // dupFNErr.
    return (errno == ENOTEMPTY || errno == EEXIST) ? (OSErr)fBsyErr : ErrFromErrno(errno);
}

} // namespace xp
