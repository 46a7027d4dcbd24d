// Children of the emulated machine: paths handed to them stay inside XCOD_ROOT whatever links lie
// on the way, error output thrown away, two tools in a pipeline, the process list as the Mac
// shows it (whole executable names, Mac paths), and kernel failures that leave no child behind.
#include <XcodDebug/XcodSysCalls.h>
#include <posix/XcodPosix.h>

#include <gtest/gtest.h>
#include <testkit.h>

#include <errno.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace
{

std::string ReadAll(XPChild *child)
{
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, XPChildStream(child))) > 0)
        out.append(buf, n);
    return out;
}

// The output of argv, and its exit code in *code.
std::string Output(const char *const argv[], int *code = nullptr)
{
    XPChild *child = XPPopenRead(argv);
    if (child == nullptr)
        return "(not started)";
    std::string out = ReadAll(child);
    int status = XPPclose(child);
    if (code != nullptr)
        *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

// The line of the process list that shows `pid`, "" when none does.
std::string LineOf(const std::string &list, pid_t pid)
{
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find('\n', at);
        if (end == std::string::npos)
            end = list.size();
        std::string line = list.substr(at, end - at);
        if (atoi(line.c_str()) == pid)
            return line;
        at = end + 1;
    }
    return "";
}

class RootChildren : public ::testing::Test
{
  protected:
    testkit::ScratchDir root, outside;
    testkit::EnvSetting setting{"XCOD_ROOT", root.path().c_str()};
};

