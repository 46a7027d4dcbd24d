// xcod-fs's progress line on a pseudo-terminal: its figures (items, data bytes, the source's total
// and the percentage, items deleted for a delete), its last frame cleared, and the trace relayed
// in whole lines around it when both go to the terminal.
#include <gtest/gtest.h>
#include <testkit.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace
{

struct TerminalRun {
    int status = -1;
    std::string terminal; // what reached the pseudo-terminal
};

// Runs argv with standard error (and standard output, if `bothOnTerminal`) on a new
// pseudo-terminal whose output is not post-processed, and reads it until the program ends.
TerminalRun RunOnTerminal(const std::vector<std::string> &argv, bool bothOnTerminal)
{
    TerminalRun run;
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return run;
    std::string slaveName = ptsname(master);
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int slave = open(slaveName.c_str(), O_RDWR);
        if (slave < 0)
            _exit(126);
        struct termios mode;
        if (tcgetattr(slave, &mode) == 0) {
            mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
            tcsetattr(slave, TCSANOW, &mode);
        }
        int null = open("/dev/null", O_WRONLY);
        dup2(slave, STDERR_FILENO);
        dup2(bothOnTerminal ? slave : null, STDOUT_FILENO);
        std::vector<char *> args;
        for (const std::string &arg : argv)
            args.push_back(const_cast<char *>(arg.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    char buffer[4096];
    for (;;) {
        struct pollfd wait = {master, POLLIN, 0};
        int ready = poll(&wait, 1, 100);
        if (ready > 0) {
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) {
                run.terminal.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            break; // EIO: the terminal's last holder has closed it
        }
        int status;
        if (ready == 0 && waitpid(pid, &status, WNOHANG) == pid) {
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            pid = -1;
            // Whatever is left in the terminal's buffer.
            while (poll(&wait, 1, 0) > 0 &&
                   (ready = static_cast<int>(read(master, buffer, sizeof buffer))) > 0)
                run.terminal.append(buffer, static_cast<size_t>(ready));
            break;
        }
    }
    if (pid > 0) {
        int status;
        waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    close(master);
    return run;
}

// The last frame the line showed before it was cleared: the text between the last "\r\033[K"
// that has text after it and the clearing that ends the line.
std::string LastFrame(const std::string &terminal)
{
    const std::string clear = "\r\033[K";
    size_t end = terminal.rfind(clear);
    if (end == std::string::npos || end == 0)
        return "";
    size_t start = terminal.rfind(clear, end - 1);
    if (start == std::string::npos)
        return "";
    return terminal.substr(start + clear.size(), end - start - clear.size());
}

TEST(FsProgress, CopyAndDeleteShowTrueFiguresAndTheTraceStaysWhole)
{
    testkit::ScratchDir root;
    const std::string block(1024 * 1024, 'x');
    for (const char *name : {"Src/a", "Src/b", "Src/sub/c"})
        testkit::WriteFile(root / ("Library/" + std::string(name)), block);
    testkit::MakeDirs(root / "Library/Dest");
    const std::string tool = testkit::BuildDir() + "/bin/xcod-fs";

    // Five items (two folders, three files) and 3 MB of data, the source's count known.
    TerminalRun copy = RunOnTerminal(
        {tool, "--root", root.path(), "copy", "/Library/Src", "/Library/Dest"}, false);
    EXPECT_EQ(copy.status, 0) << copy.terminal;
    std::string frame = LastFrame(copy.terminal);
    EXPECT_EQ(frame.rfind("5/5 items, 3.0 MB/3.0 MB (100%), ", 0), 0u) << frame;
    EXPECT_NE(frame.find(" s, "), std::string::npos) << frame;
    EXPECT_EQ(frame.substr(frame.size() - 4), "MB/s") << frame;
    EXPECT_EQ(copy.terminal.substr(copy.terminal.size() - 4), "\r\033[K") << "the line is cleared";
    EXPECT_EQ(testkit::ReadFile(root / "Library/Dest/Src/sub/c"), block);

    // The delete counts what it deleted; its trace reaches the same terminal in whole lines.
    TerminalRun del =
        RunOnTerminal({tool, "--root", root.path(), "delete", "/Library/Dest/Src"}, true);
    EXPECT_EQ(del.status, 0) << del.terminal;
    EXPECT_NE(del.terminal.find("\nFSDeleteObjects -- Deleting /Library/Dest/Src\n"),
              std::string::npos)
        << del.terminal;
    size_t report = del.terminal.find("delete: result 0 (noErr)\n");
    ASSERT_NE(report, std::string::npos) << del.terminal;
    frame = LastFrame(del.terminal.substr(0, report));
    EXPECT_EQ(frame.rfind("5/5 items deleted (100%), ", 0), 0u) << frame;
    EXPECT_FALSE(testkit::Exists(root / "Library/Dest/Src"));

    // --quiet: no line at all.
    TerminalRun quiet = RunOnTerminal(
        {tool, "--root", root.path(), "--quiet", "copy", "/Library/Src", "/Library/Dest"}, false);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.terminal, "");
}

} // namespace
