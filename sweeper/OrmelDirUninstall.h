// The maker folder uninstall: the driver's install directory goes from the maker's folder with
// everything in it.
#ifndef SWEEPER_ORMELDIRUNINSTALL_H
#define SWEEPER_ORMELDIRUNINSTALL_H

#include <Carbon/Carbon.h>
#include "XCodParamBlock.h"

// The maker's folder, which holds the install directories of the maker's products.
#define kMakerFolderPath "/Library/Printers/Ormel"

// Removes the item of the maker folder named like the last component of the install directory
// path ("InstallDir" A/B removes B), with everything in it; a busy item goes to the user's Trash.
// 0 when it is gone or was not there; -100 when no buffer can be had or "InstallDir" is unset;
// paramErr, with nothing removed, when the value leaves no item of the maker folder to remove (it
// is empty, ends in "/", or its last component is "." or ".."), since removing the maker folder
// or what is above it would take other products' files; else the error of UninstallFile.
SInt32 OrmelDirUninstallProc(XCodParamBlock *paramBlock);

#endif
