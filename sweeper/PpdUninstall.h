// The PPD removal of an uninstall run: the installed ".gz" counterparts of the PPD files that
// the installer ships in its language folders go from the system PPD folder.
#ifndef SWEEPER_PPDUNINSTALL_H
#define SWEEPER_PPDUNINSTALL_H

#include <Carbon/Carbon.h>
#include "XCodParamBlock.h"

// The system PPD folder that holds the installed counterparts.
#define kSystemPPDFolderPath "/Library/Printers/PPDs/Contents/Resources"

// For every item in the "PPD" folder of each of the fifteen language folders of the installer
// (index 0 "Japanese" first), removes the file of the same name with ".gz" appended at the same
// relative place in the system PPD folder; folders there stay. A symbolic link in a "PPD" folder
// counts as a file: its own counterpart is removed and its target is never read. A language
// without a "PPD" folder, or whose "PPD" folder cannot be listed, is passed over. The outcome of a
// language is that of its last item; the first language that ends with an error ends the walk
// with that error. -100 when no path buffer can be had.
SInt32 PpdDirUninstallProc(XCodParamBlock *paramBlock);

#endif
