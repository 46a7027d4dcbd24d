// sweeper's uninstall run through xcod-host, black box: a scratch startup volume laid out as an
// installed driver leaves it (the installed PPD files, a running stand-in printer daemon, the
// StatusKeeper among other login items of the current user and of all users) and a scratch
// installer with PPD folders; each run's outcome is read from the files, the daemon's log and the
// host's report.
#include "../sweeper/plist_canon.h"
#include "../sweeper/stand_in.h"
#include "testkit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace plist_canon;
using stand_in::StandIn;
using testkit::ScratchDir;

namespace
{

const char kKeeper[] = "/Library/Printers/Ormel/ZUZOZOVA/StatusKeeper/Ormel ZENT StatusKeeper.app";
// Without a leading slash, unlike kKeeper: this one is joined as root + "/" + kPPDs, the other as
// root + kKeeper.
const char kPPDs[] = "Library/Printers/PPDs/Contents/Resources/";
// The real user the host runs for (when the tests run as root), and the user file's first owner.
const uid_t kRealUser = 4242;
// Differs from kRealUser so that a change of owner can be seen in either direction.
const uid_t kOtherOwner = 4343;

// The stand-in daemon notes, when it is stopped, whether a PPD counterpart ($2) is still there and
// whether the user's login items ($3) still name the StatusKeeper.
const char kDaemonScript[] =
    "#!/bin/bash\n"
    "trap 's=TERM; [ -e \"$2\" ] && s=\"$s ppd\"; grep -q StatusKeeper \"$3\" && s=\"$s login\";"
    " echo \"$s\" >> \"$1\"; exit 0' TERM\n"
    "echo ready >> \"$1\"\n"
    "while :; do sleep 0.2 & wait $!; done\n";

struct HostRun {
    int status = -1;
    std::string out, err;
    nlohmann::json report;
};

class SweeperUninstallTest : public ::testing::Test
{
  protected:
    // The paths below are built from scratch and from each other, so the order of declaration is
    // also the order they need.
    ScratchDir scratch;
    std::string root = scratch / "root";
    std::string installer = scratch / "installer";
    std::string app = installer + "/Ormel Installer.app";
    std::string userFile = root + "/Users/tester/Library/Preferences/loginwindow.plist";
    std::string allFile = root + "/Library/Preferences/loginwindow.plist";
    std::string daemonPath = root + "/Library/Printers/Ormel/ZUZOZOVA/ORMD/ormd";
    std::string log = scratch / "ormd.log";
    // An installer file's path below its "PPD" folder plus ".gz", with the language folder
    // dropped. The first entry is also the one the daemon looks for when it is stopped.
    std::vector<std::string> counterparts = {"Ormel ZENT 1.ppd.gz", "Color/Ormel ZENT C.ppd.gz",
                                             "Ormel ZENT J.ppd.gz"};
    // Both files as LayOut left them, byte for byte, for the runs that must not change them.
    std::string userOriginal, allOriginal;

    void SetUp() override { LayOut(); }

    // The installer and the startup volume as an installed driver leaves them.
    void LayOut()
    {
        // LayOut is more than the body of SetUp: the test over system versions calls it again for
        // each row, to put back what the row before took away.
        testkit::WriteFile(app + "/Contents/Info.plist",
                           Xml("<dict><key>CFBundleExecutable</key><string>Ormel Installer</string>"
                               "<key>CFBundlePackageType</key><string>APPL</string></dict>"));
        testkit::WriteFile(app + "/Contents/MacOS/Ormel Installer", "#!/bin/sh\n");
        testkit::WriteFile(installer + "/English/PPD/Ormel ZENT 1.ppd", "*PPD-Adobe: \"4.3\"\n");
        testkit::WriteFile(installer + "/English/PPD/Color/Ormel ZENT C.ppd",
                           "*PPD-Adobe: \"4.3\"\n");
        // A second language folder, so that removal has to go through more than the English one.
        testkit::WriteFile(installer + "/Japanese/PPD/Ormel ZENT J.ppd", "*PPD-Adobe: \"4.3\"\n");
        testkit::WriteFile(installer + "/English/InstallerTxt/txt.plist", Xml("<dict/>"));
        for (const std::string &c : counterparts)
            testkit::WriteFile(root + "/" + kPPDs + c, "gz");
        testkit::WriteFile(root + "/" + kPPDs + "OtherMaker.ppd.gz", "gz");
        testkit::MakeDirs(root + kKeeper);

        // The StatusKeeper stands between two other items here and first in the list of all users,
        // so its removal is tried at both positions and the neighbours must stay in order.
        testkit::WriteFile(userFile, XmlLoginWindow({XmlItem("/Applications/Mail.app", "false"),
                                                     XmlItem(kKeeper, "true"),
                                                     XmlItem("/Applications/iCal.app", "false")},
                                                    "<key>GuestEnabled</key><false/>"));
        testkit::WriteFile(
            allFile,
            XmlLoginWindow({XmlItem(kKeeper, "true"), XmlItem("/Applications/Helper.app", "true")},
                           "<key>RetriesUntilHint</key><integer>3</integer>"));
        // Giving a file to another user takes root's rights. Without them the owner is neither set
        // here nor checked later.
        if (getuid() == 0) {
            ASSERT_EQ(chown(userFile.c_str(), kOtherOwner, kOtherOwner), 0);
        }
        userOriginal = testkit::ReadFile(userFile);
        allOriginal = testkit::ReadFile(allFile);

        testkit::WriteFile(daemonPath, kDaemonScript);
        // The script is started by its path, which needs the execute bit.
        ASSERT_EQ(chmod(daemonPath.c_str(), 0755), 0);
    }

