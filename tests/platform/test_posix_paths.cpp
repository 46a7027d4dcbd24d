// The posix door: settings, the mapping of Mac paths onto the emulated startup volume, escapes
// that must stay inside it (with the kernel's openat2 and with the user-space walk), host paths
// named by the layer's walk, and the path-taking calls, owner changes and group file under kernel
// failures.
#include <XcodDebug/XcodFail.h>
#include <XcodDebug/XcodSysCalls.h>
#include <CoreServices/CoreServices.h>
#include <posix/XcodPaths.h>
#include <posix/XcodPosix.h>

#include <gtest/gtest.h>
#include <testkit.h>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{

using testkit::EnvSetting;

TEST(PosixSettings, SystemVersion)
{
    struct Row {
        const char *value;
        int rc;
        UInt32 version;
    } rows[] = {{nullptr, 0, 0x1070}, {"0x1068", 0, 0x1068}, {"4176", 0, 4176},
                {"fail", -1, 0},      {"10.5", -1, 0},       {"", 0, 0x1070}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.value ? row.value : "(unset)");
        EnvSetting s("XCOD_SYSTEM_VERSION", row.value);
        UInt32 v = 0;
        ASSERT_EQ(XPSystemVersion(&v), row.rc);
        if (row.rc == 0) {
            EXPECT_EQ(v, row.version);
        }
    }
}

// Whatever happens to the environment between two reads, the second sees it: the value replaced,
// removed, added when it was not there, other variables added or removed around it, the same
// value put back.
TEST(PosixSettings, EveryChangeOfTheEnvironmentIsSeen)
{
    const char *kName = "XCOD_SYSTEM_REGION";
    auto region = []() {
        SInt16 r = -999;
        return XPSystemRegion(&r) == 0 ? (int)r : -1;
    };
    EnvSetting start(kName, nullptr);
    EnvSetting before("XCOD_TEST_BEFORE", "b");
    EXPECT_EQ(region(), -1);
    EXPECT_EQ(region(), -1);
    ASSERT_EQ(setenv(kName, "3", 1), 0);
    EXPECT_EQ(region(), 3) << "added while it was not there";
    ASSERT_EQ(setenv(kName, "4", 1), 0);
    EXPECT_EQ(region(), 4) << "replaced";
    ASSERT_EQ(unsetenv("XCOD_TEST_BEFORE"), 0);
    EXPECT_EQ(region(), 4) << "an entry before it removed";
    ASSERT_EQ(setenv("XCOD_TEST_AFTER", "a", 1), 0);
    EXPECT_EQ(region(), 4) << "an entry added after it";
    ASSERT_EQ(setenv(kName, "3", 1), 0);
    EXPECT_EQ(region(), 3) << "an earlier value put back";
    ASSERT_EQ(unsetenv(kName), 0);
    EXPECT_EQ(region(), -1) << "removed";
    ASSERT_EQ(unsetenv("XCOD_TEST_AFTER"), 0);
    ASSERT_EQ(setenv(kName, "5", 1), 0);
    EXPECT_EQ(region(), 5) << "one entry removed and it added: as many entries as before";
    static char entry[] = "XCOD_SYSTEM_REGION=6";
    ASSERT_EQ(putenv(entry), 0);
    EXPECT_EQ(region(), 6) << "put in by putenv";
    ASSERT_EQ(unsetenv(kName), 0);
    EXPECT_EQ(region(), -1);
    // Every thread reads the environment as it is.
    ASSERT_EQ(setenv(kName, "7", 1), 0);
    int other = 0;
    std::thread reader([&]() { other = region(); });
    reader.join();
    EXPECT_EQ(other, 7);
    EXPECT_EQ(region(), 7);
    ASSERT_EQ(unsetenv(kName), 0);
    EXPECT_EQ(region(), -1);
}

