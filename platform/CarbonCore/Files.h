// The File Manager: object references (FSRef, FSSpec), catalog information, catalog iterators,
// forks, volume parameters and the parameter-block calls the system's code uses, over a Linux
// file system. Records keep the platform's sizes and its 2-byte packing.
//
// An FSRef names an object by device and inode; the layer keeps each object's current Mac path in
// a process-wide registry and checks on every use that the path still leads to that object (an
// object that has gone answers fnfErr). Renames and moves made through these calls keep the
// registry current. Names in HFSUniStr255 are UTF-16 and are stored on disk as UTF-8, with '/'
// and ':' exchanged as the platform does between its catalog names and POSIX names (in an on-disk
// name that is not valid UTF-8 each byte outside valid UTF-8 shows as the unpaired surrogate
// U+DC80-U+DCFF, and such a surrogate in a name given stands for that byte).
//
// Paths: see posix/XcodPosix.h. The Mac path "/" is the emulated startup volume's root (XCOD_ROOT
// when set); while XCOD_ROOT is set, the host's own "/" cannot be named.
#ifndef XCOD_FILES_H
#define XCOD_FILES_H

#include <CarbonCore/MacTypes.h>
#include <CarbonCore/MacErrors.h>
#include <CarbonCore/DateTimeUtils.h>

XCOD_EXTERN_C_BEGIN

// kTextEncodingUnknown is shared with the text-encoding headers; whoever comes first defines it.
#ifndef XCOD_HAVE_kTextEncodingUnknown
#define XCOD_HAVE_kTextEncodingUnknown 1
enum { kTextEncodingUnknown = 0xFFFF };
#endif

// Shared with other headers of the layer in the same way.
#ifndef XCOD_HAVE_buffersTooSmall
#define XCOD_HAVE_buffersTooSmall 1
enum { buffersTooSmall = -607 };
#endif

#pragma pack(push, 2)

// --- Basic records ---

struct FSRef {
    UInt8 hidden[80]; // opaque to callers
};
typedef struct FSRef FSRef;
typedef FSRef *FSRefPtr;

struct HFSUniStr255 {
    UInt16 length; // UTF-16 code units
    UniChar unicode[255];
};
typedef struct HFSUniStr255 HFSUniStr255;
typedef const HFSUniStr255 *ConstHFSUniStr255Param;

struct FSSpec {
    FSVolumeRefNum vRefNum;
    SInt32 parID;
    Str63 name; // Pascal string in the system encoding
};
typedef struct FSSpec FSSpec;
typedef FSSpec *FSSpecPtr;
typedef FSSpecPtr *FSSpecHandle;

typedef UInt32 FSCatalogInfoBitmap;
typedef UInt32 FSVolumeInfoBitmap;
typedef UInt32 FSIteratorFlags;
typedef UInt16 FSAllocationFlags;
typedef struct OpaqueFSIterator *FSIterator;
typedef void *QElemPtr;
typedef void *IOCompletionUPP;

// --- Finder information (host byte order in memory; big-endian on disk) ---

struct FInfo {
    OSType fdType;
    OSType fdCreator;
    UInt16 fdFlags;
    Point fdLocation;
    SInt16 fdFldr;
};
typedef struct FInfo FInfo;

struct FXInfo {
    SInt16 fdIconID;
    SInt16 fdReserved[3];
    SInt8 fdScript;
    SInt8 fdXFlags;
    SInt16 fdComment;
    SInt32 fdPutAway;
};
typedef struct FXInfo FXInfo;

struct DInfo {
    Rect frRect;
    UInt16 frFlags;
    Point frLocation;
    SInt16 frView;
};
typedef struct DInfo DInfo;

struct DXInfo {
    Point frScroll;
    SInt32 frOpenChain;
    SInt8 frScript;
    SInt8 frXFlags;
    SInt16 frComment;
    SInt32 frPutAway;
};
typedef struct DXInfo DXInfo;

struct FileInfo {
    OSType fileType;
    OSType fileCreator;
    UInt16 finderFlags;
    Point location;
    UInt16 reservedField;
};
typedef struct FileInfo FileInfo;

struct FolderInfo {
    Rect windowBounds;
    UInt16 finderFlags;
    Point location;
    UInt16 reservedField;
};
typedef struct FolderInfo FolderInfo;

struct ExtendedFileInfo {
    SInt16 reserved1[4];
    UInt16 extendedFinderFlags;
    SInt16 reserved2;
    SInt32 putAwayFolderID;
};
typedef struct ExtendedFileInfo ExtendedFileInfo;

