// The installer's mark: stamp dates, root, admin and 0755 on one item, or on a tree walked
// depth-first with each folder marked before what it holds.
#include "ZI_Stamp.h"
#include "ZI_FileUtils.h"
#include "ZI_Paths.h"

#include <string.h>

SInt32 z_SetDateAndPermission(XCodParamBlock *paramBlock, const FSRef *item)
{
    FSCatalogInfo info;
    UInt32 stampDate = 0;

    OSErr err = FSGetCatalogInfo(item, kFSCatInfoSettableInfo, &info, NULL, NULL, NULL);
    if (err != noErr)
        return err;
    // Without the host's stamp record there is no date to mark with.
    if (!z_GetStampDate(paramBlock, &stampDate))
        return -100;

    UInt32 stamp = zGetLocalTime(stampDate);
    info.createDate.lowSeconds = stamp;
    info.contentModDate.lowSeconds = stamp;
    info.accessDate.lowSeconds = stamp;

    FSPermissionInfo *permissions = (FSPermissionInfo *)info.permissions;
    permissions->userID = (UInt32)GET_ROOT_UID();
    permissions->groupID = (UInt32)GET_ADMIN_GID();
    permissions->mode = kZIMarkMode;

    return z_FSSetCatalogInfo(item, kZIMarkInfo, &info);
}

// Marks the item at path and what it holds. `options` says how the path's last link is taken:
// the item the caller names is followed, an item met inside the tree never is, so that a link
// there is marked itself and neither what it points at nor a folder it leads to is touched.
static SInt32 z_MarkObjects(XCodParamBlock *paramBlock, const char *path, OptionBits options)
{
    FSRef item;
    Boolean isFolder = false;
    FSRef **items = NULL;
    ItemCount count = 0;
    Boolean changed = false;

    if (path == NULL)
        return -100;
    OSStatus err = FSPathMakeRefWithOptions((const UInt8 *)path, options, &item, &isFolder);
    if (err != noErr)
        return err;
    SInt32 result = z_SetDateAndPermission(paramBlock, &item);
    if (result != noErr || !isFolder)
        return result;

    err = FSGetDirectoryItems(&item, &items, &count, &changed);
    if (err != noErr)
        return err;
    char *itemPath = ZI_NewPathBuffer();
    if (itemPath == NULL)
        result = -100;
    for (ItemCount i = 0; result == noErr && i < count; ++i) {
        memset(itemPath, 0, kZIPathBufferSize);
        result = FSRefMakePath(&(*items)[i], (UInt8 *)itemPath, kZIPathBufferSize);
        if (result == noErr)
            result = z_MarkObjects(paramBlock, itemPath, kFSPathMakeRefDoNotFollowLeafSymlink);
    }
    ZI_DisposePathBuffer(itemPath);
    DisposeHandle((Handle)items);
    return result;
}

SInt32 z_SetDateAndPermissionObjects(XCodParamBlock *paramBlock, const char *path)
{
    return z_MarkObjects(paramBlock, path, kFSPathMakeRefDefaultOptions);
}
