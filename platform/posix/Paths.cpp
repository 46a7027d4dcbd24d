// Mac paths on Linux. A path below /Library, /System, /Users, /Applications or /Volumes (and "/"
// itself) lies on the emulated startup volume: with XCOD_ROOT set it is resolved inside that
// folder with openat2(RESOLVE_IN_ROOT), so ".." and absolute symbolic links cannot leave it. Where
// the kernel has no openat2 (ENOSYS), the layer's one walk (PathWalk.h) does the same in user
// space. A final "/" or "." is kept to the call, which honours it as libc does. Every other path is
// the host's own.
#include "PosixInternal.h"
#include "SysTable.h"
#include "PathWalk.h"

#include <XcodDebug/XcodFail.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <strings.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace xp
{

namespace
{

const char *const kSystemFolders[] = {"Library", "System", "Users", "Applications", "Volumes"};

// The system folder whose name `rest` (text after a '/') starts with, in any case, followed by '/'
// or its end; null when none. The folders are the volume's own, so whatever the case of the
// volume's names, a path spelling one otherwise lies on it.
const char *SystemFolderAt(const char *rest)
{
    for (const char *folder : kSystemFolders) {
        size_t n = strlen(folder);
        if (strncasecmp(rest, folder, n) == 0 && (rest[n] == '\0' || rest[n] == '/'))
            return folder;
    }
    return nullptr;
}

bool StartsWithSystemFolder(const char *rest)
{
    return SystemFolderAt(rest) != nullptr;
}

// True when the emulated volumes' names are case-sensitive (XCOD_CASE_SENSITIVE set to 1).
bool CaseSensitiveVolumes()
{
    const char *value = xp::Setting(xp::kSettingCaseSensitive);
    return value != nullptr && strcmp(value, "1") == 0;
}

} // namespace

bool OnStartupVolume(const std::string &tidy)
{
    if (tidy.empty() || tidy[0] != '/')
        return false;
    return tidy == "/" || StartsWithSystemFolder(tidy.c_str() + 1);
}

namespace
{

int OpenRootFd()
{
    std::string root = RootPath();
    return sys::openat(AT_FDCWD, root.empty() ? "/" : root.c_str(),
                       O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Opens `rel` below `topFd`, resolved by the kernel with `resolve` (RESOLVE_IN_ROOT and what is
// added to it) or, without openat2, by the walk in user space with as many links allowed.
int OpenBelow(int topFd, const std::string &rel, int oflags, mode_t mode, UInt64 resolve)
{
    int fd = -1;
    int err = 0;
    SInt32 injected = 0;
    if (XcodFailTake("openat2", &injected)) {
        err = injected;
    } else {
        struct open_how how;
        memset(&how, 0, sizeof how);
        // openat2 takes O_PATH only with O_DIRECTORY, O_NOFOLLOW and O_CLOEXEC beside it.
        how.flags = (UInt64)(oflags | O_CLOEXEC | ((oflags & O_PATH) ? 0 : O_LARGEFILE));
        how.mode = (oflags & (O_CREAT | __O_TMPFILE)) ? mode : 0;
        how.resolve = resolve;
        // The kernel answers EAGAIN when a rename anywhere on the machine raced the lookup.
        for (int tries = 0; tries < 64; tries++) {
            fd = sys::openat2(topFd, rel.c_str(), (int)how.flags, (mode_t)how.mode, how.resolve);
            err = fd < 0 ? errno : 0;
            if (err != EAGAIN)
                break;
        }
    }
    // The kernel takes no path of PATH_MAX bytes or more in one call: the walk takes it a name
    // at a time.
    if (fd < 0 && (err == ENOSYS || (err == ENAMETOOLONG && rel.size() >= PATH_MAX))) {
        fd = WalkOpen(topFd, rel, oflags | O_LARGEFILE, mode, (resolve & RESOLVE_NO_SYMLINKS) == 0,
                      nullptr);
        err = fd < 0 ? errno : 0;
    }
    if (fd < 0)
        errno = err;
    return fd;
}

int OpenInRoot(const std::string &tidy, int oflags, mode_t mode)
{
    int rootFd = OpenRootFd();
    if (rootFd < 0)
        return -1;
    std::string rel = tidy.size() > 1 ? tidy.substr(1) : std::string(".");
    int fd = OpenBelow(rootFd, rel, oflags, mode, RESOLVE_IN_ROOT);
    int saved = errno;
    sys::close(rootFd);
    errno = saved;
    return fd;
}

} // namespace

std::string Tidy(const char *path)
{
    std::string out;
    if (path == nullptr)
        return out;
    bool absolute = path[0] == '/';
    const char *p = path;
    std::vector<std::string> parts;
    while (*p != '\0') {
        while (*p == '/')
            p++;
        const char *start = p;
        while (*p != '\0' && *p != '/')
            p++;
        if (p > start) {
            std::string part(start, (size_t)(p - start));
            if (part != ".")
                parts.push_back(part);
        }
    }
    if (absolute)
        out = "/";
    // A system folder spelled in another case is that folder on a case-insensitive volume: it
    // takes the folder's own spelling, so that the host's file system finds it in the root.
    const char *folder = absolute && !parts.empty() ? SystemFolderAt(parts[0].c_str()) : nullptr;
    if (folder != nullptr && parts[0] != folder && !RootPath().empty() && !CaseSensitiveVolumes())
        parts[0] = folder;
    for (size_t i = 0; i < parts.size(); i++) {
        if (i > 0)
            out += '/';
        out += parts[i];
    }
    if (out.empty() && *path != '\0')
        out = "."; // "." or "./" alone
    return out;
}

std::string TidyAsked(const char *path)
{
    std::string tidy = Tidy(path);
    if (!tidy.empty() && tidy.back() != '/' && EndsAsFolder(path))
        tidy += '/';
    return tidy;
}

std::string RootPath()
{
    const char *root = XPRootSetting();
    if (root == nullptr)
        return std::string();
    std::string r = root;
    while (r.size() > 1 && r.back() == '/')
        r.pop_back();
    if (r == "/")
        return std::string();
    return r;
}

bool InRoot(const std::string &tidy)
{
    return OnStartupVolume(tidy) && !RootPath().empty();
}

bool Injected(const char *call)
{
    SInt32 err = 0;
    if (!XcodFailTake(call, &err))
        return false;
    errno = err > 0 ? err : EIO;
    return true;
}

int Open(const std::string &tidy, int oflags, mode_t mode)
{
    if (tidy.empty()) {
        errno = ENOENT;
        return -1;
    }
    if (InRoot(tidy))
        return OpenInRoot(tidy, oflags, mode);
    return sys::openat(AT_FDCWD, tidy.c_str(), oflags | O_CLOEXEC, mode);
}

int OpenWithoutLinks(const std::string &tidy, int oflags)
{
    if (tidy.empty()) {
        errno = ENOENT;
        return -1;
    }
    bool inRoot = InRoot(tidy);
    int top = inRoot ? OpenRootFd()
                     : sys::openat(AT_FDCWD, tidy[0] == '/' ? "/" : ".",
                                   O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (top < 0)
        return -1;
    std::string rel = tidy[0] == '/' ? tidy.substr(1) : tidy;
    if (rel.empty())
        rel.assign(1, '.');
    int fd = OpenBelow(top, rel, oflags | O_NOFOLLOW, 0,
                       RESOLVE_NO_SYMLINKS | (inRoot ? RESOLVE_IN_ROOT : 0));
    int saved = errno;
    sys::close(top);
    errno = saved;
    return fd;
}

int OpenParent(const std::string &tidy, std::string *leaf)
{
    if (tidy.empty()) {
        errno = ENOENT;
        return -1;
    }
    size_t slash = tidy.rfind('/');
    std::string name = slash == std::string::npos ? tidy : tidy.substr(slash + 1);
    if (tidy == "/" || name == ".." || name == ".") {
        // The folder itself, resolved whole; its "leaf" is ".".
        int fd = Open(tidy, O_PATH | O_DIRECTORY, 0);
        if (fd >= 0)
            *leaf = ".";
        return fd;
    }
    int fd;
    if (slash == std::string::npos) {
        fd = sys::openat(AT_FDCWD, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    } else {
        std::string parent = slash == 0 ? std::string("/") : tidy.substr(0, slash);
        // The parent is resolved where the whole path lies: "/tmp" has the host's "/" as parent.
        if (InRoot(tidy))
            fd = OpenInRoot(parent, O_PATH | O_DIRECTORY, 0);
        else
            fd = sys::openat(AT_FDCWD, parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd >= 0)
        *leaf = name;
    return fd;
}

// A tidy relative path taken from the working folder; false (errno set) when it has no name.
bool MakeAbsolute(std::string *tidy)
{
    if (!tidy->empty() && (*tidy)[0] == '/')
        return true;
    char cwd[PATH_MAX];
    if (sys::getcwd(cwd, sizeof cwd) == nullptr)
        return false;
    if (cwd[0] != '/') { // the working folder lies outside this process's "/"
        errno = ENOENT;
        return false;
    }
    bool asks = tidy->back() == '/';
    *tidy = Tidy((std::string(cwd) + "/" + *tidy).c_str());
    if (asks && tidy->back() != '/')
        *tidy += '/';
    return true;
}

namespace
{

// HostPathOf, the path taken inside the root or (`inRoot` false) as the host's.
bool HostWalk(const std::string &tidy, bool inRoot, std::string *host)
{
    if (tidy.empty()) {
        errno = ENOENT;
        return false;
    }
    std::string base; // the host path of where the walk starts, "" for the host's "/"
    std::string rel;
    int top;
    if (inRoot) {
        // The root as the layer opens it, by its setting.
        base = Tidy(RootPath().c_str());
        if (!MakeAbsolute(&base))
            return false;
        if (base == "/")
            base.clear();
        top = OpenRootFd();
        rel = tidy.size() > 1 ? tidy.substr(1) : std::string(".");
    } else {
        std::string full = tidy;
        if (!MakeAbsolute(&full))
            return false;
        top = sys::openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY);
        rel = full.size() > 1 ? full.substr(1) : std::string(".");
    }
    if (top < 0)
        return false;
    std::vector<std::string> names;
    int fd = WalkOpen(top, rel, O_PATH, 0, true, &names);
    int saved = errno;
    sys::close(top);
    if (fd < 0) {
        errno = saved;
        return false;
    }
    sys::close(fd);
    *host = base;
    for (const std::string &name : names)
        *host += "/" + name;
    if (host->empty())
        *host = "/";
    return true;
}

} // namespace

bool HostPathOf(const std::string &tidy, std::string *host)
{
    return HostWalk(tidy, InRoot(tidy), host);
}

// The kernel names the running program's file only in /proc: the layer never opened it, and the
// name it was started by may have been relative or moved since.
std::string RunningProgram()
{
    char exe[PATH_MAX + 1];
    ssize_t n = sys::readlinkat(AT_FDCWD, "/proc/self/exe", exe, PATH_MAX);
    if (n <= 0)
        return std::string();
    return std::string(exe, (size_t)n);
}

std::string MacPathOf(const std::string &host)
{
    std::string root = RootPath();
    if (root.empty())
        return host;
    std::string candidates[2] = {root, std::string()};
    std::string real;
    if (HostWalk(Tidy(root.c_str()), false, &real) && root != real)
        candidates[1] = real;
    for (const std::string &r : candidates) {
        if (r.empty())
            continue;
        if (host == r)
            return "/";
        if (host.size() > r.size() && host.compare(0, r.size(), r) == 0 && host[r.size()] == '/' &&
            StartsWithSystemFolder(host.c_str() + r.size() + 1))
            return host.substr(r.size());
    }
    return host;
}

} // namespace xp

namespace
{

// An absolute path with "." and ".." taken out by name, never climbing above "/": the form a
// path inside the root keeps when it is handed over as text.
std::string Clamped(const std::string &tidy)
{
    std::vector<std::string> parts;
    size_t i = 1;
    while (i <= tidy.size()) {
        size_t j = tidy.find('/', i);
        if (j == std::string::npos)
            j = tidy.size();
        std::string part = tidy.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const std::string &part : parts)
        out += "/" + part;
    return out;
}

int CopyOut(const std::string &text, char *out, size_t size)
{
    if (out == nullptr || text.size() + 1 > size) {
        errno = ERANGE;
        return -1;
    }
    memcpy(out, text.c_str(), text.size() + 1);
    return 0;
}

} // namespace

extern "C" {

Boolean XPIsOnStartupVolume(const char *macPath)
{
    return xp::OnStartupVolume(xp::Tidy(macPath));
}

int XPOpen(const char *macPath, int oflags, mode_t mode)
{
    if (macPath == nullptr) {
        errno = EFAULT;
        return -1;
    }
    if (xp::Injected("XPOpen"))
        return -1;
    return xp::Open(xp::TidyAsked(macPath), oflags, mode);
}

int XPOpenParent(const char *macPath, char *leaf, size_t leafSize)
{
    if (macPath == nullptr || leaf == nullptr) {
        errno = EFAULT;
        return -1;
    }
    std::string name;
    int fd = xp::OpenParent(xp::Tidy(macPath), &name);
    if (fd < 0)
        return -1;
    if (name.size() + 1 > leafSize) {
        sys::close(fd);
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(leaf, name.c_str(), name.size() + 1);
    return fd;
}

int XPHostPath(const char *macPath, char *out, size_t size)
{
    if (macPath == nullptr) {
        errno = EFAULT;
        return -1;
    }
    if (xp::Injected("XPOpen"))
        return -1;
    std::string host;
    if (!xp::HostPathOf(xp::TidyAsked(macPath), &host))
        return -1;
    return CopyOut(host, out, size);
}

int XPMacPath(const char *hostPath, char *out, size_t size)
{
    if (hostPath == nullptr) {
        errno = EFAULT;
        return -1;
    }
    return CopyOut(xp::MacPathOf(hostPath), out, size);
}

int XPOpenRoot(void)
{
    std::string root = xp::RootPath();
    return sys::openat(AT_FDCWD, root.empty() ? "/" : root.c_str(),
                       O_PATH | O_DIRECTORY | O_CLOEXEC);
}

int XPMapPath(const char *macPath, char *out, size_t size)
{
    if (macPath == nullptr) {
        errno = EFAULT;
        return -1;
    }
    std::string tidy = xp::Tidy(macPath);
    if (xp::InRoot(tidy))
        return CopyOut(xp::RootPath() + Clamped(tidy), out, size);
    return CopyOut(macPath, out, size);
}

} // extern "C"
