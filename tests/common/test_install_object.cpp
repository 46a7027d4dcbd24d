// InstallObject with the real folder-creation and copy tools: missing parents made (775 for the
// immediate one), existing parents left alone, newer destinations kept, older ones replaced and
// the whole copy marked, attributes carried by the copy, a source that does not exist, a tool
// that cannot start, and names that no shell would take as they stand.
#include "test_install_support.h"

#include "FSCopyObject.h"
#include "ZI_InstallObject.h"

#include <XcodDebug/XcodFail.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/xattr.h>

using namespace install_test;

namespace
{

CFStringRef String(const std::string &text)
{
    return CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
}

std::string Xattr(const std::string &hostPath, const char *name)
{
    char value[4096];
    ssize_t n = lgetxattr(hostPath.c_str(), name, value, sizeof value);
    return n < 0 ? "<none>" : std::string(value, (size_t)n);
}

class InstallObjectTest : public InstallTest
{
  protected:
    const std::string ship = installer.folder() + "/Payload"; // host paths, outside the root
    const std::string macDir = "/Library/Printers/Ormel";
    const std::string hostDir = system.Host(macDir);

    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "the mark gives items to root: run as root";
        MakeDirs(hostDir);
        MakeDirs(ship);
    }
    void TearDown() override
    {
        XcodFailClear();
        InstallTest::TearDown();
    }
    SInt32 Install(const std::string &source, const std::string &dest, std::string *out = nullptr)
    {
        CFStringRef s = String(source), d = String(dest);
        SInt32 result = 0;
        std::string printed =
            CaptureStdout([&] { result = InstallObject(installer.block(), s, d); });
        if (out)
            *out = printed;
        CFRelease(s);
        CFRelease(d);
        return result;
    }
};

TEST_F(InstallObjectTest, MissingParentsAreMadeTheImmediateOneWithTheMark)
{
    WriteFile(ship + "/ormd", "#!/bin/sh\n");
    const mode_t mask = umask(022);
    EXPECT_EQ(Install(ship + "/ormd", macDir + "/New/ORMD/ormd"), 0);
    umask(mask);

    const struct stat above = HostStat(hostDir + "/New");
    EXPECT_EQ(above.st_mode & 07777, 0755u); // the tool's default under the mask
    EXPECT_EQ(above.st_uid, geteuid());
    const struct stat parent = HostStat(hostDir + "/New/ORMD");
    EXPECT_EQ(parent.st_mode & 07777, 0775u);
    EXPECT_EQ(parent.st_uid, 0u);
    EXPECT_EQ(parent.st_gid, Marked(getegid()).gid);
    EXPECT_EQ(MarkOf(macDir + "/New/ORMD/ormd", hostDir + "/New/ORMD/ormd"), Marked(getegid()));
    EXPECT_EQ(ReadFile(hostDir + "/New/ORMD/ormd"), "#!/bin/sh\n");

    // An existing parent keeps its owner, group, mode and creation date (its modification date
    // is that of the new entry).
    MakeDirs(hostDir + "/Old");
    Unmark(macDir + "/Old", hostDir + "/Old");
    Mark before = MarkOf(macDir + "/Old", hostDir + "/Old");
    EXPECT_EQ(Install(ship + "/ormd", macDir + "/Old/ormd"), 0);
    Mark after = MarkOf(macDir + "/Old", hostDir + "/Old");
    before.dates.modify = after.dates.modify;
    before.dates.access = after.dates.access;
    EXPECT_EQ(after, before);
    EXPECT_TRUE(Exists(hostDir + "/Old/ormd"));
}

TEST_F(InstallObjectTest, ANewerDestinationStaysAnOlderOneIsReplacedAndAllOfTheCopyMarked)
{
    const std::vector<std::string> items = {
        "App.app", "App.app/Contents", "App.app/Contents/.DS_Store", "App.app/Contents/Info.plist"};
    WriteFile(ship + "/App.app/Contents/Info.plist", "new");
    WriteFile(ship + "/App.app/Contents/.DS_Store", "finder");
    WriteFile(hostDir + "/App.app/Contents/Info.plist", "installed");
    const std::string dest = macDir + "/App.app";

    // Created after the stamp date: left as it is, nothing copied.
    SetDates(dest, {stampUTC + 1, 1000, 1000});
    EXPECT_EQ(Install(ship + "/App.app", dest), 0);
    EXPECT_EQ(ReadFile(hostDir + "/App.app/Contents/Info.plist"), "installed");

    // Older: removed, copied, every item of the copy marked.
    SetDates(dest, {stampUTC - 1, 1000, 1000});
    std::string out;
    EXPECT_EQ(Install(ship + "/App.app", dest, &out), 0);
    EXPECT_EQ(out, Deleting(dest));
    for (const std::string &item : items) {
        SCOPED_TRACE(item);
        EXPECT_EQ(MarkOf(macDir + "/" + item, hostDir + "/" + item),
                  Marked(getegid(), hostDir + "/" + item));
    }
    EXPECT_EQ(ReadFile(hostDir + "/App.app/Contents/Info.plist"), "new");
}

