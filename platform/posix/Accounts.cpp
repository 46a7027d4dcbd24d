// Accounts: groups looked up in the file XCOD_GROUP_FILE names, in place of the host's, so that a
// machine with or without an "admin" group can be set up for a run. What a look-up read is kept
// while the file it came from stays as it was (one status read a call): the group file's text,
// and the names the host's groups lack (/etc/group's state standing for the host's groups).
#include "Settings.h"
#include "SysTable.h"
#include "XcodPosix.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <mutex>
#include <new>
#include <set>
#include <string>

namespace
{

// The whole file, read through the call table; an errno on failure, else 0.
int ReadFile(const char *file, std::string &out)
{
    int fd = sys::openat(AT_FDCWD, file, O_RDONLY);
    if (fd < 0)
        return errno;
    char block[8192];
    int err = 0;
    for (;;) {
        ssize_t n = sys::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            err = errno;
        if (n <= 0)
            break;
        try {
            out.append(block, (size_t)n);
        } catch (const std::bad_alloc &) {
            err = ENOMEM;
            break;
        }
    }
    sys::close(fd);
    return err;
}

// A file as its status shows it: another file, or this one written since, differs.
struct FileState {
    uint64_t dev = 0, ino = 0, size = 0;
    int64_t mtime = 0, ctime = 0;
    uint32_t mtimeNsec = 0, ctimeNsec = 0;
    bool operator==(const FileState &) const = default;
};

// The status of `file`; false when it cannot be read (then nothing is kept or used).
bool StateOf(const char *file, FileState *state)
{
    struct statx sx;
    if (sys::statx(AT_FDCWD, file, 0, STATX_BASIC_STATS, &sx) != 0)
        return false;
    state->dev = ((uint64_t)sx.stx_dev_major << 32) | sx.stx_dev_minor;
    state->ino = sx.stx_ino;
    state->size = sx.stx_size;
    state->mtime = sx.stx_mtime.tv_sec;
    state->mtimeNsec = sx.stx_mtime.tv_nsec;
    state->ctime = sx.stx_ctime.tv_sec;
    state->ctimeNsec = sx.stx_ctime.tv_nsec;
    return true;
}

std::mutex gLock;

// The group file last read: its name, its state before the read, its text.
struct {
    bool valid = false;
    std::string path;
    FileState state;
    std::string text;
} gFile;

// Names the host's groups lacked while /etc/group was in this state.
struct {
    bool valid = false;
    FileState state;
    std::set<std::string, std::less<>> absent;
} gHost;

// The host's group `name` by getgrnam_r, but for a name it lacked while /etc/group stays as it was.
int HostGroup(const char *name, struct group *entry, char *buffer, size_t size,
              struct group **result)
{
    FileState now;
    bool known = StateOf("/etc/group", &now);
    std::lock_guard<std::mutex> hold(gLock);
    if (known && gHost.valid && gHost.state == now && gHost.absent.count(name) != 0) {
        *result = nullptr;
        return 0;
    }
    int rc = getgrnam_r(name, entry, buffer, size, result);
    if (rc == 0 && *result == nullptr && known) {
        if (!gHost.valid || !(gHost.state == now)) {
            gHost.absent.clear();
            gHost.state = now;
            gHost.valid = true;
        }
        try {
            gHost.absent.insert(name);
        } catch (const std::bad_alloc &) {
            gHost.valid = false; // kept nothing
        }
    }
    return rc;
}

} // namespace

extern "C" {

int XPGetgrnam_r(const char *name, struct group *entry, char *buffer, size_t size,
                 struct group **result)
{
    const char *file = xp::Setting(xp::kSettingGroupFile);
    if (file == nullptr || *file == '\0')
        return HostGroup(name, entry, buffer, size, result);
    *result = nullptr;
    FileState now;
    bool known = StateOf(file, &now);
    std::lock_guard<std::mutex> hold(gLock);
    if (!known || !gFile.valid || gFile.path != file || !(gFile.state == now)) {
        gFile.valid = false;
        gFile.text.clear();
        int err = ReadFile(file, gFile.text);
        if (err != 0)
            return err;
        try {
            gFile.path = file;
        } catch (const std::bad_alloc &) {
            return ENOMEM;
        }
        gFile.state = now;
        gFile.valid = known;
    }
    std::string &text = gFile.text;
    if (text.empty())
        return 0; // no groups at all
    // The entries are parsed from memory, so that the file is read through the call table.
    FILE *groups = fmemopen(text.data(), text.size(), "r");
    if (groups == nullptr)
        return errno;
    struct group *found = nullptr;
    int rc;
    while ((rc = fgetgrent_r(groups, entry, buffer, size, &found)) == 0) {
        if (strcmp(found->gr_name, name) == 0) {
            *result = found;
            break;
        }
    }
    fclose(groups);
    return rc == ENOENT ? 0 : rc; // the end of the file: no such group
}

} // extern "C"
