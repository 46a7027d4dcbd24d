// Accounts: groups looked up in the file XCOD_GROUP_FILE names, in place of the host's, so that a
// machine with or without an "admin" group can be set up for a run.
#include "XcodPosix.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>

extern "C" {

int XPGetgrnam_r(const char *name, struct group *entry, char *buffer, size_t size,
                 struct group **result)
{
    const char *file = getenv("XCOD_GROUP_FILE");
    if (file == nullptr || *file == '\0')
        return getgrnam_r(name, entry, buffer, size, result);
    *result = nullptr;
    FILE *groups = fopen(file, "re");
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
