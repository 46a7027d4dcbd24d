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
#include <sys/stat.h>

// Installs a file or folder tree by recursion. InstallFile sends a plain file to z_FileUpdate or
// z_FileCopy according to the mode, and a folder to z_FolderInstall, which calls InstallFile again
// for each item it can name. Each InstallFile call has path buffers of its own, so an inner call
// cannot overwrite the path its caller is still using. Both file routines build the installed
// path, clear the place and copy through z_CopyInto; only then are owner, mode and dates set,
// because the copy must exist first.
static const char kOSVersionPrefix[] = "osver_";
// Must stay equal to the length of kOSVersionPrefix, since it also serves as the index of the
// condition letter that follows the prefix.
enum { kOSVersionPrefixLength = 6 };

static Boolean z_IsOSVersionFolder(const char *name)
{
    // Only the prefix counts here. A folder called "osver_old" is therefore a version folder too,
    // and as its condition never matches, its items are skipped.
    return strncmp(name, kOSVersionPrefix, kOSVersionPrefixLength) == 0;
}

Boolean z_OSVersionFolderMatches(const char *name)
{
    // The test for a character after the prefix keeps the digits' address below, one past the
    // condition letter, inside the string.
    if (name == NULL || !z_IsOSVersionFolder(name) || name[kOSVersionPrefixLength] == '\0')
        return false;
    // In "osver_l1050" the letter "l" is at index 6 and the digits start at index 7, giving
    // 0x1050, the same digit-per-nibble form in which Gestalt reports the system version.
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
        // Drops the last hex digit on both sides, so "w1050" accepts 0x1050 and 0x1058 but not
        // 0x1040.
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

// An item of the walk: the reference its folder's listing gave (the top one made from the
// caller's path), its name there and what it is, from the same listing.
typedef struct z_Item {
    FSRef ref;
    HFSUniStr255 name;
    Boolean isFolder; // a folder itself; a link to one is a link here
    Boolean isLink;
    const char *path; // the caller's path of the top item; null: made from the reference if needed
} z_Item;

// The folder an item is installed into.
typedef struct z_Into {
    FSRef ref;
    Boolean fresh;    // made by this walk a moment ago: no installed item of its own to clear
    const char *path; // the top folder's path as given, else null: made from the reference
    OSErr missing;    // not noErr: its path finds no object (this error), and there is no reference
} z_Into;

// The source folders the walk is in, innermost first.
typedef struct z_WalkFolder {
    const FSRef *folder;
    Boolean itemsHere; // its items go into itself: each one's installed counterpart is that item
    Boolean plain;     // the top folder, or a plain child of a plain folder (no link on the way)
    const struct z_WalkFolder *outer;
} z_WalkFolder;

// What the walk is asked: the mode, the folder every link it follows must lead into (null:
// any), and the mark of its copies and new folders, worked out once for the run.
typedef struct z_WalkRequest {
    SInt32 installMode;
    const FSRef *within;
    Boolean refused; // set when a link was not followed for leading out of `within`
    z_Mark mark;
} z_WalkRequest;

// The name with its ASCII characters as they are and any other as 0xFF: enough to tell the
// ASCII names the walk looks for (".DS_Store", "osver_...").
static void z_AsciiName(const HFSUniStr255 *name, char out[256])
{
    UInt16 length = name->length < 255 ? name->length : 255;
    for (UInt16 i = 0; i < length; ++i)
        out[i] = name->unicode[i] < 0x80 ? (char)name->unicode[i] : (char)0xFF;
    out[length] = '\0';
}

// The path of an object: `given` when there is one, else made from its reference into a new path
// buffer (*made, which the caller frees).
static SInt32 z_PathOf(const FSRef *ref, const char *given, char **made, const char **path)
{
    *path = given;
    if (given != NULL)
        return noErr;
    if (*made == NULL && (*made = ZI_NewPathBuffer()) == NULL)
        return -100;
    *path = *made;
    return FSRefMakePath(ref, (UInt8 *)*made, kZIPathBufferSize);
}

// The installed item of that name in the install folder, a link there taken as itself.
static OSErr z_InstalledNamed(const z_Into *into, const HFSUniStr255 *name, FSRef *installed)
{
    return FSMakeFSRefUnicode(&into->ref, name->length, name->unicode, kTextEncodingUnknown,
                              installed);
}

// The standard install of a file (or a link as itself) by references: the installed item of its
// name cleared (a newer one kept, an unfinished copy replaced), the copy made and marked. A copy
// that fails leaves no item with the engine's busy marks under the name.
static SInt32 z_ItemInstall(XCodParamBlock *paramBlock, const z_Item *item, const FSRef *source,
                            const z_Into *into, const z_Mark *mark)
{
    FSRef installed, copy, left;
    Boolean keptNewer = false;
    SInt32 result = noErr;

    if (!into->fresh) {
        OSErr err = z_InstalledNamed(into, &item->name, &installed);
        if (err == noErr) {
            result = z_DeleteItem(paramBlock, &installed, true, &keptNewer);
            if (result == noErr && keptNewer && z_IsUnfinishedCopy(&installed))
                result = z_DeleteItem(paramBlock, &installed, false, &keptNewer);
        } else if (err != fnfErr) {
            result = err;
        }
    }
    if (result != noErr || keptNewer)
        return result;
    result = FSCopyObject(source, &into->ref, 0, kFSCatInfoFinderInfo, kDupeActionReplace, NULL,
                          false, false, NULL, NULL, &copy, NULL);
    if (result != noErr) {
        if (z_InstalledNamed(into, &item->name, &left) == noErr && z_IsUnfinishedCopy(&left))
            (void)FSDeleteObjects(&left);
        return result;
    }
    result = z_MarkItem(&copy, mark);
    if (result != noErr)
        (void)FSDeleteObjects(&copy); // no copy stays without the installer's mark
    return result;
}

// The folder the items of a source folder go into: the folder of the item's name in the install
// folder, made with the mark's mode whatever the process's file-creation mask (so that a mark that
// fails or is stopped leaves no wider rights) and marked when it is new. One that was there stays
// as it is; anything else there (a link followed), or a folder that could not be made, is taken by
// its path, which then may find nothing (made->missing; made->path in *madePath, a path buffer the
// caller frees). 0, or the error of making or marking it (a folder that was there: 0).
static SInt32 z_MakeInstallFolder(const z_Item *item, const z_Into *into, const z_Mark *mark,
                                  z_Into *made, char **madePath)
{
    FSCatalogInfo info;
    FSPermissionInfo *permissions = (FSPermissionInfo *)info.permissions;
    SInt32 result = into->missing;

    memset(&info, 0, sizeof info);
    memset(made, 0, sizeof *made);
    permissions->userID = (UInt32)-1;
    permissions->groupID = (UInt32)-1;
    permissions->mode = kZIMarkMode;
    if (result == noErr)
        result = FSCreateDirectoryUnicode(&into->ref, item->name.length, item->name.unicode,
                                          kFSCatInfoPermissions, &info, &made->ref, NULL, NULL);
    if (result == noErr) {
        made->fresh = true;
        return z_MarkItem(&made->ref, mark);
    }
    if (result == dupFNErr) {
        // Already there: a folder is taken as it is.
        result = noErr;
        if (z_InstalledNamed(into, &item->name, &made->ref) == noErr &&
            FSGetCatalogInfo(&made->ref, kFSCatInfoPermissions, &info, NULL, NULL, NULL) == noErr &&
            S_ISDIR(permissions->mode))
            return noErr;
    }
    char *sourceMade = NULL, *intoMade = NULL;
    const char *sourcePath = NULL, *installFolder = NULL;
    OSErr err = (*madePath = ZI_NewPathBuffer()) == NULL ? -100 : noErr;
    if (err == noErr)
        err = z_PathOf(&item->ref, item->path, &sourceMade, &sourcePath);
    if (err == noErr)
        err = z_PathOf(&into->ref, into->path, &intoMade, &installFolder);
    if (err == noErr)
        err = z_MakeInstallPath(sourcePath, installFolder, *madePath);
    if (err == noErr)
        err = FSPathMakeRef((const UInt8 *)*madePath, &made->ref, NULL);
    made->path = *madePath;
    made->missing = err;
    ZI_DisposePathBuffer(intoMade);
    ZI_DisposePathBuffer(sourceMade);
    return result;
}

static SInt32 z_Install(XCodParamBlock *paramBlock, const z_Item *item, const z_Into *into,
                        z_WalkRequest *request, const z_WalkFolder *walk);

// One listed item in a listing handle: its reference, its mode (with the type) and its name's
// length, followed by the name's characters, the record padded to 4 bytes.
typedef struct z_Listed {
    FSRef ref;
    UInt16 mode;
    UInt16 length;
} z_Listed;

enum { kZIListBatch = 10 };

static Size z_ListedSize(UInt16 length)
{
    return (Size)((sizeof(z_Listed) + length * sizeof(UniChar) + 3) & ~(size_t)3);
}

// The items of a folder, as FSGetDirectoryItems lists them (the iterator's order, 10 a call), each
// with its name and mode from the same listing, into a new handle of z_Listed records.
static OSErr z_ListFolder(const FSRef *folder, Handle *list, ItemCount *count)
{
    FSIterator iterator;
    FSCatalogInfo infos[kZIListBatch];
    FSRef refs[kZIListBatch];
    HFSUniStr255 names[kZIListBatch];
    ItemCount actual;
    Boolean changed;

    *count = 0;
    *list = NewHandle(0);
    if (*list == NULL)
        return memFullErr;
    OSErr result = FSOpenIterator(folder, kFSIterateFlat, &iterator);
    if (result == noErr) {
        do {
            actual = 0;
            changed = false;
            result = FSGetCatalogInfoBulk(iterator, kZIListBatch, &actual, &changed,
                                          kFSCatInfoPermissions, infos, refs, NULL, names);
            if (result != noErr && result != errFSNoMoreItems)
                break;
            // The batch's records appended at once, as FSGetDirectoryItems grows its handle.
            Size at = GetHandleSize(*list), grown = at;
            for (ItemCount i = 0; i < actual; ++i)
                grown += z_ListedSize(names[i].length);
            if (actual > 0) {
                SetHandleSize(*list, grown);
                OSErr memErr = MemError();
                if (memErr != noErr) {
                    result = memErr;
                    break;
                }
            }
            for (ItemCount i = 0; i < actual; ++i) {
                z_Listed *listed = (z_Listed *)(**list + at);
                listed->ref = refs[i];
                listed->mode = ((const FSPermissionInfo *)infos[i].permissions)->mode;
                listed->length = names[i].length;
                memcpy(listed + 1, names[i].unicode, names[i].length * sizeof(UniChar));
                at += z_ListedSize(names[i].length);
            }
            *count += actual;
        } while (result == noErr);
        (void)FSCloseIterator(iterator);
        if (result == errFSNoMoreItems)
            return noErr;
    }
    DisposeHandle(*list);
    *list = NULL;
    *count = 0;
    return result;
}

// The items of a source folder (`item` as named, `source` the folder it stands for), each
// installed into `into`. Each item is taken by the reference the listing gave, from the folder as
// it was opened: a name on the way that is changed meanwhile is not walked again.
static SInt32 z_FolderInstall(XCodParamBlock *paramBlock, const z_Item *item, const FSRef *source,
                              const z_Into *into, z_WalkRequest *request, Boolean plain,
                              const z_WalkFolder *outer)
{
    const z_WalkFolder walk = {source,
                               into->missing != noErr ||
                                   (!into->fresh && FSCompareFSRefs(source, &into->ref) == noErr),
                               plain, outer};
    Handle list = NULL;
    ItemCount count = 0;
    char name[256];
    z_Item child;

    // A folder whose items cannot be listed is not installed: that is a failure, not an empty
    // folder. A failing item does not stop the walk; the result is the last failure, 0 when
    // every item was installed.
    SInt32 result = z_ListFolder(source, &list, &count);
    if (result != noErr)
        return result;
    z_AsciiName(&item->name, name);
    if (z_IsOSVersionFolder(name) && !z_OSVersionFolderMatches(name))
        count = 0;
    Size at = 0;
    for (ItemCount i = 0; i < count; ++i) {
        const z_Listed *listed = (const z_Listed *)(*list + at);
        at += z_ListedSize(listed->length);
        child.ref = listed->ref;
        child.name.length = listed->length;
        memcpy(child.name.unicode, listed + 1, listed->length * sizeof(UniChar));
        child.isFolder = S_ISDIR(listed->mode);
        child.isLink = S_ISLNK(listed->mode);
        child.path = NULL;
        SInt32 itemResult = z_Install(paramBlock, &child, into, request, &walk);
        if (itemResult != noErr)
            result = itemResult;
    }
    DisposeHandle(list);
    return result;
}

// Whether the install would put the item onto itself (its own installed counterpart, which the
// install deletes first), or a folder into itself or below it (a copy that never ends).
// `itemsHere` false: the item's folder is known not to be the one it is installed into, so its
// counterpart is another object.
static Boolean z_InstallsOntoItself(const z_Item *item, const FSRef *source, Boolean isFolder,
                                    const z_Into *into, Boolean itemsHere)
{
    FSRef installed;
    char name[256];

    // The installed item and the source as named, a link at either end taken as itself (an
    // OS-version folder has no installed item of its own).
    if (into->missing != noErr)
        return false; // nothing is there
    z_AsciiName(&item->name, name);
    if (itemsHere && !(isFolder && z_IsOSVersionFolder(name)) &&
        z_InstalledNamed(into, &item->name, &installed) == noErr &&
        z_SameLink(&installed, &item->ref))
        return true;
    return isFolder && z_IsWithin(source, &into->ref);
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

// What a source item stands for: the item itself, or for a link the folder it leads to (found by
// its path). A link that leads to no folder is installed as itself. A folder link is followed
// only when what it leads to lies inside request->within now (its folders walked up from where it
// resolves); otherwise -100 and nothing of it is installed.
static SInt32 z_Followed(const z_Item *item, z_WalkRequest *request, FSRef *source,
                         Boolean *isFolder)
{
    *source = item->ref;
    *isFolder = item->isFolder;
    if (!item->isLink)
        return noErr;
    char *made = NULL;
    const char *sourcePath = NULL;
    FSRef target;
    Boolean targetIsFolder = false;
    SInt32 result = z_PathOf(&item->ref, item->path, &made, &sourcePath);
    if (result == noErr &&
        (FSPathMakeRef((const UInt8 *)sourcePath, &target, &targetIsFolder) != noErr ||
         !targetIsFolder)) {
        // the link itself
    } else if (result == noErr && request->within != NULL &&
               !z_IsWithin(request->within, &target)) {
        request->refused = true;
        result = -100;
    } else if (result == noErr) {
        *source = target;
        *isFolder = true;
    }
    ZI_DisposePathBuffer(made);
    return result;
}

// The standard install of a file into a folder its path finds nothing at: by the paths, as
// z_FileCopy (each of its steps answers as it finds the place).
static SInt32 z_ItemCopyByPath(XCodParamBlock *paramBlock, const z_Item *item, const FSRef *source,
                               const z_Into *into)
{
    char *sourceMade = NULL;
    const char *sourcePath = NULL;
    SInt32 result = z_PathOf(&item->ref, item->path, &sourceMade, &sourcePath);
    if (result == noErr)
        result = z_ItemCopy(paramBlock, source, sourcePath, into->path);
    ZI_DisposePathBuffer(sourceMade);
    return result;
}

// The update install of a file, through the paths of the item and its install folder.
static SInt32 z_ItemUpdate(const z_Item *item, const FSRef *source, const z_Into *into)
{
    char *sourceMade = NULL, *intoMade = NULL;
    const char *sourcePath = NULL, *installFolder = NULL;
    SInt32 result = z_PathOf(&item->ref, item->path, &sourceMade, &sourcePath);
    if (result == noErr)
        result = z_PathOf(&into->ref, into->path, &intoMade, &installFolder);
    if (result == noErr)
        result = z_FileUpdate(source, sourcePath, installFolder);
    ZI_DisposePathBuffer(intoMade);
    ZI_DisposePathBuffer(sourceMade);
    return result;
}

static SInt32 z_Install(XCodParamBlock *paramBlock, const z_Item *item, const z_Into *into,
                        z_WalkRequest *request, const z_WalkFolder *walk)
{
    FSRef source;
    Boolean isFolder = false;
    char name[256];

    z_AsciiName(&item->name, name);
    if (strcmp(name, ".DS_Store") == 0)
        return noErr;
    // A folder from the listing of a plain folder whose items go elsewhere is a child of it:
    // it lies neither above its install place (its parent would too, and the walk refused that)
    // nor among the walk's folders (all of them its ancestors), so those checks need not walk up.
    Boolean child = item->isFolder && walk != NULL && walk->plain && !walk->itemsHere;
    SInt32 result = z_Followed(item, request, &source, &isFolder);
    if (result != noErr)
        return result; // the source cannot be reached, or a link leads out
    if (!child &&
        (z_InstallsOntoItself(item, &source, isFolder, into, walk == NULL || walk->itemsHere) ||
         (isFolder && z_WalkIsIn(&source, walk))))
        return kFSCopyDestInsideSourceErr;
    if (!isFolder && request->installMode == kInstallUpdate)
        return z_ItemUpdate(item, &source, into);
    if (!isFolder && into->missing != noErr)
        return z_ItemCopyByPath(paramBlock, item, &source, into);
    if (!isFolder)
        return z_ItemInstall(paramBlock, item, &source, into, &request->mark);
    z_Into itemsInto = *into;
    char *itemsPath = NULL;
    // The items are installed into a folder whose mark failed too; the failure stays the result
    // unless an item fails after it. Into one that cannot be made, each item fails on its own.
    if (!z_IsOSVersionFolder(name))
        result = z_MakeInstallFolder(item, into, &request->mark, &itemsInto, &itemsPath);
    SInt32 items = z_FolderInstall(paramBlock, item, &source, &itemsInto, request,
                                   walk == NULL || child, walk);
    ZI_DisposePathBuffer(itemsPath);
    return items != noErr ? items : result;
}

SInt32 InstallFileWithin(XCodParamBlock *paramBlock, const char *sourcePath,
                         const char *installFolder, SInt32 installMode, const char *withinFolder)
{
    FSRef within;
    FSCatalogInfo info;
    z_WalkRequest request;
    z_Item item;
    z_Into into;

    if (sourcePath == NULL || installFolder == NULL)
        return -100;
    if (z_IsDSStore(sourcePath))
        return noErr;
    memset(&request, 0, sizeof request);
    request.installMode = installMode;
    request.within = withinFolder != NULL ? &within : NULL;
    if (withinFolder != NULL) {
        OSStatus err = FSPathMakeRef((const UInt8 *)withinFolder, &within, NULL);
        if (err != noErr)
            return err;
    }
    OSStatus err = FSPathMakeRefWithOptions((const UInt8 *)sourcePath,
                                            kFSPathMakeRefDoNotFollowLeafSymlink, &item.ref, NULL);
    if (err == noErr)
        err = FSGetCatalogInfo(&item.ref, kFSCatInfoPermissions, &info, &item.name, NULL, NULL);
    if (err != noErr)
        return err;
    const UInt16 mode = ((const FSPermissionInfo *)info.permissions)->mode;
    item.isFolder = S_ISDIR(mode);
    item.isLink = S_ISLNK(mode);
    item.path = sourcePath;
    memset(&into, 0, sizeof into);
    into.path = installFolder;
    into.missing = FSPathMakeRef((const UInt8 *)installFolder, &into.ref, NULL);
    z_GetMark(paramBlock, &request.mark);
    // One transfer buffer for every copy of the run.
    FSCopyObjectHoldBuffer();
    SInt32 result = z_Install(paramBlock, &item, &into, &request, NULL);
    FSCopyObjectReleaseBuffer();
    // A link refused anywhere in the walk fails the install, whatever came after it.
    return request.refused && result == noErr ? -100 : result;
}

SInt32 InstallFile(XCodParamBlock *paramBlock, const char *sourcePath, const char *installFolder,
                   SInt32 installMode)
{
    return InstallFileWithin(paramBlock, sourcePath, installFolder, installMode, NULL);
}
