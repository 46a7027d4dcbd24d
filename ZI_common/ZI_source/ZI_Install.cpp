// InstallFile and z_FileCopy: the folder walk with its ".DS_Store" and "osver_" rules (by the
// references the listings give, links to folders followed where allowed, other links installed as
// themselves), the standard install of a file (newer installed files kept, unfinished copies and
// older files replaced, copies marked) and the update install (replaced only by a newer source,
// which keeps its dates, with mode 0775).
#include "ZI_Install.h"
#include "FSCopyObject.h"
#include "ZI_FileUtils.h"
#include "ZI_Paths.h"
#include "ZI_Stamp.h"
#include "ZI_Uninstall.h"

#include <posix/XcodPosix.h>

#include <errno.h>
#include <string.h>

static const char kOSVersionPrefix[] = "osver_";
// The catalog's type and creator of a symbolic link.
enum { kZISymLinkType = 0x736C6E6B, kZISymLinkCreator = 0x72686170 };
enum { kOSVersionPrefixLength = 6 };

// The text after the last "/".
static const char *z_LastComponent(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash != NULL ? slash + 1 : path;
}

static Boolean z_IsOSVersionFolder(const char *name)
{
    return strncmp(name, kOSVersionPrefix, kOSVersionPrefixLength) == 0;
}

Boolean z_OSVersionFolderMatches(const char *name)
{
    if (name == NULL || !z_IsOSVersionFolder(name) || name[kOSVersionPrefixLength] == '\0')
        return false;
    SInt32 wanted = z_ConvertOSVersionHexToDec(name + kOSVersionPrefixLength + 1);
    if (wanted == 0)
        return false;
    SInt32 version = 0;
    if (Gestalt(gestaltSystemVersion, &version) != noErr)
        version = 0;
    switch (name[kOSVersionPrefixLength]) {
    case 'e':
        return version == wanted;
    case 'l':
        return version >= wanted;
    case 'b':
        return version <= wanted;
    case 'w':
        return version - version % 16 == wanted - wanted % 16;
    default:
        return false;
    }
}

// The copy engine's request of the install engine: the copy's reference wanted, an installed
// object of the same name replaced. A copy that fails is not left half made at installPath: an
// item there with the engine's busy marks is removed.
static OSErr z_CopyInto(const FSRef *source, const FSRef *folder, FSRef *copy,
                        const char *installPath)
{
    FSRef left;
    OSErr err = FSCopyObject(source, folder, 0, kFSCatInfoFinderInfo, kDupeActionReplace, NULL,
                             false, false, NULL, NULL, copy, NULL);
    if (err != noErr &&
        FSPathMakeRefWithOptions((const UInt8 *)installPath, kFSPathMakeRefDoNotFollowLeafSymlink,
                                 &left, NULL) == noErr &&
        z_IsUnfinishedCopy(&left))
        (void)FSDeleteObjects(&left);
    return err;
}

// Whether the item is a folder, or a symbolic link (the catalog's type and creator of one).
static OSErr z_KindOf(const FSRef *item, Boolean *isFolder, Boolean *isLink)
{
    FSCatalogInfo info;
    OSErr err =
        FSGetCatalogInfo(item, kFSCatInfoNodeFlags | kFSCatInfoFinderInfo, &info, NULL, NULL, NULL);
    const FileInfo *finder = (const FileInfo *)info.finderInfo;
    *isFolder = err == noErr && (info.nodeFlags & kFSNodeIsDirectoryMask) != 0;
    *isLink = err == noErr && !*isFolder && finder->fileType == kZISymLinkType &&
              finder->fileCreator == kZISymLinkCreator;
    return err;
}

// The installed item at installPath, a link there taken as itself; false when there is none.
static Boolean z_InstalledItem(const char *installPath, FSRef *installed)
{
    return FSPathMakeRefWithOptions((const UInt8 *)installPath,
                                    kFSPathMakeRefDoNotFollowLeafSymlink, installed, NULL) == noErr;
}

// The standard install of the item `source` (a file, or a link installed as itself).
static SInt32 z_ItemCopy(XCodParamBlock *paramBlock, const FSRef *source, const char *sourcePath,
                         const char *installFolder)
{
    FSRef folder, copy, installed;
    Boolean keptNewer = false;

    char *installPath = ZI_NewPathBuffer();
    if (installPath == NULL)
        return -100;
    SInt32 result = z_MakeInstallPath(sourcePath, installFolder, installPath);
    if (result == noErr)
        result = DeleteFile(paramBlock, installPath, true, &keptNewer);
    // A copy stopped before its end left the engine's busy marks: it is no installed file, newer
    // or not, and is replaced.
    if (result == noErr && keptNewer && z_InstalledItem(installPath, &installed) &&
        z_IsUnfinishedCopy(&installed))
        result = DeleteFile(paramBlock, installPath, false, &keptNewer);
    if (result == noErr && !keptNewer) {
        result = FSPathMakeRef((const UInt8 *)installFolder, &folder, NULL);
        if (result == noErr)
            result = z_CopyInto(source, &folder, &copy, installPath);
        if (result == noErr) {
            result = z_SetDateAndPermission(paramBlock, &copy);
            if (result != noErr)
                (void)FSDeleteObjects(&copy); // no copy stays without the installer's mark
        }
    }
    ZI_DisposePathBuffer(installPath);
    return result;
}

