// The host's installer variables and the install directory built from "InstallDir": the maker's
// printer folder "/Library/Printers/Ormel/" followed by the variable's text.
#ifndef ZI_INSTALLDIR_H
#define ZI_INSTALLDIR_H

#include <Carbon/Carbon.h>
#include "XCodParamBlock.h"

#define kInstallDirPrefix "/Library/Printers/Ormel/"

// Asks the host for a variable (variableName: a Pascal string). *valueOut receives the host's
// handle, or null when the variable is unset or the table (or its getVariable entry) is null. The
// handle is the host's: it is never disposed of here.
void GetVariable(XCodHostProcs *hostProcs, ConstStr255Param variableName, Handle *valueOut);

// Writes kInstallDirPrefix and the "InstallDir" variable's text (up to its handle's size, or up to
// a NUL inside it) into path, a buffer of at least 0x8000 bytes whose rest is zero-filled.
// 0; -100 for a null argument or an unset variable (path not written), or when the prefix and the
// value would be longer than 0x7FFF bytes (path then holds the prefix alone).
OSStatus CreateInstallDirPath(XCodParamBlock *paramBlock, char *path);

#endif
