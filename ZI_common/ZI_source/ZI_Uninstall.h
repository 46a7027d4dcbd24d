// Removing what the installer put on the disk: the installed counterpart of a shipped item, or
// one installed item by its path. A busy item goes to the current user's Trash instead, under a
// time-stamped name when the Trash already holds its own.
#ifndef ZI_UNINSTALL_H
#define ZI_UNINSTALL_H

#include <Carbon/Carbon.h>
#include "XCodParamBlock.h"

// Removes the item named like sourcePath's last component inside installFolder, whatever its
// dates. A ".DS_Store" source is skipped. 0 when it is gone or was never there; -100 for a null
// argument or when no path buffer can be had; errFSNameTooLong when the install path would pass
// 0x7fff bytes (nothing is then touched); bdNamErr when the source's last component is empty,
// "." or ".." (it names no item); else the error of DeleteFile.
SInt32 UninstallFile(XCodParamBlock *paramBlock, const char *sourcePath, const char *installFolder);

// Removes the item at installPath (a file, or a folder with all it holds). A symbolic link there
// is removed itself; its target is left alone. With keepNewer, an item created after the stamp
// date stays and *keptNewer (may be null) turns true. A busy item is moved to the user's Trash.
// 0 when the item is gone, in the Trash, never was there or was kept as newer; else the File
// Manager's error, or -100 for a null path or when a name string cannot be had.
SInt32 DeleteFile(XCodParamBlock *paramBlock, const char *installPath, Boolean keepNewer,
                  Boolean *keptNewer);

// DeleteFile of the item a reference names (a link as itself), the reference taken as the path's
// look-up would have given it.
SInt32 z_DeleteItem(XCodParamBlock *paramBlock, const FSRef *item, Boolean keepNewer,
                    Boolean *keptNewer);

#endif
