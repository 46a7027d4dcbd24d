// Forks: reading and writing the data fork at every position mode, the end of file, sizes and
// allocation; the resource fork in its extended attribute, and one too large for it kept in the
// double file "._<name>" (its format, hidden from listings, carried by rename, move and delete);
// creating, listing and deleting forks; permissions on locked files; and the live count of open
// forks.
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

    SInt64 size = 0;
    ASSERT_EQ(FSGetForkSize(fork, &size), noErr);
    EXPECT_EQ(size, 9);
    EXPECT_FALSE(testkit::Exists(Host("/Library/Test/._r"))) << "a small fork needs no double file";
    ByteCount n = 1;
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

// Writes `bytes` into the resource fork in pieces of `piece` bytes, then reads the whole fork.
std::string WriteAndReadBack(const FSRef &file, const HFSUniStr255 &rsrc, const std::string &bytes,
                             size_t piece)
{
    FSIORefNum fork;
    if (FSOpenFork(&file, rsrc.length, rsrc.unicode, fsRdWrPerm, &fork) != noErr)
        return "open failed";
    for (size_t at = 0; at < bytes.size(); at += piece) {
        size_t n = std::min(piece, bytes.size() - at);
        OSErr err = FSWriteFork(fork, fsFromStart, (SInt64)at, n, bytes.data() + at, nullptr);
        if (err != noErr) {
            FSCloseFork(fork);
            return "write failed: " + std::to_string(err);
        }
    }
    SInt64 size = 0;
    FSGetForkSize(fork, &size);
    std::string back((size_t)size, '\0');
    ByteCount got = 0;
    FSReadFork(fork, fsFromStart, 0, back.size(), back.data(), &got);
    FSCloseFork(fork);
    back.resize(got);
    return back;
}