SInt32 z_FileCopy(XCodParamBlock *paramBlock, const char *sourcePath, const char *installFolder)
{
    FSRef source;
    if (sourcePath == NULL || installFolder == NULL)
        return -100;
    SInt32 result = FSPathMakeRefWithOptions((const UInt8 *)sourcePath,
                                             kFSPathMakeRefDoNotFollowLeafSymlink, &source, NULL);
    return result == noErr ? z_ItemCopy(paramBlock, &source, sourcePath, installFolder) : result;
}

// The update install of one file (or a link, as itself).
static SInt32 z_FileUpdate(const FSRef *source, const char *sourcePath, const char *installFolder)
{
    FSCatalogInfo sourceInfo, installedInfo;
    FSRef installed, folder, copy;

    char *installPath = ZI_NewPathBuffer();
    if (installPath == NULL)
        return -100;
    SInt32 result = z_MakeInstallPath(sourcePath, installFolder, installPath);
    if (result == noErr)
        result = FSGetCatalogInfo(source, kFSCatInfoSettableInfo, &sourceInfo, NULL, NULL, NULL);
    Boolean exists = false;
    // A symbolic link at the install path is the installed item: what it points at is neither
    // compared nor deleted.
    if (result == noErr && z_InstalledItem(installPath, &installed)) {
        exists = true;
        result =
            FSGetCatalogInfo(&installed, kFSCatInfoSettableInfo, &installedInfo, NULL, NULL, NULL);
    }
    if (result == noErr)
        result = FSPathMakeRef((const UInt8 *)installFolder, &folder, NULL);
    if (result == noErr && exists) {
        // An unfinished copy is replaced whatever its dates.
        if (sourceInfo.contentModDate.lowSeconds <= installedInfo.contentModDate.lowSeconds &&
            !z_IsUnfinishedCopy(&installed)) {
            ZI_DisposePathBuffer(installPath);
            return noErr; // the installed file is as new or newer
        }
        result = FSDeleteObjects(&installed);
    }
    if (result == noErr)
        result = z_CopyInto(source, &folder, &copy, installPath);
    if (result == noErr) {
        FSPermissionInfo *permissions = (FSPermissionInfo *)sourceInfo.permissions;
        permissions->userID = (UInt32)GET_ROOT_UID();
        permissions->groupID = (UInt32)GET_ADMIN_GID();
        permissions->mode = kZIUpdateMode;
        result = z_FSSetCatalogInfo(&copy, kZIMarkInfo, &sourceInfo);
        if (result != noErr)
            (void)FSDeleteObjects(&copy); // no copy stays without its owner and mode
    }
    ZI_DisposePathBuffer(installPath);
    return result;
}

// Makes the folder the items of the source folder `source` go into, in installFolder under the
// source's name, marked when it is new: through the install folder's reference, so that a path
// too long for one Linux call is made as well. It is made with the mark's mode whatever the
// process's file-creation mask, so that a mark that fails or is stopped leaves no wider rights
// and a folder others can still read. 0 when it is there (made or already), else the error of
// making or marking it.
static SInt32 z_MakeInstallFolder(XCodParamBlock *paramBlock, const FSRef *source,
                                  const char *installFolder)
{
    FSRef folder, made;
    HFSUniStr255 name;
    FSCatalogInfo info;
    FSPermissionInfo *permissions = (FSPermissionInfo *)info.permissions;

    memset(&info, 0, sizeof info);
    permissions->userID = (UInt32)-1;
    permissions->groupID = (UInt32)-1;
    permissions->mode = kZIMarkMode;
    SInt32 result = FSPathMakeRef((const UInt8 *)installFolder, &folder, NULL);
    if (result == noErr)
        result = FSGetCatalogInfo(source, kFSCatInfoNone, NULL, &name, NULL, NULL);
    if (result == noErr)
        result = FSCreateDirectoryUnicode(&folder, name.length, name.unicode, kFSCatInfoPermissions,
                                          &info, &made, NULL, NULL);
    if (result == dupFNErr)
        return noErr; // a folder that was there stays as it is
    if (result == noErr)
        result = z_SetDateAndPermission(paramBlock, &made);
    return result;
}

