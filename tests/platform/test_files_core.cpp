// The File Manager's core on real files: references that name one link of a hard-linked file,
// failures of the Linux calls injected through the layer's call table where they matter most,
// and the registry and live counts coming back after many files are handled.
#include "files_fixture.h"

#include <cerrno>
#include <fstream>
#include <unistd.h>

using namespace files_test;

namespace
{

class Core : public Volume
{
  protected:
    bool Locked(const FSRef &ref)
    {
        FSCatalogInfo info;
        EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr),
                  noErr);
        return (info.nodeFlags & kFSNodeLockedMask) != 0;
    }
};

TEST_F(Core, AReferenceNamesOneLinkOfAHardLinkedFile)
{
    testkit::WriteFile(Host("/Library/Test/a/one"), "shared");
    testkit::MakeDirs(Host("/Library/Test/b"));
    ASSERT_EQ(link(Host("/Library/Test/a/one").c_str(), Host("/Library/Test/b/two").c_str()), 0);
    FSRef one = Ref("/Library/Test/a/one"), two = Ref("/Library/Test/b/two");
    EXPECT_EQ(FSCompareFSRefs(&one, &two), noErr); // one object
    EXPECT_EQ(PathOf(two), "/Library/Test/b/two");

    // Renaming one link leaves the other reference where it was, and follows the renamed one.
    std::vector<UniChar> name = Uni("renamed");
    ASSERT_EQ(FSRenameUnicode(&one, name.size(), name.data(), kTextEncodingUnknown, nullptr),
              noErr);
    EXPECT_EQ(PathOf(one), "/Library/Test/a/renamed");
    EXPECT_EQ(PathOf(two), "/Library/Test/b/two");

    // Deleting through one reference removes that link only.
    ASSERT_EQ(FSDeleteObject(&one), noErr);
    EXPECT_FALSE(testkit::Exists(Host("/Library/Test/a/renamed")));
    EXPECT_EQ(testkit::ReadFile(Host("/Library/Test/b/two")), "shared");
    EXPECT_EQ(FSGetCatalogInfo(&one, kFSCatInfoNone, nullptr, nullptr, nullptr, nullptr), fnfErr);
    EXPECT_EQ(FSGetCatalogInfo(&two, kFSCatInfoNone, nullptr, nullptr, nullptr, nullptr), noErr);
}

// A reference made before several renames and moves through the layer follows the object to its
// last place, and a reference made at any place between does too.
TEST_F(Core, AReferenceFollowsAnObjectThroughEveryMove)
{
    FSRef test = Ref("/Library/Test"), sub;
    ASSERT_EQ(CreateFolder(test, "sub", &sub), noErr);
    for (bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "folder" : "file");
        FSRef first, moving;
        ASSERT_EQ(folder ? CreateFolder(test, "a", &first) : CreateFile(test, "a", &first), noErr);
        moving = first;
        std::vector<FSRef> made = {first};
        for (const char *name : {"b", "c", "a long name that is kept by the registry alone ok"}) {
            std::vector<UniChar> u = Uni(name);
            ASSERT_EQ(FSRenameUnicode(&moving, u.size(), u.data(), kTextEncodingUnknown, &moving),
                      noErr);
            made.push_back(Ref(std::string("/Library/Test/") + name));
        }
        ASSERT_EQ(FSMoveObject(&moving, &sub, &moving), noErr);
        const std::string last =
            "/Library/Test/sub/a long name that is kept by the registry alone ok";
        for (const FSRef &ref : made)
            EXPECT_EQ(PathOf(ref), last);
        ASSERT_EQ(FSDeleteObject(&moving), noErr);
        EXPECT_EQ(FSGetCatalogInfo(&first, kFSCatInfoNone, nullptr, nullptr, nullptr, nullptr),
                  fnfErr);
    }
}

