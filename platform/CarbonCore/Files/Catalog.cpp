// Catalog information over Linux: node flags, dates, permissions, Finder information and sizes,
// field by field from statx and extended attributes (creation and backup dates, Finder
// information, the locked bit), and the FSSpec-based Finder information calls. Symbolic links
// and special files carry no user attributes on Linux: a link's Finder information is made up
// ('slnk'/'rhap'), and their creation date is their modification time.
#include "FilesInternal.h"
#include <posix/MetaStore.h>
#include <posix/Settings.h>

#include <posix/Making.h>
#include <posix/NodeChanges.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fm
{

namespace
{

const SInt64 kUnixTo1904 = 2082844800;
const OSType kSymLinkType = 0x736C6E6B;    // 'slnk'
const OSType kSymLinkCreator = 0x72686170; // 'rhap'

// Files and folders keep the layer's attributes; Linux keeps no user attribute on a symbolic link,
// a FIFO, a socket or a device.
bool KeepsAttrs(const Stat &st)
{
    return st.isFile() || st.isDir();
}

UInt16 Get16(const UInt8 *p)
{
    return (UInt16)((p[0] << 8) | p[1]);
}
UInt32 Get32(const UInt8 *p)
{
    return ((UInt32)p[0] << 24) | ((UInt32)p[1] << 16) | ((UInt32)p[2] << 8) | p[3];
}
void Put16(UInt8 *p, UInt16 v)
{
    p[0] = (UInt8)(v >> 8);
    p[1] = (UInt8)v;
}
void Put32(UInt8 *p, UInt32 v)
{
    p[0] = (UInt8)(v >> 24);
    p[1] = (UInt8)(v >> 16);
    p[2] = (UInt8)(v >> 8);
    p[3] = (UInt8)v;
}

// Field widths of the 32 bytes, in order, for files and for folders.
const int kFileWidths[] = {4, 4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 4};
const int kFolderWidths[] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 4, 2, 2, 4};

// Big-endian on-disk bytes <-> host-order fields (the same exchange both ways).
void SwapFinderInfo(const UInt8 in[32], UInt8 out[32], bool folder, bool toDisk)
{
    const int *widths = folder ? kFolderWidths : kFileWidths;
    size_t count = folder ? sizeof kFolderWidths / sizeof(int) : sizeof kFileWidths / sizeof(int);
    size_t at = 0;
    for (size_t i = 0; i < count; i++) {
        if (widths[i] == 4) {
            UInt32 v;
            if (toDisk) {
                memcpy(&v, in + at, 4);
                Put32(out + at, v);
            } else {
                v = Get32(in + at);
                memcpy(out + at, &v, 4);
            }
        } else {
            UInt16 v;
            if (toDisk) {
                memcpy(&v, in + at, 2);
                Put16(out + at, v);
            } else {
                v = Get16(in + at);
                memcpy(out + at, &v, 2);
            }
        }
        at += (size_t)widths[i];
    }
}

// A date as its 8 bytes are kept: big-endian seconds since 1904 (48 bits), then the fraction.
UTCDateTime DateFromRaw(const UInt8 raw[8])
{
    UTCDateTime d;
    d.highSeconds = Get16(raw);
    d.lowSeconds = Get32(raw + 2);
    d.fraction = Get16(raw + 6);
    return d;
}

void DateToRaw(const UTCDateTime &d, UInt8 raw[8])
{
    Put16(raw, d.highSeconds);
    Put32(raw + 2, d.lowSeconds);
    Put16(raw + 6, d.fraction);
}

// Which of the layer's attributes an object has: the metadata store's listing.
int PresentAttrs(const Node &node)
{
    return ListMetaAttrs(node);
}

// False when the listing says the attribute is not there (no need to ask for it).
bool MayHave(int present, int bit)
{
    return present < 0 || (present & bit) != 0;
}

UInt32 Valence(const Node &node)
{
    std::vector<std::string> names;
    if (ListNames(node, &names) != 0)
        return 0;
    return (UInt32)names.size();
}

// The ids read in the innermost scope of this thread; `depth` counts the scopes.
struct Ids {
    int depth = 0;
    bool haveUid = false, haveGid = false;
    uid_t uid = 0;
    gid_t gid = 0;
};
thread_local Ids tIds;

// True when the caller is in the group (its own group first: the group list is asked for only
// when that does not settle it).
bool InGroup(gid_t gid)
{
    if (gid == CallerGid())
        return true;
    gid_t groups[256];
    int n = getgroups(256, groups);
    return n > 0 && std::find(groups, groups + n, gid) != groups + n;
}

// The caller's rights, as the access word's user byte: search 1, read 2, write 4, owner 0x80.
// Computed from the mode, the owner, the group and the caller's ids and groups, as the kernel
// would check them (root may read and write anything and search what anyone may search).
UInt8 UserAccess(const Node &node)
{
    uid_t uid = CallerUid();
    UInt8 owner = node.st.uid == uid ? 0x80 : 0;
    if (node.st.isLink())
        return 0x07 | owner;
    mode_t m = node.st.mode;
    if (uid == 0) {
        bool search = node.st.isDir() || (m & 0111) != 0;
        return (UInt8)(0x06 | (search ? 0x01 : 0) | owner);
    }
    unsigned bits;
    if (node.st.uid == uid)
        bits = (m >> 6) & 7;
    else if (InGroup(node.st.gid))
        bits = (m >> 3) & 7;
    else
        bits = m & 7;
    UInt8 access = owner;
    if (bits & 1)
        access |= 0x01;
    if (bits & 4)
        access |= 0x02;
    if (bits & 2)
        access |= 0x04;
    return access;
}

OSErr SetTimes(const Node &node, const UTCDateTime *mod, const UTCDateTime *access)
{
    Time accessTime, modTime;
    if (access != nullptr)
        accessTime = FromUTC(*access);
    if (mod != nullptr)
        modTime = FromUTC(*mod);
    if (xp::SetTimesOf(node, access != nullptr ? &accessTime : nullptr,
                       mod != nullptr ? &modTime : nullptr) != 0)
        return ErrFromErrno(errno);
    return noErr;
}

} // namespace