TEST_F(InstallObjectTest, TheCopyKeepsFinderInfoResourceForkAndTheLockedBit)
{
    const std::string file = ship + "/Tool";
    WriteFile(file, "data");
    ASSERT_EQ(lsetxattr(file.c_str(), "user.com.apple.FinderInfo", "APPLormd", 8, 0), 0);
    ASSERT_EQ(lsetxattr(file.c_str(), "user.com.apple.ResourceFork", "rsrc", 4, 0), 0);
    ASSERT_EQ(lsetxattr(file.c_str(), "user.xcod.locked", "", 0, 0), 0);
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);

    EXPECT_EQ(Install(file, macDir + "/Tool"), 0);
    const std::string copy = hostDir + "/Tool";
    EXPECT_EQ(Xattr(copy, "user.com.apple.FinderInfo"), "APPLormd");
    EXPECT_EQ(Xattr(copy, "user.com.apple.ResourceFork"), "rsrc");
    // The locked bit travels with the copy, and the mark is put on the locked copy.
    EXPECT_EQ(Xattr(copy, "user.xcod.locked"), "");
    EXPECT_EQ(MarkOf(macDir + "/Tool", copy), Marked(getegid()));
    ASSERT_EQ(lremovexattr(copy.c_str(), "user.xcod.locked"), 0);
}

TEST_F(InstallObjectTest, FailuresLeaveTheDestinationAbsent)
{
    // The source does not exist: the older object that stood there is already gone.
    WriteFile(hostDir + "/Gone/old", "old");
    SetDates(macDir + "/Gone", {stampUTC - 1, 1000, 1000});
    EXPECT_EQ(Install(ship + "/NoSuchThing", macDir + "/Gone"), -100);
    EXPECT_FALSE(Exists(hostDir + "/Gone"));

    // The copy tool cannot be started.
    WriteFile(ship + "/file", "x");
    XcodFailNext("XPRunInPrivateFolder", ENOENT);
    EXPECT_EQ(Install(ship + "/file", macDir + "/file"), -100);
    EXPECT_FALSE(Exists(hostDir + "/file"));
    EXPECT_EQ(Names(hostDir), std::vector<std::string>{}); // no private folder left

    // The parent cannot be made: a file stands where a folder above it should be.
    WriteFile(hostDir + "/Blocked", "x");
    EXPECT_EQ(Install(ship + "/file", macDir + "/Blocked/Deeper/file"), -100);

    // A destination too long for a path buffer.
    EXPECT_EQ(Install(ship + "/file", macDir + "/" + std::string(0x8000, 'd')), -100);

    CFStringRef s = String(ship + "/file");
    EXPECT_EQ(InstallObject(installer.block(), nullptr, s), -100);
    EXPECT_EQ(InstallObject(installer.block(), s, nullptr), -100);
    CFRelease(s);
}

TEST_F(InstallObjectTest, NamesThatAShellWouldReadAreCopiedAsTheyStand)
{
    const char *const names[] = {
        "two  blanks",
        "it's \"quoted\"",
        "$HOME and ${PATH}",
        "`touch pwned-1`",
        "$(touch pwned-2)",
        "a; touch pwned-3",
        "-rf",
        "--help",
        "*",
    };
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(system.scratch().c_str()), 0);
    for (const char *name : names) {
        SCOPED_TRACE(name);
        WriteFile(ship + "/" + name + " src/" + name, name);
        EXPECT_EQ(Install(ship + "/" + name + " src", macDir + "/" + name + " dir/" + name), 0);
        EXPECT_EQ(ReadFile(hostDir + "/" + name + " dir/" + name + "/" + name), name);
        EXPECT_EQ(Names(hostDir + "/" + name + " dir"), std::vector<std::string>{name});
    }
    EXPECT_EQ(chdir(cwd), 0);
    for (const char *sentinel : {"pwned-1", "pwned-2", "pwned-3"})
        EXPECT_FALSE(Exists(system.scratch() + "/" + sentinel)) << sentinel;
    EXPECT_EQ(Names(hostDir).size(), std::size(names));
}

