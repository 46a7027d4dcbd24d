// Served volumes: folders that answer as volumes of a file server of their own
// (XCOD_SERVED_VOLUMES) and the network file systems of the mount table, with the access rights a
// server grants. Internal to the layer.
#ifndef XCOD_SERVED_VOLUMES_H
#define XCOD_SERVED_VOLUMES_H

#include <CarbonCore/Files.h>

#include <string>
#include <sys/types.h>

namespace xp
{
struct Key;
struct Node;
struct Stat;
} // namespace xp

namespace fm
{

using xp::Key;
using xp::Node;
using xp::Stat;

struct ServedVolume {
    FSVolumeRefNum vol = 0;
    std::string root; // the Mac path of the root folder, as resolved
    UInt64 dev = 0;   // the root folder's device and inode
    UInt64 ino = 0;
    UInt32 address = 0; // IPv4, as a number (10.1.2.3 is 0x0A010203)
    bool copyFile = false;
    SInt32 grade = 0;
};

// The served volume that holds the node (its root or anything below); false for a local one.
bool ServedVolumeOf(const Node &node, ServedVolume *out = nullptr);
bool ServedVolumeNumbered(FSVolumeRefNum vol, ServedVolume *out = nullptr);
// True when the folder is the root of a served volume.
bool IsServedRootKey(const Key &key);
// The served volumes known now, in the order they were first met.
int ServedVolumeCount();
FSVolumeRefNum ServedVolumeAt(int index);

// The volume a node lies on: its served volume, else its device's.
FSVolumeRefNum VolumeOfNode(const Node &node);

// The rights a file server grants the process's user on an object with this status, from the mode
// bits of the user's class (owner, group, others; root has no exemption): read gives see-folders
// and see-files, write with search gives make-changes.
enum { kSeeFolders = 0x01, kSeeFiles = 0x02, kMakeChanges = 0x04 };
UInt8 ServerRights(const Stat &st, bool *isOwner);
// afpAccessDenied when the node lies on a served volume and the server would not grant `need` on
// it (checkParent: on the folder that holds it); else noErr.
OSErr ServedAccess(const Node &node, UInt8 need, bool checkParent);

} // namespace fm

#endif
