// Forks: reading and writing the data fork at every position mode, the end of file, sizes and
// allocation; the resource fork in its extended attribute, and one too large for it kept in the
// double file "._<name>" (its format, hidden from listings, carried by rename, move and delete);
// creating, listing and deleting forks; permissions on locked files; the live count of open
// forks; the fork held for its openers kept to its own file (gone, renamed) and to its readers'
// rights; a pipe in the double file's place.
#include "files_fixture.h"

#include <XcodDebug/XcodCounters.h>
#include <posix/XcodPosix.h>

#include <functional>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace
{

using namespace files_test;

// Holds the resource fork's name for the tests. They pass `rsrc.length` and `rsrc.unicode` to
// reach the resource fork, and a length of 0 to reach the data fork.
class Forks : public Volume
{
  protected:
    HFSUniStr255 rsrc;
    // A failed ASSERT in SetUp makes googletest skip the test body, so no test runs with `rsrc`
    // unfilled.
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
    // The first write left the mark at 10, so these three bytes land at 10 to 12 and the size
    // becomes 13. The cache bit is or-ed into the position mode and must not change which position
    // is chosen.
    ASSERT_EQ(FSWriteFork(fork, fsAtMark | noCacheMask, 0, 3, "abc", &n), noErr);
    SInt64 pos = 0, size = 0;
    ASSERT_EQ(FSGetForkPosition(fork, &pos), noErr);
    EXPECT_EQ(pos, 13);
    ASSERT_EQ(FSGetForkSize(fork, &size), noErr);
    EXPECT_EQ(size, 13);

    // The rows run in order on one fork holding "0123456789abc", and each starts from the mark the
    // row before left. So fsFromMark with offset 1 starts at 7 + 1 = 8, reads "89" and leaves the
    // mark at 10. A read starting at 20 answers eofErr and still moves the mark to 20, while a
    // posErr leaves it alone: 1 - 5 is below zero, and the mark stays 1.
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
        // Starting from 99 shows that the call sets the count itself: the rows expecting an empty
        // string pass only when a refused read puts 0 there.
        n = 99;
        EXPECT_EQ(FSReadFork(fork, row.mode, row.offset, row.count, buf, &n), row.err);
        EXPECT_EQ(std::string(buf, n), row.got);
        ASSERT_EQ(FSGetForkPosition(fork, &pos), noErr);
        EXPECT_EQ(pos, row.mark);
    }

    // Unlike a read past the end, which left the mark at 20, setting the mark to 100 answers
    // eofErr and stops it at the end of the file, 13.
    EXPECT_EQ(FSSetForkPosition(fork, fsFromStart, 100), eofErr);
    ASSERT_EQ(FSGetForkPosition(fork, &pos), noErr);
    EXPECT_EQ(pos, 13);
    // Cutting the fork to 4 bytes must pull the mark back from 13 to 4, or the next write at the
    // mark would leave a gap.
    ASSERT_EQ(FSSetForkSize(fork, fsFromStart, 4), noErr);
    ASSERT_EQ(FSGetForkPosition(fork, &pos), noErr);
    EXPECT_EQ(pos, 4);
    UInt64 allocated = 0;
    // Space for 1 MiB is reserved past the end, yet the fork still reports 4 bytes and the file
    // reads "0123" after the close: a reservation must not show as data.
    ASSERT_EQ(FSAllocateFork(fork, kFSAllocNoRoundUpMask, fsFromStart, 0, 1 << 20, &allocated),
              noErr);
    ASSERT_EQ(FSGetForkSize(fork, &size), noErr);
    EXPECT_EQ(size, 4) << "allocation keeps the logical size";
    EXPECT_EQ(FSAllocateFork(fork, 0x8000, fsFromStart, 0, 1, nullptr), paramErr);
    ASSERT_EQ(FSCloseFork(fork), noErr);
    EXPECT_EQ(testkit::ReadFile(Host("/Library/Test/data")), "0123");
    // No fork is opened after the close, so the old number cannot belong to a new one, and both
    // calls must find it dead.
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
    // The right checked here is the one the fork was opened with, not the file's: the file is not
    // locked yet, but a fork opened with fsRdPerm refuses both writing and resizing.
    EXPECT_EQ(FSWriteFork(fork, fsFromStart, 0, 1, "x", nullptr), wrPermErr);
    EXPECT_EQ(FSSetForkSize(fork, fsFromStart, 0), wrPermErr);
    ASSERT_EQ(FSCloseFork(fork), noErr);

    ASSERT_EQ(SetLocked(file, true), noErr);
    // The lock gets a different answer from each kind of call: naming a write permission is
    // refused with permErr for either fork, creating a fork gives fLckdErr, and fsCurPerm settles
    // for what the lock allows.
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
    // Fork names are counted, not terminated, so the length of 1 goes with the array. A name that
    // is neither empty nor the resource fork's finds no fork, even on a file that can be read.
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
    // The first write ends at 5 and this one starts at 7, so bytes 5 and 6 must read as zeros and
    // the fork becomes 7 + 2 = 9 bytes long.
    ASSERT_EQ(FSWriteFork(fork, fsFromStart, 7, 2, "!!", nullptr), noErr); // a gap of zeros
    // The attribute is read from the host while the fork is still open. No space was reserved with
    // FSAllocateFork, so the writes are already there; the tests that reserve less than they write
    // see them held back instead.
    char raw[32];
    ssize_t len =
        getxattr(Host("/Library/Test/r").c_str(), "user.com.apple.ResourceFork", raw, sizeof raw);
    ASSERT_EQ(len, 9);
    // The length is given because the text contains zero bytes; without it the string would end
    // after "hello".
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
    // The count is set to 1 before each empty request, so reading 0 afterwards proves that the
    // call wrote it. The null buffer must not be refused when there is nothing to move.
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
    // The unary plus makes a temporary value, so EXPECT_EQ binds its reference to that and not to
    // the structure's field.
    EXPECT_EQ(+info.rsrcLogicalSize, 9u);

    // Listing: the data fork, then the resource fork, then the end.
    CatPositionRec pos;
    // The position record carries the iteration from call to call; a zero in `initialize` starts
    // it over. It is set again before each new listing below, since the record still stands at the
    // end of the last one.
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

    // With the fork closed the delete goes through, where it answered fBsyErr before. A listing
    // then goes straight from the data fork to the end.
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
        // Even turns open the data fork and odd ones the resource fork, 25 of each. The name
        // pointer is passed both times, so the length of 0 alone must choose the data fork. The
        // file has had no resource fork created, and opening it for reading still succeeds.
        ASSERT_EQ(FSOpenFork(&file, i % 2 ? rsrc.length : 0, rsrc.unicode, fsRdPerm, &f), noErr);
        forks.push_back(f);
    }
    // std::unique drops neighbouring duplicates only, so the numbers are sorted first; it returns
    // the end when all of them differ.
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
    // Failures come back as text in place of the bytes, so a caller comparing the result sees
    // which step failed. The fork is not cut first: bytes shorter than what it holds leave the old
    // tail in the result, and an empty string turns the call into a plain read.
    FSIORefNum fork;
    if (FSOpenFork(&file, rsrc.length, rsrc.unicode, fsRdWrPerm, &fork) != noErr)
        return "open failed";
    // The last piece may be shorter than `piece`, which must not be 0 when there are bytes to
    // write, or `at` would never advance. For 16 MiB in pieces of 256 KiB the loop writes 64
    // times.
    for (size_t at = 0; at < bytes.size(); at += piece) {
        size_t n = std::min(piece, bytes.size() - at);
        OSErr err = FSWriteFork(fork, fsFromStart, (SInt64)at, n, bytes.data() + at, nullptr);
        if (err != noErr) {
            FSCloseFork(fork);
            return "write failed: " + std::to_string(err);
        }
    }
    SInt64 size = 0;
    // The size is asked of the fork and not taken from `bytes`, so surplus bytes in the fork show
    // up in the result. Cutting the string to `got` makes a short read show as well.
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
        {"70,000 bytes", 70000, 70000, true}, // beyond any file system's attributes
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

    // The double file is AppleDouble version 2 in the Mac's layout: the fork's entry first (at 82,
    // ending the file), the Finder information's at 50.
    std::string head = testkit::ReadFile(Host("/Library/Test/._f1")).substr(0, 50);
    const unsigned char expected[] = {0x00, 0x05, 0x16, 0x07, 0x00, 0x02, 0x00, 0x00};
    EXPECT_EQ(head.substr(0, 8), std::string((const char *)expected, 8));
    EXPECT_EQ(head.substr(8, 16), "Mac OS X        ");
    const unsigned char entries[] = {0,    2, 0, 0, 0, 2, 0, 0, 0,  82, 0, 1, 0x11,
                                     0x70, 0, 0, 0, 9, 0, 0, 0, 50, 0,  0, 0, 32};
    EXPECT_EQ(head.substr(24, 26), std::string((const char *)entries, 26));
    EXPECT_EQ(testkit::ReadFile(Host("/Library/Test/._f1")).size(), 82u + 70000u);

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
    EXPECT_EQ(+info.rsrcLogicalSize, 70000u);
    ASSERT_EQ(FSDeleteObject(&moved), noErr);
    EXPECT_FALSE(testkit::Exists(Host("/Library/Test/sub/._renamed")));
}

