// Reading and writing the data of the file a URL names, through the layer's Mac paths.
#include "CFInternal.h"

#include <posix/PosixInternal.h>
#include <SysTable.h>

#include <cerrno>
#include <fcntl.h>
#include <new>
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
    out.clear();
    // Not blocking: a FIFO opens at once and is then refused as what it is.
    int fd = XPOpen(macPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0);
    if (fd < 0)
        return false;
    struct stat st;
    int error = 0;
    if (sys::fstatat(fd, "", &st, AT_EMPTY_PATH) != 0)
        error = errno;
    else if (S_ISDIR(st.st_mode))
        error = EISDIR;
    else if (!S_ISREG(st.st_mode))
        error = EINVAL;
    else if (static_cast<unsigned long long>(st.st_size) > maxBytes)
        error = EFBIG;
    int fl = error == 0 ? sys::fcntl(fd, F_GETFL) : 0;
    if (error == 0 && (fl < 0 || sys::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0))
        error = errno;
    if (error == 0) {
        try {
            out.reserve(static_cast<size_t>(st.st_size));
        } catch (const std::bad_alloc &) {
            error = ENOMEM;
        }
    }
    char buffer[65536];
    while (error == 0) {
        ssize_t n = sys::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            break;
        }
        if (n == 0)
            break;
        if (out.size() + static_cast<size_t>(n) > maxBytes) {
            error = EFBIG; // grew while it was read
            break;
        }
        try {
            out.append(buffer, static_cast<size_t>(n));
        } catch (const std::bad_alloc &) {
            error = ENOMEM;
        }
    }
    sys::close(fd);
    if (error != 0) {
        out.clear();
        errno = error;
        return false;
    }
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
    // The old file stays whole until the new bytes are safely beside it.
    int error = XcodReplaceFile(path, CFDataGetBytePtr(dataToWrite),
                                static_cast<size_t>(CFDataGetLength(dataToWrite)), 0644,
                                kXcodReplaceKeepReferences);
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
    int rc = CFURLHasDirectoryPath(url) ? XPRmdir(path.c_str()) : XPUnlink(path.c_str());
    if (rc != 0) {
        setError(errorCode, errorFor(errno));
        return false;
    }
    return true;
}
