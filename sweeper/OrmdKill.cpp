// Printer daemon stop: looks for <install directory>/ORMD/ormd in the output of "ps ax" and sends
// SIGTERM to the lowest-numbered matching process, in at most two passes 50 ms apart.
//
// The daemon path is a Mac path, and the process list shows the Mac paths of the command lines, so
// a line is matched against the path as it stands. Nothing is resolved: a symbolic link could lead
// to another program's file, whose processes are not the daemon, and a daemon whose file has gone
// still shows its path.
#include "OrmdKill.h"

#include "ZI_InstallDir.h"

#include <posix/XcodPosix.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define kProductWord "ZUZOZOVA"
#define kDaemonFolderName "ORMD"
#define kDaemonName "ormd"
#define kOrmdKillPasses 2
#define kOrmdKillPauseMicroseconds 50000

// One pass: the lowest id above 1 of a matching line in "ps ax", 0 when there is none. False when
// the process list cannot be read.
static Boolean z_FindDaemon(const char *daemonPath, pid_t *candidate)
{
    static const char *const psArgs[] = {"ps", "ax", NULL};
    *candidate = 0;
    XPChild *ps = XPPopenRead(psArgs);
    if (ps == NULL)
        return false;
    FILE *stream = XPChildStream(ps);
    char line[1024];
    while (stream != NULL && fgets(line, sizeof line, stream) != NULL) {
        if (strstr(line, daemonPath) == NULL)
            continue;
        int pid = atoi(line);
        if (pid < 2)
            continue;
        if (*candidate == 0 || pid < *candidate)
            *candidate = (pid_t)pid;
    }
    (void)XPPclose(ps);
    return true;
}

SInt32 OrmdKillProc(XCodParamBlock *paramBlock)
{
    char *installDir = (char *)calloc(0x8000, 1);
    if (installDir == NULL)
        return -100;
    SInt32 err = CreateInstallDirPath(paramBlock, installDir);
    if (err != 0) {
        free(installDir);
        return err;
    }
    if (strstr(installDir, kProductWord) == NULL) {
        free(installDir);
        return 0;
    }

    size_t size = strlen(installDir) + 11;
    char *daemonPath = (char *)calloc(size, 1);
    if (daemonPath == NULL) {
        free(installDir);
        return 0;
    }
    snprintf(daemonPath, size, "%s/%s/%s", installDir, kDaemonFolderName, kDaemonName);

    for (int pass = 0; pass < kOrmdKillPasses; pass++) {
        pid_t candidate;
        if (!z_FindDaemon(daemonPath, &candidate) || candidate == 0)
            break;
        (void)kill(candidate, SIGTERM);
        usleep(kOrmdKillPauseMicroseconds);
    }
    free(daemonPath);
    free(installDir);
    return 0;
}
