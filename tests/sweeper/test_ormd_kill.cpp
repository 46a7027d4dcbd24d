// The printer daemon stop on the real process table: stand-in daemons started by the test under a
// scratch XCOD_ROOT, found through "ps ax" and sent SIGTERM by the procedure. Every process that
// can be signalled here is one the test started itself.
#include "OrmdKill.h"

#include <Carbon/Carbon.h>

#include "stand_in.h"
#include "testkit.h"

#include <XcodDebug/XcodCounters.h>
#include <XcodDebug/XcodFail.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <errno.h>
#include <memory>
#include <string.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

using stand_in::StandIn;
using testkit::EnvSetting;
using testkit::ScratchDir;

namespace
{

const char kDaemonMacPath[] = "/Library/Printers/Ormel/ZUZOZOVA/ORMD/ormd";

// The stand-in daemon: notes "ready" and then every SIGTERM in the log ($1); ends on a SIGTERM
// once the file $2 exists.
const char kStandInScript[] = "#!/bin/bash\n"
                              "trap 'echo TERM >> \"$1\"; [ -e \"$2\" ] && exit 0' TERM\n"
                              "echo ready >> \"$1\"\n"
                              "while :; do sleep 0.2 & wait $!; done\n";

// A host procedure table that answers the variables of one run.
struct Host {
    static std::string installDir;
    static bool hasInstallDir;
    static Handle value;

    static OSErr GetVariable(ConstStr255Param name, Handle *out)
    {
        std::string wanted(reinterpret_cast<const char *>(name + 1), name[0]);
        if (wanted != "InstallDir" || !hasInstallDir)
            return noErr;
        if (value != nullptr)
            DisposeHandle(value);
        value = NewHandle(static_cast<Size>(installDir.size()));
        memcpy(*value, installDir.data(), installDir.size());
        *out = value;
        return noErr;
    }
};
std::string Host::installDir;
bool Host::hasInstallDir;
Handle Host::value;

class OrmdKillTest : public ::testing::Test
{
  protected:
    ScratchDir root;
    EnvSetting rootSetting{"XCOD_ROOT", root.path().c_str()};
    XCodHostProcs procs{};
    XCodParamBlock block{};
    int started = 0;
    testkit::LiveCounts counts;

    void SetUp() override
    {
        Host::installDir = "ZUZOZOVA";
        Host::hasInstallDir = true;
        procs.getVariable = &Host::GetVariable;
        block.message = 1000;
        block.hostProcs = &procs;
        InstallDaemon("ZUZOZOVA");
    }
    void TearDown() override
    {
        if (Host::value != nullptr)
            DisposeHandle(Host::value);
        Host::value = nullptr;
        EXPECT_EQ(counts.Describe(), "");
    }