// The source folders the walk is in, innermost first.
typedef struct z_WalkFolder {
    const FSRef *folder;
    Boolean itemsHere; // its items go into itself: each one's installed counterpart is that item
    Boolean plain;     // the top folder, or a plain child of a plain folder (no link on the way)
    const struct z_WalkFolder *outer;
} z_WalkFolder;

// What the walk is asked: the mode, and the folder every link it follows must lead into (null:
// any).
typedef struct z_WalkRequest {
    SInt32 installMode;
    const FSRef *within;
    Boolean refused; // set when a link was not followed for leading out of `within`
} z_WalkRequest;

static SInt32 z_Install(XCodParamBlock *paramBlock, const FSRef *named, const char *sourcePath,
                        const char *installFolder, z_WalkRequest *request,
                        const z_WalkFolder *walk);

// The items of a source folder, each installed into itemsFolder. Each item is taken by the
// reference the listing gave, from the folder as it was opened: a name on the way that is
// changed meanwhile is not walked again.
static SInt32 z_FolderInstall(XCodParamBlock *paramBlock, const FSRef *source,
                              const char *sourcePath, const char *itemsFolder, char *itemPath,
                              z_WalkRequest *request, Boolean plain, const z_WalkFolder *outer)
{
    FSRef into;
    const z_WalkFolder walk = {source,
                               FSPathMakeRef((const UInt8 *)itemsFolder, &into, NULL) != noErr ||
                                   FSCompareFSRefs(source, &into) == noErr,
                               plain, outer};
    FSRef **items = NULL;
    ItemCount count = 0;
    Boolean changed = false;

    // A folder whose items cannot be listed, or an item whose path cannot be made, is not
    // installed: that is a failure, not an empty folder. A failing item does not stop the walk;
    // the result is the last failure, 0 when every item was installed.
    SInt32 result = FSGetDirectoryItems(source, &items, &count, &changed);
    if (result != noErr)
        return result;
    const char *name = z_LastComponent(sourcePath);
    Boolean versioned = z_IsOSVersionFolder(name);
    for (ItemCount i = 0; i < count; ++i) {
        if (versioned && !z_OSVersionFolderMatches(name))
            continue;
        memset(itemPath, 0, kZIPathBufferSize);
        SInt32 itemResult = FSRefMakePath(&(*items)[i], (UInt8 *)itemPath, kZIPathBufferSize);
        if (itemResult == noErr) {
            FSRef item = (*items)[i];
            itemResult = z_Install(paramBlock, &item, itemPath, itemsFolder, request, &walk);
        }
        if (itemResult != noErr)
            result = itemResult;
    }
    DisposeHandle((Handle)items);
    return result;
}
// Whether the install would put the item onto itself (its own installed counterpart, which the
// install deletes first), or a folder into itself or below it (a copy that never ends). `buffer`
// is a path buffer to work in. `itemsHere` false: the item's folder is known not to be the one it
// is installed into, so its counterpart is another object.
static Boolean z_InstallsOntoItself(const char *sourcePath, const FSRef *source, Boolean isFolder,
                                    const char *installFolder, Boolean itemsHere, char *buffer)
{
    FSRef node, named;

    // The installed item and the source as named, a link at either end taken as itself (an
    // OS-version folder has no installed item of its own).
    if (itemsHere && !(isFolder && z_IsOSVersionFolder(z_LastComponent(sourcePath))) &&
        z_MakeInstallPath(sourcePath, installFolder, buffer) == noErr &&
        FSPathMakeRefWithOptions((const UInt8 *)buffer, kFSPathMakeRefDoNotFollowLeafSymlink, &node,
                                 NULL) == noErr &&
        FSPathMakeRefWithOptions((const UInt8 *)sourcePath, kFSPathMakeRefDoNotFollowLeafSymlink,
                                 &named, NULL) == noErr &&
        z_SameLink(&node, &named))
        return true;
    return isFolder && FSPathMakeRef((const UInt8 *)installFolder, &node, NULL) == noErr &&
           z_IsWithin(source, &node);
}

// Whether the folder is one the walk is already in, reached again through a symbolic link: its
// install would go round the same folders without end.
static Boolean z_WalkIsIn(const FSRef *folder, const z_WalkFolder *walk)
{
    for (; walk != NULL; walk = walk->outer) {
        if (FSCompareFSRefs(folder, walk->folder) == noErr)
            return true;
    }
    return false;
}

// Whether a folder is a child of the walk's folder, which goes somewhere else than into itself and
// was reached from the top through children only: it then lies neither above its install place
// (its parent would too, and the walk refused that) nor among the walk's folders (all of them its
// ancestors), so the checks above need not walk up from there. A folder a link leads to elsewhere
// is no child.
static Boolean z_IsChildOfWalk(const FSRef *folder, Boolean isFolder, const z_WalkFolder *walk)
{
    FSCatalogInfo info;
    FSRef parent;
    return isFolder && walk != NULL && walk->plain && !walk->itemsHere &&
           FSGetCatalogInfo(folder, kFSCatInfoNone, &info, NULL, NULL, &parent) == noErr &&
           FSCompareFSRefs(&parent, walk->folder) == noErr;
}

