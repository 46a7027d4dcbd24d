// Installing a file or folder under an exact destination path with the system's folder-creation
// and copy tools, run as child processes without a shell, then marking what was copied.
#ifndef ZI_INSTALLOBJECT_H
#define ZI_INSTALLOBJECT_H

#include <Carbon/Carbon.h>
#include "XCodParamBlock.h"

// Installs sourcePath as destPath (POSIX paths; destPath names the object itself). A missing
// parent folder is made (mode 775, owner root, group admin; the folders above it as the tool
// makes them); a destination created after the stamp date is left in place; an older one is
// removed first (to the Trash if busy). The copy keeps times, mode, owner, group and extended
// attributes, and then carries the installer's mark throughout. 0 when installed or kept; -100
// for a null argument, a path or command that does not fit or convert, a tool that cannot start,
// or a folder or destination missing after its tool ran; else the error of DeleteFile or of the
// marking.
SInt32 InstallObject(XCodParamBlock *paramBlock, CFStringRef sourcePath, CFStringRef destPath);

#endif
