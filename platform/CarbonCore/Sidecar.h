// Double files: a resource fork too large for the file system's extended attributes is kept beside
// its file in "._<name>", in the AppleDouble format (version 2) that macOS writes on file systems
// without forks and that Samba and netatalk read: a header, a Finder information entry (32 bytes)
// and the resource fork entry last, so that the fork grows at the end of the file. Internal to the
// layer.
#ifndef XCOD_SIDECAR_H
#define XCOD_SIDECAR_H

#include "Files.h"

#include <memory>
#include <string>
#include <vector>
#include <sys/types.h>

namespace fm
{

struct Folder;
struct Stat;

// "._<leaf>", and whether a name is one (such names are hidden from listings).
std::string SidecarName(const std::string &leaf);
bool IsSidecarName(const std::string &name);

// An open double file: its descriptor and where its resource fork lies.
struct Sidecar {
    int fd = -1;
    UInt32 rsrcOffset = 0;
    UInt32 rsrcLength = 0;
    Sidecar() = default;
    Sidecar(const Sidecar &) = delete;
    Sidecar &operator=(const Sidecar &) = delete;
    ~Sidecar();
    void Close();
};

// Opens the double file of `leaf` (the file `st`) in the folder `dir` for reading (or reading and
// writing), and reads its layout. 0, ENOENT when there is none, EINVAL when it is not a double file
// we can grow (no resource fork entry last) or no regular file at all (a pipe is not waited on), or
// another errno.
int OpenSidecar(int dir, const std::string &leaf, const Stat &st, bool write, Sidecar *out);
// Makes the double file of `leaf` (it must not exist yet), with `finderInfo` (32 bytes as on disk,
// or null for zeros: the file's own, as it is when the double file is made; the layer keeps reading
// the file's attribute) and an empty resource fork; opened for reading and writing.
int CreateSidecar(int dir, const std::string &leaf, const UInt8 *finderInfo, mode_t mode,
                  Sidecar *out);
// The fork's bytes at `offset` (short at its end), and writes that grow it; 0 or an errno.
ssize_t ReadSidecarFork(const Sidecar &s, void *buffer, size_t size, UInt64 offset);
int WriteSidecarFork(Sidecar &s, const void *buffer, size_t size, UInt64 offset);
int SetSidecarForkSize(Sidecar &s, UInt64 size);

// What the File Manager's calls do to a file's double file. Listings leave out the double files
// of the items they hold.
void HideSidecars(std::vector<std::string> *names);
// The length of the resource fork kept in `leaf`'s (the file `st`'s) double file; false (errno set)
// when it has none.
bool SidecarForkSize(int dir, const std::string &leaf, const Stat &st, UInt64 *size);
// Carries the double file along with its file's rename or move; 0 (also when there is none) or
// an errno.
int MoveSidecar(int fromDir, const std::string &from, int toDir, const std::string &to);
// Removes it with its file.
void RemoveSidecar(int dir, const std::string &leaf);
// Copies it for a copy of its file made by the server; 0 (also when there is none) or an errno.
int CopySidecar(int fromDir, const std::string &from, int toDir, const std::string &to);
// Gives the file's double file, where it has one, the file's owner, group and mode (its read and
// write rights: a double file holds no program), so that nobody may write the fork of a file they
// may not write. Ids of -1 are left as they are. 0 (also when there is none) or an errno.
int FollowFileRights(int dir, const std::string &leaf, uid_t uid, gid_t gid, mode_t mode);
// Writes the file's Finder information (32 bytes as on disk, zeros for none) into its double
// file's Finder information entry, where it has a double file with one: the file's attribute stays
// what the layer reads, the double file keeps the same for other readers of it.
void SetSidecarFinderInfo(int dir, const std::string &leaf, const Stat &st, const UInt8 raw[32]);

// How many double files were made, moved or copied through this process so far: a folder listed
// with no double file in it has none of ours while this count stays.
unsigned long SidecarsMade();

// Remembers, for the calls that follow on this thread, that `folder` (kept open meanwhile) held no
// double file of `leaf`, the file `st`, just now (or that it is not the fork of a file made just
// now there): while this process makes none and that name is the same file (by its inode number and
// birth time), OpenSidecar answers ENOENT and SetSidecarFinderInfo does nothing without looking for
// it. A file without a birth time is not noted.
void NoteNoSidecar(const std::shared_ptr<Folder> &folder, const std::string &leaf, const Stat &st);

} // namespace fm

#endif
