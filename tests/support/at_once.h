// Test support: real processes started at one moment. Each child is forked, waits until every one
// of them is there, then runs its part and ends with what the part returned (its standard output
// thrown away, so the operations' own lines stay out of the test's output).
#ifndef XCOD_AT_ONCE_H
#define XCOD_AT_ONCE_H

#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace at_once
{

// Runs part(0) ... part(count - 1), each in a child of its own, all let go at once. "" when every
// child ended with 0, else which did not and how.
inline std::string Run(int count, const std::function<int(int)> &part)
{
    int gate[2];
    if (pipe(gate) != 0)
        return "pipe failed";
    std::vector<pid_t> children;
    std::string failures;
    for (int i = 0; i < count; ++i) {
        pid_t pid = fork();
        if (pid < 0) {
            failures += "fork failed; ";
            break;
        }
        if (pid == 0) {
            close(gate[1]);
            int quiet = open("/dev/null", O_WRONLY);
            if (quiet >= 0)
                dup2(quiet, STDOUT_FILENO);
            char byte;
            while (read(gate[0], &byte, 1) < 0) {
            }
            _exit(part(i));
        }
        children.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]); // every child's read ends now
    for (size_t i = 0; i < children.size(); ++i) {
        int status = 0;
        while (waitpid(children[i], &status, 0) < 0) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            failures += "child " + std::to_string(i) + ": status " + std::to_string(status) + "; ";
    }
    return failures;
}

} // namespace at_once

#endif
