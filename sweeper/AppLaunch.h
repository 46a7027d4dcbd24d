// Launching an application bundle by its path, by the means of the system version: the Process
// Manager (by an FSSpec resolved component by component) before 10.4, Launch Services (bound by
// name from the ApplicationServices framework) from 10.4 on.
#ifndef SWEEPER_APPLAUNCH_H
#define SWEEPER_APPLAUNCH_H

#include <Carbon/Carbon.h>

// Launches appPath by the system version's means. 0, -1 for a null path (with an error line), or
// the launch error (with an error line); from 10.4 on always 0.
SInt32 macutil_LaunchApplication(const char *appPath);

// Above 0x103F: z_OpenApplication_AfterTiger, 0. Otherwise z_OpenApplication's result, with an
// error line when it is an error.
SInt32 z_LaunchApplication(SInt32 osVersion, const char *appPath);

// Resolves appPath with z_GetGaugeAppFSSpec and launches it with LaunchApplication: 0 or the error
// of either.
OSErr z_OpenApplication(const char *appPath);

// Resolves appPath (at most its first 255 characters) component by component from the root
// folder of the default volume. The result is that of the last component's FSMakeFSSpec; a
// component that is not found leaves the folder as it was.
OSErr z_GetGaugeAppFSSpec(const char *appPath, FSSpec *spec);

// Launches appPath with LSOpenApplication, found by name in the ApplicationServices framework
// bundle. Failures are error lines only: always 0.
SInt32 z_OpenApplication_AfterTiger(const char *appPath);

#endif
