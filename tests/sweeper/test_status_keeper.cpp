// The StatusKeeper start and the launch utilities on real processes: a stand-in StatusKeeper
// bundle whose executable the test starts (or the utilities launch) and the test ends, a launchctl
// stand-in that records its arguments, the login items of both user domains, and the unprivileged
// cases in a child that drops its privileges.
#include "AppLaunch.h"
#include "StatusKeeper.h"
#include "login_fixture.h"
#include "plist_canon.h"

#include <XcodDebug/XcodCounters.h>

#include <gtest/gtest.h>

#include <chrono>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace login_fixture;
using namespace plist_canon;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using testkit::EnvSetting;

namespace
{

const char kMail[] = "/Applications/Mail.app";
// A keeper of this run's own name, which no other process has: tests of another checkout, run
// beside these by the same user, start keepers of their own.
const std::string kKeeperName = "Ormel ZENT StatusKeeper " + std::to_string(getpid());
const std::string kOwnKeeperPath =
    "/Library/Printers/Ormel/ZUZOZOVA/StatusKeeper/" + kKeeperName + ".app";
const char *const kOwnKeeper = kOwnKeeperPath.c_str();

class StatusKeeperTest : public LoginPrefsTest
{
  protected:
    // The members from here to launchctl are initialised in declaration order and build on one
    // another, so tools has to stay ahead of the three that use it.
    std::string tools = root / "tools";
    std::string record = tools + "/launchctl.log";
    std::string pids = tools + "/keeper.pids";
    EnvSetting launchctl{"XCOD_LAUNCHCTL", (tools + "/launchctl").c_str()};
    // Children forked by the test itself, which it has to reap. Processes the utilities launch
    // appear in the pid file but not here.
    std::vector<pid_t> started;

    void SetUp() override
    {
        LoginPrefsTest::SetUp();
        testkit::WriteFile(tools + "/launchctl",
                           "#!/bin/sh\nfor a; do printf '%s\\n' \"$a\" >> '" + record +
                               "'; done\necho --- >> '" + record +
                               "'\necho 'launchctl: no such agent' >&2\nexit 3\n");
        // Reachable by the unprivileged user of the child cases.
        ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
        ASSERT_EQ(chmod(tools.c_str(), 0777), 0);
        ASSERT_EQ(chmod((tools + "/launchctl").c_str(), 0755), 0);
        MakeKeeper(kOwnKeeper);
    }
    void TearDown() override
    {
        for (pid_t pid : Launched())
            kill(pid, SIGKILL);
        for (pid_t pid : started) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        LoginPrefsTest::TearDown();
    }

