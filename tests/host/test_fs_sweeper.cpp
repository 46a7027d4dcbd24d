// xcod-fs's commands of the launch utilities, the maker folder uninstall and the message sheet, as
// a user runs them: the built tool on a scratch root, a stand-in application bundle whose launched
// process the test ends, a launchctl stand-in, and a sheet whose loop nobody ends in a child the
// test ends.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <testkit.h>
#include <waiter.h>

#include <chrono>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

using Json = nlohmann::json;

// Names of this run's own, which no other process has (the same tests of another checkout may run
// beside these).
const std::string kExecutableName = "Ormel Tool Keeper " + std::to_string(getpid());
const std::string kAppPath =
    "/Library/Printers/Ormel/ZUZOZOVA/StatusKeeper/" + kExecutableName + ".app";
const char *const kApp = kAppPath.c_str();
const char *const kExecutable = kExecutableName.c_str();

std::string Tool()
{
    return testkit::BuildDir() + "/bin/xcod-fs";
}

class FsSweeper : public testing::Test
{
  protected:
    // Stays first, because the two paths below are built from it when the fixture is constructed.
    testkit::ScratchDir root;
    std::string pids = root / "keeper.pids";
    std::string record = root / "launchctl.log";

    void SetUp() override
    {
        std::string bundle = root.path() + kApp;
        testkit::WriteFile(bundle + "/Contents/Info.plist",
                           std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
                                       "version=\"1.0\"><dict><key>CFBundleExecutable</key>"
                                       "<string>") +
                               kExecutable + "</string></dict></plist>\n");
        std::string program = bundle + "/Contents/MacOS/" + kExecutable;
        testkit::WriteFile(program,
                           "#!/bin/sh\necho $$ >> '" + pids + "'\nwhile :; do sleep 1; done\n");
        ASSERT_EQ(chmod(program.c_str(), 0755), 0);
        // Records its arguments instead of loading anything. Run passes its path in
        // XCOD_LAUNCHCTL, so an empty log means that the tool did not call it.
        testkit::WriteFile(root / "launchctl", "#!/bin/sh\necho \"$@\" >> '" + record + "'\n");
        ASSERT_EQ(chmod((root / "launchctl").c_str(), 0755), 0);
        testkit::MakeDirs(root / "Users/tester/Library/Preferences");
    }
    // Runs after a failed ASSERT too, and before the scratch folder with the list of process ids
    // is removed. Without it the endless scripts would outlive the test.
    void TearDown() override
    {
        for (pid_t pid : Launched())
            kill(pid, SIGKILL);
    }
    // Returns every process ever recorded, including those already killed, so the count only grows
    // during a test.
    std::vector<pid_t> Launched() const
    {
        std::vector<pid_t> out;
        std::istringstream in(testkit::ReadFile(pids));
        for (long pid; in >> pid;)
            out.push_back(static_cast<pid_t>(pid));
        return out;
    }
    // Needed because the tool can return before the script has written its id. Waits at most 300
    // times 10 ms, about 3 seconds, then reads the file once more for the answer.
    bool WaitForLaunch(size_t count) const
    {
        for (int i = 0; i < 300 && Launched().size() < count; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return Launched().size() >= count;
    }

    // Runs the tool with --root and --json; the report is the last line of standard output.
    Json Run(std::vector<std::string> args, testkit::ProcessResult *process = nullptr)
    {
        // Inserted at the front, so that the caller's own global options, such as
        // --system-version, still come before the command.
        args.insert(args.begin(), {Tool(), "--root", root.path(), "--json"});
        testkit::ProcessResult result =
            testkit::Run(args, {"XCOD_LOGIN=tester", "XCOD_LAUNCHCTL=" + root / "launchctl"});
        std::istringstream out(result.out);
        std::string line, last;
        while (std::getline(out, line))
            last = line;
        if (process != nullptr)
            *process = result;
        // Gives a discarded value, not an exception, when the last line is no JSON. The exit
        // status is added only to a real report, since a discarded value cannot take a key;
        // callers that expect bad usage therefore read the status from process.
        Json report = Json::parse(last, nullptr, false);
        if (!report.is_discarded())
            report["exit"] = result.status;
        return report;
    }
};

TEST_F(FsSweeper, LaunchFindAndLoginItems)
{
    // Not running: found false, exit 0 all the same.
    Json report = Run({"find-process", kApp});
    EXPECT_EQ(report["found"], false);
    EXPECT_EQ(report["exit"], 0);

    // 10.4: the login item is added (hidden) and the application launched; then it is found.
    report = Run({"--system-version", "0x1040", "add-login-item", kApp, "--hide"});
    EXPECT_EQ(report["result"], 0);
    EXPECT_EQ(report["exit"], 0);
    ASSERT_TRUE(WaitForLaunch(1));
    std::string prefs =
        testkit::ReadFile(root / "Users/tester/Library/Preferences/loginwindow.plist");
    EXPECT_NE(prefs.find(kApp), std::string::npos) << prefs;
    report = Run({"find-process", kApp});
    EXPECT_EQ(report["found"], true);
    EXPECT_EQ(report["command"], "find-process");

    // Running already: start-status-keeper does nothing more, and says so.
    report = Run({"--system-version", "0x1040", "start-status-keeper", kApp});
    EXPECT_EQ(report["result"], 0);
    EXPECT_EQ(report["reason"], std::string(kApp) + ": running already: nothing started");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Launched().size(), 1u);
    for (pid_t pid : Launched())
        kill(pid, SIGKILL);
    for (int i = 0; i < 300 && Run({"find-process", kApp})["found"] == true; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // launch: before 10.4 through the Process Manager, a missing one answers fnfErr.
    report = Run({"--system-version", "0x1030", "launch", kApp});
    EXPECT_EQ(report["result"], 0);
    EXPECT_TRUE(WaitForLaunch(2));
    testkit::ProcessResult process;
    report = Run({"--system-version", "0x1030", "launch", "/Applications/Missing.app"}, &process);
    EXPECT_EQ(report["result"], -43);
    EXPECT_EQ(report["resultName"], "fnfErr");
    EXPECT_EQ(report["exit"], 1);
    EXPECT_EQ(process.err, "ERROR: api = z_LaunchApplication, line = 1, err = -43\n"
                           "ERROR: api = macutil_LaunchApplication, line = 2, err = -43\n");

    // Bad usage.
    report = Run({"launch"}, &process);
    EXPECT_EQ(process.status, 2);
    report = Run({"find-process", kApp, "--hide"}, &process);
    EXPECT_EQ(process.status, 2);
}

