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