// What a source item stands for: the item itself, or for a link the folder it leads to. A link
// that leads to no folder is installed as itself. A folder link is followed only when what it
// leads to lies inside request->within now (its folders walked up from where it resolves);
// otherwise -100 and nothing of it is installed.
static SInt32 z_Followed(const FSRef *named, const char *sourcePath, z_WalkRequest *request,
                         FSRef *source, Boolean *isFolder)
{
    Boolean isLink = false;
    *source = *named;
    OSErr err = z_KindOf(named, isFolder, &isLink);
    if (err != noErr || !isLink)
        return err;
    FSRef target;
    Boolean targetIsFolder = false;
    if (FSPathMakeRef((const UInt8 *)sourcePath, &target, &targetIsFolder) != noErr ||
        !targetIsFolder)
        return noErr; // the link itself
    if (request->within != NULL && !z_IsWithin(request->within, &target)) {
        request->refused = true;
        return -100;
    }
    *source = target;
    *isFolder = true;
    return noErr;
}

static SInt32 z_Install(XCodParamBlock *paramBlock, const FSRef *named, const char *sourcePath,
                        const char *installFolder, z_WalkRequest *request, const z_WalkFolder *walk)
{
    FSRef source;
    Boolean isFolder = false, child = false;

    if (z_IsDSStore(sourcePath))
        return noErr;
    char *itemPath = ZI_NewPathBuffer();
    char *itemsFolder = ZI_NewPathBuffer();
    SInt32 result = -100;
    if (itemPath != NULL && itemsFolder != NULL) {
        result = z_Followed(named, sourcePath, request, &source, &isFolder);
        if (result != noErr) {
            // the source cannot be reached, or a link leads out
        } else if (!(child = z_IsChildOfWalk(&source, isFolder, walk)) &&
                   (z_InstallsOntoItself(sourcePath, &source, isFolder, installFolder,
                                         walk == NULL || walk->itemsHere, itemsFolder) ||
                    (isFolder && z_WalkIsIn(&source, walk)))) {
            result = kFSCopyDestInsideSourceErr;
        } else if (!isFolder && request->installMode == kInstallUpdate) {
            result = z_FileUpdate(&source, sourcePath, installFolder);
        } else if (!isFolder) {
            result = z_ItemCopy(paramBlock, &source, sourcePath, installFolder);
        } else {
            if (z_IsOSVersionFolder(z_LastComponent(sourcePath))) {
                result = ZI_CopyPath(itemsFolder, installFolder) ? (SInt32)errFSNameTooLong
                                                                 : (SInt32)noErr;
            } else {
                result = z_MakeInstallPath(sourcePath, installFolder, itemsFolder);
                if (result == noErr)
                    result = z_MakeInstallFolder(paramBlock, named, installFolder);
            }
            // The items are installed into a folder whose mark failed too; the failure stays
            // the result unless an item fails after it.
            if (result != errFSNameTooLong) {
                SInt32 items = z_FolderInstall(paramBlock, &source, sourcePath, itemsFolder,
                                               itemPath, request, walk == NULL || child, walk);
                if (items != noErr)
                    result = items;
            }
        }
    }
    ZI_DisposePathBuffer(itemsFolder);
    ZI_DisposePathBuffer(itemPath);
    return result;
}

SInt32 InstallFileWithin(XCodParamBlock *paramBlock, const char *sourcePath,
                         const char *installFolder, SInt32 installMode, const char *withinFolder)
{
    FSRef named, within;
    z_WalkRequest request = {installMode, withinFolder != NULL ? &within : NULL, false};

    if (sourcePath == NULL || installFolder == NULL)
        return -100;
    if (z_IsDSStore(sourcePath))
        return noErr;
    if (withinFolder != NULL) {
        OSStatus err = FSPathMakeRef((const UInt8 *)withinFolder, &within, NULL);
        if (err != noErr)
            return err;
    }
    OSStatus err = FSPathMakeRefWithOptions((const UInt8 *)sourcePath,
                                            kFSPathMakeRefDoNotFollowLeafSymlink, &named, NULL);
    if (err != noErr)
        return err;
    SInt32 result = z_Install(paramBlock, &named, sourcePath, installFolder, &request, NULL);
    // A link refused anywhere in the walk fails the install, whatever came after it.
    return request.refused && result == noErr ? -100 : result;
}

SInt32 InstallFile(XCodParamBlock *paramBlock, const char *sourcePath, const char *installFolder,
                   SInt32 installMode)
{
    return InstallFileWithin(paramBlock, sourcePath, installFolder, installMode, NULL);
}
