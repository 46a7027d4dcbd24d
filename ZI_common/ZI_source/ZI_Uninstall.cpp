// Uninstalling files: the installed counterpart of a shipped item (UninstallFile) and one
// installed item by its path (DeleteFile), with the move of a busy item to the user's Trash and
// the time-stamped names it takes there when its own name is taken.
#include "ZI_Uninstall.h"
#include "FSCopyObject.h"
#include "ZI_FileUtils.h"
#include "ZI_Paths.h"

#include <stdlib.h>
#include <string.h>

SInt32 UninstallFile(XCodParamBlock *paramBlock, const char *sourcePath, const char *installFolder)
{
    if (sourcePath == NULL || installFolder == NULL)
        return -100;
    if (z_IsDSStore(sourcePath))
        return noErr;
    // The name taken over is the source's last component: an empty one (a path ending in "/"),
    // "." or ".." would name the install folder itself or its parent, never an item in it.
    const char *slash = strrchr(sourcePath, '/');
    const char *name = slash != NULL ? slash + 1 : sourcePath;
    if (name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return bdNamErr;

    char *installPath = ZI_NewPathBuffer();
    if (installPath == NULL)
        return -100;
    // A path that does not fit is an error, never a shorter path.
    SInt32 result = z_MakeInstallPath(sourcePath, installFolder, installPath);
    if (result == noErr)
        result = DeleteFile(paramBlock, installPath, false, NULL);
    ZI_DisposePathBuffer(installPath);
    return result;
}

// Splits `name` into base name and extension (the text from the last "." on, dot included);
// a name without "." is all base name.
static void z_SplitName(CFStringRef name, Boolean split, CFStringRef *baseName,
                        CFStringRef *extension)
{
    CFIndex length = CFStringGetLength(name);
    CFRange dot =
        split ? CFStringFind(name, CFSTR("."), kCFCompareBackwards) : CFRangeMake(kCFNotFound, 0);
    if (dot.location == kCFNotFound) {
        *baseName = (CFStringRef)CFRetain(name);
        *extension = CFSTR("");
        return;
    }
    *baseName = CFStringCreateWithSubstring(NULL, name, CFRangeMake(0, dot.location));
    *extension =
        CFStringCreateWithSubstring(NULL, name, CFRangeMake(dot.location, length - dot.location));
}

// The candidate name: base, " HH-MM-SS", " counter" when counter > 0, extension.
static CFStringRef z_MakeCandidate(CFStringRef baseName, CFStringRef extension, int hour,
                                   int minute, int second, int counter)
{
    CFMutableStringRef candidate = CFStringCreateMutable(NULL, 0);
    if (candidate == NULL)
        return NULL;
    CFStringAppend(candidate, baseName);
    if (counter == 0)
        CFStringAppendFormat(candidate, NULL, CFSTR(" %02d-%02d-%02d"), hour, minute, second);
    else
        CFStringAppendFormat(candidate, NULL, CFSTR(" %02d-%02d-%02d %d"), hour, minute, second,
                             counter);
    CFStringAppend(candidate, extension);
    return candidate;
}

// Renames the item to `name` in its own folder; on success *itemRef follows the item.
static SInt32 z_RenameTo(FSRef *itemRef, CFStringRef name)
{
    CFIndex length = CFStringGetLength(name);
    UniChar *chars = (UniChar *)malloc((size_t)(length > 0 ? length : 1) * sizeof(UniChar));
    if (chars == NULL)
        return -100;
    CFStringGetCharacters(name, CFRangeMake(0, length), chars);
    FSRef newRef;
    OSErr err =
        FSRenameUnicode(itemRef, (UniCharCount)length, chars, kTextEncodingUnknown, &newRef);
    free(chars);
    if (err == noErr)
        *itemRef = newRef;
    return err;
}

// Renames the item to the candidate of `counter` in its own folder; *itemRef follows it.
static SInt32 z_RenameToCandidate(FSRef *itemRef, CFStringRef baseName, CFStringRef extension,
                                  int hour, int minute, int second, int counter)
{
    CFStringRef candidate = z_MakeCandidate(baseName, extension, hour, minute, second, counter);
    if (candidate == NULL)
        return -100;
    SInt32 result = z_RenameTo(itemRef, candidate);
    CFRelease(candidate);
    return result;
}

// Moves the item into the Trash; *itemRef follows it.
static SInt32 z_MoveInto(FSRef *itemRef, const FSRef *trashRef)
{
    FSRef movedRef;
    OSErr err = FSMoveObject(itemRef, trashRef, &movedRef);
    if (err == noErr)
        *itemRef = movedRef;
    return err;
}

// Moves the busy item into the Trash under a time-stamped name, trying counters while the
// Trash holds the name.
static SInt32 z_MoveToTrashRenamed(FSRef *itemRef, const FSRef *trashRef)
{
    FSCatalogInfo info;
    HFSUniStr255 uniName;
    LSItemInfoRecord lsInfo;

    OSErr err = FSGetCatalogInfo(itemRef, kFSCatInfoNodeFlags, &info, &uniName, NULL, NULL);
    if (err != noErr)
        return err;
    CFStringRef name = CFStringCreateWithCharacters(NULL, uniName.unicode, uniName.length);
    if (name == NULL)
        return -100;

    // Files, packages and applications carry an extension; other folders are all base name.
    Boolean split = false;
    if (LSCopyItemInfoForRef(itemRef, kLSRequestBasicFlagsOnly, &lsInfo) == noErr) {
        split = (info.nodeFlags & kFSNodeIsDirectoryMask) == 0 ||
                (lsInfo.flags & (kLSItemInfoIsPackage | kLSItemInfoIsApplication)) != 0;
    }
    CFStringRef baseName = NULL;
    CFStringRef extension = NULL;
    z_SplitName(name, split, &baseName, &extension);

    // One time for every candidate.
    CFTimeZoneRef zone = CFTimeZoneCopySystem();
    CFGregorianDate now = CFAbsoluteTimeGetGregorianDate(CFAbsoluteTimeGetCurrent(), zone);
    int hour = now.hour;
    int minute = now.minute;
    int second = (int)now.second % 60;

    SInt32 result = -100;
    if (baseName != NULL && extension != NULL) {
        // The first candidate: a failed rename ends it, the item keeping its name and place.
        result = z_RenameToCandidate(itemRef, baseName, extension, hour, minute, second, 0);
        if (result == noErr) {
            result = z_MoveInto(itemRef, trashRef);
            // Then counters while the name is taken, by the rename or by the move.
            for (int counter = 1; result == dupFNErr; ++counter) {
                result = z_RenameToCandidate(itemRef, baseName, extension, hour, minute, second,
                                             counter);
                if (result == noErr)
                    result = z_MoveInto(itemRef, trashRef);
            }
        }
    }

    if (baseName != NULL)
        CFRelease(baseName);
    if (extension != NULL)
        CFRelease(extension);
    CFRelease(name);
    if (zone != NULL)
        CFRelease(zone);
    return result;
}

SInt32 DeleteFile(XCodParamBlock *paramBlock, const char *installPath, Boolean keepNewer,
                  Boolean *keptNewer)
{
    FSRef itemRef;

    if (keptNewer != NULL)
        *keptNewer = false;
    if (installPath == NULL)
        return -100;

    // The item at the path itself: a symbolic link there is what is removed, not its target.
    OSStatus err = FSPathMakeRefWithOptions((const UInt8 *)installPath,
                                            kFSPathMakeRefDoNotFollowLeafSymlink, &itemRef, NULL);
    if (err == fnfErr)
        return noErr;
    if (err != noErr)
        return err;
    return z_DeleteItem(paramBlock, &itemRef, keepNewer, keptNewer);
}

SInt32 z_DeleteItem(XCodParamBlock *paramBlock, const FSRef *item, Boolean keepNewer,
                    Boolean *keptNewer)
{
    FSRef itemRef = *item;
    FSRef trashRef;
    OSStatus err;

    if (keptNewer != NULL)
        *keptNewer = false;
    if (keepNewer && z_CompCreateDate(paramBlock, &itemRef) == 2) {
        if (keptNewer != NULL)
            *keptNewer = true;
        return noErr;
    }

    err = FSDeleteObjects(&itemRef);
    if (err != fBsyErr)
        return err;

    // Busy: into the Trash with whatever the delete left of it.
    err = FSFindFolder(kUserDomain, kTrashFolderType, kDontCreateFolder, &trashRef);
    if (err == noErr)
        err = z_MoveInto(&itemRef, &trashRef);
    if (err != dupFNErr)
        return err;
    return z_MoveToTrashRenamed(&itemRef, &trashRef);
}
