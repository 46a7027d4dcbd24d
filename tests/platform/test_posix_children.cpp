// Child processes without a shell: arguments reach the tool exactly as given, Mac paths on the
// emulated startup volume reach it as host paths, statuses come back as pclose and system give
// them, and every child started is counted.
#include <XcodDebug/XcodCounters.h>
#include <posix/XcodPosix.h>

#include <gtest/gtest.h>
#include <testkit.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

std::string ReadAll(XPChild *child)
{
    std::string out;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, XPChildStream(child))) > 0)
        out.append(buf, n);
    return out;
}

TEST(PosixChildren, ArgumentsArePassedAsTheyStand)
{
    long before = XcodEventGet(kXcodEventChildren);
    const char *argv[] = {"printf", "%s|", "a b", "$(touch /tmp/x)", "; rm -rf /", "'\"", nullptr};
    XPChild *child = XPPopenRead(argv);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(ReadAll(child), "a b|$(touch /tmp/x)|; rm -rf /|'\"|");
    int status = XPPclose(child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(XcodEventGet(kXcodEventChildren), before + 1);
}

TEST(PosixChildren, MacPathsBecomeHostPaths)
{
    testkit::ScratchDir scratch;
    testkit::EnvSetting root("XCOD_ROOT", scratch.path().c_str());
    testkit::WriteFile(scratch / "Library/Printers/file.txt", "content of the emulated file\n");
    const char *argv[] = {"cat", "/Library/Printers/file.txt", nullptr};
    XPChild *child = XPPopenRead(argv);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(ReadAll(child), "content of the emulated file\n");
    EXPECT_EQ(WEXITSTATUS(XPPclose(child)), 0);

    // A tool given by a Mac path is started from the emulated volume.
    testkit::WriteFile(scratch / "Library/tool.sh", "#!/bin/sh\nexit 7\n");
    ASSERT_EQ(chmod((scratch / "Library/tool.sh").c_str(), 0755), 0);
    const char *tool[] = {"/Library/tool.sh", nullptr};
    int status = XPRun(tool);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(PosixChildren, FailuresAndStatuses)
{
    long before = XcodEventGet(kXcodEventChildren);
    const char *missing[] = {"/nonexistent/tool", nullptr};
    EXPECT_EQ(XPPopenRead(missing), nullptr);
    EXPECT_EQ(XPRun(missing), -1);
    const char *none[] = {nullptr};
    EXPECT_EQ(XPRun(none), -1);
    EXPECT_EQ(XcodEventGet(kXcodEventChildren), before);

    const char *failing[] = {"sh", "-c", "exit 3", nullptr};
    int status = XPRun(failing);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    const char *killed[] = {"sh", "-c", "kill -TERM $$", nullptr};
    status = XPRun(killed);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(XcodEventGet(kXcodEventChildren), before + 2);
}

// The bounded read: the whole output when it ends in time; a child whose output does not end in
// time (it hangs, or a process it started keeps the pipe open) is killed and the read fails, and
// output past the limit fails it too.
TEST(PosixChildren, ReadAllIsBounded)
{
    testkit::ScratchDir scratch;
    const std::string holder = scratch / "holder.pid";
    const struct {
        const char *name;
        std::string script;
        int milliseconds;
        size_t limit;
        int error; // 0: read whole
        bool killed;
    } rows[] = {
        {"output that ends", "printf 'a\\nb'; printf '%02000d' 0", 5000, 1 << 20, 0, false},
        {"a child that hangs", "exec sleep 30", 300, 1 << 20, ETIMEDOUT, true},
        {"a process that keeps the pipe open", "sleep 30 & echo $! > " + holder, 300, 1 << 20,
         ETIMEDOUT, false},
        {"output past the limit", "printf '%0100d' 0", 5000, 10, EFBIG, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const char *argv[] = {"/bin/sh", "-c", row.script.c_str(), nullptr};
        XPChild *child = XPPopenRead(argv);
        ASSERT_NE(child, nullptr);
        char *out = nullptr;
        size_t length = 0;
        errno = 0;
        int rc = XPChildReadAll(child, row.milliseconds, row.limit, &out, &length);
        int error = errno;
        int status = XPPclose(child);
        if (row.error == 0) {
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(std::string(out, length), "a\nb" + std::string(2000, '0'));
            EXPECT_EQ(out[length], '\0');
            free(out);
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(error, row.error);
        }
        EXPECT_EQ(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, row.killed);
        std::string held = testkit::ReadFile(holder);
        if (!held.empty()) {
            kill(std::stoi(held), SIGKILL); // the sleep this test started
            unlink(holder.c_str());
        }
    }
}

} // namespace
