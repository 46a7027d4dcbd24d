// What a fork is on Linux, by the descriptor the File Manager keeps for it: a data fork opened for
// the access asked, its bytes read and written whole (an interrupted call taken up again), its
// length set, space reserved, the writes synced, the descriptor closed; the resource fork kept in
// the file's attribute read, written and taken away through that descriptor (by name where the
// kernel has no *xattrat calls). The layer's own.
#ifndef XCOD_POSIX_FORKFILES_H
#define XCOD_POSIX_FORKFILES_H

#include "Objects.h"

#include <CarbonCore/MacTypes.h>

#include <string>
#include <sys/types.h>

namespace xp
{

// How a data fork is opened: for reading; for writing (reading too where the file allows it, else
// write only); for reading and writing where the file allows both, else reading only.
enum class DataAccess { Read, Write, ReadWriteIfAllowed };
// The descriptor of the file `node` names (never through a link), *mode set to O_RDONLY, O_WRONLY
// or O_RDWR as it was opened; -1 with errno.
int OpenDataFork(const Node &node, DataAccess access, int *mode);
// The file `node` names opened for reading and writing or for reading only (never through a
// link); -1 with errno.
int OpenFileOf(const Node &node, bool write);
// Empties the data of the file `node` names: noErr or the error.
OSErr EmptyData(const Node &node);

// Reads up to `size` bytes at `at` into `buffer` until they are read or the end is met; writes
// `size` bytes at `at` until they are written. The count done, `*err` 0 or the errno it stopped
// at.
size_t ReadWhole(int fd, void *buffer, size_t size, off_t at, int *err);
size_t WriteWhole(int fd, const void *buffer, size_t size, off_t at, int *err);
// Sets the file's length; 0 or -1 with errno.
int SetLength(int fd, off_t size);
// Reserves [at, at + length) of the file without changing its length: 0 or an errno (EOPNOTSUPP
// where the file system reserves nothing ahead).
int ReserveSpace(int fd, off_t at, off_t length);
// Makes what was written to the file's data durable; 0 or -1 with errno.
int SyncData(int fd);
// Closes a fork's descriptor: 0, or the errno of a close that failed (an interrupted close counts
// as done: the descriptor is gone).
int CloseFork(int fd);

// The resource fork in the attribute of the file open at `fd`: read (false when there is none or
// it cannot be read, errno set), written (dskFulErr when the attribute cannot take it) and taken
// away (0 also when it has gone already, or an errno).
bool ReadResourceAttr(int fd, std::string *out);
OSErr WriteResourceAttr(int fd, const std::string &bytes);
int RemoveResourceAttr(int fd);

} // namespace xp

#endif
