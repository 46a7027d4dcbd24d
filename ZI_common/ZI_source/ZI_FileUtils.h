// The install engine's small file utilities: a folder's items as a handle of references, the
// Finder's ".DS_Store" test, install paths, the ids of "root" and "admin", the stamp date in UTC
// and its comparison with an item's creation date, catalog information with the owner change,
// and the OS version in an "osver_" folder name.
#ifndef ZI_FILEUTILS_H
#define ZI_FILEUTILS_H

#include <Carbon/Carbon.h>
#include "XCodParamBlock.h"

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>

// The items of a folder (its own items only, files and folders, invisible ones included) in the
// iterator's order. On success *itemRefs is a handle of *itemCount references that the caller
// disposes of with DisposeHandle, also when it is empty; on failure it is null and the count 0.
// *folderChanged turns true when the folder changed while it was read. paramErr for a null
// out-parameter, memFullErr when no handle can be had, else the File Manager's error.
OSErr FSGetDirectoryItems(const FSRef *folderRef, FSRef ***itemRefs, ItemCount *itemCount,
                          Boolean *folderChanged);

// True when the path's last component is ".DS_Store" exactly.
Boolean z_IsDSStore(const char *path);

// result (0x8000 bytes) = installFolder as passed, then the last "/" of sourcePath and what
// follows it. paramErr for a null argument or a source path without "/"; errFSNameTooLong when
// the whole would not fit in 0x7fff bytes (result then holds an empty path, never a cut one).
OSStatus z_MakeInstallPath(const char *sourcePath, const char *installFolder, char *result);

// The cached entries of "root" and "admin": null until a look-up succeeds, then a copy of the
// entry that lives as long as the process.
extern struct passwd *g_pwd_root;
extern struct group *g_grp_admin;

// The user id of "root" and the group id of "admin", looked up once; (uid_t)-1 / (gid_t)-1 when
// the account does not exist (and then looked up again on the next call).
uid_t GET_ROOT_UID(void);
gid_t GET_ADMIN_GID(void);

// Local wall-clock seconds since 1904 in the machine's zone to UTC seconds since 1904, with the
// daylight-saving rule of that wall time; 0 when a conversion fails.
UInt32 zGetLocalTime(UInt32 localSeconds);

// The host's stamp date (local seconds since 1904), the 32-bit field at byte 66 of the data of
// the parameter block's stampRecord. False when the block, the handle or its data is missing or
// the data is shorter than 70 bytes.
Boolean z_GetStampDate(const XCodParamBlock *paramBlock, UInt32 *stampDate);

// The item's creation date against the stamp date in UTC (low 32 bits of seconds): 2 later, 1
// earlier, 0 equal; -1 when the creation date or the stamp date cannot be read.
SInt32 z_CompCreateDate(const XCodParamBlock *paramBlock, const FSRef *item);

// Whether the item carries the copy engine's marks of a copy under way, left by one that was
// stopped before its end: a file of the busy type 'bzy ', a folder with the busy creation date.
// Such an item is an unfinished copy, not an installed one; false when it cannot be read.
Boolean z_IsUnfinishedCopy(const FSRef *item);

// FSSetCatalogInfo, and where whichInfo holds kFSCatInfoPermissions and the record's user or
// group id is not -1, chown of the item's path as well. 0, the File Manager's error, the path
// error, or chown's errno (positive).
SInt32 z_FSSetCatalogInfo(const FSRef *item, FSCatalogInfoBitmap whichInfo,
                          const FSCatalogInfo *info);

// Whether the two references name the same link: the same object in the same folder (a hard
// link in another folder is another name of the object, which an install may replace).
Boolean z_SameLink(const FSRef *a, const FSRef *b);

// Whether `node` is `folder` or lies below it (its parents walked up to the volume's root).
Boolean z_IsWithin(const FSRef *folder, const FSRef *node);

// The value of exactly four digits of "0123456789abcdef" (so "1040" gives 0x1040); 0 for any
// other text.
SInt32 z_ConvertOSVersionHexToDec(const char *text);

#endif
