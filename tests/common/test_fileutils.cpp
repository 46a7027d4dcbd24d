// The install engine's small utilities on real folders: the directory item list (order,
// invisible items, errors, allocation failures), the ".DS_Store" test, install paths (with the
// refusal of a path that would be cut), the ids of "root" and "admin", the stamp date in UTC
// across zones and daylight-saving time, the creation-date comparison, catalog information with
// the owner change, and the OS version digits.
#include "test_uninstall_support.h"

#include "ZI_FileUtils.h"

#include <XcodDebug/XcodFail.h>
#include <XcodDebug/XcodSysCalls.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

using namespace uninstall_test;
using testkit::MakeDirs;
using testkit::WriteFile;

namespace
{

// Shared ground for the tests below: each one gets a fresh System, whose scratch() folder holds
// the files it makes, and a LiveCounts. Members are built in the order declared, so system is
// complete before counts exists. TearDown runs after the body of each test, while both are still
// alive, so a test must have disposed of its handles and used up or cleared its failure injections
// by then.
class FileUtilsTest : public testing::Test
{
  protected:
    System system;
    testkit::LiveCounts counts;
    void TearDown() override
    {
        // The result is the number of injections still armed, so a test that arms a failure its
        // call never reaches ends up failing here. Clearing also keeps such an injection from
        // hitting the next test.
        EXPECT_EQ(XcodFailClear(), 0) << "failure injections never used";
        EXPECT_EQ(counts.Describe(), "");
    }

