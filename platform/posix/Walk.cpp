// The walk (PathWalk.h) on descriptors: the user-space stand-in for openat2(RESOLVE_IN_ROOT), the
// host path of what a path names, and the host form of a path handed to a child process, which
// keeps as text what only the kernel can decide (what follows a missing name).
#include "PosixInternal.h"
#include "SysTable.h"
#include "PathWalk.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace xp
{

bool SplitPath(const std::string &text, std::deque<std::string> *comps, bool front)
{
    size_t at = front ? 0 : comps->size();
    auto it = comps->begin() + (std::ptrdiff_t)at;
    const std::string *lastPart = nullptr;
    for (size_t i = 0; i <= text.size();) {
        size_t j = text.find('/', i);
        if (j == std::string::npos)
            j = text.size();
        if (j > i) {
            it = comps->insert(it, text.substr(i, j - i));
            lastPart = &*it;
            ++it;
        }
        i = j + 1;
    }
    return !text.empty() &&
           (text.back() == '/' || (lastPart != nullptr && (*lastPart == "." || *lastPart == "..")));
}

bool EndsAsFolder(const char *text)
{
    if (text == nullptr || *text == '\0')
        return false;
    size_t n = strlen(text);
    if (text[n - 1] == '/')
        return true;
    size_t slash = n;
    while (slash > 0 && text[slash - 1] != '/')
        slash--;
    std::string last(text + slash, n - slash);
    return last == "." || last == "..";
}

namespace
{

// The folders walked as descriptors (the first, the walk's root, is the caller's) and, for naming
// them, their names below the root.
struct FdCursor {
    std::vector<int> stack;
    std::vector<std::string> names;

    explicit FdCursor(int top) : stack{top} {}
    ~FdCursor()
    {
        int err = errno; // the walk's answer, not a close's
        for (size_t i = 1; i < stack.size(); i++)
            sys::close(stack[i]);
        errno = err;
    }
    FdCursor(const FdCursor &) = delete;
    FdCursor &operator=(const FdCursor &) = delete;

    int ReadLink(const std::string &name, Entry *entry, std::string *target)
    {
        char text[PATH_MAX];
        ssize_t n = sys::readlinkat(stack.back(), name.c_str(), text, sizeof text - 1);
        if (n < 0 && errno == EINVAL) {
            *entry = Entry::Other;
            return 0;
        }
        if (n < 0)
            return errno;
        *entry = Entry::Link;
        target->assign(text, (size_t)n);
        return 0;
    }

    int Step(std::string &name, bool last, bool follow, Entry *entry, std::string *target)
    {
        if (!last) {
            // A folder on the way is opened as one and never through a link; only when that
            // fails is the entry read as a link (EINVAL: it is none, so no folder either).
            int fd = sys::openat(stack.back(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
            if (fd >= 0) {
                stack.push_back(fd);
                names.push_back(name);
                *entry = Entry::Folder;
                return 0;
            }
            if (errno == ENOENT) {
                *entry = Entry::Missing;
                return 0;
            }
            if (errno != ENOTDIR && errno != ELOOP)
                return errno;
            return ReadLink(name, entry, target);
        }
        if (!follow)
            return 0;
        struct statx st;
        if (sys::statx(stack.back(), name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &st) != 0) {
            if (errno != ENOENT)
                return errno;
            *entry = Entry::Missing; // left to the open, which may create it
            return 0;
        }
        if (S_ISLNK(st.stx_mode))
            return ReadLink(name, entry, target);
        *entry = S_ISDIR(st.stx_mode) ? Entry::Folder : Entry::Other;
        return 0;
    }

    void Up()
    {
        if (stack.size() > 1) {
            sys::close(stack.back());
            stack.pop_back();
            names.pop_back();
        }
    }

    void Top()
    {
        while (stack.size() > 1)
            Up();
    }
};

// The text that leads from the folder named `from` (names below the root) to the one named `to`,
// each step a folder's own name or "..": the way the kernel goes without meeting a link.
void Lead(std::vector<std::string> &from, const std::vector<std::string> &to, std::string *text)
{
    size_t common = 0;
    while (common < from.size() && common < to.size() && from[common] == to[common])
        common++;
    for (size_t i = common; i < from.size(); i++)
        *text += "/..";
    for (size_t i = common; i < to.size(); i++)
        *text += "/" + to[i];
    from = to;
}

} // namespace

int WalkOpen(int topFd, const std::string &rel, int oflags, mode_t mode, bool links,
             std::vector<std::string> *names)
{
    std::deque<std::string> comps;
    WalkRules rules;
    rules.folderEnd = SplitPath(rel, &comps, false);
    // A final link is followed unless O_NOFOLLOW, or O_CREAT | O_EXCL (which then fails).
    bool exclusive = (oflags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
    rules.followLeaf = (oflags & O_NOFOLLOW) == 0 && !exclusive;
    rules.links = links;
    FdCursor cursor(topFd);
    WalkEnd end;
    int err = Walk(cursor, std::move(comps), rules, &end);
    if (err != 0) {
        errno = err;
        return -1;
    }
    std::string leaf = end.leaf.empty() ? std::string(".") : end.leaf;
    if (!end.leaf.empty() && end.folderEnd)
        leaf += '/';
    int fd = sys::openat(cursor.stack.back(), leaf.c_str(), oflags | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    if (names != nullptr) {
        *names = std::move(cursor.names);
        if (!end.leaf.empty())
            names->push_back(end.leaf);
    }
    return fd;
}

std::string HandedPath(const std::string &tidy, bool folderEnd)
{
    int rootFd = XPOpenRoot();
    if (rootFd < 0)
        return std::string();
    std::deque<std::string> comps;
    SplitPath(tidy, &comps, false);
    std::string text = RootPath();
    std::vector<std::string> at; // the folder the kernel stands in after `text`
    int err = 0;
    bool asks = folderEnd;
    {
        FdCursor cursor(rootFd);
        for (;;) {
            WalkEnd end;
            err = Walk(cursor, std::move(comps), WalkRules(), &end);
            comps.clear();
            asks = folderEnd || end.folderEnd;
            if (err == 0) {
                Lead(at, cursor.names, &text);
                if (!end.leaf.empty())
                    text += "/" + end.leaf;
                break;
            }
            if (end.rest.empty())
                break;
            err = 0;
            // From a name that is missing, no folder or shut, the path is the kernel's to decide:
            // handed as it stands until ".." comes back to the folder holding that name, where
            // the walk goes on.
            Lead(at, cursor.names, &text);
            size_t depth = 0;
            while (!end.rest.empty()) {
                std::string name = std::move(end.rest.front());
                end.rest.pop_front();
                if (name == "..") {
                    text += "/..";
                    if (--depth == 0)
                        break;
                } else {
                    text += "/" + name;
                    if (name != ".")
                        depth++;
                }
            }
            if (depth > 0 || end.rest.empty())
                break;
            comps = std::move(end.rest);
        }
    }
    sys::close(rootFd);
    if (err != 0) {
        errno = err;
        return std::string();
    }
    if (text.empty())
        text = "/";
    if (asks && text.back() != '/')
        text += '/';
    return text;
}

} // namespace xp
