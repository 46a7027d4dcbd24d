// Resource Manager: reading real resource files from the data fork and the resource fork, the
// chain of open files and the current file, resource handles, files whose header or map lie, and
// files the kernel fails to read.
#include <CarbonCore/Files.h>
#include <CarbonCore/MacMemory.h>
#include <CarbonCore/Resources.h>
#include <XcodDebug/XcodCounters.h>
#include <XcodDebug/XcodSysCalls.h>

#include "../../host/ResourceFileWriter.h"

#include <gtest/gtest.h>
#include <testkit.h>

#include <cerrno>
#include <cstring>
#include <sys/xattr.h>

namespace
{

// Exercises the Resource Manager on files that the tests build with rsrc::WriteResourceFile, store
// in a scratch directory and open through an FSRef. Lookups depend on state shared by the whole
// process: the chain of open files and the current file. A test therefore has to close what it
// opens, or later tests start from the wrong current file. LiveCounts snapshots taken before an
// open show at the end whether handles, forks or files were left behind. The later tests inject
// kernel failures or damage single fields of a good file and expect a definite error with nothing
// left open.
constexpr ResType kText = 0x54455854; // 'TEXT'
constexpr ResType kStrs = 0x53545220; // 'STR '
constexpr ResType kNone = 0x4E4F4E45; // 'NONE'

// Copies by handle size and not up to a zero byte, so binary data compares whole. The handle is
// dereferenced, so it must not be null.
std::string Data(Handle h)
{
    return std::string(*h, static_cast<size_t>(GetHandleSize(h)));
}

// Reads big-endian, the byte order of resource files. The UInt8 casts stop sign extension: a byte
// 0xFF held in a signed char would otherwise widen to 0xFFFFFFFF and swamp the other bytes. The
// caller must make sure that four bytes exist at the offset.
UInt32 Be32(const std::string &b, size_t at)
{
    return (UInt32(UInt8(b[at])) << 24) | (UInt32(UInt8(b[at + 1])) << 16) |
           (UInt32(UInt8(b[at + 2])) << 8) | UInt32(UInt8(b[at + 3]));
}

UInt16 Be16(const std::string &b, size_t at)
{
    return static_cast<UInt16>((UInt8(b[at]) << 8) | UInt8(b[at + 1]));
}

// Stores just the low 16 bits of v, high byte first; higher bits are dropped, which Set32 relies
// on.
void Set16(std::string &b, size_t at, UInt32 v)
{
    b[at] = static_cast<char>((v >> 8) & 0xFF);
    b[at + 1] = static_cast<char>(v & 0xFF);
}

void Set32(std::string &b, size_t at, UInt32 v)
{
    Set16(b, at, v >> 16);
    // The whole value can be passed because Set16 masks it: 0x7FFFFFFF is stored as 7F FF from the
    // line above and FF FF from this one.
    Set16(b, at + 2, v);
}

class Resources : public ::testing::Test
{
  protected:
    testkit::ScratchDir dir;

    std::string Write(const std::string &name, const std::string &bytes)
    {
        std::string path = dir / name;
        testkit::WriteFile(path, bytes);
        return path;
    }

    // An FSRef can only be made for something that exists, so the file has to be written first.
    static FSRef RefOf(const std::string &path)
    {
        FSRef ref;
        EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8 *>(path.c_str()), &ref, nullptr),
                  noErr)
            << path;
        return ref;
    }

    // A fork name of length 0 selects the data fork; the tests for the resource fork call
    // FSOpenResFile instead.
    static OSErr OpenData(const std::string &path, ResFileRefNum *refNum)
    {
        FSRef ref = RefOf(path);
        return FSOpenResourceFile(&ref, 0, nullptr, fsRdPerm, refNum);
    }

    // The order matters to the tests: ID 129 is the second TEXT resource by index, and the first
    // resource carries the first name, which the damage cases overwrite. The set covers a negative
    // ID, missing names, empty data and data of 1000 bytes.
    static std::vector<rsrc::Resource> Sample()
    {
        // The string literal is split after \x03 because a, b and c are hex digits and would be
        // read as part of the escape. Its length of 4 is the count byte plus three letters.
        return {
            {kText, 128, "greeting", 0, "Hello"},
            {kStrs, -4000, "", 0,
             std::string("\x03"
                         "abc",
                         4)},
            {kText, 129, "", resPurgeable, ""},
            {kText, 130, "farewell", 0, std::string(1000, 'x')},
        };
    }
};