    std::string PathOf(const FSRef &ref)
    {
        char path[0x8000];
        EXPECT_EQ(FSRefMakePath(&ref, reinterpret_cast<UInt8 *>(path), sizeof path), noErr);
        return path;
    }
};

// --- FSGetDirectoryItems ---

TEST_F(FileUtilsTest, DirectoryItemsOfAnEmptyFolderAreAnEmptyHandle)
{
    MakeDirs(system.scratch() + "/empty");
    FSRef folder = RefOf(system.scratch() + "/empty");
    FSRef **items = nullptr;
    // Both outputs start with values the call must not leave behind. An untouched count would
    // still read 99 and an untouched flag true, so the checks below prove that they were written.
    ItemCount count = 99;
    Boolean changed = true;
    ASSERT_EQ(FSGetDirectoryItems(&folder, &items, &count, &changed), noErr);
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(GetHandleSize(reinterpret_cast<Handle>(items)), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(changed);
    // Even with no items the caller owns a real handle of size 0 and has to dispose of it.
    DisposeHandle(reinterpret_cast<Handle>(items));
}

TEST_F(FileUtilsTest, DirectoryItemsListEveryItemInCatalogOrder)
{
    // 25 items over three batches of ten: files, folders, invisible ones, ".DS_Store".
    const std::string folder = system.scratch() + "/many";
    std::vector<std::string> names = {".DS_Store", ".hidden", "Sub", "sub2"};
    // Odd numbers get "File" and even ones "file", all with three digits. A plain byte-wise sort
    // would put File101 before file100, while the catalog order keeps them interleaved by number.
    // With the four names above this makes 25.
    for (int i = 0; i < 21; ++i)
        names.push_back((i % 2 ? "File" : "file") + std::to_string(100 + i));
    for (const auto &name : names) {
        // The prefix test finds "sub2" but is case-sensitive, so "Sub" needs its own comparison.
        // Each folder gets a child "inner", which would push the count past 25 if the listing went
        // down into subfolders.
        if (name.rfind("sub", 0) == 0 || name == "Sub")
            MakeDirs(folder + "/" + name + "/inner");
        else
            WriteFile(folder + "/" + name, name);
    }
    // Catalog order: case-insensitive, ties byte-wise.
    std::vector<std::string> expected = names;
    // Gives .DS_Store, .hidden, file100, File101 and so on to file120, then Sub, sub2. The
    // byte-wise comparison decides only between names that differ in nothing but case, which keeps
    // the order strict for std::sort.
    std::sort(expected.begin(), expected.end(), [](const std::string &a, const std::string &b) {
        int c = strcasecmp(a.c_str(), b.c_str());
        return c != 0 ? c < 0 : a < b;
    });

    FSRef ref = RefOf(folder);
    FSRef **items = nullptr;
    ItemCount count = 0;
    Boolean changed = true;
    ASSERT_EQ(FSGetDirectoryItems(&ref, &items, &count, &changed), noErr);
    ASSERT_EQ(count, 25u);
    // An FSRef takes 80 bytes, so the handle must be exactly 2000 bytes long: no room for the five
    // unused places of the third batch of ten may remain.
    EXPECT_EQ(GetHandleSize(reinterpret_cast<Handle>(items)), 25 * 80);
    EXPECT_FALSE(changed);
    for (ItemCount i = 0; i < count; ++i)
        EXPECT_EQ(PathOf((*items)[i]), folder + "/" + expected[i]) << "item " << i;
    DisposeHandle(reinterpret_cast<Handle>(items));
}

TEST_F(FileUtilsTest, DirectoryItemsFailuresLeaveNoHandle)
{
    const std::string folder = system.scratch() + "/f";
    // Fifteen items need two batches, ten and then five, so the rows below that fail a second call
    // have one to fail. At that point the first batch is already held and must be given up again.
    for (int i = 0; i < 15; ++i)
        WriteFile(folder + "/n" + std::to_string(i), "x");
    WriteFile(system.scratch() + "/plain", "x");
    FSRef folderRef = RefOf(folder);
    FSRef fileRef = RefOf(system.scratch() + "/plain");

    // One way for the listing to fail. When failCall is set, its nth call from then on returns
    // failResult; expected is what FSGetDirectoryItems must then hand back.
    struct Case {
        const char *name;
        const FSRef *ref;
        const char *failCall; // null: nothing made to fail
        int nth;
        OSErr failResult;
        OSErr expected;
    };
    const Case cases[] = {
        {"a file, not a folder", &fileRef, nullptr, 0, 0, errFSNotAFolder},
        {"no handle at all", &folderRef, "NewHandle", 1, memFullErr, memFullErr},
        {"second batch cannot be added", &folderRef, "SetHandleSize", 2, memFullErr, memFullErr},
        {"unreadable folder", &folderRef, "FSOpenIterator", 1, afpAccessDenied, afpAccessDenied},
        {"second bulk read fails", &folderRef, "FSGetCatalogInfoBulk", 2, ioErr, ioErr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each row, so that a leaked iterator or handle is reported under the row
        // that caused it.
        const long iterators = XcodLiveGet(kXcodCountIterators);
        const long handles = XcodLiveGet(kXcodCountHandles);
        // A non-null junk pointer and a count of 7 show that a failed call resets both outputs,
        // and does not merely leave them as they came. The pointer is never followed.
        FSRef **items = reinterpret_cast<FSRef **>(1);
        ItemCount count = 7;
        Boolean changed = false;
        if (c.failCall)
            XcodFailNth(c.failCall, c.nth, c.failResult);
        EXPECT_EQ(FSGetDirectoryItems(c.ref, &items, &count, &changed), c.expected);
        // Drops an injection that was not reached before the next row arms its own. The count it
        // returns is not looked at here; an injection that never fired shows up as a wrong result
        // code instead.
        XcodFailClear();
        EXPECT_EQ(items, nullptr);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(XcodLiveGet(kXcodCountIterators), iterators);
        EXPECT_EQ(XcodLiveGet(kXcodCountHandles), handles);
    }
}

// A missing output pointer is refused before anything is done: no handle is made, and the outputs
// that were passed keep their values (count stays 5). This differs from the failures above, which
// reset the handle pointer and the count.
TEST_F(FileUtilsTest, DirectoryItemsNeedEveryOutParameter)
{
    MakeDirs(system.scratch() + "/d");
    FSRef folder = RefOf(system.scratch() + "/d");
    FSRef **items = nullptr;
    ItemCount count = 5;
    Boolean changed = false;
    long handles = XcodLiveGet(kXcodCountHandles);
    EXPECT_EQ(FSGetDirectoryItems(&folder, &items, &count, nullptr), paramErr);
    EXPECT_EQ(FSGetDirectoryItems(&folder, &items, nullptr, &changed), paramErr);
    EXPECT_EQ(FSGetDirectoryItems(&folder, nullptr, &count, &changed), paramErr);
    EXPECT_EQ(items, nullptr);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(XcodLiveGet(kXcodCountHandles), handles);
}

// --- Paths ---

TEST_F(FileUtilsTest, DSStoreIsTheExactLastComponent)
{
    // Each false row defeats a looser test: ".DS_Store.bak" a prefix match, "x.DS_Store" a suffix
    // match, ".ds_store" a comparison that ignores case, and "/.DS_Store/x" a search anywhere in
    // the path.
    const struct {
        const char *path;
        bool expected;
    } cases[] = {
        {".DS_Store", true},
        {"/a/.DS_Store", true},
        {"/a/.DS_Store.bak", false},
        {"/a/.ds_store", false},
        {"/a/", false},
        {"/.DS_Store/x", false},
        {"/a/x.DS_Store", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(z_IsDSStore(c.path), c.expected) << c.path;
    EXPECT_FALSE(z_IsDSStore(nullptr));
}

TEST_F(FileUtilsTest, InstallPathIsTheFolderAsPassedAndTheLastComponent)
{
    // What is appended runs from the last slash of the source, slash included. "/src/a/file.txt"
    // therefore adds "/file.txt", a folder that already ends in a slash yields a double one, and a
    // source ending in a slash adds only "/".
    const struct {
        const char *source;
        const char *folder;
        const char *expected;
    } cases[] = {
        {"/src/a/file.txt", "/Library/X", "/Library/X/file.txt"},
        {"/src/a/file.txt", "/Library/X/", "/Library/X//file.txt"},
        {"/file.txt", "/L", "/L/file.txt"},
        {"/src/a/", "/L", "/L/"},
    };
    std::vector<char> result(0x8000);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        // Filling the whole buffer with a non-zero byte means the string comparison can pass only
        // if the call wrote its own terminator.
        result.assign(0x8000, 'Q');
        EXPECT_EQ(z_MakeInstallPath(c.source, c.folder, result.data()), noErr);
        EXPECT_STREQ(result.data(), c.expected);
    }
    // Without a slash there is no last component to take, so this is a parameter error, as a null
    // source or folder is.
    EXPECT_EQ(z_MakeInstallPath("no-slash", "/L", result.data()), paramErr);
    EXPECT_EQ(z_MakeInstallPath(nullptr, "/L", result.data()), paramErr);
    EXPECT_EQ(z_MakeInstallPath("/a", nullptr, result.data()), paramErr);
}

TEST_F(FileUtilsTest, InstallPathThatWouldBeCutIsRefused)
{
    // 0x7fff bytes is the most a path may hold.
    std::vector<char> result(0x8000);
    const std::string source = "/src/file.txt"; // appends "/file.txt", 9 bytes
    // 32758 bytes of folder plus the 9 appended make 32767, which with the terminator fills the
    // 0x8000-byte buffer exactly.
    const std::string fits(0x7fff - 9, 'f');
    EXPECT_EQ(z_MakeInstallPath(source.c_str(), fits.c_str(), result.data()), noErr);
    EXPECT_EQ(strlen(result.data()), 0x7fffu);
    EXPECT_EQ(std::string(result.data()).substr(fits.size()), "/file.txt");

    // One byte more than above: 32759 + 9 = 32768, which leaves no room for the terminator.
    const std::string tooLong(0x7fff - 8, 'f');
    EXPECT_EQ(z_MakeInstallPath(source.c_str(), tooLong.c_str(), result.data()), errFSNameTooLong);
    EXPECT_STREQ(result.data(), "");
    // Here the folder is longer than the buffer by itself (32778 bytes), so its length has to be
    // checked before it is copied, not just the length of the sum.
    const std::string folderAlone(0x8000 + 10, 'f');
    EXPECT_EQ(z_MakeInstallPath(source.c_str(), folderAlone.c_str(), result.data()),
              errFSNameTooLong);
    EXPECT_STREQ(result.data(), "");
}

// --- Owner and group ---

TEST_F(FileUtilsTest, RootAndAdminIdsAreLookedUpOnceAndKept)
{
    EXPECT_EQ(GET_ROOT_UID(), 0u);
    ASSERT_NE(g_pwd_root, nullptr);
    // getpwnam may reuse the same static storage for each result, so a cache that merely kept the
    // returned pointer could turn into "nobody" after the next look-up. The name is checked as
    // well as the pointer for that reason.
    struct passwd *cached = g_pwd_root;
    // Later look-ups of other accounts must not change what the cache says.
    struct passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    EXPECT_EQ(GET_ROOT_UID(), 0u);
    EXPECT_EQ(g_pwd_root, cached);
    EXPECT_STREQ(g_pwd_root->pw_name, "root");

    struct group *admin = getgrnam("admin");
    // The id is copied out at once, because the look-ups that follow may overwrite what admin
    // points to. A machine without an "admin" group is accepted too: the id is then -1 and the
    // cache stays null.
    gid_t expected = admin != nullptr ? admin->gr_gid : (gid_t)-1;
    EXPECT_EQ(GET_ADMIN_GID(), expected);
    EXPECT_EQ(g_grp_admin != nullptr, admin != nullptr);
    getgrnam("root");
    EXPECT_EQ(GET_ADMIN_GID(), expected);
}

TEST_F(FileUtilsTest, AdminComesFromTheGroupFileAndIsKeptOnceFound)
{
    testkit::ScratchDir dir;
    std::string groups = dir / "group";
    testkit::EnvSetting file("XCOD_GROUP_FILE", groups.c_str());
    // The cache is shared by the whole process and an earlier test may have filled it. It is
    // emptied so that the look-up really reads the file named above, and put back at the end so
    // that later tests do not see the group 4321.
    struct group *saved = g_grp_admin;
    g_grp_admin = NULL;
    // Missing, then without "admin": no group, and nothing is kept.
    EXPECT_EQ(GET_ADMIN_GID(), (gid_t)-1);
    testkit::WriteFile(groups, "root:x:0:\nstaff:x:20:alice,bob\n");
    EXPECT_EQ(GET_ADMIN_GID(), (gid_t)-1);
    EXPECT_EQ(g_grp_admin, nullptr);
    // Once it is there, it is found and kept, whatever the file says later.
    testkit::WriteFile(groups, "root:x:0:\nadmin:x:4321:root,alice\n");
    EXPECT_EQ(GET_ADMIN_GID(), (gid_t)4321);
    ASSERT_NE(g_grp_admin, nullptr);
    // The member list has to be kept along with the id; alice is the second member after root.
    EXPECT_STREQ(g_grp_admin->gr_mem[1], "alice");
    testkit::WriteFile(groups, "admin:x:99:\n");
    EXPECT_EQ(GET_ADMIN_GID(), (gid_t)4321);
    g_grp_admin = saved;
}

// --- Dates ---

// Local seconds since 1904 of a wall-clock date.
UInt32 Seconds1904(int year, int month, int day, int hour, int minute, int second)
{
    // With a null time zone the date is converted as if it were UTC, so the digits of the wall
    // clock go in unchanged whatever TZ says. 1 March 2010, 10:00, gives 289130400 seconds since
    // 2001, plus 3061152000 makes 3350282400, which fits UInt32 but would not fit a signed 32-bit
    // value.
    CFGregorianDate date = {year,        (SInt8)month,  (SInt8)day,
                            (SInt8)hour, (SInt8)minute, (double)second};
    return (UInt32)(CFGregorianDateGetAbsoluteTime(date, nullptr) +
                    kCFAbsoluteTimeIntervalSince1904);
}

TEST_F(FileUtilsTest, LocalTimeBecomesUTCWithTheRuleOfThatWallTime)
{
    // Zones with daylight-saving time appear with a January and a July date, so applying one fixed
    // offset, or today's, to both would fail. New York's offsets are negative: 12:00 in January
    // becomes 17:00 UTC.
    const struct {
        const char *zone;
        UInt32 local;
        long offset; // local - UTC
    } cases[] = {
        {"Asia/Tokyo", Seconds1904(2009, 1, 15, 12, 0, 0), 9 * 3600},
        {"Asia/Tokyo", Seconds1904(2009, 7, 15, 12, 0, 0), 9 * 3600},
        {"Europe/Berlin", Seconds1904(2009, 1, 15, 12, 0, 0), 3600},
        {"Europe/Berlin", Seconds1904(2009, 7, 15, 12, 0, 0), 7200},
        {"America/New_York", Seconds1904(2009, 1, 15, 12, 0, 0), -5 * 3600},
        {"America/New_York", Seconds1904(2009, 7, 15, 12, 0, 0), -4 * 3600},
        {"UTC", Seconds1904(2009, 7, 15, 12, 0, 0), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.local));
        testkit::EnvSetting tz("TZ", c.zone);
        EXPECT_EQ(zGetLocalTime(c.local), (UInt32)((long)c.local - c.offset));
    }
}

TEST_F(FileUtilsTest, CreationDateAgainstTheStampDate)
{
    testkit::EnvSetting tz("TZ", "Asia/Tokyo");
    const UInt32 stampLocal = Seconds1904(2010, 3, 1, 10, 0, 0);
    // Tokyo keeps one offset all year, so the stamp of 10:00 local is 01:00 UTC. The installer
    // below is given the local value, and z_CompCreateDate has to convert it before comparing.
    const UInt32 stampUTC = stampLocal - 9 * 3600;
    Installer installer(system.scratch() + "/installer", stampLocal);
    const std::string file = system.scratch() + "/item";
    WriteFile(file, "x");
    FSRef ref = RefOf(file);

    // 2 means the item is newer than the stamp, 1 older and 0 the same second. In the last row the
    // creation date equals the stamp's unconverted local seconds, so a comparison that forgot the
    // conversion would answer 0 instead of 2.
    const struct {
        long delta;
        SInt32 expected;
    } cases[] = {{1, 2}, {-1, 1}, {0, 0}, {9 * 3600, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.delta);
        FSCatalogInfo info;
        ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoCreateDate, &info, nullptr, nullptr, nullptr),
                  noErr);
        info.createDate.lowSeconds = (UInt32)(stampUTC + c.delta);
        ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoCreateDate, &info), noErr);
        EXPECT_EQ(z_CompCreateDate(installer.block(), &ref), c.expected);
    }

    // An item that has gone, or a block without a usable stamp record.
    XCodParamBlock bare;
    // The item still exists during these checks, so the -1 comes from the block alone: first a
    // null stamp record, then one of 69 zero bytes, then no block at all. The file is removed only
    // afterwards, for the opposite case.
    memset(&bare, 0, sizeof bare);
    EXPECT_EQ(z_CompCreateDate(&bare, &ref), -1);
    bare.stampRecord = NewHandleClear(69);
    EXPECT_EQ(z_CompCreateDate(&bare, &ref), -1);
    DisposeHandle(bare.stampRecord);
    EXPECT_EQ(z_CompCreateDate(nullptr, &ref), -1);
    ASSERT_EQ(unlink(file.c_str()), 0);
    EXPECT_EQ(z_CompCreateDate(installer.block(), &ref), -1);
}