TEST_F(Forks, AForkCutBackFromBeyondTheAttributesKeepsItsBytes)
{
    // 3,900 bytes fit the attributes; written as 4,096 they do not, and cut back they stay.
    FSRef test = Ref("/Library/Test"), file;
    ASSERT_EQ(CreateFile(test, "cut", &file), noErr);
    std::string bytes(4096, 'c');
    // The pattern makes the cut visible: byte 3,899 is 'z' (3,899 % 26 is 25), and the bytes from
    // 3,900 on are all 'c'. One byte too many or too few would change the comparison.
    for (size_t i = 0; i < 3900; i++)
        bytes[i] = (char)('a' + i % 26);
    FSIORefNum fork;
    ASSERT_EQ(FSOpenFork(&file, rsrc.length, rsrc.unicode, fsRdWrPerm, &fork), noErr);
    ASSERT_EQ(FSWriteFork(fork, fsFromStart, 0, 3900, bytes.data(), nullptr), noErr);
    ASSERT_EQ(FSWriteFork(fork, fsFromStart, 0, 4096, bytes.data(), nullptr), noErr);
    ASSERT_EQ(FSSetForkSize(fork, fsFromStart, 3900), noErr);
    ASSERT_EQ(FSCloseFork(fork), noErr);
    // With nothing to write this only reads the fork back, through a new reference, so the bytes
    // come from where they were stored and not from the fork closed above.
    EXPECT_TRUE(WriteAndReadBack(file, rsrc, "", 1) == bytes.substr(0, 3900));
    // A single delete must clear the fork wherever the growing and cutting left it; a copy
    // forgotten in the other place would make the second delete succeed.
    ASSERT_EQ(FSDeleteFork(&file, rsrc.length, rsrc.unicode), noErr);
    EXPECT_FALSE(testkit::Exists(Host("/Library/Test/._cut")));
    EXPECT_EQ(FSDeleteFork(&file, rsrc.length, rsrc.unicode), errFSForkNotFound);
}

// The resource fork's attribute of a host file; "<none>" when it has none.
std::string ForkAttr(const std::string &path)
{
    std::string bytes(1 << 17, '\0');
    ssize_t n = getxattr(path.c_str(), "user.com.apple.ResourceFork", bytes.data(), bytes.size());
    if (n < 0)
        return "<none>";
    bytes.resize((size_t)n);
    return bytes;
}

std::string ReadAll(FSIORefNum fork)
{
    SInt64 size = -1;
    if (FSGetForkSize(fork, &size) != noErr)
        return "<no size>";
    std::string back((size_t)size, '\0');
    // Reading from the start makes the result independent of where the fork's mark stands, though
    // the read itself moves that mark.
    ByteCount got = 0;
    FSReadFork(fork, fsFromStart, 0, back.size(), back.data(), &got);
    back.resize(got);
    return back;
}

// What a user other than root gets opening the file's resource fork for reading: the result code,
// and the bytes after it where the open succeeds.
std::string ReadResourceAsUser(const FSRef &file, const HFSUniStr255 &rsrc)
{
    return testkit::AsUser([&] {
        FSIORefNum f;
        OSErr err = FSOpenFork(&file, rsrc.length, rsrc.unicode, fsRdPerm, &f);
        // The code comes first, so a refusal is the bare number and a success is "0 " followed by
        // the bytes, which lets one comparison check both.
        std::string got = std::to_string(err);
        if (err == noErr) {
            got += " " + ReadAll(f);
            FSCloseFork(f);
        }
        return got;
    });
}

// What the File Manager's calls tell of a file's resource fork: its size listed, its bytes read.
std::string Listed(const FSRef &file, const HFSUniStr255 &rsrc)
{
    // The size comes from the listing and the bytes from opening the fork, so one string such as
    // "20:from the double file" shows whether the two agree. The listing is made just before the
    // open, so an open that used something noted by the listing is covered too.
    CatPositionRec pos;
    pos.initialize = 0;
    HFSUniStr255 name;
    SInt64 size = -1;
    if (FSIterateForks(&file, &pos, &name, &size, nullptr) != noErr ||
        FSIterateForks(&file, &pos, &name, &size, nullptr) != noErr)
        return "<not listed>";
    FSIORefNum fork;
    if (FSOpenFork(&file, rsrc.length, rsrc.unicode, fsRdPerm, &fork) != noErr)
        return "<not opened>";
    std::string bytes = ReadAll(fork);
    FSCloseFork(fork);
    return std::to_string(size) + ":" + bytes;
}

// A double file as another program writes it: header, Finder information, the fork last.
std::string DoubleFile(const std::string &fork)
{
    // The pieces add up to 8 + 16 + 2 + 12 + 12 + 32 = 82 bytes before the fork. The binary ones
    // are given with their lengths because they contain zeros, at which a plain literal would end.
    std::string d("\x00\x05\x16\x07\x00\x02\x00\x00", 8);
    d += "Mac OS X        ";
    d += std::string("\x00\x02", 2);
    d += std::string("\x00\x00\x00\x09\x00\x00\x00\x32\x00\x00\x00\x20", 12);
    UInt32 n = (UInt32)fork.size();
    d += std::string("\x00\x00\x00\x02\x00\x00\x00\x52", 8);
    // The fork's length is written with its highest byte first, whatever the host's order: 20
    // becomes 0, 0, 0, 20.
    d += std::string({(char)(n >> 24), (char)(n >> 16), (char)(n >> 8), (char)n});
    d += std::string(32, '\0');
    return d + fork;
}