TEST_F(Resources, ReadsResourcesFromTheDataFork)
{
    std::string path = Write("sample.rsrc", rsrc::WriteResourceFile(Sample()));
    // Taken before the open, so every later difference is due to this test and must be back to
    // nothing after the close.
    testkit::LiveCounts before;
    ResFileRefNum file = kResFileNotOpened;
    ASSERT_EQ(OpenData(path, &file), noErr);
    EXPECT_GT(file, 0);
    EXPECT_EQ(CurResFile(), file);
    EXPECT_EQ(before.Changed()[kXcodCountResourceFiles], 1);
    EXPECT_EQ(before.Changed().count(kXcodCountForks), 0u) << "the fork is closed after reading";

    Handle hello = Get1Resource(kText, 128);
    ASSERT_NE(hello, nullptr);
    EXPECT_EQ(ResError(), noErr);
    EXPECT_EQ(Data(hello), "Hello");
    EXPECT_EQ(Get1Resource(kText, 128), hello) << "a loaded resource keeps its handle";
    EXPECT_EQ(HomeResFile(hello), file);

    ResID id = 0;
    ResType type = 0;
    Str255 name;
    GetResInfo(hello, &id, &type, name);
    EXPECT_EQ(ResError(), noErr);
    EXPECT_EQ(id, 128);
    EXPECT_EQ(type, kText);
    // Str255 is a Pascal string: the first byte is the length, here 8, and the text follows
    // without a terminating zero.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(name + 1), name[0]), "greeting");

    Handle strs = GetResource(kStrs, -4000);
    ASSERT_NE(strs, nullptr);
    EXPECT_EQ(Data(strs), std::string("\x03"
                                      "abc",
                                      4));
    // The ID and type outputs may be null when just the name is wanted; a resource without a name
    // gives length 0.
    GetResInfo(strs, nullptr, nullptr, name);
    EXPECT_EQ(name[0], 0);

    Handle empty = Get1Resource(kText, 129);
    ASSERT_NE(empty, nullptr);
    // A resource without data still gets a real handle of size 0, which keeps it distinct from a
    // resource that is not found.
    EXPECT_EQ(GetHandleSize(empty), 0);

    // The leading \x08 is the length of "farewell"; the literal is split because f is a hex digit.
    Handle big = Get1NamedResource(kText, reinterpret_cast<const unsigned char *>("\x08"
                                                                                  "farewell"));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(Data(big), std::string(1000, 'x'));

    EXPECT_EQ(Count1Resources(kText), 3);
    EXPECT_EQ(Count1Resources(kNone), 0);
    // Indexes start at 1, so with three TEXT resources 2 is ID 129 and 4 is past the end.
    EXPECT_EQ(Get1IndResource(kText, 2), empty);
    EXPECT_EQ(Get1IndResource(kText, 4), nullptr);
    EXPECT_EQ(ResError(), resNotFound);

    EXPECT_EQ(Get1Resource(kText, 131), nullptr);
    EXPECT_EQ(ResError(), resNotFound);
    EXPECT_EQ(Get1Resource(kNone, 128), nullptr);
    EXPECT_EQ(ResError(), resNotFound);

    // Released resources load afresh; the rest go with the file.
    ReleaseResource(hello);
    EXPECT_EQ(ResError(), noErr);
    Handle again = Get1Resource(kText, 128);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Data(again), "Hello");
    // The four are again, strs, empty and big; the handle in hello was given up by the release and
    // no longer counts.
    EXPECT_EQ(before.Changed()[kXcodCountHandles], 4);

    CloseResFile(file);
    EXPECT_EQ(ResError(), noErr);
    EXPECT_EQ(CurResFile(), kSystemResFile);
    EXPECT_EQ(before.Describe(), "");
}

