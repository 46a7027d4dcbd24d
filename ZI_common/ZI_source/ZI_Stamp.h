// The installer's mark on what it installs: creation, modification and access dates set to the
// host's stamp date, owner "root", group "admin" and mode 0755, on one item or on a whole tree.
#ifndef ZI_STAMP_H
#define ZI_STAMP_H

#include <Carbon/Carbon.h>
#include "XCodParamBlock.h"

enum {
    kZIMarkMode = 0755,
    // The three dates and the permissions: what the mark (and the update mode's stamp) writes.
    kZIMarkInfo =
        kFSCatInfoCreateDate | kFSCatInfoContentMod | kFSCatInfoAccessDate | kFSCatInfoPermissions
};

// The mark as a run of marks writes it: the stamp date in UTC, worked out once, and the ids of
// "root" and "admin" as they were when the run began (-1 for one that does not exist).
typedef struct z_Mark {
    Boolean hasStamp; // false: the block held no stamp date
    UInt32 stampUTC;
    UInt32 userID;
    UInt32 groupID;
} z_Mark;

// The mark of the block's stamp date, its zone and the owner ids looked up now.
void z_GetMark(const XCodParamBlock *paramBlock, z_Mark *mark);

// Marks one item with a mark made by z_GetMark: as z_SetDateAndPermission.
SInt32 z_MarkItem(const FSRef *item, const z_Mark *mark);

// Marks one item. The dates' high seconds and fractions stay as read; an id that does not exist
// is -1 and leaves that owner or group as it is. 0, the File Manager's error, chown's errno, or
// -100 when the block holds no stamp date (the item is then unchanged).
SInt32 z_SetDateAndPermission(XCodParamBlock *paramBlock, const FSRef *item);

// Marks the item and, for a folder, everything inside it, each folder before its contents, each
// item taken by the reference its folder's listing gave (a link inside is marked itself). The
// first failure ends the walk and is returned; what was marked stays marked.
SInt32 z_SetDateAndPermissionTree(XCodParamBlock *paramBlock, const FSRef *item);

// Marks the item at the POSIX path and, for a folder, everything inside it, each folder before
// its contents. The first failure ends the walk and is returned; what was marked stays marked.
// -100 for a null path.
SInt32 z_SetDateAndPermissionObjects(XCodParamBlock *paramBlock, const char *path);

#endif