struct ExtendedFolderInfo {
    Point scrollPosition;
    SInt32 reserved1;
    UInt16 extendedFinderFlags;
    SInt16 reserved2;
    SInt32 putAwayFolderID;
};
typedef struct ExtendedFolderInfo ExtendedFolderInfo;

// Finder flags.
enum {
    kIsOnDesk = 0x0001,
    kColor = 0x000E,
    kIsShared = 0x0040,
    kHasNoINITs = 0x0080,
    kHasBeenInited = 0x0100,
    kHasCustomIcon = 0x0400,
    kIsStationery = 0x0800,
    kNameLocked = 0x1000,
    kHasBundle = 0x2000,
    kIsInvisible = 0x4000,
    kIsAlias = 0x8000
};

// --- Catalog information ---

struct FSPermissionInfo {
    UInt32 userID;
    UInt32 groupID;
    UInt8 reserved1;
    UInt8 userAccess; // the caller's rights: kioACAccessUser* bits shifted down by 24
    UInt16 mode;      // st_mode, file type bits included
    UInt32 reserved2; // a device node's device number (the kernel's 32-bit form)
};
typedef struct FSPermissionInfo FSPermissionInfo;

struct FSCatalogInfo {
    UInt16 nodeFlags;
    FSVolumeRefNum volume;
    UInt32 parentDirID;
    UInt32 nodeID;
    UInt8 sharingFlags;
    UInt8 userPrivileges;
    UInt8 reserved1;
    UInt8 reserved2;
    UTCDateTime createDate;
    UTCDateTime contentModDate;
    UTCDateTime attributeModDate;
    UTCDateTime accessDate;
    UTCDateTime backupDate;
    UInt32 permissions[4];   // an FSPermissionInfo: (FSPermissionInfo *)info.permissions
    UInt8 finderInfo[16];    // FileInfo or FolderInfo
    UInt8 extFinderInfo[16]; // ExtendedFileInfo or ExtendedFolderInfo
    UInt64 dataLogicalSize;
    UInt64 dataPhysicalSize;
    UInt64 rsrcLogicalSize;
    UInt64 rsrcPhysicalSize;
    UInt32 valence; // folders: number of items inside
    TextEncoding textEncodingHint;
};
typedef struct FSCatalogInfo FSCatalogInfo;
typedef FSCatalogInfo *FSCatalogInfoPtr;

enum {
    kFSCatInfoNone = 0x00000000,
    kFSCatInfoTextEncoding = 0x00000001,
    kFSCatInfoNodeFlags = 0x00000002,
    kFSCatInfoVolume = 0x00000004,
    kFSCatInfoParentDirID = 0x00000008,
    kFSCatInfoNodeID = 0x00000010,
    kFSCatInfoCreateDate = 0x00000020,
    kFSCatInfoContentMod = 0x00000040,
    kFSCatInfoAttrMod = 0x00000080,
    kFSCatInfoAccessDate = 0x00000100,
    kFSCatInfoBackupDate = 0x00000200,
    kFSCatInfoPermissions = 0x00000400,
    kFSCatInfoFinderInfo = 0x00000800,
    kFSCatInfoFinderXInfo = 0x00001000,
    kFSCatInfoValence = 0x00002000,
    kFSCatInfoDataSizes = 0x00004000,
    kFSCatInfoRsrcSizes = 0x00008000,
    kFSCatInfoSharingFlags = 0x00010000,
    kFSCatInfoUserPrivs = 0x00020000,
    kFSCatInfoUserAccess = 0x00080000,
    kFSCatInfoAllDates = 0x000003E0,
    kFSCatInfoGettableInfo = 0x0003FFFF,
    kFSCatInfoSettableInfo = 0x00001FE3,
    kFSCatInfoReserved = 0xFFFC0000
};

// Node flags.
enum {
    kFSNodeLockedBit = 0,
    kFSNodeLockedMask = 0x0001,
    kFSNodeResOpenBit = 2,
    kFSNodeResOpenMask = 0x0004,
    kFSNodeDataOpenBit = 3,
    kFSNodeDataOpenMask = 0x0008,
    kFSNodeIsDirectoryBit = 4,
    kFSNodeIsDirectoryMask = 0x0010,
    kFSNodeCopyProtectBit = 6,
    kFSNodeCopyProtectMask = 0x0040,
    kFSNodeForkOpenBit = 7,
    kFSNodeForkOpenMask = 0x0080,
    kFSNodeHardLinkBit = 8,
    kFSNodeHardLinkMask = 0x0100
};

