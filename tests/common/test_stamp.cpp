// The installer's mark on real items: a file and a tree (every item, folder before contents),
// the group as "admin" is there or not, failures that end the walk with what was marked kept,
// and an unprivileged caller whose owner change fails after the dates and mode were set.
#include "test_install_support.h"

#include "ZI_Stamp.h"

#include <XcodDebug/XcodFail.h>

using namespace install_test;

namespace
{

class StampTest : public InstallTest
{
  protected:
    const std::string mac = "/Library/Printers/Ormel/Stamp";
    const std::string host = system.Host(mac);

    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "the mark gives items to root: run as root";
        MakeDirs(host);
    }
    void TearDown() override
    {
        XcodFailClear();
        InstallTest::TearDown();
    }
    SInt32 MarkTree(const std::string &path)
    {
        SInt32 result = 0;
        CaptureStdout(
            [&] { result = z_SetDateAndPermissionObjects(installer.block(), path.c_str()); });
        return result;
    }
};

TEST_F(StampTest, MarksAFileWithTheHighSecondsKept)
{
    WriteFile(host + "/tool", "#!/bin/sh\n");
    FSRef ref = RefOf(mac + "/tool");
    // With an "admin" group the file joins it; without one its group stays.
    for (gid_t admin : {kAdminGid, (gid_t)-1}) {
        SCOPED_TRACE(admin);
        AdminGroup groups(admin);
        Unmark(mac + "/tool", host + "/tool");
        EXPECT_EQ(z_SetDateAndPermission(installer.block(), &ref), 0);
        Mark expected = Marked(kNobody);
        EXPECT_EQ(expected.gid, admin != (gid_t)-1 ? admin : kNobody);
        EXPECT_EQ(MarkOf(mac + "/tool", host + "/tool"), expected);
    }

    // The fraction of a date is kept as it was read; only the low seconds change.
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoContentMod, &info, nullptr, nullptr, nullptr), 0);
    info.contentModDate.fraction = 0x8000;
    info.contentModDate.lowSeconds = 5;
    ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoContentMod, &info), 0);
    EXPECT_EQ(z_SetDateAndPermission(installer.block(), &ref), 0);
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoContentMod, &info, nullptr, nullptr, nullptr), 0);
    const UInt32 seconds = info.contentModDate.lowSeconds; // packed: read before comparing
    const UInt16 fraction = info.contentModDate.fraction;
    EXPECT_EQ(seconds, stampUTC);
    EXPECT_EQ(fraction, 0x8000);
}

TEST_F(StampTest, MarksEveryItemOfATreeFolderFirst)
{
    const std::vector<std::string> items = {"Tree",         "Tree/.DS_Store", "Tree/.hidden",
                                            "Tree/a",       "Tree/a/b",       "Tree/a/b/deep.ppd",
                                            "Tree/file.txt"};
    WriteFile(host + "/Tree/.DS_Store", "finder");
    WriteFile(host + "/Tree/.hidden", "x");
    WriteFile(host + "/Tree/a/b/deep.ppd", "x");
    WriteFile(host + "/Tree/file.txt", "x");
    for (const std::string &item : items)
        Unmark(mac + "/" + item, host + "/" + item);

    EXPECT_EQ(MarkTree(mac + "/Tree"), 0);
    for (const std::string &item : items) {
        SCOPED_TRACE(item);
        EXPECT_EQ(MarkOf(mac + "/" + item, host + "/" + item), Marked(kNobody, host + "/" + item));
    }

    // The second write of the walk fails: the folder was marked before anything inside it, and
    // nothing after the failure is touched.
    for (const std::string &item : items)
        Unmark(mac + "/" + item, host + "/" + item);
    XcodFailNth("FSSetCatalogInfo", 2, ioErr);
    EXPECT_EQ(MarkTree(mac + "/Tree"), ioErr);
    EXPECT_EQ(MarkOf(mac + "/Tree", host + "/Tree"), Marked(kNobody, host + "/Tree"));
    for (size_t i = 1; i < items.size(); ++i) {
        SCOPED_TRACE(items[i]);
        EXPECT_EQ(HostStat(host + "/" + items[i]).st_uid, kNobody);
        EXPECT_EQ(DatesOf(mac + "/" + items[i]).create, 1000u);
    }
}

