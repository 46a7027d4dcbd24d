// Test helper: a stand-in process (a printer daemon) started by the test, with a log in which it
// notes what it saw, reaped (and killed when still running) when the object goes. A test signals
// no process but those it started through this class.
#ifndef TESTS_SWEEPER_STAND_IN_H
#define TESTS_SWEEPER_STAND_IN_H

#include "testkit.h"

#include <chrono>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char **environ;

namespace stand_in
{

// Waits long enough for a process that was wrongly signalled to have noted it.
inline void Settle()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

// A process the test started: `program` run with `argv` (argv[0] as given). The process writes
// "ready" into `log` once it can take signals and notes each SIGTERM there as "TERM"; it ends on
// one once the file `dieFlag` exists.
class StandIn
{
  public:
    StandIn(const std::string &program, const std::vector<std::string> &argv,
            const std::string &log, const std::string &dieFlag)
        : log_(log), dieFlag_(dieFlag)
    {
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, args.data(), environ) != 0)
            pid_ = -1;
    }
    ~StandIn()
    {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    StandIn(const StandIn &) = delete;
    StandIn &operator=(const StandIn &) = delete;

    pid_t pid() const { return pid_; }
    bool WaitReady() const
    {
        for (int i = 0; i < 500; i++) {
            if (testkit::ReadFile(log_).find("ready") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void EndOnTerm() const { testkit::WriteFile(dieFlag_, "die\n"); }
    int Terms() const
    {
        std::string text = testkit::ReadFile(log_);
        int n = 0;
        for (size_t at = text.find("TERM"); at != std::string::npos; at = text.find("TERM", at + 1))
            n++;
        return n;
    }
    // Whether the process has ended, waiting up to two seconds for it.
    bool Ended()
    {
        for (int i = 0; i < 200 && !ended_; i++) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_)
                ended_ = true;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return ended_;
    }
    bool Running()
    {
        if (!ended_ && waitpid(pid_, nullptr, WNOHANG) == pid_)
            ended_ = true;
        return !ended_;
    }

  private:
    pid_t pid_ = -1;
    bool ended_ = false;
    std::string log_, dieFlag_;
};

} // namespace stand_in

#endif
