// The no-cache mode of the data fork: a fork of one buffer costs no extra Linux call; a larger one
// is written behind a window at a time (few calls, its bytes intact, the cache holding only the
// last stretch of it), and one read with the mode leaves only its last stretch cached.
#include "files_fixture.h"

#include <algorithm>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace
{

using namespace files_test;

const ByteCount kBuffer = 256 * 1024;
const SInt64 kForkSize = 64 << 20;

class NoCache : public Volume
{
  protected:
    std::vector<char> piece = std::vector<char>(kBuffer);

    // The bytes of the piece at `offset`: each piece differs from the others.
    void Fill(SInt64 offset)
    {
        std::fill(piece.begin(), piece.end(), '\0');
        for (size_t i = 0; i < piece.size(); i += 512)
            snprintf(&piece[i], 512, "%lld", (long long)(offset + (SInt64)i));
    }

    // Writes `size` bytes in pieces of one buffer at the mark, with the mode.
    void WriteAll(FSIORefNum fork, SInt64 size)
    {
        for (SInt64 at = 0; at < size; at += (SInt64)kBuffer) {
            Fill(at);
            ByteCount n = 0;
            ASSERT_EQ(FSWriteFork(fork, fsAtMark | noCacheMask, 0, kBuffer, piece.data(), &n),
                      noErr);
            ASSERT_EQ(n, kBuffer);
        }
    }

    // How many bytes of the file are in the page cache.
    static SInt64 Cached(const std::string &path)
    {
        int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0)
            return -1;
        off_t size = lseek(fd, 0, SEEK_END);
        void *map = mmap(nullptr, (size_t)size, PROT_READ, MAP_SHARED, fd, 0);
        close(fd);
        if (map == MAP_FAILED)
            return -1;
        long page = sysconf(_SC_PAGESIZE);
        std::vector<unsigned char> in((size_t)((size + page - 1) / page));
        int rc = mincore(map, (size_t)size, in.data());
        munmap(map, (size_t)size);
        if (rc != 0)
            return -1;
        SInt64 pages = 0;
        for (unsigned char c : in)
            pages += c & 1;
        return pages * page;
    }

    // True where the cache of the scratch folder's file system can be dropped (not tmpfs).
    bool PagesCanBeDropped()
    {
        struct statfs fs;
        if (statfs(scratch.path().c_str(), &fs) != 0)
            return false;
        unsigned type = (unsigned)fs.f_type;
        return type != TMPFS_MAGIC && type != RAMFS_MAGIC;
    }
};

TEST_F(NoCache, AForkOfOneBufferCostsNothingExtra)
{
    FSRef test = Ref("/Library/Test"), file;
    ASSERT_EQ(CreateFile(test, "small", &file), noErr);
    FSIORefNum fork;
    ASSERT_EQ(FSOpenFork(&file, 0, nullptr, fsRdWrPerm, &fork), noErr);
    unsigned long syncs = XcodSysCallCount("sync_file_range");
    unsigned long advice = XcodSysCallCount("fadvise");
    WriteAll(fork, (SInt64)kBuffer);
    ByteCount n = 0;
    ASSERT_EQ(FSReadFork(fork, fsFromStart | noCacheMask, 0, kBuffer, piece.data(), &n), noErr);
    EXPECT_EQ(n, kBuffer);
    EXPECT_EQ(XcodSysCallCount("sync_file_range"), syncs);
    EXPECT_EQ(XcodSysCallCount("fadvise"), advice);
    EXPECT_EQ(FSCloseFork(fork), noErr);
}

