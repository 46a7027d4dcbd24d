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

TEST_F(DeleteTest, BusyFileTwoLevelsDownStopsTheWalkWithOneLinePerLevel)
{
    // Catalog order is by name without regard to case: "aa" < "sub1" < "zz".
    const std::string top = system.scratch() + "/top";
    WriteFile(top + "/aa.txt", "earlier sibling at the top");
    WriteFile(top + "/sub1/sub2/a.txt", "earlier sibling");
    WriteFile(top + "/sub1/sub2/B.txt", "busy");
    WriteFile(top + "/sub1/sub2/c.txt", "later sibling");
    WriteFile(top + "/sub1/zz.txt", "later, one level up");
    WriteFile(top + "/zz.txt", "later, at the top");
    // Locked all through: what the walk does not get to empty or reach keeps its lock.
    const char *const stayLocked[] = {
        "", "/sub1", "/sub1/sub2", "/sub1/sub2/c.txt", "/sub1/zz.txt", "/zz.txt"};
    for (const char *item : stayLocked)
        Lock(top + item);
    Lock(top + "/sub1/sub2/a.txt");
    BusyFile busy(top + "/sub1/sub2/B.txt");
    ASSERT_TRUE(busy.locked());

    FSRef ref = RefOf(top);
    OSErr err = noErr;
    std::string out = CaptureStdout([&] { err = FSDeleteObjects(&ref); });

    EXPECT_EQ(err, fBsyErr);
    EXPECT_EQ(out, Deleting(top) + DiagLevel(-47) + DiagLevel(-47) + DiagLevel(-47) +
                       DiagFolder(-47) + DiagObjects(-47));
    EXPECT_FALSE(Exists(top + "/aa.txt"));
    EXPECT_FALSE(Exists(top + "/sub1/sub2/a.txt"));
    EXPECT_TRUE(Exists(top + "/sub1/sub2/B.txt"));
    EXPECT_TRUE(Exists(top + "/sub1/sub2/c.txt"));
    EXPECT_TRUE(Exists(top + "/sub1/zz.txt"));
    EXPECT_TRUE(Exists(top + "/zz.txt"));
    for (const char *item : stayLocked)
        EXPECT_TRUE(IsLocked(top + item)) << item;

    // Once the other process lets go, the same call finishes the job.
    busy.Release();
    out = CaptureStdout([&] { err = FSDeleteObjects(&ref); });
    EXPECT_EQ(err, noErr);
    EXPECT_EQ(out, Deleting(top));
    EXPECT_FALSE(Exists(top));
}

TEST_F(DeleteTest, AFolderThatCannotBeOpenedEndsTheWalkWithItsLevelsLine)
{
    // "a" goes first; the walk then cannot open "sub".
    const std::string top = system.scratch() + "/folder";
    WriteFile(top + "/a", "a");
    WriteFile(top + "/sub/x", "x");
    FSRef ref = RefOf(top);
    OSErr err = noErr;
    XcodFailNth("FSOpenIterator", 2, afpAccessDenied);
    std::string out = CaptureStdout([&] { err = FSDeleteObjects(&ref); });
    XcodFailClear();
    EXPECT_EQ(err, afpAccessDenied);
    EXPECT_EQ(out, Deleting(top) + DiagLevel(afpAccessDenied) + DiagLevel(afpAccessDenied) +
                       DiagFolder(afpAccessDenied) + DiagObjects(afpAccessDenied));
    EXPECT_FALSE(Exists(top + "/a"));
    EXPECT_TRUE(Exists(top + "/sub/x"));
}

TEST_F(DeleteTest, AReadThatReturnsNoItemIsReadAgain)
{
    const std::string top = system.scratch() + "/folder";
    for (const char *name : {"a", "b", "c"})
        WriteFile(top + "/" + name, name);
    FSRef ref = RefOf(top);
    OSErr err = noErr;
    XcodFailNth("FSGetCatalogInfoBulk", 2, noErr); // success with a count of 0, after "a"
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
