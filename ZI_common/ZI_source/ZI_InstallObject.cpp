// InstallObject: the destination's missing parents made through the layer, the place cleared with
// DeleteFile, the object copied with the copy tool into a private folder made beside the
// destination (the tool's working folder, held open, so no name another user can change leads it
// anywhere), marked there and moved onto the destination by the layer, which never follows a link
// planted there. The tool runs as a child process given an argument vector (each path one
// argument, after "--" so that no name is read as an option); a tool that fails is a failure, and
// what it left goes with the private folder.
#include "ZI_InstallObject.h"
#include "FSCopyObject.h"
#include "ZI_FileUtils.h"
#include "ZI_Paths.h"
#include "ZI_Stamp.h"
#include "ZI_Uninstall.h"

#include <posix/XcodPosix.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { kZIParentMode = 0775, kZIPrivateMode = 0700 };

// A command line, as the tool would be told it, must fit in a path buffer.
static Boolean z_CommandFits(const char *const argv[])
{
    size_t length = 0;
    for (int i = 0; argv[i] != NULL; ++i)
        length += strlen(argv[i]) + 1;
    return length <= kZIPathMaxLength;
}

// The string as UTF-8 in a path buffer; false when it does not fit.
static Boolean z_PathOfString(CFStringRef string, char *buffer)
{
    memset(buffer, 0, kZIPathBufferSize);
    return CFStringGetCString(string, buffer, kZIPathBufferSize, kCFStringEncodingUTF8);
}

// A UTF-8 name as a catalog name; false when it does not convert or is longer than 255.
static Boolean z_CatalogName(const char *name, HFSUniStr255 *out)
{
    CFStringRef string = CFStringCreateWithCString(NULL, name, kCFStringEncodingUTF8);
    if (string == NULL)
        return false;
    CFIndex length = CFStringGetLength(string);
    Boolean fits = length > 0 && length <= 255;
    if (fits) {
        CFStringGetCharacters(string, CFRangeMake(0, length), out->unicode);
        out->length = (UInt16)length;
    }
    CFRelease(string);
    return fits;
}

