// Accounts: groups looked up in the file XCOD_GROUP_FILE names, in place of the host's, so that a
// machine with or without an "admin" group can be set up for a run.
#include "Settings.h"
#include "SysTable.h"
#include "XcodPosix.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <new>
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

} // namespace

extern "C" {

int XPGetgrnam_r(const char *name, struct group *entry, char *buffer, size_t size,
                 struct group **result)
{
    const char *file = xp::Setting(xp::kSettingGroupFile);
    if (file == nullptr || *file == '\0')
        return getgrnam_r(name, entry, buffer, size, result);
    *result = nullptr;
    std::string text;
    int err = ReadFile(file, text);
    if (err != 0)
        return err;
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