// Sharing flags.
enum {
    kFSNodeInSharedBit = 2,
    kFSNodeInSharedMask = 0x0004,
    kFSNodeIsMountedBit = 3,
    kFSNodeIsMountedMask = 0x0008,
    kFSNodeIsSharePointBit = 5,
    kFSNodeIsSharePointMask = 0x0020
};

// User privileges (userPrivileges) and the access word of PBHGetDirAccessSync.
enum {
    kioACUserNoSeeFolderMask = 0x01,
    kioACUserNoSeeFilesMask = 0x02,
    kioACUserNoMakeChangesMask = 0x04,
    kioACUserNotOwnerMask = 0x80,
    kioACAccessOwnerMask = (SInt32)0x80000000,
    kioACAccessBlankAccessMask = 0x10000000,
    kioACAccessUserWriteMask = 0x04000000,
    kioACAccessUserReadMask = 0x02000000,
    kioACAccessUserSearchMask = 0x01000000,
    kioACAccessEveryoneWriteMask = 0x00040000,
    kioACAccessEveryoneReadMask = 0x00020000,
    kioACAccessEveryoneSearchMask = 0x00010000,
    kioACAccessGroupWriteMask = 0x00000400,
    kioACAccessGroupReadMask = 0x00000200,
    kioACAccessGroupSearchMask = 0x00000100,
    kioACAccessOwnerWriteMask = 0x00000004,
    kioACAccessOwnerReadMask = 0x00000002,
    kioACAccessOwnerSearchMask = 0x00000001
};

// Attribute bits of ioFlAttrib in the parameter-block calls.
enum {
    kioFlAttribLockedMask = 0x01,
    kioFlAttribResOpenMask = 0x04,
    kioFlAttribDataOpenMask = 0x08,
    kioFlAttribDirMask = 0x10,
    ioDirMask = 0x10,
    kioFlAttribCopyProtMask = 0x40,
    kioFlAttribFileOpenMask = 0x80
};

// Well-known ids.
enum {
    fsRtParID = 1, // parent of a volume's root
    fsRtDirID = 2  // a volume's root
};

// --- Iterators ---

enum {
    kFSIterateFlat = 0,
    kFSIterateSubtree = 1, // not supported: errFSIteratorNotSupported
    kFSIterateDelete = 2,
    kFSIterateReserved = 0xFFFFFFFC
};

// --- Forks ---

enum {
    fsCurPerm = 0x00,
    fsRdPerm = 0x01,
    fsWrPerm = 0x02,
    fsRdWrPerm = 0x03,
    fsRdWrShPerm = 0x04,
    fsRdDenyPerm = 0x10,
    fsWrDenyPerm = 0x20
};

// Position modes and the cache bits that may be or-ed into them (one enum, so that C++ callers
// can combine them without a warning).
enum {
    fsAtMark = 0,
    fsFromStart = 1,
    fsFromLEOF = 2,
    fsFromMark = 3,
    pleaseCacheBit = 4,
    pleaseCacheMask = 0x0010,
    noCacheBit = 5,
    noCacheMask = 0x0020,
    rdVerifyBit = 6,
    rdVerifyMask = 0x0040,
    forceReadBit = 6,
    forceReadMask = 0x0040
};

enum {
    kFSAllocDefaultFlags = 0x0000,
    kFSAllocAllOrNothingMask = 0x0001,
    kFSAllocContiguousMask = 0x0002,
    kFSAllocNoRoundUpMask = 0x0004,
    kFSAllocReservedMask = 0xFFF8
};

// Fork enumeration position for FSIterateForks: set `initialize` to 0 before the first call.
struct CatPositionRec {
    SInt32 initialize;
    SInt16 priv[6];
};
typedef struct CatPositionRec CatPositionRec;

// --- Volumes ---

enum { kFSInvalidVolumeRefNum = 0 };

struct FSVolumeInfo {
    UTCDateTime createDate;
    UTCDateTime modifyDate;
    UTCDateTime backupDate;
    UTCDateTime checkedDate;
    UInt32 fileCount;
    UInt32 folderCount;
    UInt64 totalBytes;
    UInt64 freeBytes;
    UInt32 blockSize;
    UInt32 totalBlocks;
    UInt32 freeBlocks;
    UInt32 nextAllocation;
    UInt32 rsrcClumpSize;
    UInt32 dataClumpSize;
    UInt32 nextCatalogID;
    UInt8 finderInfo[32];
    UInt16 flags;
    UInt16 filesystemID;
    UInt16 signature;
    UInt16 driveNumber;
    SInt16 driverRefNum;
};
typedef struct FSVolumeInfo FSVolumeInfo;

