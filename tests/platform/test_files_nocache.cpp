// The no-cache mode of the data fork: a fork of one buffer costs no extra Linux call, one of a few
// buffers is started to the disk by the write that fills its allocation; a larger one is written
// behind a window at a time (few calls, its bytes intact, the cache holding only the last stretch
// of it), and one read with the mode neither stays in the cache nor evicts what was there.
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

TEST_F(NoCache, SmallForksCostLittleOrNothingExtra)
{
    struct Row {
        const char *name;
        SInt64 size;
        unsigned long syncs; // sync_file_range calls while writing it
    } rows[] = {
        {"one buffer", (SInt64)kBuffer, 0},
        {"a few buffers", 4 * (SInt64)kBuffer, 1},
    };
    FSRef test = Ref("/Library/Test");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        FSRef file;
        ASSERT_EQ(CreateFile(test, row.name, &file), noErr);
        FSIORefNum fork;
        ASSERT_EQ(FSOpenFork(&file, 0, nullptr, fsRdWrPerm, &fork), noErr);
        ASSERT_EQ(
            FSAllocateFork(fork, kFSAllocNoRoundUpMask, fsFromStart, 0, (UInt64)row.size, nullptr),
            noErr);
        unsigned long syncs = XcodSysCallCount("sync_file_range");
        unsigned long advice = XcodSysCallCount("fadvise");
        WriteAll(fork, row.size);
        EXPECT_EQ(XcodSysCallCount("sync_file_range") - syncs, row.syncs);
        ByteCount n = 0;
        ASSERT_EQ(FSReadFork(fork, fsFromStart | noCacheMask, 0, kBuffer, piece.data(), &n), noErr);
        EXPECT_EQ(n, kBuffer);
        EXPECT_EQ(XcodSysCallCount("fadvise") - advice, 0u) << "nothing read past one buffer";
        EXPECT_EQ(FSCloseFork(fork), noErr);
    }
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

// Reading a large fork with the mode leaves what the cache held before there (all of it, or part),
// and drops the pages it brought in but for the last stretch (and the read-ahead of the first
// buffer, taken for the cache's own); where the cache cannot be told, every page read is dropped.
TEST_F(NoCache, ReadingALargeForkBypassesTheCache)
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
        ASSERT_EQ(fdatasync(fd), 0);
        close(fd);
    }
    // Out of the cache (clean, so the advice drops it), or brought back by reading it as the
    // kernel's read-ahead does, in folios larger than a buffer.
    auto evict = [&] {
        int fd = open(host.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
        close(fd);
        ASSERT_LE(Cached(host), kForkSize / 64);
    };
    auto warm = [&](SInt64 size) {
        evict();
        std::vector<char> all(1 << 20);
        int fd = open(host.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        for (SInt64 at = 0; at < size; at += (SInt64)all.size())
            ASSERT_EQ(read(fd, all.data(), all.size()), (ssize_t)all.size());
        close(fd);
        ASSERT_GE(Cached(host), size * 9 / 10);
    };
    FSRef file = Ref("/Library/Test/read");
    auto readAll = [&](unsigned long *drops) {
        FSIORefNum fork;
        ASSERT_EQ(FSOpenFork(&file, 0, nullptr, fsRdPerm, &fork), noErr);
        unsigned long advice = XcodSysCallCount("fadvise");
        std::vector<char> got(kBuffer);
        ByteCount n = 0;
        for (SInt64 at = 0; at < kForkSize; at += (SInt64)kBuffer) {
            Fill(at);
            ASSERT_EQ(FSReadFork(fork, fsAtMark | noCacheMask, 0, kBuffer, got.data(), &n), noErr);
            ASSERT_EQ(n, kBuffer);
            ASSERT_TRUE(got == piece) << "piece at " << at;
        }
        EXPECT_EQ(FSReadFork(fork, fsAtMark | noCacheMask, 0, 1, got.data(), &n), eofErr);
        *drops = XcodSysCallCount("fadvise") - advice;
        EXPECT_EQ(FSCloseFork(fork), noErr);
    };
    unsigned long drops = 0;

    evict();
    readAll(&drops);
    EXPECT_LE(Cached(host), kForkSize / 8) << "the pages read were not dropped";

    warm(kForkSize);
    readAll(&drops);
    EXPECT_GE(Cached(host), kForkSize * 9 / 10) << "pages the cache held were evicted";
    EXPECT_LE(drops, 1u) << "only the advice to read ahead";

    // Half of it cached (and what the kernel read ahead of that half): that stays, the rest goes.
    warm(kForkSize / 2);
    SInt64 before = Cached(host);
    readAll(&drops);
    EXPECT_GE(Cached(host), kForkSize / 2 * 9 / 10) << "pages the cache held were evicted";
    EXPECT_LE(Cached(host), before + kForkSize / 8) << "the pages read were not dropped";

    warm(kForkSize);
    XcodSysFailNth("cachestat", 1, ENOSYS);
    XcodSysFailNth("mincore", 1, ENODEV);
    readAll(&drops);
    EXPECT_LE(Cached(host), kForkSize / 8) << "the pages read were not dropped";
}

} // namespace
