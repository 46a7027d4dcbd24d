// The Folder Manager: where the system's special folders are, by domain and folder type. The
// user's home is /Users/<name> (name: the login name, else the password entry's name of the real
// user id), the user's Trash /Users/<name>/.Trash.
#ifndef XCOD_FOLDERS_H
#define XCOD_FOLDERS_H

#include <CarbonCore/Files.h>

XCOD_EXTERN_C_BEGIN

// Domains (the vRefNum argument).
enum {
    kOnSystemDisk = -32768,
    kOnAppropriateDisk = -32767,
    kSystemDomain = -32766,
    kLocalDomain = -32765,
    kNetworkDomain = -32764,
    kUserDomain = -32763,
    kClassicDomain = -32762
};

enum { kCreateFolder = TRUE, kDontCreateFolder = FALSE };

// Folder types.
enum {
    kSystemFolderType = 0x6D616373,             // 'macs'
    kTrashFolderType = 0x74727368,              // 'trsh'
    kDesktopFolderType = 0x6465736B,            // 'desk'
    kDocumentsFolderType = 0x646F6373,          // 'docs'
    kPreferencesFolderType = 0x70726566,        // 'pref'
    kTemporaryFolderType = 0x74656D70,          // 'temp'
    kApplicationSupportFolderType = 0x61737570, // 'asup'
    kDomainLibraryFolderType = 0x646C6962,      // 'dlib'
    kCurrentUserFolderType = 0x63757372,        // 'cusr'
    kUsersFolderType = 0x75737273,              // 'usrs'
    kApplicationsFolderType = 0x61707073,       // 'apps'
    kVolumeRootFolderType = 0x726F6F74,         // 'root'
    kFontsFolderType = 0x666F6E74               // 'font'
};

// The folder of `folderType` in `vRefNum`'s domain. With kDontCreateFolder a missing folder
// answers fnfErr; with kCreateFolder it is made (its parent must exist). paramErr for a null
// result; a type the domain does not have answers fnfErr.
XCOD_API OSErr FSFindFolder(SInt16 vRefNum, OSType folderType, Boolean createFolder,
                            FSRef *foundRef);
// The same as volume reference number and folder id.
XCOD_API OSErr FindFolder(SInt16 vRefNum, OSType folderType, Boolean createFolder,
                          SInt16 *foundVRefNum, SInt32 *foundDirID);

XCOD_EXTERN_C_END

#endif