    // The stand-in bundle: its executable notes its pid and runs until it is ended.
    void MakeKeeper(const std::string &macPath)
    {
        testkit::WriteFile(
            root.path() + macPath + "/Contents/Info.plist",
            std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
                        "version=\"1.0\"><dict><key>CFBundleExecutable</key><string>") +
                kKeeperName + "</string></dict></plist>\n");
        std::string program = root.path() + macPath + "/Contents/MacOS/" + kKeeperName;
        testkit::WriteFile(program,
                           "#!/bin/sh\necho $$ >> '" + pids + "'\nwhile :; do sleep 1; done\n");
        ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    }
    // Starts the stand-in's executable as the test's own child, and waits until it runs.
    void StartKeeper()
    {
        std::string program = root.path() + kOwnKeeper + "/Contents/MacOS/" + kKeeperName;
        pid_t pid = fork();
        if (pid == 0) {
            execl(program.c_str(), program.c_str(), (char *)nullptr);
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        started.push_back(pid);
        ASSERT_TRUE(WaitFor([&] { return Launched().size() == started.size(); }));
    }
    // The pids the stand-in's executable noted.
    std::vector<pid_t> Launched() const
    {
        std::vector<pid_t> out;
        std::string text = testkit::ReadFile(pids);
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos)
                break;
            out.push_back(static_cast<pid_t>(atoi(text.c_str() + at)));
            at = end + 1;
        }
        return out;
    }
    template <class Condition> static bool WaitFor(Condition condition)
    {
        for (int i = 0; i < 300; i++) {
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Ends what the utilities launched (not the test's children), until the search sees none.
    void EndLaunched()
    {
        for (pid_t pid : Launched())
            kill(pid, SIGKILL);
        EXPECT_TRUE(WaitFor([] { return !SearchStatusKeeperProcess(kOwnKeeper); }));
    }
    void Items(const std::vector<std::string> &user, const std::vector<std::string> &all)
    {
        testkit::WriteFile(userFile, XmlLoginWindow(user));
        testkit::WriteFile(allFile, XmlLoginWindow(all));
    }
};

TEST_F(StatusKeeperTest, RunningOn105AndLaterTheLoginItemGoesAndNothingElse)
{
    StartKeeper();
    for (const char *version : {"0x1050", "0x1070"}) {
        SCOPED_TRACE(version);
        EnvSetting versionSetting("XCOD_SYSTEM_VERSION", version);
        Items({XmlItem(kMail, "false"), XmlItem(kOwnKeeper, "true")},
              {XmlItem(kOwnKeeper, "false")});
        EXPECT_EQ(macutil_StartStatusKeeper(kOwnKeeper, 1), 0);
        EXPECT_EQ(CanonFile(userFile), CanonLoginWindow({CanonItem(kMail, "false")}));
        EXPECT_EQ(CanonFile(allFile), CanonLoginWindow({}));
        EXPECT_EQ(testkit::ReadFile(record), "") << "no agent loaded";
        EXPECT_EQ(Launched().size(), 1u) << "nothing launched";
    }
}

TEST_F(StatusKeeperTest, RunningOn104NothingHappens)
{
    StartKeeper();
    EnvSetting versionSetting("XCOD_SYSTEM_VERSION", "0x1040");
    Items({XmlItem(kMail, "false")}, {});
    std::string user = testkit::ReadFile(userFile), all = testkit::ReadFile(allFile);
    EXPECT_EQ(macutil_StartStatusKeeper(kOwnKeeper, 1), 0);
    EXPECT_EQ(testkit::ReadFile(userFile), user);
    EXPECT_EQ(testkit::ReadFile(allFile), all);
    EXPECT_EQ(Launched().size(), 1u);
    EXPECT_EQ(testkit::ReadFile(record), "");
}

TEST_F(StatusKeeperTest, NotRunningOn104ItIsAddedAndLaunched)
{
    EnvSetting versionSetting("XCOD_SYSTEM_VERSION", "0x1040");
    const struct {
        const char *situation;
        std::string userText; // the user's loginwindow file before
        std::string user, all;
    } rows[] = {
        {"the user's list", XmlLoginWindow({XmlItem(kMail, "false")}),
         CanonLoginWindow({CanonItem(kMail, "false"), CanonItem(kOwnKeeper, "true")}), "missing"},
        // The user's file cannot be read, so it is not written: the any-user list takes it.
        {"the any-user list", "not a property list", "",
         CanonLoginWindow({CanonItem(kOwnKeeper, "true")})},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.situation);
        testkit::WriteFile(userFile, row.userText);
        unlink(allFile.c_str());
        long children = XcodEventGet(kXcodEventChildren);
        EXPECT_EQ(macutil_StartStatusKeeper(kOwnKeeper, 1), 0);
        if (!row.user.empty())
            EXPECT_EQ(CanonFile(userFile), row.user);
        else
            EXPECT_EQ(testkit::ReadFile(userFile), row.userText);
        EXPECT_EQ(CanonFile(allFile), row.all);
        ASSERT_TRUE(WaitFor([&] { return Launched().size() == 1; }));
        EXPECT_EQ(XcodEventGet(kXcodEventChildren) - children, 3) << "list, filter, launch";
        EXPECT_TRUE(SearchStatusKeeperProcess(kOwnKeeper)) << "seen in the process list";
        EndLaunched();
        unlink(pids.c_str());
    }

    // The launch fails: only the error line tells, the result is 0.
    unlink((root.path() + kOwnKeeper + "/Contents/MacOS/" + kKeeperName).c_str());
    CaptureStderr();
    EXPECT_EQ(macutil_StartStatusKeeper(kOwnKeeper, 0), 0);
    EXPECT_EQ(GetCapturedStderr(), "ERROR: api = z_OpenApplication_AfterTiger, line = 5, err = " +
                                       std::to_string(kLSNoExecutableErr) + "\n");
}

TEST_F(StatusKeeperTest, NotRunningOn105AsRootNoAgentIsLoaded)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs the real user id 0";
    EnvSetting versionSetting("XCOD_SYSTEM_VERSION", "0x1050");
    Items({XmlItem(kOwnKeeper, "true")}, {});
    EXPECT_EQ(macutil_StartStatusKeeper(kOwnKeeper, 1), 0);
    EXPECT_EQ(CanonFile(userFile), CanonLoginWindow({}));
    EXPECT_EQ(testkit::ReadFile(record), "");
    EXPECT_TRUE(Launched().empty());
}