// glibc's setenv hands back a string it made before for the same NAME=value and keeps the array in
// place: removing the last entry, adding XCOD_ROOT, removing another and putting the last back
// leaves the array, its count and its last entry as they were, with XCOD_ROOT now set.
TEST(PosixSettings, ARootAddedAmongReusedEntriesIsSeen)
{
    testkit::ScratchDir scratch;
    EnvSetting root("XCOD_ROOT", nullptr);
    EnvSetting a("XCOD_TEST_A", nullptr);
    EnvSetting c("XCOD_TEST_C", nullptr);
    ASSERT_EQ(setenv("XCOD_TEST_A", "a", 1), 0);
    ASSERT_EQ(setenv("XCOD_TEST_C", "c", 1), 0);
    EXPECT_EQ(XPRootSetting(), nullptr);
    ASSERT_EQ(unsetenv("XCOD_TEST_C"), 0);
    ASSERT_EQ(setenv("XCOD_ROOT", scratch.path().c_str(), 1), 0);
    ASSERT_EQ(unsetenv("XCOD_TEST_A"), 0);
    ASSERT_EQ(setenv("XCOD_TEST_C", "c", 1), 0);
    ASSERT_STREQ(getenv("XCOD_ROOT"), scratch.path().c_str());
    EXPECT_NE(XPRootSetting(), nullptr) << "XCOD_ROOT is set, the setting says it is not";
    EXPECT_STREQ(XPRootSetting(), scratch.path().c_str());
}

// A string given to putenv is the caller's: changed in place, it changes the setting, for the File
// Manager's kept root as for the posix door.
TEST(PosixSettings, ARootChangedInAPutenvStringIsSeen)
{
    testkit::ScratchDir one, two;
    testkit::WriteFile(one / "Library/only-in-one", "1");
    testkit::WriteFile(two / "Library/only-in-two", "2");
    EnvSetting root("XCOD_ROOT", nullptr);
    ASSERT_EQ(one.path().size(), two.path().size());
    static char entry[4096];
    snprintf(entry, sizeof entry, "XCOD_ROOT=%s", one.path().c_str());
    ASSERT_EQ(putenv(entry), 0);
    FSRef ref;
    ASSERT_EQ(FSPathMakeRef((const UInt8 *)"/Library/only-in-one", &ref, nullptr), noErr);
    snprintf(entry, sizeof entry, "XCOD_ROOT=%s", two.path().c_str());
    ASSERT_STREQ(getenv("XCOD_ROOT"), two.path().c_str());
    int fd = XPOpen("/Library/only-in-two", O_RDONLY, 0);
    EXPECT_GE(fd, 0) << "the posix door walks the new root";
    if (fd >= 0)
        close(fd);
    EXPECT_EQ(FSPathMakeRef((const UInt8 *)"/Library/only-in-two", &ref, nullptr), noErr)
        << "the File Manager does not find a file of the root XCOD_ROOT names now";
    EXPECT_NE(FSPathMakeRef((const UInt8 *)"/Library/only-in-one", &ref, nullptr), noErr)
        << "the File Manager still finds a file of the old root";
    ASSERT_EQ(unsetenv("XCOD_ROOT"), 0); // out of the environment before the string goes
}

TEST(PosixSettings, EncodingLoginAndUser)
{
    {
        EnvSetting s("XCOD_SYSTEM_ENCODING", "macjapanese");
        EXPECT_STREQ(XPSystemEncodingName(), "macjapanese");
    }
    {
        EnvSetting s("XCOD_SYSTEM_ENCODING", "klingon");
        EXPECT_STREQ(XPSystemEncodingName(), "macroman");
    }
    {
        EnvSetting s("XCOD_LOGIN", "alice");
        EXPECT_STREQ(XPGetLogin(), "alice");
        EXPECT_STREQ(XPUserName(), "alice");
        char home[64];
        ASSERT_EQ(XPUserHomePath(home, sizeof home), 0);
        EXPECT_STREQ(home, "/Users/alice");
        EXPECT_EQ(XPUserHomePath(home, 5), -1);
        EXPECT_EQ(errno, ERANGE);
    }
    {
        // An empty login means none: the password entry of the real user id names the user.
        EnvSetting s("XCOD_LOGIN", "");
        EXPECT_EQ(XPGetLogin(), nullptr);
        ASSERT_NE(XPUserName(), nullptr);
        EXPECT_GT(strlen(XPUserName()), 0u);
    }
    {
        EnvSetting s("XCOD_LAUNCHCTL", "/opt/tools/launchctl");
        EXPECT_STREQ(XPLaunchctlTool(), "/opt/tools/launchctl");
    }
    EnvSetting s("XCOD_LAUNCHCTL", nullptr);
    EXPECT_STREQ(XPLaunchctlTool(), "launchctl");
}