enum {
    kFSVolInfoNone = 0x0000,
    kFSVolInfoCreateDate = 0x0001,
    kFSVolInfoModDate = 0x0002,
    kFSVolInfoBackupDate = 0x0004,
    kFSVolInfoCheckedDate = 0x0008,
    kFSVolInfoFileCount = 0x0010,
    kFSVolInfoDirCount = 0x0020,
    kFSVolInfoSizes = 0x0040,
    kFSVolInfoBlocks = 0x0080,
    kFSVolInfoNextAlloc = 0x0100,
    kFSVolInfoRsrcClump = 0x0200,
    kFSVolInfoDataClump = 0x0400,
    kFSVolInfoNextID = 0x0800,
    kFSVolInfoFinderInfo = 0x1000,
    kFSVolInfoFlags = 0x2000,
    kFSVolInfoFSInfo = 0x4000,
    kFSVolInfoDriveInfo = 0x8000,
    kFSVolInfoGettableInfo = 0xFFFF,
    kFSVolInfoSettableInfo = 0x3004
};

// Volume parameters (PBHGetVolParmsSync).
struct GetVolParmsInfoBuffer {
    SInt16 vMVersion;
    SInt32 vMAttrib;
    Handle vMLocalHand;
    SInt32 vMServerAdr;   // 0 for a local volume
    SInt32 vMVolumeGrade; // minus bytes per second; 0 when unknown
    SInt16 vMForeignPrivID;
    SInt32 vMExtendedAttributes;
    void *vMDeviceID;
    UniCharCount vMMaxNameLength;
};
typedef struct GetVolParmsInfoBuffer GetVolParmsInfoBuffer;

// Bits of vMAttrib.
enum {
    bLimitFCBs = 31,
    bLocalWList = 30,
    bNoMiniFndr = 29,
    bNoVNEdit = 28,
    bNoLclSync = 27,
    bTrshOffLine = 26,
    bNoSwitchTo = 25,
    bDontShareIt = 21,
    bNoDeskItems = 20,
    bNoBootBlks = 19,
    bAccessCntl = 18,
    bNoSysDir = 17,
    bHasExtFSVol = 16,
    bHasOpenDeny = 15,
    bHasCopyFile = 14, // the server copies files itself (PBHCopyFileSync)
    bHasMoveRename = 13,
    bHasDesktopMgr = 12,
    bHasShortName = 11,
    bHasFolderLock = 10,
    bHasPersonalAccessPrivileges = 9,
    bHasUserGroupList = 8,
    bHasCatSearch = 7,
    bHasFileIDs = 6,
    bHasBTreeMgr = 5,
    bHasBlankAccessPrivileges = 4,
    bSupportsAsyncRequests = 3,
    bSupportsTrashVolumeCache = 2
};

// Bits of vMExtendedAttributes.
enum {
    bIsEjectable = 0,
    bSupportsHFSPlusAPIs = 1,
    bSupportsFSCatalogSearch = 2,
    bSupportsFSExchangeObjects = 3,
    bSupports2TBFiles = 4,
    bSupportsLongNames = 5,
    bSupportsMultiScriptNames = 6,
    bSupportsNamedForks = 7,
    bSupportsSubtreeIterators = 8,
    bL2PCanMapFileBlocks = 9,
    bSupportsSymbolicLinks = 13,
    bIsCaseSensitive = 22,
    bIsCasePreserving = 23
};

// --- Parameter blocks ---

#define XCOD_HPARAM_HEADER                                                                         \
    QElemPtr qLink;                                                                                \
    SInt16 qType;                                                                                  \
    SInt16 ioTrap;                                                                                 \
    Ptr ioCmdAddr;                                                                                 \
    IOCompletionUPP ioCompletion;                                                                  \
    volatile OSErr ioResult;                                                                       \
    StringPtr ioNamePtr;                                                                           \
    SInt16 ioVRefNum;

struct HIOParam {
    XCOD_HPARAM_HEADER
    SInt16 ioRefNum;
    SInt8 ioVersNum;
    SInt8 ioPermssn;
    Ptr ioMisc;
    Ptr ioBuffer;
    SInt32 ioReqCount;
    SInt32 ioActCount;
    SInt16 ioPosMode;
    SInt32 ioPosOffset;
};
typedef struct HIOParam HIOParam;