// True when this process has no child left, running or unreaped.
bool NoChildLeft()
{
    int status = 0;
    return waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// A failure of the kernel's calls (injected through the call table) while children are started
// or their output read answers the call's error, and no child is left behind: one already
// started when a later stage fails is waited for.
TEST_F(RootChildren, KernelFailuresAreAnsweredAndLeaveNoChild)
{
    testkit::WriteFile(root / "Library/f", "in the root\n");
    ASSERT_EQ(symlink("/Library", (root / "Library/back").c_str()), 0);
    ASSERT_TRUE(NoChildLeft());
    const char *echo[] = {"echo", "x", nullptr};
    const char *cat[] = {"cat", "/Library/f", nullptr};
    const char *hello[] = {"printf", "hello", nullptr};
    // Each action answers -1 (errno set) on failure.
    auto popen = [&] {
        XPChild *child = XPPopenRead(hello);
        return child == nullptr ? -1 : XPPclose(child);
    };
    auto pipeline = [&] {
        XPChild *child = XPPopenPipeline(echo, cat);
        return child == nullptr ? -1 : XPPclose(child);
    };
    auto readAll = [&] {
        XPChild *child = XPPopenRead(hello);
        if (child == nullptr)
            return -2;
        char *out = nullptr;
        size_t length = 0;
        int rc = XPChildReadAll(child, 5000, 1 << 20, &out, &length);
        int saved = errno;
        free(out);
        XPPclose(child);
        errno = saved;
        return rc;
    };
    auto streamRead = [&] {
        XPChild *child = XPPopenRead(hello);
        if (child == nullptr)
            return -2;
        char buf[64];
        size_t n = fread(buf, 1, sizeof buf, XPChildStream(child));
        bool failed = n == 0 && ferror(XPChildStream(child));
        int saved = errno;
        XPPclose(child);
        errno = saved;
        return failed ? -1 : 0;
    };
    // An argument through a link that cannot be read is refused, never named through the link.
    auto throughLink = [&] {
        const char *argv[] = {"cat", "/Library/back/f", nullptr};
        XPChild *child = XPPopenRead(argv);
        return child == nullptr ? -1 : XPPclose(child);
    };
    auto discarding = [&] { return XPRunDiscardingErrors(hello); };
    auto launch = [&] { return XPLaunchDetached("/bin/true", nullptr); };
    const struct {
        const char *name;
        const char *call;
        int nth;
        int err;
        std::function<int()> action;
    } rows[] = {
        {"the output pipe", "pipe2", 1, EMFILE, popen},
        {"the pipe between two stages", "pipe2", 2, ENFILE, pipeline},
        {"the second stage's argument, the first stage running", "openat", 1, EMFILE, pipeline},
        {"a link in an argument", "readlinkat", 1, EIO, throughLink},
        {"a folder in an argument", "openat", 3, EMFILE, throughLink},
        {"the bounded read of the output", "read", 1, EIO, readAll},
        {"a read of the output stream", "read", 1, EIO, streamRead},
        {"/dev/null for the error output", "openat", 1, ENFILE, discarding},
        {"the program looked at before a detached launch", "statx", 1, EACCES, launch},
        {"the detached launch's report pipe", "pipe2", 1, EMFILE, launch},
        {"/dev/null for the detached program", "openat", 1, ENFILE, launch},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(XcodSysFailNth(row.call, row.nth, row.err), 0);
        errno = 0;
        EXPECT_EQ(row.action(), -1);
        EXPECT_EQ(errno, row.err);
        EXPECT_EQ(XcodSysFailClear(), 0) << "the failure reached the call";
        EXPECT_TRUE(NoChildLeft());
    }
    // Without a failure the same calls work.
    EXPECT_EQ(WEXITSTATUS(pipeline()), 0);
    EXPECT_EQ(WEXITSTATUS(throughLink()), 0);
    EXPECT_EQ(readAll(), 0);
    EXPECT_EQ(streamRead(), 0);
    EXPECT_TRUE(NoChildLeft());
}

TEST_F(RootChildren, LinksInsideTheRootLeadNowhereOutsideIt)
{
    // Links that would lead a child out of the root if it followed them itself.
    testkit::MakeDirs(root / "Library/Printers");
    ASSERT_EQ(symlink("/", (root / "Library/top").c_str()), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), (root / "Library/abs").c_str()), 0);
    ASSERT_EQ(symlink("../../../../../../../..", (root / "Library/Printers/up").c_str()), 0);
    ASSERT_EQ(symlink((outside / "dangling").c_str(), (root / "Library/dangling").c_str()), 0);
    const struct {
        const char *macPath;  // handed to mkdir -p
        std::string madeHere; // where it must appear, below the root
    } rows[] = {
        {"/Library/top/made", "made"},
        {"/Library/abs/made", outside.path().substr(1) + "/made"},
        {"/Library/Printers/up/made2", "made2"},
        {"/Library/dangling/made", outside.path().substr(1) + "/dangling/made"},
        {"/Library/new/../../../../../made3", "made3"},
        {"/Library/new/x/../../Printers/up/made4", "made4"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.macPath);
        const char *argv[] = {"mkdir", "-p", row.macPath, nullptr};
        int status = XPRun(argv);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        struct stat st;
        EXPECT_EQ(stat((root / row.madeHere).c_str(), &st), 0) << root / row.madeHere;
    }
    EXPECT_FALSE(testkit::Exists(outside / "made"));
    EXPECT_FALSE(testkit::Exists(outside / "dangling"));
    EXPECT_FALSE(testkit::Exists("/made") || testkit::Exists("/made2") ||
                 testkit::Exists("/made3"));

    // A loop of links starts nothing.
    ASSERT_EQ(symlink("loop", (root / "Library/loop").c_str()), 0);
    const char *looping[] = {"mkdir", "-p", "/Library/loop/x", nullptr};
    errno = 0;
    EXPECT_EQ(XPRun(looping), -1);
    EXPECT_EQ(errno, ELOOP);
}

TEST_F(RootChildren, ErrorOutputThrownAway)
{
    const char *argv[] = {"sh", "-c", "echo to-err >&2; exit 4", nullptr};
    CaptureStderr();
    int quiet = XPRunDiscardingErrors(argv);
    std::string none = GetCapturedStderr();
    CaptureStderr();
    int loud = XPRun(argv);
    std::string some = GetCapturedStderr();
    EXPECT_EQ(none, "");
    EXPECT_EQ(some, "to-err\n");
    EXPECT_EQ(WEXITSTATUS(quiet), 4);
    EXPECT_EQ(WEXITSTATUS(loud), 4);
    const char *missing[] = {"/nonexistent/tool", nullptr};
    EXPECT_EQ(XPRunDiscardingErrors(missing), -1);
}