TEST_F(Resources, HandlesLeftByTheirOwnersAreNeverFreedTwice)
{
    std::string path = Write("sample.rsrc", rsrc::WriteResourceFile(Sample()));
    testkit::LiveCounts before;
    ResFileRefNum file = kResFileNotOpened;
    ASSERT_EQ(OpenData(path, &file), noErr);

    // Disposed of directly: the Resource Manager forgets it.
    Handle disposed = Get1Resource(kText, 128);
    ASSERT_NE(disposed, nullptr);
    DisposeHandle(disposed);
    // The stale handle value must simply not be recognised, here and in the release below; a
    // second free would corrupt the heap.
    EXPECT_EQ(HomeResFile(disposed), kResFileNotOpened);
    ReleaseResource(disposed);
    EXPECT_EQ(ResError(), resNotFound);

    // Detached: the caller's to free, and it outlives the file.
    Handle detached = Get1Resource(kStrs, -4000);
    ASSERT_NE(detached, nullptr);
    DetachResource(detached);
    EXPECT_EQ(ResError(), noErr);
    EXPECT_EQ(HomeResFile(detached), kResFileNotOpened);

    // Not a resource at all.
    Handle plain = NewHandle(3);
    ReleaseResource(plain);
    EXPECT_EQ(ResError(), resNotFound);
    EXPECT_EQ(GetHandleSize(plain), 3) << "left alone";

    // Closing frees the handles the file still owns, so the detached one must have left its
    // ownership for the next check to read valid memory.
    CloseResFile(file);
    EXPECT_EQ(Data(detached), std::string("\x03"
                                          "abc",
                                          4));
    DisposeHandle(detached);
    DisposeHandle(plain);
    // Balanced only because the test itself disposed of the two handles that no file owned.
    EXPECT_EQ(before.Describe(), "");
}

// Both files hold ID 1, which shows the search order, while IDs 2 and 3 exist in one file each and
// show how far the search reaches.
TEST_F(Resources, TheChainSearchesDownFromTheCurrentFile)
{
    std::string lower =
        Write("lower.rsrc",
              rsrc::WriteResourceFile({{kText, 1, "", 0, "lower"}, {kText, 2, "", 0, "low2"}}));
    std::string upper =
        Write("upper.rsrc",
              rsrc::WriteResourceFile({{kText, 1, "", 0, "upper"}, {kText, 3, "", 0, "up3"}}));
    testkit::LiveCounts before;
    ResFileRefNum a = kResFileNotOpened, b = kResFileNotOpened;
    ASSERT_EQ(OpenData(lower, &a), noErr);
    ASSERT_EQ(OpenData(upper, &b), noErr);
    ASSERT_NE(a, b);
    EXPECT_EQ(CurResFile(), b);

    Handle h = GetResource(kText, 1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Data(h), "upper") << "the newest file is searched first";
    h = GetResource(kText, 2);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Data(h), "low2");
    // The home is the file the data came from, not the current file where the search began.
    EXPECT_EQ(HomeResFile(h), a);
    EXPECT_EQ(Get1Resource(kText, 2), nullptr) << "Get1Resource looks in the current file only";

    UseResFile(a);
    EXPECT_EQ(ResError(), noErr);
    EXPECT_EQ(GetResource(kText, 3), nullptr) << "files above the current one are not searched";
    EXPECT_EQ(Data(GetResource(kText, 1)), "lower");

    // An unknown reference number is an error and must not disturb the current file.
    UseResFile(12345);
    EXPECT_EQ(ResError(), resFNotFound);
    EXPECT_EQ(CurResFile(), a);

    CloseResFile(b); // not current: the current file stays
    EXPECT_EQ(CurResFile(), a);
    // The number is already closed, so a second close reports an error and does no more.
    CloseResFile(b);
    EXPECT_EQ(ResError(), resFNotFound);

    // The system file is the bottom of the chain, so a search from here does not reach a, although
    // a is still open.
    UseResFile(kSystemResFile);
    EXPECT_EQ(GetResource(kText, 1), nullptr) << "the system file holds nothing here";
    EXPECT_EQ(ResError(), resNotFound);
    // Made current again so that the close has to fall back to the system file.
    UseResFile(a);
    CloseResFile(a);
    EXPECT_EQ(CurResFile(), kSystemResFile);
    EXPECT_EQ(before.Describe(), "");
}