class EmulatedRoot : public ::testing::TestWithParam<bool>
{
  protected:
    testkit::ScratchDir scratch;
    EnvSetting root{"XCOD_ROOT", scratch.path().c_str()};

    void SetUp() override
    {
        XcodFailClear();
        testkit::WriteFile(scratch / "Library/Printers/a.txt", "inside");
        testkit::WriteFile(scratch / "etc/passwd", "emulated");
        testkit::MakeDirs(scratch / "Users/alice");
    }
    void TearDown() override { EXPECT_EQ(XcodFailClear(), 0) << "failure injections never used"; }

    // The kernel's in-root resolution, or (parameter true) the user-space walk.
    void Arm()
    {
        if (GetParam())
            XcodFailNext("openat2", ENOSYS);
    }

    std::string Read(const char *mac)
    {
        Arm();
        int fd = XPOpen(mac, O_RDONLY, 0);
        if (fd < 0)
            return "errno " + std::to_string(errno);
        char buf[64];
        ssize_t n = read(fd, buf, sizeof buf);
        close(fd);
        return std::string(buf, n > 0 ? (size_t)n : 0);
    }
};

TEST_P(EmulatedRoot, EscapesStayInside)
{
    ASSERT_EQ(symlink("/etc/passwd", (scratch / "Library/abs").c_str()), 0);
    ASSERT_EQ(symlink("../../../../../../etc/passwd", (scratch / "Library/rel").c_str()), 0);
    ASSERT_EQ(symlink("/Users", (scratch / "Library/users").c_str()), 0);
    struct Row {
        const char *mac;
        const char *content;
    } rows[] = {
        {"/Library/Printers/a.txt", "inside"},
        {"//Library/./Printers//a.txt", "inside"},
        {"/Library/../../../etc/passwd", "emulated"},
        {"/Library/abs", "emulated"},
        {"/Library/rel", "emulated"},
        {"/Users/../Library/Printers/a.txt", "inside"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.mac);
        EXPECT_EQ(Read(row.mac), row.content);
    }
    char host[PATH_MAX];
    ASSERT_EQ(XPHostPath("/Library/users/alice", host, sizeof host), 0);
    char real[PATH_MAX];
    ASSERT_NE(realpath((scratch / "Users/alice").c_str(), real), nullptr);
    EXPECT_STREQ(host, real);
    // A missing path, and a component that is a file.
    EXPECT_EQ(Read("/Library/nothing"), "errno " + std::to_string(ENOENT));
    EXPECT_EQ(Read("/Library/Printers/a.txt/x"), "errno " + std::to_string(ENOTDIR));
}

