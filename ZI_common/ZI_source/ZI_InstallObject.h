// Installing a file or folder under an exact destination path with the system's copy tool, run as
// a child process without a shell in a private folder, then marking what was copied.
#ifndef ZI_INSTALLOBJECT_H
#define ZI_INSTALLOBJECT_H

#include <Carbon/Carbon.h>
#include "XCodParamBlock.h"

// Installs sourcePath as destPath (POSIX paths; destPath names the object itself). Missing parent
// folders are made (the immediate one with mode 775, owner root, group admin; those above it
// with the default mode); a destination created after the stamp date is left in place unless it
// carries the copy engine's busy marks; otherwise it is removed first (to the Trash if busy). The
// copy tool copies into a private folder beside the destination, keeping times, mode and extended
// attributes (not the payload's owner); the copy is marked there and moved onto the destination,
// which shows nothing before it is whole and marked. 0 when installed or kept; -100 for a null
// argument, a path or command that does not fit or convert, a tool that cannot start or fails, or
// a folder or copy missing after its step; -1234 for a destination inside the source; else the
// error of DeleteFile, of the private folder, of the marking or of the move.
SInt32 InstallObject(XCodParamBlock *paramBlock, CFStringRef sourcePath, CFStringRef destPath);

#endif