struct HFileParam {
    XCOD_HPARAM_HEADER
    SInt16 ioFRefNum;
    SInt8 ioFVersNum;
    SInt8 filler1;
    SInt16 ioFDirIndex;
    SInt8 ioFlAttrib;
    SInt8 ioFlVersNum;
    FInfo ioFlFndrInfo;
    SInt32 ioDirID;
    UInt16 ioFlStBlk;
    SInt32 ioFlLgLen;
    SInt32 ioFlPyLen;
    UInt16 ioFlRStBlk;
    SInt32 ioFlRLgLen;
    SInt32 ioFlRPyLen;
    UInt32 ioFlCrDat;
    UInt32 ioFlMdDat;
};
typedef struct HFileParam HFileParam;

struct AccessParam {
    XCOD_HPARAM_HEADER
    SInt16 filler3;
    SInt16 ioDenyModes;
    SInt16 filler4;
    SInt8 filler5;
    SInt8 ioACUser; // the user's own rights to the folder
    SInt32 filler6;
    SInt32 ioACOwnerID;
    SInt32 ioACGroupID;
    SInt32 ioACAccess;
    SInt32 ioDirID;
};
typedef struct AccessParam AccessParam;

struct CopyParam {
    XCOD_HPARAM_HEADER
    SInt16 ioDstVRefNum;
    SInt16 filler8;
    StringPtr ioNewName;
    StringPtr ioCopyName;
    SInt32 ioNewDirID;
    SInt32 filler14;
    SInt32 filler15;
    SInt32 ioDirID;
};
typedef struct CopyParam CopyParam;

union HParamBlockRec {
    HIOParam ioParam;
    HFileParam fileParam;
    AccessParam accessParam;
    CopyParam copyParam;
};
typedef union HParamBlockRec HParamBlockRec;
typedef HParamBlockRec *HParmBlkPtr;

struct HFileInfo {
    XCOD_HPARAM_HEADER
    SInt16 ioFRefNum;
    SInt8 ioFVersNum;
    SInt8 filler1;
    SInt16 ioFDirIndex; // 0: by name; below 0: the folder ioDirID itself; above 0: nth item
    SInt8 ioFlAttrib;
    SInt8 ioACUser;
    FInfo ioFlFndrInfo;
    SInt32 ioDirID; // in: folder; out: the file's own id
    UInt16 ioFlStBlk;
    SInt32 ioFlLgLen;
    SInt32 ioFlPyLen;
    UInt16 ioFlRStBlk;
    SInt32 ioFlRLgLen;
    SInt32 ioFlRPyLen;
    UInt32 ioFlCrDat; // local seconds since 1904
    UInt32 ioFlMdDat;
    UInt32 ioFlBkDat;
    FXInfo ioFlXFndrInfo;
    SInt32 ioFlParID;
    SInt32 ioFlClpSiz;
};
typedef struct HFileInfo HFileInfo;

struct DirInfo {
    XCOD_HPARAM_HEADER
    SInt16 ioFRefNum;
    SInt8 ioFVersNum;
    SInt8 filler1;
    SInt16 ioFDirIndex;
    SInt8 ioFlAttrib;
    SInt8 ioACUser;
    DInfo ioDrUsrWds;
    SInt32 ioDrDirID; // in: folder; out: the folder's own id
    UInt16 ioDrNmFls;
    SInt16 filler3[9];
    UInt32 ioDrCrDat;
    UInt32 ioDrMdDat;
    UInt32 ioDrBkDat;
    DXInfo ioDrFndrInfo;
    SInt32 ioDrParID;
};
typedef struct DirInfo DirInfo;

union CInfoPBRec {
    HFileInfo hFileInfo;
    DirInfo dirInfo;
};
typedef union CInfoPBRec CInfoPBRec;
typedef CInfoPBRec *CInfoPBPtr;

struct FSRefParam {
    QElemPtr qLink;
    SInt16 qType;
    SInt16 ioTrap;
    Ptr ioCmdAddr;
    IOCompletionUPP ioCompletion;
    volatile OSErr ioResult;
    ConstStringPtr ioNamePtr;
    SInt16 ioVRefNum;
    SInt16 reserved1;
    UInt8 reserved2;
    UInt8 reserved3;
    const FSRef *ref;
    FSCatalogInfoBitmap whichInfo;
    FSCatalogInfo *catInfo;
    UniCharCount nameLength;
    const UniChar *name;
    SInt32 ioDirID;
    FSSpec *spec;
    FSRef *parentRef;
    FSRef *newRef;
    TextEncoding textEncodingHint;
    HFSUniStr255 *outName;
};
typedef struct FSRefParam FSRefParam;
typedef FSRefParam *FSRefParamPtr;