TEST_F(NoCache, ALargeForkIsWrittenBehindAWindowAtATime)
{
    FSRef test = Ref("/Library/Test"), file;
    ASSERT_EQ(CreateFile(test, "large", &file), noErr);
    FSIORefNum fork;
    ASSERT_EQ(FSOpenFork(&file, 0, nullptr, fsRdWrPerm, &fork), noErr);
    ASSERT_EQ(
        FSAllocateFork(fork, kFSAllocNoRoundUpMask, fsFromStart, 0, (UInt64)kForkSize, nullptr),
        noErr);
    unsigned long calls = XcodSysCallTotal();
    WriteAll(fork, kForkSize);
    unsigned long writes = (unsigned long)(kForkSize / (SInt64)kBuffer);
    // Each piece is one pwrite; pushing the window out, waiting and dropping pages cost a few
    // calls every window of pieces, not calls on every piece.
    EXPECT_GE(XcodSysCallTotal() - calls, writes);
    EXPECT_LE(XcodSysCallTotal() - calls, writes + writes / 4);
    SInt64 mark = 0, size = 0;
    EXPECT_EQ(FSGetForkPosition(fork, &mark), noErr);
    EXPECT_EQ(mark, kForkSize);
    EXPECT_EQ(FSGetForkSize(fork, &size), noErr);
    EXPECT_EQ(size, kForkSize);
    if (PagesCanBeDropped()) {
        SInt64 cached = Cached(Host("/Library/Test/large"));
        EXPECT_GE(cached, 0);
        EXPECT_LE(cached, kForkSize / 3) << "the pages written long ago were not dropped";
    }

    // Every piece reads back as written, through the mode as without it.
    std::vector<char> got(kBuffer);
    for (SInt64 at = 0; at < kForkSize; at += (SInt64)kBuffer) {
        Fill(at);
        ByteCount n = 0;
        UInt16 mode = (at / (SInt64)kBuffer) % 2 ? fsFromStart | noCacheMask : fsFromStart;
        ASSERT_EQ(FSReadFork(fork, mode, at, kBuffer, got.data(), &n), noErr);
        ASSERT_EQ(n, kBuffer);
        ASSERT_TRUE(got == piece) << "piece at " << at;
    }
    EXPECT_EQ(FSCloseFork(fork), noErr);
}

TEST_F(NoCache, ReadingALargeForkLeavesOnlyItsLastStretchCached)
{
    if (!PagesCanBeDropped())
        GTEST_SKIP() << "the scratch folder's pages are its file system's memory";
    const std::string host = Host("/Library/Test/read");
    {
        int fd = open(host.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        for (SInt64 at = 0; at < kForkSize; at += (SInt64)kBuffer) {
            Fill(at);
            ASSERT_EQ(pwrite(fd, piece.data(), kBuffer, (off_t)at), (ssize_t)kBuffer);
        }
        // Clean and out of the cache, so that reading brings it back as the kernel's read-ahead
        // does, in folios larger than a buffer.
        ASSERT_EQ(fdatasync(fd), 0);
        ASSERT_EQ(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
        close(fd);
    }
    FSRef file = Ref("/Library/Test/read");
    FSIORefNum fork;
    ASSERT_EQ(FSOpenFork(&file, 0, nullptr, fsRdPerm, &fork), noErr);
    std::vector<char> got(kBuffer);
    ByteCount n = 0;
    for (SInt64 at = 0; at < kForkSize; at += (SInt64)kBuffer)
        ASSERT_EQ(FSReadFork(fork, fsFromStart, at, kBuffer, got.data(), &n), noErr);
    ASSERT_GE(Cached(host), kForkSize * 9 / 10) << "the file should be in the cache to start";
    ASSERT_EQ(FSSetForkPosition(fork, fsFromStart, 0), noErr);

    for (SInt64 at = 0; at < kForkSize; at += (SInt64)kBuffer) {
        Fill(at);
        ASSERT_EQ(FSReadFork(fork, fsAtMark | noCacheMask, 0, kBuffer, got.data(), &n), noErr);
        ASSERT_EQ(n, kBuffer);
        ASSERT_TRUE(got == piece) << "piece at " << at;
    }
    EXPECT_EQ(FSReadFork(fork, fsAtMark | noCacheMask, 0, 1, got.data(), &n), eofErr);
    SInt64 cached = Cached(host);
    EXPECT_GE(cached, 0);
    EXPECT_LE(cached, kForkSize / 8) << "the pages read were not dropped";
    EXPECT_EQ(FSCloseFork(fork), noErr);
}

} // namespace