TEST_F(Forks, OpenersOfOneResourceForkSeeEachOthersWrites)
{
    FSRef test = Ref("/Library/Test"), file;
    ASSERT_EQ(CreateFile(test, "shared", &file), noErr);
    ASSERT_EQ(FSCreateFork(&file, rsrc.length, rsrc.unicode), noErr);
    FSIORefNum writer, reader, other;
    ASSERT_EQ(FSOpenFork(&file, rsrc.length, rsrc.unicode, fsRdWrPerm, &writer), noErr);
    ASSERT_EQ(FSOpenFork(&file, rsrc.length, rsrc.unicode, fsRdPerm, &reader), noErr);
    // Written as a copy writes it: the size reserved, a rounded write, held until cut back.
    ASSERT_EQ(FSAllocateFork(writer, kFSAllocNoRoundUpMask, fsFromStart, 0, 5, nullptr), noErr);
    // Eight bytes go past the five reserved, so they are held in memory and not yet written to the
    // attribute. The reader, opened before the write, must see them all the same, as must the
    // listing.
    ASSERT_EQ(FSWriteFork(writer, fsFromStart, 0, 8, "hello...", nullptr), noErr);
    EXPECT_EQ(ReadAll(reader), "hello...");
    CatPositionRec pos;
    pos.initialize = 0;
    HFSUniStr255 name;
    SInt64 size = 0;
    ASSERT_EQ(FSIterateForks(&file, &pos, &name, &size, nullptr), noErr);
    ASSERT_EQ(FSIterateForks(&file, &pos, &name, &size, nullptr), noErr);
    EXPECT_EQ(size, 8) << "the listing shows the open fork";
    EXPECT_EQ(FSCreateFork(&file, rsrc.length, rsrc.unicode), errFSForkExists);
    ASSERT_EQ(FSOpenFork(&file, rsrc.length, rsrc.unicode, fsRdWrPerm, &other), noErr);
    // A second writer changes the bytes while they are held, and the first writer reads the
    // change: openers share one set of bytes and have no copies of their own.
    ASSERT_EQ(FSWriteFork(other, fsFromStart, 0, 1, "J", nullptr), noErr);
    EXPECT_EQ(ReadAll(writer), "Jello...");
    // Setting the size to the five reserved ends the holding: the attribute reads "Jello" at once,
    // with all three references still open.
    ASSERT_EQ(FSSetForkSize(writer, fsFromStart, 5), noErr);
    EXPECT_EQ(ReadAll(reader), "Jello");
    EXPECT_EQ(ForkAttr(Host("/Library/Test/shared")), "Jello");
    ASSERT_EQ(FSCloseFork(writer), noErr);
    ASSERT_EQ(FSCloseFork(other), noErr);
    EXPECT_EQ(ReadAll(reader), "Jello");
    ASSERT_EQ(FSCloseFork(reader), noErr);

    // In the double file too: a reader opened first sees what a later writer adds.
    std::string big(70000, 'b');
    ASSERT_EQ(WriteAndReadBack(file, rsrc, big, big.size()), big);
    ASSERT_TRUE(testkit::Exists(Host("/Library/Test/._shared")));
    ASSERT_EQ(FSOpenFork(&file, rsrc.length, rsrc.unicode, fsRdPerm, &reader), noErr);
    ASSERT_EQ(FSOpenFork(&file, rsrc.length, rsrc.unicode, fsWrPerm, &writer), noErr);
    // An offset of 0 from the end appends, so the fork grows from 70,000 to 70,003 bytes, and the
    // reader's next size and read must include the addition.
    ASSERT_EQ(FSWriteFork(writer, fsFromLEOF, 0, 3, "end", nullptr), noErr);
    EXPECT_EQ(ReadAll(reader), big + "end");
    ASSERT_EQ(FSCloseFork(writer), noErr);
    ASSERT_EQ(FSCloseFork(reader), noErr);
    EXPECT_EQ(Listed(file, rsrc), "70003:" + big + "end");
}

TEST_F(Forks, AResourceForkWrittenBackAnswersItsErrors)
{
    FSRef test = Ref("/Library/Test");
    // The copy's pattern: the size reserved, a rounded write, the size set back: the attribute
    // is written once.
    FSRef file;
    ASSERT_EQ(CreateFile(test, "once", &file), noErr);
    ASSERT_EQ(FSCreateFork(&file, rsrc.length, rsrc.unicode), noErr);
    FSIORefNum fork;
    ASSERT_EQ(FSOpenFork(&file, rsrc.length, rsrc.unicode, fsWrPerm, &fork), noErr);
    std::string block(512, 'r');
    // Counted from after FSCreateFork, so that a write made by the creation is not included. The
    // four calls that follow may write the attribute once between them; writing the 512 bytes and
    // then the cut fork would make two.
    unsigned long before = XcodSysCallCount("setxattrat");
    ASSERT_EQ(FSAllocateFork(fork, kFSAllocNoRoundUpMask, fsFromStart, 0, 286, nullptr), noErr);
    ASSERT_EQ(FSWriteFork(fork, fsAtMark | noCacheMask, 0, 512, block.data(), nullptr), noErr);
    ASSERT_EQ(FSSetForkSize(fork, fsFromStart, 286), noErr);
    ASSERT_EQ(FSCloseFork(fork), noErr);
    EXPECT_EQ(XcodSysCallCount("setxattrat") - before, 1u);
    EXPECT_EQ(ForkAttr(Host("/Library/Test/once")), block.substr(0, 286));

    // Whichever call writes the bytes back answers its failure; the attribute keeps what it held.
    struct Row {
        const char *name;
        OSErr (*settle)(FSIORefNum);
    } rows[] = {
        {"size set", [](FSIORefNum f) { return FSSetForkSize(f, fsFromStart, 3); }},
        {"flush", FSFlushFork},
        {"close", FSCloseFork},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::string leaf = std::string("fail ") + row.name;
        testkit::WriteFile(Host("/Library/Test/" + leaf), "");
        ASSERT_EQ(setxattr(Host("/Library/Test/" + leaf).c_str(), "user.com.apple.ResourceFork",
                           "old", 3, 0),
                  0);
        ASSERT_EQ(Child(test, leaf, &file), noErr);
        ASSERT_EQ(FSOpenFork(&file, rsrc.length, rsrc.unicode, fsRdWrPerm, &fork), noErr);
        // Three bytes reserved and four written keep "new!" in memory, so the write itself
        // succeeds and the failure is left to the call that settles it.
        ASSERT_EQ(FSAllocateFork(fork, kFSAllocNoRoundUpMask, fsFromStart, 0, 3, nullptr), noErr);
        ASSERT_EQ(FSWriteFork(fork, fsFromStart, 0, 4, "new!", nullptr), noErr);
        // Armed only after the write, so the next setxattrat, the one made by the settling call,
        // is the one that fails.
        ASSERT_EQ(XcodSysFailNth("setxattrat", 1, EIO), 0);
        EXPECT_EQ(row.settle(fork), ioErr);
        EXPECT_EQ(ForkAttr(Host("/Library/Test/" + leaf)), "old");
        // After a failed size change or flush the fork is still open with all four bytes, so the
        // size was not cut to 3 either, and the close writes them. A failed close has no such
        // second chance.
        if (row.settle != FSCloseFork) {
            EXPECT_EQ(ReadAll(fork), "new!") << "the bytes are still held";
            ASSERT_EQ(FSCloseFork(fork), noErr);
            EXPECT_EQ(ForkAttr(Host("/Library/Test/" + leaf)), "new!") << "and written at close";
        }
        // The number is dead in all three cases, also when the close itself answered ioErr: a
        // failed close still gives up the reference.
        EXPECT_EQ(FSCloseFork(fork), rfNumErr);
    }
}

