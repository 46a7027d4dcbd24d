// The page cache under a file: writeback, dropped pages, read-ahead, the pages held.
#include "PageCache.h"
#include "SysTable.h"

#include <algorithm>
#include <fcntl.h>

namespace xp
{

// Steers what the kernel keeps cached of a file, by byte ranges on its descriptor, and reports
// which pages are held. The functions share no state, and only the report returns a result.
void StartWriteback(int fd, SInt64 from, SInt64 length)
{
    sys::sync_file_range(fd, (off_t)from, (off_t)length, SYNC_FILE_RANGE_WRITE);
}

void WriteBackAndDrop(int fd, SInt64 from, SInt64 length)
{
    // Dropping skips dirty pages, so the range is written and waited for first; the wait before
    // also covers writes already under way.
    sys::sync_file_range(fd, (off_t)from, (off_t)length,
                         SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                             SYNC_FILE_RANGE_WAIT_AFTER);
    sys::fadvise(fd, (off_t)from, (off_t)length, POSIX_FADV_DONTNEED);
}

void DropPages(int fd, SInt64 from, SInt64 length)
{
    sys::fadvise(fd, (off_t)from, (off_t)length, POSIX_FADV_DONTNEED);
}

void ReadAheadSequential(int fd)
{
    sys::fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

bool CachedPages(int fd, SInt64 size, std::vector<bool> *out)
{
    const SInt64 kPage = 4096;
    const SInt64 kSampleChunk = 64 << 20;
    // Rounded up, so a partial last page counts: 10000 bytes make 3 pages.
    std::vector<bool> cached((size_t)((size + kPage - 1) / kPage));
    std::vector<unsigned char> pages((size_t)(kSampleChunk / kPage));
    // Goes by 64 MiB stretches of 16384 pages: a 100 MiB file takes two, the second of 9216 pages.
    // Only a partly held stretch, or a failed count, needs the page-by-page query.
    for (SInt64 at = 0; at < size; at += kSampleChunk) {
        SInt64 len = std::min(kSampleChunk, size - at);
        SInt64 count = (len + kPage - 1) / kPage;
        sys::CacheStat stat;
        uint64_t held = 0;
        if (sys::cachestat(fd, (off_t)at, (off_t)len, &stat) == 0 &&
            ((held = stat.cached) == 0 || held >= (uint64_t)count)) {
            // A stretch held whole or not at all is told by a count, many times faster.
            std::fill_n(cached.begin() + (ptrdiff_t)(at / kPage), count, held != 0);
            continue;
        }
        if (sys::mincore(fd, (off_t)at, (size_t)len, pages.data()) != 0)
            return false;
        for (SInt64 i = 0; i < count; i++)
            cached[(size_t)(at / kPage + i)] = (pages[(size_t)i] & 1) != 0;
    }
    // Handed over only once every stretch is known, so a failure leaves `*out` untouched.
    out->swap(cached);
    return true;
}

} // namespace xp