    std::unique_ptr<StandIn> StartDaemon()
    {
        // The list begins with the program's own name, so the script sees the log as $1, the first
        // PPD counterpart as $2 and the user's login file as $3.
        auto daemon = std::make_unique<StandIn>(
            daemonPath,
            std::vector<std::string>{daemonPath, log, root + "/" + kPPDs + counterparts[0],
                                     userFile},
            log, scratch / "unused");
        // EXPECT and not ASSERT, because an ASSERT can only be used in a function that returns
        // void.
        EXPECT_GT(daemon->pid(), 0);
        // The script sets its trap before it writes "ready". A stop signal sent earlier would end
        // it without the line in the log that the tests read.
        EXPECT_TRUE(daemon->WaitReady());
        return daemon;
    }

    // The login name reaches the host through the environment, not the command line; an empty one
    // stands for a run without a known user.
    HostRun Run(const std::vector<std::string> &options, const std::string &login = "tester")
    {
        std::vector<std::string> argv{testkit::BuildDir() + "/bin/xcod-host",
                                      "--json",
                                      "--root",
                                      root,
                                      "--installer-app",
                                      app};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back("sweeper");
        testkit::EnvSetting loginSetting("XCOD_LOGIN", login.c_str()); // handed to the host
        // As root, the host runs for a real user of its own, the way an installer runs with
        // root's rights for the user who started it.
        uid_t saved = getuid();
        // Only the real user id changes; -1 keeps the effective and the saved one, so the host
        // process still has root's rights while its real user is 4242.
        if (saved == 0) {
            EXPECT_EQ(setresuid(kRealUser, -1, -1), 0);
        }
        testkit::ProcessResult result = testkit::Run(argv);
        // Put back before returning, since the tests ask getuid() again to decide whether the
        // file's owner can be checked.
        if (saved == 0) {
            EXPECT_EQ(setresuid(saved, -1, -1), 0);
        }
        HostRun run{result.status, result.out, result.err, {}};
        std::string last = result.out;
        while (!last.empty() && last.back() == '\n')
            last.pop_back();
        size_t at = last.rfind('\n');
        // The report is the last line of the output. Text that does not parse gives a discarded
        // value, which ExpectCleanRun looks for, and no exception.
        run.report = nlohmann::json::parse(at == std::string::npos ? last : last.substr(at + 1),
                                           nullptr, false);
        return run;
    }

