// Test helper: a call that is meant to wait for ever (a modal loop that nobody ends) run in a
// forked child, which the test ends itself once it has seen it wait.
#ifndef TESTS_SUPPORT_WAITER_H
#define TESTS_SUPPORT_WAITER_H

#include "testkit.h"

#include <chrono>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace waiter
{

struct Outcome {
    bool waiting = false; // still running after the pause, and then ended by the test
    int status = 0;       // the wait status when it ended by itself
    std::string err;      // what the child wrote on standard error
};

// Runs body() in a child with standard error into a scratch file; the child exits 0 when body
// returns. Gives whether it was still waiting after `milliseconds`.
template <class Body> Outcome RunAndWatch(Body body, int milliseconds = 400)
{
    testkit::ScratchDir scratch;
    std::string errFile = scratch / "stderr";
    fflush(stderr);
    Outcome outcome;
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDERR_FILENO);
        body();
        fflush(stderr);
        _exit(0);
    }
    if (pid < 0)
        return outcome;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < until) {
        ended = waitpid(pid, &outcome.status, WNOHANG) == pid;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
        outcome.waiting = true;
        kill(pid, SIGKILL);
        waitpid(pid, &outcome.status, 0);
    }
    outcome.err = testkit::ReadFile(errFile);
    return outcome;
}

} // namespace waiter

#endif
