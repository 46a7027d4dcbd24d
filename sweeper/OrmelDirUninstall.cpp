// The maker folder uninstall: the install directory path's last component, taken alone, is the
// item removed from the maker folder; a value whose last component names no item of the maker
// folder ("", ".", "..") removes nothing.
#include "OrmelDirUninstall.h"

#include "ZI_InstallDir.h"
#include "ZI_Uninstall.h"

#include <stdlib.h>
#include <string.h>

// True when the path's last component names an item inside its folder.
static Boolean z_HasItemName(const char *path)
{
    const char *slash = strrchr(path, '/');
    const char *leaf = slash != NULL ? slash + 1 : path;
    return leaf[0] != '\0' && strcmp(leaf, ".") != 0 && strcmp(leaf, "..") != 0;
}

SInt32 OrmelDirUninstallProc(XCodParamBlock *paramBlock)
{
    char *installDir = (char *)calloc(0x8000, 1);
    if (installDir == NULL)
        return -100;
    SInt32 err = CreateInstallDirPath(paramBlock, installDir);
    if (err == 0 && !z_HasItemName(installDir))
        err = paramErr;
    if (err == 0)
        err = UninstallFile(paramBlock, installDir, kMakerFolderPath);
    free(installDir);
    return err;
}
