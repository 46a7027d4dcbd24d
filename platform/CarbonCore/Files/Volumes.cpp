// Volumes: every device met is a volume (the startup volume -100, others from -101 down), and so
// is every served volume (ServedVolumes.cpp). A local volume has no server address, no server-side
// copy, no volume grade and no AFP-style access rights: PBHGetDirAccessSync and PBHCopyFileSync say
// so with paramErr. A served volume answers its server's address, grade and copy bit, the access
// rights its server grants, and copies files between the volumes of one server on the server's
// side.
#include "FilesInternal.h"

#include <posix/PosixInternal.h>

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

// The server's own copy of a file between two volumes of one server that copies files: data,
// resource fork, Finder information, dates and mode. paramErr where no server would do it.
OSErr ServerCopy(const CopyParam &c)
{
    ServedVolume from, to;
    // The copy bit is read from the source volume, and equal addresses are what makes the two
    // volumes belong to one server. These tests come before any name is looked up, so a local
    // volume answers paramErr even when the file is missing.
    if (!ServedVolumeNumbered(c.ioVRefNum, &from) || !ServedVolumeNumbered(c.ioDstVRefNum, &to) ||
        !from.copyFile || from.address != to.address)
        return paramErr;
    Node src, dest;
    OSErr err = ResolveSpec(c.ioVRefNum, c.ioDirID, c.ioNamePtr, &src, nullptr, nullptr);
    if (err != noErr)
        return err;
    // The destination must be an existing folder. Its fnfErr becomes dirNFErr so that the caller
    // can tell a missing folder from a missing source file.
    err = ResolveSpec(c.ioDstVRefNum, c.ioNewDirID, c.ioNewName, &dest, nullptr, nullptr);
    if (err != noErr)
        return err == fnfErr ? (OSErr)dirNFErr : err;
    if (!dest.st.isDir())
        return dirNFErr;
    if (!src.st.isFile())
        return src.st.isDir() ? (OSErr)notAFileErr : (OSErr)paramErr;
    // The copy keeps the source's name when ioCopyName is null or empty. PascalToName has already
    // exchanged the separators, so a Pascal "a/b" arrives as "a:b" and passes the test below,
    // while "a:b" arrives as "a/b" and is refused with bdNamErr.
    std::string name = src.leaf;
    if (c.ioCopyName != nullptr && c.ioCopyName[0] > 0 && !PascalToName(c.ioCopyName, &name))
        return bdNamErr;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return bdNamErr;
    err = ServedAccess(src, kSeeFiles, true);
    if (err == noErr)
        err = ServedAccess(dest, kMakeChanges, false);
    if (err != noErr)
        return err;
    // err also reports a lookup that failed, so it has to be read after a false answer; otherwise
    // a failed lookup would pass for a free name.
    std::string other;
    if (OtherSpelling(dest, name, &other, &err))
        return dupFNErr;
    if (err != noErr)
        return err;
    // Taken before either side is opened, so a failure here leaves the destination folder
    // untouched.
    FSCatalogInfo info;
    const FSCatalogInfoBitmap kept =
        kFSCatInfoCreateDate | kFSCatInfoContentMod | kFSCatInfoAccessDate | kFSCatInfoPermissions;
    err = GetInfo(src, kept, &info);
    if (err != noErr)
        return err;
    int in = OpenSelf(src, O_RDONLY);
    if (in < 0)
        return ErrFromErrno(errno);
    int dir = OpenSelf(dest, O_PATH | O_DIRECTORY);
    err = dir < 0 ? ErrFromErrno(errno) : xp::CopyFileWhole(in, src.dir, src.leaf, dir, name);
    xp::CloseFile(in);
    // Recorded before the later steps reuse err: it tells a failed copy from a failure in
    // ResolveChild or SetInfo, and only after the latter is there a file to remove.
    bool made = err == noErr; // else nothing of it is left
    Node copy;
    // The dates go on after the data, since writing the data would move the modification date
    // again.
    if (err == noErr)
        err = ResolveChild(dest, name, &copy);
    if (err == noErr)
        err = SetInfo(copy, kept, &info);
    if (err == noErr)
        NameAdded(dest, name);
    else if (made)
        xp::RemoveCopy(dir, name); // nothing half-made stays
    // Closed last because RemoveCopy finds the copy by its name in this descriptor.
    if (dir >= 0)
        xp::CloseFile(dir);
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
    // Turns one rwx digit of the mode into access bits. Read gives both see bits, while
    // make-changes needs write and search together: for mode 0754 the owner gets all three, and
    // group and others get only the two see bits.
    auto rights = [&](int shift) {
        unsigned bits = (node.st.mode >> shift) & 7;
        return (UInt32)(((bits & 4) ? kSeeFolders | kSeeFiles : 0) |
                        ((bits & 3) == 3 ? kMakeChanges : 0));
    };
    a.ioACOwnerID = (SInt32)node.st.uid;
    a.ioACGroupID = (SInt32)node.st.gid;
    // From the low byte up: owner, group, everyone, then the calling user's own rights. Ownership
    // sits in the top bit, so the signed word is negative for the folder's owner.
    a.ioACAccess = (SInt32)(rights(6) | rights(3) << 8 | rights(0) << 16 | (UInt32)user << 24 |
                            (owner ? 0x80000000u : 0));
    // This byte is the inverse of the user's rights: a bit is set for what is denied, so an owner
    // with full rights reads zero.
    a.ioACUser = (SInt8)((user & kSeeFolders ? 0 : kioACUserNoSeeFolderMask) |
                         (user & kSeeFiles ? 0 : kioACUserNoSeeFilesMask) |
                         (user & kMakeChanges ? 0 : kioACUserNoMakeChangesMask) |
                         (owner ? 0 : kioACUserNotOwnerMask));
    return noErr;
}

} // namespace

