// What the back-end and the File Manager above it say of an object on Linux: its key (device and
// inode), its status as statx gives it, a kept folder descriptor, and a folder's entries. The
// layer's own, for the File Manager, Core Foundation and the back-end.
#ifndef XCOD_POSIX_OBJECTS_H
#define XCOD_POSIX_OBJECTS_H

#include "PosixInternal.h"

#include <CarbonCore/MacTypes.h>

#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace xp
{

struct Key {
    UInt64 dev = 0;
    UInt64 ino = 0;
    bool operator<(const Key &o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
    bool operator==(const Key &o) const { return dev == o.dev && ino == o.ino; }
    bool operator!=(const Key &o) const { return !(*this == o); }
};

struct Time {
    SInt64 sec = 0;
    UInt32 nsec = 0;
};

// What statx tells of an object.
struct Stat {
    Key key;
    UInt32 devMajor = 0, devMinor = 0;
    UInt32 rdevMajor = 0, rdevMinor = 0; // a device node's own device
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    UInt64 size = 0;
    UInt64 blocks = 0;
    UInt32 blksize = 4096;
    Time atime, mtime, ctime, btime;
    bool hasBtime = false;
    // Taken from a folder listing, not from statx: only the key and the file type are known, as
    // of the listing read no later than `listedAt` (wall clock).
    bool listed = false;
    Time listedAt;
    bool isDir() const { return S_ISDIR(mode); }
    bool isLink() const { return S_ISLNK(mode); }
    bool isFile() const { return S_ISREG(mode); }
    bool isDevice() const { return S_ISCHR(mode) || S_ISBLK(mode); }
};

// statx of `leaf` in `dir` without following a final symbolic link; false with errno set.
bool StatAt(int dir, const char *leaf, Stat *out);

// A folder descriptor (O_PATH) kept while it serves: by the nodes and iterators that hold it and by
// a small set of recently used ones. Closed when the last holder lets it go.
struct Folder {
    int fd = -1;
    Key key;
    Folder() = default;
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    ~Folder();
};
typedef std::shared_ptr<Folder> FolderRef;

// Calls `each(ino, type, name)` (type as getdents gives it: DT_REG, DT_DIR, ..., DT_UNKNOWN) for
// the entries of the folder open at `folder` until it answers true; 0 or an errno.
template <typename Each> int EachTypedEntry(int folder, Each each)
{
    return EachFolderEntry(
        folder,
        [](void *context, uint64_t ino, unsigned char type, const char *name) {
            return (*static_cast<Each *>(context))(ino, type, name);
        },
        &each);
}

// The same with `each(ino, name)`.
template <typename Each> int EachEntry(int folder, Each each)
{
    return EachTypedEntry(
        folder, [&each](UInt64 ino, unsigned char, const char *name) { return each(ino, name); });
}

// An object found now: the folder holding it (`dir`, kept by `folder`), its key, the object's name
// there and its status. A walk's root is its own folder, named ".". `self`, when not -1, is a
// descriptor of the object itself that the caller holds (the node does not own it): attributes,
// times and the mode are then changed through it rather than by name. `selfPath`: `self` is an
// O_PATH descriptor, whose attributes go through its /proc/self/fd path (the kernel takes no
// O_PATH descriptor for them).
struct Node {
    FolderRef folder;
    int dir = -1;
    Key parent;
    std::string leaf;
    Stat st;
    bool root = false;
    int self = -1;
    bool selfPath = false;
    Node() = default;
    Node(const Node &) = delete;
    Node &operator=(const Node &) = delete;
    void Reset();
    void Take(Node &other); // moves `other` in
};

// Descriptors of objects, by the folder's descriptor and the name: each -1 with errno when there
// is none. Closed with CloseFile.
// `leaf` in `dir` by a descriptor that only names it (O_PATH), never through a final link;
// `folder`: only a folder.
int HoldAt(int dir, const std::string &leaf, bool folder);
// The same, with the object's status then read through it (the descriptor closed when it fails).
int HoldAt(int dir, const std::string &leaf, Stat *st);
// The object `node` names, opened with `flags` (never through a link) and checked to be it.
int OpenSelf(const Node &node, int flags);
// Reads up to `size` bytes from the start of the object `node` names, opened as itself (OpenSelf)
// for the read: the count, or -1 with errno.
ssize_t ReadStartOf(const Node &node, void *buf, size_t size);
// The regular file `node` names, opened for reading without waiting on another's lease or taking
// a terminal, its status read through the descriptor. `*other`: what has the name now is not the
// object `node` was found as (another key or birth), the descriptor then closed.
int OpenToRead(const Node &node, Stat *st, bool *other);
// The target of the link `name` in `dir`: 0 or an errno.
int ReadLinkAt(int dir, const std::string &name, std::string *target);

// A folder kept: the folder at the host path `hostPath` (links followed), or the folder `name` in
// `up` (never through a link) when it is still the one of key `key` (else ENOENT); nullptr with
// errno when there is none.
FolderRef OpenFolderAt(const std::string &hostPath);
FolderRef OpenFolderIn(const Folder &up, const std::string &name, const Key &key);

// Extended attributes of a node, relative to its folder's descriptor (its name through /proc
// where the kernel has no *xattrat calls). Answer as getxattr/setxattr/removexattr do.
ssize_t GetAttr(const Node &node, const char *name, void *value, size_t size);
int SetAttr(const Node &node, const char *name, const void *value, size_t size, int flags);
int RemoveAttr(const Node &node, const char *name);
// The names of a node's attributes, each ended by a zero byte, as listxattr gives them.
ssize_t ListAttrs(const Node &node, char *list, size_t size);
// Whether /proc/self/fd leads to what a descriptor holds, so an O_PATH descriptor's attributes
// can be reached (asked once).
bool ProcFdUsable();

} // namespace xp

#endif
