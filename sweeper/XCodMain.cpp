// sweeper's entry: XCodMain reads the system version, takes the frame's common first steps and, on
// an uninstall run, removes the driver's PPD files (10.7 and later), stops its printer daemon and
// takes the StatusKeeper out of the login items (10.5 and later), in this order, stopping at the
// first failure.
#include <XCodPlugIn.h>

#include "LoginItemControl.h"
#include "OrmdKill.h"
#include "PpdUninstall.h"

#include <Carbon/Carbon.h>

#include <stdio.h>
#include <stdlib.h>

#define kStatusKeeperFolder "/Library/Printers/Ormel/ZUZOZOVA"
#define kStatusKeeperSubfolder "StatusKeeper"
#define kStatusKeeperName "Ormel ZENT StatusKeeper.app"

void XCodMain(XCodParamBlock *paramBlock)
{
    SInt32 osVersion = z_SystemVersion();
    if (!XCodCommonFirstSteps(paramBlock))
        return;
    if (paramBlock->subMessage == kXCodSubMessageNoWork)
        return;
    if ((paramBlock->flags & kXCodFlagUninstall) == 0)
        return;

    if (osVersion > 0x106F && PpdDirUninstallProc(paramBlock) != 0)
        return;
    if (OrmdKillProc(paramBlock) != 0)
        return;

    osVersion = z_SystemVersion();
    if (osVersion <= 0x104F)
        return;
    char *path = (char *)calloc(2048, 1);
    if (path == NULL)
        return;
    snprintf(path, 2048, "%s/%s/%s", kStatusKeeperFolder, kStatusKeeperSubfolder,
             kStatusKeeperName);
    (void)macutil_LoginPrefDelete(path);
    free(path);
}
