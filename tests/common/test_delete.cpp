// The recursive delete on real trees: files, locked items, nested folders, a file held busy by
// another process, an object that has gone and a null reference, each with the exact trace and
// diagnostic lines it prints; symbolic links inside a tree are removed, never followed.
#include "test_uninstall_support.h"

#include "FSCopyObject.h"

#include <XcodDebug/XcodFail.h>

using namespace uninstall_test;

namespace
{

class DeleteTest : public testing::Test
{
  protected:
    System system;
    testkit::LiveCounts counts;
    void TearDown() override { EXPECT_EQ(counts.Describe(), ""); }
};

TEST_F(DeleteTest, RemovesWholeObjectsWithOnlyTheTraceLine)
{
    struct Case {
        const char *name;
        void (*make)(const std::string &top); // builds the object at `top`
    };
    const Case cases[] = {
        {"plain file", [](const std::string &top) { WriteFile(top, "x"); }},
        {"locked file",
         [](const std::string &top) {
             WriteFile(top, "x");
             Lock(top);
         }},
        {"empty folder", [](const std::string &top) { MakeDirs(top); }},
        {"locked folder of locked files",
         [](const std::string &top) {
             for (const char *name : {"a", "B", "c"}) {
                 WriteFile(top + "/" + name, name);
                 Lock(top + "/" + name);
             }
             Lock(top);
         }},
        {"tree four levels deep",
         [](const std::string &top) {
             WriteFile(top + "/one/two/three/four/leaf", "x");
             WriteFile(top + "/one/two/side", "x");
             MakeDirs(top + "/one/empty");
             WriteFile(top + "/.hidden", "x");
             Lock(top + "/one/two/three");
             Lock(top + "/one/two/three/four/leaf");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string top = system.scratch() + "/victim";
        c.make(top);
        FSRef ref = RefOf(top);
        OSErr err = noErr;
        std::string out = CaptureStdout([&] { err = FSDeleteObjects(&ref); });
        EXPECT_EQ(err, noErr);
        EXPECT_EQ(out, Deleting(top));
        EXPECT_FALSE(Exists(top));
    }
}

// The locked bit as the layer reports it.
bool IsLocked(const std::string &path)
{
    FSRef ref = RefOf(path);
    FSCatalogInfo info;
    EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr), noErr);
    return (info.nodeFlags & kFSNodeLockedMask) != 0;
}

// The names of `folder`'s items in the order a delete walk takes them (its iterator's).
std::vector<std::string> WalkOrder(const std::string &folder)
{
    std::vector<std::string> names;
    FSRef ref = RefOf(folder);
    FSIterator it;
    if (FSOpenIterator(&ref, kFSIterateFlat | kFSIterateDelete, &it) != noErr) {
        ADD_FAILURE() << "no delete iterator of " << folder;
        return names;
    }
    ItemCount n = 0;
    HFSUniStr255 name;
    while (FSGetCatalogInfoBulk(it, 1, &n, nullptr, kFSCatInfoNone, nullptr, nullptr, nullptr,
                                &name) == noErr &&
           n == 1)
        names.emplace_back(name.unicode, name.unicode + name.length); // ASCII names
    EXPECT_EQ(FSCloseIterator(it), noErr);
    return names;
}

// The items a walk of `top` stopped at the item `stop` (a path below it) has deleted: in each
// folder on the way down, what its delete iterator lists before the way on. Paths below `top`.
std::set<std::string> TakenBefore(const std::string &top, const std::string &stop)
{
    std::set<std::string> taken;
    std::string folder;
    for (size_t at = 1; at <= stop.size();) {
        size_t slash = std::min(stop.find('/', at), stop.size());
        const std::string next = stop.substr(at, slash - at);
        std::vector<std::string> order = WalkOrder(top + folder);
        auto way = std::find(order.begin(), order.end(), next);
        EXPECT_NE(way, order.end()) << next;
        for (auto k = order.begin(); k != way; ++k)
            taken.insert(folder + "/" + *k);
        folder += "/" + next;
        at = slash + 1;
    }
    return taken;
}

TEST_F(DeleteTest, BusyFileTwoLevelsDownStopsTheWalkWithOneLinePerLevel)
{
    const std::string top = system.scratch() + "/top";
    const char *const files[] = {"/aa.txt",          "/sub1/sub2/a.txt", "/sub1/sub2/B.txt",
                                 "/sub1/sub2/c.txt", "/sub1/zz.txt",     "/sub1/side/x.txt",
                                 "/zz.txt"};
    for (const char *file : files)
        WriteFile(top + file, file);
    // Locked all through but the busy file: what the walk does not get to empty or reach keeps
    // its lock.
    const char *const locked[] = {"",
                                  "/sub1",
                                  "/sub1/sub2",
                                  "/sub1/side",
                                  "/aa.txt",
                                  "/sub1/sub2/a.txt",
                                  "/sub1/sub2/c.txt",
                                  "/sub1/zz.txt",
                                  "/sub1/side/x.txt",
                                  "/zz.txt"};
    for (const char *item : locked)
        Lock(top + item);
    BusyFile busy(top + "/sub1/sub2/B.txt");
    ASSERT_TRUE(busy.locked());
    // Which siblings go first is the iterator's affair; that the walk goes by it, item by item,
    // and stops at the busy file is the walk's.
    const std::set<std::string> taken = TakenBefore(top, "/sub1/sub2/B.txt");
    auto isTaken = [&taken](const std::string &item) {
        for (const std::string &gone : taken) {
            if (item == gone || item.compare(0, gone.size() + 1, gone + "/") == 0)
                return true;
        }
        return false;
    };

    FSRef ref = RefOf(top);
    OSErr err = noErr;
    std::string out = CaptureStdout([&] { err = FSDeleteObjects(&ref); });

    EXPECT_EQ(err, fBsyErr);
    EXPECT_EQ(out, Deleting(top) + DiagLevel(-47) + DiagLevel(-47) + DiagLevel(-47) +
                       DiagFolder(-47) + DiagObjects(-47));
    // Each item is wholly gone or wholly there: its contents and its lock as they were.
    for (const char *file : files) {
        SCOPED_TRACE(file);
        if (isTaken(file))
            EXPECT_FALSE(Exists(top + file));
        else
            EXPECT_EQ(ReadFile(top + file), file);
    }
    for (const char *item : locked) {
        SCOPED_TRACE(item);
        if (isTaken(item))
            EXPECT_FALSE(Exists(top + item));
        else
            EXPECT_TRUE(IsLocked(top + item));
    }

    // Once the other process lets go, the same call finishes the job.
    busy.Release();
    out = CaptureStdout([&] { err = FSDeleteObjects(&ref); });
    EXPECT_EQ(err, noErr);
    EXPECT_EQ(out, Deleting(top));
    EXPECT_FALSE(Exists(top));
}

TEST_F(DeleteTest, AFolderThatCannotBeOpenedEndsTheWalkWithItsLevelsLine)
{
    // The walk cannot open "sub"; "a" has gone if the walk took it first.
    const std::string top = system.scratch() + "/folder";
    WriteFile(top + "/a", "a");
    WriteFile(top + "/sub/x", "x");
    const bool aFirst = TakenBefore(top, "/sub").count("/a") != 0;
    FSRef ref = RefOf(top);
    OSErr err = noErr;
    XcodFailNth("FSOpenIterator", 2, afpAccessDenied);
    std::string out = CaptureStdout([&] { err = FSDeleteObjects(&ref); });
    XcodFailClear();
    EXPECT_EQ(err, afpAccessDenied);
    EXPECT_EQ(out, Deleting(top) + DiagLevel(afpAccessDenied) + DiagLevel(afpAccessDenied) +
                       DiagFolder(afpAccessDenied) + DiagObjects(afpAccessDenied));
    EXPECT_EQ(Exists(top + "/a"), !aFirst);
    EXPECT_TRUE(Exists(top + "/sub/x"));
}

TEST_F(DeleteTest, AReadThatReturnsNoItemIsReadAgain)
{
    const std::string top = system.scratch() + "/folder";
    for (const char *name : {"a", "b", "c"})
        WriteFile(top + "/" + name, name);
    FSRef ref = RefOf(top);
    OSErr err = noErr;
    XcodFailNth("FSGetCatalogInfoBulk", 2, noErr); // success with a count of 0, after one item
    std::string out = CaptureStdout([&] { err = FSDeleteObjects(&ref); });
    XcodFailClear();
    EXPECT_EQ(err, noErr);
    EXPECT_EQ(out, Deleting(top));
    EXPECT_FALSE(Exists(top));
}

TEST_F(DeleteTest, BusyFileAtTheTopIsReportedOnceByTheOuterRoutine)
{
    const std::string file = system.scratch() + "/busy.txt";
    WriteFile(file, "x");
    BusyFile busy(file);
    ASSERT_TRUE(busy.locked());
    FSRef ref = RefOf(file);
    OSErr err = noErr;
    std::string out = CaptureStdout([&] { err = FSDeleteObjects(&ref); });
    EXPECT_EQ(err, fBsyErr);
    EXPECT_EQ(out, Deleting(file) + DiagObjects(-47));
    EXPECT_TRUE(Exists(file));
}

TEST_F(DeleteTest, ObjectThatHasGoneReportsThePathAndTheFlagRead)
{
    const std::string file = system.scratch() + "/gone.txt";
    WriteFile(file, "x");
    FSRef ref = RefOf(file);
    ASSERT_EQ(unlink(file.c_str()), 0);
    WriteFile(system.scratch() + "/other.txt", "stays");

    OSErr err = noErr;
    std::string out = CaptureStdout([&] { err = FSDeleteObjects(&ref); });
    EXPECT_EQ(err, fnfErr);
    // Without a path the trace line shows an empty one.
    EXPECT_EQ(out, DiagPath(-43) + Deleting("") + DiagObjects(-43));
    EXPECT_TRUE(Exists(system.scratch() + "/other.txt"));
}

TEST_F(DeleteTest, NullReferenceIsAParameterErrorWithoutTraceLine)
{
    OSErr err = noErr;
    std::string out = CaptureStdout([&] { err = FSDeleteObjects(nullptr); });
    EXPECT_EQ(err, paramErr);
    EXPECT_EQ(out, DiagObjects(-50));
}

TEST_F(DeleteTest, SymbolicLinksInATreeAreRemovedNotFollowed)
{
    const std::string outside = system.scratch() + "/outside";
    WriteFile(outside + "/keep.txt", "must stay");
    const std::string top = system.scratch() + "/tree";
    WriteFile(top + "/file.txt", "x");
    MakeDirs(top + "/sub");
    ASSERT_EQ(symlink(outside.c_str(), (top + "/sub/to-folder").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/keep.txt").c_str(), (top + "/to-file").c_str()), 0);
    ASSERT_EQ(symlink("/nowhere/at/all", (top + "/dangling").c_str()), 0);

    FSRef ref = RefOf(top);
    OSErr err = noErr;
    std::string out = CaptureStdout([&] { err = FSDeleteObjects(&ref); });
    EXPECT_EQ(err, noErr);
    EXPECT_EQ(out, Deleting(top));
    EXPECT_FALSE(Exists(top));
    EXPECT_EQ(testkit::ReadFile(outside + "/keep.txt"), "must stay");
}

TEST_F(DeleteTest, LongPathStillDeletesAndSaysWhyTheTraceHasNoPath)
{
    // Deeper than the trace line's 1024-byte buffer: the path lookup is reported, the delete
    // goes on.
    std::string top = system.scratch() + "/long";
    std::string deep = top;
    while (deep.size() < 1100)
        deep += "/" + std::string(60, 'd');
    WriteFile(deep + "/leaf", "x");
    FSRef ref = RefOf(top);
    // The top itself has a short path; a reference to the deep folder does not.
    FSRef deepRef = RefOf(deep);
    OSErr err = noErr;
    std::string out = CaptureStdout([&] { err = FSDeleteObjects(&deepRef); });
    EXPECT_EQ(err, noErr);
    EXPECT_EQ(out, DiagPath(buffersTooSmall) + Deleting(""));
    EXPECT_FALSE(Exists(deep));
    out = CaptureStdout([&] { err = FSDeleteObjects(&ref); });
    EXPECT_EQ(err, noErr);
    EXPECT_FALSE(Exists(top));
}

} // namespace