// An object renamed and deleted through the layer leaves nothing that could send a reference to a
// newer object, born under the same inode number and name, to where the old one went.
TEST_F(Core, ARecycledInodeNumberIsNotTakenForTheRenamedObject)
{
    FSRef test = Ref("/Library/Test");
    std::vector<UniChar> aside = Uni(".DeleteMe");
    for (int round = 0; round < 20; round++) {
        FSRef old, again;
        ASSERT_EQ(CreateFolder(test, "tree", &old), noErr);
        ASSERT_EQ(FSRenameUnicode(&old, aside.size(), aside.data(), kTextEncodingUnknown, &old),
                  noErr);
        ASSERT_EQ(FSDeleteObject(&old), noErr);
        ASSERT_EQ(CreateFolder(test, "tree", &again), noErr);
        EXPECT_EQ(PathOf(again), "/Library/Test/tree") << "round " << round;
        ASSERT_EQ(FSDeleteObject(&again), noErr);
    }
}

TEST_F(Core, LongNamesAndRenamesOutsideTheLayerStillResolve)
{
    const std::string longName(120, 'n');
    testkit::WriteFile(Host("/Library/Test/" + longName), "x");
    FSRef ref = Ref("/Library/Test/" + longName);
    EXPECT_EQ(PathOf(ref), "/Library/Test/" + longName);
    // A folder renamed by someone else: its items' references still lead to them.
    testkit::WriteFile(Host("/Library/Test/old/item"), "y");
    FSRef item = Ref("/Library/Test/old/item");
    FSRef folder = Ref("/Library/Test/old");
    ASSERT_EQ(rename(Host("/Library/Test/old").c_str(), Host("/Library/Test/new").c_str()), 0);
    EXPECT_EQ(FSGetCatalogInfo(&item, kFSCatInfoNone, nullptr, nullptr, nullptr, nullptr), noErr);
    EXPECT_EQ(FSGetCatalogInfo(&folder, kFSCatInfoNone, nullptr, nullptr, nullptr, nullptr),
              fnfErr);
}

TEST_F(Core, AFailedAttributeWriteLeavesTheLockAsItWas)
{
    testkit::WriteFile(Host("/Library/Test/file"), "x");
    FSRef ref = Ref("/Library/Test/file");
    // (The lock is written through a descriptor of the file, opened for reading.)
    ASSERT_EQ(XcodSysFailNth("setxattrat", 1, EIO), 0);
    EXPECT_EQ(SetLocked(ref, true), ioErr);
    EXPECT_FALSE(Locked(ref));
    ASSERT_EQ(SetLocked(ref, true), noErr);
    ASSERT_EQ(XcodSysFailNth("removexattrat", 1, EACCES), 0);
    EXPECT_NE(SetLocked(ref, false), noErr);
    EXPECT_TRUE(Locked(ref));
    EXPECT_EQ(FSDeleteObject(&ref), fLckdErr);
    ASSERT_EQ(SetLocked(ref, false), noErr);
}

TEST_F(Core, ForkWritesAndReadsUnderInjectedFailures)
{
    testkit::WriteFile(Host("/Library/Test/data"), "0123456789");
    FSRef ref = Ref("/Library/Test/data");
    FSIORefNum fork;
    ASSERT_EQ(FSOpenFork(&ref, 0, nullptr, fsRdWrPerm, &fork), noErr);

    // A full disk answers dskFulErr and leaves the fork as it was.
    ASSERT_EQ(XcodSysFailNth("pwrite", 1, ENOSPC), 0);
    ByteCount done = 99;
    EXPECT_EQ(FSWriteFork(fork, fsFromStart, 0, 4, "abcd", &done), dskFulErr);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(testkit::ReadFile(Host("/Library/Test/data")), "0123456789");

    // Short transfers are carried on until the whole request is done.
    ASSERT_EQ(XcodSysShortNth("pwrite", 1, 1), 0);
    EXPECT_EQ(FSWriteFork(fork, fsFromStart, 0, 4, "abcd", &done), noErr);
    EXPECT_EQ(done, 4u);
    ASSERT_EQ(XcodSysShortNth("pread", 1, 3), 0);
    char buf[16] = {};
    EXPECT_EQ(FSReadFork(fork, fsFromStart, 0, 10, buf, &done), noErr);
    EXPECT_EQ(std::string(buf, done), "abcd456789");

    // A failed read says so.
    ASSERT_EQ(XcodSysFailNth("pread", 1, EIO), 0);
    EXPECT_EQ(FSReadFork(fork, fsFromStart, 0, 10, buf, &done), ioErr);
    EXPECT_EQ(FSCloseFork(fork), noErr);
}

