// Inside the layer only: an application bundle started as a real process, shared by the Process
// Manager and Launch Services, which answer its outcomes with their own result codes.
#ifndef XCOD_LSLAUNCHINTERNAL_H
#define XCOD_LSLAUNCHINTERNAL_H

#include <CarbonCore/MacTypes.h>

#include <string>
#include <sys/types.h>

namespace xcod::launch
{

enum class Outcome {
    launched,
    notFound,       // nothing at the path
    notApplication, // not a folder, or no CFBundleExecutable in its Contents/Info.plist
    noExecutable,   // Contents/MacOS/<CFBundleExecutable> is not there
    notExecutable,  // there, but cannot be run (no execute permission, not a program, a folder)
    noResources     // the process could not be made
};

// Starts the executable of the application bundle at the Mac path, detached (XPLaunchDetached),
// and stores its pid.
Outcome LaunchBundle(const std::string &macPath, pid_t *pid);

} // namespace xcod::launch

#endif