TEST_P(EmulatedRoot, CreatesAndRefusesLikeOpen)
{
    Arm();
    int fd = XPOpen("/Library/new.txt", O_CREAT | O_EXCL | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(testkit::Exists(scratch / "Library/new.txt"));
    Arm();
    EXPECT_EQ(XPOpen("/Library/new.txt", O_CREAT | O_EXCL | O_WRONLY, 0600), -1);
    EXPECT_EQ(errno, EEXIST);
    // O_NOFOLLOW on a final link; O_CREAT | O_EXCL does not create a dangling link's target.
    ASSERT_EQ(symlink("new.txt", (scratch / "Library/ln").c_str()), 0);
    ASSERT_EQ(symlink("/Library/target", (scratch / "Library/dangling").c_str()), 0);
    Arm();
    EXPECT_EQ(XPOpen("/Library/dangling", O_CREAT | O_EXCL | O_WRONLY, 0600), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(testkit::Exists(scratch / "Library/target"));
    Arm();
    fd = XPOpen("/Library/dangling", O_CREAT | O_WRONLY, 0600); // the target, inside the root
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(testkit::Exists(scratch / "Library/target"));
    Arm();
    EXPECT_EQ(XPOpen("/Library/ln", O_RDONLY | O_NOFOLLOW, 0), -1);
    EXPECT_EQ(errno, ELOOP);
}

INSTANTIATE_TEST_SUITE_P(Resolution, EmulatedRoot, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "UserSpaceWalk" : "Openat2";
                         });

TEST(PosixPaths, MacAndHostPaths)
{
    testkit::ScratchDir scratch;
    char real[PATH_MAX];
    ASSERT_NE(realpath(scratch.path().c_str(), real), nullptr);
    std::string root = real;
    EnvSetting s("XCOD_ROOT", (root + "/").c_str());
    struct Row {
        std::string host;
        std::string mac;
    } rows[] = {
        {root + "/Library/Printers", "/Library/Printers"},
        {root + "/Users", "/Users"},
        {root, "/"},
        {root + "/Libraryx", root + "/Libraryx"},
        {root + "/etc/hosts", root + "/etc/hosts"},
        {"/tmp/x", "/tmp/x"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.host);
        char out[PATH_MAX];
        ASSERT_EQ(XPMacPath(row.host.c_str(), out, sizeof out), 0);
        EXPECT_EQ(out, row.mac);
    }
    char out[PATH_MAX];
    ASSERT_EQ(XPMapPath("/Library/Printers/new", out, sizeof out), 0);
    EXPECT_EQ(out, root + "/Library/Printers/new");
    ASSERT_EQ(XPMapPath("/usr/bin/true", out, sizeof out), 0);
    EXPECT_STREQ(out, "/usr/bin/true");
    // ".." never climbs above the root: the host path handed to a tool stays inside it.
    struct MapRow {
        const char *mac;
        std::string host;
    } maps[] = {
        {"/Library/../../etc/passwd", root + "/etc/passwd"},
        {"/Users/a/../../../..", root},
        {"/Library/x/../y", root + "/Library/y"},
    };
    for (const MapRow &row : maps) {
        SCOPED_TRACE(row.mac);
        ASSERT_EQ(XPMapPath(row.mac, out, sizeof out), 0);
        EXPECT_EQ(out, row.host);
    }
    EXPECT_EQ(XPMacPath("/tmp/abc", out, 4), -1);
    EXPECT_EQ(errno, ERANGE);

    EXPECT_TRUE(XPIsOnStartupVolume("/Library"));
    EXPECT_TRUE(XPIsOnStartupVolume("//Volumes/x"));
    EXPECT_FALSE(XPIsOnStartupVolume("/Libraryx"));
    EXPECT_FALSE(XPIsOnStartupVolume("/tmp/../Library"));

    // Without XCOD_ROOT the host's / is the startup volume.
    EnvSetting unset("XCOD_ROOT", nullptr);
    ASSERT_EQ(XPMapPath("/Library/x", out, sizeof out), 0);
    EXPECT_STREQ(out, "/Library/x");
}

// The host path of what a Mac path names comes from the layer's own walk (no /proc): links are
// followed inside the root, which is named as its setting names it (here through a link to it),
// and a path off the startup volume (relative ones from the working folder) as the kernel would.
// A failure of the kernel's calls on the way (injected through the call table) is answered.
TEST(PosixPaths, HostPathsAreNamedByTheLayersWalk)
{
    testkit::ScratchDir scratch;
    char real[PATH_MAX];
    ASSERT_NE(realpath(scratch.path().c_str(), real), nullptr);
    const std::string top = real;
    testkit::MakeDirs(scratch / "root/Users/alice");
    testkit::MakeDirs(scratch / "root/Library/Printers");
    testkit::MakeDirs(scratch / "host/dir");
    testkit::WriteFile(scratch / "root/Library/Printers/f", "x");
    ASSERT_EQ(symlink("root", (scratch / "rootlink").c_str()), 0);
    ASSERT_EQ(symlink("/Users/alice", (scratch / "root/Library/home").c_str()), 0);
    ASSERT_EQ(symlink("../../..", (scratch / "root/Library/Printers/up").c_str()), 0);
    ASSERT_EQ(symlink("loop", (scratch / "root/Library/loop").c_str()), 0);
    ASSERT_EQ(symlink("dir", (scratch / "host/link").c_str()), 0);
    EnvSetting setting("XCOD_ROOT", (scratch / "rootlink").c_str());
    const std::string root = scratch / "rootlink";
    const std::string hostDir = scratch / "host";
    ASSERT_EQ(chdir(hostDir.c_str()), 0);
    struct Row {
        std::string mac;
        std::string host; // "" when it fails
        int err;
    } rows[] = {
        {"/", root, 0},
        {"/Library/home", root + "/Users/alice", 0},
        {"/Library/Printers/up/Users/../Library/Printers/f", root + "/Library/Printers/f", 0},
        {"/Users/alice/../../../..", root, 0},
        {hostDir + "/link/.", top + "/host/dir", 0},
        {"link/../dir", top + "/host/dir", 0},
        {"/Library/nothing", "", ENOENT},
        {"/Library/Printers/f/x", "", ENOTDIR},
        {"/Library/loop", "", ELOOP},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.mac);
        char out[PATH_MAX];
        errno = 0;
        if (row.err == 0) {
            ASSERT_EQ(XPHostPath(row.mac.c_str(), out, sizeof out), 0) << strerror(errno);
            EXPECT_EQ(out, row.host);
        } else {
            EXPECT_EQ(XPHostPath(row.mac.c_str(), out, sizeof out), -1);
            EXPECT_EQ(errno, row.err);
        }
    }
    // The root's real path maps back to Mac paths as the one its setting gives.
    char mac[PATH_MAX];
    ASSERT_EQ(XPMacPath((top + "/root/Library/Printers").c_str(), mac, sizeof mac), 0);
    EXPECT_STREQ(mac, "/Library/Printers");

    const struct {
        const char *mac;
        const char *call;
        int nth;
        int err;
    } kFaults[] = {
        {"/Library/Printers/f", "openat", 1, EMFILE},
        {"/Library/Printers/f", "openat", 4, EACCES},
        {"/Library/home", "readlinkat", 1, EIO},
        {"/Library/Printers/f", "statx", 1, EIO},
        {"link", "getcwd", 1, EACCES},
    };
    for (const auto &fault : kFaults) {
        SCOPED_TRACE(std::string(fault.mac) + " " + fault.call);
        ASSERT_EQ(XcodSysFailNth(fault.call, fault.nth, fault.err), 0);
        char out[PATH_MAX];
        errno = 0;
        EXPECT_EQ(XPHostPath(fault.mac, out, sizeof out), -1);
        EXPECT_EQ(errno, fault.err);
        EXPECT_EQ(XcodSysFailClear(), 0) << "the failure reached the walk";
    }
    char out[8];
    EXPECT_EQ(XPHostPath("/Library/Printers/f", out, sizeof out), -1);
    EXPECT_EQ(errno, ERANGE);
    ASSERT_EQ(chdir("/"), 0);
}

