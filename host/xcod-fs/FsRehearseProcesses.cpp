// The processes of xcod-fs rehearse: the driver's daemon started from its installed file in a
// session of its own, watched and ended with everything of that session, and a child run with its
// output kept in memory (sweeper's uninstall run through xcod-host).
#include "FsRehearse.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace fs
{
namespace rehearse
{
namespace
{

constexpr uid_t kUnprivilegedId = 65534; // the daemon runs as nobody when the tool runs as root

// What a process wrote into a memory file, from its start.
std::string ReadBack(int fd)
{
    std::string text;
    char buffer[65536];
    if (lseek(fd, 0, SEEK_SET) != 0)
        return text;
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

} // namespace

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The daemon: started in its own session from its installed file, with nothing open but
// /dev/null, as the unprivileged user when the tool runs as root.
pid_t StartDaemon(const std::string &hostFile, const std::string &volume, std::string &error)
{
    int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nullFd < 0) {
        error = std::string("/dev/null: ") + strerror(errno);
        return -1;
    }
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + strerror(errno);
        close(nullFd);
        return -1;
    }
    const bool dropPrivileges = geteuid() == 0;
    pid_t pid = fork();
    if (pid == 0) {
        int err = 0;
        if (setsid() < 0 || dup2(nullFd, 0) < 0 || dup2(nullFd, 1) < 0 || dup2(nullFd, 2) < 0 ||
            chdir(volume.c_str()) != 0)
            err = errno;
        if (err == 0 && dropPrivileges &&
            (setgroups(0, nullptr) != 0 || setgid(kUnprivilegedId) != 0 ||
             setuid(kUnprivilegedId) != 0))
            err = errno;
        if (err == 0) {
            char *argv[] = {const_cast<char *>(hostFile.c_str()), nullptr};
            execve(hostFile.c_str(), argv, environ);
            err = errno;
        }
        ssize_t written = write(ready[1], &err, sizeof err);
        (void)written;
        _exit(127);
    }
    close(ready[1]);
    close(nullFd);
    if (pid < 0) {
        error = std::string("fork: ") + strerror(errno);
        close(ready[0]);
        return -1;
    }
    int err = 0;
    ssize_t n;
    while ((n = read(ready[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    close(ready[0]);
    if (n == sizeof err) { // the exec failed: the child tells why and ends
        waitpid(pid, nullptr, 0);
        error = std::string("cannot start ") + hostFile + ": " + strerror(err) +
                (dropPrivileges && err == EACCES
                     ? " (run as nobody, the daemon needs every folder up to it open to others)"
                     : "");
        return -1;
    }
    return pid;
}

// Whether the daemon has ended, waiting up to `seconds`, and how ("exit N" or "signal N"); it is
// left to be reaped.
bool DaemonEnded(pid_t pid, int seconds, std::string &how)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        siginfo_t info;
        memset(&info, 0, sizeof info);
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return true; // not our child any more
        if (info.si_pid == pid) {
            how =
                (info.si_code == CLD_EXITED ? "exit " : "signal ") + std::to_string(info.si_status);
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Ends the daemon's session (the daemon cannot have been reaped yet, so its id is no one else's)
// and reaps every process of it: the tool is their subreaper, so the daemon's own children come
// back to it too.
void EndDaemon(pid_t pid)
{
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    while (waitpid(-pid, nullptr, 0) > 0 || errno == EINTR) {
    }
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

ChildRun RunCaptured(std::vector<std::string> args, int seconds)
{
    ChildRun run;
    int out = memfd_create("xcod-rehearse-out", MFD_CLOEXEC);
    int err = memfd_create("xcod-rehearse-err", MFD_CLOEXEC);
    int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = out >= 0 && err >= 0 && nullFd >= 0 ? fork() : -1;
    if (pid == 0) {
        if (dup2(nullFd, 0) >= 0 && dup2(out, 1) >= 0 && dup2(err, 2) >= 0)
            execve(argv[0], argv.data(), environ);
        _exit(127);
    }
    int status = -1;
    if (pid > 0) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        pid_t done;
        while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (done == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            run.reason = args[0] + " did not end within " + std::to_string(seconds) + " seconds";
        }
    } else {
        run.reason = "cannot run " + args[0] + ": " + strerror(errno);
    }
    run.exitStatus = pid > 0 && WIFEXITED(status)     ? WEXITSTATUS(status)
                     : pid > 0 && WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                                      : -1;
    if (out >= 0)
        run.out = ReadBack(out);
    if (err >= 0)
        run.err = ReadBack(err);
    for (int fd : {out, err, nullFd})
        if (fd >= 0)
            close(fd);
    return run;
}

} // namespace rehearse
} // namespace fs