TEST_F(InstallObjectTest, ALinkCopiedIsMarkedItselfAndNothingItLeadsTo)
{
    // Trees the links lead to, one on the emulated volume and one on the host outside the root.
    const std::string keptMac = "/Library/Printers/Kept";
    const std::string keptHost = system.scratch() + "/kept";
    for (const std::string &folder : {system.Host(keptMac), keptHost}) {
        WriteFile(folder + "/secret", "kept");
        ASSERT_EQ(chmod((folder + "/secret").c_str(), 0600), 0);
    }
    SetDates(keptMac + "/secret", {1000, 2000, 3000});
    SetDates(keptHost + "/secret", {1000, 2000, 3000});
    const Mark before[] = {MarkOf(keptMac + "/secret", system.Host(keptMac + "/secret")),
                           MarkOf(keptHost + "/secret", keptHost + "/secret")};
    MakeDirs(system.scratch() + "/hostdest");
    const struct {
        const char *name;
        std::string to, dest, destHost;
    } cases[] = {
        {"to a folder on the volume", keptMac, macDir + "/InRoot", hostDir + "/InRoot"},
        {"to a folder on the host", keptHost, system.scratch() + "/hostdest/OnHost",
         system.scratch() + "/hostdest/OnHost"},
        {"to a file on the host", keptHost + "/secret", system.scratch() + "/hostdest/File",
         system.scratch() + "/hostdest/File"},
        {"dangling", "nowhere", macDir + "/Dangling", hostDir + "/Dangling"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string link = ship + "/" + c.name;
        ASSERT_EQ(symlink(c.to.c_str(), link.c_str()), 0);
        EXPECT_EQ(Install(link, c.dest), 0);
        char target[4096] = {0};
        EXPECT_EQ(readlink(c.destHost.c_str(), target, sizeof target - 1), (ssize_t)c.to.size());
        EXPECT_EQ(target, c.to);
        // The link itself carries the mark's dates.
        EXPECT_EQ((UInt32)(HostStat(c.destHost).st_mtime + kUnixTo1904), stampUTC);
        EXPECT_EQ(MarkOf(keptMac + "/secret", system.Host(keptMac + "/secret")), before[0]);
        EXPECT_EQ(MarkOf(keptHost + "/secret", keptHost + "/secret"), before[1]);
    }
}

TEST_F(InstallObjectTest, TheSourceItselfOrAPlaceInsideItIsRefusedAndLosesNothing)
{
    WriteFile(hostDir + "/Lib/a.ppd", "a");
    WriteFile(hostDir + "/Lib/sub/b.ppd", "b");
    for (const char *item : {"/Lib/a.ppd", "/Lib/sub/b.ppd", "/Lib/sub", "/Lib"})
        SetDates(macDir + item, {stampUTC - 1, 1000, 1000});
    const struct {
        std::string source, dest;
    } cases[] = {
        {macDir + "/Lib", macDir + "/Lib"},
        {macDir + "/Lib/a.ppd", macDir + "/Lib/a.ppd"},
        {macDir + "/Lib", macDir + "/Lib/sub/Lib"},
        {macDir + "/Lib", macDir + "/Lib/sub/New/Lib"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source + " to " + c.dest);
        std::string out;
        EXPECT_EQ(Install(c.source, c.dest, &out), kFSCopyDestInsideSourceErr);
        EXPECT_EQ(out, "");
        EXPECT_EQ(ReadFile(hostDir + "/Lib/a.ppd"), "a");
        EXPECT_EQ(ReadFile(hostDir + "/Lib/sub/b.ppd"), "b");
        EXPECT_FALSE(Exists(hostDir + "/Lib/sub/Lib"));
        EXPECT_FALSE(Exists(hostDir + "/Lib/sub/New/Lib"));
    }
    // An installed hard link of the source is another name of it, replaced by the copy.
    WriteFile(ship + "/hard", "shipped");
    ASSERT_EQ(link((ship + "/hard").c_str(), (hostDir + "/hard").c_str()), 0);
    SetDates(macDir + "/hard", {stampUTC - 1, 1000, 1000});
    EXPECT_EQ(Install(ship + "/hard", macDir + "/hard"), 0);
    EXPECT_NE(HostStat(hostDir + "/hard").st_ino, HostStat(ship + "/hard").st_ino);
    EXPECT_EQ(ReadFile(hostDir + "/hard"), "shipped");
    EXPECT_EQ(ReadFile(ship + "/hard"), "shipped");
    // Beside the source, not inside it: installed.
    EXPECT_EQ(Install(macDir + "/Lib", macDir + "/Copy/Lib"), 0);
    EXPECT_EQ(ReadFile(hostDir + "/Copy/Lib/sub/b.ppd"), "b");
}

TEST_F(InstallObjectTest, ALinkInTheDestinationCannotLeadTheToolsOutOfTheRoot)
{
    // On the Mac, /Library/Printers/Ormel/Up leads to the volume's root; on the host the same
    // text would climb out of the scratch root.
    WriteFile(ship + "/file", "payload");
    MakeDirs(system.scratch() + "/outside");
    MakeDirs(system.root() + "/outside");
    ASSERT_EQ(symlink("../../../../outside", (hostDir + "/Up").c_str()), 0);
    EXPECT_EQ(Install(ship + "/file", macDir + "/Up/file"), 0);
    EXPECT_EQ(ReadFile(system.root() + "/outside/file"), "payload");
    EXPECT_FALSE(Exists(system.scratch() + "/outside/file"));
    // A missing parent below the link is made inside the root too.
    EXPECT_EQ(Install(ship + "/file", macDir + "/Up/New/file"), 0);
    EXPECT_TRUE(Exists(system.root() + "/outside/New/file"));
    EXPECT_FALSE(Exists(system.scratch() + "/outside/New"));
}

// Every item below a host folder (itself included): its path relative to it, owner and mode.
std::vector<std::string> OwnersAndModes(const std::string &folder)
{
    std::vector<std::string> all;
    std::istringstream in(testkit::Run({"find", folder, "-printf", "%P %u:%g %m %y\n"}).out);
    for (std::string line; std::getline(in, line);)
        all.push_back(line);
    std::sort(all.begin(), all.end());
    return all;
}

TEST_F(InstallObjectTest, NothingKeepsThePayloadOwnerOrWiderRightsSpecialFilesIncluded)
{
    // A payload of another user's, with a file open to all, a FIFO and a socket in it.
    WriteFile(ship + "/App/open", "x");
    ASSERT_EQ(chmod((ship + "/App/open").c_str(), 0777), 0);
    ASSERT_EQ(mkfifo((ship + "/App/pipe").c_str(), 0666), 0);
    const std::string socketPath = ship + "/App/sock";
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
    ASSERT_EQ(bind(sock, (struct sockaddr *)&address, sizeof address), 0);
    close(sock);
    ASSERT_EQ(chmod(socketPath.c_str(), 0777), 0);
    ASSERT_EQ(testkit::Run({"chown", "-R", "-h", "65534:65534", ship + "/App"}).status, 0);
    const std::string group = std::to_string(kAdminGid);

    EXPECT_EQ(Install(ship + "/App", macDir + "/App"), 0);
    EXPECT_EQ(OwnersAndModes(hostDir + "/App"),
              (std::vector<std::string>{
                  " root:" + group + " 755 d", "open root:" + group + " 755 f",
                  "pipe root:" + group + " 755 p", "sock root:" + group + " 755 s"}));

    // The mark stopped at any item: nothing is left at the destination, nor beside it.
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE("FSSetCatalogInfo " + std::to_string(nth) + " fails");
        testkit::RemoveTree(hostDir + "/App");
        XcodFailNth("FSSetCatalogInfo", nth, ioErr);
        SInt32 result = Install(ship + "/App", macDir + "/App");
        if (XcodFailClear() != 0) { // past the last call: installed whole
            EXPECT_EQ(result, 0);
            EXPECT_GT(nth, 4);
            break;
        }
        EXPECT_EQ(result, ioErr);
        EXPECT_EQ(Names(hostDir), std::vector<std::string>{});
    }
}