CallerIds::CallerIds()
{
    tIds.depth++;
}

CallerIds::~CallerIds()
{
    if (--tIds.depth == 0)
        tIds = Ids();
}

uid_t CallerUid()
{
    if (tIds.depth == 0)
        return geteuid();
    if (!tIds.haveUid) {
        tIds.uid = geteuid();
        tIds.haveUid = true;
    }
    return tIds.uid;
}

gid_t CallerGid()
{
    if (tIds.depth == 0)
        return getegid();
    if (!tIds.haveGid) {
        tIds.gid = getegid();
        tIds.haveGid = true;
    }
    return tIds.gid;
}

namespace
{

// A node bound to the object itself: an O_PATH descriptor of its name, never following a link,
// whose status must show the object the node was resolved to (else it answers as one gone). What
// follows acts on that descriptor only, so a name swapped meanwhile leads nowhere.
struct Bound {
    Node node;
    ~Bound()
    {
        if (node.self >= 0)
            xp::CloseFile(node.self);
    }
};

OSErr Bind(const Node &from, Bound *to)
{
    Node &n = to->node;
    n.folder = from.folder;
    n.dir = from.dir;
    n.parent = from.parent;
    n.leaf = from.leaf;
    n.root = from.root;
    n.self = xp::HoldAt(from.dir, from.leaf, &n.st);
    if (n.self < 0)
        return ErrFromErrno(errno);
    n.selfPath = true;
    if (n.st.key != from.st.key)
        return fnfErr; // another object has the name now
    return noErr;
}

// The node to act on: `node` itself when it holds a descriptor already (or there is no way to
// reach an O_PATH descriptor's attributes), else `bound`, bound to the object.
OSErr Target(const Node &node, Bound *bound, const Node **target)
{
    *target = &node;
    if (node.self >= 0 || !ProcFdUsable())
        return noErr;
    OSErr err = Bind(node, bound);
    if (err == noErr)
        *target = &bound->node;
    return err;
}

} // namespace