#undef XCOD_HPARAM_HEADER

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(FSRef) == 80, "FSRef");
static_assert(sizeof(HFSUniStr255) == 512, "HFSUniStr255");
static_assert(sizeof(FSSpec) == 70, "FSSpec");
static_assert(sizeof(FSPermissionInfo) == 16, "FSPermissionInfo");
static_assert(sizeof(FSCatalogInfo) == 144, "FSCatalogInfo");
static_assert(sizeof(FInfo) == 16 && sizeof(FXInfo) == 16, "FInfo/FXInfo");
static_assert(sizeof(DInfo) == 16 && sizeof(DXInfo) == 16, "DInfo/DXInfo");
static_assert(sizeof(FileInfo) == 16 && sizeof(FolderInfo) == 16, "FileInfo/FolderInfo");
static_assert(sizeof(ExtendedFileInfo) == 16 && sizeof(ExtendedFolderInfo) == 16, "ExtendedInfo");
static_assert(sizeof(CatPositionRec) == 16, "CatPositionRec");
static_assert(sizeof(FSVolumeInfo) == 126, "FSVolumeInfo");
static_assert(sizeof(GetVolParmsInfoBuffer) == 32, "GetVolParmsInfoBuffer");
static_assert(sizeof(HFileInfo) == 108 && sizeof(CInfoPBRec) == 108, "CInfoPBRec");
static_assert(sizeof(HIOParam) == 50, "HIOParam");
static_assert(sizeof(HFileParam) == 80, "HFileParam");
static_assert(sizeof(FSRefParam) == 72, "FSRefParam");
static_assert(offsetof(FSCatalogInfo, createDate) == 16, "FSCatalogInfo.createDate");
static_assert(offsetof(FSCatalogInfo, permissions) == 56, "FSCatalogInfo.permissions");
static_assert(offsetof(FSCatalogInfo, dataLogicalSize) == 104, "FSCatalogInfo sizes");
static_assert(offsetof(HFileInfo, ioDirID) == offsetof(DirInfo, ioDrDirID), "ids overlap");
static_assert(offsetof(GetVolParmsInfoBuffer, vMVolumeGrade) == 14, "vMVolumeGrade");
#endif

// --- Paths and references ---

// A UTF-8 POSIX path to a reference. The last component is followed when it is a symbolic link.
// fnfErr when nothing is there; isDirectory (may be null) tells whether it is a folder.
XCOD_API OSStatus FSPathMakeRef(const UInt8 *path, FSRef *ref, Boolean *isDirectory);
enum { kFSPathMakeRefDefaultOptions = 0, kFSPathMakeRefDoNotFollowLeafSymlink = 1 };
XCOD_API OSStatus FSPathMakeRefWithOptions(const UInt8 *path, OptionBits options, FSRef *ref,
                                           Boolean *isDirectory);
// The object's current path, NUL-terminated UTF-8; buffersTooSmall (-607) when it does not fit in
// maxPathSize bytes (nothing is then written).
XCOD_API OSStatus FSRefMakePath(const FSRef *ref, UInt8 *path, UInt32 maxPathSize);
// The layer's own: the owner change that lchown gives a path, made on the object the reference
// names (a link itself), through a descriptor checked to hold that object, a file's double file
// following. An id of (UInt32)-1 leaves that one as it is. noErr, the File Manager's error for a
// reference that finds nothing, or the change's errno (positive).
XCOD_API OSStatus XcodFSChangeOwner(const FSRef *ref, UInt32 userID, UInt32 groupID);

XCOD_API OSErr FSpMakeFSRef(const FSSpec *source, FSRef *newRef);
// An FSSpec for `fileName` in folder dirID of volume vRefNum (0 = the startup volume). The name may
// be a partial path with ':' separators. noErr when the object exists; fnfErr with a filled FSSpec
// when only its folder exists; dirNFErr / nsvErr when the folder or volume is not there.
XCOD_API OSErr FSMakeFSSpec(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param fileName,
                            FSSpec *spec);