// Owner changes and the group file under failures of the kernel's calls (injected through the
// call table): the call answers the error and the owner, or the caller's group entry, stays as it
// was.
TEST(PosixCalls, OwnersAndGroupsAnswerKernelFailures)
{
    testkit::ScratchDir scratch;
    EnvSetting s("XCOD_ROOT", scratch.path().c_str());
    testkit::WriteFile(scratch / "Library/f", "x");
    const std::string file = scratch / "Library/f";
    const uid_t owner = getuid() == 0 ? 4242 : getuid();
    const struct {
        const char *what;
        int (*change)(const char *, uid_t, gid_t);
        const char *call;
        int nth;
        int err;
    } kFaults[] = {
        {"XPLchown", XPLchown, "fchownat", 1, EPERM},
        {"XPChownRegularFile", XPChownRegularFile, "fchownat", 1, EPERM},
        {"XPChownRegularFile", XPChownRegularFile, "statx", 1, EIO},
    };
    struct stat st;
    for (const auto &fault : kFaults) {
        SCOPED_TRACE(std::string(fault.what) + " " + fault.call);
        ASSERT_EQ(XcodSysFailNth(fault.call, fault.nth, fault.err), 0);
        errno = 0;
        int rc = fault.change("/Library/f", owner, (gid_t)-1);
        EXPECT_EQ(XcodSysFailClear(), 0) << "the failure reached the call";
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(errno, fault.err);
        EXPECT_EQ(st.st_uid, getuid());
    }
    ASSERT_EQ(XPChownRegularFile("/Library/f", owner, (gid_t)-1), 0);
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, owner);

    // A file reached through a linked folder is not handed over, whether the kernel resolves the
    // path with links refused or (no openat2) a walk of its components does; the file named
    // directly is.
    testkit::MakeDirs(scratch / "Users/u");
    ASSERT_EQ(symlink("../../Library", (scratch / "Users/u/Library").c_str()), 0);
    ASSERT_EQ(chown(file.c_str(), 0, 0), 0);
    for (bool walk : {false, true}) {
        SCOPED_TRACE(walk ? "component walk" : "openat2");
        for (const char *path : {"/Users/u/Library/f", "/Library/f"}) {
            SCOPED_TRACE(path);
            const bool direct = std::string(path) == "/Library/f";
            unsigned long before = XcodSysCallCount("openat2");
            ASSERT_EQ(XPChownRegularFile(path, 0, (gid_t)-1), direct ? 0 : -1);
            // The last openat2 of the call is its check of the path.
            unsigned long calls = XcodSysCallCount("openat2") - before;
            if (walk) {
                ASSERT_EQ(XcodSysFailNth("openat2", (int)calls, ENOSYS), 0);
            }
            errno = 0;
            int rc = XPChownRegularFile(path, owner, (gid_t)-1);
            EXPECT_EQ(XcodSysFailClear(), 0);
            EXPECT_EQ(rc, direct ? 0 : -1);
            if (!direct) {
                EXPECT_EQ(errno, ELOOP);
            }
            ASSERT_EQ(stat(file.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, direct ? owner : 0u);
            ASSERT_EQ(chown(file.c_str(), 0, 0), 0);
        }
    }

    testkit::WriteFile(scratch / "group", "wheel:x:0:\nadmin:x:80:root,alice\n");
    EnvSetting groups("XCOD_GROUP_FILE", (scratch / "group").c_str());
    struct group entry;
    struct group *found = nullptr;
    char buffer[1024];
    const struct {
        const char *call;
        int err;
    } kGroupFaults[] = {{"openat", EACCES}, {"read", EIO}};
    for (const auto &fault : kGroupFaults) {
        SCOPED_TRACE(fault.call);
        ASSERT_EQ(XcodSysFailNth(fault.call, 1, fault.err), 0);
        found = &entry;
        EXPECT_EQ(XPGetgrnam_r("admin", &entry, buffer, sizeof buffer, &found), fault.err);
        EXPECT_EQ(found, nullptr);
        EXPECT_EQ(XcodSysFailClear(), 0);
    }
    ASSERT_EQ(XPGetgrnam_r("admin", &entry, buffer, sizeof buffer, &found), 0);
    ASSERT_EQ(found, &entry);
    EXPECT_EQ(entry.gr_gid, 80u);
    EXPECT_STREQ(entry.gr_mem[1], "alice");
    EXPECT_EQ(XPGetgrnam_r("staff", &entry, buffer, sizeof buffer, &found), 0);
    EXPECT_EQ(found, nullptr);
}

