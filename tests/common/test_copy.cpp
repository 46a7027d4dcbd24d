// The copy engine on real trees under an emulated startup volume: the object list, the transfer
// size per volume grade, the request's trace block and refusals, the folder walk's order, batches
// and level limits, the duplicate-name actions, file and fork copies with their catalog
// information, and the filter. Every test ends with the layer's live counts where they began.
#include "test_uninstall_support.h"

#include "FSCopyObject.h"

#include <XcodDebug/XcodFail.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace uninstall_test;

namespace
{

// --- Object list ---

std::vector<std::string> gDisposed;

// The records in these tests are string literals, so disposing of one only notes its text and
// frees nothing. gDisposed thus holds the order in which DestroyList let the records go. It is
// shared by the whole file and has to be cleared before a test compares it.
void RecordDispose(void *data)
{
    gDisposed.push_back(static_cast<const char *>(data));
}
// It does nothing, but its address differs from RecordDispose's, which is all InsertList needs to
// refuse the splice. Records disposed through it leave no trace in gDisposed.
void OtherDispose(void *) {}

// The iterator is itself the position: InitIterator sets it to the head and Next moves it on until
// it is null, so an empty list gives an empty vector. GetData can go straight into a string, as
// AddToTail refuses a null record.
std::vector<std::string> Items(ObjectList *list)
{
    std::vector<std::string> items;
    ObjectListIterator it;
    for (InitIterator(list, &it); it != nullptr; Next(&it))
        items.push_back(static_cast<const char *>(GetData(it)));
    return items;
}

// A list of the given records, disposed through RecordDispose.
void Fill(ObjectList *list, std::vector<const char *> records,
          ObjectDisposeProc proc = RecordDispose)
{
    // The list is set up afresh on each call, which also restores the dispose procedure. A giving
    // list needs this after InsertList, which leaves it empty with a null procedure. A list that
    // still holds records must not be passed, since they would be dropped undisposed.
    InitLinkedList(list, proc);
    // The cast is needed because the list stores plain void pointers; the two dispose procedures
    // here never write through them. A failed assertion leaves only Fill, and the calling test
    // goes on.
    for (const char *r : records)
        ASSERT_EQ(AddToTail(list, const_cast<char *>(r)), noErr);
}

// One list is carried through the whole test: three records, two spliced after the first, one at
// the tail and one in front, seven in all. They then move as a chain into another list, and
// destroying that one has to dispose of each exactly once, from head to tail.
TEST(ObjectListTest, AddIterateInsertAndDestroy)
{
    // Taken before any list exists, so that Describe at the end compares against a state without
    // this test's nodes.
    testkit::LiveCounts counts;
    gDisposed.clear();
    ObjectList list;
    Fill(&list, {"a", "b", "c"});
    // Both refusals have to leave the list as it was, which the count of 3 just below confirms.
    EXPECT_EQ(AddToTail(&list, nullptr), paramErr);
    EXPECT_EQ(AddToTail(nullptr, const_cast<char *>("x")), paramErr);
    EXPECT_EQ(GetNumberOfItems(&list), 3u);
    EXPECT_EQ(Items(&list), (std::vector<std::string>{"a", "b", "c"}));

    // Spliced after "a": an iterator standing there visits the inserted records next.
    ObjectList giving;
    Fill(&giving, {"x", "y"});
    ObjectListIterator at;
    // The iterator stands at "a" and is not moved before the splice. Next afterwards reaches "x"
    // and not "b", so InsertList must relink the node itself and not work on a copy of the chain.
    InitIterator(&list, &at);
    InsertList(&list, &giving, at);
    Next(&at);
    EXPECT_STREQ(static_cast<const char *>(GetData(at)), "x");
    EXPECT_EQ(Items(&list), (std::vector<std::string>{"a", "x", "y", "b", "c"}));
    EXPECT_EQ(GetNumberOfItems(&list), 5u);
    EXPECT_EQ(GetNumberOfItems(&giving), 0u);
    // The nodes now belong to the receiving list. Clearing the procedure along with the count
    // means that giving cannot be used again until it is initialised, which Fill does below.
    EXPECT_EQ(giving.disposeProc, nullptr);

    // At the tail, and in front with a null position.
    Fill(&giving, {"z"});
    // A node pointer serves as the position, so list.tail can be passed directly. The tail has to
    // move to "z", or a later AddToTail would link behind "c" and lose the record. The null
    // position used next puts "0" in front of the head and leaves the tail alone.
    InsertList(&list, &giving, list.tail);
    Fill(&giving, {"0"});
    InsertList(&list, &giving, nullptr);
    EXPECT_EQ(Items(&list), (std::vector<std::string>{"0", "a", "x", "y", "b", "c", "z"}));
    EXPECT_STREQ(static_cast<const char *>(list.tail->data), "z");

    // Refused: an empty giving list, or another dispose procedure; neither list changes.
    InitLinkedList(&giving, RecordDispose);
    // An empty giving list has no last node to link onward, so this call must return before
    // touching the chain.
    InsertList(&list, &giving, nullptr);
    Fill(&giving, {"other"}, OtherDispose);
    // After a splice, one procedure disposes of all the nodes in the list. Mixing records of two
    // procedures would hand "other" to the wrong one, hence the refusal. The record stays in
    // giving, which still owns it and is destroyed separately.
    InsertList(&list, &giving, nullptr);
    EXPECT_EQ(GetNumberOfItems(&list), 7u);
    EXPECT_EQ(Items(&giving), (std::vector<std::string>{"other"}));
    DestroyList(&giving);

    // Into an empty list: it becomes the giving chain.
    ObjectList empty;
    InitLinkedList(&empty, RecordDispose);
    // The receiving list has neither head nor tail, so both have to be taken from the chain.
    // Afterwards list.head is null and only `empty` owns the seven nodes; destroying `list` as
    // well is not needed.
    InsertList(&empty, &list, nullptr);
    EXPECT_EQ(Items(&empty), (std::vector<std::string>{"0", "a", "x", "y", "b", "c", "z"}));
    EXPECT_EQ(list.head, nullptr);

    DestroyList(&empty);
    // "other" is missing here because OtherDispose took it. A record listed twice would mean that
    // a node was left reachable from two lists.
    EXPECT_EQ(gDisposed, (std::vector<std::string>{"0", "a", "x", "y", "b", "c", "z"}));
    EXPECT_EQ(GetNumberOfItems(&empty), 0u);
    EXPECT_EQ(counts.Describe(), "");
}

// A four-character code from its text.
constexpr OSType FourCC(const char (&text)[5])
{
    // Each character goes through UInt8 first, so one above 0x7F is not sign-extended over the
    // bytes beside it. The first character lands in the top byte: "TEXT" gives 0x54455854. The
    // array length of 5 admits exactly four characters and the terminator.
    return (OSType(UInt8(text[0])) << 24) | (OSType(UInt8(text[1])) << 16) |
           (OSType(UInt8(text[2])) << 8) | OSType(UInt8(text[3]));
}

// --- Transfer size ---

TEST(CopyBufferTest, SizeFollowsTheVolumeGrade)
{
    // The grade is the volume's own figure, `returned` the number of bytes the parameter call is
    // said to have filled in, and `size` the expected buffer in bytes.
    struct Case {
        SInt32 grade;
        ByteCount returned;
        UInt32 size;
    };
    // A grade of -2000000 gives 499712, which is 122 * 4096 and just under a quarter of 2000000.
    // The two extremes end at 1024 bytes and 2 MB. A grade of 0, a positive one, or a reply of
    // only 16 bytes, which stops before the grade field is complete, gives the default of 262144.
    const Case cases[] = {
        {-2000000, 32, 499712},    {0, 32, 262144},        {-1000, 32, 1024},
        {-100000000, 32, 2097152}, {-2000000, 16, 262144}, {5000, 32, 262144},
    };
    for (const Case &c : cases) {
        GetVolParmsInfoBuffer parms;
        // With the other fields at zero, the result can depend only on the grade and the returned
        // count.
        memset(&parms, 0, sizeof parms);
        parms.vMVolumeGrade = c.grade;
        EXPECT_EQ(CalcBufferSizeForVol(&parms, c.returned), c.size) << c.grade << " " << c.returned;
    }
}

// --- Requests on real trees ---

// The diagnostic line printed for `expr` under `function`, at the one source line holding the
// check.
std::string Check(const std::string &function, int err, const std::string &expr = "err")
{
    // The search text is rebuilt from the arguments: Check("CopyFile", -48) looks for
    // mycheck_noerr(err, "CopyFile") in the engine's source. The expected line number therefore
    // follows edits to the engine, but rewording such a check there makes the lookup miss it.
    return Diag(expr, function, EngineLine("mycheck_noerr(" + expr + ", \"" + function + "\")"),
                err);
}

// Only the low 32 bits are kept, as in the trace being matched: 0x7fff12345678 becomes 0x12345678
// and a null pointer 0x00000000. That is ten characters and a terminator, so the 16-byte buffer
// has room.
std::string Hex(const void *p)
{
    char text[16];
    snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)));
    return text;
}

// The values expected in one trace block. The defaults describe a local folder copied without a
// filter under the standard action; a test changes only what its request or its volumes alter. kB
// is the buffer size divided by 1024, so 262144 appears as 256 and 499712 as 488.
struct Block {
    UInt32 maxLevels = 0;
    UInt32 whichInfo = 0;
    const char *dupe = "standard";
    bool wantSpec = false, wantName = false;
    const void *filter = nullptr, *data = nullptr, *ref = nullptr, *spec = nullptr;
    int kB = 256;
    bool isDirectory = true, isLocal = true, isDropBox = false, serverCopy = false;
};

std::string YesNo(bool b)
{
    return b ? "yes" : "no";
}

