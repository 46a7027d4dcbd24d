// Object references and the process-wide registry behind them. An FSRef holds the object's device
// and inode; the registry holds its current Mac path and its id. Every use resolves the path again
// and checks that it still leads to the same device and inode. Volumes are numbered as met (the
// startup volume -100, others from -101 down); ids are assigned as met, a volume's root being 2.
#include "FilesInternal.h"

#include <XcodDebug/XcodFail.h>
#include <posix/PosixInternal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace fm
{

namespace
{

// Resolve refuses an FSRef without this mark before it uses another field.
const UInt32 kRefMagic = 0x78634652; // 'xcFR'

// The FSRef's bytes.
struct RefBytes {
    UInt32 magic;
    UInt32 reserved;
    UInt64 dev;
    UInt64 ino;
    // The birth time, where the file system keeps one: tells a reused inode number apart.
    SInt64 birthSec;
    UInt32 birthNsec;
    UInt32 hasBirth;
    // Fills the record to the 80 bytes of an FSRef: the fields above take 40.
    UInt8 pad[40];
};
static_assert(sizeof(RefBytes) == sizeof(FSRef), "FSRef bytes");

// What is known of one object. An empty path marks an object that is gone; when forwarded is set,
// the path is ignored by lookups and forward names the key to look up instead.
struct Entry {
    std::string path;
    bool forwarded = false;
    Key forward;
};

// One record per device. A vol of 0 means that no volume number has been given out yet, and root
// and rootPath count only once rootKnown is set.
struct DeviceInfo {
    FSVolumeRefNum vol = 0;
    bool rootKnown = false;
    Key root;
    std::string rootPath;
    // Starts above the fixed ids 1 (the root's parent) and 2 (the root), so an assigned id cannot
    // be taken for either.
    UInt32 nextId = 16;
    // The two maps mirror each other and must be changed together, as IdOfKey does.
    std::map<UInt64, UInt32> ids;    // inode -> id
    std::map<UInt32, UInt64> inodes; // id -> inode
};

// Guards the maps, the device order and the next volume number below. Device and FindDeviceRoot do
// not take it themselves: their callers hold it.
std::recursive_mutex gLock;
std::map<Key, Entry> gEntries;
std::map<UInt64, DeviceInfo> gDevices;
std::vector<UInt64> gDeviceOrder; // in the order met
FSVolumeRefNum gNextVolume = -101;

// The emulated root: its key, or false when it cannot be reached.
bool StartupRoot(Key *key, std::string *hostPath)
{
    int fd = XPOpenRoot();
    if (fd < 0)
        return false;
    Stat st;
    bool ok = StatAt(fd, "", &st);
    close(fd);
    if (!ok)
        return false;
    *key = st.key;
    if (hostPath != nullptr)
        *hostPath = "/";
    return true;
}

// Finds or creates the device's record; the caller holds gLock. The reference stays valid when
// other devices are added, as map nodes do not move. Each device enters the order list once, which
// keeps VolumeAt's indexes steady.
DeviceInfo &Device(UInt64 dev)
{
    auto it = gDevices.find(dev);
    if (it != gDevices.end())
        return it->second;
    DeviceInfo &info = gDevices[dev];
    gDeviceOrder.push_back(dev);
    return info;
}

// All bits set stands for a startup root that could not be reached; DeviceOf tests for it.
UInt64 StartupDevice()
{
    Key root;
    if (!StartupRoot(&root, nullptr))
        return ~0ull;
    return root.dev;
}

// Finds the root of a device other than the startup volume's by walking up from `fd`.
void FindDeviceRoot(DeviceInfo &info, UInt64 dev, int fd)
{
    // The walk closes each descriptor it leaves behind, so it works on a duplicate and the
    // caller's fd stays open.
    int cur = dup(fd);
    Stat curSt;
    if (cur < 0 || !StatAt(cur, "", &curSt)) {
        if (cur >= 0)
            close(cur);
        return;
    }
    // The walk ends where the parent lies on another device or is the directory itself, as ".." is
    // at the top. From /mnt/disk/a, with disk mounted on its own device, it passes to /mnt/disk
    // and stops there because /mnt has another device number. The depth limit bounds the loop.
    for (int depth = 0; depth < 4096; depth++) {
        int up = openat(cur, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        Stat upSt;
        if (up < 0 || !StatAt(up, "", &upSt) || upSt.key.dev != dev || upSt.key == curSt.key) {
            if (up >= 0)
                close(up);
            break;
        }
        close(cur);
        cur = up;
        curSt = upSt;
    }
    info.root = curSt.key;
    info.rootPath = xp::FdMacPath(cur);
    // Without a path the root stays unknown, and the next question about this device walks again.
    info.rootKnown = !info.rootPath.empty();
    close(cur);
}

} // namespace

// Describes leaf within the folder dir, or dir itself when leaf is empty. A symbolic link is
// described, not followed. On failure errno is left for the caller to translate.
bool StatAt(int dir, const char *leaf, Stat *out)
{
    struct statx sx;
    int flags = AT_SYMLINK_NOFOLLOW | (leaf[0] == '\0' ? AT_EMPTY_PATH : 0);
    if (statx(dir, leaf, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return false;
    // Major number in the upper half, minor in the lower: device 8:1 becomes 0x800000001.
    out->key.dev = ((UInt64)sx.stx_dev_major << 32) | sx.stx_dev_minor;
    out->key.ino = sx.stx_ino;
    out->devMajor = sx.stx_dev_major;
    out->devMinor = sx.stx_dev_minor;
    out->mode = sx.stx_mode;
    out->uid = sx.stx_uid;
    out->gid = sx.stx_gid;
    out->size = sx.stx_size;
    out->blocks = sx.stx_blocks;
    out->blksize = sx.stx_blksize != 0 ? sx.stx_blksize : 4096;
    out->atime = {sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
    out->mtime = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
    out->ctime = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
    // The file system reports in the mask whether it supplied a birth time. Without one btime is
    // not written, so readers must check hasBtime first.
    out->hasBtime = (sx.stx_mask & STATX_BTIME) != 0;
    if (out->hasBtime)
        out->btime = {sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
    return true;
}

// A Node owns its folder descriptor, which is closed with it.
Node::~Node()
{
    Reset();
}

// Leaves st as it was, so st means something only while dir is open.
void Node::Reset()
{
    if (dir >= 0)
        close(dir);
    dir = -1;
    path.clear();
    leaf.clear();
}

// A path to the leaf through the open folder descriptor, such as /proc/self/fd/7/name for dir 7.
// It holds only as long as the node keeps dir open.
std::string Node::ProcPath() const
{
    return "/proc/self/fd/" + std::to_string(dir) + "/" + leaf;
}

// True when XcodFailTake supplies a result for this call; err is written in that case alone.
bool Injected(const char *call, OSErr *err)
{
    SInt32 result = 0;
    if (!XcodFailTake(call, &result))
        return false;
    *err = (OSErr)result;
    return true;
}

// Several errno values share one result, so the mapping cannot be reversed; a value not listed
// becomes ioErr. ResolveChild relies on ENOTDIR giving dirNFErr.
OSErr ErrFromErrno(int e)
{
    switch (e) {
    case 0:
        return noErr;
    case ENOENT:
        return fnfErr;
    case EEXIST:
        return dupFNErr;
    case EACCES:
        return afpAccessDenied;
    case EPERM:
        return permErr;
    case ENOSPC:
    case E2BIG:
    case EFBIG:
        return dskFulErr;
    case EDQUOT:
        return errFSQuotaExceeded;
    case EROFS:
        return wPrErr;
    case ENOTDIR:
        return dirNFErr;
    case ENAMETOOLONG:
        return errFSNameTooLong;
    case EXDEV:
        return diffVolErr;
    case EBUSY:
    case ENOTEMPTY:
    case ETXTBSY:
        return fBsyErr;
    case EISDIR:
        return notAFileErr;
    case EMFILE:
    case ENFILE:
        return tmfoErr;
    case ENOMEM:
        return memFullErr;
    case EINVAL:
    case EFAULT:
        return paramErr;
    default:
        return ioErr;
    }
}

// An empty or "." leaf names the folder itself. The root is treated apart so that "/" and "a" give
// "/a" rather than "//a".
std::string JoinPath(const std::string &folder, const std::string &leaf)
{
    if (leaf.empty() || leaf == ".")
        return folder;
    if (folder == "/")
        return "/" + leaf;
    return folder + "/" + leaf;
}

// Works in two passes: it first finds the canonical path, then opens that path's parent, so that
// node holds the folder the object really lies in. If /tmp/link points to /data/f, followLeaf
// yields folder /data with leaf "f"; without it the node is the link itself.
OSErr ResolvePath(const std::string &macPath, bool followLeaf, Node *node)
{
    node->Reset();
    std::string tidy = xp::Tidy(macPath.c_str());
    if (tidy.empty())
        return fnfErr;
    std::string canonical;
    if (followLeaf) {
        int fd = xp::Open(tidy, O_PATH, 0);
        if (fd < 0)
            return ErrFromErrno(errno);
        canonical = xp::FdMacPath(fd);
        close(fd);
    } else {
        // Links in the folder part are still followed here; the last component is kept as named.
        std::string leaf;
        int dir = xp::OpenParent(tidy, &leaf);
        if (dir < 0)
            return ErrFromErrno(errno);
        canonical = JoinPath(xp::FdMacPath(dir), leaf);
        close(dir);
    }
    if (canonical.empty())
        return ioErr;
    node->dir = xp::OpenParent(canonical, &node->leaf);
    if (node->dir < 0)
        return ErrFromErrno(errno);
    if (!StatAt(node->dir, node->leaf.c_str(), &node->st)) {
        // The error is taken before Reset, whose close may change errno.
        OSErr err = ErrFromErrno(errno);
        node->Reset();
        return err;
    }
    node->path = canonical;
    return noErr;
}

// Looks up name directly in a folder already resolved. The folder must not be the same object as
// node, which is emptied first.
OSErr ResolveChild(const Node &folder, const std::string &name, Node *node)
{
    node->Reset();
    if (!folder.st.isDir())
        return errFSNotAFolder;
    // OpenSelf fails if another object has since taken the folder's place, so the child is not
    // looked up in the wrong folder.
    int dir = OpenSelf(folder, O_PATH | O_DIRECTORY);
    if (dir < 0)
        return ErrFromErrno(errno);
    // From here node owns the descriptor, and the Reset on the error path closes it.
    node->dir = dir;
    node->leaf = name;
    if (!StatAt(dir, name.c_str(), &node->st)) {
        OSErr err = ErrFromErrno(errno);
        node->Reset();
        // The parent is known to be a folder, so a "not a directory" answer concerns the name and
        // is reported as a missing file.
        return err == dirNFErr ? (OSErr)fnfErr : err;
    }
    node->path = JoinPath(folder.path, name);
    return noErr;
}

// Opens the node's object and then compares the opened descriptor with the key recorded earlier.
// Checking after the open leaves no gap in which the name could be given to another object
// unnoticed. The caller closes the descriptor.
int OpenSelf(const Node &node, int flags)
{
    int fd = openat(node.dir, node.leaf.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    Stat st;
    if (!StatAt(fd, "", &st) || st.key != node.st.key) {
        close(fd);
        // Set after close, which may itself change errno.
        errno = ENOENT;
        return -1;
    }
    return fd;
}

// Records the node's current path under its key and fills ref. A null ref still updates the
// registry. The FSRef carries no path, so it can be resolved only through the entry made here.
void MakeRef(const Node &node, FSRef *ref)
{
    {
        std::lock_guard<std::recursive_mutex> hold(gLock);
        Entry &e = gEntries[node.st.key];
        e.path = node.path;
        // The object was just met under its own key, so an older forwarding from that key no
        // longer applies.
        e.forwarded = false;
    }
    if (ref == nullptr)
        return;
    RefBytes bytes;
    // Clears the padding and the birth fields too, so no stray stack bytes end up in the FSRef.
    memset(&bytes, 0, sizeof bytes);
    bytes.magic = kRefMagic;
    bytes.dev = node.st.key.dev;
    bytes.ino = node.st.key.ino;
    if (node.st.hasBtime) {
        bytes.hasBirth = 1;
        bytes.birthSec = node.st.btime.sec;
        bytes.birthNsec = node.st.btime.nsec;
    }
    memcpy(ref, &bytes, sizeof bytes);
}

// Turns a reference back into an open node: check the mark, look up the path, open its parent,
// then verify that the object found there is the one meant. A key the registry does not know gives
// errFSBadFSRef; a known object that is gone or replaced gives fnfErr.
OSErr Resolve(const FSRef *ref, Node *node)
{
    node->Reset();
    if (ref == nullptr)
        return paramErr;
    RefBytes bytes;
    memcpy(&bytes, ref, sizeof bytes);
    if (bytes.magic != kRefMagic)
        return errFSBadFSRef;
    Key key{bytes.dev, bytes.ino};
    std::string path;
    {
        std::lock_guard<std::recursive_mutex> hold(gLock);
        // Each forwarding costs one lookup, so A to B to C takes three. The limit ends a cycle,
        // which leaves path empty and gives fnfErr below.
        for (int hops = 0; hops < 8; hops++) {
            auto it = gEntries.find(key);
            if (it == gEntries.end())
                return errFSBadFSRef;
            if (!it->second.forwarded) {
                path = it->second.path;
                break;
            }
            key = it->second.forward;
        }
    }
    if (path.empty())
        return fnfErr;
    node->dir = xp::OpenParent(path, &node->leaf);
    if (node->dir < 0) {
        node->Reset();
        return fnfErr;
    }
    // Compared with the key reached after forwarding, not with the one stored in the reference.
    if (!StatAt(node->dir, node->leaf.c_str(), &node->st) || node->st.key != key) {
        node->Reset();
        return fnfErr;
    }
    // Skipped when forwarding led to another inode, since the birth time in the reference belongs
    // to the old one.
    if (bytes.hasBirth && node->st.hasBtime && key.ino == bytes.ino &&
        (node->st.btime.sec != bytes.birthSec || node->st.btime.nsec != bytes.birthNsec)) {
        node->Reset();
        return fnfErr; // another object under a reused inode number
    }
    node->path = path;
    return noErr;
}

// Rewrites the path of the moved object and of everything below it. Moving /a/b to /x turns /a/b/c
// into /x/c, while the test for the separator leaves /a/bc alone. An object replaced at the new
// path keeps its entry, and Resolve's key check then reports it as missing.
void PathsMoved(const std::string &from, const std::string &to)
{
    std::lock_guard<std::recursive_mutex> hold(gLock);
    for (auto &kv : gEntries) {
        std::string &p = kv.second.path;
        if (p == from)
            p = to;
        else if (p.size() > from.size() && p.compare(0, from.size(), from) == 0 &&
                 (p[from.size()] == '/' || from == "/"))
            p = to + p.substr(from.size());
    }
}

namespace
{

// Renames made through the posix door move references too.
struct RenameHookInstaller {
    // Runs during static initialisation. The lock and the entries are defined earlier in this
    // source, so they exist before the hook can be called.
    RenameHookInstaller() { xp::SetRenameHook(&PathsMoved); }
} gRenameHookInstaller;

} // namespace

// Makes references to from resolve to the object to, which needs an entry of its own or Resolve
// answers errFSBadFSRef. Recording from again through MakeRef, IdOf or ParentIdOf cancels the
// forwarding.
void Forwarded(const Key &from, const Key &to)
{
    std::lock_guard<std::recursive_mutex> hold(gLock);
    Entry &e = gEntries[from];
    e.forwarded = true;
    e.forward = to;
}

// The entry stays with an empty path; erasing it would make Resolve answer errFSBadFSRef instead.
void Forget(const Key &key)
{
    std::lock_guard<std::recursive_mutex> hold(gLock);
    auto it = gEntries.find(key);
    if (it != gEntries.end())
        it->second.path.clear(); // later uses answer fnfErr
}

// --- Volumes and ids ---

FSVolumeRefNum StartupVolume()
{
    return -100;
}

FSVolumeRefNum VolumeOf(UInt64 dev)
{
    if (dev == StartupDevice())
        return -100;
    std::lock_guard<std::recursive_mutex> hold(gLock);
    DeviceInfo &info = Device(dev);
    // A device can be on record without a number, for instance after IdOfKey. The number is given
    // out at the first question here: -101, then -102 and so on.
    if (info.vol == 0)
        info.vol = gNextVolume--;
    return info.vol;
}

bool DeviceOf(FSVolumeRefNum vol, UInt64 *dev)
{
    // Zero means the startup volume. Handling it first also keeps the scan below from matching
    // devices whose vol is still 0.
    if (vol == 0 || vol == -100) {
        UInt64 d = StartupDevice();
        if (d == ~0ull)
            return false;
        *dev = d;
        return true;
    }
    ServedVolume served;
    if (ServedVolumeNumbered(vol, &served)) {
        *dev = served.dev;
        return true;
    }
    std::lock_guard<std::recursive_mutex> hold(gLock);
    for (auto &kv : gDevices) {
        if (kv.second.vol == vol) {
            *dev = kv.first;
            return true;
        }
    }
    return false;
}

bool IsVolumeRoot(const Node &node)
{
    if (!node.st.isDir())
        return false;
    // Served volumes share their device with others, so they are recognised by path and before any
    // device is compared.
    if (IsServedRoot(node.path))
        return true;
    Key root;
    // On the startup device no other directory counts as a device root, so the walk below is not
    // needed.
    if (StartupRoot(&root, nullptr) && node.st.key.dev == root.dev)
        return node.st.key == root;
    std::lock_guard<std::recursive_mutex> hold(gLock);
    DeviceInfo &info = Device(node.st.key.dev);
    // The walk is made once per device; later calls compare with the stored root.
    if (!info.rootKnown) {
        int fd = OpenSelf(node, O_PATH | O_DIRECTORY);
        if (fd < 0)
            return false;
        FindDeviceRoot(info, node.st.key.dev, fd);
        close(fd);
    }
    return info.rootKnown && info.root == node.st.key;
}

namespace
{

// Returns the id already given to this inode or assigns the next one, starting at 16. The id is
// not tied to a path: PathOfId finds that through the inode's entry.
UInt32 IdOfKey(const Key &key)
{
    std::lock_guard<std::recursive_mutex> hold(gLock);
    DeviceInfo &info = Device(key.dev);
    auto it = info.ids.find(key.ino);
    if (it != info.ids.end())
        return it->second;
    UInt32 id = info.nextId++;
    if (info.nextId == 0)
        info.nextId = 16; // ids stay 32-bit; wrapping far beyond any real use
    info.ids[key.ino] = id;
    info.inodes[id] = key.ino;
    return id;
}

} // namespace

UInt32 IdOf(const Node &node)
{
    if (IsVolumeRoot(node))
        return fsRtDirID;
    if (!node.path.empty()) {
        // Record the path of the node just resolved, so that its id leads back to it.
        std::lock_guard<std::recursive_mutex> hold(gLock);
        Entry &e = gEntries[node.st.key];
        e.path = node.path;
        e.forwarded = false;
    }
    return IdOfKey(node.st.key);
}

// The id of the folder holding the node: 1 for a volume's root, 2 for an object directly in a
// root, 0 when the folder cannot be examined. The node must be resolved, as both its path and its
// open folder are used.
UInt32 ParentIdOf(const Node &node)
{
    if (IsVolumeRoot(node))
        return fsRtParID;
    // Cuts the last component off, keeping at least the "/": "/vol/a" gives "/vol" and "/a" gives
    // "/".
    if (IsServedRoot(node.path.substr(0, std::max<size_t>(node.path.rfind('/'), 1))))
        return fsRtDirID;
    Stat st;
    if (!StatAt(node.dir, "", &st))
        return 0;
    // The folder that holds the node: a root when it is the startup root or its device's root.
    Key root;
    bool haveRoot = StartupRoot(&root, nullptr);
    if (haveRoot && st.key == root)
        return fsRtDirID;
    {
        std::lock_guard<std::recursive_mutex> hold(gLock);
        DeviceInfo &info = Device(st.key.dev);
        // On the startup device the comparison above has already settled the matter, so the
        // device's root is sought only for other devices.
        if (!haveRoot || st.key.dev != root.dev) {
            if (!info.rootKnown)
                FindDeviceRoot(info, st.key.dev, node.dir);
            if (info.rootKnown && info.root == st.key)
                return fsRtDirID;
        }
    }
    // Record the folder's path, so that the id can be turned back into it. The path just seen
    // wins over an older one: a folder that was deleted may have left its inode (and so its id)
    // to the folder met here.
    size_t slash = node.path.rfind('/');
    // The slash at position 0 is kept: "/a" lies in "/", while "/a/b" lies in "/a".
    std::string folderPath = slash == 0 ? std::string("/") : node.path.substr(0, slash);
    {
        std::lock_guard<std::recursive_mutex> hold(gLock);
        Entry &e = gEntries[st.key];
        e.path = folderPath;
        e.forwarded = false;
    }
    return IdOfKey(st.key);
}

bool VolumeRootPath(FSVolumeRefNum vol, std::string *path)
{
    if (vol == 0 || vol == -100) {
        *path = "/";
        return true;
    }
    ServedVolume served;
    if (ServedVolumeNumbered(vol, &served)) {
        *path = served.root;
        return true;
    }
    UInt64 dev;
    if (!DeviceOf(vol, &dev))
        return false;
    std::lock_guard<std::recursive_mutex> hold(gLock);
    DeviceInfo &info = Device(dev);
    // A device's root path is found by IsVolumeRoot or ParentIdOf; having a volume number is not
    // enough.
    if (!info.rootKnown)
        return false;
    *path = info.rootPath;
    return true;
}

// Works for the root and for ids that IdOf or ParentIdOf gave out earlier. The path comes from the
// registry and is not checked on disk here. It may already be written when the answer is false.
bool PathOfId(FSVolumeRefNum vol, UInt32 id, std::string *path)
{
    if (id == fsRtDirID)
        return VolumeRootPath(vol, path);
    UInt64 dev;
    if (!DeviceOf(vol, &dev))
        return false;
    {
        std::lock_guard<std::recursive_mutex> hold(gLock);
        DeviceInfo &info = Device(dev);
        auto it = info.inodes.find(id);
        if (it == info.inodes.end())
            return false;
        auto e = gEntries.find(Key{dev, it->second});
        if (e == gEntries.end() || e->second.path.empty() || e->second.forwarded)
            return false;
        *path = e->second.path;
    }
    // Served volumes share their device with others: the id must lie on the volume asked.
    ServedVolume served;
    FSVolumeRefNum holder = ServedVolumeOf(*path, &served) ? served.vol : 0;
    // For a served volume the path must lie on that very volume; for another volume it must lie on
    // no served one.
    return ServedVolumeNumbered(vol) ? holder == vol : holder == 0;
}

int VolumeCount()
{
    UInt64 startup = StartupDevice();
    std::lock_guard<std::recursive_mutex> hold(gLock);
    // The startup volume counts even if its device has no record. Devices without a number are
    // left out, by the same test as in VolumeAt, so that count and indexes agree.
    int n = 1;
    for (UInt64 dev : gDeviceOrder) {
        if (dev != startup && gDevices[dev].vol != 0)
            n++;
    }
    return n + ServedVolumeCount();
}

// Index 0 is the startup volume, then come the numbered devices in the order met, then the served
// volumes. With two numbered devices, index 3 becomes 3 - 2 - 1 = 0, the first served volume.
FSVolumeRefNum VolumeAt(int index)
{
    if (index == 0)
        return -100;
    UInt64 startup = StartupDevice();
    std::lock_guard<std::recursive_mutex> hold(gLock);
    int n = 0;
    for (UInt64 dev : gDeviceOrder) {
        // The increment stands last, so skipped devices do not use up an index.
        if (dev != startup && gDevices[dev].vol != 0 && ++n == index)
            return gDevices[dev].vol;
    }
    return ServedVolumeAt(index - n - 1);
}

// The last component of the root's path: "/mnt/disk" gives "disk". The name is empty when the root
// path is not known, and "Volume" when nothing follows the last slash.
std::string VolumeName(FSVolumeRefNum vol)
{
    if (vol == -100 || vol == 0)
        return "Startup";
    std::string root;
    if (!VolumeRootPath(vol, &root))
        return std::string();
    size_t slash = root.rfind('/');
    std::string name = slash == std::string::npos ? root : root.substr(slash + 1);
    return name.empty() ? std::string("Volume") : name;
}

} // namespace fm