// --- Catalog information with owner and group ---

TEST_F(FileUtilsTest, CatalogInfoChangesOwnerOnlyWhenAsked)
{
    const std::string file = system.scratch() + "/owned";
    WriteFile(file, "x");
    ASSERT_EQ(chown(file.c_str(), 0, 0), 0);
    FSRef ref = RefOf(file);

    struct Case {
        const char *name;
        FSCatalogInfoBitmap which;
        UInt32 uid, gid;
        uid_t expectUid;
        gid_t expectGid;
    };
    // The rows build on each other, since the file keeps the owner the previous row gave it:
    // "group only" expects user 1234 because "user only" set it just before. An id of -1 leaves
    // that id as it is. Reordering the rows changes what they must expect.
    const Case cases[] = {
        {"no permissions in the bitmap", kFSCatInfoNodeFlags, 1234, 5678, 0, 0},
        {"both ids -1", kFSCatInfoPermissions, (UInt32)-1, (UInt32)-1, 0, 0},
        {"user only", kFSCatInfoPermissions, 1234, (UInt32)-1, 1234, 0},
        {"group only", kFSCatInfoPermissions, (UInt32)-1, 5678, 1234, 5678},
        {"both", kFSCatInfoPermissions, 4321, 8765, 4321, 8765},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FSCatalogInfo info;
        ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoGettableInfo, &info, nullptr, nullptr, nullptr),
                  noErr);
        FSPermissionInfo *permissions = reinterpret_cast<FSPermissionInfo *>(info.permissions);
        permissions->userID = c.uid;
        permissions->groupID = c.gid;
        // Only the permission bits are replaced; the file type bits above 07777 stay as they were
        // read.
        permissions->mode = (permissions->mode & ~07777) | 0750;
        EXPECT_EQ(z_FSSetCatalogInfo(&ref, c.which, &info), 0);
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.expectUid);
        EXPECT_EQ(st.st_gid, c.expectGid);
        // The first row also passes mode 0750, but without the permissions bit nothing promises
        // that it is applied, so the mode is checked only in the other rows.
        if (c.which & kFSCatInfoPermissions) {
            EXPECT_EQ(st.st_mode & 07777, 0750u);
        }
    }
}