// The tabs and line breaks are part of the expected text, which the tests compare byte for byte.
// The error is fixed at 0 because the block appears only once the request has passed its first
// checks; a request refused earlier, such as one whose destination is a file, prints no block at
// all.
std::string TraceBlock(const Block &b)
{
    char whichInfo[16];
    snprintf(whichInfo, sizeof whichInfo, "%08x", b.whichInfo);
    return "FSCopyObject -- err: 0, maxLevels: " + std::to_string(b.maxLevels) +
           ", whichInfo: " + whichInfo + ",\n\t\t\t\tdupeAction: " + b.dupe +
           ", wantSpec: " + YesNo(b.wantSpec) + ", wantName: " + YesNo(b.wantName) +
           ",\n\t\t\t\tfilterProcPtr: " + Hex(b.filter) + ", yourDataPtr: " + Hex(b.data) +
           ",\n\t\t\t\tnewObjectRef: " + Hex(b.ref) + ", newObjectSpec: " + Hex(b.spec) +
           ",\n\t\t\t\tcopyBufferSize: " + std::to_string(b.kB) +
           "kB, isDirectory: " + YesNo(b.isDirectory) + ", isLocal: " + YesNo(b.isLocal) +
           ",\n\t\t\t\tisDropBox: " + YesNo(b.isDropBox) +
           ", PBHCopyFileSync supported: " + YesNo(b.serverCopy) + "\n\n";
}

// Both paths are paths on the emulated volume, such as /Library/top, and not the host paths that
// Host returns.
std::string Contents(const std::string &from, const std::string &to)
{
    return "\n\nProcessFolderList -- Copying contents of\n\t" + from + "\n\t\tto\n\t" + to + "\n";
}

// One such line stands for each bulk read that returned items. A folder with nothing in it prints
// its Contents line and no batch line.
std::string Batch(unsigned count)
{
    return "CopyFolder -- actualObjects retrieved from FSGetCatalogInfoBulk: " +
           std::to_string(count) + "\n";
}

// The count includes the top folder: a tree of top, b1, d1 and b2 gives 4, and a flat folder gives
// 1.
std::string FoldersFound(unsigned count)
{
    return "\nFSCopyFolder -- " + std::to_string(count) + " folders were found\n";
}

// Each UTF-16 unit is cut down to one char, which is exact for the ASCII names the filter tests
// use and for no others. The loop goes by the length field, as the name carries no terminator.
std::string Ascii(const HFSUniStr255 &name)
{
    std::string text;
    for (UInt16 i = 0; i < name.length; ++i)
        text += static_cast<char>(name.unicode[i]);
    return text;
}

// What the filter saw, one record per call.
struct FilterCall {
    // Level 0 covers both the copied object itself and the items directly in it; the items of a
    // sub-folder are at level 1.
    UInt32 level;
    // The item's own error code, or 0 when it was copied. A filter can be called for an item that
    // failed and can decide what becomes of the failure.
    SInt32 status;
    std::string name; // "" without a name
    bool spec;
    std::string specName;
};

// LogFilter's state, passed as the request's data pointer, so it has to outlive the copy. Left at
// its defaults it records each call and answers with the status it was given, which changes
// nothing about a successful copy.
struct FilterLog {
    std::vector<FilterCall> calls;
    size_t failAt = 0; // answer failCode at this call (1-based), 0: never
    OSErr failCode = noErr;
    bool keepFailing = false; // answer failCode at every call from failAt on
};

// The call is recorded before the answer is chosen, so the vector's size is the 1-based number of
// the current call and can be compared with failAt. The answer may also be noErr for an item that
// failed, which accepts the failure.
OSErr LogFilter(Boolean, UInt32 level, SInt32 status, const FSCatalogInfo *, const FSRef *,
                const FSSpec *spec, const HFSUniStr255 *name, void *data)
{
    FilterLog &log = *static_cast<FilterLog *>(data);
    FilterCall call{level, status, name != nullptr ? Ascii(*name) : "", spec != nullptr, ""};
    // The name in an FSSpec is a Pascal string: byte 0 holds the length and the text starts at
    // byte 1, without a terminator.
    if (spec != nullptr)
        call.specName.assign(reinterpret_cast<const char *>(spec->name + 1), spec->name[0]);
    log.calls.push_back(call);
    size_t n = log.calls.size();
    // With failAt = 2, only the second call gets failCode; with keepFailing set, the third and
    // later calls get it too. A failAt of 0 disables both conditions, which would otherwise hold
    // for each call when keepFailing is set.
    if (log.failAt != 0 && (n == log.failAt || (log.keepFailing && n > log.failAt)))
        return log.failCode;
    // Passing the status back lets an item's failure count as one: any answer other than noErr
    // ends the walk.
    return static_cast<OSErr>(status);
}

// The arguments of one FSCopyObject call as the fixture makes it. Some tests write Request{0,
// kDupeActionRename}, so maxLevels and dupe have to stay the first two members, in this order. A
// maxLevels of 0 sets no limit.
struct Request {
    UInt32 maxLevels = 0;
    SInt32 dupe = kDupeActionStandard;
    const HFSUniStr255 *newName = nullptr;
    bool wantSpec = false, wantName = false;
    FilterLog *filter = nullptr;
    UInt32 whichInfo = 0;
};
// The reference means something only when err is noErr; the tests read it only after a copy that
// succeeded.
struct Result {
    OSErr err;
    std::string out;
    FSRef newRef;
};

// Gives each test its own emulated volume, a copy call whose printed output is captured, and the
// trace block that belongs to it. Copy and BlockFor work as a pair: BlockFor predicts the block
// for the same Request, including the addresses Copy passes.
class CopyTest : public testing::Test
{
  protected:
    void TearDown() override
    {
        // A fault that was set up but never reached would otherwise strike the next test's first
        // matching call. The counts are compared here, after the test body and its locals are
        // gone.
        XcodFailClear();
        EXPECT_EQ(counts.Describe(), "");
    }

    std::string Host(const std::string &mac) const { return system.Host(mac); }

    // The engine writes into the fixture's newRef and not into the result, because the trace
    // prints that address and BlockFor has to know it beforehand. Without a filter, the callback
    // and its data are both null. Source and destination must exist already, since references are
    // made to them first.
    Result Copy(const std::string &sourceMac, const std::string &destMac, const Request &r = {})
    {
        FSRef source = RefOf(Host(sourceMac)), dest = RefOf(Host(destMac));
        Result result{noErr, "", {}};
        memset(&result.newRef, 0, sizeof result.newRef);
        result.out = CaptureStdout([&] {
            result.err = FSCopyObject(&source, &dest, r.maxLevels, r.whichInfo, r.dupe, r.newName,
                                      r.wantSpec, r.wantName, r.filter ? LogFilter : nullptr,
                                      r.filter, &newRef, nullptr);
        });
        result.newRef = newRef;
        return result;
    }

    // The block of a request made by Copy.
    Block BlockFor(const Request &r, bool isDirectory = true)
    {
        // The buffer size, the volume flags and the drop-box flag keep their defaults here; a test
        // with served volumes or a drop box sets them itself. spec stays null because Copy never
        // asks for one.
        Block b;
        b.maxLevels = r.maxLevels;
        b.whichInfo = r.whichInfo;
        // Any action other than replace and rename is shown as "standard".
        b.dupe = r.dupe == kDupeActionReplace  ? "replace"
                 : r.dupe == kDupeActionRename ? "rename"
                                               : "standard";
        // The engine switches both wishes off when there is no filter to receive the data, so the
        // block says "no" even if the request asked for them.
        b.wantSpec = r.wantSpec && r.filter != nullptr;
        b.wantName = r.wantName && r.filter != nullptr;
        b.filter = r.filter ? reinterpret_cast<const void *>(&LogFilter) : nullptr;
        b.data = r.filter;
        b.ref = &newRef;
        b.isDirectory = isDirectory;
        return b;
    }

    // Members are constructed in this order, so the volume is already set up when counts takes its
    // starting values, and what that setup holds is not taken for a leak of the test.
    System system;
    FSRef newRef;
    testkit::LiveCounts counts;

    // The File Manager's calls made while `body` runs, one line each.
    template <typename Body> std::vector<std::string> Traced(Body body)
    {
        const std::string log = system.scratch() + "/calls.log";
        // A test can trace several copies through the same path. Removing the old log keeps lines
        // of an earlier run out of this one's result.
        testkit::RemoveTree(log);
        {
            // The setting lasts only for this inner scope, so tracing has ended before the log is
            // read.
            testkit::EnvSetting trace("XCOD_FS_TRACE", log.c_str());
            body();
        }
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(log));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // rfind with position 0 tests for a prefix only. The end of `start` matters: "FSGetCatalogInfo
    // " with its blank does not match lines of FSGetCatalogInfoBulk, while "FSReadFork" without
    // one matches whatever follows.
    static std::vector<std::string> Matching(const std::vector<std::string> &lines,
                                             const std::string &start)
    {
        std::vector<std::string> found;
        for (const std::string &line : lines) {
            if (line.rfind(start, 0) == 0)
                found.push_back(line);
        }
        return found;
    }
};

// Catalog information as the layer reports it.
FSCatalogInfo Info(const std::string &path, FSCatalogInfoBitmap which = kFSCatInfoGettableInfo)
{
    FSCatalogInfo info;
    // Fields outside `which` read as zero and not as leftovers. If the call fails, the test is
    // marked as failed but goes on with the zeroed record.
    memset(&info, 0, sizeof info);
    FSRef ref = RefOf(path);
    EXPECT_EQ(FSGetCatalogInfo(&ref, which, &info, nullptr, nullptr, nullptr), noErr) << path;
    return info;
}

// The value still contains the bits for the kind of object, so callers mask it with 07777 before
// comparing it with permissions.
UInt16 Mode(const std::string &path)
{
    return reinterpret_cast<const FSPermissionInfo *>(Info(path).permissions)->mode;
}

// The fraction counts too. Stamp writes 0x8000 there, half a second, so a copy that rounds to
// whole seconds does not pass.
bool SameDate(const UTCDateTime &a, const UTCDateTime &b)
{
    return a.highSeconds == b.highSeconds && a.lowSeconds == b.lowSeconds &&
           a.fraction == b.fraction;
}

