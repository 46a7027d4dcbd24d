// Child processes without a shell: posix_spawn with an argument vector, so no character of a path
// can change what a tool is told. The program and every argument that is a Mac path on the
// emulated startup volume are handed over as host paths. Each child started counts as an event.
#include "PosixInternal.h"

#include <XcodDebug/XcodCounters.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char **environ;

struct XPChild {
    pid_t pid;
    FILE *stream;
};

namespace
{

// The argument as the child must see it.
std::string MapArgument(const char *arg)
{
    std::string tidy = xp::Tidy(arg);
    if (arg[0] == '/' && xp::InRoot(tidy)) {
        std::vector<char> out(tidy.size() + xp::RootPath().size() + 2);
        if (XPMapPath(arg, out.data(), out.size()) == 0)
            return out.data();
    }
    return arg;
}

// Starts argv with standard output on `outFd` (-1: inherited). Returns the pid, or -1.
pid_t Spawn(const char *const argv[], int outFd, int closeFd)
{
    if (argv == nullptr || argv[0] == nullptr || argv[0][0] == '\0') {
        errno = EINVAL;
        return -1;
    }
    std::vector<std::string> mapped;
    for (size_t i = 0; argv[i] != nullptr; i++)
        mapped.push_back(i == 0 && strchr(argv[0], '/') == nullptr ? std::string(argv[0])
                                                                   : MapArgument(argv[i]));
    std::vector<char *> args;
    for (std::string &a : mapped)
        args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
        if (closeFd >= 0)
            posix_spawn_file_actions_addclose(&actions, closeFd);
    }
    pid_t pid = -1;
    int rc = strchr(argv[0], '/') != nullptr
                 ? posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ)
                 : posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    XcodEventAdd(kXcodEventChildren);
    return pid;
}

int Wait(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

} // namespace

extern "C" {

XPChild *XPPopenRead(const char *const argv[])
{
    if (xp::Injected("XPPopenRead"))
        return nullptr;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return nullptr;
    pid_t pid = Spawn(argv, fds[1], fds[0]);
    int saved = errno;
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        errno = saved;
        return nullptr;
    }
    FILE *stream = fdopen(fds[0], "r");
    if (stream == nullptr) {
        close(fds[0]);
        Wait(pid);
        return nullptr;
    }
    XPChild *child = new (std::nothrow) XPChild{pid, stream};
    if (child == nullptr) {
        fclose(stream);
        Wait(pid);
    }
    return child;
}

FILE *XPChildStream(XPChild *child)
{
    return child != nullptr ? child->stream : nullptr;
}

int XPPclose(XPChild *child)
{
    if (child == nullptr) {
        errno = EINVAL;
        return -1;
    }
    fclose(child->stream);
    int status = Wait(child->pid);
    delete child;
    return status;
}

int XPChildReadAll(XPChild *child, int milliseconds, size_t limit, char **out, size_t *length)
{
    if (child == nullptr || out == nullptr || length == nullptr || milliseconds < 0) {
        errno = EINVAL;
        return -1;
    }
    if (xp::Injected("XPChildReadAll"))
        return -1;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const int fd = fileno(child->stream);
    std::string text;
    char block[8192];
    for (;;) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsed >= milliseconds) {
            // Only the child itself is ended; whoever else holds the pipe is not ours to stop.
            kill(child->pid, SIGKILL);
            errno = ETIMEDOUT;
            return -1;
        }
        pollfd ready{fd, POLLIN, 0};
        int n = poll(&ready, 1, static_cast<int>(milliseconds - elapsed));
        if (n < 0 && errno != EINTR)
            return -1;
        if (n <= 0)
            continue;
        ssize_t got = read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        if (text.size() + static_cast<size_t>(got) > limit) {
            errno = EFBIG;
            return -1;
        }
        try {
            text.append(block, static_cast<size_t>(got));
        } catch (const std::bad_alloc &) {
            errno = ENOMEM;
            return -1;
        }
    }
    char *copy = static_cast<char *>(malloc(text.size() + 1));
    if (copy == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    *out = copy;
    *length = text.size();
    return 0;
}

int XPRun(const char *const argv[])
{
    if (xp::Injected("XPRun"))
        return -1;
    pid_t pid = Spawn(argv, -1, -1);
    if (pid < 0)
        return -1;
    return Wait(pid);
}

} // extern "C"