TEST_F(FileUtilsTest, CatalogInfoOnALinkChangesTheLinkAndNotItsTarget)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to give a file another owner";
    const std::string target = system.scratch() + "/target", link = system.scratch() + "/link";
    WriteFile(target, "x");
    ASSERT_EQ(chown(target.c_str(), 0, 0), 0);
    ASSERT_EQ(symlink("target", link.c_str()), 0);
    FSRef ref;
    // Without this option the reference would name the target, and the test would change the very
    // file it wants left alone.
    ASSERT_EQ(FSPathMakeRefWithOptions(reinterpret_cast<const UInt8 *>(link.c_str()),
                                       kFSPathMakeRefDoNotFollowLeafSymlink, &ref, nullptr),
              noErr);
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoGettableInfo, &info, nullptr, nullptr, nullptr),
              noErr);
    FSPermissionInfo *permissions = reinterpret_cast<FSPermissionInfo *>(info.permissions);
    permissions->userID = 4321;
    permissions->groupID = 8765;

    EXPECT_EQ(z_FSSetCatalogInfo(&ref, kFSCatInfoPermissions, &info), 0);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    // lstat reads the link itself, while the stat above followed it to the target. Both are needed
    // to show that the new ids went to the one and not to the other.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 8765u);
}

TEST_F(FileUtilsTest, CatalogInfoReportsEachFailureInItsOwnChannel)
{
    const std::string file = system.scratch() + "/f";
    WriteFile(file, "x");
    FSRef ref = RefOf(file);
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoGettableInfo, &info, nullptr, nullptr, nullptr),
              noErr);
    FSPermissionInfo *permissions = reinterpret_cast<FSPermissionInfo *>(info.permissions);
    permissions->userID = 1234;
    permissions->groupID = (UInt32)-1;

    // The three failures come from successive depths: the catalog call, the owner change after it,
    // and the system call beneath that. The first two come back as Mac error codes, the last as
    // the plain errno value. In all three the file must not end up owned by 1234, so a failed
    // catalog call may not be followed by the owner change.
    XcodFailNext("FSSetCatalogInfo", wPrErr);
    EXPECT_EQ(z_FSSetCatalogInfo(&ref, kFSCatInfoPermissions, &info), wPrErr);
    XcodFailNext("XcodFSChangeOwner", fnfErr);
    EXPECT_EQ(z_FSSetCatalogInfo(&ref, kFSCatInfoPermissions, &info), fnfErr);
    ASSERT_EQ(XcodSysFailNth("fchownat", 1, EPERM), 0);
    EXPECT_EQ(z_FSSetCatalogInfo(&ref, kFSCatInfoPermissions, &info), EPERM);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_NE(st.st_uid, 1234u);

    // With no owner to set, the owner change is not called: it would fail here.
    struct Case {
        const char *name;
        FSCatalogInfoBitmap which;
        UInt32 uid, gid;
    };
    const Case cases[] = {
        {"both ids -1", kFSCatInfoPermissions, (UInt32)-1, (UInt32)-1},
        {"no permissions in the bitmap", kFSCatInfoNodeFlags, 1234, 5678},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        permissions->userID = c.uid;
        permissions->groupID = c.gid;
        XcodFailNext("XcodFSChangeOwner", EPERM);
        EXPECT_EQ(z_FSSetCatalogInfo(&ref, c.which, &info), 0);
        // One injection still armed proves that XcodFSChangeOwner was never called. Clearing it
        // here also lets the check in TearDown find none.
        EXPECT_EQ(XcodFailClear(), 1);
    }
}

// --- OS version digits ---

TEST_F(FileUtilsTest, OSVersionDigits)
{
    // Exactly four digits, 0-9 or lowercase a-f, are read as one hexadecimal number: "1050" is
    // 0x1050, that is 4096 + 80 = 4176. Other lengths, uppercase letters, dots and spaces give 0,
    // which a caller cannot tell from a valid "0000".
    const struct {
        const char *text;
        SInt32 expected;
    } cases[] = {
        {"1040", 0x1040}, {"1050", 4176}, {"1070", 0x1070}, {"10a5", 0x10a5}, {"ffff", 0xffff},
        {"0000", 0},      {"105", 0},     {"10.5", 0},      {"1A50", 0},      {"10500", 0},
        {"", 0},          {"10 5", 0},    {"1g50", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(z_ConvertOSVersionHexToDec(c.text), c.expected) << c.text;
    EXPECT_EQ(z_ConvertOSVersionHexToDec(nullptr), 0);
}

} // namespace