// Splits the destination path in its buffer into the parent folder's path (in `parent`) and the
// last component (pointing into `dest`), trailing "/" taken off. False when there is no last
// component to install as ("", "/", ".", "..").
static Boolean z_SplitDestination(char *dest, char *parent, const char **leaf)
{
    size_t length = strlen(dest);
    while (length > 1 && dest[length - 1] == '/')
        dest[--length] = '\0';
    char *slash = strrchr(dest, '/');
    const char *name = slash != NULL ? slash + 1 : dest;
    if (*name == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return false;
    memset(parent, 0, kZIPathBufferSize);
    if (slash == NULL)
        parent[0] = '.';
    else if (slash == dest)
        parent[0] = '/';
    else
        memcpy(parent, dest, (size_t)(slash - dest));
    *leaf = name;
    return true;
}

// Stage 1: the destination's parent folder, made when missing, through the layer: each missing
// folder above it with the default mode, the parent itself with 775, root and admin. 0 or -100.
static SInt32 z_MakeParentFolder(char *parent)
{
    FSRef parentRef;
    struct stat st;
    if (FSPathMakeRef((const UInt8 *)parent, &parentRef, NULL) == noErr)
        return noErr;
    size_t length = strlen(parent);
    for (size_t i = 1; i <= length; ++i) {
        if (parent[i] != '/' && parent[i] != '\0')
            continue;
        char saved = parent[i];
        parent[i] = '\0';
        if (XPLstat(parent, &st) != 0 && errno == ENOENT)
            (void)XPMkdir(parent, saved == '\0' ? kZIParentMode : 0777);
        parent[i] = saved;
    }
    Boolean isFolder = false;
    if (FSPathMakeRef((const UInt8 *)parent, &parentRef, &isFolder) != noErr || !isFolder)
        return -100;
    FSCatalogInfo info;
    if (FSGetCatalogInfo(&parentRef, kFSCatInfoPermissions, &info, NULL, NULL, NULL) == noErr) {
        FSPermissionInfo *permissions = (FSPermissionInfo *)info.permissions;
        permissions->userID = (UInt32)GET_ROOT_UID();
        permissions->groupID = (UInt32)GET_ADMIN_GID();
        permissions->mode = kZIParentMode;
        (void)z_FSSetCatalogInfo(&parentRef, kFSCatInfoPermissions, &info); // as chown's result
    }
    return noErr;
}

// Whether dest is the source itself or lies inside it: clearing the place would delete what is
// to be copied, and a folder would be copied into itself. A link at either end is taken as
// itself; a dest not there yet is looked at from its parent folder, which stage 1 made.
static Boolean z_DestinationInSource(const char *source, const char *dest, const char *parent)
{
    FSRef sourceRef, node;
    FSCatalogInfo info;

    if (FSPathMakeRefWithOptions((const UInt8 *)source, kFSPathMakeRefDoNotFollowLeafSymlink,
                                 &sourceRef, NULL) != noErr)
        return false;
    if (FSPathMakeRefWithOptions((const UInt8 *)dest, kFSPathMakeRefDoNotFollowLeafSymlink, &node,
                                 NULL) == noErr) {
        // A hard link of the source elsewhere is another name, which the install replaces.
        if (z_SameLink(&sourceRef, &node))
            return true;
        if (FSGetCatalogInfo(&node, kFSCatInfoNone, &info, NULL, NULL, &node) != noErr)
            return false;
    } else if (FSPathMakeRef((const UInt8 *)parent, &node, NULL) != noErr) {
        return false;
    }
    return z_IsWithin(&sourceRef, &node);
}

// A private folder in `parent`: a new name, mode 0700, the caller's. Its path goes into `path`.
static SInt32 z_MakePrivateFolder(const FSRef *parent, FSRef *folder, char *path)
{
    static unsigned long s_count = 0;
    FSCatalogInfo info;
    HFSUniStr255 name;
    char text[64];

    memset(&info, 0, sizeof info);
    FSPermissionInfo *permissions = (FSPermissionInfo *)info.permissions;
    permissions->userID = (UInt32)-1;
    permissions->groupID = (UInt32)-1;
    permissions->mode = kZIPrivateMode;
    OSErr err = dupFNErr;
    for (int tries = 0; err == dupFNErr && tries < 100; ++tries) {
        snprintf(text, sizeof text, ".xcod-install-%ld-%lu", (long)getpid(), ++s_count);
        if (!z_CatalogName(text, &name))
            return -100;
        err = FSCreateDirectoryUnicode(parent, name.length, name.unicode, kFSCatInfoPermissions,
                                       &info, folder, NULL, NULL);
    }
    if (err != noErr)
        return err;
    memset(path, 0, kZIPathBufferSize);
    err = FSRefMakePath(folder, (UInt8 *)path, kZIPathBufferSize);
    if (err != noErr)
        (void)FSDeleteObjects(folder);
    return err;
}

// Moves the item into the folder, a locked one unlocked for the move and locked again there.
static SInt32 z_MoveInto(const FSRef *item, const FSRef *folder)
{
    FSCatalogInfo info;
    FSRef moved;
    OSErr err = FSGetCatalogInfo(item, kFSCatInfoNodeFlags, &info, NULL, NULL, NULL);
    Boolean locked = err == noErr && (info.nodeFlags & kFSNodeLockedMask) != 0;
    if (locked) {
        info.nodeFlags &= ~kFSNodeLockedMask;
        err = FSSetCatalogInfo(item, kFSCatInfoNodeFlags, &info);
    }
    if (err == noErr)
        err = FSMoveObject(item, folder, &moved);
    if (err == noErr && locked) {
        info.nodeFlags |= kFSNodeLockedMask;
        err = FSSetCatalogInfo(&moved, kFSCatInfoNodeFlags, &info);
    }
    return err;
}

// Copies source as `leaf` into a private folder of `parent`, marks the copy there and moves it
// into `parent`. The private folder is gone afterwards, whatever happened.
static SInt32 z_CopyThroughPrivateFolder(XCodParamBlock *paramBlock, const char *source,
                                         const char *parent, const char *leaf, char *buffer)
{
    FSRef parentRef, privateRef, copy;
    HFSUniStr255 name;

    if (!z_CatalogName(leaf, &name))
        return -100;
    SInt32 result = FSPathMakeRef((const UInt8 *)parent, &parentRef, NULL);
    if (result == noErr)
        result = z_MakePrivateFolder(&parentRef, &privateRef, buffer);
    if (result != noErr)
        return result;
    // Times, mode and extended attributes kept; ownership is not taken from the payload: the
    // mark gives every item its owner.
    const char *const cpArgs[] = {"cp", "-R", "--preserve=mode,timestamps,xattr", "--", source,
                                  leaf, NULL};
    int status = -1;
    if (z_CommandFits(cpArgs))
        status = XPRunInPrivateFolder(cpArgs, buffer);
    if (status != 0)
        result = -100; // not started, or it did not end with status 0
    if (result == noErr)
        result = FSMakeFSRefUnicode(&privateRef, name.length, name.unicode, kTextEncodingUnknown,
                                    &copy) == noErr
                     ? noErr
                     : -100;
    if (result == noErr)
        result = z_SetDateAndPermissionTree(paramBlock, &copy);
    // Whatever another process put at the destination since it was cleared is the named item:
    // it is taken away as itself (a link is never followed), a few times at most.
    for (int tries = 0; result == noErr; ++tries) {
        FSRef planted;
        result = z_MoveInto(&copy, &parentRef);
        if (result != dupFNErr || tries == 8 ||
            FSMakeFSRefUnicode(&parentRef, name.length, name.unicode, kTextEncodingUnknown,
                               &planted) != noErr)
            break;
        result = FSDeleteObjects(&planted);
    }
    // Empty once the copy has moved; else what the tool or the mark left goes with it.
    if (FSDeleteObject(&privateRef) != noErr)
        (void)FSDeleteObjects(&privateRef);
    return result;
}

SInt32 InstallObject(XCodParamBlock *paramBlock, CFStringRef sourcePath, CFStringRef destPath)
{
    FSRef installed;
    const char *leaf = NULL;

    if (sourcePath == NULL || destPath == NULL)
        return -100;
    SInt32 result = -100;
    char *source = ZI_NewPathBuffer();
    char *dest = ZI_NewPathBuffer();
    char *parent = ZI_NewPathBuffer();
    char *work = ZI_NewPathBuffer();
    if (source != NULL && dest != NULL && parent != NULL && work != NULL &&
        z_PathOfString(destPath, dest) && z_SplitDestination(dest, parent, &leaf))
        result = z_MakeParentFolder(parent);
    if (result == noErr && !z_PathOfString(sourcePath, source))
        result = -100;
    if (result == noErr && z_DestinationInSource(source, dest, parent))
        result = kFSCopyDestInsideSourceErr;
    if (result == noErr) {
        // A copy stopped before its end (busy marks) is replaced whatever its date.
        Boolean keepNewer =
            !(FSPathMakeRefWithOptions((const UInt8 *)dest, kFSPathMakeRefDoNotFollowLeafSymlink,
                                       &installed, NULL) == noErr &&
              z_IsUnfinishedCopy(&installed));
        Boolean keptNewer = false;
        result = DeleteFile(paramBlock, dest, keepNewer, &keptNewer);
        if (result == noErr && !keptNewer)
            result = z_CopyThroughPrivateFolder(paramBlock, source, parent, leaf, work);
    }
    ZI_DisposePathBuffer(work);
    ZI_DisposePathBuffer(parent);
    ZI_DisposePathBuffer(dest);
    ZI_DisposePathBuffer(source);
    return result;
}