UTCDateTime ToUTC(const Time &t)
{
    UTCDateTime d = {0, 0, 0};
    SInt64 total = t.sec + kUnixTo1904;
    if (total < 0)
        return d;
    if (total > 0xFFFFFFFFFFFFll)
        total = 0xFFFFFFFFFFFFll;
    d.highSeconds = (UInt16)(total >> 32);
    d.lowSeconds = (UInt32)total;
    d.fraction = (UInt16)(((UInt64)t.nsec * 65536u) / 1000000000u);
    return d;
}

Time FromUTC(const UTCDateTime &d)
{
    Time t;
    t.sec = (((SInt64)d.highSeconds << 32) | d.lowSeconds) - kUnixTo1904;
    // Rounded up, so that the fraction reads back unchanged.
    t.nsec = (UInt32)(((UInt64)d.fraction * 1000000000u + 65535u) / 65536u);
    return t;
}

namespace
{

// Locked states read lately, per thread: an object whose change time has not moved since has the
// same state (setting or removing the attribute moves it). One slot per object by its key, enough
// for a bulk read's items to still be known when they are copied one by one.
struct SeenLock {
    Key key;
    Time ctime, btime;
    bool locked = false;
};
const size_t kSeenSlots = 512;
thread_local SeenLock tSeen[kSeenSlots];

SeenLock &SeenSlot(const Key &key)
{
    UInt64 h = (key.ino * 0x9E3779B97F4A7C15ull) ^ key.dev;
    return tSeen[(size_t)(h >> 40) % kSeenSlots];
}

} // namespace

void NoteLocked(const Node &node, bool locked)
{
    if (node.st.listed)
        return; // no change time to tell a later change by
    SeenLock &s = SeenSlot(node.st.key);
    s.key = node.st.key;
    s.ctime = node.st.ctime;
    s.btime = node.st.btime;
    s.locked = locked;
}

void NoteGone(const Key &key)
{
    SeenLock &s = SeenSlot(key);
    if (s.key == key)
        s.key = Key();
}

// The locked state noted of the object as it is now; false when there is none.
static bool NotedLock(const Node &node, bool *locked)
{
    const SeenLock &s = SeenSlot(node.st.key);
    if (!node.st.listed && s.key == node.st.key && s.ctime.sec == node.st.ctime.sec &&
        s.ctime.nsec == node.st.ctime.nsec && s.btime.sec == node.st.btime.sec &&
        s.btime.nsec == node.st.btime.nsec && s.key.ino != 0) {
        *locked = s.locked;
        return true;
    }
    return false;
}

bool IsLocked(const Node &node)
{
    if (node.st.isLink())
        return false;
    bool locked = false;
    if (NotedLock(node, &locked))
        return locked;
    locked = ReadLocked(node) == 1;
    NoteLocked(node, locked);
    return locked;
}

int ReadLocked(const Node &node)
{
    if (GetAttr(node, kLockedAttr, nullptr, 0) >= 0)
        return 1;
    return errno == ENODATA ? 0 : -1;
}

// With the object's own pieces read once for several fields.
static bool ReadFinderInfo(const Node &node, UInt8 info[32], OwnMeta &own)
{
    memset(info, 0, 32);
    if (node.st.isLink()) {
        FileInfo fi;
        memset(&fi, 0, sizeof fi);
        fi.fileType = kSymLinkType;
        fi.fileCreator = kSymLinkCreator;
        memcpy(info, &fi, sizeof fi);
        return true;
    }
    UInt8 raw[32];
    if (!ReadFinderInfoRaw(node, raw, own)) // wherever the store finds it
        return false;
    SwapFinderInfo(raw, info, node.st.isDir(), false);
    return true;
}

