// InstallFile on real trees through the copy engine: the standard mode over newer and older
// installed files (copies marked), new folders marked and existing ones left as they are,
// ".DS_Store" never installed, the update mode's dates, 0775 and busy files, and the "osver_"
// folders: the table of conditions, the names that install nothing, and nested folders.
#include "test_install_support.h"

#include "FSCopyObject.h"
#include "ZI_Install.h"
#include "ZI_Stamp.h"

#include <XcodDebug/XcodFail.h>
#include <XcodDebug/XcodSysCalls.h>
#include <posix/XcodPosix.h>

#include <functional>
#include <map>

#include <sys/xattr.h>

using namespace install_test;

namespace
{

class InstallFileTest : public InstallTest
{
  protected:
    const std::string ship = installer.folder() + "/Payload"; // host paths, outside the root
    const std::string target = "/Library/Printers/Ormel";
    const std::string hostTarget = system.Host(target);

    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "the mark gives items to root: run as root";
        MakeDirs(hostTarget);
        MakeDirs(ship);
    }
    void TearDown() override
    {
        XcodFailClear();
        InstallTest::TearDown();
    }
    SInt32 Install(const std::string &source, SInt32 mode = kInstallStandard,
                   const std::string &into = "")
    {
        SInt32 result = 0;
        const std::string folder = into.empty() ? target : into;
        CaptureStdout([&] {
            result =
                InstallFile(installer.block(), (ship + "/" + source).c_str(), folder.c_str(), mode);
        });
        return result;
    }
    // Everything below the host target, as relative paths, sorted.
    std::vector<std::string> Installed()
    {
        std::vector<std::string> all;
        std::string listing = testkit::Run({"find", hostTarget, "-mindepth", "1"}).out;
        std::istringstream in(listing);
        for (std::string line; std::getline(in, line);)
            all.push_back(line.substr(hostTarget.size() + 1));
        std::sort(all.begin(), all.end());
        return all;
    }
};

