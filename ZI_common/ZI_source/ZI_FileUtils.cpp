// The install engine's small file utilities: folder listing into a handle, ".DS_Store" test,
// install paths, the cached ids of "root" and "admin", stamp-date conversion and comparison,
// catalog information with the owner change, and OS version digits.
#include "ZI_FileUtils.h"
#include "ZI_Paths.h"

#include <posix/XcodPosix.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>

// Supplies helpers that an installer calls one at a time, plus two chains that build on each
// other. For dates, the comparison reads an item's creation date, takes the stamp from the
// parameter block's handle and converts it from local to UTC seconds before comparing the two. For
// ownership, the id look-ups fill process-wide cached entries on first success and answer -1
// otherwise, a value the catalog setter treats as no change when it stands for both owner and
// group. The folder listing hands its caller a handle to own, while the path builder writes into a
// buffer the caller provides.
enum { kItemsPerBatch = 10 };

// ---------------------------------------------------------------------------------------------
// Folder listing
// ---------------------------------------------------------------------------------------------

OSErr FSGetDirectoryItems(const FSRef *folderRef, FSRef ***itemRefs, ItemCount *itemCount,
                          Boolean *folderChanged)
{
    // On noErr the caller owns the handle and must dispose of it, even when the folder was empty
    // and the count is 0. On failure after the argument check, the handle comes back null and the
    // count 0.
    FSIterator iterator;
    FSRef refs[kItemsPerBatch];
    ItemCount actual;
    Boolean changed;
    OSErr result;

    if (itemRefs == NULL || itemCount == NULL || folderChanged == NULL)
        return paramErr;

    *itemCount = 0;
    *folderChanged = false;
    *itemRefs = (FSRef **)NewHandle(0);
    if (*itemRefs == NULL)
        return memFullErr;

    result = FSOpenIterator(folderRef, kFSIterateFlat, &iterator);
    if (result == noErr) {
        do {
            actual = 0;
            changed = false;
            result = FSGetCatalogInfoBulk(iterator, kItemsPerBatch, &actual, &changed,
                                          kFSCatInfoNone, NULL, refs, NULL, NULL);
            // The flag is sticky: one changed batch marks the whole listing, even if later batches
            // report no change.
            if (changed)
                *folderChanged = true;
            // errFSNoMoreItems may arrive together with the last items, so it must not leave the
            // loop before they are appended. With 23 items, batches of 10, 10 and 3 are added.
            if (result != noErr && result != errFSNoMoreItems)
                break;
            if (actual > 0) {
                PtrAndHand(refs, (Handle)*itemRefs, (long)(actual * sizeof(FSRef)));
                OSErr memErr = MemError();
                if (memErr != noErr) {
                    result = memErr;
                    break;
                }
                *itemCount += actual;
            }
        } while (result == noErr);
        (void)FSCloseIterator(iterator);
        // Reaching the end of the folder is the success case; any other result falls through to
        // the clean-up, which drops the partial list.
        if (result == errFSNoMoreItems)
            return noErr;
    }

    DisposeHandle((Handle)*itemRefs);
    *itemRefs = NULL;
    *itemCount = 0;
    return result;
}

// ---------------------------------------------------------------------------------------------
// Paths
// ---------------------------------------------------------------------------------------------

Boolean z_IsDSStore(const char *path)
{
    if (path == NULL)
        return false;
    // Only the last component is compared, in exact case: "/a/.DS_Store" matches, while
    // "/a/.DS_Store/" leaves an empty component and does not.
    const char *slash = strrchr(path, '/');
    const char *last = slash != NULL ? slash + 1 : path;
    return strcmp(last, ".DS_Store") == 0;
}

OSStatus z_MakeInstallPath(const char *sourcePath, const char *installFolder, char *result)
{
    // result must hold at least kZIPathBufferSize bytes, because that many are cleared before
    // anything is appended.
    if (sourcePath == NULL || installFolder == NULL || result == NULL)
        return paramErr;
    memset(result, 0, kZIPathBufferSize);
    const char *lastSlash = strrchr(sourcePath, '/');
    if (lastSlash == NULL)
        return paramErr;
    // lastSlash still includes its slash, so "/src/Tool" contributes "/Tool". If either append
    // fails, the buffer is cleared again so that no half-built path remains.
    if (ZI_AppendPath(result, installFolder) || ZI_AppendPath(result, lastSlash)) {
        memset(result, 0, kZIPathBufferSize);
        return errFSNameTooLong;
    }
    return noErr;
}

