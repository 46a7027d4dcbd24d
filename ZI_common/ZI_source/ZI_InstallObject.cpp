// InstallObject: the destination's parent made with the folder-creation tool, the place cleared
// with DeleteFile, the object copied with the copy tool, and the copy marked. Each tool runs as a
// child process given an argument vector (each path one argument, after "--" so that no name is
// read as an option); its standard output is a pipe closed unread, and only the effect on disk
// tells whether it did its work.
#include "ZI_InstallObject.h"
#include "FSCopyObject.h"
#include "ZI_FileUtils.h"
#include "ZI_Paths.h"
#include "ZI_Stamp.h"
#include "ZI_Uninstall.h"

#include <posix/XcodPosix.h>

#include <string.h>

// A command line, as the tool would be told it, must fit in a path buffer.
static Boolean z_CommandFits(const char *const argv[])
{
    size_t length = 0;
    for (int i = 0; argv[i] != NULL; ++i)
        length += strlen(argv[i]) + 1;
    return length <= kZIPathMaxLength;
}

// Runs the tool to its end. False when it cannot be started.
static Boolean z_RunTool(const char *const argv[])
{
    if (!z_CommandFits(argv))
        return false;
    XPChild *child = XPPopenRead(argv);
    if (child == NULL)
        return false;
    (void)XPPclose(child);
    return true;
}

// The string as UTF-8 in a path buffer; false when it does not fit.
static Boolean z_PathOfString(CFStringRef string, char *buffer)
{
    memset(buffer, 0, kZIPathBufferSize);
    return CFStringGetCString(string, buffer, kZIPathBufferSize, kCFStringEncodingUTF8);
}

// Stage 1: the destination's parent folder, made when missing. 0 or -100.
static SInt32 z_MakeParentFolder(CFStringRef destPath)
{
    FSRef parentRef;
    SInt32 result = -100;

    char *buffer = ZI_NewPathBuffer();
    if (buffer == NULL)
        return -100;
    CFURLRef destURL = CFURLCreateWithFileSystemPath(NULL, destPath, kCFURLPOSIXPathStyle, true);
    CFURLRef parentURL =
        destURL != NULL ? CFURLCreateCopyDeletingLastPathComponent(NULL, destURL) : NULL;
    if (parentURL != NULL && CFURLGetFSRef(parentURL, &parentRef)) {
        result = 0;
    } else if (parentURL != NULL) {
        CFStringRef parentPath = CFURLCopyFileSystemPath(parentURL, kCFURLPOSIXPathStyle);
        if (parentPath != NULL && z_PathOfString(parentPath, buffer)) {
            const char *const mkdirArgs[] = {"mkdir", "-p", "-m", "775", "--", buffer, NULL};
            if (z_RunTool(mkdirArgs) && CFURLGetFSRef(parentURL, &parentRef)) {
                result = 0;
                memset(buffer, 0, kZIPathBufferSize);
                if (FSRefMakePath(&parentRef, (UInt8 *)buffer, kZIPathBufferSize) == noErr)
                    (void)XPChown(buffer, GET_ROOT_UID(), GET_ADMIN_GID());
            }
        }
        if (parentPath != NULL)
            CFRelease(parentPath);
    }
    if (parentURL != NULL)
        CFRelease(parentURL);
    if (destURL != NULL)
        CFRelease(destURL);
    ZI_DisposePathBuffer(buffer);
    return result;
}

// Marks the copy at dest. A symbolic link copied there is marked itself: what it points at was
// not copied and is not the installer's. -100 when nothing stands at dest.
static SInt32 z_MarkCopy(XCodParamBlock *paramBlock, const char *dest)
{
    FSRef copy;
    Boolean isFolder = false;
    if (FSPathMakeRefWithOptions((const UInt8 *)dest, kFSPathMakeRefDoNotFollowLeafSymlink, &copy,
                                 &isFolder) != noErr)
        return -100;
    if (!isFolder)
        return z_SetDateAndPermission(paramBlock, &copy);
    return z_SetDateAndPermissionObjects(paramBlock, dest);
}

// Whether dest is the source itself or lies inside it: clearing the place would delete what is
// to be copied, and a folder would be copied into itself. A link at either end is taken as
// itself; a dest not there yet is looked at from its parent folder, which stage 1 made.
static Boolean z_DestinationInSource(const char *source, char *dest)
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
    } else {
        char *slash = strrchr(dest, '/');
        if (slash == NULL)
            return false;
        *slash = '\0';
        OSStatus err = FSPathMakeRef((const UInt8 *)dest, &node, NULL);
        *slash = '/';
        if (err != noErr)
            return false;
    }
    return z_IsWithin(&sourceRef, &node);
}

// Stage 2: clear the place, copy, mark.
static SInt32 z_CopyObject(XCodParamBlock *paramBlock, CFStringRef sourcePath, CFStringRef destPath)
{
    SInt32 result = -100;
    char *source = ZI_NewPathBuffer();
    char *dest = ZI_NewPathBuffer();
    if (source != NULL && dest != NULL && z_PathOfString(sourcePath, source) &&
        z_PathOfString(destPath, dest)) {
        Boolean keptNewer = false;
        result = z_DestinationInSource(source, dest)
                     ? (SInt32)kFSCopyDestInsideSourceErr
                     : DeleteFile(paramBlock, dest, true, &keptNewer);
        if (result == noErr && !keptNewer) {
            const char *const cpArgs[] = {"cp", "-R",   "-p", "--preserve=xattr",
                                          "--", source, dest, NULL};
            result = z_RunTool(cpArgs) ? z_MarkCopy(paramBlock, dest) : -100;
        }
    }
    ZI_DisposePathBuffer(dest);
    ZI_DisposePathBuffer(source);
    return result;
}

SInt32 InstallObject(XCodParamBlock *paramBlock, CFStringRef sourcePath, CFStringRef destPath)
{
    if (sourcePath == NULL || destPath == NULL)
        return -100;
    SInt32 result = z_MakeParentFolder(destPath);
    if (result != noErr)
        return result;
    return z_CopyObject(paramBlock, sourcePath, destPath);
}
