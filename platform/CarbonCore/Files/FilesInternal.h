// What the File Manager's files share: object keys (device + inode), resolved nodes, the registry
// of Mac paths and ids, volume numbers, name conversions and result-code mapping. Internal to the
// layer.
#ifndef XCOD_FILES_INTERNAL_H
#define XCOD_FILES_INTERNAL_H

#include <CarbonCore/Files.h>
#include "CallTrace.h"
#include "NameRules.h"
#include "ServedVolumes.h"

#include <posix/Busy.h>
#include <posix/Objects.h>
#include <posix/PosixInternal.h>
#include <posix/Settings.h>
#include <posix/Sidecar.h>

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/types.h>

namespace fm
{

using xp::EachEntry;
using xp::EachTypedEntry;
using xp::ErrFromErrno;
using xp::ErrOfFailure;
using xp::Folder;
using xp::FolderRef;
using xp::GetAttr;
using xp::Key;
using xp::ListAttrs;
using xp::Node;
using xp::OpenSelf;
using xp::ProcFdUsable;
using xp::RemoveAttr;
using xp::SetAttr;
using xp::Stat;
using xp::StatAt;
using xp::Time;

// A device node's device number as FSPermissionInfo.reserved2 holds it (the kernel's 32-bit form)
// and back.
UInt32 DeviceNumber(UInt32 major, UInt32 minor);
dev_t DeviceOfNumber(UInt32 number);

// Resolving: from the reference's folder descriptor and its name there, never by a text path.
// `hold`: the object is opened (O_PATH, never following a link) and checked through that
// descriptor, which the node then holds as `self` (selfPath set) and the caller closes. A
// reference that finds no object there (a walk's root included) leaves `self` at -1.
OSErr Resolve(const FSRef *ref, Node *node, bool hold = false);
// The same, the object held for changing its attributes: a regular file opened for reading (its
// attributes then go through that descriptor), anything else as with `hold`. The caller closes
// `self`.
OSErr ResolveForAttrs(const FSRef *ref, Node *node);
// A Mac path, walked component by component from its root (the emulated root inside it).
OSErr ResolvePath(const std::string &macPath, bool followLeaf, Node *node);
// The item `name` (on-disk name) of the folder `folder`.
OSErr ResolveChild(const Node &folder, const std::string &name, Node *node);
// The folder holding a node, as a node; fnfErr for a walk's root or when it is gone.
OSErr ResolveParent(const Node &node, Node *parent);
// The names in a folder ("." and ".." left out, double files of its items hidden), unsorted; 0 or
// an errno. `doubles` receives whether any name began with "._".
int ListNames(const Node &folder, std::vector<std::string> *names, bool *doubles = nullptr);
// The name in `folder` of the item whose id is `id`; false when none has it.
bool NameOfId(const Node &folder, UInt32 id, std::string *name);
// The kept descriptor of a folder node itself; null (errno set) when it is gone or no folder.
FolderRef OpenFolder(const Node &folder);
// Writes the reference of a node.
void MakeRef(const Node &node, FSRef *ref);
// The Mac path of a node ("" when its folders are no longer known) and its host path.
std::string PathOf(const Node &node);
std::string HostPathOf(const Node &node);

// Registry upkeep for changes made through the layer.
void Moved(const Node &node, const Key &toFolder, const std::string &toLeaf);
void Forwarded(const Key &from, const Key &to); // the object was replaced by another inode
// How many times a link was moved or an object replaced through this process so far: a name
// listed before the count moved may hold another file now.
unsigned long LinksMoved();
void Forget(const Node &node);
// Brings the references up to date with the renames and replacements the back-end made itself
// (posix/Changes.h); each resolve begins with it.
void FollowBackEnd();

// Volumes and ids.
FSVolumeRefNum VolumeOf(UInt64 dev);
bool DeviceOf(FSVolumeRefNum vol, UInt64 *dev); // vol 0 = the startup volume
FSVolumeRefNum StartupVolume();
bool IsVolumeRoot(const Node &node);
UInt32 IdOf(const Node &node);
UInt32 ParentIdOf(const Node &node);
// The folder `id` on `vol`; dirNFErr when unknown.
OSErr ResolveId(FSVolumeRefNum vol, UInt32 id, Node *node);
// The volume's root path; false when the volume is unknown.
bool VolumeRootPath(FSVolumeRefNum vol, std::string *path);
// The volumes known, the startup volume first.
int VolumeCount();
FSVolumeRefNum VolumeAt(int index);
std::string VolumeName(FSVolumeRefNum vol);

// Names.
// A catalog name (UTF-16) as the on-disk UTF-8 name; bdNamErr / errFSNameTooLong when refused.
OSErr NameFromUnicode(UniCharCount length, const UniChar *name, std::string *out);
void NameToUnicode(const std::string &name, HFSUniStr255 *out);
// The name of a node as the catalog shows it (a volume root shows the volume's name).
std::string CatalogName(const Node &node);
// Pascal names in the system encoding <-> on-disk UTF-8.
bool PascalToName(const unsigned char *pascal, std::string *out);
bool NameToPascal(const std::string &name, unsigned char *out, size_t maxChars);
// The name an FSSpec shows: the name itself when it fits 63 bytes, else a shortened one that ends
// in "#<id in hex>" (and the extension). Given the descriptor of the folder holding the item, a
// name the Pascal form spells otherwise (composed) is shown so when it still leads to the item.
void SpecName(const std::string &name, UInt32 id, unsigned char out[64], int dir = -1);
// Sorts names in catalog order: case-insensitive, ties byte-wise.
void CatalogSort(std::vector<std::string> *names);
// The same order as the positions of the names: element k is the index of the kth name.
std::vector<size_t> CatalogOrder(const std::vector<std::string> &names);

// Catalog.
OSErr GetInfo(const Node &node, FSCatalogInfoBitmap which, FSCatalogInfo *info);
// `madeNow`: the caller made the item just now, so it has none of the layer's attributes (it is not
// locked, and a field of zeros has no attribute to remove).
OSErr SetInfo(const Node &node, FSCatalogInfoBitmap which, const FSCatalogInfo *info,
              bool madeNow = false);
OSErr MakeSpec(const Node &node, FSSpec *spec);
bool IsLocked(const Node &node);
// The locked state read now (nothing remembered): 1, 0, or -1 with errno set when the attribute
// could not be read (ENOENT: the object has gone).
int ReadLocked(const Node &node);
// Remembers a locked state read now, so a later call on the unchanged object need not read it.
void NoteLocked(const Node &node, bool locked);
// Forgets what was remembered of an object deleted through the layer (its inode number may return).
void NoteGone(const Key &key);
// Seconds since 1904 + fraction <-> time.
UTCDateTime ToUTC(const Time &t);
Time FromUTC(const UTCDateTime &d);
// Finder information, 32 bytes in host order.
// False (errno set) when it could not be read; none there reads as zeros.
bool ReadFinderInfo(const Node &node, UInt8 info[32], int present = -1);

// The caller's effective user and group, read once while a scope lives on this thread (a bulk read
// asks for them for every item; they cannot change within one call) and afresh outside any scope.
class CallerIds
{
  public:
    CallerIds();
    ~CallerIds();
    CallerIds(const CallerIds &) = delete;
    CallerIds &operator=(const CallerIds &) = delete;
};
uid_t CallerUid();
gid_t CallerGid();

// Forks open in this process on an object (`of`, when given: its status, so that forks of a file
// gone since, whose inode number it has, are not counted).
void OpenForksOn(const Key &key, bool *data, bool *rsrc, const Stat *of = nullptr);
// The size of a file's resource fork while this process holds it open (with any write not yet
// in its attribute); false when it is not open.
bool OpenResourceSize(const Stat &st, UInt64 *size);

// FSSpec lookups: the folder (vol, dirID) and an optional name in it (Pascal, may hold ':').
// `leafOut` receives the last component when only the folder exists (fnfErr).
OSErr ResolveSpec(FSVolumeRefNum vol, SInt32 dirID, const unsigned char *name, Node *node,
                  Node *parentOut, std::string *leafOut);

// Counts an operation under `call`; true (and the result) when the test asked it to fail.
bool Injected(const char *call, OSErr *err);

} // namespace fm

#define FM_INJECT(name)                                                                            \
    do {                                                                                           \
        OSErr injected_;                                                                           \
        if (fm::Injected(name, &injected_))                                                        \
            return injected_;                                                                      \
    } while (0)

#endif
