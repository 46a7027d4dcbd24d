// The page cache under a file the File Manager reads or writes without keeping it there: the
// writeback started or waited for, pages dropped, sequential read-ahead asked for, and which pages
// the cache holds. By the file's descriptor. The layer's own.
#ifndef XCOD_POSIX_PAGECACHE_H
#define XCOD_POSIX_PAGECACHE_H

#include <CarbonCore/MacTypes.h>

#include <vector>

namespace xp
{

// Starts the writeback of [from, from + length), not waiting for it.
void StartWriteback(int fd, SInt64 from, SInt64 length);
// Writes [from, from + length) back, waiting for it, and drops its pages.
void WriteBackAndDrop(int fd, SInt64 from, SInt64 length);
// Drops the pages of [from, from + length) (clean ones).
void DropPages(int fd, SInt64 from, SInt64 length);
// Asks the kernel to read the file ahead, as read from start to end.
void ReadAheadSequential(int fd);
// Which of the pages (4096 bytes each) of the file's first `size` bytes the cache holds, into
// `*cached`; false (`*cached` untouched) when that cannot be known.
bool CachedPages(int fd, SInt64 size, std::vector<bool> *cached);

} // namespace xp

#endif