    void ExpectCleanRun(const HostRun &run) const
    {
        EXPECT_EQ(run.status, 0) << run.err;
        ASSERT_FALSE(run.report.is_discarded()) << run.out;
        EXPECT_EQ(run.report["leaks"], nlohmann::json::object()) << run.report.dump();
        EXPECT_EQ(run.report["refused"], false);
    }
    void ExpectPPDs(bool removed) const
    {
        for (const std::string &c : counterparts)
            EXPECT_EQ(testkit::Exists(root + "/" + kPPDs + c), !removed) << c;
        EXPECT_TRUE(testkit::Exists(root + "/" + kPPDs + "OtherMaker.ppd.gz"));
        EXPECT_TRUE(testkit::Exists(root + "/" + kPPDs + "Color"));
    }
    void ExpectLoginItems(bool removed) const
    {
        if (!removed) {
            EXPECT_EQ(testkit::ReadFile(userFile), userOriginal);
            EXPECT_EQ(testkit::ReadFile(allFile), allOriginal);
            return;
        }
        EXPECT_EQ(CanonFile(userFile), UserWithoutItem());
        EXPECT_EQ(CanonFile(allFile), AllWithoutItem());
    }
    // The two domains' files as the removal leaves them: the others' items and keys kept.
    static std::string UserWithoutItem()
    {
        return CanonLoginWindow({CanonItem("/Applications/Mail.app", "false"),
                                 CanonItem("/Applications/iCal.app", "false")},
                                {"GuestEnabled=false"});
    }
    static std::string AllWithoutItem()
    {
        return CanonLoginWindow({CanonItem("/Applications/Helper.app", "true")},
                                {"RetriesUntilHint=3"});
    }
    uid_t UserFileOwner() const
    {
        struct stat st;
        return stat(userFile.c_str(), &st) == 0 ? st.st_uid : (uid_t)-1;
    }
};

TEST_F(SweeperUninstallTest, EachSystemVersionRunsItsSteps)
{
    // The PPD files go from 0x1070 on and the login items already at 0x1068. A version that cannot
    // be read, "fail", gives the same outcome as 0x1049, and the daemon is stopped in every row.
    const struct {
        const char *version;
        bool ppds, login;
        // This shows the order of the steps. With 0x1070 the daemon no longer finds the PPD file
        // but still finds the login item, so the first step comes before the stop and the other
        // after it.
        const char *seenAtStop; // what the daemon saw when it was stopped
    } rows[] = {
        {"0x1049", false, false, "TERM ppd login\n"}, {"0x1068", false, true, "TERM ppd login\n"},
        {"0x1070", true, true, "TERM login\n"},       {"0x1090", true, true, "TERM login\n"},
        {"fail", false, false, "TERM ppd login\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.version);
        LayOut();
        // The script appends to the log, so an old one would mix the lines of two rows and already
        // contain a "ready".
        testkit::RemoveTree(log);
        std::unique_ptr<StandIn> daemon = StartDaemon();

        HostRun run =
            Run({"--system-version", row.version, "--var", "InstallDir=ZUZOZOVA", "--uninstall"});
        ExpectCleanRun(run);
        EXPECT_EQ(run.err.find("ERROR:"), std::string::npos) << run.err;
        // Waited for before the log is read: the script writes its line while it handles the
        // signal and exits after that.
        EXPECT_TRUE(daemon->Ended());
        EXPECT_EQ(testkit::ReadFile(log), std::string("ready\n") + row.seenAtStop);
        ExpectPPDs(row.ppds);
        ExpectLoginItems(row.login);
        if (getuid() == 0) {
            // Where the login items are handled, the user's file ends up with the real user of the
            // host; elsewhere it keeps its first owner.
            EXPECT_EQ(UserFileOwner(), row.login ? kRealUser : kOtherOwner);
        }
    }
}

TEST_F(SweeperUninstallTest, WithoutInstallDirTheRunEndsAfterThePPDFiles)
{
    std::unique_ptr<StandIn> daemon = StartDaemon();
    // With 0x1070 the PPD step does run, which shows that the run began and stopped at the point
    // where InstallDir is needed.
    HostRun run = Run({"--system-version", "0x1070", "--uninstall"});
    ExpectCleanRun(run);
    ExpectPPDs(true);
    // Proving that no signal came takes some waiting; checked at once, a late one would go
    // unnoticed.
    stand_in::Settle();
    EXPECT_EQ(daemon->Terms(), 0);
    EXPECT_TRUE(daemon->Running());
    ExpectLoginItems(false);
}

TEST_F(SweeperUninstallTest, APPDFailureEndsTheRunBeforeTheDaemon)
{
    // The Japanese "PPD" folder cannot be reached (its language folder is a file): the walk ends
    // with that error, and neither the daemon nor the login items are touched.
    testkit::RemoveTree(installer + "/Japanese");
    testkit::WriteFile(installer + "/Japanese", "not a folder");
    std::unique_ptr<StandIn> daemon = StartDaemon();
    HostRun run =
        Run({"--system-version", "0x1070", "--var", "InstallDir=ZUZOZOVA", "--uninstall"});
    // The failed walk does not show in the host's status: it is still 0, and the call does not
    // count as refused.
    ExpectCleanRun(run);
    // This file belongs to the English folder, which can be read, and it is still there after the
    // failed walk.
    EXPECT_TRUE(testkit::Exists(root + "/" + kPPDs + counterparts[0]));
    stand_in::Settle();
    EXPECT_EQ(daemon->Terms(), 0);
    EXPECT_TRUE(daemon->Running());
    ExpectLoginItems(false);
}

TEST_F(SweeperUninstallTest, RunsThatAreNoUninstallDoNothing)
{
    const struct {
        const char *what;
        std::vector<std::string> options;
    } rows[] = {
        {"install run", {"--system-version", "0x1070", "--var", "InstallDir=ZUZOZOVA"}},
        {"sub-message 6",
         {"--system-version", "0x1070", "--var", "InstallDir=ZUZOZOVA", "--uninstall",
          "--sub-message", "6"}},
    };
    // One daemon and one layout serve both rows, because neither run may change anything. A
    // leftover effect of the first would show up in the second.
    std::unique_ptr<StandIn> daemon = StartDaemon();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        HostRun run = Run(row.options);
        ExpectCleanRun(run);
        ExpectPPDs(false);
        ExpectLoginItems(false);
    }
    stand_in::Settle();
    EXPECT_EQ(daemon->Terms(), 0);
    EXPECT_TRUE(daemon->Running());
}

TEST_F(SweeperUninstallTest, AUserFileThatIsNotAPropertyListIsLeftAsItWas)
{
    testkit::WriteFile(userFile, "StatusKeeper, but not a property list\n");
    std::unique_ptr<StandIn> daemon = StartDaemon();
    HostRun run =
        Run({"--system-version", "0x1070", "--var", "InstallDir=ZUZOZOVA", "--uninstall"});
    ExpectCleanRun(run);
    EXPECT_TRUE(daemon->Ended());
    ExpectPPDs(true);
    EXPECT_EQ(testkit::ReadFile(userFile), "StatusKeeper, but not a property list\n");
    EXPECT_NE(run.err.find("ERROR: api = z_RemoveLoginItem, line = 3, err = 0\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(CanonFile(allFile), AllWithoutItem());
}

TEST_F(SweeperUninstallTest, APreferencesFileThatIsALinkIsLeftAsItIs)
{
    // A user's or the all-users file that links to a file kept elsewhere on the volume: neither
    // the link nor its file changes, and the other domain loses the item all the same.
    const struct {
        const char *which;
        bool user;
        const char *target; // as the link names it
    } rows[] = {
        {"user, absolute", true, "/Library/Managed/loginwindow.plist"},
        {"all users, relative", false, "../Managed/loginwindow.plist"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.which);
        LayOut();
        const std::string link = row.user ? userFile : allFile;
        const std::string kept = root + "/Library/Managed/loginwindow.plist";
        const std::string original = testkit::ReadFile(link);
        testkit::MakeDirs(root + "/Library/Managed");
        ASSERT_EQ(rename(link.c_str(), kept.c_str()), 0);
        ASSERT_EQ(symlink(row.target, link.c_str()), 0);
        std::unique_ptr<StandIn> daemon = StartDaemon();

        HostRun run =
            Run({"--system-version", "0x1070", "--var", "InstallDir=ZUZOZOVA", "--uninstall"});
        ExpectCleanRun(run);
        EXPECT_TRUE(daemon->Ended());
        ExpectPPDs(true);
        EXPECT_NE(run.err.find("ERROR: api = z_RemoveLoginItem, line = 4, err = 0\n"),
                  std::string::npos)
            << run.err;
        struct stat st;
        ASSERT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        char target[256] = {};
        ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
        EXPECT_STREQ(target, row.target);
        EXPECT_EQ(testkit::ReadFile(kept), original);
        if (row.user) {
            EXPECT_EQ(CanonFile(allFile), AllWithoutItem());
        } else {
            EXPECT_EQ(CanonFile(userFile), UserWithoutItem());
        }
        testkit::RemoveTree(link);
        testkit::RemoveTree(root + "/Library/Managed");
    }
}

TEST_F(SweeperUninstallTest, AUsersPreferencesFolderLinkedToTheAllUsersOneGivesItToNoOne)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to run the host for another real user";
    // The user's folder is a link to the all-users one: the item goes from the file there, which
    // stays root's, not the real user's.
    const std::string folder = root + "/Users/tester/Library/Preferences";
    testkit::RemoveTree(folder);
    ASSERT_EQ(symlink("/Library/Preferences", folder.c_str()), 0);
    std::unique_ptr<StandIn> daemon = StartDaemon();
    HostRun run =
        Run({"--system-version", "0x1070", "--var", "InstallDir=ZUZOZOVA", "--uninstall"});
    ExpectCleanRun(run);
    EXPECT_TRUE(daemon->Ended());
    EXPECT_EQ(CanonFile(allFile), AllWithoutItem());
    struct stat st;
    ASSERT_EQ(stat(allFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
}

TEST_F(SweeperUninstallTest, WithoutALoginNameTheOwnerStaysAndTheRunSaysSo)
{
    std::unique_ptr<StandIn> daemon = StartDaemon();
    HostRun run =
        Run({"--system-version", "0x1068", "--var", "InstallDir=ZUZOZOVA", "--uninstall"}, "");
    ExpectCleanRun(run);
    EXPECT_TRUE(daemon->Ended());
    // All users' items go; the hand-back of a user's file has no user to go by.
    EXPECT_EQ(CanonFile(allFile), AllWithoutItem());
    EXPECT_NE(run.err.find("ERROR: api = z_LoginPrefChangeMode, line = 2, err = 0\n"
                           "ERROR: api = z_RemoveLoginItem, line = 2, err = -1\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(testkit::ReadFile(userFile), userOriginal);
    if (getuid() == 0) {
        EXPECT_EQ(UserFileOwner(), kOtherOwner);
    }
}

} // namespace