TEST_F(StatusKeeperTest, NotRunningOn105TheAgentOfTheFamilyIsLoaded)
{
    if (!testkit::CanDropPrivileges())
        GTEST_SKIP() << "dropping privileges needs root";
    EnvSetting versionSetting("XCOD_SYSTEM_VERSION", "0x1050");
    const std::string agents = root.path() + "/Library/LaunchAgents/" XCOD_MAKER_PREFIX ".";
    const std::string word255(255, 'W');
    // An application name no process of the user's has (the search matches any process whose
    // name holds it: "x" would match the tools other tests run as the same user meanwhile).
    const std::string app = "/Qzv" + std::to_string(getpid()) + ".app";
    const struct {
        std::string path;
        std::string outcome; // result, then the agent path loaded or the error line
    } rows[] = {
        {"/Library/Printers/Ormel/ARC7" + app, "0 " + agents + "ARC7.SK.plist"},
        {"/Library/Printers/Ormel/ARC7/TRIMQZ" + app, "0 " + agents + "TRIMQZ.SK.plist"},
        {"/Library/Printers/Ormel/TRIM4" + app, "0 " + agents + "TRIM.SK.plist"},
        {"/Library/Printers/Ormel/ZUZOZOVA" + app, "0 " + agents + "ZUZOZOVA.SK.plist"},
        {"/Library/Printers/Ormel/ARC7X/TRIMQZ" + app, "0 " + agents + "ARC7X.SK.plist"},
        {"/Library/Printers/Ormel/trim4" + app, "0 " + agents + "trim4.SK.plist"},
        {"/Library/Printers/Ormel/" + word255 + app, "0 " + agents + word255 + ".SK.plist"},
        {"/Library/Printers/Ormel/ZUZOZOVA",
         "-1 ERROR: api = macutil_StartStatusKeeper, line = 2, err = 0"},
        {"/Library/Printers/Ormel/",
         "-1 ERROR: api = macutil_StartStatusKeeper, line = 2, err = 0"},
        // A name no other process holds: the search matches any process whose name contains it.
        {"/x" + app, "-1 ERROR: api = macutil_StartStatusKeeper, line = 2, err = 0"},
        {"/Library/Printers/Ormel/" + word255 + "W" + app,
         "-1 ERROR: api = macutil_StartStatusKeeper, line = 3, err = 0"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path);
        unlink(record.c_str());
        std::string outcome = testkit::AsUser([&] {
            CaptureStderr();
            SInt32 result = macutil_StartStatusKeeper(row.path.c_str(), 0);
            std::string err = GetCapturedStderr();
            size_t line = err.find("ERROR: api = macutil_StartStatusKeeper");
            return std::to_string(result) + " " +
                   (line == std::string::npos ? "" : err.substr(line, err.find('\n', line) - line));
        });
        std::string loaded = testkit::ReadFile(record);
        if (outcome == "0 ")
            outcome += loaded.size() > 10 ? loaded.substr(5, loaded.size() - 10) : loaded;
        else
            EXPECT_EQ(loaded, "") << "nothing loaded";
        if (loaded.size() > 10) {
            EXPECT_EQ(loaded.substr(0, 5) + loaded.substr(loaded.size() - 5), "load\n\n---\n");
        }
        EXPECT_EQ(outcome, row.outcome);
    }
}

TEST_F(StatusKeeperTest, TheProcessSearchSeesWholeNamesOfTheUsersProcesses)
{
    // A second program, with a name that a shell or a pattern would read.
    std::string odd = root / "tools/Fo.o $(touch hit) [x]";
    testkit::WriteFile(odd, "#!/bin/sh\necho $$ >> '" + pids + "'\nwhile :; do sleep 1; done\n");
    ASSERT_EQ(chmod(odd.c_str(), 0755), 0);
    pid_t pid = fork();
    if (pid == 0) {
        execl(odd.c_str(), odd.c_str(), (char *)nullptr);
        _exit(127);
    }
    started.push_back(pid);
    StartKeeper();
    const std::string upper = "/x/" + kKeeperName + ".APP",
                      backup = "/x/" + kKeeperName + ".app.bak",
                      longer = "/x/" + kKeeperName + "X.app",
                      lower = "/x/ormel zent statuskeeper " + std::to_string(getpid()) + ".app";
    const struct {
        const char *path;
        bool found;
    } rows[] = {
        {kOwnKeeper, true},
        {upper.c_str(), true},
        {backup.c_str(), true},
        {kKeeperName.c_str(), true},
        {"/x/Ormel ZENT Stat.app", true}, // a part of the name, as the filter matches
        {longer.c_str(), false},
        {lower.c_str(), false},
        {"/x/Fo.o $(touch hit) [x].app", true},
        {"/x/Fo.* $(touch hit) [x].app", false},
        {"/x/.app", false},
        {nullptr, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path != nullptr ? row.path : "(null)");
        EXPECT_EQ(SearchStatusKeeperProcess(row.path), row.found);
    }
    EXPECT_FALSE(testkit::Exists(root / "hit"));
    EXPECT_FALSE(testkit::Exists("hit"));
    long children = XcodEventGet(kXcodEventChildren);
    SearchStatusKeeperProcess(kOwnKeeper);
    EXPECT_EQ(XcodEventGet(kXcodEventChildren) - children, 2) << "the list and its filter";

    // Another user's process of that name is not the user's.
    if (testkit::CanDropPrivileges()) {
        EXPECT_EQ(
            testkit::AsUser([] { return SearchStatusKeeperProcess(kOwnKeeper) ? "yes" : "no"; }),
            "no");
    }
}

