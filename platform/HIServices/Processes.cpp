// The Process Manager's launch: an FSSpec made a path, the bundle started by the layer's launcher,
// its outcome answered with the Process Manager's codes.
#include "Processes.h"

#include <LaunchServices/LSLaunchInternal.h>

#include <cerrno>
#include <csignal>
#include <vector>

using xcod::launch::Outcome;

// Starts the bundle an FSSpec names and turns process ids into serial numbers and back.
// LaunchApplication goes from FSSpec to FSRef to path, hands the path to LaunchBundle, and on
// success stores the pid in the low word of the serial number with a zero high word. GetProcessPID
// depends on that layout. Each failing step returns early and leaves the caller's block untouched.
OSErr LaunchApplication(LaunchPBPtr launchParams)
{
    if (launchParams == nullptr || launchParams->launchBlockID != extendedBlock ||
        launchParams->launchEPBLength < extendedBlockLen || launchParams->launchAppSpec == nullptr)
        return paramErr;
    FSRef ref;
    OSErr err = FSpMakeFSRef(launchParams->launchAppSpec, &ref);
    if (err != noErr)
        return err;
    std::vector<UInt8> path(0x8000);
    OSStatus status = FSRefMakePath(&ref, path.data(), static_cast<UInt32>(path.size()));
    if (status != noErr)
        return static_cast<OSErr>(status);
    pid_t pid = 0;
    switch (xcod::launch::LaunchBundle(reinterpret_cast<const char *>(path.data()), &pid)) {
    case Outcome::launched:
        launchParams->launchProcessSN = {0, static_cast<UInt32>(pid)};
        launchParams->launchAvailableSize = 0;
        return noErr;
    case Outcome::notFound:
        return fnfErr;
    case Outcome::notApplication:
        return paramErr;
    case Outcome::noExecutable:
        return fnfErr;
    case Outcome::notExecutable:
        return permErr;
    case Outcome::noResources:
        // Leaves the switch for the memFullErr below.
        break;
    }
    return memFullErr;
}

OSStatus GetProcessPID(const ProcessSerialNumber *psn, pid_t *pid)
{
    if (psn == nullptr || pid == nullptr)
        return paramErr;
    pid_t candidate = static_cast<pid_t>(psn->lowLongOfPSN);
    // Signal 0 only probes for existence. EPERM still means the process exists, though it may not
    // be signalled. Zero and negative ids are refused first, because kill would take them as
    // process groups.
    if (psn->highLongOfPSN != 0 || candidate <= 0 || (kill(candidate, 0) != 0 && errno != EPERM))
        return procNotFound;
    *pid = candidate;
    return noErr;
}
