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
#include <sys/stat.h>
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

TEST_F(OrmdKillTest, ThePathMayStandAnywhereInTheFirst1023Characters)
{
    std::string path = HostDaemonPath("ZUZOZOVA");
    const struct {
        size_t filler;
        int terms;
    } rows[] = {{10, 1}, {1100, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.filler);
        // The line is read in pieces of 1023 characters: past the first piece, the path stands in
        // a piece that does not start with a process id.
        std::unique_ptr<StandIn> s = StartNamed("/bin/bash", {std::string(row.filler, 'y'), path});
        s->EndOnTerm();
        EXPECT_EQ(OrmdKillProc(&block), 0);
        stand_in::Settle();
        EXPECT_EQ(s->Terms(), row.terms);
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
