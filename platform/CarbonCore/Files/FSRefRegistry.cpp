// Object references and the process-wide registry behind them. An FSRef names one link of an
// object: the folder holding it (device and inode), its name there (inline when short, else a hash
// and the registry's copy) and the object's device, inode and birth time. It is resolved from the
// folder's kept descriptor, never by a text path, so any depth works and a tree changed under a
// walk cannot lead out of the root. The registry holds what references need and nothing more: the
// place of each folder met (dropped when it is deleted) and the links renamed or too long to
// travel inline. Volumes are numbered as met (the startup volume -100, others from -101 down);
// ids are the inode numbers where they fit 31 bits, a volume's root being 2.
#include "FilesInternal.h"

#include <XcodDebug/XcodFail.h>
#include <XcodDebug/XcodSysCalls.h>
#include <posix/Changes.h>
#include <posix/PathWalk.h>
#include <posix/PosixInternal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace fm
{

namespace
{

const UInt32 kRefMagic = 0x78634652; // 'xcFR'
const size_t kInlineName = 24;

enum RefKind : UInt8 { kItem = 0, kStartupRoot = 1, kHostRoot = 2 };
const UInt8 kHasBirth = 0x80;
// In place of the birth time: the time by which a folder listing showed the object. Any later
// object under the same inode number was born after it.
const UInt8 kListedAt = 0x40;

// The FSRef's bytes.
struct RefBytes {
    UInt32 magic;
    UInt8 kind;    // RefKind, | kHasBirth or kListedAt
    UInt8 inlined; // bytes of the name held below
    UInt16 nameLength;
    UInt64 dev;
    UInt64 ino;
    UInt64 parentDev;
    UInt64 parentIno;
    SInt64 birthSec;
    UInt32 birthNsec;
    UInt32 nameHash;
    char name[kInlineName];
};
static_assert(sizeof(RefBytes) == sizeof(FSRef), "FSRef bytes");

struct KeyHash {
    size_t operator()(const Key &k) const
    {
        return (size_t)(k.ino * 0x9E3779B97F4A7C15ull ^ k.dev);
    }
};

// Where a folder is: its parent and its name there.
struct FolderEntry {
    Key parent;
    std::string name;
    std::weak_ptr<Folder> open;
};

// One link of an object, as a reference names it.
struct LinkId {
    Key key;
    UInt64 parentIno;
    UInt32 nameHash;
    bool operator==(const LinkId &o) const
    {
        return key == o.key && parentIno == o.parentIno && nameHash == o.nameHash;
    }
};
struct LinkHash {
    size_t operator()(const LinkId &l) const
    {
        return KeyHash()(l.key) ^ (size_t)(l.parentIno * 31) ^ l.nameHash;
    }
};
struct Link {
    Key parent;
    std::string name;
    Time birth; // of the object, so that a later one under the same inode number is not taken
    bool hasBirth = false;
};

Link LinkOf(const Key &parent, const std::string &name, const Stat &st)
{
    Link l;
    l.parent = parent;
    l.name = name;
    l.birth = st.btime;
    l.hasBirth = st.hasBtime;
    return l;
}

struct DeviceInfo {
    FSVolumeRefNum vol = 0;
    bool rootKnown = false;
    Key root;
    std::map<UInt64, UInt32> ids;    // inode -> id, for inodes beyond 31 bits
    std::map<UInt32, UInt64> inodes; // id -> inode
};

struct Root {
    std::string setting; // XCOD_ROOT as it was when opened
    std::string raw;     // the setting's text then (the same text, the same root)
    FolderRef folder;
};

const size_t kKeptFolders = 64;
const size_t kMaxLinks = 16384;
const UInt32 kFirstMappedId = 0x7F000000;

std::recursive_mutex gLock;
std::unordered_map<Key, FolderEntry, KeyHash> gFolders;
std::unordered_map<LinkId, Link, LinkHash> gLinks;
std::unordered_map<Key, Key, KeyHash> gForwards;
std::vector<FolderRef> gKept(kKeptFolders); // recently opened folders, a ring
size_t gKeptNext = 0;
std::map<UInt64, DeviceInfo> gDevices;
std::vector<UInt64> gDeviceOrder; // in the order met
FSVolumeRefNum gNextVolume = -101;
UInt32 gNextMappedId = kFirstMappedId;
Root gStartup, gHost;

UInt32 NameHash(const std::string &name)
{
    UInt32 h = 2166136261u;
    for (unsigned char c : name)
        h = (h ^ c) * 16777619u;
    return h;
}

DeviceInfo &Device(UInt64 dev)
{
    auto it = gDevices.find(dev);
    if (it != gDevices.end())
        return it->second;
    DeviceInfo &info = gDevices[dev];
    gDeviceOrder.push_back(dev);
    return info;
}

// The host's "/" (kept for the process) and the emulated root (kept while XCOD_ROOT names it).
FolderRef HostRoot()
{
    std::lock_guard<std::recursive_mutex> hold(gLock);
    if (gHost.folder == nullptr)
        gHost.folder = xp::OpenFolderAt("/");
    return gHost.folder;
}

FolderRef StartupRoot()
{
    const char *raw = xp::Setting(xp::kSettingRoot);
    if (raw == nullptr || *raw == '\0')
        return HostRoot(); // no emulated root: the startup volume is the host's
    std::lock_guard<std::recursive_mutex> hold(gLock);
    if (gStartup.folder != nullptr && gStartup.raw == raw)
        return gStartup.folder; // the setting's text, unchanged since
    std::string root = xp::RootPath();
    if (root.empty())
        return HostRoot();
    if (gStartup.folder == nullptr || gStartup.setting != root) {
        gStartup.folder = xp::OpenFolderAt(root);
        gStartup.setting = root;
    }
    gStartup.raw = gStartup.folder != nullptr ? raw : "";
    return gStartup.folder;
}

bool IsStartupRootKey(const Key &key)
{
    FolderRef r = StartupRoot();
    return r != nullptr && r->key == key;
}

bool IsHostRootKey(const Key &key)
{
    FolderRef r = HostRoot();
    return r != nullptr && r->key == key;
}

void Keep(const FolderRef &f)
{
    gKept[gKeptNext] = f;
    gKeptNext = (gKeptNext + 1) % kKeptFolders;
}

// Records where a folder is; a folder met on another device than its parent is that device's root.
void NoteFolder(const Key &key, const Key &parent, const std::string &name)
{
    if (IsStartupRootKey(key) || IsHostRootKey(key))
        return;
    std::lock_guard<std::recursive_mutex> hold(gLock);
    FolderEntry &e = gFolders[key];
    if (e.parent != parent || e.name != name) {
        e.parent = parent;
        e.name = name;
    }
    if (parent.dev != key.dev) {
        DeviceInfo &info = Device(key.dev);
        info.root = key;
        info.rootKnown = true;
    }
}

// The kept descriptor of the folder `key`, opened from its parent's when none is open.
FolderRef FolderOf(const Key &key, int depth = 0)
{
    std::lock_guard<std::recursive_mutex> hold(gLock);
    auto it = gFolders.find(key);
    if (it != gFolders.end()) {
        // A folder met below a root (roots are never recorded), open already: the common case.
        if (FolderRef open = it->second.open.lock())
            return open;
    }
    FolderRef r = StartupRoot();
    if (r != nullptr && r->key == key)
        return r;
    r = HostRoot();
    if (r != nullptr && r->key == key)
        return r;
    it = gFolders.find(key);
    if (it == gFolders.end() || depth > 100000) {
        errno = ENOENT;
        return nullptr;
    }
    if (FolderRef open = it->second.open.lock())
        return open;
    Key parent = it->second.parent;
    std::string name = it->second.name;
    FolderRef up = FolderOf(parent, depth + 1);
    if (up == nullptr)
        return nullptr;
    FolderRef f = xp::OpenFolderIn(*up, name, key);
    if (f == nullptr)
        return nullptr;
    auto again = gFolders.find(key);
    if (again != gFolders.end())
        again->second.open = f;
    Keep(f);
    return f;
}

// The name of the link in `folder` whose inode is `ino` and whose name hashes to `hash`.
bool FindByInode(int folder, UInt64 ino, UInt32 hash, std::string *name)
{
    bool found = false;
    EachEntry(folder, [&](UInt64 entryIno, const char *entryName) {
        if (entryIno == ino && NameHash(entryName) == hash) {
            *name = entryName;
            found = true;
        }
        return found;
    });
    return found;
}

UInt32 IdOfKey(const Key &key);

// Whether an object born at `birth` can be the one the reference names.
bool BirthFits(const RefBytes &b, bool hasBirth, const Time &birth)
{
    if (!hasBirth)
        return true;
    if (b.kind & kListedAt)
        return birth.sec < b.birthSec || (birth.sec == b.birthSec && birth.nsec <= b.birthNsec);
    if (!(b.kind & kHasBirth))
        return true;
    return birth.sec == b.birthSec && birth.nsec == b.birthNsec;
}

bool SameBirth(const RefBytes &b, const Stat &st)
{
    return BirthFits(b, st.hasBtime, st.btime);
}

void SetRoot(Node *node, const FolderRef &root)
{
    node->folder = root;
    node->dir = root->fd;
    node->parent = root->key;
    node->leaf = ".";
    node->root = true;
}

// Fills `node` with the folder `f` as an item of its parent (or as its walk's root).
OSErr NodeOfFolder(const FolderRef &f, Node *node)
{
    node->Reset();
    if (IsStartupRootKey(f->key) || IsHostRootKey(f->key)) {
        SetRoot(node, f);
        return StatAt(f->fd, "", &node->st) ? (OSErr)noErr : ErrFromErrno(errno);
    }
    Key parent;
    std::string name;
    {
        std::lock_guard<std::recursive_mutex> hold(gLock);
        auto it = gFolders.find(f->key);
        if (it == gFolders.end())
            return fnfErr;
        parent = it->second.parent;
        name = it->second.name;
    }
    FolderRef up = FolderOf(parent);
    if (up == nullptr)
        return fnfErr;
    if (!StatAt(up->fd, name.c_str(), &node->st) || node->st.key != f->key)
        return fnfErr;
    node->folder = up;
    node->dir = up->fd;
    node->parent = parent;
    node->leaf = name;
    return noErr;
}

bool IsSystemFolder(const std::string &name)
{
    return xp::OnStartupVolume("/" + name);
}

// The names from the node up to its walk's root; `root` tells which root ended the climb.
bool Climb(const Node &node, std::vector<const std::string *> *names,
           std::vector<std::string> *store, int *root)
{
    *root = 0;
    if (node.root) {
        *root = IsStartupRootKey(node.st.key) ? kStartupRoot : kHostRoot;
        return true;
    }
    store->push_back(node.leaf);
    Key k = node.parent;
    std::lock_guard<std::recursive_mutex> hold(gLock);
    for (size_t depth = 0; depth < 1000000; depth++) {
        if (IsStartupRootKey(k)) {
            *root = kStartupRoot;
            break;
        }
        if (IsHostRootKey(k)) {
            *root = kHostRoot;
            break;
        }
        auto it = gFolders.find(k);
        if (it == gFolders.end())
            return false;
        store->push_back(it->second.name);
        k = it->second.parent;
    }
    for (auto it = store->rbegin(); it != store->rend(); ++it)
        names->push_back(&*it);
    return *root != 0;
}

std::string Joined(const std::string &prefix, const std::vector<const std::string *> &names)
{
    std::string out = prefix;
    for (const std::string *n : names) {
        out += '/';
        out += *n;
    }
    return out.empty() ? std::string("/") : out;
}

} // namespace

UInt32 DeviceNumber(UInt32 major, UInt32 minor)
{
    return (minor & 0xFF) | ((major & 0xFFF) << 8) | ((minor & ~0xFFu) << 12);
}

dev_t DeviceOfNumber(UInt32 number)
{
    return makedev((number >> 8) & 0xFFF, (number & 0xFF) | ((number >> 12) & 0xFFF00));
}

bool Injected(const char *call, OSErr *err)
{
    SInt32 result = 0;
    if (!XcodFailTake(call, &result))
        return false;
    *err = (OSErr)result;
    return true;
}

FolderRef OpenFolder(const Node &folder)
{
    if (!folder.st.isDir()) {
        errno = ENOTDIR;
        return nullptr;
    }
    if (folder.root)
        return folder.folder;
    NoteFolder(folder.st.key, folder.parent, folder.leaf);
    return FolderOf(folder.st.key);
}

namespace
{

// The item `*name` of the folder `f`; on the emulated volumes, when there is no item of that exact
// name, the one the Mac's name rules take for it, `*name` then set to its on-disk name.
bool StatSpelled(const FolderRef &f, bool rules, std::string *name, Stat *st)
{
    if (StatAt(f->fd, name->c_str(), st))
        return true;
    if (errno != ENOENT || !rules)
        return false;
    Node folder;
    std::string spelled;
    if (NodeOfFolder(f, &folder) != noErr || !OtherSpelling(folder, *name, &spelled) ||
        !StatAt(f->fd, spelled.c_str(), st)) {
        errno = ENOENT;
        return false;
    }
    *name = spelled;
    return true;
}

} // namespace

namespace
{

// The walk's cursor on the registry's folders (posix/PathWalk.h): names found by the Mac's name
// rules on the emulated volumes, each folder entered noted so that references to what lies in it
// resolve.
struct FolderCursor {
    bool rules;
    std::vector<FolderRef> stack; // the root first
    std::vector<std::string> names;
    Stat st; // of the last name stepped on

    FolderCursor(bool nameRules, const FolderRef &root) : rules(nameRules), stack{root} {}
    int Step(std::string &name, bool last, bool follow, xp::Entry *entry, std::string *target)
    {
        if (!StatSpelled(stack.back(), rules, &name, &st))
            return errno;
        if (st.isLink()) {
            *entry = xp::Entry::Link;
            if (!last || follow)
                return xp::ReadLinkAt(stack.back()->fd, name, target);
            return 0;
        }
        if (!st.isDir()) {
            *entry = xp::Entry::Other;
            return 0;
        }
        *entry = xp::Entry::Folder;
        if (!last) {
            NoteFolder(st.key, stack.back()->key, name);
            FolderRef next = FolderOf(st.key);
            if (next == nullptr)
                return errno != 0 ? errno : ENOENT;
            stack.push_back(next);
            names.push_back(name);
        }
        return 0;
    }
    void Up()
    {
        if (stack.size() > 1) {
            stack.pop_back();
            names.pop_back();
        }
    }
    void Top()
    {
        stack.resize(1);
        names.clear();
    }
};

} // namespace

OSErr ResolvePath(const std::string &macPath, bool followLeaf, Node *node)
{
    FollowBackEnd();
    node->Reset();
    std::string tidy = xp::Tidy(macPath.c_str());
    if (tidy.empty())
        return fnfErr;
    if (!xp::MakeAbsolute(&tidy))
        return ErrFromErrno(errno);
    bool inRoot = xp::InRoot(tidy);
    FolderRef base = inRoot ? StartupRoot() : HostRoot();
    if (base == nullptr)
        return ErrFromErrno(errno);
    FolderCursor cursor(inRoot, base);
    std::deque<std::string> comps;
    xp::SplitPath(tidy, &comps, false);
    xp::WalkRules rules;
    rules.folderEnd = xp::EndsAsFolder(macPath.c_str());
    rules.followLeaf = followLeaf;
    xp::WalkEnd end;
    errno = 0;
    int e = xp::Walk(cursor, std::move(comps), rules, &end);
    if (e == ENOTDIR)
        return dirNFErr; // a name on the way, or a final one asked as a folder, is a file
    if (e != 0) {
        OSErr err = ErrFromErrno(e);
        return err == dirNFErr ? (OSErr)fnfErr : err;
    }
    std::string leaf = end.leaf;
    if (leaf.empty()) {
        // The path names a folder of the walk itself.
        if (cursor.stack.size() == 1) {
            SetRoot(node, cursor.stack[0]);
            return StatAt(cursor.stack[0]->fd, "", &node->st) ? (OSErr)noErr : ErrFromErrno(errno);
        }
        leaf = cursor.names.back();
        cursor.stack.pop_back();
        if (!StatAt(cursor.stack.back()->fd, leaf.c_str(), &cursor.st)) {
            OSErr err = ErrFromErrno(errno);
            return err == dirNFErr ? (OSErr)fnfErr : err;
        }
    }
    const FolderRef &folder = cursor.stack.back();
    node->st = cursor.st;
    node->folder = folder;
    node->dir = folder->fd;
    node->parent = folder->key;
    node->leaf = leaf;
    if (node->st.isDir())
        NoteFolder(node->st.key, node->parent, leaf);
    return noErr;
}

OSErr ResolveChild(const Node &folder, const std::string &name, Node *node)
{
    node->Reset();
    if (!folder.st.isDir())
        return errFSNotAFolder;
    FolderRef f = OpenFolder(folder);
    if (f == nullptr)
        return ErrFromErrno(errno);
    std::string spelled = name; // the Mac's name rules: another spelling of the same name
    if (!StatAt(f->fd, name.c_str(), &node->st) &&
        (errno != ENOENT || !OtherSpelling(folder, name, &spelled) ||
         !StatAt(f->fd, spelled.c_str(), &node->st))) {
        OSErr err = ErrFromErrno(errno);
        return err == dirNFErr ? (OSErr)fnfErr : err;
    }
    node->folder = f;
    node->dir = f->fd;
    node->parent = f->key;
    node->leaf = spelled;
    return noErr;
}

OSErr ResolveParent(const Node &node, Node *parent)
{
    parent->Reset();
    if (node.root)
        return fnfErr;
    FolderRef f = node.folder != nullptr ? node.folder : FolderOf(node.parent);
    if (f == nullptr)
        return fnfErr;
    return NodeOfFolder(f, parent);
}

int ListNames(const Node &folder, std::vector<std::string> *names, bool *doubles)
{
    FolderRef f = OpenFolder(folder);
    if (f == nullptr)
        return errno;
    bool any = false;
    int err = EachEntry(f->fd, [names, &any](UInt64, const char *name) {
        names->push_back(name);
        any = any || (name[0] == '.' && name[1] == '_');
        return false;
    });
    if (any)
        HideSidecars(f->fd, names);
    if (doubles != nullptr)
        *doubles = any;
    return err;
}

bool NameOfId(const Node &folder, UInt32 id, std::string *name)
{
    FolderRef f = OpenFolder(folder);
    if (f == nullptr)
        return false;
    bool found = false;
    EachEntry(f->fd, [&](UInt64 ino, const char *entryName) {
        if (IdOfKey(Key{folder.st.key.dev, ino}) == id) {
            *name = entryName;
            found = true;
        }
        return found;
    });
    return found;
}

void MakeRef(const Node &node, FSRef *ref)
{
    if (node.st.isDir() && !node.root)
        NoteFolder(node.st.key, node.parent, node.leaf);
    if (ref == nullptr)
        return;
    RefBytes bytes;
    memset(&bytes, 0, sizeof bytes);
    bytes.magic = kRefMagic;
    bytes.dev = node.st.key.dev;
    bytes.ino = node.st.key.ino;
    if (node.root) {
        bytes.kind = IsStartupRootKey(node.st.key) ? kStartupRoot : kHostRoot;
    } else {
        bytes.kind = kItem;
        bytes.parentDev = node.parent.dev;
        bytes.parentIno = node.parent.ino;
        bytes.nameLength = (UInt16)node.leaf.size();
        bytes.nameHash = NameHash(node.leaf);
        if (node.leaf.size() <= kInlineName) {
            bytes.inlined = (UInt8)node.leaf.size();
            memcpy(bytes.name, node.leaf.data(), node.leaf.size());
        } else {
            std::lock_guard<std::recursive_mutex> hold(gLock);
            if (gLinks.size() >= kMaxLinks)
                gLinks.erase(gLinks.begin()); // found again by its inode if ever asked for
            gLinks[LinkId{node.st.key, node.parent.ino, bytes.nameHash}] =
                LinkOf(node.parent, node.leaf, node.st);
        }
    }
    if (node.st.listed) {
        bytes.kind |= kListedAt;
        bytes.birthSec = node.st.listedAt.sec;
        bytes.birthNsec = node.st.listedAt.nsec;
    } else if (node.st.hasBtime) {
        bytes.kind |= kHasBirth;
        bytes.birthSec = node.st.btime.sec;
        bytes.birthNsec = node.st.btime.nsec;
    }
    memcpy(ref, &bytes, sizeof bytes);
}

OSErr Resolve(const FSRef *ref, Node *node, bool hold)
{
    FollowBackEnd();
    node->Reset();
    if (ref == nullptr)
        return paramErr;
    RefBytes bytes;
    memcpy(&bytes, ref, sizeof bytes);
    if (bytes.magic != kRefMagic)
        return errFSBadFSRef;
    Key key{bytes.dev, bytes.ino};
    UInt8 kind = bytes.kind & ~(kHasBirth | kListedAt);
    if (kind == kStartupRoot || kind == kHostRoot) {
        FolderRef root = kind == kStartupRoot ? StartupRoot() : HostRoot();
        if (root == nullptr || root->key != key)
            return fnfErr;
        SetRoot(node, root);
        return StatAt(root->fd, "", &node->st) ? (OSErr)noErr : ErrFromErrno(errno);
    }
    if (kind != kItem || bytes.inlined > kInlineName)
        return errFSBadFSRef;
    Key parent{bytes.parentDev, bytes.parentIno};
    std::string name;
    bool known = false;
    Key forward;
    bool forwarded = false;
    {
        std::lock_guard<std::recursive_mutex> hold(gLock);
        auto it = gLinks.find(LinkId{key, bytes.parentIno, bytes.nameHash});
        bool sameObject =
            it != gLinks.end() && BirthFits(bytes, it->second.hasBirth, it->second.birth);
        if (it != gLinks.end() && !sameObject) {
            gLinks.erase(it); // left by an object gone since, whose inode number came back
        } else if (it != gLinks.end()) {
            parent = it->second.parent;
            name = it->second.name;
            known = true;
            // Moved on again since: each move left the next place (a bound against a loop).
            for (int hop = 0; hop < 64; hop++) {
                auto next = gLinks.find(LinkId{key, parent.ino, NameHash(name)});
                if (next == gLinks.end() ||
                    (next->second.parent == parent && next->second.name == name))
                    break;
                parent = next->second.parent;
                name = next->second.name;
            }
        }
        auto fw = gForwards.find(key);
        if (fw != gForwards.end()) {
            forward = fw->second;
            forwarded = true;
        }
    }
    if (!known && bytes.inlined == bytes.nameLength) {
        name.assign(bytes.name, bytes.inlined);
        known = true;
    }
    FolderRef folder = FolderOf(parent);
    if (folder == nullptr)
        return fnfErr;
    // Held: the name opened (never following a link) and its descriptor's status read, so that
    // what is checked is what the caller then acts on.
    struct Held {
        int fd = -1;
        ~Held()
        {
            if (fd >= 0)
                xp::CloseFile(fd);
        }
    } held;
    bool found = false;
    if (known && hold) {
        held.fd = xp::HoldAt(folder->fd, name, &node->st);
        found = held.fd >= 0;
    } else if (known) {
        found = StatAt(folder->fd, name.c_str(), &node->st);
    }
    if (found && node->st.key != key && !(forwarded && node->st.key == forward))
        found = false;
    if (!found && held.fd >= 0) {
        xp::CloseFile(held.fd);
        held.fd = -1;
    }
    if (!found && !known) {
        // A long name the registry let go of: the folder is searched for the inode.
        found = FindByInode(folder->fd, key.ino, bytes.nameHash, &name) &&
                StatAt(folder->fd, name.c_str(), &node->st) && node->st.key == key;
    }
    if (!found)
        return fnfErr;
    // Another object under a reused inode number, unless it is what the object was replaced by
    // (its replacement took the inode number back).
    if (node->st.key == key && !SameBirth(bytes, node->st) && !(forwarded && forward == key))
        return fnfErr;
    // A listing's reference whose link this process has deleted since: what has the inode number
    // there now is newer, even when born within the same tick of the clock as the listing.
    if ((bytes.kind & kListedAt) &&
        DeletedSince(key, parent, name, Time{bytes.birthSec, bytes.birthNsec}))
        return fnfErr;
    node->folder = folder;
    node->dir = folder->fd;
    node->parent = parent;
    node->leaf = name;
    if (held.fd >= 0) {
        node->self = held.fd;
        node->selfPath = true;
        held.fd = -1;
    }
    return noErr;
}

OSErr ResolveForAttrs(const FSRef *ref, Node *node)
{
    OSErr err = Resolve(ref, node);
    if (err != noErr)
        return err;
    if (node->st.isFile() && !node->root) {
        // Not waiting on another's lease, nor taking a terminal.
        Stat st;
        bool other = false;
        int fd = xp::OpenToRead(*node, &st, &other);
        if (other)
            return fnfErr; // another object has the name now
        if (fd >= 0) {
            node->st = st;
            node->self = fd;
            node->selfPath = false;
            return noErr;
        }
    }
    // Not readable, or no file (any more): held by a descriptor that only names it, where its
    // attributes can be reached through /proc (else acted on by name, as without a descriptor).
    return ProcFdUsable() ? Resolve(ref, node, true) : (OSErr)noErr;
}

std::string PathOf(const Node &node)
{
    std::vector<const std::string *> names;
    std::vector<std::string> store;
    int root;
    if (!Climb(node, &names, &store, &root))
        return std::string();
    std::string rootPath = xp::RootPath();
    if (root == kStartupRoot && !rootPath.empty() && !names.empty() && !IsSystemFolder(*names[0]))
        return Joined(rootPath, names); // the root folder's other items are the host's
    return Joined("", names);
}

std::string HostPathOf(const Node &node)
{
    std::vector<const std::string *> names;
    std::vector<std::string> store;
    int root;
    if (!Climb(node, &names, &store, &root))
        return std::string();
    return Joined(root == kStartupRoot ? xp::RootPath() : std::string(), names);
}

namespace
{
std::atomic<unsigned long> gLinksMoved{0};
}

unsigned long LinksMoved()
{
    FollowBackEnd();
    return gLinksMoved.load(std::memory_order_relaxed);
}

void Moved(const Node &node, const Key &toFolder, const std::string &toLeaf)
{
    gLinksMoved.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::recursive_mutex> hold(gLock);
    if (node.st.isDir()) {
        FolderEntry &e = gFolders[node.st.key];
        e.parent = toFolder;
        e.name = toLeaf;
    }
    // Earlier references to this link find it at its new place.
    if (gLinks.size() >= kMaxLinks)
        gLinks.erase(gLinks.begin());
    gLinks[LinkId{node.st.key, node.parent.ino, NameHash(node.leaf)}] =
        LinkOf(toFolder, toLeaf, node.st);
    // A link it had before, where it is again: no longer sent to the place it left (a long name
    // keeps its copy here).
    LinkId back{node.st.key, toFolder.ino, NameHash(toLeaf)};
    if (toLeaf.size() <= kInlineName)
        gLinks.erase(back);
    else if (gLinks.count(back) != 0)
        gLinks[back] = LinkOf(toFolder, toLeaf, node.st);
}

void Forwarded(const Key &from, const Key &to)
{
    gLinksMoved.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::recursive_mutex> hold(gLock);
    // References forwarded to `from` before now go on to `to` as well: a file replaced again and
    // again stays found through a reference made before the first time.
    for (auto &forward : gForwards) {
        if (forward.second == from)
            forward.second = to;
    }
    if (from != to)
        gForwards[from] = to;
}

void Forget(const Node &node)
{
    NoteGone(node.st.key);
    std::lock_guard<std::recursive_mutex> hold(gLock);
    gLinks.erase(LinkId{node.st.key, node.parent.ino, NameHash(node.leaf)});
    gForwards.erase(node.st.key);
    if (node.st.isDir()) {
        gFolders.erase(node.st.key);
        for (FolderRef &f : gKept) {
            if (f != nullptr && f->key == node.st.key)
                f.reset();
        }
    }
}

void FollowBackEnd()
{
    // Watched from the first resolve on: no reference exists before it.
    static const bool watching = (xp::WatchChanges(), true);
    (void)watching;
    if (!xp::ChangesWaiting())
        return;
    // Taken and applied under the registry's lock: a resolve on another thread that finds none
    // waiting then reads the registry only once they are in.
    std::lock_guard<std::recursive_mutex> hold(gLock);
    std::vector<xp::Change> changes;
    xp::TakeChanges(&changes);
    for (const xp::Change &c : changes) {
        if (c.replaced) {
            Forwarded(c.from, c.to);
            continue;
        }
        Node node;
        node.parent = c.fromFolder;
        node.leaf = c.fromLeaf;
        node.st = c.moved;
        Moved(node, c.toFolder, c.toLeaf);
    }
}

// --- Volumes and ids ---

FSVolumeRefNum StartupVolume()
{
    return -100;
}

namespace
{

UInt64 StartupDevice()
{
    FolderRef r = StartupRoot();
    return r == nullptr ? ~0ull : r->key.dev;
}

} // namespace

FSVolumeRefNum VolumeOf(UInt64 dev)
{
    if (dev == StartupDevice())
        return -100;
    std::lock_guard<std::recursive_mutex> hold(gLock);
    DeviceInfo &info = Device(dev);
    if (info.vol == 0)
        info.vol = gNextVolume--;
    return info.vol;
}

bool DeviceOf(FSVolumeRefNum vol, UInt64 *dev)
{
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

namespace
{

bool IsRootKey(const Key &key)
{
    if (IsStartupRootKey(key) || IsServedRootKey(key))
        return true;
    if (key.dev == StartupDevice())
        return false;
    if (IsHostRootKey(key))
        return true;
    std::lock_guard<std::recursive_mutex> hold(gLock);
    DeviceInfo &info = Device(key.dev);
    return info.rootKnown && info.root == key;
}

UInt32 IdOfKey(const Key &key)
{
    if (key.ino >= 16 && key.ino < kFirstMappedId)
        return (UInt32)key.ino;
    std::lock_guard<std::recursive_mutex> hold(gLock);
    DeviceInfo &info = Device(key.dev);
    auto it = info.ids.find(key.ino);
    if (it != info.ids.end())
        return it->second;
    UInt32 id = gNextMappedId++;
    if (gNextMappedId > 0x7FFFFFF0)
        gNextMappedId = kFirstMappedId; // far beyond any real use
    info.ids[key.ino] = id;
    info.inodes[id] = key.ino;
    return id;
}

} // namespace

bool IsVolumeRoot(const Node &node)
{
    return node.st.isDir() && IsRootKey(node.st.key);
}

UInt32 IdOf(const Node &node)
{
    if (IsVolumeRoot(node))
        return fsRtDirID;
    if (node.st.isDir() && !node.root)
        NoteFolder(node.st.key, node.parent, node.leaf);
    return IdOfKey(node.st.key);
}

UInt32 ParentIdOf(const Node &node)
{
    if (IsVolumeRoot(node) || node.root)
        return fsRtParID;
    if (IsRootKey(node.parent))
        return fsRtDirID;
    return IdOfKey(node.parent);
}

OSErr ResolveId(FSVolumeRefNum vol, UInt32 id, Node *node)
{
    FollowBackEnd();
    node->Reset();
    UInt64 dev;
    if (!DeviceOf(vol, &dev))
        return nsvErr;
    ServedVolume served;
    if (id == fsRtDirID && ServedVolumeNumbered(vol, &served))
        return ResolvePath(served.root, false, node) == noErr ? (OSErr)noErr : (OSErr)dirNFErr;
    FolderRef f;
    if (id == fsRtDirID) {
        if (vol == 0 || vol == StartupVolume()) {
            f = StartupRoot();
        } else {
            std::lock_guard<std::recursive_mutex> hold(gLock);
            DeviceInfo &info = Device(dev);
            if (!info.rootKnown)
                return dirNFErr;
            f = FolderOf(info.root);
        }
    } else {
        UInt64 ino = id;
        if (id >= kFirstMappedId) {
            std::lock_guard<std::recursive_mutex> hold(gLock);
            DeviceInfo &info = Device(dev);
            auto it = info.inodes.find(id);
            if (it == info.inodes.end())
                return dirNFErr;
            ino = it->second;
        }
        f = FolderOf(Key{dev, ino});
    }
    if (f == nullptr)
        return dirNFErr;
    OSErr err = NodeOfFolder(f, node);
    // Served volumes share their device with others: the folder must lie on the volume asked.
    if (err == noErr && VolumeOfNode(*node) != (vol == 0 ? StartupVolume() : vol))
        err = dirNFErr;
    return err == noErr ? (OSErr)noErr : (OSErr)dirNFErr;
}

bool VolumeRootPath(FSVolumeRefNum vol, std::string *path)
{
    Node root;
    if (ResolveId(vol, fsRtDirID, &root) != noErr)
        return false;
    *path = PathOf(root);
    return !path->empty();
}

int VolumeCount()
{
    UInt64 startup = StartupDevice();
    std::lock_guard<std::recursive_mutex> hold(gLock);
    int n = 1;
    for (UInt64 dev : gDeviceOrder) {
        if (dev != startup && gDevices[dev].vol != 0)
            n++;
    }
    return n + ServedVolumeCount();
}

FSVolumeRefNum VolumeAt(int index)
{
    if (index == 0)
        return -100;
    UInt64 startup = StartupDevice();
    std::lock_guard<std::recursive_mutex> hold(gLock);
    int n = 0;
    for (UInt64 dev : gDeviceOrder) {
        if (dev != startup && gDevices[dev].vol != 0 && ++n == index)
            return gDevices[dev].vol;
    }
    return ServedVolumeAt(index - n - 1);
}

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

extern "C" unsigned long XcodFileRegistrySize(void)
{
    std::lock_guard<std::recursive_mutex> hold(fm::gLock);
    return (unsigned long)(fm::gFolders.size() + fm::gLinks.size() + fm::gForwards.size());
}
