// The Folder Manager over the emulated startup volume: the user's folders below /Users/<name>
// (the Trash is its .Trash), the local domain's below /Library, the system's below /System.
#include <CarbonCore/Folders.h>

#include "FilesInternal.h"

#include <posix/PosixInternal.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

using namespace fm;

namespace
{

// The Mac path of a folder type in a domain; "" when the domain has no such folder.
std::string FolderPath(SInt16 domain, OSType type)
{
    char home[1024];
    bool haveHome = XPUserHomePath(home, sizeof home) == 0;
    std::string user = haveHome ? home : "";
    // A disk-like value (kOnSystemDisk, kOnAppropriateDisk, the startup volume's number or 0)
    // searches the user's folders first and may then fall through to the local table. kUserDomain
    // itself never reaches that table.
    bool userDomain = domain == kUserDomain || domain == kOnSystemDisk ||
                      domain == kOnAppropriateDisk || domain == StartupVolume() || domain == 0;
    if (userDomain) {
        switch (type) {
        case kTrashFolderType:
            // With no home known, this and the other home-based types return "" at once instead of
            // breaking out, so a user's Preferences request never turns into the shared
            // /Library/Preferences.
            return haveHome ? user + "/.Trash" : "";
        case kDesktopFolderType:
            return haveHome ? user + "/Desktop" : "";
        case kDocumentsFolderType:
            return haveHome ? user + "/Documents" : "";
        case kCurrentUserFolderType:
            return user;
        case kPreferencesFolderType:
            return haveHome ? user + "/Library/Preferences" : "";
        case kApplicationSupportFolderType:
            return haveHome ? user + "/Library/Application Support" : "";
        case kFontsFolderType:
            return haveHome ? user + "/Library/Fonts" : "";
        case kTemporaryFolderType: {
            const char *tmp = xp::Setting(xp::kSettingTemporaryFolder);
            // Only a setting that is an absolute path is used; an unset, empty or relative one
            // gives /tmp.
            return tmp != nullptr && *tmp == '/' ? tmp : "/tmp";
        }
        default:
            break;
        }
        // These two types depend on how the caller asked: kDomainLibraryFolderType is the home's
        // Library for kUserDomain, but /Library for kOnSystemDisk, which skips this block. The
        // closing return keeps types unknown to the user domain out of the local table.
        if (domain == kUserDomain) {
            if (type == kDomainLibraryFolderType)
                return haveHome ? user + "/Library" : "";
            if (type == kApplicationsFolderType)
                return haveHome ? user + "/Applications" : "";
            return "";
        }
    }
    if (domain == kLocalDomain || userDomain) {
        switch (type) {
        case kDomainLibraryFolderType:
            return "/Library";
        case kPreferencesFolderType:
            return "/Library/Preferences";
        case kApplicationSupportFolderType:
            return "/Library/Application Support";
        case kFontsFolderType:
            return "/Library/Fonts";
        case kApplicationsFolderType:
            return "/Applications";
        case kUsersFolderType:
            return "/Users";
        case kSystemFolderType:
            // Reached with userDomain set only for the disk-like values, which stand for the whole
            // disk and so have a /System; kLocalDomain has none.
            return userDomain ? "/System" : "";
        case kVolumeRootFolderType:
            return "/";
        default:
            return "";
        }
    }
    if (domain == kSystemDomain) {
        switch (type) {
        case kSystemFolderType:
            return "/System";
        case kDomainLibraryFolderType:
            return "/System/Library";
        case kFontsFolderType:
            return "/System/Library/Fonts";
        case kPreferencesFolderType:
            return "/System/Library/Preferences";
        default:
            return "";
        }
    }
    return "";
}

// Makes the folder and the missing folders above it (mode 0700 for the Trash, else 0755). The
// user's home is never made: a user folder needs the home to exist.
OSErr MakeFolders(const std::string &path, mode_t mode)
{
    char home[1024];
    if (XPUserHomePath(home, sizeof home) == 0) {
        size_t n = strlen(home);
        // The character after the prefix must end the path or be a slash, so that with a home of
        // /Users/ann the path /Users/anna/Desktop is not taken to lie inside it.
        if (path.compare(0, n, home) == 0 && (path.size() == n || path[n] == '/')) {
            struct stat st;
            if (XPStat(home, &st) != 0 || !S_ISDIR(st.st_mode))
                return fnfErr;
        }
    }
    std::string partial;
    // Starts past the leading slash, so the root is not tried as an empty name. For
    // "/Library/Fonts" the first turn finds the slash at 8 and makes "/Library"; the second finds
    // none, takes j = 14 and makes the whole path; i = 15 then ends the loop.
    size_t i = 1;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos)
            j = path.size();
        partial = path.substr(0, j);
        // EEXIST is expected for the folders already there, and covers one that appears meanwhile.
        // Only the last folder gets `mode`, so a private mode is not applied to its parents.
        if (XPMkdir(partial.c_str(), j == path.size() ? mode : 0755) != 0 && errno != EEXIST)
            return ErrFromErrno(errno);
        i = j + 1;
    }
    return noErr;
}

} // namespace

extern "C" {

// Maps the type to a path, resolves it and, if asked, makes what is missing. foundRef is filled
// only after the path has proved to be a folder.
OSErr FSFindFolder(SInt16 vRefNum, OSType folderType, Boolean createFolder, FSRef *foundRef)
{
    FM_INJECT("FSFindFolder");
    if (foundRef == nullptr)
        return paramErr;
    std::string path = FolderPath(vRefNum, folderType);
    if (path.empty())
        return fnfErr;
    Node node;
    OSErr err = ResolvePath(path, true, &node);
    if (err == fnfErr && createFolder) {
        err = MakeFolders(path, folderType == kTrashFolderType ? 0700 : 0755);
        // The first lookup found nothing, so the new folder has to be resolved again to fill
        // `node`.
        if (err == noErr)
            err = ResolvePath(path, true, &node);
    }
    // A missing parent is reported like a missing folder, so callers see one code for both.
    if (err != noErr)
        return err == dirNFErr ? (OSErr)fnfErr : err;
    // Something other than a folder may hold the name; MakeFolders does not notice, as it accepts
    // EEXIST.
    if (!node.st.isDir())
        return fnfErr;
    MakeRef(node, foundRef);
    return noErr;
}

// The older form of the call: FSFindFolder does the search and creation, then the reference is
// turned into a volume and directory number. Either result pointer may be null, and neither is
// written on failure.
OSErr FindFolder(SInt16 vRefNum, OSType folderType, Boolean createFolder, SInt16 *foundVRefNum,
                 SInt32 *foundDirID)
{
    FSRef ref;
    OSErr err = FSFindFolder(vRefNum, folderType, createFolder, &ref);
    if (err != noErr)
        return err;
    FSCatalogInfo info;
    err = FSGetCatalogInfo(&ref, kFSCatInfoVolume | kFSCatInfoNodeID, &info, nullptr, nullptr,
                           nullptr);
    if (err != noErr)
        return err;
    if (foundVRefNum != nullptr)
        *foundVRefNum = info.volume;
    if (foundDirID != nullptr)
        *foundDirID = (SInt32)info.nodeID;
    return noErr;
}

} // extern "C"
