// A node's times, mode and owner changed through its descriptor or its name.
#include "NodeChanges.h"
#include "SysTable.h"

#include <cerrno>
#include <fcntl.h>

namespace xp
{

// Applies each change by one of two routes: to `self` with an empty path when it is 0 or above,
// else to the leaf in `dir`. The owner change alone returns the errno itself.
int SetTimesOf(const Node &node, const Time *access, const Time *mod)
{
    const int64_t omit = (1l << 30) - 2l; // UTIME_OMIT
    // Seconds and nanoseconds, access pair first; the omit value in the nanoseconds leaves that
    // time alone, so a null argument changes nothing.
    int64_t times[4] = {0, omit, 0, omit};
    if (access != nullptr) {
        times[0] = access->sec;
        times[1] = access->nsec;
    }
    if (mod != nullptr) {
        times[2] = mod->sec;
        times[3] = mod->nsec;
    }
    return node.self >= 0 ? sys::utimensat(node.self, "", times, AT_EMPTY_PATH)
                          : sys::utimensat(node.dir, node.leaf.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

int ChangeModeOf(const Node &node, mode_t mode)
{
    if (node.self < 0) {
        int rc = sys::fchmodat(node.dir, node.leaf.c_str(), mode, AT_SYMLINK_NOFOLLOW);
        // A link keeps its ENOSYS: this second call follows the name and would change the target's
        // mode.
        if (rc != 0 && errno == ENOSYS && !node.st.isLink())
            rc = sys::fchmodat(node.dir, node.leaf.c_str(), mode);
        return rc;
    }
    return sys::fchmodat(node.self, "", mode, AT_EMPTY_PATH);
}

int ChangeOwnerOf(const Node &node, uid_t uid, gid_t gid)
{
    int rc = node.self >= 0
                 ? sys::fchownat(node.self, "", uid, gid, AT_EMPTY_PATH)
                 : sys::fchownat(node.dir, node.leaf.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW);
    return rc == 0 ? 0 : errno;
}

} // namespace xp
