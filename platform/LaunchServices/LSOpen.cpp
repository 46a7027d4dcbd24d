// Launch Services' application launch: the FSRef made a path, the bundle started by the layer's
// launcher, its outcome answered with Launch Services' codes.
#include "LSOpen.h"
#include "LSLaunchInternal.h"

#include <vector>

using xcod::launch::Outcome;

OSStatus LSOpenApplication(const LSApplicationParameters *appParams, ProcessSerialNumber *outPSN)
{
    // Just the plain launch is supported: a request with arguments, an environment or an initial
    // event is refused rather than started without them.
    if (appParams == nullptr || appParams->version != 0 || appParams->application == nullptr ||
        appParams->environment != nullptr || appParams->argv != nullptr ||
        appParams->initialEvent != nullptr)
        return paramErr;
    // Room for a path of 32768 bytes, its terminating null included.
    std::vector<UInt8> path(0x8000);
    OSStatus err =
        FSRefMakePath(appParams->application, path.data(), static_cast<UInt32>(path.size()));
    if (err != noErr)
        return err;
    pid_t pid = 0;
    switch (xcod::launch::LaunchBundle(reinterpret_cast<const char *>(path.data()), &pid)) {
    case Outcome::launched:
        // The process ID serves as the low half of the serial number: pid 1234 gives {0, 1234}.
        if (outPSN != nullptr)
            *outPSN = {0, static_cast<UInt32>(pid)};
        return noErr;
    case Outcome::notFound:
        return fnfErr;
    case Outcome::notApplication:
        return kLSNotAnApplicationErr;
    // Launch Services' answer does not tell a missing executable from one that cannot be run.
    case Outcome::noExecutable:
    case Outcome::notExecutable:
        return kLSNoExecutableErr;
    case Outcome::noResources:
        // Leaves the switch for the memFullErr below.
        break;
    }
    return memFullErr;
}
