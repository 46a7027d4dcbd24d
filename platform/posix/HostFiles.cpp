// Files of the host machine itself that the layer reads or writes by their host paths (the time
// zone's link, the mount table, the File Manager's trace), the working folder, libraries loaded
// by path, and a whole file read at a Mac path.
#include "PosixInternal.h"
#include "SysTable.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace xp
{

bool ReadWholeFile(const std::string &macPath, std::string &out, size_t maxBytes)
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

bool ReadHostFile(const char *hostPath, std::string *text)
{
    text->clear();
    int fd = sys::openat(AT_FDCWD, hostPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[8192];
    off_t at = 0;
    for (;;) {
        ssize_t n = sys::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text->append(buffer, (size_t)n);
        at += n;
    }
    sys::close(fd);
    return true;
}

bool StatHostFile(const char *hostPath, struct stat *st)
{
    return sys::fstatat(AT_FDCWD, hostPath, st, 0) == 0;
}

bool ReadHostLink(const char *hostPath, std::string *target)
{
    char buffer[4096];
    ssize_t n = sys::readlinkat(AT_FDCWD, hostPath, buffer, sizeof buffer - 1);
    if (n <= 0)
        return false;
    target->assign(buffer, (size_t)n);
    return true;
}

bool HostFileReadable(const char *hostPath)
{
    return sys::faccessat(AT_FDCWD, hostPath, R_OK, 0) == 0;
}

bool WorkingFolder(std::string *hostPath)
{
    char cwd[PATH_MAX];
    if (sys::getcwd(cwd, sizeof cwd) == nullptr)
        return false;
    *hostPath = cwd;
    return true;
}

// Written directly, not through the call table: the trace only watches, and its own opens and
// writes must neither count as the cost of the call it records nor take a failure injected for
// that call.
int AppendUncounted(const char *hostPath, const std::string &line)
{
    int fd = ::open(hostPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    // One write, so that the lines of several processes do not mix; what it keeps is its own.
    ssize_t n = ::write(fd, line.data(), line.size());
    (void)n;
    ::close(fd);
    return 0;
}

void *LoadProgramFile(const std::string &macPath, int flags, std::string *hostFile)
{
    std::string host(macPath.size() + 4096, '\0');
    if (XPHostPath(macPath.c_str(), host.data(), host.size()) != 0)
        return nullptr;
    *hostFile = host.c_str();
    return dlopen(hostFile->c_str(), flags);
}

void *LoadedLibrary(const std::string &hostFile, int flags)
{
    return dlopen(hostFile.empty() ? nullptr : hostFile.c_str(), flags);
}

} // namespace xp