TEST_F(RootChildren, APipelineOfTwoTools)
{
    const char *produce[] = {"printf", "a b\\nab\\n-e x\\na b c\\n", nullptr};
    const struct {
        const char *pattern;
        std::string out;
        int code; // the second tool's
    } rows[] = {{"a b", "a b\na b c\n", 0}, {"-e x", "-e x\n", 0}, {"zz", "", 1}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.pattern);
        const char *filter[] = {"grep", "-F", "-e", row.pattern, nullptr};
        XPChild *child = XPPopenPipeline(produce, filter);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(ReadAll(child), row.out);
        int status = XPPclose(child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), row.code);
    }
    const char *missing[] = {"/nonexistent/tool", nullptr};
    const char *cat[] = {"cat", nullptr};
    EXPECT_EQ(XPPopenPipeline(produce, missing), nullptr);
    EXPECT_EQ(XPPopenPipeline(missing, cat), nullptr);
}

TEST_F(RootChildren, TheProcessListAsTheMacShowsIt)
{
    // A program inside the root with a name longer than Linux keeps.
    std::string program = root / "Library/Printers/Ormel/ZUZOZOVA/Ormel Watcher Of Long Names";
    testkit::WriteFile(program, "#!/bin/sh\nwhile :; do sleep 1; done\n");
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    pid_t pid = fork();
    if (pid == 0) {
        execl(program.c_str(), program.c_str(), (char *)nullptr);
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    std::string uid = std::to_string(getuid());
    std::string nameLine, commandLine;
    auto seen = [](const std::string &line) { return line.find("Ormel") != std::string::npos; };
    for (int i = 0; i < 200 && !(seen(nameLine) && seen(commandLine)); i++) {
        usleep(10000);
        const char *byName[] = {"ps", "-x", "-c", "-U", uid.c_str(), nullptr};
        const char *byCommand[] = {"ps", "ax", nullptr};
        for (auto [argv, line] :
             {std::pair{byName, &nameLine}, std::pair{byCommand, &commandLine}}) {
            *line = LineOf(Output(argv), pid);
        }
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_NE(nameLine.find(" Ormel Watcher Of Long Names"), std::string::npos) << nameLine;
    EXPECT_NE(
        commandLine.find(" /bin/sh /Library/Printers/Ormel/ZUZOZOVA/Ormel Watcher Of Long Names"),
        std::string::npos)
        << commandLine;
    EXPECT_EQ(commandLine.find(root.path()), std::string::npos) << commandLine;

    // A host path that reads like a Mac one is not shown as one.
    pid_t host = fork();
    if (host == 0) {
        execl("/bin/sh", "/bin/sh", "-c", "sleep 5; :", "/Library/not-on-this-machine",
              (char *)nullptr);
        _exit(127);
    }
    ASSERT_GT(host, 0);
    std::string hostLine;
    for (int i = 0; i < 200 && hostLine.find("not-on-this") == std::string::npos; i++) {
        usleep(10000);
        const char *all[] = {"ps", "ax", nullptr};
        hostLine = LineOf(Output(all), host);
    }
    kill(host, SIGKILL);
    waitpid(host, nullptr, 0);
    EXPECT_NE(hostLine.find(" host:Library/not-on-this-machine"), std::string::npos) << hostLine;

    // The header and a refused option.
    const char *own[] = {"ps", "-x", "-c", nullptr};
    EXPECT_EQ(Output(own).rfind("  PID   TT  STAT      TIME COMMAND\n", 0), 0u);
    int code = 0;
    const char *bad[] = {"ps", "-q", nullptr};
    CaptureStderr();
    EXPECT_EQ(Output(bad, &code), "");
    EXPECT_EQ(GetCapturedStderr(), "ps: illegal option -- q\nusage: ps [-acx] [-U user]\n");
    EXPECT_EQ(code, 1);
}

} // namespace