TEST_F(Forks, AResourceForkLivesInItsAttributeElseInTheDoubleFile)
{
    FSRef test = Ref("/Library/Test"), file;
    // A double file that another program wrote, the file having no attribute: that is its fork.
    testkit::WriteFile(Host("/Library/Test/theirs"), "data");
    testkit::WriteFile(Host("/Library/Test/._theirs"), DoubleFile("from the double file"));
    ASSERT_EQ(Child(test, "theirs", &file), noErr);
    EXPECT_EQ(Listed(file, rsrc), "20:from the double file");
    EXPECT_EQ(FSCreateFork(&file, rsrc.length, rsrc.unicode), errFSForkExists);
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&file, kFSCatInfoRsrcSizes, &info, nullptr, nullptr, nullptr),
              noErr);
    EXPECT_EQ(+info.rsrcLogicalSize, 20u);
    FSIORefNum fork;
    ASSERT_EQ(FSOpenFork(&file, rsrc.length, rsrc.unicode, fsWrPerm, &fork), noErr);
    ASSERT_EQ(FSWriteFork(fork, fsFromLEOF, 0, 1, "!", nullptr), noErr);
    ASSERT_EQ(FSCloseFork(fork), noErr);
    EXPECT_EQ(Listed(file, rsrc), "21:from the double file!");
    EXPECT_EQ(ForkAttr(Host("/Library/Test/theirs")), "<none>") << "written where it lives";
    // Where the file system keeps no attributes, the double file is the only place.
    ASSERT_EQ(XcodSysFailNth("getxattrat", 1, ENOTSUP), 0);
    ASSERT_EQ(FSOpenFork(&file, rsrc.length, rsrc.unicode, fsRdPerm, &fork), noErr);
    EXPECT_EQ(ReadAll(fork), "from the double file!");
    ASSERT_EQ(FSCloseFork(fork), noErr);

    // With both, every call goes by the one written last: here the attribute (past the time the
    // double file's writer is given to settle).
    testkit::WriteFile(Host("/Library/Test/both"), "");
    testkit::WriteFile(Host("/Library/Test/._both"), DoubleFile("double"));
    usleep(250000);
    ASSERT_EQ(
        setxattr(Host("/Library/Test/both").c_str(), "user.com.apple.ResourceFork", "attr", 4, 0),
        0);
    ASSERT_EQ(Child(test, "both", &file), noErr);
    EXPECT_EQ(Listed(file, rsrc), "4:attr");
    ASSERT_EQ(FSGetCatalogInfo(&file, kFSCatInfoRsrcSizes, &info, nullptr, nullptr, nullptr),
              noErr);
    EXPECT_EQ(+info.rsrcLogicalSize, 4u);

    // A fork that outgrows the attributes leaves none behind; where the attribute cannot be
    // removed, it stays where it was, whole, and the write answers the error.
    ASSERT_EQ(CreateFile(test, "grown", &file), noErr);
    std::string big(70000, 'g');
    ASSERT_EQ(WriteAndReadBack(file, rsrc, "small", 5), "small");
    ASSERT_EQ(WriteAndReadBack(file, rsrc, big, big.size()), big);
    EXPECT_EQ(ForkAttr(Host("/Library/Test/grown")), "<none>");
    EXPECT_EQ(Listed(file, rsrc), "70000:" + big);
    ASSERT_EQ(CreateFile(test, "stuck", &file), noErr);
    ASSERT_EQ(WriteAndReadBack(file, rsrc, "small", 5), "small");
    ASSERT_EQ(XcodSysFailNth("removexattrat", 1, EIO), 0);
    EXPECT_EQ(WriteAndReadBack(file, rsrc, big, big.size()), "write failed: -36");
    EXPECT_FALSE(testkit::Exists(Host("/Library/Test/._stuck")));
    EXPECT_EQ(Listed(file, rsrc), "5:small");
}

TEST_F(Forks, AResourceForkChangedSinceItsListingIsReadAnew)
{
    FSRef test = Ref("/Library/Test"), file;
    testkit::WriteFile(Host("/Library/Test/f"), "");
    std::string host = Host("/Library/Test/f");
    ASSERT_EQ(setxattr(host.c_str(), "user.com.apple.ResourceFork", "listed", 6, 0), 0);
    ASSERT_EQ(Child(test, "f", &file), noErr);
    CatPositionRec pos;
    HFSUniStr255 name;
    SInt64 size = 0;
    // Starts over each time and goes on to the resource fork, the step at which its bytes may be
    // noted for an open to come.
    auto list = [&] {
        pos.initialize = 0;
        return FSIterateForks(&file, &pos, &name, &size, nullptr) == noErr &&
               FSIterateForks(&file, &pos, &name, &size, nullptr) == noErr;
    };
    ASSERT_TRUE(list());
    // The attribute is changed directly on the host, without the layer being told, so the open
    // must find out for itself that what was listed is out of date.
    ASSERT_EQ(setxattr(host.c_str(), "user.com.apple.ResourceFork", "changed", 7, 0), 0);
    FSIORefNum fork;
    ASSERT_EQ(FSOpenFork(&file, rsrc.length, rsrc.unicode, fsRdPerm, &fork), noErr);
    EXPECT_EQ(ReadAll(fork), "changed");
    ASSERT_EQ(FSCloseFork(fork), noErr);

    // Nor does a listing made before the file was closed to others let them read it.
    if (!testkit::CanDropPrivileges())
        GTEST_SKIP() << "needs root to drop privileges";
    // The scratch folder is opened to others so that the file's own mode decides the answer. The
    // read at mode 0644 proves that the user can get there at all, which gives the later refusal
    // its meaning.
    ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(host.c_str(), 0644), 0);
    ASSERT_TRUE(list());
    EXPECT_EQ(ReadResourceAsUser(file, rsrc), "0 changed");
    // Listed again while the file is still readable, so that fresh bytes are there to be wrongly
    // handed out once the mode is 0600.
    ASSERT_TRUE(list());
    ASSERT_EQ(chmod(host.c_str(), 0600), 0);
    EXPECT_EQ(ReadResourceAsUser(file, rsrc), std::to_string(afpAccessDenied));
}

