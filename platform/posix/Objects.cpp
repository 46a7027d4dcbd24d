// An object's status as statx gives it, the kept folder descriptor, and the descriptors opened on
// an object by its folder and name.
#include "Objects.h"
#include "SysTable.h"

#include <cerrno>
#include <fcntl.h>

namespace xp
{

// Opens objects by folder descriptor and name, then reads the status back through the new
// descriptor, so that a name given to something else between lookup and open is noticed by its
// key. Every such check goes through StatAt with an empty leaf. Folder descriptors pass to a
// shared Folder, closed here with its last holder; the plain descriptors returned are the caller's
// to close.
Folder::~Folder()
{
    if (fd >= 0)
        sys::close(fd);
}

bool StatAt(int dir, const char *leaf, Stat *out)
{
    struct statx sx;
    int flags = AT_SYMLINK_NOFOLLOW | (leaf[0] == '\0' ? AT_EMPTY_PATH : 0);
    if (sys::statx(dir, leaf, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return false;
    // Major number in the upper 32 bits, minor in the lower: device 8:1 gives 0x800000001.
    out->key.dev = ((UInt64)sx.stx_dev_major << 32) | sx.stx_dev_minor;
    out->key.ino = sx.stx_ino;
    out->devMajor = sx.stx_dev_major;
    out->devMinor = sx.stx_dev_minor;
    out->rdevMajor = sx.stx_rdev_major;
    out->rdevMinor = sx.stx_rdev_minor;
    out->mode = sx.stx_mode;
    out->uid = sx.stx_uid;
    out->gid = sx.stx_gid;
    out->size = sx.stx_size;
    out->blocks = sx.stx_blocks;
    out->blksize = sx.stx_blksize != 0 ? sx.stx_blksize : 4096;
    out->atime = {sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
    out->mtime = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
    out->ctime = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
    // Not every file system gives a birth time; without the mask bit `btime` is not written, so
    // test `hasBtime` first.
    out->hasBtime = (sx.stx_mask & STATX_BTIME) != 0;
    if (out->hasBtime)
        out->btime = {sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
    return true;
}

int HoldAt(int dir, const std::string &leaf, bool folder)
{
    return sys::openat(dir, leaf.c_str(), O_PATH | O_NOFOLLOW | (folder ? O_DIRECTORY : 0));
}

int HoldAt(int dir, const std::string &leaf, Stat *st)
{
    int fd = sys::openat(dir, leaf.c_str(), O_PATH | O_NOFOLLOW);
    if (fd >= 0 && !StatAt(fd, "", st)) {
        // Closing may overwrite errno, and the caller needs the one from the failed status.
        int e = errno;
        sys::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

int OpenSelf(const Node &node, int flags)
{
    int fd = sys::openat(node.dir, node.leaf.c_str(), flags | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    Stat st;
    // A failed status and a different object both end as ENOENT: the object looked for is not
    // known to be there.
    if (!StatAt(fd, "", &st) || st.key != node.st.key) {
        sys::close(fd);
        errno = ENOENT;
        return -1;
    }
    return fd;
}

ssize_t ReadStartOf(const Node &node, void *buf, size_t size)
{
    int fd = OpenSelf(node, O_RDONLY);
    if (fd < 0)
        return -1;
    ssize_t n = sys::pread(fd, buf, size, 0);
    int saved = errno;
    sys::close(fd);
    errno = saved;
    return n;
}

int OpenToRead(const Node &node, Stat *st, bool *other)
{
    *other = false;
    int fd = sys::openat(node.dir, node.leaf.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // Inode numbers are reused after a deletion, so an equal key alone could be a new file; the
    // birth time tells them apart. A failed status also sets `*other`, while a failed open leaves
    // it false with errno set.
    if (!StatAt(fd, "", st) || st->key != node.st.key || st->hasBtime != node.st.hasBtime ||
        (st->hasBtime &&
         (st->btime.sec != node.st.btime.sec || st->btime.nsec != node.st.btime.nsec))) {
        sys::close(fd);
        *other = true;
        return -1;
    }
    return fd;
}

int ReadLinkAt(int dir, const std::string &name, std::string *target)
{
    char text[4097];
    ssize_t n = sys::readlinkat(dir, name.c_str(), text, sizeof text - 1);
    if (n < 0)
        return errno;
    // readlinkat adds no zero byte, so the length comes from its count.
    target->assign(text, (size_t)n);
    return 0;
}

namespace
{

// Takes over `fd`: from here the Folder closes it, and callers must not.
FolderRef Kept(int fd, const Key &key)
{
    FolderRef f = std::make_shared<Folder>();
    f->fd = fd;
    f->key = key;
    return f;
}

} // namespace

FolderRef OpenFolderAt(const std::string &hostPath)
{
    int fd = sys::openat(AT_FDCWD, hostPath.c_str(), O_PATH | O_DIRECTORY);
    if (fd < 0)
        return nullptr;
    Stat st;
    if (!StatAt(fd, "", &st)) {
        sys::close(fd);
        return nullptr;
    }
    return Kept(fd, st.key);
}

FolderRef OpenFolderIn(const Folder &up, const std::string &name, const Key &key)
{
    int fd = sys::openat(up.fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0)
        return nullptr;
    Stat st;
    if (!StatAt(fd, "", &st) || st.key != key) {
        sys::close(fd);
        errno = ENOENT;
        return nullptr;
    }
    return Kept(fd, key);
}

// Leaves `st` as it was; `self` is only forgotten, not closed, as the node does not own it.
void Node::Reset()
{
    folder.reset();
    dir = -1;
    parent = Key();
    leaf.clear();
    root = false;
    self = -1;
    selfPath = false;
}

void Node::Take(Node &other)
{
    folder = std::move(other.folder);
    dir = other.dir;
    parent = other.parent;
    leaf = std::move(other.leaf);
    st = other.st;
    root = other.root;
    self = other.self;
    selfPath = other.selfPath;
    // The folder reference has moved away, so `other` must not keep a `dir` number it no longer
    // holds open.
    other.Reset();
}

} // namespace xp
