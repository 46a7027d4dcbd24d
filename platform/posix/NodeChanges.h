// Changes of what the inode keeps of a node: its times, its mode and its owner, by the node's
// own descriptor when it holds one, else by its folder's descriptor and its name, never through
// a link. The layer's own.
#ifndef XCOD_POSIX_NODECHANGES_H
#define XCOD_POSIX_NODECHANGES_H

#include "Objects.h"

#include <sys/types.h>

namespace xp
{

// Sets the access and modification times (each left as it is when null); 0 or -1 with errno.
int SetTimesOf(const Node &node, const Time *access, const Time *mod);
// Sets the mode (by name only where /proc cannot lead to a descriptor's object, and then as the
// kernel before fchmodat2 allows: following the name when it is no link); 0 or -1 with errno.
int ChangeModeOf(const Node &node, mode_t mode);
// Gives the node an owner and a group ((uid_t)-1, (gid_t)-1: left as they are); 0 or an errno.
int ChangeOwnerOf(const Node &node, uid_t uid, gid_t gid);

} // namespace xp

#endif
