// Forks: reading and writing the data fork at every position mode, the end of file, sizes and
// allocation; the resource fork in its extended attribute, one too large for it (dskFulErr, the
// old fork intact); creating, listing and deleting forks; permissions on locked files; and the
// live count of open forks.
#include "files_fixture.h"

#include <XcodDebug/XcodCounters.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace
{

using namespace files_test;

class Forks : public Volume
{
  protected:
    HFSUniStr255 rsrc;
    void SetUp() override
    {
        Volume::SetUp();
        ASSERT_EQ(FSGetResourceForkName(&rsrc), noErr);
    }
};

TEST_F(Forks, DataForkPositionsAndEnd)
{
    FSRef test = Ref("/Library/Test");
    FSRef file;
    ASSERT_EQ(CreateFile(test, "data", &file), noErr);
    FSIORefNum fork;
    ASSERT_EQ(FSOpenFork(&file, 0, nullptr, fsRdWrPerm, &fork), noErr);
    EXPECT_EQ(counts.Changed()[kXcodCountForks], 1);
    ByteCount n = 0;
    ASSERT_EQ(FSWriteFork(fork, fsFromStart, 0, 10, "0123456789", &n), noErr);
    EXPECT_EQ(n, 10u);
    ASSERT_EQ(FSWriteFork(fork, fsAtMark | noCacheMask, 0, 3, "abc", &n), noErr);
    SInt64 pos = 0, size = 0;
    ASSERT_EQ(FSGetForkPosition(fork, &pos), noErr);
    EXPECT_EQ(pos, 13);
    ASSERT_EQ(FSGetForkSize(fork, &size), noErr);
    EXPECT_EQ(size, 13);

    struct Row {
        UInt16 mode;
        SInt64 offset;
        ByteCount count;
        OSErr err;
        std::string got;
        SInt64 mark;
    } rows[] = {
        {fsFromStart, 2, 3, noErr, "234", 5},
        {fsAtMark, 0, 2, noErr, "56", 7},
        {fsFromMark, 1, 2, noErr, "89", 10},
        {fsFromLEOF, -3, 10, eofErr, "abc", 13},
        {fsFromStart, 20, 4, eofErr, "", 20},
        {fsFromStart | noCacheMask, 0, 1, noErr, "0", 1},
        {fsFromMark, -5, 1, posErr, "", 1},
        // A position past what 64 bits hold is refused, not wrapped.
        {fsFromMark, INT64_MAX, 1, posErr, "", 1},
        {fsFromLEOF, INT64_MAX, 1, posErr, "", 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE("mode " + std::to_string(row.mode) + " offset " + std::to_string(row.offset));
        char buf[32];
        n = 99;
        EXPECT_EQ(FSReadFork(fork, row.mode, row.offset, row.count, buf, &n), row.err);
        EXPECT_EQ(std::string(buf, n), row.got);
        ASSERT_EQ(FSGetForkPosition(fork, &pos), noErr);
        EXPECT_EQ(pos, row.mark);
    }

    EXPECT_EQ(FSSetForkPosition(fork, fsFromStart, 100), eofErr);
    ASSERT_EQ(FSGetForkPosition(fork, &pos), noErr);
    EXPECT_EQ(pos, 13);
    ASSERT_EQ(FSSetForkSize(fork, fsFromStart, 4), noErr);
    ASSERT_EQ(FSGetForkPosition(fork, &pos), noErr);
    EXPECT_EQ(pos, 4);
    UInt64 allocated = 0;
    ASSERT_EQ(FSAllocateFork(fork, kFSAllocNoRoundUpMask, fsFromStart, 0, 1 << 20, &allocated),
              noErr);
    ASSERT_EQ(FSGetForkSize(fork, &size), noErr);
    EXPECT_EQ(size, 4) << "allocation keeps the logical size";
    EXPECT_EQ(FSAllocateFork(fork, 0x8000, fsFromStart, 0, 1, nullptr), paramErr);
    ASSERT_EQ(FSCloseFork(fork), noErr);
    EXPECT_EQ(testkit::ReadFile(Host("/Library/Test/data")), "0123");
    EXPECT_EQ(FSCloseFork(fork), rfNumErr);
    char c;
    EXPECT_EQ(FSReadFork(fork, fsAtMark, 0, 1, &c, nullptr), rfNumErr);
}

TEST_F(Forks, PermissionsOfForks)
{
    testkit::WriteFile(Host("/Library/Test/f"), "abc");
    FSRef file = Ref("/Library/Test/f");
    FSIORefNum fork;
    ASSERT_EQ(FSOpenFork(&file, 0, nullptr, fsRdPerm, &fork), noErr);
    EXPECT_EQ(FSWriteFork(fork, fsFromStart, 0, 1, "x", nullptr), wrPermErr);
    EXPECT_EQ(FSSetForkSize(fork, fsFromStart, 0), wrPermErr);
    ASSERT_EQ(FSCloseFork(fork), noErr);

    ASSERT_EQ(SetLocked(file, true), noErr);
    EXPECT_EQ(FSOpenFork(&file, 0, nullptr, fsWrPerm, &fork), permErr);
    EXPECT_EQ(FSOpenFork(&file, rsrc.length, rsrc.unicode, fsRdWrPerm, &fork), permErr);
    EXPECT_EQ(FSCreateFork(&file, rsrc.length, rsrc.unicode), fLckdErr);
    ASSERT_EQ(FSOpenFork(&file, 0, nullptr, fsCurPerm, &fork), noErr); // read only, then
    EXPECT_EQ(FSWriteFork(fork, fsFromStart, 0, 1, "x", nullptr), wrPermErr);
    ASSERT_EQ(FSCloseFork(fork), noErr);
    ASSERT_EQ(SetLocked(file, false), noErr);
    EXPECT_EQ(testkit::ReadFile(Host("/Library/Test/f")), "abc");

    FSRef test = Ref("/Library/Test");
    EXPECT_EQ(FSOpenFork(&test, 0, nullptr, fsRdPerm, &fork), notAFileErr);
    UniChar odd[] = {'X'};
    EXPECT_EQ(FSOpenFork(&file, 1, odd, fsRdPerm, &fork), errFSForkNotFound);
}

TEST_F(Forks, ResourceForkLivesInItsAttribute)
{
    FSRef test = Ref("/Library/Test");
    FSRef file;
    ASSERT_EQ(CreateFile(test, "r", &file), noErr);
    // A new local file: creating either fork succeeds.
    EXPECT_EQ(FSCreateFork(&file, 0, nullptr), noErr);
    EXPECT_EQ(FSCreateFork(&file, rsrc.length, rsrc.unicode), noErr);
    FSIORefNum fork;
    ASSERT_EQ(FSOpenFork(&file, rsrc.length, rsrc.unicode, fsRdWrPerm, &fork), noErr);
    ASSERT_EQ(FSWriteFork(fork, fsFromStart, 0, 5, "hello", nullptr), noErr);
    ASSERT_EQ(FSWriteFork(fork, fsFromStart, 7, 2, "!!", nullptr), noErr); // a gap of zeros
    char raw[32];
    ssize_t len =
        getxattr(Host("/Library/Test/r").c_str(), "user.com.apple.ResourceFork", raw, sizeof raw);
    ASSERT_EQ(len, 9);
    EXPECT_EQ(std::string(raw, 9), std::string("hello\0\0!!", 9));

    // Too large for the file system's attribute: refused whole, the fork stays as it was.
    std::string big(8 << 20, 'R');
    ByteCount n = 1;
    EXPECT_EQ(FSWriteFork(fork, fsFromStart, 0, big.size(), big.data(), &n), dskFulErr);
    EXPECT_EQ(n, 0u);
    SInt64 size = 0;
    ASSERT_EQ(FSGetForkSize(fork, &size), noErr);
    EXPECT_EQ(size, 9);
    EXPECT_EQ(
        getxattr(Host("/Library/Test/r").c_str(), "user.com.apple.ResourceFork", raw, sizeof raw),
        9);
    // A fork open is busy: it is not deleted under the reader's feet.
    EXPECT_EQ(FSDeleteFork(&file, rsrc.length, rsrc.unicode), fBsyErr);
    // Empty requests move nothing and need no buffer.
    n = 1;
    EXPECT_EQ(FSWriteFork(fork, fsFromStart, 2, 0, nullptr, &n), noErr);
    EXPECT_EQ(n, 0u);
    n = 1;
    EXPECT_EQ(FSReadFork(fork, fsFromStart, 2, 0, nullptr, &n), noErr);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(FSCloseFork(fork), noErr);

    EXPECT_EQ(FSCreateFork(&file, rsrc.length, rsrc.unicode), errFSForkExists);
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&file, kFSCatInfoRsrcSizes, &info, nullptr, nullptr, nullptr),
              noErr);
    EXPECT_EQ(+info.rsrcLogicalSize, 9u);

    // Listing: the data fork, then the resource fork, then the end.
    CatPositionRec pos;
    pos.initialize = 0;
    HFSUniStr255 name;
    SInt64 forkSize;
    ASSERT_EQ(FSIterateForks(&file, &pos, &name, &forkSize, nullptr), noErr);
    EXPECT_EQ(name.length, 0);
    EXPECT_EQ(forkSize, 0);
    ASSERT_EQ(FSIterateForks(&file, &pos, &name, &forkSize, nullptr), noErr);
    EXPECT_EQ(Utf8(name), "RESOURCE_FORK");
    EXPECT_EQ(forkSize, 9);
    EXPECT_EQ(FSIterateForks(&file, &pos, &name, &forkSize, nullptr), errFSNoMoreItems);

    ASSERT_EQ(FSDeleteFork(&file, rsrc.length, rsrc.unicode), noErr);
    EXPECT_EQ(FSDeleteFork(&file, rsrc.length, rsrc.unicode), errFSForkNotFound);
    pos.initialize = 0;
    ASSERT_EQ(FSIterateForks(&file, &pos, &name, &forkSize, nullptr), noErr);
    EXPECT_EQ(FSIterateForks(&file, &pos, &name, &forkSize, nullptr), errFSNoMoreItems);
    pos.initialize = 0;
    EXPECT_EQ(FSIterateForks(&test, &pos, &name, &forkSize, nullptr), errFSNoMoreItems)
        << "folders have no forks";
    EXPECT_EQ(FSCreateFork(&test, 0, nullptr), notAFileErr);
}

TEST_F(Forks, ManyOpenForksAreCountedAndClosed)
{
    FSRef test = Ref("/Library/Test");
    FSRef file;
    ASSERT_EQ(CreateFile(test, "m", &file), noErr);
    std::vector<FSIORefNum> forks;
    for (int i = 0; i < 50; i++) {
        FSIORefNum f;
        ASSERT_EQ(FSOpenFork(&file, i % 2 ? rsrc.length : 0, rsrc.unicode, fsRdPerm, &f), noErr);
        forks.push_back(f);
    }
    std::sort(forks.begin(), forks.end());
    EXPECT_EQ(std::unique(forks.begin(), forks.end()), forks.end()) << "reference numbers differ";
    EXPECT_EQ(counts.Changed()[kXcodCountForks], 50);
    for (FSIORefNum f : forks)
        ASSERT_EQ(FSCloseFork(f), noErr);
}

} // namespace
