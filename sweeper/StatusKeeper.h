// The StatusKeeper start: the driver's background status application made to run for the user by
// the system version's means (a login item and a launch before 10.5, its per-user launch agent from
// 10.5 on), and the process search that tells whether it runs already.
#ifndef SWEEPER_STATUSKEEPER_H
#define SWEEPER_STATUSKEEPER_H

#include <Carbon/Carbon.h>

// The maker's reverse-domain prefix of the launch agent's file name (a build setting).
#ifndef XCOD_MAKER_PREFIX
#define XCOD_MAKER_PREFIX "com.ormel"
#endif
#define kLaunchAgentsFolder "/Library/LaunchAgents/"

// From 10.5 on first takes appPath out of both users' login items. Nothing more when it runs
// already (0). Before 10.5: macutil_LoginPrefAppendAndLaunch's result. From 10.5 on, run by root:
// 0, nothing loaded; else loads /Library/LaunchAgents/<prefix>.<family word>.SK.plist with the
// launchctl tool (XCOD_LAUNCHCTL) and answers 0 whatever it does. -1 with an error line for a null
// path, a path of 24 characters or fewer or without a "/" after its family word, or a family word
// of 256 characters or more.
SInt32 macutil_StartStatusKeeper(const char *appPath, UInt8 hide);

// Adds appPath to the current user's login items, or to all users' when that fails, then launches
// it. 0; -1 with an error line for a null path or when neither list takes it; else the launch
// error.
SInt32 macutil_LoginPrefAppendAndLaunch(const char *appPath, UInt8 hide);

// True when a process of appPath's process name (its last component cut before the first ".app"
// in any case) runs for the user the process runs as. False for a null path or an empty name.
Boolean SearchStatusKeeperProcess(const char *appPath);

#endif