// Sets the creation, content-modification and backup dates and the Finder type and creator.
void Stamp(const std::string &path, UInt32 seconds, OSType type = 0, OSType creator = 0)
{
    FSRef ref = RefOf(path);
    // The present record is read first because the Finder information is written back as a whole;
    // only type and creator change in it, and its other fields keep their values.
    FSCatalogInfo info = Info(path);
    // Seconds count from 1904, so 3000000000 falls in January 1999. The three dates lie 100
    // seconds apart, which makes a copy that mixes them up show.
    info.createDate = {0, seconds, 0};
    info.contentModDate = {0, seconds + 100, 0x8000};
    info.backupDate = {0, seconds + 200, 0};
    FSCatalogInfoBitmap which = kFSCatInfoCreateDate | kFSCatInfoContentMod | kFSCatInfoBackupDate;
    // A type of 0 leaves the Finder information alone altogether, and the creator is then ignored.
    if (type != 0) {
        reinterpret_cast<FileInfo *>(info.finderInfo)->fileType = type;
        reinterpret_cast<FileInfo *>(info.finderInfo)->fileCreator = creator;
        which |= kFSCatInfoFinderInfo;
    }
    ASSERT_EQ(FSSetCatalogInfo(&ref, which, &info), noErr) << path;
}

// Compares what a copy is meant to carry over: three dates, the lock and folder bits, the mode,
// and the type and creator. Other node flags are masked out.
void ExpectSameCatalog(const std::string &source, const std::string &copy)
{
    FSCatalogInfo a = Info(source), b = Info(copy);
    EXPECT_TRUE(SameDate(a.createDate, b.createDate)) << copy;
    EXPECT_TRUE(SameDate(a.contentModDate, b.contentModDate)) << copy;
    EXPECT_TRUE(SameDate(a.backupDate, b.backupDate)) << copy;
    EXPECT_EQ(a.nodeFlags & (kFSNodeLockedMask | kFSNodeIsDirectoryMask),
              b.nodeFlags & (kFSNodeLockedMask | kFSNodeIsDirectoryMask))
        << copy;
    EXPECT_EQ(reinterpret_cast<FSPermissionInfo *>(a.permissions)->mode,
              reinterpret_cast<FSPermissionInfo *>(b.permissions)->mode)
        << copy;
    // For a folder, these eight bytes hold its window bounds and not a type and creator. The
    // comparison still works, since it only asks whether the bytes are equal.
    FileInfo *fa = reinterpret_cast<FileInfo *>(a.finderInfo);
    FileInfo *fb = reinterpret_cast<FileInfo *>(b.finderInfo);
    EXPECT_EQ(fa->fileType, fb->fileType) << copy;
    EXPECT_EQ(fa->fileCreator, fb->fileCreator) << copy;
}

// The resource fork's bytes, through the layer ("" when there is none).
std::string ResourceFork(const std::string &path)
{
    HFSUniStr255 fork;
    FSGetResourceForkName(&fork);
    FSRef ref = RefOf(path);
    FSIORefNum refNum = 0;
    // A failed open is read as "no resource fork", so a fork that cannot be opened for another
    // reason gives the same empty string.
    if (FSOpenFork(&ref, fork.length, fork.unicode, fsRdPerm, &refNum) != noErr)
        return "";
    SInt64 size = 0;
    EXPECT_EQ(FSGetForkSize(refNum, &size), noErr);
    std::string bytes(static_cast<size_t>(size), '\0');
    ByteCount read = 0;
    // An empty fork needs no read. The fork is closed on this path as well, or the live counts
    // would show it at the end of the test.
    if (size > 0) {
        EXPECT_EQ(FSReadFork(refNum, fsFromStart, 0, bytes.size(), bytes.data(), &read), noErr);
    }
    EXPECT_EQ(FSCloseFork(refNum), noErr);
    return bytes;
}

// Each folder's whole batch is taken before the walk goes down, and a sub-folder is finished
// before its sibling starts. So the output runs top, b1, d1, b2, although b1 and b2 came in the
// same batch.
TEST_F(CopyTest, FolderTreeIsCopiedDepthFirstWithTheTraceBlock)
{
    // top holds b1 (which holds d1) and b2, and a file with a resource fork.
    WriteFile(Host("/Library/top/b1/d1/leaf.txt"), "leaf");
    MakeDirs(Host("/Library/top/b2"));
    WriteFile(Host("/Library/top/f.txt"), std::string(1000, 'f'));
    SetResourceFork(Host("/Library/top/f.txt"), std::string(3000, 'r'));
    // The two modes differ from each other and from what new folders usually get, so a copy that
    // just creates folders does not pass.
    ASSERT_EQ(chmod(Host("/Library/top/b2").c_str(), 0750), 0);
    ASSERT_EQ(chmod(Host("/Library/top").c_str(), 0751), 0);
    // The dates are set after the last item is in place, since adding an entry changes the
    // modification date of its folder. f.txt is stamped once more below and keeps the later date
    // together with its type and creator.
    for (const char *item :
         {"/top/b1/d1/leaf.txt", "/top/b1/d1", "/top/b1", "/top/b2", "/top/f.txt", "/top"})
        Stamp(Host(std::string("/Library") + item), 3000000000u, 0, 0);
    Stamp(Host("/Library/top/f.txt"), 3100000000u, FourCC("TEXT"), FourCC("ttxt"));
    MakeDirs(Host("/Library/dest"));

    Request r;
    // The tallies run on through the whole program, so only the difference across this one copy
    // says anything.
    const SInt64 created = XcodTallyGet(kXcodTallyItemsCreated);
    const SInt64 written = XcodTallyGet(kXcodTallyBytesWritten);
    Result result = Copy("/Library/top", "/Library/dest", r);

    EXPECT_EQ(result.err, noErr);
    // Four folders and two files; each fork that fits the buffer written as it is (4, 1000 and
    // 3000 bytes).
    EXPECT_EQ(XcodTallyGet(kXcodTallyItemsCreated) - created, 6);
    EXPECT_EQ(XcodTallyGet(kXcodTallyBytesWritten) - written, 4 + 1000 + 3000);
    // b2 is empty and therefore has a Contents line without a Batch line after it. Batch(3) stands
    // for b1, b2 and f.txt, and the four folders found include top itself.
    EXPECT_EQ(result.out, TraceBlock(BlockFor(r)) + Contents("/Library/top", "/Library/dest/top") +
                              Batch(3) + Contents("/Library/top/b1", "/Library/dest/top/b1") +
                              Batch(1) + Contents("/Library/top/b1/d1", "/Library/dest/top/b1/d1") +
                              Batch(1) + Contents("/Library/top/b2", "/Library/dest/top/b2") +
                              FoldersFound(4));
    char path[1024];
    ASSERT_EQ(FSRefMakePath(&result.newRef, reinterpret_cast<UInt8 *>(path), sizeof path), noErr);
    EXPECT_STREQ(path, "/Library/dest/top");
    EXPECT_EQ(ReadFile(Host("/Library/dest/top/b1/d1/leaf.txt")), "leaf");
    EXPECT_EQ(ReadFile(Host("/Library/dest/top/f.txt")), std::string(1000, 'f'));
    EXPECT_EQ(ResourceFork(Host("/Library/dest/top/f.txt")), std::string(3000, 'r'));
    for (const char *item :
         {"/top/b1/d1/leaf.txt", "/top/b1/d1", "/top/b1", "/top/b2", "/top/f.txt", "/top"})
        ExpectSameCatalog(Host(std::string("/Library") + item),
                          Host(std::string("/Library/dest") + item));
}

// Each kind of file has its own way to go wrong: a lock or a missing write permission set too
// early, an empty data fork beside a filled resource fork, and a length that ends exactly on a
// buffer boundary.
TEST_F(CopyTest, FilesKeepTheirCatalogInformationWhateverTheirKind)
{
    struct Case {
        const char *name;
        void (*make)(const std::string &path);
        UInt16 mode; // expected mode bits of the copy (0: do not look)
    };
    const Case cases[] = {
        {"locked",
         [](const std::string &p) {
             // The lock comes last, because a locked file cannot be opened for writing.
             WriteFile(p, "locked");
             Stamp(p, 3000000000u, FourCC("TEXT"), FourCC("ttxt"));
             Lock(p);
         },
         0},
        {"read-only",
         [](const std::string &p) {
             WriteFile(p, "read only");
             Stamp(p, 3000000000u);
             chmod(p.c_str(), 0444);
         },
         0444},
        {"empty data fork, resource fork",
         [](const std::string &p) {
             // The data fork has no bytes to copy, yet the 5000 bytes of the resource fork must
             // still arrive.
             WriteFile(p, "");
             SetResourceFork(p, std::string(5000, 'r'));
             Stamp(p, 3000000000u, FourCC("rsrc"), FourCC("RSED"));
         },
         0},
        {"exactly two buffers",
         [](const std::string &p) {
             // 524288 bytes fill the 262144-byte buffer twice with nothing left over, so the copy
             // has to end cleanly without a shorter last piece.
             WriteFile(p, std::string(2 * 262144, 'x'));
             Stamp(p, 3000000000u);
         },
         0},
    };
    MakeDirs(Host("/Library/dest"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = Host(std::string("/Library/") + c.name);
        c.make(source);
        Request r;
        Result result = Copy(std::string("/Library/") + c.name, "/Library/dest", r);
        EXPECT_EQ(result.err, noErr);
        Block b = BlockFor(r, false);
        EXPECT_EQ(result.out, TraceBlock(b));
        const std::string copy = Host(std::string("/Library/dest/") + c.name);
        EXPECT_EQ(ReadFile(copy), ReadFile(source));
        EXPECT_EQ(ResourceFork(copy), ResourceFork(source));
        ExpectSameCatalog(source, copy);
        // A mode of 0 skips this look; ExpectSameCatalog has compared the source's and the copy's
        // modes in any case. The explicit value also shows that the source's 0444 was really in
        // force.
        if (c.mode != 0) {
            EXPECT_EQ(Mode(copy) & 07777, c.mode);
        }
    }
    EXPECT_TRUE((Info(Host("/Library/dest/locked")).nodeFlags & kFSNodeLockedMask) != 0);

    // While it is written, a read-only file's copy has the owner's rights, and it is not locked.
    WriteFile(Host("/Library/ro"), "read only");
    chmod(Host("/Library/ro").c_str(), 0444);
    Lock(Host("/Library/ro"));
    std::vector<std::string> calls = Traced([&] { Copy("/Library/ro", "/Library/dest"); });
    // The source's mode 0444 with the owner's rights 0700 added gives 0744. Creating the file with
    // 0444, or locked, could keep the engine from writing its forks.
    EXPECT_EQ(Matching(calls, "FSCreateFileUnicode parent=/Library/dest name=ro which=0x1FE3 "
                              "mode=0744 -> 0"),
              std::vector<std::string>{
                  "FSCreateFileUnicode parent=/Library/dest name=ro which=0x1FE3 mode=0744 -> 0"});
    // The lock (flags 0x1) and the true mode go on together in a single call, which must come
    // after the forks are written.
    EXPECT_EQ(Matching(calls, "FSSetCatalogInfo ref=/Library/dest/ro which=0xC42 flags=0x1 "
                              "mode=0444 -> 0")
                  .size(),
              1u);
    EXPECT_EQ(Mode(Host("/Library/dest/ro")) & 07777, 0444);
}

TEST_F(CopyTest, SymbolicLinkStaysALink)
{
    WriteFile(Host("/Library/target.txt"), "target");
    ASSERT_EQ(symlink("target.txt", Host("/Library/link").c_str()), 0);
    MakeDirs(Host("/Library/dest"));
    FSRef source;
    // The reference has to be made without following the link, or the copy would be of target.txt.
    // That is why this test calls FSCopyObject itself and does not use Copy.
    ASSERT_EQ(
        FSPathMakeRefWithOptions(reinterpret_cast<const UInt8 *>(Host("/Library/link").c_str()),
                                 kFSPathMakeRefDoNotFollowLeafSymlink, &source, nullptr),
        noErr);
    FSRef dest = RefOf(Host("/Library/dest"));
    OSErr err = noErr;
    std::string out = CaptureStdout([&] {
        err = FSCopyObject(&source, &dest, 0, 0, kDupeActionStandard, nullptr, false, false,
                           nullptr, nullptr, &newRef, nullptr);
    });
    EXPECT_EQ(err, noErr) << out;
    // readlink adds no terminator. The zeroed buffer and the size reduced by one provide it.
    char target[256] = {};
    ASSERT_GT(readlink(Host("/Library/dest/link").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "target.txt");
    // The reference handed back names the link.
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&newRef, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr),
              noErr);
    // A link reports the type "slnk". A reference that had been resolved to its target would show
    // the target's type.
    EXPECT_EQ(reinterpret_cast<FileInfo *>(info.finderInfo)->fileType, (OSType)FourCC("slnk"));
}

