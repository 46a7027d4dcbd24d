// Reading and writing the data of the file a URL names, through the layer's Mac paths.
#include "CFInternal.h"

#include <posix/PosixInternal.h>

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Reads, writes and deletes the file or folder behind a URL, reporting failures as CFURL error
// codes. Each operation clears the caller's error code, takes the path out of the URL and refuses
// one that isn't absolute, then calls the file layer. System errors pass through errorFor, which
// folds several errno values into one code, and setError, which lets callers pass null when they
// don't want the code.
SInt32 errorFor(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return kCFURLResourceNotFoundError;
    case EACCES:
    case EPERM:
    case EROFS:
        return kCFURLResourceAccessViolationError;
    case EISDIR:
    case EINVAL:
        return kCFURLImproperArgumentsError;
    default:
        return kCFURLUnknownError;
    }
}

void setError(SInt32 *errorCode, SInt32 value)
{
    if (errorCode != nullptr)
        *errorCode = value;
}

} // namespace

bool XcodReadWholeFile(const std::string &macPath, std::string &out, size_t maxBytes)
{
    return xp::ReadWholeFile(macPath, out, maxBytes);
}

Boolean CFURLCreateDataAndPropertiesFromResource(CFAllocatorRef, CFURLRef url,
                                                 CFDataRef *resourceData,
                                                 CFDictionaryRef *properties, CFArrayRef,
                                                 SInt32 *errorCode)
{
    // Cleared before any check, so every early failure leaves null in the outputs.
    if (resourceData != nullptr)
        *resourceData = nullptr;
    if (properties != nullptr)
        *properties = nullptr;
    setError(errorCode, 0);
    std::string path = XcodCFURLPath(url);
    // XcodCFURLPath gives an empty path for anything that isn't a URL, so this test covers wrong
    // objects as well as relative URLs.
    if (path.empty() || path[0] != '/') {
        setError(errorCode, kCFURLImproperArgumentsError);
        return false;
    }
    // With no place for the data the file isn't touched, so true here doesn't show that it exists.
    if (resourceData == nullptr)
        return true;
    std::string bytes;
    if (!XcodReadWholeFile(path, bytes)) {
        // errno has to be read right after the failed call, before another call can change it.
        setError(errorCode, errorFor(errno));
        return false;
    }
    *resourceData = CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(bytes.data()),
                                 static_cast<CFIndex>(bytes.size()));
    return *resourceData != nullptr;
}

Boolean CFURLWriteDataAndPropertiesToResource(CFURLRef url, CFDataRef dataToWrite, CFDictionaryRef,
                                              SInt32 *errorCode)
{
    setError(errorCode, 0);
    std::string path = XcodCFURLPath(url);
    if (path.empty() || path[0] != '/') {
        setError(errorCode, kCFURLImproperArgumentsError);
        return false;
    }
    if (CFURLHasDirectoryPath(url)) {
        if (dataToWrite != nullptr) {
            setError(errorCode, kCFURLImproperArgumentsError);
            return false;
        }
        // EEXIST counts as success, so creating a folder that is already there can be repeated.
        if (XPMkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
            setError(errorCode, errorFor(errno));
            return false;
        }
        return true;
    }
    // The old file stays whole until the new bytes are safely beside it.
    int error = XcodReplaceFile(path, CFDataGetBytePtr(dataToWrite),
                                static_cast<size_t>(CFDataGetLength(dataToWrite)), 0644,
                                kXcodReplaceKeepReferences);
    // XcodReplaceFile returns its error number directly, so errno isn't consulted here.
    if (error != 0) {
        setError(errorCode, errorFor(error));
        return false;
    }
    return true;
}

Boolean CFURLDestroyResource(CFURLRef url, SInt32 *errorCode)
{
    setError(errorCode, 0);
    std::string path = XcodCFURLPath(url);
    if (path.empty() || path[0] != '/') {
        setError(errorCode, kCFURLImproperArgumentsError);
        return false;
    }
    // The URL's own folder flag picks the call, not a look at the disk, so it must match what the
    // path really names.
    int rc = CFURLHasDirectoryPath(url) ? XPRmdir(path.c_str()) : XPUnlink(path.c_str());
    if (rc != 0) {
        setError(errorCode, errorFor(errno));
        return false;
    }
    return true;
}