// ---------------------------------------------------------------------------------------------
// Owner and group of installed items
// ---------------------------------------------------------------------------------------------

// The cached entries point at these copies, which later look-ups of other names cannot
// overwrite (getpwnam's own record is shared by every call of the process).
static struct passwd s_pwd_root_entry;
static char s_pwd_root_strings[1024];
static struct group s_grp_admin_entry;
static char s_grp_admin_strings[65536]; // the member list of a large group included

// Null until the matching look-up below first succeeds.
struct passwd *g_pwd_root = NULL;
struct group *g_grp_admin = NULL;

uid_t GET_ROOT_UID(void)
{
    if (g_pwd_root == NULL) {
        struct passwd *found = NULL;
        // A zero return with a null found means there is no such entry, so both are tested.
        // Failure is not cached, and the next call tries again.
        if (getpwnam_r("root", &s_pwd_root_entry, s_pwd_root_strings, sizeof s_pwd_root_strings,
                       &found) == 0 &&
            found != NULL)
            g_pwd_root = found;
    }
    return g_pwd_root != NULL ? g_pwd_root->pw_uid : (uid_t)-1;
}

gid_t GET_ADMIN_GID(void)
{
    if (g_grp_admin == NULL) {
        struct group *found = NULL;
        if (XPGetgrnam_r("admin", &s_grp_admin_entry, s_grp_admin_strings,
                         sizeof s_grp_admin_strings, &found) == 0 &&
            found != NULL)
            g_grp_admin = found;
    }
    return g_grp_admin != NULL ? g_grp_admin->gr_gid : (gid_t)-1;
}

// ---------------------------------------------------------------------------------------------
// Dates
// ---------------------------------------------------------------------------------------------

UInt32 zGetLocalTime(UInt32 localSeconds)
{
    UTCDateTime dateTime;
    CFAbsoluteTime absoluteTime;

    // The local seconds are treated as if they were UTC, so that the field split below applies no
    // zone shift.
    dateTime.highSeconds = 0;
    dateTime.lowSeconds = localSeconds;
    dateTime.fraction = 0;
    if (UCConvertUTCDateTimeToCFAbsoluteTime(&dateTime, &absoluteTime) != noErr)
        return 0;

    // The wall-clock fields of the local seconds, read again as a time in the machine's zone.
    CFGregorianDate fields = CFAbsoluteTimeGetGregorianDate(absoluteTime, NULL);
    CFTimeZoneRef zone = CFTimeZoneCopySystem();
    // For a zone one hour ahead of UTC, fields reading 12:00 become 11:00 UTC, so the result is
    // 3600 less than the input.
    absoluteTime = CFGregorianDateGetAbsoluteTime(fields, zone);
    OSStatus err = UCConvertCFAbsoluteTimeToUTCDateTime(absoluteTime, &dateTime);
    if (zone != NULL)
        CFRelease(zone);
    return err == noErr ? dateTime.lowSeconds : 0;
}

Boolean z_GetStampDate(const XCodParamBlock *paramBlock, UInt32 *stampDate)
{
    if (paramBlock == NULL || stampDate == NULL)
        return false;
    Handle record = paramBlock->stampRecord;
    // A handle whose master pointer is null has no data to read. The size check keeps the
    // four-byte copy inside the record, and stampDate is left untouched on failure.
    if (record == NULL || *record == NULL ||
        GetHandleSize(record) < (Size)(kXCodStampDateOffset + sizeof(UInt32)))
        return false;
    memcpy(stampDate, *record + kXCodStampDateOffset, sizeof(UInt32));
    return true;
}

