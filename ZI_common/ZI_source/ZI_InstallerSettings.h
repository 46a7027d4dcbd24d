// Installer settings: the installer folder (the folder that holds the installer application),
// its language folders, the paths of its settings files and of the localized text file, and the
// loader that turns a property-list file into a Core Foundation object.
//
// Results: 0, a File Manager result passed up unchanged, or -100 for a missing argument, a
// selector without a file, an allocation failure, or a file that cannot be read or parsed.
#ifndef ZI_INSTALLERSETTINGS_H
#define ZI_INSTALLERSETTINGS_H

#include <Carbon/Carbon.h>
#include "XCodParamBlock.h"

// The settings files, by selector (z_CreateFileListPath, GetPropertyListForSetting).
enum {
    kSettingInstallFilesList = 0,    // "/settings/InstallFilesList.plist"
    kSettingUninstallFilesList = 1,  // "/settings/UninstallFilesList.plist"
    kSettingSetVersionFilesList = 2, // "/settings/SetVersionFilesList.plist"
    kSettingInstallerText = 3        // language folder + "/InstallerTxt/txt.plist"
};

// The language folders that AddLanguageDir visits, indexes 0 to kLanguageDirCount - 1.
enum { kLanguageDirCount = 15 };

// The folder four levels above the object spec names (the installer's executable: MacOS folder,
// Contents folder, application bundle, installer folder). folderOut is written only on success.
// 0, -100 for a null argument, or the File Manager's error.
OSStatus GetInstallerParentDirRef(const FSSpec *spec, FSRef *folderOut);

// The installer folder's POSIX path, written over what path (a path buffer) held. 0, -100 for a
// null argument, or the File Manager's error (path is then not written).
OSStatus GetInstallerParentDirPath(XCodParamBlock *paramBlock, char *path);

// Appends the language folder with this index ("/Japanese", "/English", "/francais", ...); an
// index of kLanguageDirCount or more leaves path unchanged. The append is bounded as every path
// append is, and cut silently: a caller that needs the whole path appends further text with
// ZI_AppendPath, which then reports the cut.
void AddLanguageDir(char *path, UInt32 index);

// path holds the installer folder's path; appends the folder of the block's languageCode and
// "/InstallerTxt/txt.plist". When that file cannot be found, the buffer is cleared and filled
// with the English text file's path instead (not tested: a missing English file shows when it is
// read). 0, -100 for a null argument, or the error of GetInstallerParentDirPath.
OSStatus z_GetLanguageFilePath(XCodParamBlock *paramBlock, char *path);

// The path of the settings file the selector names, written into path. 0, -100 for a null
// argument or an unknown selector (path then holds the installer folder's path), or an error.
OSStatus z_CreateFileListPath(XCodParamBlock *paramBlock, UInt32 selector, char *path);

// Reads and parses the property-list file at the POSIX path (XML in UTF-8, or in UTF-16 with a
// byte-order mark, or binary). 0 when a property list was made: the caller owns *listOut and
// releases it with CFRelease. -100 otherwise; *listOut is then null if parsing was attempted,
// untouched if not.
OSStatus z_GetPropertyList(const char *path, CFPropertyListRef *listOut);

// z_CreateFileListPath and z_GetPropertyList in one, with a path buffer of its own.
OSStatus GetPropertyListForSetting(XCodParamBlock *paramBlock, UInt32 selector,
                                   CFPropertyListRef *listOut);

#endif