TEST_F(StampTest, LinksInATreeAreMarkedThemselvesNotWhatTheyPointAt)
{
    // Links inside the tree to a file and a folder outside it: the walk gives the links
    // themselves to root and neither changes nor enters what they point at.
    WriteFile(host + "/Outside/file", "x");
    WriteFile(host + "/Outside/dir/inner", "x");
    WriteFile(host + "/Tree/own", "x");
    ASSERT_EQ(symlink((mac + "/Outside/file").c_str(), (host + "/Tree/to-file").c_str()), 0);
    ASSERT_EQ(symlink("../Outside/dir", (host + "/Tree/to-dir").c_str()), 0);
    const std::vector<std::string> outside = {"Outside/file", "Outside/dir", "Outside/dir/inner"};
    for (const std::string &item : outside)
        Unmark(mac + "/" + item, host + "/" + item);
    for (const char *item : {"Tree", "Tree/own", "Tree/to-file", "Tree/to-dir"})
        Unmark(mac + "/" + item, host + "/" + item);

    EXPECT_EQ(MarkTree(mac + "/Tree"), 0);
    for (const std::string &item : outside) {
        SCOPED_TRACE(item);
        struct stat st = HostStat(host + "/" + item);
        EXPECT_EQ(st.st_uid, kNobody);
        EXPECT_EQ(st.st_gid, kNobody);
        EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0700u : 0600u);
        EXPECT_EQ(DatesOf(mac + "/" + item).create, 1000u);
    }
    EXPECT_EQ(MarkOf(mac + "/Tree/own", host + "/Tree/own"), Marked(kNobody));
    for (const char *link : {"Tree/to-file", "Tree/to-dir"}) {
        SCOPED_TRACE(link);
        struct stat st;
        ASSERT_EQ(lstat((host + "/" + link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, Marked(kNobody).gid);
    }
}

TEST_F(StampTest, FailuresReturnTheFirstErrorAndKeepWhatWasMarked)
{
    WriteFile(host + "/Tree/a", "x");
    Unmark(mac + "/Tree", host + "/Tree");
    Unmark(mac + "/Tree/a", host + "/Tree/a");

    EXPECT_EQ(MarkTree(mac + "/Missing"), fnfErr);
    EXPECT_EQ(z_SetDateAndPermissionObjects(installer.block(), nullptr), -100);

    // The listing fails after the folder itself was marked.
    XcodFailNext("FSOpenIterator", ioErr);
    EXPECT_EQ(MarkTree(mac + "/Tree"), ioErr);
    EXPECT_EQ(MarkOf(mac + "/Tree", host + "/Tree"), Marked(kNobody, host + "/Tree"));
    EXPECT_EQ(HostStat(host + "/Tree/a").st_uid, kNobody);

    // The catalog information cannot be read: the item stays as it was.
    Unmark(mac + "/Tree", host + "/Tree");
    XcodFailNext("FSGetCatalogInfo", ioErr);
    EXPECT_EQ(MarkTree(mac + "/Tree"), ioErr);
    EXPECT_EQ(HostStat(host + "/Tree").st_uid, kNobody);

    // Without the host's stamp record there is nothing to mark with.
    Handle stamp = installer.block()->stampRecord;
    installer.block()->stampRecord = nullptr;
    EXPECT_EQ(MarkTree(mac + "/Tree/a"), -100);
    EXPECT_EQ(HostStat(host + "/Tree/a").st_uid, kNobody);
    installer.block()->stampRecord = stamp;
}

TEST_F(StampTest, AnUnprivilegedCallerGetsTheOwnerChangesErrno)
{
    WriteFile(host + "/mine", "x");
    Unmark(mac + "/mine", host + "/mine");
    ASSERT_EQ(chmod(system.scratch().c_str(), 0755), 0); // so that nobody reaches the root
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0)
            _exit(200);
        FSRef ref;
        if (FSPathMakeRef((const UInt8 *)(mac + "/mine").c_str(), &ref, nullptr) != noErr)
            _exit(201);
        _exit(z_SetDateAndPermission(installer.block(), &ref) & 0xFF);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), EPERM);
    // Dates and mode were set before the owner change failed.
    Mark expected = Marked(kNobody);
    expected.uid = kNobody;
    expected.gid = kNobody;
    EXPECT_EQ(MarkOf(mac + "/mine", host + "/mine"), expected);
}

} // namespace