// ioVRefNum, ioDirID, ioNamePtr -> *newRef.
XCOD_API OSErr PBMakeFSRefSync(FSRefParam *paramBlock);
// Catalog information in the classic block: ioFDirIndex 0 looks ioNamePtr up in ioDirID, a
// negative index gives the folder ioDirID itself, a positive one the nth item of it.
XCOD_API OSErr PBGetCatInfoSync(CInfoPBRec *paramBlock);

XCOD_API OSErr FSMakeFSRefUnicode(const FSRef *parentRef, UniCharCount nameLength,
                                  const UniChar *name, TextEncoding textEncodingHint,
                                  FSRef *newRef);
// noErr: the same object; errFSRefsDifferent: another object of the same volume; diffVolErr.
XCOD_API OSErr FSCompareFSRefs(const FSRef *ref1, const FSRef *ref2);

// --- Catalog information ---

// Fills only the fields whichInfo names; outName, fsSpec, parentRef may be null, and parentRef may
// be `ref` itself.
XCOD_API OSErr FSGetCatalogInfo(const FSRef *ref, FSCatalogInfoBitmap whichInfo,
                                FSCatalogInfo *catalogInfo, HFSUniStr255 *outName, FSSpec *fsSpec,
                                FSRef *parentRef);
// Writes only the settable fields whichInfo names (attribute-modification date: read only on
// Linux, ignored; permissions: the mode bits only). Linux keeps no user attributes on symbolic
// links: for a link the creation and backup dates, the Finder information and the mode are passed
// over, and locking it answers unimpErr.
XCOD_API OSErr FSSetCatalogInfo(const FSRef *ref, FSCatalogInfoBitmap whichInfo,
                                const FSCatalogInfo *catalogInfo);

// --- Iterators ---

// A folder's items in catalog order (names compared without regard to case, ties byte-wise), as
// listed when the iterator opens; with kFSIterateDelete in the folder's own order (as the file
// system lists it). errFSNotAFolder for a file. A folder whose contents may not be
// seen (unreadable, or refused by its server) opens, and its bulk reads answer afpAccessDenied.
XCOD_API OSErr FSOpenIterator(const FSRef *container, FSIteratorFlags iteratorFlags,
                              FSIterator *iterator);
XCOD_API OSErr FSCloseIterator(FSIterator iterator);
// Up to maximumObjects items. errFSNoMoreItems ends the listing; it comes with the last items when
// a batch reaches the end before it is full. containerChanged: the folder changed since the open.
XCOD_API OSErr FSGetCatalogInfoBulk(FSIterator iterator, ItemCount maximumObjects,
                                    ItemCount *actualObjects, Boolean *containerChanged,
                                    FSCatalogInfoBitmap whichInfo, FSCatalogInfo *catalogInfos,
                                    FSRef *refs, FSSpec *specs, HFSUniStr255 *names);

// --- Creating, renaming, moving, deleting ---

// dupFNErr when the name is taken; bdNamErr for a name that is not valid UTF-16, is empty, or is
// "." or ".." or holds ':' or NUL; errFSNameTooLong beyond 255 units (or what Linux can store).
// A file whose permissions' mode names a named pipe, socket or device node is made as one (with
// its dates and mode only); permErr for a device the caller may not make.
XCOD_API OSErr FSCreateFileUnicode(const FSRef *parentRef, UniCharCount nameLength,
                                   const UniChar *name, FSCatalogInfoBitmap whichInfo,
                                   const FSCatalogInfo *catalogInfo, FSRef *newRef,
                                   FSSpec *newSpec);
XCOD_API OSErr FSCreateDirectoryUnicode(const FSRef *parentRef, UniCharCount nameLength,
                                        const UniChar *name, FSCatalogInfoBitmap whichInfo,
                                        const FSCatalogInfo *catalogInfo, FSRef *newRef,
                                        FSSpec *newSpec, UInt32 *newDirID);
// fLckdErr for a locked item, dupFNErr when the name is taken.
XCOD_API OSErr FSRenameUnicode(const FSRef *ref, UniCharCount nameLength, const UniChar *name,
                               TextEncoding textEncodingHint, FSRef *newRef);
// diffVolErr across volumes, dupFNErr when the folder holds the name, badMovErr into itself.
XCOD_API OSErr FSMoveObject(const FSRef *ref, const FSRef *destDirectory, FSRef *newRef);
// A file or an empty folder. fLckdErr: locked; fBsyErr: a fork of it is open in this process,
// another process holds an advisory lock on it, or the folder is not empty.
XCOD_API OSErr FSDeleteObject(const FSRef *ref);

