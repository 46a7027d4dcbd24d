// Installer variables through the host's procedure table, and the install directory path.
#include "ZI_InstallDir.h"
#include "ZI_Paths.h"

#include <string.h>

// Builds the install directory path by asking the host for a variable through its callback table
// and appending the returned bytes to a fixed prefix.
enum { kLibraryError = -100 };

// A Pascal string: the leading byte 0x0A is the length, 10, and must change with the name.
static const unsigned char kInstallDirVariable[] = "\x0AInstallDir";

void GetVariable(XCodHostProcs *hostProcs, ConstStr255Param variableName, Handle *valueOut)
{
    if (valueOut == NULL)
        return;
    *valueOut = NULL;
    if (hostProcs == NULL || hostProcs->getVariable == NULL)
        return;
    (void)hostProcs->getVariable(variableName, valueOut);
}

OSStatus CreateInstallDirPath(XCodParamBlock *paramBlock, char *path)
{
    Handle value = NULL;
    if (paramBlock == NULL || path == NULL)
        return kLibraryError;
    GetVariable(paramBlock->hostProcs, kInstallDirVariable, &value);
    if (value == NULL)
        return kLibraryError;

    (void)ZI_CopyPath(path, kInstallDirPrefix);
    Size size = GetHandleSize(value);
    // The prefix takes 24 bytes, leaving 32743 for the value; a longer one is refused, not cut.
    if (size < 0 || (unsigned long)size + strlen(kInstallDirPrefix) > kZIPathMaxLength)
        return kLibraryError;
    if (size > 0 && *value != NULL)
        (void)ZI_AppendPathBytes(path, *value, (size_t)size);
    return noErr;
}