TEST_F(Resources, ClosingTheCurrentFileMakesTheOneBelowCurrent)
{
    std::string one = Write("one.rsrc", rsrc::WriteResourceFile({{kText, 1, "", 0, "one"}}));
    std::string two = Write("two.rsrc", rsrc::WriteResourceFile({{kText, 1, "", 0, "two"}}));
    ResFileRefNum a = kResFileNotOpened, b = kResFileNotOpened;
    ASSERT_EQ(OpenData(one, &a), noErr);
    ASSERT_EQ(OpenData(two, &b), noErr);
    CloseResFile(b);
    EXPECT_EQ(CurResFile(), a);
    // Both files have ID 1, so the text tells which of them answered.
    EXPECT_EQ(Data(GetResource(kText, 1)), "one");
    CloseResFile(a);
}

TEST_F(Resources, ReadsTheResourceFork)
{
    std::string path = Write("withfork", "data fork text, not a resource file");
    std::string fork = rsrc::WriteResourceFile({{kText, 7, "", 0, "from the fork"}});
    // The fork is stored as an extended attribute of the file. File systems that refuse user
    // attributes cannot run this test, so it is skipped there.
    if (setxattr(path.c_str(), "user.com.apple.ResourceFork", fork.data(), fork.size(), 0) != 0)
        GTEST_SKIP() << "no user xattrs here: " << strerror(errno);

    testkit::LiveCounts before;
    FSRef ref = RefOf(path);
    // This call returns the reference number itself, so the reason for a failure is available only
    // from ResError.
    ResFileRefNum file = FSOpenResFile(&ref, fsRdPerm);
    ASSERT_NE(file, kResFileNotOpened) << ResError();
    Handle h = Get1Resource(kText, 7);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Data(h), "from the fork");
    CloseResFile(file);

    // The data fork of the same file is no resource file.
    ResFileRefNum data = kResFileNotOpened;
    EXPECT_NE(FSOpenResourceFile(&ref, 0, nullptr, fsRdPerm, &data), noErr);
    EXPECT_EQ(data, kResFileNotOpened);
    EXPECT_EQ(before.Describe(), "");
}

TEST_F(Resources, AFileWithoutAResourceForkIsRefused)
{
    std::string path = Write("plain", "x");
    testkit::LiveCounts before;
    FSRef ref = RefOf(path);
    EXPECT_EQ(FSOpenResFile(&ref, fsRdPerm), kResFileNotOpened);
    EXPECT_NE(ResError(), noErr);
    EXPECT_EQ(before.Describe(), "");
}

// The file is read through the File Manager, so a failure of the kernel's calls (injected through
// the call table) reaches it: the open answers the File Manager's error and leaves no fork open,
// no file in the chain and the current file as it was. A short read still yields the whole file.
TEST_F(Resources, KernelFailuresWhileReadingAreAnsweredAndLeaveNothingOpen)
{
    std::string path = Write("sample.rsrc", rsrc::WriteResourceFile(Sample()));
    // Made before a fault is armed, so that resolving the path cannot use up the failure meant for
    // the open.
    FSRef ref = RefOf(path);
    const struct {
        const char *call;
        int err;
        OSErr answer;
    } kFaults[] = {
        {"openat", EACCES, afpAccessDenied},
        {"openat", EMFILE, tmfoErr},
        {"pread", EIO, ioErr},
    };
    for (const auto &fault : kFaults) {
        SCOPED_TRACE(std::string(fault.call) + " " + strerror(fault.err));
        testkit::LiveCounts before;
        ResFileRefNum current = CurResFile();
        ASSERT_EQ(XcodSysFailNth(fault.call, 1, fault.err), 0);
        // A value that differs from kResFileNotOpened, so the check below proves that the failed
        // open wrote its output.
        ResFileRefNum file = 99;
        EXPECT_EQ(FSOpenResourceFile(&ref, 0, nullptr, fsRdPerm, &file), fault.answer);
        EXPECT_EQ(XcodSysFailClear(), 0) << "the failure reached the read";
        EXPECT_EQ(file, kResFileNotOpened);
        EXPECT_EQ(CurResFile(), current);
        EXPECT_EQ(Get1Resource(kText, 128), nullptr);
        EXPECT_EQ(before.Describe(), "");
    }
    // One read comes back short, so the reader has to go on for the rest; the 1000-byte resource
    // below shows that nothing was lost.
    ASSERT_EQ(XcodSysShortNth("pread", 1, 7), 0);
    ResFileRefNum file = kResFileNotOpened;
    ASSERT_EQ(OpenData(path, &file), noErr);
    EXPECT_EQ(XcodSysFailClear(), 0);
    Handle big = Get1Resource(kText, 130);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(Data(big), std::string(1000, 'x'));
    CloseResFile(file);
}