bool ReadFinderInfo(const Node &node, UInt8 info[32], int present)
{
    OwnMeta own(node, present);
    return ReadFinderInfo(node, info, own);
}

static OSErr WriteFinderInfo(const Node &node, const UInt8 info[32])
{
    if (node.st.isLink())
        return noErr; // nothing to keep: a link's Finder information is its type
    UInt8 raw[32];
    SwapFinderInfo(info, raw, node.st.isDir(), true);
    // Where it goes, and the other places kept in step, is the store's to say.
    int e = WriteFinderInfoRaw(node, raw, false, false);
    return e == 0 ? (OSErr)noErr : ErrFromErrno(e);
}

OSErr GetInfo(const Node &node, FSCatalogInfoBitmap which, FSCatalogInfo *info)
{
    const Stat &st = node.st;
    int access = -1; // the caller's rights, worked out once
    // Two or more attributes to read: one listing tells which exist, the absent ones cost nothing.
    bool attrs = KeepsAttrs(st);
    int reads = 0;
    reads += attrs && (which & kFSCatInfoNodeFlags) ? 1 : 0;
    reads += attrs && (which & kFSCatInfoCreateDate) ? 1 : 0;
    reads += attrs && (which & kFSCatInfoBackupDate) ? 1 : 0;
    reads += attrs && (which & (kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo)) ? 1 : 0;
    reads += st.isFile() && (which & kFSCatInfoRsrcSizes) ? 1 : 0;
    int present = reads >= 2 ? PresentAttrs(node) : -1;
    OwnMeta own(node, present); // the packed value, read once for the fields that need it
    if (which & kFSCatInfoTextEncoding)
        info->textEncodingHint = kTextEncodingUnknown;
    if (which & kFSCatInfoNodeFlags) {
        UInt16 flags = 0;
        if (st.isDir())
            flags |= kFSNodeIsDirectoryMask;
        bool locked = false;
        if (present >= 0 && attrs) {
            locked = (present & kHasLocked) != 0;
            NoteLocked(node, locked);
        } else {
            locked = IsLocked(node);
        }
        if (locked)
            flags |= kFSNodeLockedMask; // remembered: a delete that follows need not read it again
        bool data = false, rsrc = false;
        OpenForksOn(st.key, &data, &rsrc, &st);
        if (data)
            flags |= kFSNodeDataOpenMask | kFSNodeForkOpenMask;
        if (rsrc)
            flags |= kFSNodeResOpenMask | kFSNodeForkOpenMask;
        info->nodeFlags = flags;
    }
    if (which & kFSCatInfoVolume)
        info->volume = VolumeOfNode(node);
    if (which & kFSCatInfoParentDirID)
        info->parentDirID = ParentIdOf(node);
    if (which & kFSCatInfoNodeID)
        info->nodeID = IdOf(node);
    if (which & kFSCatInfoSharingFlags)
        info->sharingFlags = 0;
    if (which & kFSCatInfoUserPrivs) {
        if (access < 0)
            access = UserAccess(node);
        UInt8 privs = 0;
        if (st.isDir()) {
            if (!(access & 0x02))
                privs |= kioACUserNoSeeFolderMask | kioACUserNoSeeFilesMask;
            if (!(access & 0x04))
                privs |= kioACUserNoMakeChangesMask;
        }
        if (!(access & 0x80))
            privs |= kioACUserNotOwnerMask;
        info->userPrivileges = privs;
    }
    if (which & kFSCatInfoCreateDate) {
        // A link or a special file holds no attribute: its creation date is its modification
        // time, which the catalog can set (its birth time could never be set back).
        UInt8 raw[8];
        int found = KeepsAttrs(st) ? ReadOwnPiece(own, kPackCreate, raw) : 0;
        if (found < 0) // a date that is there but cannot be read is an error, not the birth time
            return ErrFromErrno(errno);
        if (found > 0)
            info->createDate = DateFromRaw(raw);
        else
            info->createDate = ToUTC(st.hasBtime && KeepsAttrs(st) ? st.btime : st.mtime);
    }
    if (which & kFSCatInfoContentMod)
        info->contentModDate = ToUTC(st.mtime);
    if (which & kFSCatInfoAttrMod)
        info->attributeModDate = ToUTC(st.ctime);
    if (which & kFSCatInfoAccessDate)
        info->accessDate = ToUTC(st.atime);
    if (which & kFSCatInfoBackupDate) {
        UInt8 raw[8];
        int found = st.isLink() ? 0 : ReadOwnPiece(own, kPackBackup, raw);
        if (found < 0)
            return ErrFromErrno(errno);
        info->backupDate = found > 0 ? DateFromRaw(raw) : UTCDateTime{0, 0, 0};
    }
    if (which & (kFSCatInfoPermissions | kFSCatInfoUserAccess)) {
        FSPermissionInfo perm;
        memset(&perm, 0, sizeof perm);
        perm.userID = st.uid;
        perm.groupID = st.gid;
        if (access < 0)
            access = UserAccess(node);
        perm.userAccess = (UInt8)access;
        perm.mode = (UInt16)st.mode;
        if (st.isDevice())
            perm.reserved2 = DeviceNumber(st.rdevMajor, st.rdevMinor);
        memcpy(info->permissions, &perm, sizeof perm);
    }
    if (which & (kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo)) {
        UInt8 finder[32];
        if (!ReadFinderInfo(node, finder, own))
            return ErrOfFailure();
        if (which & kFSCatInfoFinderInfo)
            memcpy(info->finderInfo, finder, 16);
        if (which & kFSCatInfoFinderXInfo)
            memcpy(info->extFinderInfo, finder + 16, 16);
    }
    if (which & kFSCatInfoValence)
        info->valence = st.isDir() ? Valence(node) : 0;
    if (which & kFSCatInfoDataSizes) {
        info->dataLogicalSize = st.isDir() ? 0 : st.size;
        info->dataPhysicalSize = st.isDir() ? 0 : st.blocks * 512;
        if (st.isLink())
            info->dataPhysicalSize = st.size;
    }
    if (which & kFSCatInfoRsrcSizes) {
        info->rsrcLogicalSize = 0;
        info->rsrcPhysicalSize = 0;
        if (st.isFile()) {
            UInt64 kept; // open here: as its openers see it; beyond the attributes: the double file
            ssize_t n = -1;
            if (OpenResourceSize(st, &kept))
                n = (ssize_t)kept;
            else if (MayHave(present, kHasRsrc) &&
                     (n = GetAttr(node, kResourceForkAttr, nullptr, 0)) >= 0 &&
                     DoubleForkAge(node, &kept) == 2)
                n = (ssize_t)kept; // the double file's, written later, counts
            if (n < 0 && SidecarForkSize(node.dir, node.leaf, node.st, &kept))
                n = (ssize_t)kept;
            if (n > 0) {
                info->rsrcLogicalSize = (UInt64)n;
                info->rsrcPhysicalSize = ((UInt64)n + st.blksize - 1) / st.blksize * st.blksize;
            }
        }
    }
    return noErr;
}

// Attributes need write access to the file. Its owner lends it to them for the moment when the
// mode withholds it; true when it was lent.
static bool LendOwnerWrite(const Node &node)
{
    if ((node.st.mode & S_IWUSR) != 0)
        return false; // nothing to lend: the caller's ids are not even needed
    uid_t self = CallerUid();
    if (node.st.uid != self || self == 0)
        return false;
    return xp::ChangeModeOf(node, (node.st.mode & 07777) | S_IWUSR) == 0;
}

// Every field but the permissions.
static OSErr SetAttributes(const Node &node, FSCatalogInfoBitmap which, const FSCatalogInfo *info,
                           bool madeNow)
{
    bool link = !KeepsAttrs(node.st); // a link or a special file: no attributes
    bool lockWanted = false, lockChange = false;
    // The lock to be read: one listing of the attributes tells it, and also whether there is
    // Finder information to read back and whether the resource fork lives in the attributes (then
    // the file has no double file: the layer moves a fork there only when it outgrows them, and
    // takes the attribute away).
    int present = -1;
    bool locked = false;
    if ((which & kFSCatInfoNodeFlags) && !madeNow && !link && !NotedLock(node, &locked)) {
        present = PresentAttrs(node);
        if (present >= 0) {
            locked = (present & kHasLocked) != 0;
            NoteLocked(node, locked);
        } else {
            locked = IsLocked(node);
        }
    }
    if (which & kFSCatInfoNodeFlags) {
        lockWanted = (info->nodeFlags & kFSNodeLockedMask) != 0;
        lockChange = lockWanted != locked;
        if (lockChange && link)
            return unimpErr; // Linux keeps no attribute on a link to hold the bit
        if (lockChange && !lockWanted && RemoveAttr(node, kLockedAttr) != 0 && errno != ENODATA)
            return ErrFromErrno(errno);
    }
    OSErr err = noErr;
    // Finder information and the dates: each written once, with its final value, the packed
    // value that holds them in one call (see WriteOwnMeta).
    MetaChange change;
    UInt8 finder[32], raw[32], created[8], backedUp[8];
    OwnMeta own(node, present);
    if ((which & (kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo)) && !node.st.isLink()) {
        memset(finder, 0, sizeof finder);
        if (!madeNow &&
            (which & (kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo)) !=
                (kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo) &&
            !ReadFinderInfo(node, finder, own)) // the half kept must be read, not taken as zeros
            return ErrOfFailure();
        if (which & kFSCatInfoFinderInfo)
            memcpy(finder, info->finderInfo, 16);
        if (which & kFSCatInfoFinderXInfo)
            memcpy(finder + 16, info->extFinderInfo, 16);
        SwapFinderInfo(finder, raw, node.st.isDir(), true);
        change.finder = raw;
    }
    if ((which & kFSCatInfoCreateDate) && !link) {
        DateToRaw(info->createDate, created);
        change.create = created;
    }
    if ((which & kFSCatInfoBackupDate) && !link) {
        DateToRaw(info->backupDate, backedUp);
        change.backup = backedUp;
    }
    if (change.finder != nullptr || change.create != nullptr || change.backup != nullptr) {
        int e = WriteOwnMeta(node, change, madeNow, present >= 0 && (present & kHasRsrc) != 0,
                             present, &own);
        // Dates that the file system keeps no attribute for cannot be set.
        if (e == ENOTSUP && (change.create != nullptr || change.backup != nullptr))
            e = EPERM;
        if (e != 0)
            return ErrFromErrno(e);
    }
    // Without attributes the creation date is the modification time (a given content
    // modification date wins).
    if ((which & kFSCatInfoCreateDate) && link && !(which & kFSCatInfoContentMod)) {
        err = SetTimes(node, &info->createDate, nullptr);
        if (err != noErr)
            return err;
    }
    if (which & (kFSCatInfoContentMod | kFSCatInfoAccessDate)) {
        err = SetTimes(node, (which & kFSCatInfoContentMod) ? &info->contentModDate : nullptr,
                       (which & kFSCatInfoAccessDate) ? &info->accessDate : nullptr);
        if (err != noErr)
            return err;
    }
    if (lockChange && lockWanted && SetAttr(node, kLockedAttr, "", 0, 0) != 0)
        return ErrFromErrno(errno);
    return noErr;
}

static OSErr SetInfoOn(const Node &node, FSCatalogInfoBitmap which, const FSCatalogInfo *info,
                       bool madeNow)
{
    const Stat &st = node.st;
    bool link = st.isLink();
    mode_t mode = st.mode & 07777;
    if ((which & kFSCatInfoPermissions) && !link) {
        FSPermissionInfo perm;
        memcpy(&perm, info->permissions, sizeof perm);
        mode = perm.mode & 07777;
    }
    // The mode comes last, so that one taking write permission away cannot stop the other fields
    // halfway; after a failure the file keeps its old mode.
    const FSCatalogInfoBitmap attributes = kFSCatInfoNodeFlags | kFSCatInfoCreateDate |
                                           kFSCatInfoBackupDate | kFSCatInfoFinderInfo |
                                           kFSCatInfoFinderXInfo;
    bool lent = KeepsAttrs(st) && (which & attributes) != 0 && LendOwnerWrite(node);
    OSErr err = SetAttributes(node, which, info, madeNow);
    mode_t leave = err == noErr ? mode : (st.mode & 07777);
    if ((lent || leave != (st.mode & 07777)) && xp::ChangeModeOf(node, leave) != 0 && err == noErr)
        err = ErrFromErrno(errno);
    // A file's double file keeps the file's rights.
    if (err == noErr && st.isFile() && leave != (st.mode & 07777)) {
        int e = FollowFileRights(node.dir, node.leaf, (uid_t)-1, (gid_t)-1, leave, &st);
        if (e != 0)
            err = ErrFromErrno(e);
    }
    return err;
}

OSErr SetInfo(const Node &node, FSCatalogInfoBitmap which, const FSCatalogInfo *info, bool madeNow)
{
    if (which == 0)
        return noErr;
    if (info == nullptr)
        return paramErr;
    Bound bound;
    const Node *target = nullptr;
    OSErr err = Target(node, &bound, &target);
    return err == noErr ? SetInfoOn(*target, which, info, madeNow) : err;
}

OSErr MakeSpec(const Node &node, FSSpec *spec)
{
    spec->vRefNum = VolumeOfNode(node);
    spec->parID = (SInt32)ParentIdOf(node);
    SpecName(CatalogName(node), IdOf(node), spec->name, node.dir);
    return noErr;
}

} // namespace fm

using namespace fm;

extern "C" {

OSErr FSGetCatalogInfo(const FSRef *ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo *catalogInfo,
                       HFSUniStr255 *outName, FSSpec *fsSpec, FSRef *parentRef)
{
    FM_TRACE(FSGetCatalogInfo, ref, whichInfo, catalogInfo, outName, fsSpec, parentRef);
    FM_INJECT("FSGetCatalogInfo");
    Node node;
    OSErr err = Resolve(ref, &node);
    if (err != noErr)
        return err;
    if (catalogInfo != nullptr && whichInfo != kFSCatInfoNone) {
        err = GetInfo(node, whichInfo, catalogInfo);
        if (err != noErr)
            return err;
    }
    if (outName != nullptr)
        NameToUnicode(CatalogName(node), outName);
    if (fsSpec != nullptr)
        MakeSpec(node, fsSpec);
    if (parentRef != nullptr) {
        if (IsVolumeRoot(node)) {
            memset(parentRef, 0, sizeof *parentRef);
        } else {
            Node parent;
            err = ResolveParent(node, &parent);
            if (err != noErr)
                return err;
            MakeRef(parent, parentRef);
        }
    }
    return noErr;
}

OSErr FSSetCatalogInfo(const FSRef *ref, FSCatalogInfoBitmap whichInfo,
                       const FSCatalogInfo *catalogInfo)
{
    FM_TRACE(FSSetCatalogInfo, ref, whichInfo, catalogInfo);
    FM_INJECT("FSSetCatalogInfo");
    Node node;
    // The check folded into the open of the object, which the writes then go through.
    OSErr err = ResolveForAttrs(ref, &node);
    if (err == noErr)
        err = SetInfo(node, whichInfo, catalogInfo);
    if (node.self >= 0)
        xp::CloseFile(node.self);
    return err;
}

OSErr FSpGetFInfo(const FSSpec *spec, FInfo *fndrInfo)
{
    FM_TRACE(FSpGetFInfo, spec, fndrInfo);
    FM_INJECT("FSpGetFInfo");
    if (spec == nullptr || fndrInfo == nullptr)
        return paramErr;
    Node node;
    OSErr err = ResolveSpec(spec->vRefNum, spec->parID, spec->name, &node, nullptr, nullptr);
    if (err != noErr)
        return err;
    if (node.st.isDir())
        return notAFileErr;
    UInt8 finder[32];
    if (!ReadFinderInfo(node, finder))
        return ErrOfFailure(); // a failed read is no missing information
    memcpy(fndrInfo, finder, sizeof *fndrInfo);
    return noErr;
}

OSErr FSpSetFInfo(const FSSpec *spec, const FInfo *fndrInfo)
{
    FM_TRACE(FSpSetFInfo, spec, fndrInfo);
    FM_INJECT("FSpSetFInfo");
    if (spec == nullptr || fndrInfo == nullptr)
        return paramErr;
    Node node;
    OSErr err = ResolveSpec(spec->vRefNum, spec->parID, spec->name, &node, nullptr, nullptr);
    if (err != noErr)
        return err;
    if (node.st.isDir())
        return notAFileErr;
    bool toLink = fndrInfo->fdType == kSymLinkType && fndrInfo->fdCreator == kSymLinkCreator;
    if (node.st.isLink())
        return toLink ? (OSErr)noErr : (OSErr)unimpErr; // a link stays a link
    if (!toLink) {
        Bound bound;
        const Node *target = nullptr;
        err = Target(node, &bound, &target);
        if (err != noErr)
            return err;
        UInt8 finder[32];
        if (!ReadFinderInfo(*target, finder)) // the half kept must be read, not taken as zeros
            return ErrOfFailure();
        memcpy(finder, fndrInfo, sizeof *fndrInfo);
        return WriteFinderInfo(*target, finder);
    }
    // The file becomes the symbolic link that its data names, under the same name.
    if (IsLocked(node))
        return fLckdErr;
    bool data = false, rsrc = false;
    OpenForksOn(node.st.key, &data, &rsrc, &node.st);
    if (data || rsrc)
        return fBsyErr;
    char target[PATH_MAX + 1];
    ssize_t n = xp::ReadStartOf(node, target, PATH_MAX + 1);
    if (n < 0)
        return ErrFromErrno(errno);
    if (n == 0 || n > PATH_MAX || memchr(target, '\0', (size_t)n) != nullptr)
        return paramErr; // no link can hold that
    target[n] = '\0';
    if (int e = xp::ReplaceWithLink(node, target))
        return ErrFromErrno(e);
    Stat link;
    if (StatAt(node.dir, node.leaf.c_str(), &link))
        Forwarded(node.st.key, link.key);
    return noErr;
}

OSStatus XcodFSChangeOwner(const FSRef *ref, UInt32 userID, UInt32 groupID)
{
    xp::SettingsScope scope;
    FM_INJECT("XcodFSChangeOwner");
    Node node;
    OSErr err = Resolve(ref, &node, true);
    if (err != noErr)
        return err;
    const uid_t uid = (uid_t)userID;
    const gid_t gid = (gid_t)groupID;
    int e = xp::ChangeOwnerOf(node, uid, gid);
    if (node.self >= 0)
        xp::CloseFile(node.self);
    // A file's double file takes the owner the file was given.
    if (e == 0 && node.st.isFile())
        e = FollowFileRights(node.dir, node.leaf, uid, gid, node.st.mode);
    return (OSStatus)e;
}

} // extern "C"