TEST_F(StatusKeeperTest, LaunchesBefore104GoThroughTheProcessManager)
{
    const char kMissing[] = "/Library/Printers/Ormel/ZUZOZOVA/Missing.app";
    EXPECT_EQ(z_OpenApplication(kMissing), fnfErr);
    CaptureStderr();
    EXPECT_EQ(z_LaunchApplication(0x1030, kMissing), fnfErr);
    EXPECT_EQ(GetCapturedStderr(), "ERROR: api = z_LaunchApplication, line = 1, err = -43\n");
    {
        EnvSetting versionSetting("XCOD_SYSTEM_VERSION", "0x1039");
        CaptureStderr();
        EXPECT_EQ(macutil_LaunchApplication(kMissing), fnfErr);
        EXPECT_EQ(GetCapturedStderr(),
                  "ERROR: api = z_LaunchApplication, line = 1, err = -43\n"
                  "ERROR: api = macutil_LaunchApplication, line = 2, err = -43\n");
    }

    // The spec walk: doubled and leading "/" are skipped.
    const std::string paths[] = {kOwnKeeper, "//Library//Printers/Ormel/ZUZOZOVA/StatusKeeper/" +
                                                 kKeeperName + ".app"};
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        FSSpec spec;
        ASSERT_EQ(z_GetGaugeAppFSSpec(path.c_str(), &spec), noErr);
        FSRef ref;
        ASSERT_EQ(FSpMakeFSRef(&spec, &ref), noErr);
        char back[1024];
        ASSERT_EQ(FSRefMakePath(&ref, reinterpret_cast<UInt8 *>(back), sizeof back), noErr);
        EXPECT_STREQ(back, kOwnKeeper);
        EXPECT_EQ(z_LaunchApplication(0x1030, path.c_str()), 0);
        ASSERT_TRUE(WaitFor([&] { return Launched().size() == 1; }));
        EndLaunched();
        unlink(pids.c_str());
    }
}

TEST_F(StatusKeeperTest, From104FailuresAreErrorLinesOnly)
{
    EnvSetting versionSetting("XCOD_SYSTEM_VERSION", "0x1070");
    CaptureStderr();
    EXPECT_EQ(macutil_LaunchApplication("/Applications/Missing.app"), 0);
    EXPECT_EQ(GetCapturedStderr(),
              "ERROR: api = z_OpenApplication_AfterTiger, line = 4, err = -43\n");

    // Null paths.
    CaptureStderr();
    EXPECT_EQ(macutil_StartStatusKeeper(nullptr, 0), -1);
    EXPECT_EQ(macutil_LoginPrefAppendAndLaunch(nullptr, 0), -1);
    EXPECT_EQ(macutil_LaunchApplication(nullptr), -1);
    EXPECT_EQ(GetCapturedStderr(),
              "ERROR: api = macutil_StartStatusKeeper, line = 1, err = 0\n"
              "ERROR: api = macutil_LoginPrefAppendAndLaunch, line = 1, err = 0\n"
              "ERROR: api = macutil_LaunchApplication, line = 1, err = 0\n");

    // Neither list takes the item.
    testkit::WriteFile(userFile, "not a property list");
    testkit::WriteFile(allFile, "not a property list");
    CaptureStderr();
    EXPECT_EQ(macutil_LoginPrefAppendAndLaunch(kOwnKeeper, 0), -1);
    EXPECT_NE(GetCapturedStderr().find(
                  "ERROR: api = macutil_LoginPrefAppendAndLaunch, line = 2, err = 0\n"),
              std::string::npos);
    EXPECT_TRUE(Launched().empty());
}

} // namespace
