// The installer's mark: stamp dates, root, admin and 0755 on one item, or on a tree walked
// depth-first with each folder marked before what it holds.
#include "ZI_Stamp.h"
#include "ZI_FileUtils.h"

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

SInt32 z_SetDateAndPermissionTree(XCodParamBlock *paramBlock, const FSRef *item)
{
    FSCatalogInfo info;
    FSRef **items = NULL;
    ItemCount count = 0;
    Boolean changed = false;

    SInt32 result = z_SetDateAndPermission(paramBlock, item);
    if (result != noErr)
        return result;
    OSErr err = FSGetCatalogInfo(item, kFSCatInfoNodeFlags, &info, NULL, NULL, NULL);
    if (err != noErr || (info.nodeFlags & kFSNodeIsDirectoryMask) == 0)
        return err;
    // Each item by the reference the listing gave, from the folder as it was opened: a link is
    // marked itself, and a name changed meanwhile does not lead the walk anywhere else.
    err = FSGetDirectoryItems(item, &items, &count, &changed);
    if (err != noErr)
        return err;
    for (ItemCount i = 0; result == noErr && i < count; ++i) {
        FSRef child = (*items)[i];
        result = z_SetDateAndPermissionTree(paramBlock, &child);
    }
    DisposeHandle((Handle)items);
    return result;
}

SInt32 z_SetDateAndPermissionObjects(XCodParamBlock *paramBlock, const char *path)
{
    FSRef item;
    if (path == NULL)
        return -100;
    OSStatus err = FSPathMakeRef((const UInt8 *)path, &item, NULL);
    if (err != noErr)
        return err;
    return z_SetDateAndPermissionTree(paramBlock, &item);
}