TEST_F(InstallFileTest, StandardModeKeepsNewerFilesAndMarksWhatItCopies)
{
    WriteFile(ship + "/ormd", "new daemon");
    const struct {
        const char *name;
        long delta; // the installed file's creation date against the stamp date
        bool replaced;
    } cases[] = {{"newer", 1, false}, {"same", 0, true}, {"older", -1, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(hostTarget + "/ormd", "installed");
        Unmark(target + "/ormd", hostTarget + "/ormd");
        SetDates(target + "/ormd", {(UInt32)(stampUTC + c.delta), 2000, 3000});
        const Mark before = MarkOf(target + "/ormd", hostTarget + "/ormd");
        EXPECT_EQ(Install("ormd"), 0);
        EXPECT_EQ(MarkOf(target + "/ormd", hostTarget + "/ormd"),
                  c.replaced ? Marked(getegid()) : before);
        EXPECT_EQ(ReadFile(hostTarget + "/ormd"), c.replaced ? "new daemon" : "installed");
    }
    // Missing: copied and marked.
    unlink((hostTarget + "/ormd").c_str());
    EXPECT_EQ(Install("ormd"), 0);
    EXPECT_EQ(MarkOf(target + "/ormd", hostTarget + "/ormd"), Marked(getegid()));
}

TEST_F(InstallFileTest, AFolderTreeInstallsItemByItem)
{
    WriteFile(ship + "/Lib/.DS_Store", "finder");
    WriteFile(ship + "/Lib/a.ppd", "a");
    WriteFile(ship + "/Lib/Sub/.DS_Store", "finder");
    WriteFile(ship + "/Lib/Sub/b.ppd", "b");
    WriteFile(ship + "/Lib/New/c.ppd", "c");
    WriteFile(ship + "/.DS_Store", "finder");
    // Lib and Lib/Sub exist, owned by someone else; Lib/New does not.
    MakeDirs(hostTarget + "/Lib/Sub");
    Unmark(target + "/Lib", hostTarget + "/Lib");
    Unmark(target + "/Lib/Sub", hostTarget + "/Lib/Sub");
    const Mark libBefore = MarkOf(target + "/Lib", hostTarget + "/Lib");

    EXPECT_EQ(Install("Lib"), 0);
    EXPECT_EQ(Install(".DS_Store"), 0);
    EXPECT_EQ(Installed(), (std::vector<std::string>{"Lib", "Lib/New", "Lib/New/c.ppd", "Lib/Sub",
                                                     "Lib/Sub/b.ppd", "Lib/a.ppd"}));
    // The existing folders keep owner, mode and creation date; the new one is marked.
    Mark libAfter = MarkOf(target + "/Lib", hostTarget + "/Lib");
    EXPECT_EQ(libAfter.uid, libBefore.uid);
    EXPECT_EQ(libAfter.mode, libBefore.mode);
    EXPECT_EQ(libAfter.dates.create, libBefore.dates.create);
    EXPECT_EQ(HostStat(hostTarget + "/Lib/Sub").st_uid, kNobody);
    // The new folder was marked before its items went in, which changed its modification date.
    Mark made = Marked(getegid(), hostTarget + "/Lib/New");
    made.dates.modify = DatesOf(target + "/Lib/New").modify;
    EXPECT_EQ(MarkOf(target + "/Lib/New", hostTarget + "/Lib/New"), made);
    for (const char *file : {"Lib/a.ppd", "Lib/Sub/b.ppd", "Lib/New/c.ppd"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(MarkOf(target + "/" + file, hostTarget + "/" + file), Marked(getegid()));
    }

    // A failing item does not stop the walk, and its failure is the folder's result: the
    // installed z.ppd is busy and there is no Trash to move it to.
    WriteFile(ship + "/Lib/a.ppd", "a2");
    WriteFile(ship + "/Lib/z.ppd", "z2");
    WriteFile(hostTarget + "/Lib/z.ppd", "busy");
    SetDates(target + "/Lib/z.ppd", {stampUTC - 5, 1, 1});
    {
        BusyFile busy(hostTarget + "/Lib/z.ppd");
        ASSERT_TRUE(busy.locked());
        EXPECT_EQ(Install("Lib"), fnfErr);
    }
    EXPECT_EQ(ReadFile(hostTarget + "/Lib/a.ppd"), "a2");
    EXPECT_EQ(ReadFile(hostTarget + "/Lib/z.ppd"), "busy");
    WriteFile(ship + "/Lib/zz.ppd", "after");
    {
        BusyFile busy(hostTarget + "/Lib/z.ppd");
        EXPECT_EQ(Install("Lib"), fnfErr); // also when an item after it is installed
    }
    EXPECT_EQ(ReadFile(hostTarget + "/Lib/zz.ppd"), "after");

    // A source that cannot be reached; a folder whose listing fails installs nothing, and says so.
    EXPECT_EQ(Install("Missing"), fnfErr);
    XcodFailNth("FSOpenIterator", 1, ioErr);
    EXPECT_EQ(Install("Lib"), ioErr);
    EXPECT_EQ(InstallFile(installer.block(), nullptr, target.c_str(), 0), -100);
}

TEST_F(InstallFileTest, UpdateModeReplacesOnlyByNewerSourcesAndKeepsTheirDates)
{
    WriteFile(ship + "/ormd", "new daemon");
    SetDates(ship + "/ormd", {stampUTC - 100, stampUTC + 50, stampUTC + 60});
    const struct {
        const char *name;
        UInt32 installedModify;
        bool replaced;
    } cases[] = {{"equal", stampUTC + 50, false},
                 {"installed newer", stampUTC + 51, false},
                 {"source newer", stampUTC + 49, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(hostTarget + "/ormd", "installed");
        Unmark(target + "/ormd", hostTarget + "/ormd");
        SetDates(target + "/ormd", {1000, c.installedModify, 3000});
        const Mark before = MarkOf(target + "/ormd", hostTarget + "/ormd");
        EXPECT_EQ(Install("ormd", kInstallUpdate), 0);
        Mark expected = before;
        if (c.replaced) {
            expected = Marked(getegid());
            expected.dates = {stampUTC - 100, stampUTC + 50, stampUTC + 60};
            expected.mode = 0775;
        }
        EXPECT_EQ(MarkOf(target + "/ormd", hostTarget + "/ormd"), expected);
        EXPECT_EQ(ReadFile(hostTarget + "/ormd"), c.replaced ? "new daemon" : "installed");
    }

    // A busy installed file makes the install fail; there is no Trash in this mode.
    WriteFile(hostTarget + "/ormd", "installed");
    SetDates(target + "/ormd", {1000, 2000, 3000});
    BusyFile busy(hostTarget + "/ormd");
    ASSERT_TRUE(busy.locked());
    EXPECT_EQ(Install("ormd", kInstallUpdate), fBsyErr);
    busy.Release();
    EXPECT_EQ(ReadFile(hostTarget + "/ormd"), "installed");
    EXPECT_FALSE(Exists(system.Trash() + "/ormd"));
}

TEST_F(InstallFileTest, UpdateModeTakesALinkAtTheInstallPathAsTheInstalledItem)
{
    // What the links lead to: an older folder tree and an older file beside the target.
    const std::string kept = "/Library/Printers/Kept";
    WriteFile(system.Host(kept + "/tree/important"), "kept");
    WriteFile(system.Host(kept + "/file"), "kept");
    for (const char *item : {"/tree/important", "/tree", "/file"})
        SetDates(kept + item, {1000, 2000, 3000});
    WriteFile(ship + "/ormd", "new daemon");
    SetDates(ship + "/ormd", {stampUTC - 100, stampUTC + 50, stampUTC + 60});
    const std::string link = hostTarget + "/ormd";
    const struct {
        const char *name;
        std::string to;
        bool linkOlder; // than the source; else the link is as new as the test
    } cases[] = {{"to a folder, the link newer", kept + "/tree", false},
                 {"to a folder, the link older", kept + "/tree", true},
                 {"to a file, the link older", kept + "/file", true},
                 {"dangling, the link older", kept + "/none", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(link.c_str());
        ASSERT_EQ(symlink(c.to.c_str(), link.c_str()), 0);
        if (c.linkOlder) {
            const time_t old = (time_t)(stampUTC - kUnixTo1904 - 1000);
            const struct timespec times[2] = {{old, 0}, {old, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, link.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        }
        EXPECT_EQ(Install("ormd", kInstallUpdate), 0);
        const struct stat st = HostStat(link);
        if (c.linkOlder) {
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(ReadFile(link), "new daemon");
        } else {
            EXPECT_TRUE(S_ISLNK(st.st_mode));
        }
        EXPECT_EQ(ReadFile(system.Host(kept + "/tree/important")), "kept");
        EXPECT_EQ(ReadFile(system.Host(kept + "/file")), "kept");
    }
}

TEST_F(InstallFileTest, AnItemOntoItselfOrAFolderIntoItselfIsRefusedAndLosesNothing)
{
    // Installed items older than the stamp, which an install would replace.
    WriteFile(hostTarget + "/ormd", "daemon");
    WriteFile(hostTarget + "/Lib/a.ppd", "a");
    WriteFile(hostTarget + "/Lib/sub/b.ppd", "b");
    for (const char *item : {"/ormd", "/Lib/a.ppd", "/Lib/sub/b.ppd", "/Lib/sub", "/Lib"})
        SetDates(target + item, {stampUTC - 1, 1000, 1000});
    const std::vector<std::string> before = Installed();
    const struct {
        std::string source, into;
        SInt32 mode;
    } cases[] = {
        {target + "/ormd", target, kInstallStandard},
        {target + "/Lib", target, kInstallStandard},
        {target + "/Lib", target + "/Lib", kInstallStandard},
        {target + "/Lib", target + "/Lib/sub", kInstallStandard},
        {target + "/Lib", target + "/Lib/sub", kInstallUpdate},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source + " into " + c.into);
        SInt32 result = 0;
        std::string out = CaptureStdout([&] {
            result = InstallFile(installer.block(), c.source.c_str(), c.into.c_str(), c.mode);
        });
        EXPECT_EQ(result, kFSCopyDestInsideSourceErr);
        EXPECT_EQ(out, "");
        EXPECT_EQ(Installed(), before);
    }
    EXPECT_EQ(ReadFile(hostTarget + "/ormd"), "daemon");
    EXPECT_EQ(ReadFile(hostTarget + "/Lib/a.ppd"), "a");
    EXPECT_EQ(ReadFile(hostTarget + "/Lib/sub/b.ppd"), "b");

    // An installed hard link of the shipped file is another name of it, replaced by the copy.
    WriteFile(ship + "/hard", "shipped");
    ASSERT_EQ(link((ship + "/hard").c_str(), (hostTarget + "/hard").c_str()), 0);
    SetDates(target + "/hard", {stampUTC - 1, 1000, 1000});
    EXPECT_EQ(Install("hard"), 0);
    EXPECT_NE(HostStat(hostTarget + "/hard").st_ino, HostStat(ship + "/hard").st_ino);
    EXPECT_EQ(ReadFile(hostTarget + "/hard"), "shipped");
    EXPECT_EQ(ReadFile(ship + "/hard"), "shipped");
    // A shipped folder of the same name installs into the installed one as ever.
    WriteFile(ship + "/Lib/a.ppd", "shipped");
    EXPECT_EQ(Install("Lib", kInstallStandard, target + "/Lib/sub"), 0);
    EXPECT_EQ(ReadFile(hostTarget + "/Lib/sub/Lib/a.ppd"), "shipped");
    // An OS-version folder has no installed item of its own: into its own folder, its items go
    // beside it.
    WriteFile(hostTarget + "/osver_l1000/c.ppd", "c");
    SInt32 result = 0;
    CaptureStdout([&] {
        result = InstallFile(installer.block(), (target + "/osver_l1000").c_str(), target.c_str(),
                             kInstallStandard);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadFile(hostTarget + "/c.ppd"), "c");
    EXPECT_EQ(ReadFile(hostTarget + "/osver_l1000/c.ppd"), "c");
}

TEST_F(InstallFileTest, AFolderReachedAgainThroughALinkIsNotInstalledInsideItself)
{
    WriteFile(ship + "/Loop/f", "f");
    const struct {
        const char *link, *to;
        std::vector<std::string> installed;
    } cases[] = {
        {"self", ".", {"Loop", "Loop/f"}},
        // Up to the shipped folder holding Loop: its other items install, Loop does not again.
        {"up", "..", {"Loop", "Loop/f", "Loop/up", "Loop/up/g"}},
    };
    WriteFile(ship + "/g", "g");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.link);
        testkit::RemoveTree(hostTarget + "/Loop");
        const std::string link = ship + "/Loop/" + c.link;
        ASSERT_EQ(symlink(c.to, link.c_str()), 0);
        // The link's folder comes last in the listing, so its result is the install's.
        EXPECT_EQ(Install("Loop"), kFSCopyDestInsideSourceErr);
        EXPECT_EQ(Installed(), c.installed);
        EXPECT_EQ(ReadFile(hostTarget + "/Loop/f"), "f");
        ASSERT_EQ(unlink(link.c_str()), 0);
    }
}

// A shipped link that leads to the installed counterpart of itself: that folder's items would each
// be installed onto themselves (deleted, then copied from nothing), so each is refused and stays.
TEST_F(InstallFileTest, AFolderLinkedToItsOwnInstalledPlaceLosesNothing)
{
    WriteFile(hostTarget + "/Pkg/into/x", "installed");
    SetDates(target + "/Pkg/into/x", {stampUTC - 1, 1000, 1000});
    testkit::MakeDirs(ship + "/Pkg");
    ASSERT_EQ(symlink((hostTarget + "/Pkg/into").c_str(), (ship + "/Pkg/into").c_str()), 0);
    EXPECT_EQ(Install("Pkg"), kFSCopyDestInsideSourceErr);
    EXPECT_EQ(ReadFile(hostTarget + "/Pkg/into/x"), "installed");
}

// What stands at a shipped folder's installed place is taken as its path leads: a link to a folder
// is followed (the items go where it leads, the link stays), a file takes no items and stays.
TEST_F(InstallFileTest, AFolderWhoseInstalledPlaceIsALinkOrAFileGoesWhereItsPathLeads)
{
    WriteFile(ship + "/Lib/a.ppd", "a");
    MakeDirs(hostTarget + "/Real");
    ASSERT_EQ(symlink("Real", (hostTarget + "/Lib").c_str()), 0);
    EXPECT_EQ(Install("Lib"), noErr);
    EXPECT_EQ(ReadFile(hostTarget + "/Real/a.ppd"), "a");
    struct stat st;
    ASSERT_EQ(lstat((hostTarget + "/Lib").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    ASSERT_EQ(unlink((hostTarget + "/Lib").c_str()), 0);
    WriteFile(hostTarget + "/Lib", "plain");
    EXPECT_NE(Install("Lib"), noErr);
    EXPECT_EQ(ReadFile(hostTarget + "/Lib"), "plain");
    EXPECT_EQ(Installed(), (std::vector<std::string>{"Lib", "Real", "Real/a.ppd"}));
}

TEST_F(InstallFileTest, OSVersionFoldersInstallTheirItemsOnlyOnMatchingSystems)
{
    const struct {
        const char *folder;
        const char *version; // XCOD_SYSTEM_VERSION
        bool installs;
    } cases[] = {
        {"osver_l1050", "0x1060", true},
        {"osver_l1050", "0x1050", true},
        {"osver_l1050", "0x1040", false},
        {"osver_l1050", "fail", false},
        {"osver_w1040", "0x1040", true},
        {"osver_w1040", "0x104f", true},
        {"osver_w1040", "0x1050", false},
        {"osver_w1040", "0x103f", false},
        {"osver_e1068", "0x1068", true},
        {"osver_e1068", "0x1069", false},
        {"osver_b1049", "0x1049", true},
        {"osver_b1049", "0x1000", true},
        {"osver_b1049", "0x1050", false},
        {"osver_b1049", "fail", true},
        // Names that install nothing, whatever the system.
        {"osver_L1050", "0x1070", false},
        {"osver_x1050", "0x1070", false},
        {"osver_l105", "0x1070", false},
        {"osver_l10500", "0x1070", false},
        {"osver_e0000", "0x0", false},
        {"osver_l10A0", "0x1070", false},
        {"osver_", "0x1070", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " on " + c.version);
        testkit::EnvSetting version("XCOD_SYSTEM_VERSION", c.version);
        testkit::RemoveTree(hostTarget);
        MakeDirs(hostTarget);
        WriteFile(ship + "/" + c.folder + "/ormd.conf", c.folder);
        EXPECT_EQ(Install(c.folder), 0);
        EXPECT_EQ(Installed(),
                  c.installs ? std::vector<std::string>{"ormd.conf"} : std::vector<std::string>{});
        testkit::RemoveTree(ship + "/" + c.folder);
    }

    // The prefix is case-sensitive: an ordinary folder.
    WriteFile(ship + "/Osver_l1050/ormd.conf", "x");
    EXPECT_EQ(Install("Osver_l1050"), 0);
    EXPECT_EQ(Installed(), (std::vector<std::string>{"Osver_l1050", "Osver_l1050/ormd.conf"}));
}

TEST_F(InstallFileTest, NestedOSVersionFoldersNeedBothConditions)
{
    WriteFile(ship + "/Driver/osver_l1050/osver_b1069/inner.conf", "inner");
    WriteFile(ship + "/Driver/osver_l1050/outer.conf", "outer");
    const struct {
        const char *version;
        std::vector<std::string> installed;
    } cases[] = {
        {"0x1040", {"Driver"}},
        {"0x1050", {"Driver", "Driver/inner.conf", "Driver/outer.conf"}},
        {"0x1069", {"Driver", "Driver/inner.conf", "Driver/outer.conf"}},
        {"0x1070", {"Driver", "Driver/outer.conf"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.version);
        testkit::EnvSetting version("XCOD_SYSTEM_VERSION", c.version);
        testkit::RemoveTree(hostTarget);
        MakeDirs(hostTarget);
        EXPECT_EQ(Install("Driver"), 0);
        EXPECT_EQ(Installed(), c.installed);
    }
}

// The copy engine's busy marks on an installed item: the type 'bzy ' of a file it is writing.
void MarkBusy(const std::string &host)
{
    char finder[32] = {'b', 'z', 'y', ' ', 'o', 'r', 'm', 'l'};
    ASSERT_EQ(lsetxattr(host.c_str(), "user.com.apple.FinderInfo", finder, sizeof finder, 0), 0);
}

TEST_F(InstallFileTest, AKilledCopyLeftBusyIsReplacedInBothModes)
{
    const std::string daemon(100000, 'd');
    WriteFile(ship + "/ormd", daemon);
    SetDates(ship + "/ormd", {stampUTC - 100, stampUTC - 50, stampUTC - 40});
    const std::string installed = hostTarget + "/ormd";
    for (SInt32 mode : {kInstallStandard, kInstallUpdate}) {
        SCOPED_TRACE(mode == kInstallUpdate ? "update" : "standard");
        // Cut short, created after the stamp date and modified after the source, as a copy
        // stopped midway leaves it; a plain file of that kind would be kept by both modes.
        WriteFile(installed, daemon.substr(0, 4096));
        SetDates(target + "/ormd", {stampUTC + 10, stampUTC + 10, stampUTC + 10});
        EXPECT_EQ(Install("ormd", mode), 0);
        EXPECT_EQ(ReadFile(installed), daemon.substr(0, 4096)) << "an ordinary newer file stays";
        MarkBusy(installed);
        EXPECT_EQ(Install("ormd", mode), 0);
        EXPECT_TRUE(ReadFile(installed) == daemon);
        EXPECT_EQ(HostStat(installed).st_mode & 07777, mode == kInstallUpdate ? 0775u : 0755u);
    }
}

TEST_F(InstallFileTest, AShippedLinkInstallsAsItselfAndALaterInstallReplacesIt)
{
    WriteFile(ship + "/Conf/lib/settings.conf", "shipped settings");
    SetDates(ship + "/Conf/lib/settings.conf", {stampUTC - 100, stampUTC - 100, stampUTC - 100});
    MakeDirs(ship + "/Conf/etc");
    ASSERT_EQ(symlink("../lib/settings.conf", (ship + "/Conf/etc/current.conf").c_str()), 0);
    // The user's own settings, newer than the installer's.
    WriteFile(hostTarget + "/Conf/lib/settings.conf", "the user's settings");
    SetDates(target + "/Conf/lib/settings.conf", {stampUTC + 100, stampUTC + 100, stampUTC + 100});
    const std::string link = hostTarget + "/Conf/etc/current.conf";
    for (SInt32 mode : {kInstallStandard, kInstallUpdate}) {
        SCOPED_TRACE(mode == kInstallUpdate ? "update" : "standard");
        unlink(link.c_str());
        EXPECT_EQ(Install("Conf", mode), 0);
        EXPECT_EQ(ReadFile(hostTarget + "/Conf/lib/settings.conf"), "the user's settings");
        char to[256] = {0};
        EXPECT_EQ(readlink(link.c_str(), to, sizeof to - 1), 20) << "installed as a link";
        EXPECT_STREQ(to, "../lib/settings.conf");
        EXPECT_EQ(HostStat(link).st_uid, 0u);
    }
    // The link installed in standard mode carries the stamp as its creation date, so the next
    // install replaces it with what the installer ships then.
    unlink(link.c_str());
    EXPECT_EQ(Install("Conf"), 0);
    FSRef installed;
    FSCatalogInfo info;
    ASSERT_EQ(FSPathMakeRefWithOptions((const UInt8 *)(target + "/Conf/etc/current.conf").c_str(),
                                       kFSPathMakeRefDoNotFollowLeafSymlink, &installed, nullptr),
              noErr);
    ASSERT_EQ(FSGetCatalogInfo(&installed, kFSCatInfoCreateDate, &info, nullptr, nullptr, nullptr),
              noErr);
    const UInt32 created = info.createDate.lowSeconds;
    EXPECT_EQ(created, stampUTC);
    unlink((ship + "/Conf/etc/current.conf").c_str());
    ASSERT_EQ(symlink("../lib/other.conf", (ship + "/Conf/etc/current.conf").c_str()), 0);
    EXPECT_EQ(Install("Conf"), 0);
    char to[256] = {0};
    EXPECT_EQ(readlink(link.c_str(), to, sizeof to - 1), 17);
    EXPECT_STREQ(to, "../lib/other.conf");
}

TEST_F(InstallFileTest, WithinTheInstallerALinkIsFollowedOnlyWhereItLeadsInside)
{
    // hop leads out of the installer folder to a tree whose link leads to a root-only secret.
    const std::string secret = system.scratch() + "/secret";
    WriteFile(secret, "secret");
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    WriteFile(installer.folder() + "/Shared/common.conf", "common");
    WriteFile(system.scratch() + "/other/plain", "other");
    ASSERT_EQ(symlink(secret.c_str(), (system.scratch() + "/other/out").c_str()), 0);
    MakeDirs(ship + "/Tree");
    ASSERT_EQ(symlink((system.scratch() + "/other").c_str(), (ship + "/Tree/hop").c_str()), 0);
    ASSERT_EQ(symlink("../../Shared", (ship + "/Tree/shared").c_str()), 0);
    WriteFile(ship + "/Tree/own", "own");

    SInt32 result = 0;
    CaptureStdout([&] {
        result = InstallFileWithin(installer.block(), (ship + "/Tree").c_str(), target.c_str(),
                                   kInstallStandard, installer.folder().c_str());
    });
    EXPECT_NE(result, noErr);
    EXPECT_EQ(ReadFile(hostTarget + "/Tree/own"), "own");
    EXPECT_EQ(ReadFile(hostTarget + "/Tree/shared/common.conf"), "common");
    EXPECT_FALSE(Exists(hostTarget + "/Tree/hop"));
    EXPECT_EQ(ReadFile(secret), "secret");
    EXPECT_EQ(HostStat(secret).st_mode & 07777, 0600u);
    // Without a folder to stay in, InstallFile follows the folder link; a link to a file inside
    // it is installed as a link, and what it leads to is read by no one.
    EXPECT_EQ(Install("Tree"), noErr);
    EXPECT_EQ(ReadFile(hostTarget + "/Tree/hop/plain"), "other");
    EXPECT_TRUE(S_ISLNK(HostStat(hostTarget + "/Tree/hop/out").st_mode));
}

TEST_F(InstallFileTest, ATreeDeeperThanALinuxPathInstallsWhole)
{
    // 60 levels of 90-byte names: the install paths pass PATH_MAX a third of the way down.
    std::string relative = "Deep";
    for (int level = 0; level < 60; ++level)
        relative += "/" + std::to_string(level + 10) + std::string(88, 'n');
    const std::string leaf = relative + "/ormd";
    std::string made = ship;
    int dir = open(ship.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    std::istringstream parts(relative);
    for (std::string part; std::getline(parts, part, '/');) {
        mkdirat(dir, part.c_str(), 0755);
        int next = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY);
        close(dir);
        ASSERT_GE(dir = next, 0);
    }
    int file = openat(dir, "ormd", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, "deep", 4), 4);
    close(file);
    close(dir);

    EXPECT_EQ(Install("Deep"), noErr);
    FSRef ref;
    Boolean isFolder = true;
    ASSERT_EQ(FSPathMakeRef((const UInt8 *)(target + "/" + leaf).c_str(), &ref, &isFolder), noErr);
    EXPECT_FALSE(isFolder);
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoDataSizes | kFSCatInfoPermissions, &info, nullptr,
                               nullptr, nullptr),
              noErr);
    const UInt64 size = info.dataLogicalSize;
    FSPermissionInfo permissions;
    memcpy(&permissions, info.permissions, sizeof permissions);
    const UInt32 mode = permissions.mode & 07777, owner = permissions.userID;
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(mode, 0755u);
    EXPECT_EQ(owner, 0u);
}

TEST_F(InstallFileTest, ADoubleFileTakesItsFilesOwnerAndRights)
{
    // A user's file with its double file, both open to all: after the install's mark the user may
    // no more write the fork than the file.
    WriteFile(ship + "/ormd", "daemon");
    WriteFile(ship + "/._ormd",
              testkit::ReadFile(testkit::SourceDir() + "/tests/fixtures/doubles/plain.bin"));
    ASSERT_EQ(testkit::Run({"chmod", "666", ship + "/ormd", ship + "/._ormd"}).status, 0);
    ASSERT_EQ(testkit::Run({"chown", "65534:65534", ship + "/ormd", ship + "/._ormd"}).status, 0);
    FSRef ref = RefOf(ship + "/ormd");
    EXPECT_EQ(z_SetDateAndPermission(installer.block(), &ref), noErr);
    for (const char *name : {"/ormd", "/._ormd"}) {
        const struct stat st = HostStat(ship + name);
        EXPECT_EQ(st.st_uid, 0u) << name;
        EXPECT_EQ(st.st_gid, kAdminGid) << name;
        EXPECT_EQ(st.st_mode & 07777, name[1] == '.' ? 0644u : 0755u) << name;
    }
    // A user's own file under a double file's name is an item of its own: it keeps its owner.
    WriteFile(ship + "/notes", "n");
    WriteFile(ship + "/._notes", "the user's own notes");
    ASSERT_EQ(testkit::Run({"chown", "65534:65534", ship + "/notes", ship + "/._notes"}).status, 0);
    ref = RefOf(ship + "/notes");
    EXPECT_EQ(z_SetDateAndPermission(installer.block(), &ref), noErr);
    EXPECT_EQ(HostStat(ship + "/notes").st_uid, 0u);
    EXPECT_EQ(HostStat(ship + "/._notes").st_uid, 65534u);
}

// Each Linux call of an owner change that a double file follows fails in turn, by the path (lchown)
// and by the reference (the mark's): the change answers success only with both given the new
// owner, and the double file is never left another's than the file's old or new owner.
TEST_F(InstallFileTest, AnOwnerChangeWithItsDoubleFileFailsWhole)
{
    const std::string file = ship + "/ormd", side = ship + "/._ormd";
    WriteFile(file, "daemon");
    WriteFile(side, testkit::ReadFile(testkit::SourceDir() + "/tests/fixtures/doubles/plain.bin"));
    const FSRef ref = RefOf(file);
    const struct {
        const char *name;
        std::function<bool()> change; // true: success
    } ways[] = {
        {"by path", [&] { return XPLchown(file.c_str(), 0, kAdminGid) == 0; }},
        {"by reference", [&] { return XcodFSChangeOwner(&ref, 0, kAdminGid) == noErr; }},
    };
    const char *const kinds[] = {"openat", "statx", "pread", "fchownat", "close"};
    auto reset = [&] { ASSERT_EQ(testkit::Run({"chown", "65534:65534", file, side}).status, 0); };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        reset();
        std::map<std::string, unsigned long> calls;
        for (const char *kind : kinds)
            calls[kind] = XcodSysCallCount(kind);
        ASSERT_TRUE(way.change());
        EXPECT_EQ(HostStat(side).st_uid, 0u);
        for (const char *kind : kinds)
            calls[kind] = XcodSysCallCount(kind) - calls[kind];
        int failed = 0;
        for (const char *kind : kinds) {
            for (unsigned long nth = 1; nth <= calls[kind]; nth++) {
                SCOPED_TRACE(std::string(kind) + " #" + std::to_string(nth));
                reset();
                ASSERT_EQ(XcodSysFailNth(kind, (int)nth, EIO), 0);
                bool done = way.change();
                XcodSysFailClear();
                const struct stat f = HostStat(file), d = HostStat(side);
                if (done) {
                    EXPECT_EQ(f.st_uid, 0u);
                    EXPECT_EQ(d.st_uid, 0u);
                } else {
                    failed++;
                    EXPECT_TRUE(d.st_uid == 65534u || d.st_uid == 0u) << d.st_uid;
                    EXPECT_TRUE(f.st_uid == 65534u || f.st_uid == 0u) << f.st_uid;
                }
            }
        }
        EXPECT_GT(failed, 0);
    }
}

} // namespace
