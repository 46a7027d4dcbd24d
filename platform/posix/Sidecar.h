// Double files: the "._<name>" file beside an item, in the AppleDouble format (version 2) that
// macOS writes on file systems without forks and that Samba and netatalk read and write. The layer
// keeps a resource fork there when it is too large for the file system's extended attributes (or
// every fork and the Finder information, where the volume asks for double files), and reads any
// valid layout: the Finder information (entry 9, with the attribute block macOS packs behind it)
// and the resource fork (entry 2). It writes the Mac's own layouts. Only a valid double file is
// one: anything else under such a name is an ordinary item. Internal to the layer.
#ifndef XCOD_SIDECAR_H
#define XCOD_SIDECAR_H

#include "Objects.h"

#include <CarbonCore/Files.h>

#include <memory>
#include <string>
#include <vector>
#include <sys/types.h>

namespace fm
{

using xp::Folder;
using xp::Key;
using xp::Stat;
using xp::Time;

// "._<leaf>", and whether a name has that form.
std::string SidecarName(const std::string &leaf);
bool IsSidecarName(const std::string &name);

// Where a double file keeps what it holds: each entry's offset and length (`present` when the
// header lists it) and the file's size.
struct DoubleEntry {
    bool present = false;
    UInt32 offset = 0, length = 0;
};
struct DoubleLayout {
    DoubleEntry finder;         // entry 9: 32 bytes of Finder information, then an attribute block
    DoubleEntry rsrc;           // entry 2
    off_t rsrcLengthField = -1; // where the header keeps the fork's length
    UInt64 size = 0;
};
// Checks the header of a double file (`available` of its `size` bytes at hand, all of it for one
// kept in an attribute) and reads its layout: 0, or EINVAL.
int ParseDoubleHeader(const UInt8 *bytes, size_t available, UInt64 size, DoubleLayout *out);
// Checks an open file and reads its layout: 0, or EINVAL when it is not a valid double file (no
// regular file, another magic number or version, more than 64 entries, an entry past the end).
int ReadDoubleLayout(int fd, DoubleLayout *out);
// Opens `leaf`'s double file in `dir` with `flags` (never waiting on a pipe, never following a
// link) and reads its layout; the descriptor, or -1 with errno (EINVAL: not a valid one).
int OpenDoubleFile(int dir, const std::string &leaf, int flags, DoubleLayout *layout);
// True when `name` ("._x") in `dir` is a valid double file: it is then x's, hidden from listings.
bool IsDoubleFile(int dir, const std::string &name);

// An extended attribute carried in a double file's attribute block.
struct MacAttribute {
    std::string name;
    std::string value;
};
// The attributes of the block in an entry 9's bytes past the Finder information (`entry` holds the
// whole entry, read from offset `entryOffset` of the file, whose offsets are the file's); false
// when there is none or it is malformed (then none are taken).
bool ParseAttributeBlock(const std::string &entry, UInt32 entryOffset,
                         std::vector<MacAttribute> *out);
// A whole double file in the Mac's layout: without attributes the fork's entry first (fork at
// 82, Finder information at 50); with them entry 9 first, the attribute block at 84 and the fork
// after it, at 3,810 while they fit there. `forkOffset` receives where the fork begins.
std::string BuildDouble(const UInt8 finderInfo[32], const std::vector<MacAttribute> &attrs,
                        const std::string &fork, UInt32 *forkOffset);

// An open double file: its descriptor and where its resource fork lies.
struct Sidecar {
    int fd = -1;
    UInt32 rsrcOffset = 0;
    UInt32 rsrcLength = 0;
    off_t rsrcLengthField = -1; // where the header keeps the fork's length
    Sidecar() = default;
    Sidecar(const Sidecar &) = delete;
    Sidecar &operator=(const Sidecar &) = delete;
    ~Sidecar();
    void Close();
};

// Sets the attribute `name` to `value` in `leaf`'s double file (null: takes it away), in the
// Mac's layout: the head rewritten in place where the fork keeps its place, else a new double file
// put over the old one whole; one is made, with `finderInfo` and an empty fork, where there is
// none. 0 or an errno (then the double file is as it was).
int SetSidecarAttribute(int dir, const std::string &leaf, const Stat &st, const std::string &name,
                        const std::string *value, const UInt8 finderInfo[32], mode_t mode);

// Opens the double file of `leaf` (the file `st`) in the folder `dir` for reading (or reading and
// writing), and reads its layout. 0, ENOENT when there is none, EINVAL when it is no valid double
// file or holds no fork (for writing: no fork that ends the file, where it can grow), or another
// errno.
int OpenSidecar(int dir, const std::string &leaf, const Stat &st, bool write, Sidecar *out);
// Makes the double file of `leaf` (it must not exist yet), with `finderInfo` (32 bytes as on disk,
// or null for zeros) and an empty resource fork, in the Mac's layout; opened for reading and
// writing.
int CreateSidecar(int dir, const std::string &leaf, const UInt8 *finderInfo, mode_t mode,
                  Sidecar *out);
// The fork's bytes at `offset` (short at its end), and writes that grow it; 0 or an errno.
ssize_t ReadSidecarFork(const Sidecar &s, void *buffer, size_t size, UInt64 offset);
int WriteSidecarFork(Sidecar &s, const void *buffer, size_t size, UInt64 offset);
int SetSidecarForkSize(Sidecar &s, UInt64 size);

// What the File Manager's calls do to a file's double file. Listings of the folder `dir` leave out
// the valid double files of the items they hold.
void HideSidecars(int dir, std::vector<std::string> *names);
// The length of the resource fork kept in `leaf`'s (the file `st`'s) double file; false (errno set)
// when it has none.
bool SidecarForkSize(int dir, const std::string &leaf, const Stat &st, UInt64 *size);
// Carries the double file along with its file's rename or move; 0 (also when there is none) or
// an errno (EEXIST: an item that is no double file has the new name).
int MoveSidecar(int fromDir, const std::string &from, int toDir, const std::string &to);
// Removes it with its file (an item of that name that is no double file stays).
void RemoveSidecar(int dir, const std::string &leaf);
// Copies it for a copy of its file made by the server; 0 (also when there is none) or an errno.
int CopySidecar(int fromDir, const std::string &from, int toDir, const std::string &to);
// Writes the item's Finder information (32 bytes as on disk, zeros for none) into its double
// file's Finder information entry, where it has a double file with one; `make`: a double file
// with an empty fork is made where there is none. 0 (also when there is none to write) or an errno
// (with `make`, EAGAIN: the name holds an item that is no double file).
int SetSidecarFinderInfo(int dir, const std::string &leaf, const Stat &st, const UInt8 raw[32],
                         bool make = false, mode_t mode = 0644);
// The Finder information (32 bytes as on disk) and the attributes of `leaf`'s double file; false
// (errno set, ENOENT for none) when it has no valid one. Either pointer may be null.
bool ReadSidecarMetadata(int dir, const std::string &leaf, const Stat &st, UInt8 finderInfo[32],
                         std::vector<MacAttribute> *attrs, DoubleLayout *layout = nullptr,
                         Stat *doubleStat = nullptr);
// Gives the file's double file, where it has one, the file's owner, group and mode (its read and
// write rights: a double file holds no program), so that nobody may write the fork of a file they
// may not write. Ids of -1 are left as they are. 0 (also when there is none) or an errno.
// `file`, when given: the file itself (a double file known missing is then not looked for).
int FollowFileRights(int dir, const std::string &leaf, uid_t uid, gid_t gid, mode_t mode,
                     const Stat *file = nullptr);

// How many double files were made, moved or copied through this process so far: a folder listed
// with no double file in it has none of ours while this count stays.
unsigned long SidecarsMade();

// Remembers, for the calls that follow on this thread, that `folder` (kept open meanwhile) held no
// double file of `leaf`, the file `st`, just now (or that it is not the fork of a file made just
// now there): while this process makes none and that name is the same file (by its inode number and
// birth time), OpenSidecar answers ENOENT and SetSidecarFinderInfo does nothing without looking for
// it. A file without a birth time is not noted.
void NoteNoSidecar(const std::shared_ptr<Folder> &folder, const std::string &leaf, const Stat &st);
// An iterator of `folder` listed no "._" name there, `made` being SidecarsMade() before the
// listing: until it closes (ListingClosed) and while this process makes no double file, no item of
// the folder is taken to have one (the same answers as NoteNoSidecar's).
void NoteListedWithoutDoubles(const std::shared_ptr<Folder> &folder, unsigned long made);
void ListingClosed(const std::shared_ptr<Folder> &folder);

} // namespace fm

#endif
