// Reading and writing the data of the file a URL names, through the layer's Mac paths.
#include "CFInternal.h"

#include <posix/PosixInternal.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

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

bool XcodReadWholeFile(const std::string &macPath, std::string &out)
{
    out.clear();
    int fd = XPOpen(macPath.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        close(fd);
        errno = error;
        return false;
    }
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int error = errno;
            close(fd);
            errno = error;
            return false;
        }
        if (n == 0)
            break;
        out.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

Boolean CFURLCreateDataAndPropertiesFromResource(CFAllocatorRef, CFURLRef url,
                                                 CFDataRef *resourceData,
                                                 CFDictionaryRef *properties, CFArrayRef,
                                                 SInt32 *errorCode)
{
    if (resourceData != nullptr)
        *resourceData = nullptr;
    if (properties != nullptr)
        *properties = nullptr;
    setError(errorCode, 0);
    std::string path = XcodCFURLPath(url);
    if (path.empty() || path[0] != '/') {
        setError(errorCode, kCFURLImproperArgumentsError);
        return false;
    }
    if (resourceData == nullptr)
        return true;
    std::string bytes;
    if (!XcodReadWholeFile(path, bytes)) {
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
        if (XPMkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
            setError(errorCode, errorFor(errno));
            return false;
        }
        return true;
    }
    // Emptied only once it is known not to be locked.
    int fd = XPOpen(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0 && (xp::LockedFd(fd) || ftruncate(fd, 0) != 0)) {
        int error = xp::LockedFd(fd) ? EPERM : errno;
        close(fd);
        fd = -1;
        errno = error;
    }
    if (fd < 0) {
        setError(errorCode, errorFor(errno));
        return false;
    }
    const UInt8 *bytes = CFDataGetBytePtr(dataToWrite);
    size_t left = static_cast<size_t>(CFDataGetLength(dataToWrite));
    while (left > 0) {
        ssize_t n = write(fd, bytes, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            setError(errorCode, errorFor(errno));
            close(fd);
            return false;
        }
        bytes += n;
        left -= static_cast<size_t>(n);
    }
    if (close(fd) != 0) {
        setError(errorCode, errorFor(errno));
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
    int rc = CFURLHasDirectoryPath(url) ? XPRmdir(path.c_str()) : XPUnlink(path.c_str());
    if (rc != 0) {
        setError(errorCode, errorFor(errno));
        return false;
    }
    return true;
}
