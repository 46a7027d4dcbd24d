// What the File Manager's files share: object keys (device + inode), resolved nodes, the registry
// of Mac paths and ids, volume numbers, name conversions and result-code mapping. Internal to the
// layer.
#ifndef XCOD_FILES_INTERNAL_H
#define XCOD_FILES_INTERNAL_H

#include "Files.h"
#include "CallTrace.h"
#include "ServedVolumes.h"

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace fm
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
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    UInt64 size = 0;
    UInt64 blocks = 0;
    UInt32 blksize = 4096;
    Time atime, mtime, ctime, btime;
    bool hasBtime = false;
    bool isDir() const { return S_ISDIR(mode); }
    bool isLink() const { return S_ISLNK(mode); }
    bool isFile() const { return S_ISREG(mode); }
};

// statx of `leaf` in `dir` without following a final symbolic link; false with errno set.
bool StatAt(int dir, const char *leaf, Stat *out);

// An object found now: its Mac path, the folder holding it (an O_PATH descriptor) and its name
// there, and its status.
struct Node {
    std::string path;
    int dir = -1;
    std::string leaf;
    Stat st;
    Node() = default;
    Node(const Node &) = delete;
    Node &operator=(const Node &) = delete;
    ~Node();
    void Reset();
    // "/proc/self/fd/<dir>/<leaf>", for the xattr calls.
    std::string ProcPath() const;
};

OSErr ErrFromErrno(int e);

// Resolving. Resolve checks that the reference's path still leads to its object.
OSErr Resolve(const FSRef *ref, Node *node);
OSErr ResolvePath(const std::string &macPath, bool followLeaf, Node *node);
// The item `name` (on-disk name) of the folder `folder`.
OSErr ResolveChild(const Node &folder, const std::string &name, Node *node);
// An O_PATH descriptor of the node itself (verified to be the same object); -1 with errno.
int OpenSelf(const Node &node, int flags);
// Writes the reference of a node and records its path.
void MakeRef(const Node &node, FSRef *ref);
// The Mac path of `leaf` inside the folder at Mac path `folder`.
std::string JoinPath(const std::string &folder, const std::string &leaf);

// Registry upkeep for changes made through the layer.
void PathsMoved(const std::string &from, const std::string &to);
void Forwarded(const Key &from, const Key &to); // the object was replaced by another inode
void Forget(const Key &key);

// Volumes and ids.
FSVolumeRefNum VolumeOf(UInt64 dev);
bool DeviceOf(FSVolumeRefNum vol, UInt64 *dev); // vol 0 = the startup volume
FSVolumeRefNum StartupVolume();
bool IsVolumeRoot(const Node &node);
UInt32 IdOf(const Node &node);
UInt32 ParentIdOf(const Node &node);
// The Mac path of folder `id` on `vol`; false when unknown.
bool PathOfId(FSVolumeRefNum vol, UInt32 id, std::string *path);
// The volume's root path; false when the volume is unknown.
bool VolumeRootPath(FSVolumeRefNum vol, std::string *path);
// The volumes known, the startup volume first.
int VolumeCount();
FSVolumeRefNum VolumeAt(int index);
std::string VolumeName(FSVolumeRefNum vol);

// Names.
// A catalog name (UTF-16) as the on-disk UTF-8 name; bdNamErr / errFSNameTooLong when refused.
OSErr NameFromUnicode(UniCharCount length, const UniChar *name, std::string *out);
void NameToUnicode(const std::string &name, HFSUniStr255 *out);
// The name of a node as the catalog shows it (a volume root shows the volume's name).
std::string CatalogName(const Node &node);
// Pascal names in the system encoding <-> on-disk UTF-8.
bool PascalToName(const unsigned char *pascal, std::string *out);
bool NameToPascal(const std::string &name, unsigned char *out, size_t maxChars);
// The name an FSSpec shows: the name itself when it fits 63 bytes, else a shortened one that ends
// in "#<id in hex>" (and the extension).
void SpecName(const std::string &name, UInt32 id, unsigned char out[64]);
// Catalog order: case-insensitive, ties byte-wise.
bool CatalogLess(const std::string &a, const std::string &b);

// Catalog.
OSErr GetInfo(const Node &node, FSCatalogInfoBitmap which, FSCatalogInfo *info);
OSErr SetInfo(const Node &node, FSCatalogInfoBitmap which, const FSCatalogInfo *info);
OSErr MakeSpec(const Node &node, FSSpec *spec);
bool IsLocked(const Node &node);
// Seconds since 1904 + fraction <-> time.
UTCDateTime ToUTC(const Time &t);
Time FromUTC(const UTCDateTime &d);
// Finder information, 32 bytes in host order.
void ReadFinderInfo(const Node &node, UInt8 info[32]);

// Forks open in this process on an object.
void OpenForksOn(const Key &key, bool *data, bool *rsrc);

// FSSpec lookups: the folder (vol, dirID) and an optional name in it (Pascal, may hold ':').
// `leafOut` receives the last component when only the folder exists (fnfErr).
OSErr ResolveSpec(FSVolumeRefNum vol, SInt32 dirID, const unsigned char *name, Node *node,
                  Node *parentOut, std::string *leafOut);

// Counts an operation under `call`; true (and the result) when the test asked it to fail.
bool Injected(const char *call, OSErr *err);

} // namespace fm

#define FM_INJECT(name)                                                                            \
    do {                                                                                           \
        OSErr injected_;                                                                           \
        if (fm::Injected(name, &injected_))                                                        \
            return injected_;                                                                      \
    } while (0)

#endif