// A group file is read again only when it has changed (another file under the name, or new
// contents); until then a look-up costs one status read. The host's groups answer the same
// whether or not an absent name was looked up before.
TEST(PosixCalls, TheGroupFileIsReadAgainOnlyOnceItChanged)
{
    testkit::ScratchDir scratch;
    const std::string file = scratch / "group";
    testkit::WriteFile(file, "wheel:x:0:\nstaff:x:20:\n");
    EnvSetting groups("XCOD_GROUP_FILE", file.c_str());
    struct group entry;
    struct group *found = &entry;
    char buffer[1024];
    auto reads = [] { return XcodSysCallCount("openat") + XcodSysCallCount("read"); };
    ASSERT_EQ(XPGetgrnam_r("admin", &entry, buffer, sizeof buffer, &found), 0);
    EXPECT_EQ(found, nullptr);
    unsigned long before = reads();
    for (const char *name : {"admin", "staff", "admin"}) {
        found = nullptr;
        ASSERT_EQ(XPGetgrnam_r(name, &entry, buffer, sizeof buffer, &found), 0);
        EXPECT_EQ(found != nullptr, strcmp(name, "staff") == 0) << name;
    }
    EXPECT_EQ(reads(), before) << "answered from what was read";

    const struct {
        const char *how;
        const char *text;
        gid_t admin;
    } changes[] = {
        {"rewritten in place", "wheel:x:0:\nadmin:x:80:root\n", 80},
        {"same length, new contents", "wheel:x:0:\nadmin:x:81:root\n", 81},
        {"another file renamed over it", "admin:x:82:\n", 82},
        {"emptied", "", (gid_t)-1},
    };
    time_t stamp = time(nullptr) - 1000;
    for (const auto &change : changes) {
        SCOPED_TRACE(change.how);
        stamp += 10;
        if (strcmp(change.how, "another file renamed over it") == 0) {
            testkit::WriteFile(scratch / "new", change.text);
            ASSERT_EQ(rename((scratch / "new").c_str(), file.c_str()), 0);
        } else {
            testkit::WriteFile(file, change.text);
            // Within one tick of the file system's clock the times may not move: as an editor
            // or a tool would, the change gives the file a modification time of its own.
            struct timespec later[2] = {{0, UTIME_OMIT}, {stamp, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
        }
        found = nullptr;
        ASSERT_EQ(XPGetgrnam_r("admin", &entry, buffer, sizeof buffer, &found), 0);
        EXPECT_EQ(found != nullptr ? found->gr_gid : (gid_t)-1, change.admin);
    }

    EnvSetting host("XCOD_GROUP_FILE", nullptr);
    for (int round = 0; round < 2; round++) {
        found = &entry;
        EXPECT_EQ(XPGetgrnam_r("xcod-no-such-group", &entry, buffer, sizeof buffer, &found), 0);
        EXPECT_EQ(found, nullptr);
        ASSERT_EQ(XPGetgrnam_r("root", &entry, buffer, sizeof buffer, &found), 0);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->gr_gid, 0u);
    }
}

TEST(PosixCalls, PathTakingCallsActInsideTheRoot)
{
    testkit::ScratchDir scratch;
    EnvSetting s("XCOD_ROOT", scratch.path().c_str());
    testkit::MakeDirs(scratch / "Library");
    ASSERT_EQ(XPMkdir("/Library/Dir", 0750), 0);
    struct stat st;
    ASSERT_EQ(stat((scratch / "Library/Dir").c_str(), &st), 0);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0750u & ~mask);
    EXPECT_EQ(XPMkdir("/Library/Dir", 0750), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(XPChmod("/Library/Dir", 0705), 0);
    ASSERT_EQ(XPStat("/Library/Dir", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0705u);
    EXPECT_EQ(XPChown("/Library/Dir", getuid(), getgid()), 0);

    testkit::WriteFile(scratch / "Library/f", "x");
    ASSERT_EQ(symlink("/Library/f", (scratch / "Library/l").c_str()), 0);
    ASSERT_EQ(XPLstat("/Library/l", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(XPStat("/Library/l", &st), 0); // the absolute target is taken inside the root
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 1);

    ASSERT_EQ(XPRename("/Library/f", "/Library/Dir/g"), 0);
    EXPECT_TRUE(testkit::Exists(scratch / "Library/Dir/g"));
    EXPECT_EQ(XPUnlink("/Library/Dir/g"), 0);
    EXPECT_EQ(XPRmdir("/Library/Dir"), 0);
    EXPECT_FALSE(testkit::Exists(scratch / "Library/Dir"));
    EXPECT_EQ(XPRmdir("/Library/Dir"), -1);
    EXPECT_EQ(errno, ENOENT);

    XcodFailNext("XPMkdir", ENOSPC);
    EXPECT_EQ(XPMkdir("/Library/Full", 0755), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_FALSE(testkit::Exists(scratch / "Library/Full"));
}

} // namespace