// --- Forks ---

XCOD_API OSErr FSGetDataForkName(HFSUniStr255 *dataForkName);         // "" (length 0)
XCOD_API OSErr FSGetResourceForkName(HFSUniStr255 *resourceForkName); // "RESOURCE_FORK"
// Each fork's name and sizes, then errFSNoMoreItems. Files have their data fork always and their
// resource fork when it exists; folders have none.
XCOD_API OSErr FSIterateForks(const FSRef *ref, CatPositionRec *forkIterator,
                              HFSUniStr255 *forkName, SInt64 *forkSize, UInt64 *forkPhysicalSize);
// noErr when the fork exists afterwards and is empty (the data fork of a file always does);
// errFSForkExists for a resource fork that already holds data.
XCOD_API OSErr FSCreateFork(const FSRef *ref, UniCharCount forkNameLength, const UniChar *forkName);
XCOD_API OSErr FSDeleteFork(const FSRef *ref, UniCharCount forkNameLength, const UniChar *forkName);
// permissions fsRdPerm, fsWrPerm, fsRdWrPerm...; permErr for writing a locked file.
XCOD_API OSErr FSOpenFork(const FSRef *ref, UniCharCount forkNameLength, const UniChar *forkName,
                          SInt8 permissions, FSIORefNum *forkRefNum);
// positionMode: fsAtMark, fsFromStart, fsFromLEOF, fsFromMark, optionally with noCacheMask.
// eofErr when the read meets the end (actualCount tells what was read).
XCOD_API OSErr FSReadFork(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset,
                          ByteCount requestCount, void *buffer, ByteCount *actualCount);
// A resource fork larger than the file system's extended attributes hold moves to the double file
// "._<name>" beside its file (AppleDouble), which listings leave out and which goes along with its
// file's renames, moves, server copies and deletion.
XCOD_API OSErr FSWriteFork(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset,
                           ByteCount requestCount, const void *buffer, ByteCount *actualCount);
XCOD_API OSErr FSGetForkPosition(FSIORefNum forkRefNum, SInt64 *position);
XCOD_API OSErr FSSetForkPosition(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset);
XCOD_API OSErr FSGetForkSize(FSIORefNum forkRefNum, SInt64 *forkSize);
XCOD_API OSErr FSSetForkSize(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset);
// Reserves space from the given position on (fallocate, the logical size stays).
XCOD_API OSErr FSAllocateFork(FSIORefNum forkRefNum, FSAllocationFlags flags, UInt16 positionMode,
                              SInt64 positionOffset, UInt64 requestCount, UInt64 *actualCount);
XCOD_API OSErr FSFlushFork(FSIORefNum forkRefNum);
XCOD_API OSErr FSCloseFork(FSIORefNum forkRefNum);

// --- Finder information by FSSpec ---

XCOD_API OSErr FSpGetFInfo(const FSSpec *spec, FInfo *fndrInfo);
// Giving a file the type 'slnk' and creator 'rhap' turns it into the symbolic link its data fork
// names.
XCOD_API OSErr FSpSetFInfo(const FSSpec *spec, const FInfo *fndrInfo);

// --- Volumes and the parameter-block calls ---

// ioVRefNum, ioBuffer, ioReqCount -> the buffer and ioActCount.
XCOD_API OSErr PBHGetVolParmsSync(HParmBlkPtr paramBlock);
// A served volume's folder: owner, group, the access word (owner, group and everyone bytes, the
// user's byte on top, kioACAccessOwnerMask when the user owns it) and ioACUser, as its server
// grants them from the mode bits. paramErr on a local volume, which keeps no rights of that kind.
XCOD_API OSErr PBHGetDirAccessSync(HParmBlkPtr paramBlock);
// The server's own copy of a file (data, resource fork, Finder information, dates, mode) between
// volumes of one server when the source volume copies files (bHasCopyFile); dupFNErr when the name
// is taken. paramErr elsewhere: no local volume copies by itself.
XCOD_API OSErr PBHCopyFileSync(HParmBlkPtr paramBlock);
// volume 0 with volumeIndex > 0 walks the volumes met so far (the startup volume first).
XCOD_API OSErr FSGetVolumeInfo(FSVolumeRefNum volume, ItemCount volumeIndex,
                               FSVolumeRefNum *actualVolume, FSVolumeInfoBitmap whichInfo,
                               FSVolumeInfo *info, HFSUniStr255 *volumeName, FSRef *rootDirectory);

XCOD_EXTERN_C_END

#endif
