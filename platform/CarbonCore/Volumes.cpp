// Volumes: every device met is a volume (the startup volume -100, others from -101 down). Their
// parameters are those of a local volume: no server address, no server-side copy, no volume grade,
// and no AFP-style access rights; PBHGetDirAccessSync and PBHCopyFileSync say so with paramErr.
#include "FilesInternal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/statvfs.h>

using namespace fm;

namespace
{

// The folder a classic block names (volume, folder id, optional name), checked to exist.
OSErr CheckTarget(SInt16 vRefNum, SInt32 dirID, const unsigned char *name)
{
    Node node;
    return ResolveSpec(vRefNum, dirID, name, &node, nullptr, nullptr);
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
        err = paramErr;
    } else if (!DeviceOf(io.ioVRefNum, &dev)) {
        err = nsvErr;
    } else {
        GetVolParmsInfoBuffer parms;
        memset(&parms, 0, sizeof parms);
        parms.vMVersion = 4;
        parms.vMAttrib = (1 << bHasMoveRename) | (1 << bHasFileIDs) | (1 << bNoDeskItems);
        parms.vMLocalHand = nullptr;
        parms.vMServerAdr = 0;
        parms.vMVolumeGrade = 0;
        parms.vMForeignPrivID = 0;
        parms.vMExtendedAttributes = (1 << bSupportsHFSPlusAPIs) | (1 << bSupports2TBFiles) |
                                     (1 << bSupportsLongNames) | (1 << bSupportsMultiScriptNames) |
                                     (1 << bSupportsSymbolicLinks) | (1 << bIsCaseSensitive) |
                                     (1 << bIsCasePreserving);
        parms.vMDeviceID = nullptr;
        parms.vMMaxNameLength = 255;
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
    if (!fm::Injected("PBHGetDirAccessSync", &err)) {
        err = CheckTarget(a.ioVRefNum, a.ioDirID, a.ioNamePtr);
        if (err == noErr)
            err = paramErr; // a local volume keeps no access rights of this kind
    }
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
        err = DeviceOf(c.ioVRefNum, &dev) ? paramErr : nsvErr; // no volume here copies by itself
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
    if (volumeIndex > 0) {
        if ((int)volumeIndex > VolumeCount())
            return nsvErr;
        vol = VolumeAt((int)volumeIndex - 1);
    } else if (vol == 0) {
        return nsvErr;
    }
    std::string rootPath;
    UInt64 dev;
    if (!DeviceOf(vol, &dev) || !VolumeRootPath(vol, &rootPath))
        return nsvErr;
    Node root;
    OSErr err = ResolvePath(rootPath, false, &root);
    if (err != noErr)
        return err;
    if (actualVolume != nullptr)
        *actualVolume = vol;
    if (info != nullptr && whichInfo != kFSVolInfoNone) {
        memset(info, 0, sizeof *info);
        FSCatalogInfo cat;
        GetInfo(root, kFSCatInfoCreateDate | kFSCatInfoContentMod | kFSCatInfoBackupDate, &cat);
        info->createDate = cat.createDate;
        info->modifyDate = cat.contentModDate;
        info->backupDate = cat.backupDate;
        struct statvfs sv;
        if (statvfs(("/proc/self/fd/" + std::to_string(root.dir)).c_str(), &sv) == 0) {
            info->blockSize = (UInt32)sv.f_frsize;
            info->totalBlocks = (UInt32)std::min<UInt64>(sv.f_blocks, 0xFFFFFFFFu);
            info->freeBlocks = (UInt32)std::min<UInt64>(sv.f_bavail, 0xFFFFFFFFu);
            info->totalBytes = (UInt64)sv.f_blocks * sv.f_frsize;
            info->freeBytes = (UInt64)sv.f_bavail * sv.f_frsize;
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
