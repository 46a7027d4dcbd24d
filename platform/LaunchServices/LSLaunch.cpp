// An application bundle started as a real process: its Contents/Info.plist names the executable
// (CFBundleExecutable, a plain file name in Contents/MacOS), which is started detached.
#include "LSLaunchInternal.h"

#include <CoreFoundation/CoreFoundation.h>
#include <posix/XcodPosix.h>

#include <cerrno>
#include <sys/stat.h>
#include <vector>

namespace xcod::launch
{

namespace
{

// The bundle's executable name; empty when it names none (or names something outside
// Contents/MacOS).
std::string ExecutableName(const std::string &macPath)
{
    // The last argument marks the path as a directory.
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8 *>(macPath.c_str()),
        static_cast<CFIndex>(macPath.size()), true);
    if (url == nullptr)
        return std::string();
    CFBundleRef bundle = CFBundleCreate(nullptr, url);
    CFRelease(url);
    if (bundle == nullptr)
        return std::string();
    std::string name;
    // The value is borrowed from the bundle, so its text is copied into name before the bundle is
    // released. A value that is not a string leaves the name empty.
    CFTypeRef value = CFBundleGetValueForInfoDictionaryKey(bundle, kCFBundleExecutableKey);
    if (value != nullptr && CFGetTypeID(value) == CFStringGetTypeID()) {
        CFStringRef s = static_cast<CFStringRef>(value);
        // Sized for the longest possible UTF-8 form plus the terminating null.
        std::vector<char> buffer(static_cast<size_t>(
            CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1));
        if (CFStringGetCString(s, buffer.data(), static_cast<CFIndex>(buffer.size()),
                               kCFStringEncodingUTF8))
            name = buffer.data();
    }
    CFRelease(bundle);
    // A slash, "." or ".." would lead away from a file directly in Contents/MacOS, so such a name
    // counts as none and LaunchBundle answers notApplication.
    if (name.find('/') != std::string::npos || name == "." || name == "..")
        name.clear();
    return name;
}

} // namespace

Outcome LaunchBundle(const std::string &macPath, pid_t *pid)
{
    *pid = 0;
    struct stat st;
    // Only a missing path is notFound; other failures, such as a denied search permission, become
    // noResources.
    if (XPStat(macPath.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? Outcome::notFound : Outcome::noResources;
    if (!S_ISDIR(st.st_mode))
        return Outcome::notApplication;
    std::string name = ExecutableName(macPath);
    if (name.empty())
        return Outcome::notApplication;
    std::string executable = macPath + "/Contents/MacOS/" + name;
    if (XPLaunchDetached(executable.c_str(), pid) == 0)
        return Outcome::launched;
    // The bundle folder was found above, so ENOENT now concerns the executable: a bundle without
    // its program gives noExecutable, not notFound.
    switch (errno) {
    case ENOENT:
    case ENOTDIR:
        return Outcome::noExecutable;
    case EACCES:
    case EPERM:
    // ENOEXEC means the file is there and may be executed, but is in no format the system can run.
    case ENOEXEC:
    case EISDIR:
    case ELOOP:
        return Outcome::notExecutable;
    default:
        // Errors about the process itself, such as EAGAIN or ENOMEM, end here.
        return Outcome::noResources;
    }
}

} // namespace xcod::launch
