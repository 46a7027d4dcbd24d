// The StatusKeeper start. The process search reads the user's process list by executable name
// through the name filter ("ps -x -c -U <uid> | grep -F -e <name>"), the name one argument of its
// own; the launch agent is loaded by the launchctl tool, its path one argument, its error output
// thrown away.
#include "StatusKeeper.h"

#include "AppLaunch.h"
#include "LoginItemControl.h"
#include "LoginItems.h"

#include <posix/XcodPosix.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#define kMakerFolderPrefixLength 24 // "/Library/Printers/Ormel/"
#define kFamilyWordSize 256
#define kAgentCommandSize 1024
#define kProcessLineSize 1024

// The family word as the agent's name uses it.
static const char *z_AgentWord(const char *appPath, const char *word)
{
    // The word ARC7 stands for two agents, told apart by "TRIMQZ" anywhere in the whole path. When
    // no literal is chosen, the answer is the caller's own buffer, so it lives only as long as
    // word does.
    if (strcmp(word, "ARC7") == 0)
        return strstr(appPath, "TRIMQZ") != NULL ? "TRIMQZ" : "ARC7";
    if (strcmp(word, "TRIM4") == 0)
        return "TRIM";
    return word;
}

SInt32 macutil_StartStatusKeeper(const char *appPath, UInt8 hide)
{
    if (appPath == NULL) {
        z_ErrorLine("macutil_StartStatusKeeper", 1, 0);
        return -1;
    }
    SInt32 osVersion = z_SystemVersion();
    // Versions are compared by their hexadecimal digits: 0x104F tops the 10.4 range and 0x1050 is
    // 10.5.0. The removal stands before the process search, so an application that runs already
    // loses its login items too.
    if (osVersion > 0x104F)
        (void)macutil_LoginPrefDelete(appPath);
    if (SearchStatusKeeperProcess(appPath))
        return 0;
    if (osVersion <= 0x104F)
        return macutil_LoginPrefAppendAndLaunch(appPath, hide);
    if (getuid() == 0)
        return 0;

    // The length test keeps the start of the search inside the string. For
    // /Library/Printers/Ormel/ZUZOZOVA/StatusKeeper/X.app the slash found is the one after
    // ZUZOZOVA, and wordLength becomes 8.
    const char *slash = strlen(appPath) > kMakerFolderPrefixLength
                            ? strchr(appPath + kMakerFolderPrefixLength, '/')
                            : NULL;
    if (slash == NULL) {
        z_ErrorLine("macutil_StartStatusKeeper", 2, 0);
        return -1;
    }
    size_t wordLength = (size_t)(slash - (appPath + kMakerFolderPrefixLength));
    // At most 255 characters pass, so the zeroed buffer keeps a terminator after the memcpy.
    if (wordLength >= kFamilyWordSize) {
        z_ErrorLine("macutil_StartStatusKeeper", 3, 0);
        return -1;
    }
    char word[kFamilyWordSize];
    memset(word, 0, sizeof word);
    memcpy(word, appPath + kMakerFolderPrefixLength, wordLength);

    char *agentPath = (char *)calloc(kAgentCommandSize, 1);
    if (agentPath == NULL) {
        z_ErrorLine("macutil_StartStatusKeeper", 4, 0);
        return -1;
    }
    // With the default prefix, the word TRIM4 gives /Library/LaunchAgents/com.ormel.TRIM.SK.plist.
    snprintf(agentPath, kAgentCommandSize, "%s%s.%s.SK.plist", kLaunchAgentsFolder,
             XCOD_MAKER_PREFIX, z_AgentWord(appPath, word));
    const char *argv[] = {XPLaunchctlTool(), "load", agentPath, NULL};
    (void)XPRunDiscardingErrors(argv);
    free(agentPath);
    return 0;
}

SInt32 macutil_LoginPrefAppendAndLaunch(const char *appPath, UInt8 hide)
{
    if (appPath == NULL) {
        z_ErrorLine("macutil_LoginPrefAppendAndLaunch", 1, 0);
        return -1;
    }
    SInt32 osVersion = z_SystemVersion();
    // The short circuit matters: the all-users list is touched only after the current user's list
    // has refused the item.
    if (!z_AddLoginItem(osVersion, appPath, kCFPreferencesCurrentUser, hide) &&
        !z_AddLoginItem(osVersion, appPath, kCFPreferencesAnyUser, hide)) {
        z_ErrorLine("macutil_LoginPrefAppendAndLaunch", 2, 0);
        return -1;
    }
    SInt32 err = macutil_LaunchApplication(appPath);
    if (err != 0) {
        z_ErrorLine("macutil_LoginPrefAppendAndLaunch", 3, (int)err);
        return err;
    }
    return 0;
}

Boolean SearchStatusKeeperProcess(const char *appPath)
{
    if (appPath == NULL)
        return false;
    char *name = strdup(appPath);
    if (name == NULL) {
        z_ErrorLine("SearchStatusKeeperProcess", 1, 0);
        return false;
    }
    char *slash = strrchr(name, '/');
    // Source and target overlap, hence memmove; the added 1 carries the terminator along.
    if (slash != NULL)
        memmove(name, slash + 1, strlen(slash + 1) + 1);
    char *extension = strcasestr(name, ".app");
    if (extension != NULL)
        *extension = '\0';
    // A path ending in "/" leaves no name, and an empty grep -F pattern would match every process
    // line.
    if (name[0] == '\0') {
        free(name);
        return false;
    }

    char user[16];
    snprintf(user, sizeof user, "%u", (unsigned)getuid());
    // With -c, ps prints bare executable names, so the grep process is listed as "grep" and its
    // own argument cannot be counted as a running application.
    const char *list[] = {"ps", "-x", "-c", "-U", user, NULL};
    const char *filter[] = {"grep", "-F", "-e", name, NULL};
    XPChild *child = XPPopenPipeline(list, filter);
    if (child == NULL) {
        free(name);
        return false;
    }
    int count = 0;
    char line[kProcessLineSize];
    FILE *stream = XPChildStream(child);
    while (fgets(line, sizeof line, stream) != NULL) {
        if (strstr(line, name) != NULL)
            count++;
    }
    (void)XPPclose(child);
    free(name);
    return count > 0;
}