// The empty resource fork FSCreateFork makes is in its attribute when the call returns, whatever
// follows, for the file it was made for.
TEST_F(Forks, AnEmptyResourceForkMadeIsThereForOthersWhateverFollows)
{
    FSRef test = Ref("/Library/Test");
    auto listedHere = [&](FSRef *file) { return Listed(*file, rsrc); };
    struct Row {
        const char *leaf;
        std::function<void(FSRef *file, const std::string &host)> next;
        const char *after;    // the attribute then, as others see it
        bool madeHere = true; // else made by `next`
    } rows[] = {
        {"another call",
         [&](FSRef *, const std::string &) {
             FSCatalogInfo info;
             ASSERT_EQ(FSGetCatalogInfo(&test, kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr),
                       noErr);
         },
         ""},
        {"a listing", [&](FSRef *file, const std::string &) { EXPECT_EQ(listedHere(file), "0:"); },
         ""},
        {"a reader",
         [&](FSRef *file, const std::string &) {
             FSIORefNum f;
             ASSERT_EQ(FSOpenFork(file, rsrc.length, rsrc.unicode, fsRdPerm, &f), noErr);
             EXPECT_EQ(ReadAll(f), "");
             ASSERT_EQ(FSCloseFork(f), noErr);
         },
         ""},
        {"a writer that fails to open it",
         [&](FSRef *file, const std::string &) {
             FSIORefNum f;
             ASSERT_EQ(XcodSysFailNth("openat", 1, EIO), 0);
             EXPECT_EQ(FSOpenFork(file, rsrc.length, rsrc.unicode, fsWrPerm, &f), ioErr);
         },
         ""},
        {"a writer that writes nothing",
         [&](FSRef *file, const std::string &) {
             FSIORefNum f;
             ASSERT_EQ(FSOpenFork(file, rsrc.length, rsrc.unicode, fsWrPerm, &f), noErr);
             ASSERT_EQ(FSCloseFork(f), noErr);
         },
         ""},
        {"another program's bytes",
         [&](FSRef *file, const std::string &host) {
             ASSERT_EQ(setxattr(host.c_str(), "user.com.apple.ResourceFork", "theirs", 6, 0), 0);
             FSIORefNum f;
             ASSERT_EQ(FSOpenFork(file, rsrc.length, rsrc.unicode, fsRdWrPerm, &f), noErr);
             EXPECT_EQ(ReadAll(f), "theirs");
             ASSERT_EQ(FSCloseFork(f), noErr);
         },
         "theirs"},
        {"the file replaced",
         [&](FSRef *, const std::string &host) {
             testkit::WriteFile(host + ".new", "other");
             ASSERT_EQ(rename((host + ".new").c_str(), host.c_str()), 0);
             FSCatalogInfo info;
             ASSERT_EQ(FSGetCatalogInfo(&test, kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr),
                       noErr);
         },
         "<none>"},
        {"the file removed, another made in its place",
         [&](FSRef *, const std::string &host) {
             ASSERT_EQ(XPUnlink("/Library/Test/the file removed, another made in its place"), 0);
             testkit::WriteFile(host, "other");
             FSCatalogInfo info;
             ASSERT_EQ(FSGetCatalogInfo(&test, kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr),
                       noErr);
         },
         "<none>"},
        {"another thread, with no call after",
         [&](FSRef *file, const std::string &host) {
             OSErr made = -1;
             std::string seen;
             std::thread([&] {
                 made = FSCreateFork(file, rsrc.length, rsrc.unicode);
                 seen = ForkAttr(host); // before any other call of the layer
             }).join();
             EXPECT_EQ(made, noErr);
             EXPECT_EQ(seen, "") << "written before FSCreateFork returned";
         },
         "", false},
        {"the process's end",
         [&](FSRef *file, const std::string &) {
             pid_t pid = ::fork();
             ASSERT_GE(pid, 0);
             if (pid == 0)
                 exit(FSCreateFork(file, rsrc.length, rsrc.unicode) == noErr ? 0 : 1);
             int status = -1;
             ASSERT_EQ(waitpid(pid, &status, 0), pid);
             EXPECT_EQ(status, 0);
         },
         "", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.leaf);
        FSRef file;
        ASSERT_EQ(CreateFile(test, row.leaf, &file), noErr);
        std::string host = Host(std::string("/Library/Test/") + row.leaf);
        if (row.madeHere) {
            ASSERT_EQ(FSCreateFork(&file, rsrc.length, rsrc.unicode), noErr);
        }
        row.next(&file, host);
        EXPECT_EQ(ForkAttr(host), row.after);
    }

    // Made on one thread, the fork is there for another's calls.
    FSRef file;
    ASSERT_EQ(CreateFile(test, "shared", &file), noErr);
    ASSERT_EQ(FSCreateFork(&file, rsrc.length, rsrc.unicode), noErr);
    std::string there;
    std::thread([&] { there = Listed(file, rsrc); }).join();
    EXPECT_EQ(there, "0:");
    EXPECT_EQ(FSCreateFork(&file, rsrc.length, rsrc.unicode), noErr);

    // A double file left beside a name is not the fork of a file made under it just now.
    testkit::WriteFile(Host("/Library/Test/._fresh"), DoubleFile("stale"));
    ASSERT_EQ(CreateFile(test, "fresh", &file), noErr);
    EXPECT_EQ(FSCreateFork(&file, rsrc.length, rsrc.unicode), noErr);
    EXPECT_EQ(Listed(file, rsrc), "0:");
    EXPECT_EQ(ForkAttr(Host("/Library/Test/fresh")), "");

    // A user who may not write the file is refused the fork.
    if (!testkit::CanDropPrivileges())
        GTEST_SKIP() << "needs root to drop privileges";
    ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    ASSERT_EQ(CreateFile(test, "root's", &file), noErr);
    EXPECT_EQ(testkit::AsUser(
                  [&] { return std::to_string(FSCreateFork(&file, rsrc.length, rsrc.unicode)); }),
              std::to_string(afpAccessDenied));
    EXPECT_EQ(ForkAttr(Host("/Library/Test/root's")), "<none>");
}

TEST_F(Forks, ForksLeftOpenKeepTheirBytesAtTheProcesssEnd)
{
    FSRef test = Ref("/Library/Test"), file;
    ASSERT_EQ(CreateFile(test, "left", &file), noErr);
    std::string host = Host("/Library/Test/left");
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        FSIORefNum f;
        if (FSOpenFork(&file, rsrc.length, rsrc.unicode, fsRdWrPerm, &f) == noErr &&
            FSAllocateFork(f, kFSAllocNoRoundUpMask, fsFromStart, 0, 2, nullptr) == noErr)
            FSWriteFork(f, fsFromStart, 0, 4, "kept", nullptr);
        // exit runs the exit handlers and static destructors, which _exit would skip. The fork is
        // not closed, and its four bytes went past the two reserved, so they are still held at
        // this point.
        exit(0); // left open
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(ForkAttr(host), "kept");

    // A child made while this process holds bytes not yet written back leaves them to it.
    FSIORefNum fork;
    ASSERT_EQ(FSOpenFork(&file, rsrc.length, rsrc.unicode, fsRdWrPerm, &fork), noErr);
    ASSERT_EQ(FSAllocateFork(fork, kFSAllocNoRoundUpMask, fsFromStart, 0, 2, nullptr), noErr);
    ASSERT_EQ(FSWriteFork(fork, fsFromStart, 0, 4, "mine", nullptr), noErr);
    // The qualified name is needed here because the local variable `fork` hides the function.
    pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        exit(0);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The child inherited a copy of the held bytes and has ended, yet the attribute still reads
    // "kept": writing "mine" is left to the process that wrote it, at its own close.
    EXPECT_EQ(ForkAttr(host), "kept");
    ASSERT_EQ(FSCloseFork(fork), noErr);
    EXPECT_EQ(ForkAttr(host), "mine");
}