TEST_F(InstallObjectTest, ACopyToolThatFailsIsAFailureAndLeavesNothing)
{
    // The disk fills up midway (a file-size limit that the copy tool inherits).
    WriteFile(ship + "/App/small", "small");
    WriteFile(ship + "/App/large", std::string(1 << 20, 'L'));
    WriteFile(hostDir + "/App/old", "old"); // an older install, cleared first
    SetDates(macDir + "/App", {stampUTC - 1, 1000, 1000});
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {65536, 65536};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(2);
        _exit(Install(ship + "/App", macDir + "/App") == -100 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Names(hostDir), std::vector<std::string>{});
}

TEST_F(InstallObjectTest, ADestinationLeftBusyByAStoppedCopyIsReplaced)
{
    // Cut short and created after the stamp date, with the busy type of a file being written.
    WriteFile(ship + "/ormd", "the whole daemon");
    WriteFile(hostDir + "/ormd", "the wh");
    SetDates(macDir + "/ormd", {stampUTC + 10, stampUTC + 10, stampUTC + 10});
    EXPECT_EQ(Install(ship + "/ormd", macDir + "/ormd"), 0);
    EXPECT_EQ(ReadFile(hostDir + "/ormd"), "the wh") << "an ordinary newer file stays";
    char finder[32] = {'b', 'z', 'y', ' ', 'o', 'r', 'm', 'l'};
    ASSERT_EQ(setxattr((hostDir + "/ormd").c_str(), "user.com.apple.FinderInfo", finder,
                       sizeof finder, 0),
              0);
    EXPECT_EQ(Install(ship + "/ormd", macDir + "/ormd"), 0);
    EXPECT_EQ(ReadFile(hostDir + "/ormd"), "the whole daemon");
    EXPECT_EQ(DatesOf(macDir + "/ormd").create, stampUTC);
}

} // namespace
