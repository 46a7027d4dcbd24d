// What the benchmark programs share: another tool run as a child, as a user would run it.
#ifndef XCOD_BENCH_SUPPORT_H
#define XCOD_BENCH_SUPPORT_H

#include <cerrno>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char **environ;

// Runs args[0] (found on PATH) with the other arguments and waits for it: its exit status, or -1
// when it could not be started or did not exit.
inline int RunTool(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif
