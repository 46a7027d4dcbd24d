// Volumes: every device met is a volume (the startup volume -100, others from -101 down), and so
// is every served volume (ServedVolumes.cpp). A local volume has no server address, no server-side
// copy, no volume grade and no AFP-style access rights: PBHGetDirAccessSync and PBHCopyFileSync say
// so with paramErr. A served volume answers its server's address, grade and copy bit, the access
// rights its server grants, and copies files between the volumes of one server on the server's
// side.
#include "FilesInternal.h"

#include <posix/PosixInternal.h>
#include <SysTable.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace fm;

namespace
{

// The data of `in` into `out`: copy_file_range, or reads and writes where the file systems cannot
// share it.
OSErr CopyData(int in, int out)
{
    bool ranges = true;
    char buffer[1 << 16];
    // Counts what either way has copied, so the buffered way goes on where the ranges stopped:
    // after one full range it starts at offset 1073741824.
    off_t at = 0;
    for (;;) {
        ssize_t n;
        if (ranges) {
            // With null offsets the call reads and advances the positions of the two descriptors
            // themselves, so both must stand at the start of their files on entry. A short count
            // is normal; the loop asks again until it gets 0.
            n = sys::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
            if (n < 0 &&
                (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                // These errors mean the pair of files cannot be copied this way, not that the copy
                // failed. The switch lasts for the rest of the file.
                ranges = false;
                continue;
            }
        } else {
            n = sys::pread(in, buffer, sizeof buffer, at);
            // A write may take less than was read. If 65536 bytes were read and 40000 written, the
            // next turn writes the other 25536 at `at + 40000`. An interrupted write adds 0 and is
            // tried again.
            for (ssize_t done = 0; n > 0 && done < n;) {
                ssize_t w = sys::pwrite(out, buffer + done, (size_t)(n - done), at + done);
                if (w < 0 && errno != EINTR)
                    return ErrFromErrno(errno);
                done += w > 0 ? w : 0;
            }
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return ErrFromErrno(errno);
        if (n == 0)
            return noErr;
        at += n;
    }
}

// Every user attribute of `in` (resource fork, Finder information, dates) but the lock onto `out`.
OSErr CopyAttributes(int in, int out)
{
    std::string names(4096, '\0');
    ssize_t n = sys::flistxattr(in, names.data(), names.size());
    // The list did not fit in 4096 bytes: ask for its size and read it again.
    if (n < 0 && errno == ERANGE) {
        n = sys::flistxattr(in, nullptr, 0);
        names.resize(n > 0 ? (size_t)n : 0);
        n = sys::flistxattr(in, names.data(), names.size());
    }
    // A file system without attributes has nothing to copy, which is no failure.
    if (n < 0)
        return errno == ENOTSUP ? (OSErr)noErr : ErrFromErrno(errno);
    std::string value;
    // The names lie one after another, each ended by a zero byte. For "user.a" and "user.bc" n is
    // 15 and the names start at 0 and 7.
    for (size_t at = 0; at < (size_t)n; at += strlen(names.c_str() + at) + 1) {
        const char *name = names.c_str() + at;
        // Attributes outside the user namespace, such as system and security ones, stay behind.
        if (strncmp(name, "user.", 5) != 0 || strcmp(name, xp::kLockedAttribute) == 0)
            continue;
        ssize_t size = sys::fgetxattr(in, name, nullptr, 0);
        if (size < 0)
            return ErrFromErrno(errno);
        value.resize((size_t)size);
        size = sys::fgetxattr(in, name, value.data(), value.size());
        if (size < 0 || sys::fsetxattr(out, name, value.data(), (size_t)size, 0) != 0)
            return errno == E2BIG || errno == ENOSPC ? (OSErr)dskFulErr : ErrFromErrno(errno);
    }
    return noErr;
}

// The server's own copy of a file between two volumes of one server that copies files: data,
// resource fork, Finder information, dates and mode. paramErr where no server would do it.
OSErr ServerCopy(const CopyParam &c)
{
    ServedVolume from, to;
    // Only the source volume's copy bit is asked for; equal addresses make the two volumes one
    // server's.
    if (!ServedVolumeNumbered(c.ioVRefNum, &from) || !ServedVolumeNumbered(c.ioDstVRefNum, &to) ||
        !from.copyFile || from.address != to.address)
        return paramErr;
    Node src, dest;
    OSErr err = ResolveSpec(c.ioVRefNum, c.ioDirID, c.ioNamePtr, &src, nullptr, nullptr);
    if (err != noErr)
        return err;
    err = ResolveSpec(c.ioDstVRefNum, c.ioNewDirID, c.ioNewName, &dest, nullptr, nullptr);
    // What is missing here is the target folder, so the error speaks of a folder and not of a
    // file.
    if (err != noErr)
        return err == fnfErr ? (OSErr)dirNFErr : err;
    if (!dest.st.isDir())
        return dirNFErr;
    if (!src.st.isFile())
        return src.st.isDir() ? (OSErr)notAFileErr : (OSErr)paramErr;
    // The copy keeps the source's name unless a new one is given; a null or zero-length ioCopyName
    // counts as none.
    std::string name = src.leaf;
    if (c.ioCopyName != nullptr && c.ioCopyName[0] > 0 && !PascalToName(c.ioCopyName, &name))
        return bdNamErr;
    // The name goes to openat below, so it has to be a single component: a slash or ".." would
    // lead out of the target folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return bdNamErr;
    err = ServedAccess(src, kSeeFiles, true);
    if (err == noErr)
        err = ServedAccess(dest, kMakeChanges, false);
    if (err != noErr)
        return err;
    std::string other;
    // The exclusive create below refuses only what the file system itself takes for the same name,
    // so the folder is searched for other spellings first. A search that fails comes back through
    // `err`.
    if (OtherSpelling(dest, name, &other, &err))
        return dupFNErr;
    if (err != noErr)
        return err;
    FSCatalogInfo info;
    const FSCatalogInfoBitmap kept =
        kFSCatInfoCreateDate | kFSCatInfoContentMod | kFSCatInfoAccessDate | kFSCatInfoPermissions;
    // Read before the source's data, because reading a file can move its access date.
    GetInfo(src, kept, &info);
    int in = OpenSelf(src, O_RDONLY);
    if (in < 0)
        return ErrFromErrno(errno);
    int dir = OpenSelf(dest, O_PATH | O_DIRECTORY);
    // O_EXCL makes sure that an open `out` is a file made here, which is what allows the unlink on
    // failure below. Mode 0600 keeps others out until SetInfo puts the source's permissions on it.
    int out = dir < 0 ? -1
                      : sys::openat(dir, name.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    err = out < 0 ? ErrFromErrno(errno) : CopyData(in, out);
    if (err == noErr)
        err = CopyAttributes(in, out);
    if (err == noErr)
        err = ErrFromErrno(CopySidecar(src.dir, src.leaf, dir, name));
    // Some file systems report a failed write only at close, so its result counts too, but an
    // earlier error is kept.
    if (out >= 0 && sys::close(out) != 0 && err == noErr)
        err = ErrFromErrno(errno);
    sys::close(in);
    Node copy;
    if (err == noErr)
        err = ResolveChild(dest, name, &copy);
    // Dates come last, since writing the data would have moved the modification date again.
    if (err == noErr)
        err = SetInfo(copy, kept, &info);
    // Announced only once every step has succeeded, as a failed copy is unlinked below.
    if (err == noErr)
        NameAdded(dest, name);
    if (err != noErr && out >= 0)
        sys::unlinkat(dir, name.c_str(), 0); // nothing half-made stays
    if (dir >= 0)
        sys::close(dir);
    return err;
}

// The access word and the user's byte of a folder on a served volume.
OSErr ServedDirAccess(AccessParam &a)
{
    Node node;
    OSErr err = ResolveSpec(a.ioVRefNum, a.ioDirID, a.ioNamePtr, &node, nullptr, nullptr);
    if (err != noErr)
        return err;
    if (!ServedVolumeOf(node))
        return paramErr; // a local volume keeps no access rights of this kind
    if (!node.st.isDir())
        return dirNFErr;
    bool owner;
    UInt8 user = ServerRights(node.st, &owner);
    // Turns one rwx group of the mode into AFP-style rights: read gives both see rights, while
    // write and execute are needed together for making changes. With mode 0750 the owner gets all
    // three, the group only the two see rights and everyone else none.
    auto rights = [&](int shift) {
        unsigned bits = (node.st.mode >> shift) & 7;
        return (UInt32)(((bits & 4) ? kSeeFolders | kSeeFiles : 0) |
                        ((bits & 3) == 3 ? kMakeChanges : 0));
    };
    a.ioACOwnerID = (SInt32)node.st.uid;
    a.ioACGroupID = (SInt32)node.st.gid;
    // From the low byte up: owner, group, everyone, then the calling user, with the top bit set
    // when that user owns the folder.
    a.ioACAccess = (SInt32)(rights(6) | rights(3) << 8 | rights(0) << 16 | (UInt32)user << 24 |
                            (owner ? 0x80000000u : 0));
    // This byte is the other way round: a set bit is a right that is missing, so an owner with
    // full rights gets 0.
    a.ioACUser = (SInt8)((user & kSeeFolders ? 0 : kioACUserNoSeeFolderMask) |
                         (user & kSeeFiles ? 0 : kioACUserNoSeeFilesMask) |
                         (user & kMakeChanges ? 0 : kioACUserNoMakeChangesMask) |
                         (owner ? 0 : kioACUserNotOwnerMask));
    return noErr;
}

} // namespace

extern "C" {

OSErr FM_IMPL(PBHGetVolParmsSync)(HParmBlkPtr pb)
{
    if (pb == nullptr)
        return paramErr;
    HIOParam &io = pb->ioParam;
    OSErr err;
    if (fm::Injected("PBHGetVolParmsSync", &err)) {
        io.ioResult = err;
        return err;
    }
    UInt64 dev;
    if (io.ioBuffer == nullptr || io.ioReqCount < 0) {
        // The device number is not used further; DeviceOf serves here to tell whether the volume
        // exists.
        err = paramErr;
    } else if (!DeviceOf(io.ioVRefNum, &dev)) {
        err = nsvErr;
    } else {
        GetVolParmsInfoBuffer parms;
        memset(&parms, 0, sizeof parms);
        parms.vMVersion = 4;
        parms.vMAttrib = (1 << bHasMoveRename) | (1 << bHasFileIDs) | (1 << bNoDeskItems);
        parms.vMLocalHand = nullptr;
        ServedVolume served;
        if (ServedVolumeNumbered(io.ioVRefNum, &served)) {
            // Callers can compare this address between volumes, as ServerCopy does, to see whether
            // a server-side copy is possible. On a local volume it stays 0 from the memset.
            parms.vMServerAdr = (SInt32)served.address;
            parms.vMVolumeGrade = served.grade;
            if (served.copyFile)
                parms.vMAttrib |= 1 << bHasCopyFile;
        }
        parms.vMForeignPrivID = 0;
        parms.vMExtendedAttributes = (1 << bSupportsHFSPlusAPIs) | (1 << bSupports2TBFiles) |
                                     (1 << bSupportsLongNames) | (1 << bSupportsMultiScriptNames) |
                                     (1 << bSupportsSymbolicLinks) | (1 << bIsCasePreserving) |
                                     (CaseSensitiveNames() ? 1 << bIsCaseSensitive : 0);
        parms.vMDeviceID = nullptr;
        parms.vMMaxNameLength = 255;
        // A caller with a shorter buffer gets the front part of the structure and its length in
        // ioActCount; a request of 0 bytes succeeds and copies nothing.
        size_t n = std::min<size_t>((size_t)io.ioReqCount, sizeof parms);
        memcpy(io.ioBuffer, &parms, n);
        io.ioActCount = (SInt32)n;
        err = noErr;
    }
    io.ioResult = err;
    return err;
}

OSErr FM_IMPL(PBHGetDirAccessSync)(HParmBlkPtr pb)
{
    if (pb == nullptr)
        return paramErr;
    AccessParam &a = pb->accessParam;
    OSErr err;
    if (!fm::Injected("PBHGetDirAccessSync", &err))
        err = ServedDirAccess(a);
    a.ioResult = err;
    return err;
}

OSErr FM_IMPL(PBHCopyFileSync)(HParmBlkPtr pb)
{
    if (pb == nullptr)
        return paramErr;
    CopyParam &c = pb->copyParam;
    OSErr err;
    if (!fm::Injected("PBHCopyFileSync", &err)) {
        UInt64 dev;
        // Only the source volume is looked up here; ServerCopy judges the target.
        err = DeviceOf(c.ioVRefNum, &dev) ? ServerCopy(c) : (OSErr)nsvErr;
    }
    c.ioResult = err;
    return err;
}

OSErr FM_IMPL(FSGetVolumeInfo)(FSVolumeRefNum volume, ItemCount volumeIndex,
                               FSVolumeRefNum *actualVolume, FSVolumeInfoBitmap whichInfo,
                               FSVolumeInfo *info, HFSUniStr255 *volumeName, FSRef *rootDirectory)
{
    FM_INJECT("FSGetVolumeInfo");
    FSVolumeRefNum vol = volume;
    // An index counts from 1 and wins over `volume`: index 1 is VolumeAt(0). Without an index,
    // `volume` must be a real number, as 0 names no volume here.
    if (volumeIndex > 0) {
        if ((int)volumeIndex > VolumeCount())
            return nsvErr;
        vol = VolumeAt((int)volumeIndex - 1);
    } else if (vol == 0) {
        return nsvErr;
    }
    Node root;
    OSErr err = ResolveId(vol, fsRtDirID, &root);
    if (err != noErr)
        return err == dirNFErr ? (OSErr)nsvErr : err;
    if (actualVolume != nullptr)
        *actualVolume = vol;
    if (info != nullptr && whichInfo != kFSVolInfoNone) {
        // Any non-empty mask fills the same fields; those not set below read as 0. If the statfs
        // call fails the sizes stay 0 and the call still succeeds.
        memset(info, 0, sizeof *info);
        FSCatalogInfo cat;
        GetInfo(root, kFSCatInfoCreateDate | kFSCatInfoContentMod | kFSCatInfoBackupDate, &cat);
        info->createDate = cat.createDate;
        info->modifyDate = cat.contentModDate;
        info->backupDate = cat.backupDate;
        struct statfs sv;
        FolderRef self = OpenFolder(root);
        if (self != nullptr && sys::fstatfs(self->fd, &sv) == 0) {
            // Block counts are in units of f_frsize; f_bsize serves where that is 0.
            UInt64 unit = sv.f_frsize != 0 ? (UInt64)sv.f_frsize : (UInt64)sv.f_bsize;
            info->blockSize = (UInt32)unit;
            // The block counts are capped at 32 bits but the byte totals are not: 5000000000
            // blocks of 4096 bytes give 4294967295 blocks and 20480000000000 bytes.
            info->totalBlocks = (UInt32)std::min<UInt64>(sv.f_blocks, 0xFFFFFFFFu);
            info->freeBlocks = (UInt32)std::min<UInt64>(sv.f_bavail, 0xFFFFFFFFu);
            info->totalBytes = (UInt64)sv.f_blocks * unit;
            info->freeBytes = (UInt64)sv.f_bavail * unit;
        }
        info->signature = 0x482B; // 'H+'
    }
    if (volumeName != nullptr)
        NameToUnicode(VolumeName(vol), volumeName);
    if (rootDirectory != nullptr)
        MakeRef(root, rootDirectory);
    return noErr;
}

} // extern "C"