TEST_F(Resources, BadCallsAreRefused)
{
    std::string path = Write("sample.rsrc", rsrc::WriteResourceFile(Sample()));
    FSRef ref = RefOf(path);
    testkit::LiveCounts before;
    ResFileRefNum file = 99;
    // Resource files open for reading only: both permissions that include writing are refused,
    // while fsCurPerm is accepted further down.
    EXPECT_EQ(FSOpenResourceFile(&ref, 0, nullptr, fsRdWrPerm, &file), permErr);
    EXPECT_EQ(file, kResFileNotOpened);
    EXPECT_EQ(FSOpenResourceFile(&ref, 0, nullptr, fsWrPerm, &file), permErr);
    EXPECT_EQ(FSOpenResourceFile(nullptr, 0, nullptr, fsRdPerm, &file), paramErr);
    EXPECT_EQ(FSOpenResourceFile(&ref, 0, nullptr, fsRdPerm, nullptr), paramErr);
    EXPECT_EQ(FSOpenResourceFile(&ref, 0, nullptr, fsCurPerm, &file), noErr);
    CloseResFile(file);

    // A folder has no forks to read.
    FSRef folder = RefOf(dir.path());
    EXPECT_NE(FSOpenResourceFile(&folder, 0, nullptr, fsRdPerm, &file), noErr);
    EXPECT_EQ(file, kResFileNotOpened);

    // The file went away after its reference was made.
    testkit::RemoveTree(path);
    // The FSRef outlives the file it names, so the missing file is noticed at the open.
    EXPECT_EQ(FSOpenResourceFile(&ref, 0, nullptr, fsRdPerm, &file), fnfErr);
    EXPECT_EQ(ResError(), fnfErr);
    EXPECT_EQ(before.Describe(), "");
}

// Offsets within a file made by WriteResourceFile.
struct Layout {
    // Absolute positions in the file, although the format stores most of them relative to the map
    // or to the type list.
    size_t map, typeList, firstType, firstRef, nameList;
    explicit Layout(const std::string &b)
    {
        // The header keeps the map's offset at byte 4 and the data length at byte 8.
        map = Be32(b, 4);
        // Bytes 24 and 26 of the map hold the offsets of the type list and the name list, both
        // counted from the start of the map.
        typeList = map + Be16(b, map + 24);
        nameList = map + Be16(b, map + 26);
        // Skips the two-byte type count. A type entry is four bytes of type, two of count and two
        // of reference list offset, hence the 6 below, and that offset counts from the type list.
        firstType = typeList + 2;
        firstRef = typeList + Be16(b, firstType + 6);
    }
};