TEST_F(FsSweeper, StartStatusKeeperFrom105)
{
    // The login item goes first; then, run by root, no agent is loaded (the unprivileged runs are
    // the procedure's own tests).
    if (getuid() != 0)
        GTEST_SKIP() << "needs the real user id 0";
    std::string prefs = root / "Users/tester/Library/Preferences/loginwindow.plist";
    testkit::WriteFile(prefs, std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
                                          "version=\"1.0\"><dict><key>AutoLaunchedApplication"
                                          "Dictionary</key><array><dict><key>Hide</key><true/>"
                                          "<key>Path</key><string>") +
                                  kApp + "</string></dict></array></dict></plist>\n");
    testkit::ProcessResult process;
    Json report = Run({"--system-version", "0x1050", "start-status-keeper", kApp}, &process);
    EXPECT_EQ(report["result"], 0);
    EXPECT_EQ(report["exit"], 0);
    const std::string why = std::string(kApp) +
                            ": nothing started: run as root, no launch agent is loaded (the agent "
                            "is the console user's; its login item is gone)";
    EXPECT_EQ(process.err, "xcod-fs: start-status-keeper: " + why + "\n");
    EXPECT_EQ(report["reason"], why);
    EXPECT_EQ(testkit::ReadFile(prefs).find(kApp), std::string::npos);
    EXPECT_EQ(testkit::ReadFile(record), "");
    EXPECT_TRUE(Launched().empty());
}

TEST_F(FsSweeper, UninstallMakerFolder)
{
    testkit::WriteFile(root / "Library/Printers/Ormel/OTHER/keep", "k");
    // The rows run in order on one root. The first two are refused, with different results for a
    // '..' and for a variable that is not set, and leave the folder that SetUp made. The third
    // removes it, and the fourth repeats the command with nothing left to remove, which still
    // counts as success.
    const struct {
        std::vector<std::string> var;
        int result, exit;
        bool gone;
    } rows[] = {
        {{"--var", "InstallDir=.."}, -50, 1, false},
        {{}, -100, 1, false},
        {{"--var", "InstallDir=ZUZOZOVA"}, 0, 0, true},
        {{"--var", "InstallDir=ZUZOZOVA"}, 0, 0, true},
    };
    for (const auto &row : rows) {
        std::vector<std::string> args = row.var;
        args.push_back("uninstall-maker-folder");
        Json report = Run(args);
        EXPECT_EQ(report["result"], row.result);
        EXPECT_EQ(report["exit"], row.exit);
        EXPECT_EQ(testkit::Exists(root / "Library/Printers/Ormel/ZUZOZOVA"), !row.gone);
        // The neighbouring product has to survive each row, the refused ones and the removal
        // alike.
        EXPECT_TRUE(testkit::Exists(root / "Library/Printers/Ormel/OTHER/keep"));
    }
}

TEST_F(FsSweeper, MessageSheet)
{
    // An installer with its English texts only.
    testkit::ScratchDir installer;
    std::string app = installer / "Ormel Installer/Ormel Installer.app";
    testkit::WriteFile(app + "/Contents/MacOS/Ormel Installer", "");
    testkit::WriteFile(installer / "Ormel Installer/English/InstallerTxt/txt.plist",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                       "<key>T</key><string>Done</string><key>M</key><string>Restart.</string>"
                       "</dict></plist>\n");
    testkit::ProcessResult process;
    Json report =
        Run({"--installer-app", app, "--language", "1", "message-sheet", "T", "M"}, &process);
    EXPECT_EQ(report["result"], 0);
    // T and M are keys, not texts: the sheet shows what txt.plist holds for them.
    EXPECT_EQ(process.err, "[note sheet] \"Done\" | \"Restart.\" [OK]\n");
    // Neither key is in txt.plist, so the command fails instead of showing the keys themselves.
    report = Run({"--installer-app", app, "message-sheet", "X", "Y"});
    EXPECT_EQ(report["result"], -100);
    report = Run({"--installer-app", app, "message-sheet", "T", "M", "--handler", "odd"}, &process);
    EXPECT_EQ(process.status, 2);

    // A handler that never quits: the tool keeps waiting until it is ended.
    waiter::Outcome outcome = waiter::RunAndWatch([&] {
        // This block runs in the child. The strings have to live until execl, which replaces the
        // process and on success does not return; the cast null pointer ends its argument list.
        std::string tool = Tool(), rootPath = root.path();
        execl(tool.c_str(), tool.c_str(), "--root", rootPath.c_str(), "--installer-app",
              app.c_str(), "message-sheet", "T", "M", "--handler", "never-quits", (char *)nullptr);
    });
    EXPECT_TRUE(outcome.waiting) << outcome.err;
    // The sheet was printed before the wait began, so the child hangs in the sheet's loop and not
    // somewhere earlier.
    EXPECT_NE(outcome.err.find("[note sheet] \"Done\""), std::string::npos) << outcome.err;
}

} // namespace
