// Stopping the printer daemon "ormd" of the product's install directory before the driver goes.
#ifndef SWEEPER_ORMDKILL_H
#define SWEEPER_ORMDKILL_H

#include "XCodParamBlock.h"

// Finds <install directory>/ORMD/ormd in the process list ("ps ax") and sends SIGTERM to the
// lowest-numbered matching process, at most twice, 50 ms apart. Acts only when the install
// directory path contains "ZUZOZOVA". Returns 0 whether or not a daemon was found, -100 when its
// buffer cannot be allocated, or the error of CreateInstallDirPath.
SInt32 OrmdKillProc(XCodParamBlock *paramBlock);

#endif
