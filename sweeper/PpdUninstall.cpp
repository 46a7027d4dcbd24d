// PPD removal: walks the installer's "PPD" folders of all fifteen languages and removes, for each
// file found there, the installed counterpart with ".gz" appended from the system PPD folder.
// Names come from a folder the user hands to the host, so every path is formed whole or not at
// all, and a symbolic link is handled as the link itself.
#include "PpdUninstall.h"
#include "ZI_FileUtils.h"
#include "ZI_InstallerSettings.h"
#include "ZI_Paths.h"
#include "ZI_Uninstall.h"

#include <stdlib.h>
#include <string.h>

// True when installFolder holds a folder (not a link to one) of the name that ends sourcePath;
// buffer (0x8000 bytes) takes its path.
static Boolean z_IsFolderAt(const char *sourcePath, const char *installFolder, char *buffer)
{
    FSRef ref;
    Boolean isFolder = false;
    return z_MakeInstallPath(sourcePath, installFolder, buffer) == noErr &&
           FSPathMakeRefWithOptions((const UInt8 *)buffer, kFSPathMakeRefDoNotFollowLeafSymlink,
                                    &ref, &isFolder) == noErr &&
           isFolder;
}

// Removes the counterpart of the installer item at sourcePath (a file, or a folder walked to its
// files) inside installFolder. The outcome of a folder is that of its last item.
static SInt32 z_DeletePPDs(XCodParamBlock *paramBlock, const char *sourcePath,
                           const char *installFolder)
{
    FSRef itemRef;
    FSCatalogInfo info;
    Boolean isDirectory = false;
    SInt32 result;

    char *newInstallFolder = ZI_NewPathBuffer();
    char *itemPath = ZI_NewPathBuffer();
    if (newInstallFolder == NULL || itemPath == NULL) {
        ZI_DisposePathBuffer(newInstallFolder);
        ZI_DisposePathBuffer(itemPath);
        return -100;
    }

    // The item itself: a link in the installer is never followed to its target.
    result = FSPathMakeRefWithOptions((const UInt8 *)sourcePath,
                                      kFSPathMakeRefDoNotFollowLeafSymlink, &itemRef, &isDirectory);
    if (result == noErr) {
        if (FSGetCatalogInfo(&itemRef, kFSCatInfoSettableInfo, &info, NULL, NULL, NULL) == noErr)
            isDirectory = (info.nodeFlags & kFSNodeIsDirectoryMask) != 0;

        if (isDirectory) {
            FSRef **items = NULL;
            ItemCount count = 0;
            Boolean changed = false;
            const char *lastSlash = strrchr(sourcePath, '/');
            const char *folderName = lastSlash != NULL ? lastSlash + 1 : sourcePath;

            if (ZI_AppendPath(newInstallFolder, installFolder) ||
                ZI_AppendPath(newInstallFolder, "/") || ZI_AppendPath(newInstallFolder, folderName))
                result = errFSNameTooLong;
            else
                result = FSGetDirectoryItems(&itemRef, &items, &count, &changed);
            if (result == noErr) {
                for (ItemCount i = 0; i < count; ++i) {
                    result = FSRefMakePath(&(*items)[i], (UInt8 *)itemPath, kZIPathBufferSize);
                    if (result == noErr)
                        result = z_DeletePPDs(paramBlock, itemPath, newInstallFolder);
                }
                DisposeHandle((Handle)items);
            }
        } else {
            // N is installed as N.gz, whatever N ends in. A folder of that name is no installed
            // PPD file: it stays, with what it holds.
            if (ZI_AppendPath(itemPath, sourcePath) || ZI_AppendPath(itemPath, ".gz"))
                result = errFSNameTooLong;
            else if (z_IsFolderAt(itemPath, installFolder, newInstallFolder))
                result = noErr;
            else
                result = UninstallFile(paramBlock, itemPath, installFolder);
        }
    }

    ZI_DisposePathBuffer(newInstallFolder);
    ZI_DisposePathBuffer(itemPath);
    return result;
}

SInt32 PpdDirUninstallProc(XCodParamBlock *paramBlock)
{
    char *folderPath = ZI_NewPathBuffer();
    char *itemPath = ZI_NewPathBuffer();
    if (folderPath == NULL || itemPath == NULL) {
        ZI_DisposePathBuffer(folderPath);
        ZI_DisposePathBuffer(itemPath);
        return -100;
    }

    SInt32 result = noErr;
    for (UInt32 index = 0; index < kLanguageDirCount && result == noErr; ++index) {
        FSRef folderRef;
        FSRef **items = NULL;
        ItemCount count = 0;
        Boolean changed = false;

        result = GetInstallerParentDirPath(paramBlock, folderPath);
        if (result != noErr)
            break;
        // A cut language folder fills the buffer, so the "/PPD" after it reports the cut too.
        AddLanguageDir(folderPath, index);
        if (ZI_AppendPath(folderPath, "/PPD")) {
            result = errFSNameTooLong;
            break;
        }

        result = FSPathMakeRef((const UInt8 *)folderPath, &folderRef, NULL);
        if (result == fnfErr) {
            result = noErr; // this language ships no PPD files
            continue;
        }
        if (result != noErr)
            break;

        // A "PPD" that cannot be listed (a file of that name, say) is passed over.
        if (FSGetDirectoryItems(&folderRef, &items, &count, &changed) != noErr)
            continue;
        for (ItemCount i = 0; i < count; ++i) {
            if (FSRefMakePath(&(*items)[i], (UInt8 *)itemPath, kZIPathBufferSize) != noErr)
                continue;
            result = z_DeletePPDs(paramBlock, itemPath, kSystemPPDFolderPath);
        }
        DisposeHandle((Handle)items);
    }

    ZI_DisposePathBuffer(folderPath);
    ZI_DisposePathBuffer(itemPath);
    return result;
}