SInt32 z_CompCreateDate(const XCodParamBlock *paramBlock, const FSRef *item)
{
    FSCatalogInfo info;
    UInt32 stampDate;

    // Returns -1 when either date can't be obtained, 2 when the item is newer than the stamp, 1
    // when it is older and 0 when they match to the second.
    if (FSGetCatalogInfo(item, kFSCatInfoCreateDate, &info, NULL, NULL, NULL) != noErr)
        return -1;
    if (!z_GetStampDate(paramBlock, &stampDate))
        return -1;
    UInt32 stampUTC = zGetLocalTime(stampDate);
    if (info.createDate.lowSeconds > stampUTC)
        return 2;
    if (info.createDate.lowSeconds < stampUTC)
        return 1;
    return 0;
}

// The copy engine's marks: the type of a file it is writing, the local time whose UTC form a
// folder it is filling carries as its creation date.
enum { kZIBusyFileType = 0x627A7920, kZIBusyFolderLocalDate = 0x4F3AFDB0 };

Boolean z_IsUnfinishedCopy(const FSRef *item)
{
    FSCatalogInfo info;
    if (FSGetCatalogInfo(item, kFSCatInfoNodeFlags | kFSCatInfoCreateDate | kFSCatInfoFinderInfo,
                         &info, NULL, NULL, NULL) != noErr)
        return false;
    if ((info.nodeFlags & kFSNodeIsDirectoryMask) == 0)
        return ((const FileInfo *)info.finderInfo)->fileType == kZIBusyFileType;
    UInt32 busy = 0;
    return ConvertLocalTimeToUTC(kZIBusyFolderLocalDate, &busy) == noErr &&
           info.createDate.lowSeconds == busy;
}

// ---------------------------------------------------------------------------------------------
// Catalog information with owner and group
// ---------------------------------------------------------------------------------------------

SInt32 z_FSSetCatalogInfo(const FSRef *item, FSCatalogInfoBitmap whichInfo,
                          const FSCatalogInfo *info)
{
    OSErr err = FSSetCatalogInfo(item, whichInfo, info);
    if (err != noErr)
        return err;
    if ((whichInfo & kFSCatInfoPermissions) == 0)
        return noErr;

    const FSPermissionInfo *permissions = (const FSPermissionInfo *)info->permissions;
    if (permissions->userID == (UInt32)-1 && permissions->groupID == (UInt32)-1)
        return noErr;

    // The object the reference names itself, never a name looked up again from the root.
    return XcodFSChangeOwner(item, permissions->userID, permissions->groupID);
}

Boolean z_SameLink(const FSRef *a, const FSRef *b)
{
    FSCatalogInfo info;
    FSRef parentA, parentB;
    return FSCompareFSRefs(a, b) == noErr &&
           FSGetCatalogInfo(a, kFSCatInfoNone, &info, NULL, NULL, &parentA) == noErr &&
           FSGetCatalogInfo(b, kFSCatInfoNone, &info, NULL, NULL, &parentB) == noErr &&
           FSCompareFSRefs(&parentA, &parentB) == noErr;
}

Boolean z_IsWithin(const FSRef *folder, const FSRef *node)
{
    FSRef here = *node;
    FSCatalogInfo info;
    for (;;) {
        OSErr err = FSCompareFSRefs(folder, &here);
        if (err == noErr)
            return true;
        if (err != errFSRefsDifferent ||
            FSGetCatalogInfo(&here, kFSCatInfoParentDirID, &info, NULL, NULL, &here) != noErr ||
            info.parentDirID == fsRtParID)
            return false;
    }
}

// ---------------------------------------------------------------------------------------------
// OS version digits
// ---------------------------------------------------------------------------------------------

SInt32 z_ConvertOSVersionHexToDec(const char *text)
{
    static const char kDigits[] = "0123456789abcdef";
    SInt32 value = 0;

    // Exactly four lowercase hex digits are accepted; anything else, including uppercase "A" to
    // "F", yields 0, the same answer as "0000".
    if (text == NULL || strlen(text) != 4)
        return 0;
    for (int i = 0; i < 4; ++i) {
        const char *digit = strchr(kDigits, text[i]);
        if (digit == NULL)
            return 0;
        // Each digit shifts the earlier ones up by four bits: "1039" goes through 1, 16 and 259 to
        // 4153, which is 0x1039.
        value = value * 16 + (SInt32)(digit - kDigits);
    }
    return value;
}