TEST_F(Core, InjectionsAreCountedAndUnusedOnesReported)
{
    EXPECT_EQ(XcodSysFailNth("nosuchcall", 1, EIO), -1);
    EXPECT_EQ(XcodSysShortNth("unlinkat", 1, 1), -1); // only transfers come back short
    unsigned long before = XcodSysCallCount("unlinkat");
    testkit::WriteFile(Host("/Library/Test/f"), "x");
    FSRef ref = Ref("/Library/Test/f");
    ASSERT_EQ(XcodSysFailNth("unlinkat", 1, EROFS), 0);
    EXPECT_EQ(FSDeleteObject(&ref), wPrErr);
    EXPECT_TRUE(testkit::Exists(Host("/Library/Test/f")));
    EXPECT_EQ(FSDeleteObject(&ref), noErr);
    // Each delete removes the file, and then its double file ("._f") only where it has a valid one.
    EXPECT_EQ(XcodSysCallCount("unlinkat") - before, 2u);
    ASSERT_EQ(XcodSysFailNth("fsync", 3, EIO), 0);
    EXPECT_EQ(XcodSysFailClear(), 1);
}

// Resident memory in KiB, as the kernel counts it now.
long ResidentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

TEST_F(Core, TheRegistryAndMemoryComeBackAfterTenThousandFilesTwice)
{
    long afterFirst = 0;
    unsigned long registryBefore = XcodFileRegistrySize(), registryAfterFirst = 0;
    for (int round = 0; round < 2; round++) {
        FSRef test = Ref("/Library/Test");
        FSRef folder;
        ASSERT_EQ(CreateFolder(test, "many", &folder), noErr);
        for (int i = 0; i < 10000; i++) {
            // Half the names too long to travel inside a reference.
            std::string name =
                (i % 2 ? std::string(40, 'L') : std::string("f")) + std::to_string(i);
            FSRef file;
            ASSERT_EQ(CreateFile(folder, name, &file), noErr);
            FSCatalogInfo info;
            ASSERT_EQ(
                FSGetCatalogInfo(&file, kFSCatInfoGettableInfo, &info, nullptr, nullptr, nullptr),
                noErr);
        }
        FSIterator it;
        ASSERT_EQ(FSOpenIterator(&folder, kFSIterateFlat, &it), noErr);
        ItemCount n = 0;
        FSRef ref;
        FSCatalogInfo info;
        while (FSGetCatalogInfoBulk(it, 1, &n, nullptr, kFSCatInfoNodeFlags, &info, &ref, nullptr,
                                    nullptr) == noErr &&
               n == 1)
            ASSERT_EQ(FSDeleteObject(&ref), noErr);
        ASSERT_EQ(FSCloseIterator(it), noErr);
        ASSERT_EQ(FSDeleteObject(&folder), noErr);
        // What stays are the folders still there (/Library, /Library/Test), not the files.
        EXPECT_LE(XcodFileRegistrySize(), registryBefore + 2) << "round " << round;
        if (round == 0) {
            afterFirst = ResidentKiB();
            registryAfterFirst = XcodFileRegistrySize();
        }
    }
    EXPECT_EQ(XcodFileRegistrySize(), registryAfterFirst);
#ifndef __SANITIZE_ADDRESS__ // the sanitizer keeps freed memory in quarantine
    EXPECT_LT(ResidentKiB() - afterFirst, 512) << "memory grew in the second round";
#else
    (void)afterFirst;
#endif
}

} // namespace