TEST_F(Resources, FilesThatLieAreRefusedWithoutHarm)
{
    const std::string good = rsrc::WriteResourceFile(Sample());
    const Layout at(good);
    const UInt32 dataLength = Be32(good, 8);

    struct Case {
        const char *what;
        // A plain function pointer takes only lambdas without captures, so the layout and the data
        // length come in as arguments.
        void (*damage)(std::string &b, const Layout &at, UInt32 dataLength);
        OSErr expected;
    };
    // Pieces that do not fit in the file answer eofErr; a map that is present but contradicts
    // itself answers mapReadErr. Counts are stored less one, so 0x7FFF claims 32768 types of 8
    // bytes, far more than this map holds. A map length of 20 ends before the list offsets at 24
    // and 26.
    const Case cases[] = {
        {"empty file", [](std::string &b, const Layout &, UInt32) { b.clear(); }, eofErr},
        {"shorter than the header", [](std::string &b, const Layout &, UInt32) { b.resize(10); },
         eofErr},
        {"map cut short", [](std::string &b, const Layout &, UInt32) { b.pop_back(); }, eofErr},
        {"data cut short", [](std::string &b, const Layout &at, UInt32) { b.resize(at.map - 1); },
         eofErr},
        {"map offset beyond the file",
         [](std::string &b, const Layout &, UInt32) { Set32(b, 4, 0xFFFFFF00); }, eofErr},
        {"data length beyond the file",
         [](std::string &b, const Layout &, UInt32) { Set32(b, 8, 0x7FFFFFFF); }, eofErr},
        {"map shorter than its fixed part",
         [](std::string &b, const Layout &, UInt32) { Set32(b, 12, 20); }, mapReadErr},
        {"type list offset outside the map",
         [](std::string &b, const Layout &at, UInt32) { Set16(b, at.map + 24, 0xFFF0); },
         mapReadErr},
        {"type count overruns the map",
         [](std::string &b, const Layout &at, UInt32) { Set16(b, at.typeList, 0x7FFF); },
         mapReadErr},
        {"reference count overruns the map",
         [](std::string &b, const Layout &at, UInt32) { Set16(b, at.firstType + 4, 0xFFFE); },
         mapReadErr},
        {"reference list outside the map",
         [](std::string &b, const Layout &at, UInt32) { Set16(b, at.firstType + 6, 0xFF00); },
         mapReadErr},
        {"name outside the map",
         [](std::string &b, const Layout &at, UInt32) { Set16(b, at.firstRef + 2, 0x7000); },
         mapReadErr},
        {"name longer than the map",
         [](std::string &b, const Layout &at, UInt32) {
             // The length byte now claims 255 characters, while the sample's two names take 18
             // bytes together with their length bytes.
             b[at.nameList] = static_cast<char>(0xFF); // "greeting" is the first name
         },
         mapReadErr},
        {"data offset outside the data",
         [](std::string &b, const Layout &at, UInt32 dataLength) {
             // The data offset is three bytes wide, after the attribute byte at 4, so it is
             // written in two steps. A data length of 0x401, for example, would give 0x403, stored
             // as 00 04 03.
             b[at.firstRef + 5] = static_cast<char>(((dataLength + 2) >> 16) & 0xFF);
             Set16(b, at.firstRef + 6, dataLength + 2);
         },
         mapReadErr},
        {"resource length overruns the data",
         [](std::string &b, const Layout &, UInt32) { Set32(b, rsrc::kDataOffset, 0x00100000); },
         mapReadErr},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case damages a fresh copy, so faults do not add up and the offsets taken from the
        // good file still apply.
        std::string bad = good;
        c.damage(bad, at, dataLength);
        std::string path = Write("bad.rsrc", bad);
        testkit::LiveCounts before;
        ResFileRefNum file = 99;
        EXPECT_EQ(OpenData(path, &file), c.expected);
        EXPECT_EQ(ResError(), c.expected);
        EXPECT_EQ(file, kResFileNotOpened);
        EXPECT_EQ(before.Describe(), "");
        EXPECT_EQ(CurResFile(), kSystemResFile);
    }
}

TEST_F(Resources, AFileWithNoResourcesOpens)
{
    std::string path = Write("none.rsrc", rsrc::WriteResourceFile({}));
    ResFileRefNum file = kResFileNotOpened;
    ASSERT_EQ(OpenData(path, &file), noErr);
    // An empty type list is valid: the open succeeds, and the lookups find nothing instead of
    // reporting a damaged map.
    EXPECT_EQ(Count1Resources(kText), 0);
    EXPECT_EQ(GetResource(kText, 1), nullptr);
    EXPECT_EQ(ResError(), resNotFound);
    CloseResFile(file);
}

} // namespace