TEST_F(Forks, ASmallReservationIsMadeUnlessAWriteCoversIt)
{
    FSRef test = Ref("/Library/Test"), file;
    ASSERT_EQ(CreateFile(test, "first", &file), noErr);
    FSIORefNum fork;
    ASSERT_EQ(FSOpenFork(&file, 0, nullptr, fsRdWrPerm, &fork), noErr);
    ASSERT_EQ(FSAllocateFork(fork, kFSAllocNoRoundUpMask, fsFromStart, 0, 1 << 20, nullptr), noErr);
    ASSERT_EQ(FSCloseFork(fork), noErr);

    struct Row {
        const char *name;
        bool write;
    } rows[] = {
        {"closed unwritten", false},
        {"written over", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(CreateFile(test, row.name, &file), noErr);
        ASSERT_EQ(FSOpenFork(&file, 0, nullptr, fsWrPerm, &fork), noErr);
        UInt64 actual = 0;
        unsigned long before = XcodSysCallCount("fallocate");
        // The call reports the 300 bytes as reserved straight away, although the space may be
        // taken later. The counter was read before it, so the check after the close covers the
        // whole life of the reservation.
        ASSERT_EQ(FSAllocateFork(fork, kFSAllocNoRoundUpMask, fsFromStart, 0, 300, &actual), noErr);
        EXPECT_EQ(actual, 300u);
        if (row.write) {
            std::string block(512, 'w');
            ASSERT_EQ(FSWriteFork(fork, fsFromStart, 0, 512, block.data(), nullptr), noErr);
            ASSERT_EQ(FSSetForkSize(fork, fsFromStart, 300), noErr);
        }
        ASSERT_EQ(FSCloseFork(fork), noErr);
        // Left unwritten, the reservation costs one fallocate by the time of the close. A write of
        // 512 bytes covers the 300, so none is needed, and the size set back to 300 leaves the
        // space in use.
        EXPECT_EQ(XcodSysCallCount("fallocate") - before, row.write ? 0u : 1u);
        struct stat st;
        ASSERT_EQ(stat(Host("/Library/Test/" + std::string(row.name)).c_str(), &st), 0);
        EXPECT_EQ(st.st_size, row.write ? 300 : 0);
        EXPECT_GT(st.st_blocks, 0) << "the space is held";
    }

    // A reservation that fails when it is made answers at the next call.
    ASSERT_EQ(CreateFile(test, "full", &file), noErr);
    ASSERT_EQ(FSOpenFork(&file, 0, nullptr, fsWrPerm, &fork), noErr);
    ASSERT_EQ(FSAllocateFork(fork, kFSAllocNoRoundUpMask, fsFromStart, 0, 300, nullptr), noErr);
    ASSERT_EQ(XcodSysFailNth("fallocate", 1, ENOSPC), 0);
    // Ten bytes do not cover the 300 reserved, so the reservation has to be made now. Its failure
    // comes back from this write, because FSAllocateFork has already answered noErr.
    EXPECT_EQ(FSWriteFork(fork, fsFromStart, 0, 10, "0123456789", nullptr), dskFulErr);
    ASSERT_EQ(FSCloseFork(fork), noErr);
}

// A folder an open iterator listed with no double file in it is taken to hold none while the
// listing is open: its files' forks are listed without a look for one. A double file this process
// makes there meanwhile is seen, and so is another's once the listing has closed.
TEST_F(Forks, AFolderListedWithoutDoubleFilesIsLookedAtAgainWhenThatNoLongerHolds)
{
    testkit::MakeDirs(Host("/Library/Test/listed"));
    testkit::WriteFile(Host("/Library/Test/listed/a"), "a");
    testkit::WriteFile(Host("/Library/Test/listed/b"), "b");
    FSRef folder = Ref("/Library/Test/listed"), a = Ref("/Library/Test/listed/a"),
          b = Ref("/Library/Test/listed/b");
    FSIterator it;
    ASSERT_EQ(FSOpenIterator(&folder, kFSIterateFlat, &it), noErr);
    unsigned long opens = XcodSysCallCount("openat");
    EXPECT_EQ(Listed(a, rsrc), "<not listed>"); // the data fork alone
    EXPECT_EQ(XcodSysCallCount("openat"), opens) << "no look for a double file";
    const std::string big(70000, 'r'); // beyond the attributes: into a double file made here
    ASSERT_EQ(FSCreateFork(&b, rsrc.length, rsrc.unicode), noErr);
    ASSERT_EQ(WriteAndReadBack(b, rsrc, big, big.size()), big);
    ASSERT_TRUE(testkit::Exists(Host("/Library/Test/listed/._b")));
    EXPECT_EQ(Listed(b, rsrc), "70000:" + big);
    ASSERT_EQ(FSCloseIterator(it), noErr);

    // Another program's, once the listing has closed (and a listing that held one).
    testkit::WriteFile(Host("/Library/Test/listed/._a"), DoubleFile("theirs"));
    EXPECT_EQ(Listed(a, rsrc), "6:theirs");
    ASSERT_EQ(FSOpenIterator(&folder, kFSIterateFlat, &it), noErr);
    testkit::WriteFile(Host("/Library/Test/listed/._a"), DoubleFile("again"));
    EXPECT_EQ(Listed(a, rsrc), "5:again");
    ASSERT_EQ(FSCloseIterator(it), noErr);
}

TEST_F(Forks, FinderInformationReachesADoubleFileMadeAfterTheForkWasCreated)
{
    FSRef test = Ref("/Library/Test"), file;
    ASSERT_EQ(CreateFile(test, "later", &file), noErr);
    ASSERT_EQ(FSCreateFork(&file, rsrc.length, rsrc.unicode), noErr); // no double file then
    std::string big(70000, 'l');
    ASSERT_EQ(WriteAndReadBack(file, rsrc, big, big.size()), big);
    ASSERT_TRUE(testkit::Exists(Host("/Library/Test/._later")));
    FSCatalogInfo info;
    memset(&info, 0, sizeof info);
    ((FileInfo *)info.finderInfo)->fileType = 0x54455854; // 'TEXT'
    ASSERT_EQ(FSSetCatalogInfo(&file, kFSCatInfoFinderInfo, &info), noErr);
    // The Finder information starts at byte 50 of the double file with the file type, highest byte
    // first, so the four bytes read as text. Setting it must rewrite this part without disturbing
    // the fork behind it, which the next check reads in full.
    EXPECT_EQ(testkit::ReadFile(Host("/Library/Test/._later")).substr(50, 4), "TEXT");
    EXPECT_EQ(Listed(file, rsrc), "70000:" + big);
}

ino_t Inode(const std::string &path)
{
    struct stat st;
    // Gives 0 for a path that cannot be read, so a removed file also compares as different from
    // its old inode.
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A fork open for reading keeps its file's inode: once the file is gone (removed, or replaced by a
// URL write), the files made next (the file system hands a freed inode number out again at once)
// each have a resource fork of their own, not the gone file's as its reader holds it.
TEST_F(Forks, AForkOpenForReadingIsLentToNoFileMadeAfterItsFileWent)
{
    FSRef test = Ref("/Library/Test");
    struct Row {
        const char *leaf;
        std::function<bool(const std::string &mac)> remove;
    } rows[] = {
        {"removed", [](const std::string &mac) { return XPUnlink(mac.c_str()) == 0; }},
        {"Info.plist",
         [](const std::string &mac) {
             CFURLRef url = CFURLCreateFromFileSystemRepresentation(
                 nullptr, (const UInt8 *)mac.c_str(), (CFIndex)mac.size(), false);
             CFDataRef data = CFDataCreate(nullptr, (const UInt8 *)"new", 3);
             bool written = CFURLWriteDataAndPropertiesToResource(url, data, nullptr, nullptr);
             CFRelease(data);
             CFRelease(url);
             return written;
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.leaf);
        const std::string mac = std::string("/Library/Test/") + row.leaf;
        testkit::WriteFile(Host(mac), "x");
        ASSERT_EQ(setxattr(Host(mac).c_str(), "user.com.apple.ResourceFork", "gone file's", 11, 0),
                  0);
        ino_t gone = Inode(Host(mac));
        FSRef old = Ref(mac);
        ASSERT_EQ(Listed(old, rsrc), "11:gone file's"); // its bytes noted by the listing
        FSIORefNum reader;
        ASSERT_EQ(FSOpenFork(&old, rsrc.length, rsrc.unicode, fsRdPerm, &reader), noErr);
        ASSERT_TRUE(row.remove(mac));
        ASSERT_NE(Inode(Host(mac)), gone);
        for (int i = 0; i < 8; i++) {
            std::string leaf = std::string(row.leaf) + "-new" + std::to_string(i);
            FSRef file;
            ASSERT_EQ(CreateFile(test, leaf, &file), noErr);
            FSCatalogInfo info;
            ASSERT_EQ(FSGetCatalogInfo(&file, kFSCatInfoRsrcSizes | kFSCatInfoNodeFlags, &info,
                                       nullptr, nullptr, nullptr),
                      noErr);
            EXPECT_EQ(info.rsrcLogicalSize, 0u) << leaf;
            EXPECT_EQ(info.nodeFlags & kFSNodeForkOpenMask, 0) << leaf; // nor the reader's
            EXPECT_EQ(FSCreateFork(&file, rsrc.length, rsrc.unicode), noErr) << leaf;
            FSIORefNum fresh;
            ASSERT_EQ(FSOpenFork(&file, rsrc.length, rsrc.unicode, fsRdWrPerm, &fresh), noErr);
            EXPECT_EQ(ReadAll(fresh), "") << leaf;
            ASSERT_EQ(FSCloseFork(fresh), noErr);
        }
        EXPECT_EQ(ReadAll(reader), "gone file's");
        ASSERT_EQ(FSCloseFork(reader), noErr);
    }
}

// A listing's bytes are read through the lister's rights: a user of the same process (after
// dropping privileges) who may not read the file is refused its fork after root listed it, as
// when nothing was listed.
TEST_F(Forks, AForkListedByRootIsNotReadByAUserWhoMayNot)
{
    if (!testkit::CanDropPrivileges())
        GTEST_SKIP() << "needs root to drop privileges";
    FSRef test = Ref("/Library/Test"), file;
    std::string host = Host("/Library/Test/private");
    testkit::WriteFile(host, "");
    ASSERT_EQ(setxattr(host.c_str(), "user.com.apple.ResourceFork", "secret", 6, 0), 0);
    ASSERT_EQ(chmod(host.c_str(), 0600), 0);
    ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    ASSERT_EQ(Child(test, "private", &file), noErr);
    // The refusal before any listing is the measure: the same call after root's listing must give
    // the same answer. The folder is open to others, so the refusal comes from the file's mode of
    // 0600.
    EXPECT_EQ(ReadResourceAsUser(file, rsrc), std::to_string(afpAccessDenied)) << "nothing listed";
    CatPositionRec pos;
    pos.initialize = 0;
    HFSUniStr255 name;
    SInt64 size = 0;
    ASSERT_EQ(FSIterateForks(&file, &pos, &name, &size, nullptr), noErr); // as root
    ASSERT_EQ(FSIterateForks(&file, &pos, &name, &size, nullptr), noErr);
    EXPECT_EQ(ReadResourceAsUser(file, rsrc), std::to_string(afpAccessDenied)) << "listed by root";
}

// A write past the size reserved for a resource fork is held in memory: the catalog tells its
// size as the fork listing does.
TEST_F(Forks, TheCatalogTellsTheSizeOfAHeldResourceWrite)
{
    FSRef test = Ref("/Library/Test"), file;
    ASSERT_EQ(CreateFile(test, "held", &file), noErr);
    ASSERT_EQ(FSCreateFork(&file, rsrc.length, rsrc.unicode), noErr);
    FSIORefNum fork;
    ASSERT_EQ(FSOpenFork(&file, rsrc.length, rsrc.unicode, fsRdWrPerm, &fork), noErr);
    ASSERT_EQ(FSAllocateFork(fork, kFSAllocNoRoundUpMask, fsFromStart, 0, 5, nullptr), noErr);
    ASSERT_EQ(FSWriteFork(fork, fsFromStart, 0, 8, "hello...", nullptr), noErr);
    CatPositionRec pos;
    pos.initialize = 0;
    HFSUniStr255 name;
    SInt64 listed = -1;
    ASSERT_EQ(FSIterateForks(&file, &pos, &name, &listed, nullptr), noErr);
    ASSERT_EQ(FSIterateForks(&file, &pos, &name, &listed, nullptr), noErr);
    EXPECT_EQ(listed, 8);
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&file, kFSCatInfoRsrcSizes, &info, nullptr, nullptr, nullptr),
              noErr);
    EXPECT_EQ(info.rsrcLogicalSize, 8u);
    ASSERT_EQ(FSCloseFork(fork), noErr);
    ASSERT_EQ(FSGetCatalogInfo(&file, kFSCatInfoRsrcSizes, &info, nullptr, nullptr, nullptr),
              noErr);
    // No size was set before the close, so all eight bytes are written: the five reserved were not
    // a limit.
    EXPECT_EQ(info.rsrcLogicalSize, 8u) << "written at the close";
}

// A file renamed while its resource fork is open, whose fork then outgrows the attributes: the
// double file is made beside the file under its new name, and nothing is left under the old one.
TEST_F(Forks, AForkThatOutgrowsTheAttributesAfterARenameStaysWithItsFile)
{
    FSRef test = Ref("/Library/Test"), file;
    ASSERT_EQ(CreateFile(test, "before", &file), noErr);
    ASSERT_EQ(FSCreateFork(&file, rsrc.length, rsrc.unicode), noErr);
    FSIORefNum fork;
    ASSERT_EQ(FSOpenFork(&file, rsrc.length, rsrc.unicode, fsRdWrPerm, &fork), noErr);
    std::vector<UniChar> after = Uni("after");
    FSRef renamed;
    ASSERT_EQ(FSRenameUnicode(&file, after.size(), after.data(), kTextEncodingUnknown, &renamed),
              noErr);
    std::string big(70000, 'g');
    // The fork was opened under the old name, and 70,000 bytes do not fit an attribute, so this
    // write has to find the file's present name to put the double file beside it.
    ASSERT_EQ(FSWriteFork(fork, fsFromStart, 0, big.size(), big.data(), nullptr), noErr);
    ASSERT_EQ(FSCloseFork(fork), noErr);
    EXPECT_FALSE(testkit::Exists(Host("/Library/Test/._before")));
    EXPECT_TRUE(testkit::Exists(Host("/Library/Test/._after")));
    EXPECT_EQ(Listed(renamed, rsrc), "70000:" + big);
    FSRef other;
    ASSERT_EQ(CreateFile(test, "before", &other), noErr);
    // A double file left under the old name would be taken for this new file's fork, so "<not
    // listed>" confirms that nothing of the renamed file stayed behind.
    EXPECT_EQ(Listed(other, rsrc), "<not listed>") << "a new file under the old name has no fork";
}

// A pipe named as a file's double file holds up none of the calls that look for the double file:
// they take it for none; a pipe's own forks are refused (here in a child, which a call waiting on
// the pipe would leave unfinished).
TEST_F(Forks, APipeNamedAsADoubleFileHoldsUpNoCall)
{
    FSRef test = Ref("/Library/Test"), file, pipe;
    ASSERT_EQ(CreateFile(test, "piped", &file), noErr);
    ASSERT_EQ(mkfifo(Host("/Library/Test/._piped").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(Host("/Library/Test/pipe").c_str(), 0600), 0);
    ASSERT_EQ(Child(test, "pipe", &pipe), noErr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A call stuck on the pipe would block for good, and waitpid with it. The alarm's signal
        // ends the child after ten seconds, and WIFEXITED is then false.
        alarm(10);
        FSCatalogInfo info;
        // Each check has its own bit, so the exit status names all that failed: 5 would mean the
        // first and the third. The highest sum is 31, well within the eight bits a status keeps.
        int failed = 0;
        if (FSGetCatalogInfo(&file, kFSCatInfoRsrcSizes, &info, nullptr, nullptr, nullptr) !=
                noErr ||
            info.rsrcLogicalSize != 0)
            failed |= 1;
        if (Listed(file, rsrc) != "<not listed>")
            failed |= 2;
        // Order matters: before this call the fork is not listed, and after it the listing gives
        // "0:", an empty fork, even though the double file's name is taken by the pipe.
        if (FSCreateFork(&file, rsrc.length, rsrc.unicode) != noErr)
            failed |= 4;
        if (Listed(file, rsrc) != "0:")
            failed |= 8;
        FSIORefNum fork;
        // The pipe is opened by its own reference here: its data fork is refused with unimpErr,
        // and its resource fork is not found, both without waiting for a writer.
        if (FSOpenFork(&pipe, 0, nullptr, fsRdPerm, &fork) != unimpErr ||
            FSOpenFork(&pipe, rsrc.length, rsrc.unicode, fsRdPerm, &fork) != errFSForkNotFound)
            failed |= 16;
        // _exit ends the child without running the exit handlers and buffered output it inherited
        // from the test process.
        _exit(failed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "a call waited on the pipe";
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    struct stat st;
    // The pipe must still be a pipe: none of the calls, creating a fork included, may have
    // replaced or removed it.
    ASSERT_EQ(lstat(Host("/Library/Test/._piped").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// What FSCreateFork answered noErr for stays true: the empty resource fork is there whatever the
// layer meets when it writes it, wherever another program moved the file, however the process ends.
TEST_F(Forks, AnEmptyResourceForkAnsweredMadeIsNotLost)
{
    FSRef test = Ref("/Library/Test");
    ASSERT_EQ(CreateFolder(test, "elsewhere"), noErr);
    // The fork made, then the file renamed or moved to `to` by another program before a next call.
    auto movedTo = [&](const char *to) {
        return [this, &test, to](FSRef *file, const std::string &host) {
            ASSERT_EQ(FSCreateFork(file, rsrc.length, rsrc.unicode), noErr);
            ASSERT_EQ(rename(host.c_str(), Host(to).c_str()), 0);
            FSCatalogInfo info;
            ASSERT_EQ(FSGetCatalogInfo(&test, kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr),
                      noErr);
        };
    };
    struct Row {
        const char *leaf;
        std::function<void(FSRef *file, const std::string &host)> next;
        const char *where; // the file's host path then, under /Library/Test
    } rows[] = {
        {"disk full",
         [&](FSRef *file, const std::string &) {
             ASSERT_EQ(XcodSysFailNth("setxattrat", 1, ENOSPC), 0);
             OSErr err = FSCreateFork(file, rsrc.length, rsrc.unicode);
             if (err != noErr) { // told now: nothing is owed
                 EXPECT_EQ(err, dskFulErr);
                 XcodSysFailClear();
                 ASSERT_EQ(FSCreateFork(file, rsrc.length, rsrc.unicode), noErr);
             }
             EXPECT_EQ(Listed(*file, rsrc), "0:");
         },
         "disk full"},
        {"renamed by another program", movedTo("/Library/Test/renamed"), "renamed"},
        {"moved by another program", movedTo("/Library/Test/elsewhere/moved"), "elsewhere/moved"},
        {"a child that ends at once",
         [&](FSRef *file, const std::string &) {
             pid_t pid = ::fork();
             ASSERT_GE(pid, 0);
             if (pid == 0) // as a child made by fork ends, without the parent's exit handlers
                 _exit(FSCreateFork(file, rsrc.length, rsrc.unicode) == noErr ? 0 : 1);
             int status = -1;
             ASSERT_EQ(waitpid(pid, &status, 0), pid);
             EXPECT_EQ(status, 0);
         },
         "a child that ends at once"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.leaf);
        FSRef file;
        ASSERT_EQ(CreateFile(test, row.leaf, &file), noErr);
        row.next(&file, Host(std::string("/Library/Test/") + row.leaf));
        EXPECT_EQ(ForkAttr(Host(std::string("/Library/Test/") + row.where)), "");
    }
}

// A thread that made a file keeps no knowledge of its name's double file past what it made: a
// file another program puts in its place with a double file of its own has that resource fork.
TEST_F(Forks, AFileMadeInPlaceOfOneMadeHereHasItsDoubleFilesFork)
{
    FSRef test = Ref("/Library/Test"), file;
    ASSERT_EQ(CreateFile(test, "replaced", &file), noErr);
    std::string host = Host("/Library/Test/replaced");
    // Another program (an archive's extractor) puts its own file and its double file there.
    ASSERT_EQ(unlink(host.c_str()), 0);
    testkit::WriteFile(host, "theirs");
    testkit::WriteFile(Host("/Library/Test/._replaced"), DoubleFile("their fork"));
    ASSERT_EQ(Child(test, "replaced", &file), noErr);
    EXPECT_EQ(Listed(file, rsrc), "10:their fork");
    EXPECT_EQ(FSCreateFork(&file, rsrc.length, rsrc.unicode), errFSForkExists);
}

} // namespace