TEST_F(Forks, ResourceForksOfAnySizeKeptInTheDoubleFile)
{
    FSRef test = Ref("/Library/Test");
    struct Row {
        const char *name;
        size_t size, piece;
        bool doubled;
    } rows[] = {
        {"small", 900, 900, false},
        {"5,000 bytes", 5000, 5000, true},
        {"16 MiB in 256 KiB writes", 16 << 20, 256 << 10, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::string leaf = std::string("f") + std::to_string(&row - rows);
        FSRef file;
        ASSERT_EQ(CreateFile(test, leaf, &file), noErr);
        std::string bytes(row.size, '\0');
        for (size_t i = 0; i < bytes.size(); i++)
            bytes[i] = (char)(i * 31 + i / 4093);
        EXPECT_TRUE(WriteAndReadBack(file, rsrc, bytes, row.piece) == bytes);
        EXPECT_EQ(testkit::Exists(Host("/Library/Test/._" + leaf)), row.doubled);
        for (FSCatalogInfoBitmap which : {kFSCatInfoRsrcSizes, kFSCatInfoGettableInfo}) {
            FSCatalogInfo info;
            ASSERT_EQ(FSGetCatalogInfo(&file, which, &info, nullptr, nullptr, nullptr), noErr);
            EXPECT_EQ(+info.rsrcLogicalSize, (UInt64)row.size) << std::hex << which;
        }
        CatPositionRec pos;
        pos.initialize = 0;
        HFSUniStr255 name;
        SInt64 size = 0;
        ASSERT_EQ(FSIterateForks(&file, &pos, &name, &size, nullptr), noErr);
        ASSERT_EQ(FSIterateForks(&file, &pos, &name, &size, nullptr), noErr);
        EXPECT_EQ(size, (SInt64)row.size);
        EXPECT_EQ(FSCreateFork(&file, rsrc.length, rsrc.unicode), errFSForkExists);
    }

    // The double file is AppleDouble version 2, its resource fork last.
    std::string head = testkit::ReadFile(Host("/Library/Test/._f1")).substr(0, 50);
    const unsigned char expected[] = {0x00, 0x05, 0x16, 0x07, 0x00, 0x02, 0x00, 0x00};
    EXPECT_EQ(head.substr(0, 8), std::string((const char *)expected, 8));
    EXPECT_EQ(head.substr(8, 16), "Mac OS X        ");
    const unsigned char entries[] = {0,  2, 0, 0, 0, 9, 0, 0, 0,  50, 0, 0,    0,
                                     32, 0, 0, 0, 2, 0, 0, 0, 82, 0,  0, 0x13, 0x88};
    EXPECT_EQ(head.substr(24, 26), std::string((const char *)entries, 26));
    EXPECT_EQ(testkit::ReadFile(Host("/Library/Test/._f1")).size(), 82u + 5000u);

    // Hidden from listings; carried by rename and move; gone with its file.
    FSIterator it;
    ASSERT_EQ(FSOpenIterator(&test, kFSIterateFlat, &it), noErr);
    HFSUniStr255 names[8];
    ItemCount n = 0;
    EXPECT_EQ(FSGetCatalogInfoBulk(it, 8, &n, nullptr, 0, nullptr, nullptr, nullptr, names),
              errFSNoMoreItems);
    ASSERT_EQ(FSCloseIterator(it), noErr);
    std::vector<std::string> listed;
    for (ItemCount i = 0; i < n; i++)
        listed.push_back(Utf8(names[i]));
    EXPECT_EQ(listed, (std::vector<std::string>{"f0", "f1", "f2"}));
    FSRef f1, sub, moved;
    ASSERT_EQ(Child(test, "f1", &f1), noErr);
    std::vector<UniChar> renamed = Uni("renamed");
    ASSERT_EQ(FSRenameUnicode(&f1, renamed.size(), renamed.data(), kTextEncodingUnknown, &f1),
              noErr);
    ASSERT_EQ(CreateFolder(test, "sub", &sub), noErr);
    ASSERT_EQ(FSMoveObject(&f1, &sub, &moved), noErr);
    EXPECT_FALSE(testkit::Exists(Host("/Library/Test/._f1")));
    EXPECT_TRUE(testkit::Exists(Host("/Library/Test/sub/._renamed")));
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&moved, kFSCatInfoRsrcSizes, &info, nullptr, nullptr, nullptr),
              noErr);
    EXPECT_EQ(+info.rsrcLogicalSize, 5000u);
    ASSERT_EQ(FSDeleteObject(&moved), noErr);
    EXPECT_FALSE(testkit::Exists(Host("/Library/Test/sub/._renamed")));
}

TEST_F(Forks, AForkCutBackFromBeyondTheAttributesKeepsItsBytes)
{
    // 3,900 bytes fit the attributes; written as 4,096 they do not, and cut back they stay.
    FSRef test = Ref("/Library/Test"), file;
    ASSERT_EQ(CreateFile(test, "cut", &file), noErr);
    std::string bytes(4096, 'c');
    for (size_t i = 0; i < 3900; i++)
        bytes[i] = (char)('a' + i % 26);
    FSIORefNum fork;
    ASSERT_EQ(FSOpenFork(&file, rsrc.length, rsrc.unicode, fsRdWrPerm, &fork), noErr);
    ASSERT_EQ(FSWriteFork(fork, fsFromStart, 0, 3900, bytes.data(), nullptr), noErr);
    ASSERT_EQ(FSWriteFork(fork, fsFromStart, 0, 4096, bytes.data(), nullptr), noErr);
    ASSERT_EQ(FSSetForkSize(fork, fsFromStart, 3900), noErr);
    ASSERT_EQ(FSCloseFork(fork), noErr);
    EXPECT_TRUE(WriteAndReadBack(file, rsrc, "", 1) == bytes.substr(0, 3900));
    ASSERT_EQ(FSDeleteFork(&file, rsrc.length, rsrc.unicode), noErr);
    EXPECT_FALSE(testkit::Exists(Host("/Library/Test/._cut")));
    EXPECT_EQ(FSDeleteFork(&file, rsrc.length, rsrc.unicode), errFSForkNotFound);
}

} // namespace