extern "C" {

OSErr PBHGetVolParmsSync(HParmBlkPtr pb)
{
    FM_TRACE(PBHGetVolParmsSync, pb);
    if (pb == nullptr)
        return paramErr;
    HIOParam &io = pb->ioParam;
    OSErr err;
    if (fm::Injected("PBHGetVolParmsSync", &err)) {
        io.ioResult = err;
        return err;
    }
    UInt64 dev;
    // A negative count has to stop here, because the cast to size_t below would make it huge and
    // the whole structure would be copied into the caller's buffer.
    if (io.ioBuffer == nullptr || io.ioReqCount < 0) {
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
        // For a local volume the address, grade and copy bit keep the zeros from memset. The copy
        // bit comes from the same field that ServerCopy tests.
        if (ServedVolumeNumbered(io.ioVRefNum, &served)) {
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
        // A shorter buffer gets the leading part of the structure: a request for 4 bytes copies 4
        // and reports 4 in ioActCount.
        size_t n = std::min<size_t>((size_t)io.ioReqCount, sizeof parms);
        memcpy(io.ioBuffer, &parms, n);
        io.ioActCount = (SInt32)n;
        err = noErr;
    }
    io.ioResult = err;
    return err;
}

OSErr PBHGetDirAccessSync(HParmBlkPtr pb)
{
    FM_TRACE(PBHGetDirAccessSync, pb);
    if (pb == nullptr)
        return paramErr;
    AccessParam &a = pb->accessParam;
    OSErr err;
    // Injected fills err when it answers true, so err is set on both paths before it is stored.
    if (!fm::Injected("PBHGetDirAccessSync", &err))
        err = ServedDirAccess(a);
    a.ioResult = err;
    return err;
}

OSErr PBHCopyFileSync(HParmBlkPtr pb)
{
    FM_TRACE(PBHCopyFileSync, pb);
    if (pb == nullptr)
        return paramErr;
    CopyParam &c = pb->copyParam;
    OSErr err;
    if (!fm::Injected("PBHCopyFileSync", &err)) {
        UInt64 dev;
        // Only the source number can give nsvErr; a destination that is no served volume gets
        // paramErr from ServerCopy.
        err = DeviceOf(c.ioVRefNum, &dev) ? ServerCopy(c) : (OSErr)nsvErr;
    }
    c.ioResult = err;
    return err;
}

OSErr FSGetVolumeInfo(FSVolumeRefNum volume, ItemCount volumeIndex, FSVolumeRefNum *actualVolume,
                      FSVolumeInfoBitmap whichInfo, FSVolumeInfo *info, HFSUniStr255 *volumeName,
                      FSRef *rootDirectory)
{
    FM_TRACE(FSGetVolumeInfo, volume, volumeIndex, actualVolume, whichInfo, info, volumeName,
             rootDirectory);
    FM_INJECT("FSGetVolumeInfo");
    FSVolumeRefNum vol = volume;
    // A positive index counts from 1 and overrides `volume`; index 1 is VolumeAt(0), the startup
    // volume. With index 0 the caller must name a volume, and 0 is refused here although DeviceOf
    // would take it as the startup volume.
    if (volumeIndex > 0) {
        if ((int)volumeIndex > VolumeCount())
            return nsvErr;
        vol = VolumeAt((int)volumeIndex - 1);
    } else if (vol == 0) {
        return nsvErr;
    }
    Node root;
    // Finding the root folder also proves that the volume exists, hence dirNFErr is turned into
    // nsvErr.
    OSErr err = ResolveId(vol, fsRtDirID, &root);
    if (err != noErr)
        return err == dirNFErr ? (OSErr)nsvErr : err;
    if (actualVolume != nullptr)
        *actualVolume = vol;
    // whichInfo only decides whether the record is filled; single bits are not looked at, and
    // fields not set below stay zero.
    if (info != nullptr && whichInfo != kFSVolInfoNone) {
        memset(info, 0, sizeof *info);
        FSCatalogInfo cat;
        err =
            GetInfo(root, kFSCatInfoCreateDate | kFSCatInfoContentMod | kFSCatInfoBackupDate, &cat);
        if (err != noErr)
            return err;
        info->createDate = cat.createDate;
        info->modifyDate = cat.contentModDate;
        info->backupDate = cat.backupDate;
        FolderRef self = OpenFolder(root);
        UInt64 unit, blocks, available;
        // When the space cannot be read, the size fields stay zero and the call still succeeds.
        if (self != nullptr && xp::SpaceOf(self->fd, &unit, &blocks, &available)) {
            info->blockSize = (UInt32)unit;
            // Block counts stop at 32 bits while the byte totals do not: with 4096-byte blocks the
            // count is capped from about 16 TiB up.
            info->totalBlocks = (UInt32)std::min<UInt64>(blocks, 0xFFFFFFFFu);
            info->freeBlocks = (UInt32)std::min<UInt64>(available, 0xFFFFFFFFu);
            info->totalBytes = blocks * unit;
            info->freeBytes = available * unit;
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
