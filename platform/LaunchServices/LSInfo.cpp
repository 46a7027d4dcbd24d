// LSCopyItemInfoForRef over the File Manager: the kind of an item is read from its node flags,
// Finder information and name, the way the Finder tells bundles and applications apart.
#include <LaunchServices/LSInfo.h>

#include <cstring>

namespace
{

// Folder extensions that make a folder a bundle that the Finder shows as one item.
const char *const kBundleExtensions[] = {
    "app",        "bundle",      "framework", "plugin",  "kext", "pkg",
    "mpkg",       "component",   "prefPane",  "saver",   "wdgt", "xpc",
    "mdimporter", "qlgenerator", "action",    "service", "rtfd", "docset",
};

inline UniChar AsciiLower(UniChar c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<UniChar>(c - 'A' + 'a') : c;
}

// True when name[from, length) equals the ASCII text `ext`, case ignored.
bool ExtensionIs(const HFSUniStr255 &name, UInt16 from, const char *ext)
{
    size_t n = strlen(ext);
    if (static_cast<size_t>(name.length - from) != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        if (AsciiLower(name.unicode[from + i]) != AsciiLower(static_cast<UniChar>(ext[i])))
            return false;
    }
    return true;
}

// Index just past the last "." of the name, or 0 when the name has no extension (no dot, or the
// only dot is the first character of an invisible name, or the name ends in a dot).
UInt16 ExtensionStart(const HFSUniStr255 &name)
{
    for (UInt16 i = name.length; i > 1; --i) {
        if (name.unicode[i - 1] == '.')
            return i < name.length ? i : 0;
    }
    return 0;
}

bool IsBundleExtension(const HFSUniStr255 &name, UInt16 extStart)
{
    if (extStart == 0)
        return false;
    for (const char *ext : kBundleExtensions) {
        if (ExtensionIs(name, extStart, ext))
            return true;
    }
    return false;
}

OSType BigEndianType(const UInt8 *p)
{
    return (static_cast<OSType>(p[0]) << 24) | (static_cast<OSType>(p[1]) << 16) |
           (static_cast<OSType>(p[2]) << 8) | p[3];
}

} // namespace

extern "C" XCOD_API OSStatus LSCopyItemInfoForRef(const FSRef *inItemRef,
                                                  LSRequestedInfo inWhichInfo,
                                                  LSItemInfoRecord *outItemInfo)
{
    if (inItemRef == nullptr || outItemInfo == nullptr)
        return paramErr;
    memset(outItemInfo, 0, sizeof *outItemInfo);

    FSCatalogInfo info;
    HFSUniStr255 name;
    OSErr err = FSGetCatalogInfo(inItemRef, kFSCatInfoNodeFlags | kFSCatInfoFinderInfo, &info,
                                 &name, nullptr, nullptr);
    if (err != noErr)
        return err;

    const bool isFolder = (info.nodeFlags & kFSNodeIsDirectoryMask) != 0;
    const UInt16 extStart = ExtensionStart(name);
    // The layer keeps Finder information in host order in memory.
    const FileInfo *fileInfo = reinterpret_cast<const FileInfo *>(info.finderInfo);
    const FolderInfo *folderInfo = reinterpret_cast<const FolderInfo *>(info.finderInfo);
    const UInt16 finderFlags = isFolder ? folderInfo->finderFlags : fileInfo->finderFlags;
    const OSType fileType = isFolder ? 0 : fileInfo->fileType;
    const OSType creator = isFolder ? 0 : fileInfo->fileCreator;

    const bool wantsFlags =
        (inWhichInfo & (kLSRequestBasicFlagsOnly | kLSRequestAppTypeFlags | kLSRequestAllFlags)) !=
        0;
    if (wantsFlags) {
        LSItemInfoFlags flags = 0;
        if (isFolder) {
            flags |= kLSItemInfoIsContainer;
            if (IsBundleExtension(name, extStart))
                flags |= kLSItemInfoIsPackage;
            if (extStart != 0 && ExtensionIs(name, extStart, "app"))
                flags |= kLSItemInfoIsApplication;
        } else {
            flags |= kLSItemInfoIsPlainFile;
            if (fileType == BigEndianType(reinterpret_cast<const UInt8 *>("APPL")))
                flags |= kLSItemInfoIsApplication;
            if (fileType == BigEndianType(reinterpret_cast<const UInt8 *>("slnk")) &&
                creator == BigEndianType(reinterpret_cast<const UInt8 *>("rhap")))
                flags |= kLSItemInfoIsSymlink;
            if (finderFlags & kIsAlias)
                flags |= kLSItemInfoIsAliasFile;
        }
        if ((finderFlags & kIsInvisible) || (name.length > 0 && name.unicode[0] == '.'))
            flags |= kLSItemInfoIsInvisible;
        if ((flags & kLSItemInfoIsApplication) && !(inWhichInfo & kLSRequestBasicFlagsOnly) &&
            (inWhichInfo & (kLSRequestAppTypeFlags | kLSRequestAllFlags)))
            flags |= kLSItemInfoIsNativeApp;
        outItemInfo->flags = flags;
    }

    if (inWhichInfo & kLSRequestTypeCreator) {
        outItemInfo->filetype =
            isFolder ? BigEndianType(reinterpret_cast<const UInt8 *>("fold")) : fileType;
        outItemInfo->creator = creator;
    }

    if ((inWhichInfo & kLSRequestExtension) && extStart != 0) {
        outItemInfo->extension =
            CFStringCreateWithCharacters(nullptr, name.unicode + extStart, name.length - extStart);
        if (outItemInfo->extension == nullptr) {
            memset(outItemInfo, 0, sizeof *outItemInfo);
            return memFullErr;
        }
    }
    return noErr;
}