    std::string HostDaemonPath(const std::string &installDir) const
    {
        return root.path() + "/Library/Printers/Ormel/" + installDir + "/ORMD/ormd";
    }
    void InstallDaemon(const std::string &installDir) const
    {
        std::string path = HostDaemonPath(installDir);
        testkit::WriteFile(path, kStandInScript);
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    }
    // A stand-in run from the daemon file of that install directory.
    std::unique_ptr<StandIn> StartDaemon(const std::string &installDir = "ZUZOZOVA")
    {
        std::string n = std::to_string(started++);
        std::string log = root / ("logs/" + n + ".log"), flag = root / ("logs/" + n + ".die");
        testkit::MakeDirs(root / "logs");
        std::string path = HostDaemonPath(installDir);
        auto standIn =
            std::make_unique<StandIn>(path, std::vector<std::string>{path, log, flag}, log, flag);
        EXPECT_GT(standIn->pid(), 0);
        EXPECT_TRUE(standIn->WaitReady());
        return standIn;
    }
    // A stand-in whose command line is `argv0 -c <script> <extra>...`.
    std::unique_ptr<StandIn> StartNamed(const std::string &argv0,
                                        const std::vector<std::string> &extra = {})
    {
        std::string n = std::to_string(started++);
        std::string log = root / ("logs/" + n + ".log"), flag = root / ("logs/" + n + ".die");
        testkit::MakeDirs(root / "logs");
        std::vector<std::string> argv{argv0, "-c", kStandInScript, argv0, log, flag};
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto standIn = std::make_unique<StandIn>("/bin/bash", argv, log, flag);
        EXPECT_GT(standIn->pid(), 0);
        EXPECT_TRUE(standIn->WaitReady());
        return standIn;
    }
};

// Sorts stand-ins by process id, lowest first.
std::vector<StandIn *> ByPid(const std::vector<std::unique_ptr<StandIn>> &all)
{
    std::vector<StandIn *> sorted;
    for (const auto &s : all)
        sorted.push_back(s.get());
    std::sort(sorted.begin(), sorted.end(),
              [](StandIn *a, StandIn *b) { return a->pid() < b->pid(); });
    return sorted;
}

TEST_F(OrmdKillTest, ADaemonThatStaysIsSignalledTwiceAndNoOtherIs)
{
    std::vector<std::unique_ptr<StandIn>> all;
    for (int i = 0; i < 3; i++)
        all.push_back(StartDaemon());
    std::vector<StandIn *> sorted = ByPid(all);
    long children = XcodEventGet(kXcodEventChildren);

    EXPECT_EQ(OrmdKillProc(&block), 0);
    EXPECT_EQ(XcodEventGet(kXcodEventChildren) - children, 2); // two passes, no third list
    stand_in::Settle();
    EXPECT_EQ(sorted[0]->Terms(), 2);
    EXPECT_EQ(sorted[1]->Terms(), 0);
    EXPECT_EQ(sorted[2]->Terms(), 0);
    for (StandIn *s : sorted)
        EXPECT_TRUE(s->Running());
}

TEST_F(OrmdKillTest, TheSecondPassStopsTheLowestStillRunning)
{
    std::vector<std::unique_ptr<StandIn>> all;
    for (int i = 0; i < 3; i++)
        all.push_back(StartDaemon());
    for (const auto &s : all)
        s->EndOnTerm();
    std::vector<StandIn *> sorted = ByPid(all);

    EXPECT_EQ(OrmdKillProc(&block), 0);
    EXPECT_EQ(sorted[0]->Terms(), 1);
    EXPECT_TRUE(sorted[0]->Ended());
    // The second pass finds the next one, unless the first had not yet gone 50 ms after its
    // signal: then the first is signalled again. Either way two signals in all.
    EXPECT_EQ(sorted[0]->Terms() + sorted[1]->Terms(), 2);
    if (sorted[1]->Terms() == 1) {
        EXPECT_TRUE(sorted[1]->Ended());
    }
    stand_in::Settle();
    EXPECT_EQ(sorted[2]->Terms(), 0);
    EXPECT_TRUE(sorted[2]->Running());
}

TEST_F(OrmdKillTest, OnlyTheDaemonOfTheEmulatedMachineMatches)
{
    // Started first, so lower-numbered: a process that shows the Mac path itself (a daemon of the
    // host, not of the emulated machine), one of another install directory, and one whose path
    // differs in case.
    std::unique_ptr<StandIn> hostOne = StartNamed(kDaemonMacPath);
    InstallDaemon("ZUZOZOVA2");
    std::unique_ptr<StandIn> other = StartDaemon("ZUZOZOVA2");
    std::unique_ptr<StandIn> upper =
        StartNamed(root.path() + "/Library/Printers/Ormel/ZUZOZOVA/ORMD/ORMD");
    std::unique_ptr<StandIn> daemon = StartDaemon();
    daemon->EndOnTerm();

    EXPECT_EQ(OrmdKillProc(&block), 0);
    EXPECT_EQ(daemon->Terms(), 1);
    EXPECT_TRUE(daemon->Ended());
    stand_in::Settle();
    for (StandIn *s : {hostOne.get(), other.get(), upper.get()}) {
        EXPECT_EQ(s->Terms(), 0);
        EXPECT_TRUE(s->Running());
    }
}

TEST_F(OrmdKillTest, ThePathMayStandAnywhereOnItsLine)
{
    std::string path = HostDaemonPath("ZUZOZOVA");
    for (size_t filler : {10, 1100, 5000}) {
        SCOPED_TRACE(filler);
        std::unique_ptr<StandIn> s = StartNamed("/bin/bash", {std::string(filler, 'y'), path});
        s->EndOnTerm();
        EXPECT_EQ(OrmdKillProc(&block), 0);
        EXPECT_EQ(s->Terms(), 1);
        EXPECT_TRUE(s->Ended());
    }
}

// The line of process `pid` in the process list as the daemon stop reads it, "" when there is none.
std::string PsLine(pid_t pid)
{
    testkit::ProcessResult ps = testkit::Run({testkit::BuildDir() + "/lib/xcod-ps", "ax"});
    size_t start = 0;
    while (start < ps.out.size()) {
        size_t end = ps.out.find('\n', start);
        if (end == std::string::npos)
            end = ps.out.size();
        std::string line = ps.out.substr(start, end - start);
        if (atoi(line.c_str()) == pid)
            return line;
        start = end + 1;
    }
    return "";
}

TEST_F(OrmdKillTest, AProcessIdIsReadOnlyAtTheStartOfALine)
{
    // A process whose long command line puts "<pid> <daemon path>" where a reader of pieces of
    // 1023 characters would start its second piece: that pid is another process's.
    std::unique_ptr<StandIn> victim = StartNamed("/bin/bash");
    std::string bait = std::to_string(victim->pid()) + " " + HostDaemonPath("ZUZOZOVA");
    std::unique_ptr<StandIn> attacker = StartNamed("/bin/bash", {std::string(900, ' ') + bait});
    attacker->EndOnTerm();
    std::string line = PsLine(attacker->pid());
    // The list shows the path as the Mac path it is on the emulated volume.
    size_t at = line.find(std::to_string(victim->pid()) + " " + kDaemonMacPath);
    ASSERT_NE(at, std::string::npos);
    // A piece of 1023 characters would start in the blanks before the bait.
    ASSERT_LE(at - 900, 1023u) << line;
    ASSERT_LE(1023u, at) << line;

    EXPECT_EQ(OrmdKillProc(&block), 0);
    stand_in::Settle();
    EXPECT_EQ(victim->Terms(), 0);
    EXPECT_TRUE(victim->Running());
    // The line is the attacker's own, and it does show the daemon path as a word.
    EXPECT_EQ(attacker->Terms(), 1);
}

TEST_F(OrmdKillTest, ThePathMatchesOnlyAsAWholeWord)
{
    std::string path = HostDaemonPath("ZUZOZOVA");
    const struct {
        const char *name;
        std::string argv0;
        std::vector<std::string> extra;
        int terms;
    } rows[] = {
        {"its log followed", "/bin/bash", {"tail", "-f", path + ".log"}, 0},
        {"a helper named after it", path + "-watch", {}, 0},
        {"a file below it", "/bin/bash", {path + "/state"}, 0},
        {"a longer path ending in it", "/bin/bash", {"/x" + path}, 0},
        {"the path and an option", "/bin/bash", {path, "--foreground"}, 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<StandIn> s = StartNamed(row.argv0, row.extra);
        s->EndOnTerm();
        EXPECT_EQ(OrmdKillProc(&block), 0);
        stand_in::Settle();
        EXPECT_EQ(s->Terms(), row.terms);
    }
}

TEST_F(OrmdKillTest, AProcessListThatDoesNotEndInTimeIsOneThatCannotBeRead)
{
    // A "ps" of the test's own as the process list tool: one that hangs, and one that lists the
    // processes (through the layer's own tool, so the daemon is in the list) but leaves a process
    // of its own holding the list open.
    std::unique_ptr<StandIn> daemon = StartDaemon();
    daemon->EndOnTerm();
    const std::string bin = root / "bin", holder = root / "holder.pid";
    const std::string lister = testkit::BuildDir() + "/lib/xcod-ps";
    const struct {
        const char *name;
        std::string script;
    } rows[] = {
        {"a ps that hangs", "exec sleep 60\n"},
        {"a child that keeps the pipe open",
         "'" + lister + "' \"$@\"\nsleep 60 &\necho $! > '" + holder + "'\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        testkit::WriteFile(bin + "/ps", "#!/bin/sh\n" + row.script);
        ASSERT_EQ(chmod((bin + "/ps").c_str(), 0755), 0);
        EnvSetting tool("XCOD_PS", (bin + "/ps").c_str());
        long children = XcodEventGet(kXcodEventChildren);
        time_t start = time(nullptr);
        EXPECT_EQ(OrmdKillProc(&block), 0);
        EXPECT_LT(time(nullptr) - start, 30); // not held until the sleep ends
        EXPECT_EQ(XcodEventGet(kXcodEventChildren) - children, 1);
        std::string held = testkit::ReadFile(holder);
        if (!held.empty()) {
            kill(std::stoi(held), SIGKILL); // the sleep this test's ps started
            unlink(holder.c_str());
        }
        stand_in::Settle();
        EXPECT_EQ(daemon->Terms(), 0);
        EXPECT_TRUE(daemon->Running());
    }
}

TEST_F(OrmdKillTest, NoDaemonRunningReadsTheListOnce)
{
    long children = XcodEventGet(kXcodEventChildren);
    EXPECT_EQ(OrmdKillProc(&block), 0);
    EXPECT_EQ(XcodEventGet(kXcodEventChildren) - children, 1);
}

TEST_F(OrmdKillTest, AnInstallDirectoryOfAnotherProductIsLeftAlone)
{
    const char *dirs[] = {"OTHER", "zuzozova", "ZUZOZOV", ""};
    for (const char *dir : dirs) {
        SCOPED_TRACE(dir);
        Host::installDir = dir;
        InstallDaemon(dir);
        std::unique_ptr<StandIn> s = StartDaemon(dir);
        s->EndOnTerm();
        long children = XcodEventGet(kXcodEventChildren);
        EXPECT_EQ(OrmdKillProc(&block), 0);
        EXPECT_EQ(XcodEventGet(kXcodEventChildren) - children, 0);
        stand_in::Settle();
        EXPECT_EQ(s->Terms(), 0);
        EXPECT_TRUE(s->Running());
    }
}

TEST_F(OrmdKillTest, TheProductWordMayStandAnywhereInTheInstallDirectory)
{
    Host::installDir = "Drivers/ZUZOZOVA-2";
    InstallDaemon(Host::installDir);
    std::unique_ptr<StandIn> s = StartDaemon(Host::installDir);
    s->EndOnTerm();
    EXPECT_EQ(OrmdKillProc(&block), 0);
    EXPECT_EQ(s->Terms(), 1);
    EXPECT_TRUE(s->Ended());
}

TEST_F(OrmdKillTest, WithoutTheInstallDirVariableNothingHappens)
{
    std::unique_ptr<StandIn> s = StartDaemon();
    s->EndOnTerm();
    Host::hasInstallDir = false;
    long children = XcodEventGet(kXcodEventChildren);
    EXPECT_EQ(OrmdKillProc(&block), -100);
    procs.getVariable = nullptr;
    EXPECT_EQ(OrmdKillProc(&block), -100);
    EXPECT_EQ(XcodEventGet(kXcodEventChildren) - children, 0);
    stand_in::Settle();
    EXPECT_EQ(s->Terms(), 0);
    EXPECT_TRUE(s->Running());
}

TEST_F(OrmdKillTest, AProcessListThatCannotBeReadEndsTheSearch)
{
    std::unique_ptr<StandIn> s = StartDaemon();
    s->EndOnTerm();
    XcodFailNext("XPPopenRead", ENOENT);
    EXPECT_EQ(OrmdKillProc(&block), 0);
    stand_in::Settle();
    EXPECT_EQ(s->Terms(), 0);
    EXPECT_TRUE(s->Running());
}

TEST_F(OrmdKillTest, ADaemonWhoseFileIsGoneIsStillFound)
{
    std::unique_ptr<StandIn> s = StartDaemon();
    s->EndOnTerm();
    ASSERT_EQ(unlink(HostDaemonPath("ZUZOZOVA").c_str()), 0);
    EXPECT_EQ(OrmdKillProc(&block), 0);
    EXPECT_EQ(s->Terms(), 1);
    EXPECT_TRUE(s->Ended());
}

TEST_F(OrmdKillTest, TheProgramBehindALinkedDaemonFileIsNotTheDaemon)
{
    // The daemon's file links to another program; that program's processes are left alone.
    std::string helper = root / "Library/Printers/Ormel/Shared/helper";
    testkit::WriteFile(helper, kStandInScript);
    ASSERT_EQ(chmod(helper.c_str(), 0755), 0);
    std::string daemonFile = HostDaemonPath("ZUZOZOVA");
    ASSERT_EQ(unlink(daemonFile.c_str()), 0);
    ASSERT_EQ(symlink("/Library/Printers/Ormel/Shared/helper", daemonFile.c_str()), 0);
    testkit::MakeDirs(root / "logs");
    StandIn other(helper, {helper, root / "logs/helper.log", root / "logs/helper.die"},
                  root / "logs/helper.log", root / "logs/helper.die");
    ASSERT_TRUE(other.WaitReady());
    other.EndOnTerm();

    EXPECT_EQ(OrmdKillProc(&block), 0);
    stand_in::Settle();
    EXPECT_EQ(other.Terms(), 0);
    EXPECT_TRUE(other.Running());
}

} // namespace