// A named pipe, a socket and (as root) a device node in a folder `top`.
void MakeSpecialFiles(const std::string &top, bool device)
{
    MakeDirs(top);
    // Neither 0640 nor 0750 contains a bit that the usual umask of 022 clears, so the files really
    // get these modes.
    ASSERT_EQ(mkfifo((top + "/fifo").c_str(), 0640), 0);
    ASSERT_EQ(mknod((top + "/sock").c_str(), S_IFSOCK | 0750, 0), 0);
    if (device) {
        // Device 1, 3 is Linux's null device; making a node for it needs root, hence the flag.
        ASSERT_EQ(mknod((top + "/null").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    }
    WriteFile(top + "/plain", "plain");
}

// What Linux tells of an object: its kind and mode, its device and its modification time.
std::string Kind(const std::string &path)
{
    // lstat describes the object itself even when it is a link. st_mode holds both the kind and
    // the permissions, so a pipe copied as a plain file differs here already; objects other than
    // devices show 0:0 for the device.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return "missing";
    return std::to_string(st.st_mode) + " " + std::to_string(major(st.st_rdev)) + ":" +
           std::to_string(minor(st.st_rdev)) + " " + std::to_string(st.st_mtim.tv_sec);
}

// Each object a copy failed to make, by its path.
std::vector<std::string> gFailed;
void NoteFailure(const FSRef *source, OSErr err, void *)
{
    // The path starts as an empty string, so an entry is still well formed if no path can be made
    // for the source.
    char path[1024] = "";
    FSRefMakePath(source, reinterpret_cast<UInt8 *>(path), sizeof path);
    gFailed.push_back(std::string(path) + " " + std::to_string(err));
}

// The first part copies a folder of special files with the rights of whoever runs the tests. The
// second repeats it as a user who cannot make devices, so exactly one item has to fail while its
// neighbours are made.
TEST_F(CopyTest, SpecialFilesAreMadeWhatTheyAreOrFail)
{
    const bool root = geteuid() == 0;
    MakeSpecialFiles(Host("/Library/top"), root);
    MakeDirs(Host("/Library/dest"));
    Result result = Copy("/Library/top", "/Library/dest");
    EXPECT_EQ(result.err, noErr) << result.out;
    for (const char *name : {"fifo", "sock", "null", "plain"}) {
        if (!root && strcmp(name, "null") == 0)
            continue;
        EXPECT_EQ(Kind(Host(std::string("/Library/dest/top/") + name)),
                  Kind(Host(std::string("/Library/top/") + name)))
            << name;
    }
    // By now the first part has been checked. Only the rest needs a change of user, so the test
    // counts as skipped only after those checks.
    if (!testkit::CanDropPrivileges())
        GTEST_SKIP() << "needs root to drop to another user";

    // A user who may not make a device: that item fails, named, and is the answer; the pipe and
    // the socket are made all the same, and nothing stands under the device's name.
    for (const std::string &dir : {system.scratch(), system.root(), Host("/Library")})
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    MakeDirs(Host("/Library/mine"));
    ASSERT_EQ(chown(Host("/Library/mine").c_str(), 65534, 65534), 0);
    std::string got = testkit::AsUser([this]() {
        FSRef source = RefOf(Host("/Library/top")), dest = RefOf(Host("/Library/mine"));
        OSErr err = noErr;
        // The procedure is a setting of the engine and not an argument of the copy, so it is taken
        // out again after the call to keep later copies from reporting into it.
        SetCopyFailureProc(NoteFailure, nullptr);
        CaptureStdout([&] {
            err = FSCopyObject(&source, &dest, 0, 0, kDupeActionStandard, nullptr, false, false,
                               nullptr, nullptr, nullptr, nullptr);
        });
        SetCopyFailureProc(nullptr, nullptr);
        // The answer and the noted failures travel back as one string, such as "-54,
        // /Library/top/null -54": first the request's error, then each failed path with its own.
        std::string out = std::to_string(err);
        for (const std::string &failed : gFailed)
            out += ", " + failed;
        return out;
    });
    EXPECT_EQ(got, "-54, /Library/top/null -54");
    EXPECT_FALSE(Exists(Host("/Library/mine/top/null")));
    for (const char *name : {"fifo", "sock"}) {
        struct stat st;
        ASSERT_EQ(lstat(Host(std::string("/Library/mine/top/") + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode, name[0] == 'f' ? (S_IFIFO | 0640) : (S_IFSOCK | 0750)) << name;
        EXPECT_EQ(st.st_uid, 65534u);
    }
    EXPECT_EQ(ReadFile(Host("/Library/mine/top/plain")), "plain");
}

// A drop box takes another route when a link is made, yet the result has to be the same link with
// the same target text.
TEST_F(CopyTest, ALinkIntoADropBoxStaysALink)
{
    WriteFile(Host("/Library/top/target.txt"), "target");
    ASSERT_EQ(symlink("target.txt", Host("/Library/top/link").c_str()), 0);
    MakeDirs(Host("/Library/box"));
    // Mode 0733 lets group and others write and search the folder but not list it, which the
    // engine reports as a drop box.
    ASSERT_EQ(chmod(Host("/Library/box").c_str(), 0733), 0);
    Result result = Copy("/Library/top", "/Library/box");
    EXPECT_EQ(result.err, noErr) << result.out;
    EXPECT_NE(result.out.find("isDropBox: yes"), std::string::npos);
    char target[256] = {};
    ASSERT_GT(readlink(Host("/Library/box/top/link").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "target.txt");
    EXPECT_EQ(ReadFile(Host("/Library/box/top/target.txt")), "target");
    // A link that cannot be made fails its item, and no file stands in its place.
    MakeDirs(Host("/Library/only"));
    ASSERT_EQ(symlink("target.txt", Host("/Library/only/link").c_str()), 0);
    XcodFailNext("FSpSetFInfo", ioErr);
    result = Copy("/Library/only", "/Library/box");
    EXPECT_EQ(result.err, ioErr);
    EXPECT_EQ(Names(Host("/Library/box/only")), std::vector<std::string>{});
}

TEST_F(CopyTest, ReadOnlyFoldersAreFilledBeforeTheyAreClosed)
{
    // Root may write into a folder whatever its mode says, so as root this test would prove
    // nothing.
    if (!testkit::CanDropPrivileges())
        GTEST_SKIP() << "needs root to drop to another user";
    // An unprivileged owner copies a tree whose sub-folders do not let their owner write.
    WriteFile(Host("/Library/top/ro/inner/f.txt"), "inside");
    MakeDirs(Host("/Library/dest"));
    for (const std::string &dir : {system.scratch(), system.root(), Host("/Library")})
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(
        testkit::Run({"chown", "-R", "65534:65534", Host("/Library/top"), Host("/Library/dest")})
            .status,
        0);
    // Both source folders lose their write permission only after their contents exist and belong
    // to the other user.
    ASSERT_EQ(chmod(Host("/Library/top/ro/inner").c_str(), 0555), 0);
    ASSERT_EQ(chmod(Host("/Library/top/ro").c_str(), 0555), 0);
    // If the engine gave each new folder its final mode 0555 at creation, its owner could not put
    // anything in it. The folders therefore have to stay writable until filled and get their mode
    // afterwards.
    std::string got = testkit::AsUser([this]() {
        FSRef source = RefOf(Host("/Library/top")), dest = RefOf(Host("/Library/dest"));
        OSErr err = noErr;
        CaptureStdout([&] {
            err = FSCopyObject(&source, &dest, 0, 0, kDupeActionStandard, nullptr, false, false,
                               nullptr, nullptr, nullptr, nullptr);
        });
        return std::to_string(err) + " " + ReadFile(Host("/Library/dest/top/ro/inner/f.txt"));
    });
    EXPECT_EQ(got, "0 inside");
    EXPECT_EQ(Mode(Host("/Library/dest/top/ro")) & 07777, 0555);
    EXPECT_EQ(Mode(Host("/Library/dest/top/ro/inner")) & 07777, 0555);
    for (const char *dir : {"/Library/top/ro/inner", "/Library/top/ro",
                            "/Library/dest/top/ro/inner", "/Library/dest/top/ro"})
        chmod(Host(dir).c_str(), 0755);
}

// Four refusals at different depths. How much is printed tells how far the request got: a null
// source and a file as destination give one check line, a vanished destination two, and a
// destination inside the source the trace block and three.
TEST_F(CopyTest, RefusalsBeforeAnythingIsCopied)
{
    WriteFile(Host("/Library/top/sub/deeper/x"), "x");
    WriteFile(Host("/Library/file"), "f");
    FSRef top = RefOf(Host("/Library/top"));
    // Each function on the way up reports the same error once, innermost first, which gives three
    // lines for one refusal.
    const std::string folderCheck = Check("CheckForDestInsideSrc", -1234) +
                                    Check("FSCopyFolder", -1234) + Check("FSCopyObject", -1234);
    // Both the source itself and a folder two levels below it count as inside. Without this
    // refusal the walk would keep finding its own copies.
    for (const char *inside : {"/Library/top", "/Library/top/sub/deeper"}) {
        SCOPED_TRACE(inside);
        Result result = Copy("/Library/top", inside);
        EXPECT_EQ(result.err, -1234);
        EXPECT_EQ(result.out, TraceBlock(BlockFor({})) + folderCheck);
    }
    EXPECT_EQ(Names(Host("/Library/top/sub/deeper")), (std::vector<std::string>{"x"}));
    EXPECT_EQ(Names(Host("/Library/top")), (std::vector<std::string>{"sub"}));

    Result result = Copy("/Library/top", "/Library/file");
    EXPECT_EQ(result.err, errFSNotAFolder);
    EXPECT_EQ(result.out, Check("FSCopyObject", errFSNotAFolder));

    // A destination that is gone fails its volume's read, which says so.
    MakeDirs(Host("/Library/gone"));
    // The reference is made while the folder still exists and goes stale with its removal; no
    // reference could be made to a path that is not there.
    FSRef gone = RefOf(Host("/Library/gone"));
    testkit::RemoveTree(Host("/Library/gone"));
    OSErr goneErr = noErr;
    std::string goneOut = CaptureStdout([&] {
        goneErr = FSCopyObject(&top, &gone, 0, 0, 0, nullptr, false, false, nullptr, nullptr,
                               nullptr, nullptr);
    });
    EXPECT_EQ(goneErr, fnfErr);
    EXPECT_EQ(goneOut, Check("FSGetVRefNum", fnfErr) + Check("FSCopyObject", fnfErr));

    OSErr err = noErr;
    std::string out = CaptureStdout([&] {
        err = FSCopyObject(nullptr, &top, 0, 0, 0, nullptr, false, false, nullptr, nullptr, nullptr,
                           nullptr);
    });
    EXPECT_EQ(err, paramErr);
    EXPECT_EQ(out, Check("FSCopyObject", paramErr));
}

// The limit counts folders whose contents are copied, starting with top. A folder at the limit is
// still created, as an item of its parent, but stays empty.
TEST_F(CopyTest, LevelLimitsLeaveDeeperFoldersEmpty)
{
    WriteFile(Host("/Library/top/a.txt"), "a");
    WriteFile(Host("/Library/top/sub/b.txt"), "b");
    WriteFile(Host("/Library/top/sub/inner/c.txt"), "c");
    struct Case {
        UInt32 maxLevels;
        unsigned folders;
        std::vector<std::string> inSub, inInner;
    };
    // With a limit of 1, top's own items arrive and sub is empty, so inner does not exist. With 2,
    // inner exists and is empty. With 3, the whole tree is there. The folder count equals the
    // limit in each case.
    const Case cases[] = {
        {1, 1, {}, {}},
        {2, 2, {"b.txt", "inner"}, {}},
        {3, 3, {"b.txt", "inner"}, {"c.txt"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.maxLevels);
        const std::string dest = "/Library/dest" + std::to_string(c.maxLevels);
        MakeDirs(Host(dest));
        Request r;
        r.maxLevels = c.maxLevels;
        Result result = Copy("/Library/top", dest, r);
        EXPECT_EQ(result.err, noErr);
        EXPECT_NE(result.out.find(FoldersFound(c.folders)), std::string::npos) << result.out;
        EXPECT_EQ(Names(Host(dest + "/top")), (std::vector<std::string>{"a.txt", "sub"}));
        EXPECT_EQ(Names(Host(dest + "/top/sub")), c.inSub);
        // At limit 1 there is no inner folder to list.
        if (c.maxLevels > 1) {
            EXPECT_EQ(Names(Host(dest + "/top/sub/inner")), c.inInner);
        }
    }
}

// A bulk read asks for at most 80 items, so 200 come as 80 + 80 + 40. The end of the folder adds
// no batch line of its own.
TEST_F(CopyTest, TwoHundredItemsComeInBatchesOfEightyEightyForty)
{
    for (int i = 0; i < 200; ++i)
        WriteFile(Host("/Library/many/f" + std::to_string(1000 + i)), "x");
    MakeDirs(Host("/Library/dest"));
    Result result = Copy("/Library/many", "/Library/dest");
    EXPECT_EQ(result.err, noErr);
    EXPECT_EQ(result.out, TraceBlock(BlockFor({})) +
                              Contents("/Library/many", "/Library/dest/many") + Batch(80) +
                              Batch(80) + Batch(40) + FoldersFound(1));
    EXPECT_EQ(Names(Host("/Library/dest/many")).size(), 200u);
}

// The cases build on each other: the files left in /Library/src and /Library/dest by one part are
// the clashes of the next, so their order matters.
TEST_F(CopyTest, DuplicateNames)
{
    MakeDirs(Host("/Library/dest"));
    // rename: numbered names, the extension after the number.
    struct Rename {
        const char *name;
        std::vector<const char *> taken;
        const char *copy;
    };
    // The number goes in front of the last dot, as in "a.b 1.c", but a dot at the very start opens
    // no extension, so ".profile" becomes ".profile 1". Numbers already taken are passed over:
    // with "report 1.txt" present, the copy gets 2.
    const Rename renames[] = {
        {"a.b.c", {"a.b.c"}, "a.b 1.c"},
        {".profile", {".profile"}, ".profile 1"},
        {"report.txt", {"report.txt", "report 1.txt"}, "report 2.txt"},
        {"README", {"README"}, "README 1"},
    };
    for (const Rename &c : renames) {
        SCOPED_TRACE(c.name);
        WriteFile(Host(std::string("/Library/src/") + c.name), "new");
        for (const char *taken : c.taken)
            WriteFile(Host(std::string("/Library/dest/") + taken), "old");
        Request r;
        r.dupe = kDupeActionRename;
        Result result = Copy(std::string("/Library/src/") + c.name, "/Library/dest", r);
        EXPECT_EQ(result.err, noErr);
        EXPECT_EQ(ReadFile(Host(std::string("/Library/dest/") + c.copy)), "new");
        for (const char *taken : c.taken)
            EXPECT_EQ(ReadFile(Host(std::string("/Library/dest/") + taken)), "old");
    }

    // standard: the clash fails the creation, the existing file is left alone.
    Result result = Copy("/Library/src/README", "/Library/dest");
    EXPECT_EQ(result.err, dupFNErr);
    // dupFNErr is -48. Creating the file is what fails, so each of the four functions above that
    // call reports it once.
    EXPECT_EQ(result.out, TraceBlock(BlockFor({}, false)) + Check("DoCopyFile", -48) +
                              Check("CopyFile", -48) + Check("FSCopyFile", -48) +
                              Check("FSCopyObject", -48));
    EXPECT_EQ(ReadFile(Host("/Library/dest/README")), "old");

    // replace of a folder: the old one set aside as ".DeleteMe", then deleted with its contents.
    WriteFile(Host("/Library/dest/tree/old-only.txt"), "old");
    WriteFile(Host("/Library/src/tree/new.txt"), "new");
    Request r;
    r.dupe = kDupeActionReplace;
    result = Copy("/Library/src/tree", "/Library/dest", r);
    EXPECT_EQ(result.err, noErr);
    EXPECT_NE(result.out.find(Contents("/Library/src/tree", "/Library/dest/tree")),
              std::string::npos);
    EXPECT_NE(result.out.find("FSCopyObject -- Cleaning up, this might take a moment.  err : 0\n" +
                              Deleting("/Library/dest/.DeleteMe")),
              std::string::npos)
        << result.out;
    // The folder is replaced and not merged: old-only.txt went away with the folder that was set
    // aside.
    EXPECT_EQ(Names(Host("/Library/dest/tree")), (std::vector<std::string>{"new.txt"}));
    EXPECT_FALSE(Exists(Host("/Library/dest/.DeleteMe")));

    // replace that fails: the half-made copy goes, the old object gets its name back. Without a
    // filter, an item that fails is passed by and its failure is the request's answer.
    WriteFile(Host("/Library/src/tree/later.txt"), "new");
    // Only the first file creation in the tree fails. The walk still goes on, but the request ends
    // with ioErr, and that is enough for the whole new folder to be removed and the old one to
    // return.
    XcodFailNext("FSCreateFileUnicode", ioErr);
    result = Copy("/Library/src/tree", "/Library/dest", r);
    EXPECT_EQ(result.err, ioErr);
    EXPECT_NE(result.out.find("Cleaning up, this might take a moment.  err : -36\n" +
                              Deleting("/Library/dest/tree")),
              std::string::npos)
        << result.out;
    EXPECT_EQ(Names(Host("/Library/dest/tree")), (std::vector<std::string>{"new.txt"}));
    EXPECT_FALSE(Exists(Host("/Library/dest/.DeleteMe")));
    FilterLog log;
    // Call 1 is for the folder itself, so the first refusal falls on an item inside it, when the
    // new folder already stands under the old name.
    log.failAt = 2;
    log.failCode = ioErr;
    log.keepFailing = true;
    r.filter = &log;
    result = Copy("/Library/src/tree", "/Library/dest", r);
    EXPECT_EQ(result.err, ioErr);
    EXPECT_NE(result.out.find("Cleaning up, this might take a moment.  err : -36\n" +
                              Deleting("/Library/dest/tree")),
              std::string::npos)
        << result.out;
    EXPECT_EQ(Names(Host("/Library/dest/tree")), (std::vector<std::string>{"new.txt"}));
    EXPECT_FALSE(Exists(Host("/Library/dest/.DeleteMe")));
    // The object that got its name back is found under it: the next replace goes through.
    result = Copy("/Library/src/tree", "/Library/dest", Request{0, kDupeActionReplace});
    EXPECT_EQ(result.err, noErr) << result.out;
    EXPECT_EQ(Names(Host("/Library/dest/tree")),
              (std::vector<std::string>{"later.txt", "new.txt"}));
    EXPECT_FALSE(Exists(Host("/Library/dest/.DeleteMe")));

    // The same for a file that the filter refuses once it is written: the new file goes, the old
    // one gets its name back, and no ".DeleteMe" is left to block the next replace.
    for (OSErr code : {OSErr(-5555), OSErr(ioErr)}) {
        SCOPED_TRACE(code);
        FilterLog refuse;
        // A single file leads to one filter call, made after its forks are written, so refusing
        // call 1 means that a finished copy has to be taken away again.
        refuse.failAt = 1;
        refuse.failCode = code;
        Request fr;
        fr.dupe = kDupeActionReplace;
        fr.filter = &refuse;
        result = Copy("/Library/src/README", "/Library/dest", fr);
        EXPECT_EQ(result.err, code);
        // The order shows the course of events: the refusal is reported by FSCopyFile, then the
        // new file is deleted, and only then does FSCopyObject report the same code.
        EXPECT_EQ(result.out, TraceBlock(BlockFor(fr, false)) + Check("FSCopyFile", code) +
                                  "FSCopyObject -- Cleaning up, this might take a moment.  err : " +
                                  std::to_string(code) + "\n" + Deleting("/Library/dest/README") +
                                  Check("FSCopyObject", code));
        EXPECT_EQ(ReadFile(Host("/Library/dest/README")), "old");
        EXPECT_FALSE(Exists(Host("/Library/dest/.DeleteMe")));
    }
}

// First a copy without a filter, then three that log each call, then one that is cut short. Each
// later copy goes into the same destination under the next free number, from "top 1" to "top 4".
TEST_F(CopyTest, FilterSeesEveryObjectAndCanEndTheCopy)
{
    WriteFile(Host("/Library/top/a.txt"), "a");
    WriteFile(Host("/Library/top/sub/b.txt"), "b");
    MakeDirs(Host("/Library/dest"));

    // Without a filter, wantSpec and wantName are off whatever was asked.
    Request r;
    r.wantSpec = r.wantName = true;
    Result result = Copy("/Library/top", "/Library/dest", r);
    EXPECT_EQ(result.out.substr(0, TraceBlock(BlockFor(r)).size()), TraceBlock(BlockFor(r)));
    EXPECT_NE(result.out.find("wantSpec: no, wantName: no"), std::string::npos);

    struct Case {
        bool wantSpec, wantName;
        const char *top; // the numbered name of this copy
    };
    for (const Case &c :
         {Case{false, false, "top 1"}, Case{true, false, "top 2"}, Case{false, true, "top 3"}}) {
        FilterLog log;
        Request fr;
        fr.filter = &log;
        fr.wantSpec = c.wantSpec;
        fr.wantName = c.wantName;
        fr.dupe = kDupeActionRename;
        result = Copy("/Library/top", "/Library/dest", fr);
        EXPECT_EQ(result.err, noErr);
        EXPECT_EQ(result.out.substr(0, TraceBlock(BlockFor(fr)).size()), TraceBlock(BlockFor(fr)));
        ASSERT_EQ(log.calls.size(), 4u);
        // The filter sees the folder itself first, then its items, then those of the sub-folder.
        // The name is that of the copy, so the first entry is the numbered one.
        const char *names[] = {c.top, "a.txt", "sub", "b.txt"};
        const UInt32 levels[] = {0, 0, 0, 1};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(log.calls[i].level, levels[i]);
            EXPECT_EQ(log.calls[i].status, 0);
            // Without wantName the filter gets a null name, which LogFilter records as an empty
            // string. The FSSpec depends on wantSpec alone, independently of the name.
            EXPECT_EQ(log.calls[i].name, c.wantName ? names[i] : "");
            EXPECT_EQ(log.calls[i].spec, c.wantSpec);
            if (c.wantSpec) {
                EXPECT_EQ(log.calls[i].specName, names[i]);
            }
        }
    }

    // A filter answering an error for the last item of a batch ends the copy there.
    FilterLog log;
    log.failAt = 3; // "sub", the last item of top's batch
    log.failCode = -5555;
    Request fr;
    fr.filter = &log;
    fr.dupe = kDupeActionRename;
    result = Copy("/Library/top", "/Library/dest", fr);
    EXPECT_EQ(result.err, -5555);
    EXPECT_EQ(log.calls.size(), 3u);
    // Two folders were found because sub had been created before the filter refused it. Its
    // contents were never reached, so b.txt is missing both from the log and from the copy.
    EXPECT_NE(result.out.find(FoldersFound(2) + Check("FSCopyFolder", -5555) +
                              Check("FSCopyObject", -5555)),
              std::string::npos)
        << result.out;
    EXPECT_EQ(Names(Host("/Library/dest/top 4/sub")), std::vector<std::string>{});
}

// afpAccessDenied and errFSNoMoreItems can also come from reading a folder, where the walk handles
// them itself. Coming from the filter, they must not be mistaken for that and must end the walk
// with their own value.
TEST_F(CopyTest, EveryFilterAnswerButNoErrEndsTheWalkAtItsItem)
{
    // top holds a, b, c, d in one batch; the filter refuses "b". The codes a bulk read itself
    // ends a folder with are the filter's own answer like any other.
    for (const char *name : {"a", "b", "c", "d"})
        WriteFile(Host(std::string("/Library/top/") + name), name);
    for (OSErr code : {OSErr(-5555), OSErr(afpAccessDenied), OSErr(errFSNoMoreItems)}) {
        SCOPED_TRACE(code);
        // The codes are negative, so the sign is turned to get names such as dest5555, and each
        // round has a destination of its own.
        const std::string dest = "/Library/dest" + std::to_string(-code);
        MakeDirs(Host(dest));
        FilterLog log;
        log.failAt = 3; // top, a, b
        log.failCode = code;
        Request r;
        r.filter = &log;
        Result result = Copy("/Library/top", dest, r);
        EXPECT_EQ(result.err, code);
        EXPECT_EQ(log.calls.size(), 3u);
        // "b" is there because the filter is asked after an item has been made. "c" and "d" came
        // in the same batch but were not touched any more.
        EXPECT_EQ(Names(Host(dest + "/top")), (std::vector<std::string>{"a", "b"}));
        EXPECT_NE(result.out.find(Check("CopyFolder", code) + FoldersFound(1) +
                                  Check("FSCopyFolder", code) + Check("FSCopyObject", code)),
                  std::string::npos)
            << result.out;
    }
}

TEST_F(CopyTest, AnItemThatFailsIsPassedByAndIsTheAnswer)
{
    // "a" fails to be created; without a filter the walk goes on to "b" and "sub", and the
    // request answers a's failure. A filter that answers 0 for it takes it: the copy succeeds.
    WriteFile(Host("/Library/top/a"), "a");
    WriteFile(Host("/Library/top/b"), "b");
    WriteFile(Host("/Library/top/sub/c"), "c");
    WriteFile(Host("/Library/top/zz/d"), "d");
    MakeDirs(Host("/Library/dest"));
    // The fault strikes one call only, and "a" is the first file created, so "b" and the files in
    // the sub-folders succeed.
    XcodFailNext("FSCreateFileUnicode", ioErr);
    Result result = Copy("/Library/top", "/Library/dest");
    EXPECT_EQ(result.err, ioErr);
    EXPECT_EQ(Names(Host("/Library/dest/top")), (std::vector<std::string>{"b", "sub", "zz"}));
    EXPECT_EQ(ReadFile(Host("/Library/dest/top/sub/c")), "c");
    // Three folders were walked: top, sub and zz. The earlier failure reappears only after the
    // walk has finished.
    const std::string end =
        FoldersFound(3) + Check("FSCopyFolder", ioErr) + Check("FSCopyObject", ioErr);
    EXPECT_EQ(result.out.substr(result.out.size() - end.size()), end);

    FilterLog log; // answers each item's status, so it takes nothing ...
    Request r;
    r.filter = &log;
    r.dupe = kDupeActionRename;
    log.failAt = 2; // ... but "a", which it answers noErr for
    log.failCode = noErr;
    XcodFailNext("FSCreateFileUnicode", ioErr);
    result = Copy("/Library/top", "/Library/dest", r);
    EXPECT_EQ(result.err, noErr);
    // Seven calls: top, a, b, sub and zz, then c and d. The failed "a" is reported to the filter
    // too, with ioErr as its status.
    ASSERT_EQ(log.calls.size(), 7u);
    EXPECT_EQ(log.calls[1].status, ioErr);
    EXPECT_EQ(Names(Host("/Library/dest/top 1")), (std::vector<std::string>{"b", "sub", "zz"}));

    // A folder whose contents may not be read is a failure too; the walk goes on past it.
    XcodFailNth("FSGetCatalogInfoBulk", 2, afpAccessDenied); // sub's first read
    result = Copy("/Library/top", "/Library/dest", Request{0, kDupeActionRename});
    EXPECT_EQ(result.err, afpAccessDenied);
    EXPECT_EQ(Names(Host("/Library/dest/top 2")),
              (std::vector<std::string>{"a", "b", "sub", "zz"}));
    EXPECT_EQ(Names(Host("/Library/dest/top 2/sub")), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(Host("/Library/dest/top 2/zz/d")), "d");
}

// A file whose forks could not all be written must not stay behind looking like a finished copy.
// Three failures are tried: creating a fork, writing one, and deleting the remains.
TEST_F(CopyTest, HalfMadeFileIsDeleted)
{
    WriteFile(Host("/Library/f.txt"), std::string(3000, 'x'));
    SetResourceFork(Host("/Library/f.txt"), "rsrc");
    MakeDirs(Host("/Library/dest"));
    // A fork that exists already fails the copy on a local volume (the data fork, which every
    // file has, is not created).
    XcodFailNext("FSCreateFork", errFSForkExists);
    Result result = Copy("/Library/f.txt", "/Library/dest");
    EXPECT_EQ(result.err, errFSForkExists);
    // errFSForkExists is -1421. The deletion stands between the lines of CopyForks and DoCopyFile,
    // so it is DoCopyFile that clears the file away, before the error goes further up.
    EXPECT_EQ(result.out, TraceBlock(BlockFor({}, false)) + Check("CopyForksToDisk", -1421) +
                              Check("CopyForks", -1421) + Deleting("/Library/dest/f.txt") +
                              Check("DoCopyFile", -1421) + Check("CopyFile", -1421) +
                              Check("FSCopyFile", -1421) + Check("FSCopyObject", -1421));
    EXPECT_FALSE(Exists(Host("/Library/dest/f.txt")));

    XcodFailNext("FSWriteFork", dskFulErr);
    result = Copy("/Library/f.txt", "/Library/dest");
    EXPECT_EQ(result.err, dskFulErr);
    EXPECT_FALSE(Exists(Host("/Library/dest/f.txt")));

    // A half-made file that cannot be deleted shows what it was while written: busy, unlocked,
    // with the owner's rights.
    Stamp(Host("/Library/f.txt"), 3000000000u, FourCC("TEXT"), FourCC("ttxt"));
    chmod(Host("/Library/f.txt").c_str(), 0444);
    Lock(Host("/Library/f.txt"));
    XcodFailNext("FSWriteFork", dskFulErr);
    // Two faults are pending at once: the write fails, and then so does the deletion that follows
    // from it.
    XcodFailNext("FSDeleteObject", ioErr);
    result = Copy("/Library/f.txt", "/Library/dest");
    // The request answers with the first error. The failed deletion is only printed and does not
    // replace it.
    EXPECT_EQ(result.err, dskFulErr);
    EXPECT_NE(result.out.find(Check("DoCopyFile", ioErr, "(FSDeleteObjects(&dest))")),
              std::string::npos)
        << result.out;
    FSCatalogInfo left = Info(Host("/Library/dest/f.txt"));
    // While being written, the file carries this type in place of its own "TEXT", which shows that
    // the final catalog information was not yet set.
    EXPECT_EQ(reinterpret_cast<FileInfo *>(left.finderInfo)->fileType, FourCC("bzy "));
    EXPECT_EQ(left.nodeFlags & kFSNodeLockedMask, 0);
    // The source's 0444 with the owner's 0700 added, the same working mode that a successful copy
    // passes through.
    EXPECT_EQ(Mode(Host("/Library/dest/f.txt")) & 07777, 0744);
}

TEST_F(CopyTest, LocalDropBox)
{
    WriteFile(Host("/Library/top/a.txt"), "a");
    MakeDirs(Host("/Library/box"));
    ASSERT_EQ(chmod(Host("/Library/box").c_str(), 0733), 0);
    Request r;
    Result result = Copy("/Library/top", "/Library/box", r);
    EXPECT_EQ(result.err, noErr);
    Block b = BlockFor(r);
    // The drop-box flag is the one difference from an ordinary local copy's block; the volume
    // still counts as local.
    b.isDropBox = true;
    EXPECT_EQ(result.out.substr(0, TraceBlock(b).size()), TraceBlock(b));
    EXPECT_EQ(ReadFile(Host("/Library/box/top/a.txt")), "a");
}

} // namespace

// --- Served volumes ---

// Three volumes of the server 10.1.2.3 (ShareA copies files itself), and two of their own with
// the slowest and fastest grades.
class ServedCopyTest : public CopyTest
{
  protected:
    // The folders have to exist at the paths named in the setting below, since the copies are made
    // to and from them.
    void SetUp() override
    {
        for (const char *share :
             {"/Volumes/ShareA", "/Volumes/ShareB", "/Volumes/Slow", "/Volumes/Fast"})
            MakeDirs(Host(share));
    }

    // As a member of the derived class, this is set after the base has built the emulated volume
    // but before SetUp and the test body run. The grades lead to buffers of 488 kB, 1 kB and 2048
    // kB; ShareB has none and gets the default of 256 kB.
    testkit::EnvSetting shares{"XCOD_SERVED_VOLUMES",
                               "/Volumes/ShareA=10.1.2.3,copyfile,grade=-2000000;"
                               "/Volumes/ShareB=10.1.2.3;/Volumes/Slow=10.4.4.4,grade=-1000;"
                               "/Volumes/Fast=10.5.5.5,grade=-100000000"};
};

TEST_F(ServedCopyTest, TraceBlockForEachPairOfVolumes)
{
    struct Case {
        const char *from, *to;
        int kB;
        bool isLocal, serverCopy;
    };
    // kB is the smaller of the two volumes' sizes: Slow to Library gives 1, Library to ShareA 256
    // and not 488. isLocal follows the destination alone. The server copies only within ShareA;
    // ShareB is on the same server, but the copy would cross volumes.
    const Case cases[] = {
        {"/Library", "/Library/dest", 256, true, false},
        {"/Volumes/ShareA", "/Volumes/ShareA/dest", 488, false, true},
        {"/Library", "/Volumes/ShareA/dest", 256, false, false},
        {"/Volumes/ShareB", "/Volumes/ShareA/dest", 256, false, false},
        {"/Volumes/Slow", "/Library/dest", 1, true, false},
        {"/Volumes/Fast", "/Volumes/Fast/dest", 2048, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        const std::string source = std::string(c.from) + "/f.txt";
        WriteFile(Host(source), "served");
        MakeDirs(Host(c.to));
        Result result;
        // Traced returns the calls, so the copy's own result comes out through the captured
        // variable.
        std::vector<std::string> calls = Traced([&] { result = Copy(source, c.to); });
        EXPECT_EQ(result.err, noErr);
        Block b = BlockFor({}, false);
        b.kB = c.kB;
        b.isLocal = c.isLocal;
        b.serverCopy = c.serverCopy;
        EXPECT_EQ(result.out, TraceBlock(b));
        EXPECT_EQ(ReadFile(Host(std::string(c.to) + "/f.txt")), "served");
        // The server's copy reads no fork through the engine.
        EXPECT_EQ(Matching(calls, "PBHCopyFileSync").size(), c.serverCopy ? 1u : 0u);
        EXPECT_EQ(Matching(calls, "FSReadFork").empty(), c.serverCopy);
        // Several cases share a destination, and the standard action refuses a name that exists,
        // so the folder is cleared for the next one.
        testkit::RemoveTree(Host(c.to));
    }
}

// What one request asks the File Manager: each object's catalog information read once, each
// volume's parameters once, access rights only where a volume keeps them, the forks listed once,
// no data fork made for a new file (it has one), and no reservation or size change for a fork
// that goes in one write.
TEST_F(ServedCopyTest, EachAnswerIsAskedForOnce)
{
    // These three calls open a request in both cases; a served destination adds the `served`
    // group, with the second volume's parameters and the access rights.
    const std::vector<std::string> setup = {"FSGetCatalogInfo which=0x1FE7", "PBHGetVolParmsSync",
                                            "FSGetCatalogInfo which=0x416"};
    const std::vector<std::string> served = {"PBHGetVolParmsSync", "FSGetCatalogInfo which=0x0",
                                             "PBHGetDirAccessSync"};
    // Both forks take the same course: list, open source and destination, read, write, close both.
    // Only the resource fork needs FSCreateFork first. The last FSIterateForks finds no further
    // fork, and the catalog information follows after all are closed.
    const std::vector<std::string> file = {"FSMakeFSRefUnicode",
                                           "FSCreateFileUnicode",
                                           "FSIterateForks",
                                           "FSOpenFork",
                                           "FSOpenFork",
                                           "FSReadFork",
                                           "FSWriteFork",
                                           "FSCloseFork",
                                           "FSCloseFork",
                                           "FSIterateForks",
                                           "FSCreateFork",
                                           "FSOpenFork",
                                           "FSOpenFork",
                                           "FSReadFork",
                                           "FSWriteFork",
                                           "FSCloseFork",
                                           "FSCloseFork",
                                           "FSIterateForks",
                                           "FSSetCatalogInfo which=0xC42"};
    // `a` is taken by value, so the shared lists stay unchanged when they are joined a second
    // time.
    auto join = [](std::vector<std::string> a, const std::vector<std::string> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char *dest;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"/Library/dest", join(setup, file)},
        {"/Volumes/ShareB/dest", join(join(setup, served), file)},
    };
    WriteFile(Host("/Library/f.bin"), std::string(1000, 'b'));
    SetResourceFork(Host("/Library/f.bin"), std::string(300, 'r'));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dest);
        MakeDirs(Host(c.dest));
        Result result;
        std::vector<std::string> lines = Traced([&] { result = Copy("/Library/f.bin", c.dest); });
        EXPECT_EQ(result.err, noErr);
        // Each call by its name, a catalog call with the fields it reads or writes.
        std::vector<std::string> calls;
        for (const std::string &line : lines) {
            std::string call = line.substr(0, line.find(' '));
            if (call == "FSPathMakeRef")
                continue; // the test's own
            // A line such as "FSSetCatalogInfo ref=... which=0xC42 flags=..." is cut down to
            // "FSSetCatalogInfo which=0xC42", so paths and results do not enter the comparison.
            size_t which = line.find(" which=");
            if (call.rfind("FSGetCatalogInfo", 0) == 0 || call == "FSSetCatalogInfo")
                call += line.substr(which, line.find(' ', which + 1) - which);
            calls.push_back(call);
        }
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(ReadFile(Host(std::string(c.dest) + "/f.bin")), std::string(1000, 'b'));
        EXPECT_EQ(ResourceFork(Host(std::string(c.dest) + "/f.bin")), std::string(300, 'r'));
    }

    // A folder is looked for in itself only where the destination is on its volume.
    WriteFile(Host("/Library/top/a.txt"), "a");
    for (const char *dest : {"/Library/dest", "/Volumes/ShareB/dest"}) {
        SCOPED_TRACE(dest);
        Result result;
        std::vector<std::string> lines = Traced([&] { result = Copy("/Library/top", dest); });
        EXPECT_EQ(result.err, noErr);
        // The second character tells the destinations apart: "/Volumes/..." lies on another
        // volume, where the source folder cannot be an ancestor, so no references are compared.
        EXPECT_EQ(Matching(lines, "FSCompareFSRefs").empty(), dest[1] == 'V');
        EXPECT_EQ(ReadFile(Host(std::string(dest) + "/top/a.txt")), "a");
    }

    // The server copies each file into a folder whose volume and id the engine has from the
    // folder's creation (or the request's read): none is read again for a file.
    WriteFile(Host("/Volumes/ShareA/top/a.txt"), "a");
    WriteFile(Host("/Volumes/ShareA/top/sub/b.txt"), "b");
    WriteFile(Host("/Volumes/ShareA/c.txt"), "c");
    MakeDirs(Host("/Volumes/ShareA/dest"));
    for (const char *source : {"/Volumes/ShareA/top", "/Volumes/ShareA/c.txt"}) {
        SCOPED_TRACE(source);
        Result result;
        std::vector<std::string> lines =
            Traced([&] { result = Copy(source, "/Volumes/ShareA/dest"); });
        EXPECT_EQ(result.err, noErr);
        // "/Volumes/ShareA/" is 16 characters long, so index 16 is the first letter of the item's
        // name: "t" for the folder with two files, "c" for the single file.
        EXPECT_EQ(Matching(lines, "PBHCopyFileSync").size(), source[16] == 't' ? 2u : 1u);
        // The blank at the end keeps the bulk reads out, and the blanks around 0x14 keep longer
        // values that begin with the same digits from matching.
        for (const std::string &line : Matching(lines, "FSGetCatalogInfo "))
            EXPECT_EQ(line.find(" which=0x14 "), std::string::npos) << line;
    }
    EXPECT_EQ(ReadFile(Host("/Volumes/ShareA/dest/top/a.txt")), "a");
    EXPECT_EQ(ReadFile(Host("/Volumes/ShareA/dest/top/sub/b.txt")), "b");
    EXPECT_EQ(ReadFile(Host("/Volumes/ShareA/dest/c.txt")), "c");
}

// Shows where the local and the served course part: only at the end of a fork larger than the
// buffer. Of 300000 bytes, 37856 remain after the first 262144. Locally they are written as 74
// blocks of 512, which is 37888, and the size is then set back to 300000.
TEST_F(ServedCopyTest, ForkSizesAsReadAndWritten)
{
    struct Case {
        const char *dest;
        size_t size;
        std::vector<std::string> io; // the reservations, reads, writes and size changes, in order
    };
    // A fork that fits the 256 KB buffer goes in one read and one write of its size. A larger one
    // is reserved whole; locally its last write is then whole 512-byte blocks, the size set back.
    const Case cases[] = {
        {"/Library/dest",
         1000,
         {"FSReadFork request=1000 actual=1000", "FSWriteFork request=1000 actual=1000"}},
        {"/Volumes/ShareB/dest",
         1000,
         {"FSReadFork request=1000 actual=1000", "FSWriteFork request=1000 actual=1000"}},
        {"/Library/large",
         300000,
         {"FSAllocateFork request=300000", "FSReadFork request=262144 actual=262144",
          "FSWriteFork request=262144 actual=262144", "FSReadFork request=37856 actual=37856",
          "FSWriteFork request=37888 actual=37888", "FSSetForkSize offset=300000"}},
        {"/Volumes/ShareB/large",
         300000,
         {"FSAllocateFork request=300000", "FSReadFork request=262144 actual=262144",
          "FSWriteFork request=262144 actual=262144", "FSReadFork request=37856 actual=37856",
          "FSWriteFork request=37856 actual=37856"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dest);
        // The source is written anew for each case with its own size, while each case has a
        // destination of its own, so no names clash.
        WriteFile(Host("/Library/f.bin"), std::string(c.size, 'b'));
        MakeDirs(Host(c.dest));
        Result result;
        std::vector<std::string> calls = Traced([&] { result = Copy("/Library/f.bin", c.dest); });
        EXPECT_EQ(result.err, noErr);
        // Each read and write with its counts, each size change with its size.
        auto field = [](const std::string &line, const std::string &name) {
            // The piece returned keeps its leading blank, so it can be appended directly to the
            // call's name, as in "FSReadFork request=1000". A field that is absent gives an empty
            // string; one at the end of the line runs to its end.
            size_t at = line.find(" " + name + "=");
            return at == std::string::npos ? std::string()
                                           : line.substr(at, line.find(' ', at + 1) - at);
        };
        std::vector<std::string> io;
        for (const std::string &line : calls) {
            std::string call = line.substr(0, line.find(' '));
            if (call == "FSReadFork" || call == "FSWriteFork")
                io.push_back(call + field(line, "request") + field(line, "actual"));
            else if (call == "FSAllocateFork")
                io.push_back(call + field(line, "request"));
            else if (call == "FSSetForkSize")
                io.push_back(call + field(line, "offset"));
        }
        EXPECT_EQ(io, c.io);
        EXPECT_EQ(ReadFile(Host(std::string(c.dest) + "/f.bin")), std::string(c.size, 'b'));
    }
}

// On a served volume, a resource fork that is already there is taken as it is and written, so the
// same fault that ends a local copy goes unnoticed here. Both forks have to arrive in full.
TEST_F(ServedCopyTest, ForkThatExistsIsWrittenOnlyOnAServedVolume)
{
    WriteFile(Host("/Library/f.bin"), "fork");
    SetResourceFork(Host("/Library/f.bin"), "resource fork");
    MakeDirs(Host("/Volumes/ShareB/dest"));
    XcodFailNext("FSCreateFork", errFSForkExists); // the resource fork's
    Result result = Copy("/Library/f.bin", "/Volumes/ShareB/dest");
    EXPECT_EQ(result.err, noErr);
    EXPECT_EQ(ReadFile(Host("/Volumes/ShareB/dest/f.bin")), "fork");
    EXPECT_EQ(ResourceFork(Host("/Volumes/ShareB/dest/f.bin")), "resource fork");
    // The local case fails: see HalfMadeFileIsDeleted.
}

// Once data has gone into a file in a drop box, opening another of its forks may be refused. So
// both forks are opened first, unlike the usual course, where the second is opened only after the
// first has been written and closed.
TEST_F(ServedCopyTest, DropBoxOpensEveryForkBeforeTheFirstByte)
{
    WriteFile(Host("/Library/both.bin"), std::string(700, 'd'));
    SetResourceFork(Host("/Library/both.bin"), std::string(900, 'r'));
    MakeDirs(Host("/Volumes/ShareB/box"));
    // The owner may write and search, not read: a drop box as the server grants it.
    ASSERT_EQ(chmod(Host("/Volumes/ShareB/box").c_str(), 0333), 0);
    Result result;
    std::vector<std::string> calls =
        Traced([&] { result = Copy("/Library/both.bin", "/Volumes/ShareB/box"); });
    ASSERT_EQ(chmod(Host("/Volumes/ShareB/box").c_str(), 0755), 0);
    EXPECT_EQ(result.err, noErr) << result.out;
    Block b = BlockFor({}, false);
    b.isLocal = false;
    b.isDropBox = true;
    EXPECT_EQ(result.out, TraceBlock(b));
    // Counts the destination's forks opened for writing (perm=2) and stops at the first write. The
    // source's opens have another path and are left out.
    size_t opened = 0;
    for (const std::string &line : calls) {
        if (line.rfind("FSWriteFork", 0) == 0)
            break;
        if (line.rfind("FSOpenFork ref=/Volumes/ShareB/box/both.bin", 0) == 0 &&
            line.find(" perm=2 ") != std::string::npos)
            ++opened;
    }
    EXPECT_EQ(opened, 2u);
    EXPECT_EQ(Matching(calls, "FSWriteFork").size(), 2u);
    EXPECT_EQ(ReadFile(Host("/Volumes/ShareB/box/both.bin")), std::string(700, 'd'));
    EXPECT_EQ(ResourceFork(Host("/Volumes/ShareB/box/both.bin")), std::string(900, 'r'));
}

// The server's copy takes the new name in the system encoding, so what happens depends on how well
// the name converts: a loose match is accepted, and a failed conversion sends the file through the
// engine's own fork copy.
TEST_F(ServedCopyTest, ServerCopyNamesInTheSystemEncoding)
{
    // "ā" is held by Mac Roman only loosely, as "a"; a kanji not at all, so the engine copies.
    const std::string macron = "\xC4\x81.txt", kanji = "\xE6\x97\xA5.txt";
    MakeDirs(Host("/Volumes/ShareA/dest"));
    WriteFile(Host("/Volumes/ShareA/" + macron), "loose");
    Result result = Copy("/Volumes/ShareA/" + macron, "/Volumes/ShareA/dest");
    EXPECT_EQ(result.err, noErr) << result.out;
    EXPECT_EQ(ReadFile(Host("/Volumes/ShareA/dest/a.txt")), "loose");
    char path[1024];
    ASSERT_EQ(FSRefMakePath(&result.newRef, reinterpret_cast<UInt8 *>(path), sizeof path), noErr);
    // The reference handed back has to be looked up under the converted name; one built from the
    // source's name would not find the copy.
    EXPECT_STREQ(path, "/Volumes/ShareA/dest/a.txt");

    WriteFile(Host("/Volumes/ShareA/" + kanji), "exact");
    result = Copy("/Volumes/ShareA/" + kanji, "/Volumes/ShareA/dest");
    EXPECT_EQ(result.err, noErr);
    Block b = BlockFor({}, false);
    b.kB = 488;
    b.isLocal = false;
    b.serverCopy = true;
    // The block still says that the server's copy is supported, because it describes the volumes
    // and comes before the name is tried. The conversion error is printed twice but not returned,
    // and the copy keeps its exact name.
    EXPECT_EQ(result.out, TraceBlock(b) + Check("UniStrToPStr", kTECUnmappableElementErr) +
                              Check("FSUsePBHCopyFile", kTECUnmappableElementErr));
    EXPECT_EQ(ReadFile(Host("/Volumes/ShareA/dest/" + kanji)), "exact");
}
