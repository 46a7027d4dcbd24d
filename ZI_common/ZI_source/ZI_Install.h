// Installing what the installer ships, a file or a folder tree, into a target folder through the
// copy engine: item by item, ".DS_Store" files never installed, "osver_" folders installed only
// on matching systems and without a folder of their own, newer installed files kept.
#ifndef ZI_INSTALL_H
#define ZI_INSTALL_H

#include <Carbon/Carbon.h>
#include "XCodParamBlock.h"

enum {
    kInstallStandard = 0, // newer installed files kept; copies get the installer's mark
    kInstallUpdate = 1    // replaced only by a newer source; copies keep its dates, mode 0775
};

enum { kZIUpdateMode = 0775 };

// Installs sourcePath (a POSIX path) into installFolder under the source's name; installMode 1
// is the update mode, any other value the standard one. A symbolic link is installed as itself,
// unless it leads to a folder, which is then walked under the link's name. A folder is walked:
// new folders get the mark, existing ones stay as they are, and a failing item does not stop the
// walk (the result is the last failure, a folder that cannot be listed or made included; 0 when
// every item was installed). 0, -100 when a path buffer cannot be had, or the error of the item:
// making its reference, reading its catalog information, deleting the installed file (fBsyErr in
// update mode for a busy one), copying or marking (a copy whose mark fails is removed).
SInt32 InstallFile(XCodParamBlock *paramBlock, const char *sourcePath, const char *installFolder,
                   SInt32 installMode);

// InstallFile for a caller whose sources another user may change while it runs (the settings
// lists): a symbolic link to a folder is followed only when the folder it leads to lies inside
// withinFolder (a POSIX path) at the moment it is followed, else nothing of that item is
// installed and the install answers -100 (the other items are installed). Null withinFolder: as
// InstallFile.
SInt32 InstallFileWithin(XCodParamBlock *paramBlock, const char *sourcePath,
                         const char *installFolder, SInt32 installMode, const char *withinFolder);

// The standard install of one file: the place cleared with DeleteFile (a newer installed file is
// kept and the result is 0; an unfinished copy, with the copy engine's busy marks, is replaced),
// the file (a link as itself) copied with the copy engine and marked.
SInt32 z_FileCopy(XCodParamBlock *paramBlock, const char *sourcePath, const char *installFolder);

// True when the running system passes the condition of an "osver_" folder name ("osver_l1050":
// 10.5 or later); false for any other name.
Boolean z_OSVersionFolderMatches(const char *name);

#endif
