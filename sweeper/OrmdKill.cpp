// Printer daemon stop: looks for <install directory>/ORMD/ormd in the output of "ps ax" and sends
// SIGTERM to the lowest-numbered matching process, in at most two passes 50 ms apart. A line
// matches when it holds the path as a whole word; its process id is the number it starts with.
//
// The daemon path is a Mac path, and the process list shows the Mac paths of the command lines, so
// a line is matched against the path as it stands. Nothing is resolved: a symbolic link could lead
// to another program's file, whose processes are not the daemon, and a daemon whose file has gone
// still shows its path.
#include "OrmdKill.h"

#include "ZI_InstallDir.h"

#include <posix/XcodPosix.h>

#include <limits.h>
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
// A process list that has not ended by then is one that cannot be read (a hanging "ps", or a child
// of it that keeps the pipe open).
#define kOrmdKillListMilliseconds 3000
#define kOrmdKillListLimit (64u << 20)

static Boolean z_IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The process id at the start of a line of "ps ax" (blanks before it, one after it), 0 when the
// line does not start with one.
static pid_t z_LinePid(const char *line, const char *end)
{
    while (line < end && z_IsBlank(*line))
        line++;
    long pid = 0;
    const char *digits = line;
    while (line < end && *line >= '0' && *line <= '9' && line - digits < 10)
        pid = pid * 10 + (*line++ - '0');
    if (line == digits || line == end || !z_IsBlank(*line) || pid > INT_MAX)
        return 0;
    return (pid_t)pid;
}

// True when the line holds the path as a whole word: after a blank, and followed by a blank or the
// end of the line.
static Boolean z_LineHoldsPath(const char *line, const char *end, const char *path, size_t length)
{
    for (const char *at = line; (size_t)(end - at) >= length; at++) {
        at = (const char *)memmem(at, (size_t)(end - at), path, length);
        if (at == NULL)
            return false;
        if (at > line && z_IsBlank(at[-1]) && (at + length == end || z_IsBlank(at[length])))
            return true;
    }
    return false;
}

// One pass: the lowest id above 1 of a matching line in "ps ax", 0 when there is none. False when
// the process list cannot be read, or not within kOrmdKillListMilliseconds.
static Boolean z_FindDaemon(const char *daemonPath, pid_t *candidate)
{
    static const char *const psArgs[] = {"ps", "ax", NULL};
    *candidate = 0;
    XPChild *ps = XPPopenRead(psArgs);
    if (ps == NULL)
        return false;
    char *list = NULL;
    size_t size = 0;
    int read = XPChildReadAll(ps, kOrmdKillListMilliseconds, kOrmdKillListLimit, &list, &size);
    (void)XPPclose(ps);
    if (read != 0)
        return false;

    const size_t pathLength = strlen(daemonPath);
    const char *end = list + size;
    for (const char *line = list; line < end;) {
        const char *lineEnd = (const char *)memchr(line, '\n', (size_t)(end - line));
        if (lineEnd == NULL)
            lineEnd = end;
        pid_t pid = z_LinePid(line, lineEnd);
        if (pid >= 2 && z_LineHoldsPath(line, lineEnd, daemonPath, pathLength) &&
            (*candidate == 0 || pid < *candidate))
            *candidate = pid;
        line = lineEnd + 1;
    }
    free(list);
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
