// The demo's startup volume: scripts/demo-sweeper-root lays out a scratch root as an installed
// driver leaves it for the sample installer, and one uninstall run of sweeper through xcod-host
// takes away what belongs to the driver and nothing else.
#include "../sweeper/plist_canon.h"
#include "testkit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <signal.h>
#include <thread>

using namespace plist_canon;
using testkit::ScratchDir;

namespace
{

// The path as the login items name it, seen from the startup volume. Put behind the scratch root,
// it gives the place of the folder on disk.
const char kKeeper[] = "/Library/Printers/Ormel/ZUZOZOVA/StatusKeeper/Ormel ZENT StatusKeeper.app";

// The stand-in daemon that the script started for this test: ended at the end if still there.
class ScriptDaemon
{
  public:
    // atoi gives 0 for text without a number, and with 0 Running answers false and the destructor
    // sends no signal.
    explicit ScriptDaemon(const std::string &pidFile)
        : pid_(atoi(testkit::ReadFile(pidFile).c_str()))
    {
    }
    ~ScriptDaemon()
    {
        // The bound matters because kill treats 0 and negative numbers as process groups, the
        // test's own among them, and 1 is the init process.
        if (pid_ > 1 && Running())
            kill(pid_, SIGKILL);
    }
    pid_t pid() const { return pid_; }
    // Signal 0 only asks whether the process exists. A process that has ended but was not yet
    // collected by its parent still answers, so that state is ruled out separately.
    bool Running() const { return pid_ > 1 && kill(pid_, 0) == 0 && !Zombie(); }
    // Polls up to 200 times with 10 ms between, about two seconds, because the process may need a
    // moment to go after it was signalled.
    bool Ended() const
    {
        for (int i = 0; i < 200; i++) {
            if (!Running())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

  private:
    bool Zombie() const
    {
        std::string stat = testkit::ReadFile("/proc/" + std::to_string(pid_) + "/stat");
        // The program name stands in parentheses and may itself contain spaces or a ")", so the
        // last one counts. In "123 (ormd) S" it is at index 9 and the state letter two further, at
        // 11.
        size_t close = stat.rfind(')');
        // Text without a ")" is taken as a process that is gone.
        return close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
    }
    pid_t pid_;
};

TEST(SweeperDemo, OneUninstallRunTakesAwayWhatTheDriverLeft)
{
    ScratchDir scratch;
    std::string root = scratch / "root";
    std::string installer = testkit::SourceDir() + "/examples/Ormel Installer";
    // The same name as the folder under "Users" whose preferences are read below.
    testkit::EnvSetting login("XCOD_LOGIN", "tester");

    testkit::ProcessResult layout =
        testkit::Run({testkit::SourceDir() + "/scripts/demo-sweeper-root", root});
    ASSERT_EQ(layout.status, 0) << layout.err;
    EXPECT_EQ(layout.out, "");
    EXPECT_EQ(layout.err, "");
    // The process id is read in the constructor, so this must come after the script has run.
    ScriptDaemon daemon(root + "/ormd.pid");
    ASSERT_TRUE(daemon.Running());

    // What the driver installed: a ".gz" for every PPD file of the installer's language folders.
    std::vector<std::string> installed;
    for (const auto &language : std::filesystem::directory_iterator(installer)) {
        std::filesystem::path ppds = language.path() / "PPD";
        if (!std::filesystem::is_directory(ppds))
            continue;
        // The path below "PPD" is kept, subfolders included: "Color/X.ppd" is expected as
        // "Color/X.ppd.gz".
        for (const auto &f : std::filesystem::recursive_directory_iterator(ppds))
            if (!f.is_directory())
                installed.push_back(std::filesystem::relative(f.path(), ppds).string() + ".gz");
    }
    // With an empty list the loops before and after the run would pass without checking a single
    // file.
    ASSERT_FALSE(installed.empty());
    std::string ppdFolder = root + "/Library/Printers/PPDs/Contents/Resources/";
    for (const std::string &gz : installed)
        ASSERT_TRUE(testkit::Exists(ppdFolder + gz)) << gz;
    std::string userFile = root + "/Users/tester/Library/Preferences/loginwindow.plist";
    std::string allFile = root + "/Library/Preferences/loginwindow.plist";
    // The StatusKeeper must be in both files beforehand, or its absence later would prove nothing.
    ASSERT_NE(CanonFile(userFile).find(kKeeper), std::string::npos);
    ASSERT_NE(CanonFile(allFile).find(kKeeper), std::string::npos);

    // InstallDir is the folder name that also occurs in kKeeper, and system version 0x1070 is one
    // for which the PPD files are removed as well.
    testkit::ProcessResult run =
        testkit::Run({testkit::BuildDir() + "/bin/xcod-host", "--json", "--root", root,
                      "--system-version", "0x1070", "--var", "InstallDir=ZUZOZOVA", "--uninstall",
                      "--installer-app", installer + "/Ormel Installer.app", "sweeper"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Empty output works too: npos + 1 is 0, which leaves an empty string, and the same sum below
    // takes the whole text when there is one line.
    std::string last = run.out.substr(0, run.out.find_last_not_of('\n') + 1);
    nlohmann::json report =
        nlohmann::json::parse(last.substr(last.rfind('\n') + 1), nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << run.out;
    EXPECT_EQ(report["leaks"], nlohmann::json::object());

    for (const std::string &gz : installed)
        EXPECT_FALSE(testkit::Exists(ppdFolder + gz)) << gz;
    // Another maker's file in the same folder, with no counterpart in the installer, has to
    // survive.
    EXPECT_TRUE(testkit::Exists(ppdFolder + "OtherMaker.ppd.gz"));
    EXPECT_TRUE(daemon.Ended());
    // The canonical form leaves layout out of the comparison. The other login items must still be
    // there in their old order, and so must the unrelated settings.
    EXPECT_EQ(CanonFile(userFile),
              CanonLoginWindow({CanonItem("/Applications/Mail.app", "false"),
                                CanonItem("/Applications/iCal.app", "false")},
                               {"GuestEnabled=false", "lastUserName=\"tester\""}));
    EXPECT_EQ(CanonFile(allFile),
              CanonLoginWindow({CanonItem("/Applications/Utilities/Printer Helper.app", "false")},
                               {"RetriesUntilHint=3"}));
    EXPECT_TRUE(testkit::Exists(root + kKeeper)); // the driver's own folder is not this run's
}

} // namespace
