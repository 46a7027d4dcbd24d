// The installer's mark: stamp dates, root, admin and 0755 on one item, or on a tree walked
// depth-first with each folder marked before what it holds.
#include "ZI_Stamp.h"
#include "ZI_FileUtils.h"

#include <string.h>

void z_GetMark(const XCodParamBlock *paramBlock, z_Mark *mark)
{
    UInt32 stampDate = 0;
    mark->hasStamp = z_GetStampDate(paramBlock, &stampDate);
    mark->stampUTC = mark->hasStamp ? zGetLocalTime(stampDate) : 0;
    mark->userID = (UInt32)GET_ROOT_UID();
    mark->groupID = (UInt32)GET_ADMIN_GID();
}

SInt32 z_MarkItem(const FSRef *item, const z_Mark *mark)
{
    FSCatalogInfo info;

    // What the mark writes is all it reads: the dates' high seconds and fractions it keeps.
    OSErr err = FSGetCatalogInfo(item, kZIMarkInfo, &info, NULL, NULL, NULL);
    if (err != noErr)
        return err;
    // Without the host's stamp record there is no date to mark with.
    if (!mark->hasStamp)
        return -100;

    info.createDate.lowSeconds = mark->stampUTC;
    info.contentModDate.lowSeconds = mark->stampUTC;
    info.accessDate.lowSeconds = mark->stampUTC;

    FSPermissionInfo *permissions = (FSPermissionInfo *)info.permissions;
    permissions->userID = mark->userID;
    permissions->groupID = mark->groupID;
    permissions->mode = kZIMarkMode;

    return z_FSSetCatalogInfo(item, kZIMarkInfo, &info);
}

SInt32 z_SetDateAndPermission(XCodParamBlock *paramBlock, const FSRef *item)
{
    z_Mark mark;
    z_GetMark(paramBlock, &mark);
    return z_MarkItem(item, &mark);
}

// The tree's walk, with one mark for all of it.
static SInt32 z_MarkTree(const FSRef *item, const z_Mark *mark)
{
    FSCatalogInfo info;
    FSRef **items = NULL;
    ItemCount count = 0;
    Boolean changed = false;

    SInt32 result = z_MarkItem(item, mark);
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
        result = z_MarkTree(&child, mark);
    }
    DisposeHandle((Handle)items);
    return result;
}

SInt32 z_SetDateAndPermissionTree(XCodParamBlock *paramBlock, const FSRef *item)
{
    z_Mark mark;
    z_GetMark(paramBlock, &mark);
    return z_MarkTree(item, &mark);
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
