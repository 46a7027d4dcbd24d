// An object's status as statx gives it, the kept folder descriptor, and the descriptors opened on
// an object by its folder and name.
#include "Objects.h"
#include "SysTable.h"

#include <cerrno>
#include <fcntl.h>

namespace xp
{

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
    out->hasBtime = (sx.stx_mask & STATX_BTIME) != 0;
    if (out->hasBtime)
        out->btime = {sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
    return true;
}

int HoldAt(int dir, const std::string &leaf, bool folder)
{
    return sys::openat(dir, leaf.c_str(), O_PATH | O_NOFOLLOW | (folder ? O_DIRECTORY : 0));
}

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
    other.Reset();
}

} // namespace xp
