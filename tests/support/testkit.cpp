// Test support: scratch folders, environment guards, child processes and live-count snapshots.
#include "testkit.h"

#include <XcodDebug/XcodCounters.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace testkit
{

bool CanDropPrivileges()
{
    return geteuid() == 0;
}

// The body runs in a copy of the process, so only the string it returns comes back, through a
// pipe; what it changes in memory is lost to the caller.
std::string AsUser(const std::function<std::string()> &body, unsigned id)
{
    int out[2];
    if (pipe(out) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid < 0)
        return "fork failed";
    if (pid == 0) {
        close(out[0]);
        std::string result = "could not drop privileges";
        gid_t group = (gid_t)id;
        // The groups go first, because changing them needs the root rights that setresuid gives
        // up. Setting the real, effective and saved ids together leaves no way back to root.
        if (setgroups(1, &group) == 0 && setresgid(id, id, id) == 0 && setresuid(id, id, id) == 0)
            result = body();
        // A pipe may take fewer bytes than offered, so the rest is sent in further rounds.
        for (size_t done = 0; done < result.size();) {
            ssize_t n = write(out[1], result.data() + done, result.size() - done);
            if (n <= 0)
                break;
            done += (size_t)n;
        }
        // _exit skips the exit handlers, static destructors and buffered output copied from the
        // parent, which the parent still runs itself.
        _exit(0);
    }
    // While the parent holds its own copy of the write end, the read below would never see the end
    // of the data.
    close(out[1]);
    std::string result;
    char buffer[4096];
    // Drained before waitpid: a child with more to say than the pipe holds would block in write
    // while the parent waited for it.
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        result.append(buffer, (size_t)n);
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The number added is the raw wait status, so a child killed by SIGKILL shows as 9.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        result += " (the child ended with status " + std::to_string(status) + ")";
    return result;
}

ScratchDir::ScratchDir()
{
    const char *tmp = getenv("TMPDIR");
    // mkdtemp needs the six X at the end and overwrites them in place, hence the writable,
    // null-terminated copy.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/xcod-test-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed: " + std::string(strerror(errno)));
    path_ = buf.data();
}

ScratchDir::~ScratchDir()
{
    RemoveTree(path_);
}

std::string ScratchDir::operator/(const std::string &relative) const
{
    return path_ + "/" + relative;
}

EnvSetting::EnvSetting(const char *name, const char *value) : name_(name)
{
    const char *old = getenv(name);
    // Kept apart from the text so that a variable set to "" is restored as empty and one that was
    // unset is unset again.
    had_ = old != nullptr;
    if (had_)
        old_ = old;
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

EnvSetting::~EnvSetting()
{
    if (had_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

void WriteFile(const std::string &path, const std::string &content)
{
    std::filesystem::path p(path);
    if (p.has_parent_path())
        std::filesystem::create_directories(p.parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f)
        throw std::runtime_error("cannot write " + path);
    f << content;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    // With no bytes to insert, this sets the fail bit on s, but str() still gives "".
    s << f.rdbuf();
    return s.str();
}

bool Exists(const std::string &path)
{
    struct stat st;
    // lstat does not follow links, so a symbolic link with a missing target counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> Names(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d)) {
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void MakeDirs(const std::string &path)
{
    std::filesystem::create_directories(path);
}

void RemoveTree(const std::string &path)
{
    // Unlocked and writable again first, so that nothing a test left behind stays.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(
             path, std::filesystem::directory_options::none, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The iterator opens a folder only when it moves on, so the rights are back before it
        // descends. Links are passed over, since chmod would follow them to a folder outside the
        // tree.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            chmod(it->path().c_str(), 0700);
    }
    chmod(path.c_str(), 0700);
    std::filesystem::remove_all(path, ec);
}

ProcessResult Run(const std::vector<std::string> &argv, const std::vector<std::string> &env)
{
    ProcessResult result;
    int outPipe[2], errPipe[2];
    // Close-on-exec keeps the original pipe ends out of the child; the copies dup2 makes at 1 and
    // 2 lose the flag and stay open.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        return result;

    std::map<std::string, std::string> vars;
    for (char **e = environ; *e; ++e) {
        std::string kv(*e);
        auto eq = kv.find('=');
        if (eq != std::string::npos)
            vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // Later settings win over the inherited ones. An entry without "=" has an empty value as well,
    // so it also unsets the name.
    for (const auto &kv : env) {
        auto eq = kv.find('=');
        std::string name = kv.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : kv.substr(eq + 1);
        if (value.empty())
            vars.erase(name);
        else
            vars[name] = value;
    }
    std::vector<std::string> envStrings;
    for (const auto &[k, v] : vars)
        envStrings.push_back(k + "=" + v);
    // These hold pointers into envStrings and argCopy, so neither may grow or change before the
    // spawn.
    std::vector<char *> envp, args;
    for (auto &s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (auto &s : argCopy)
        args.push_back(s.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write ends must go, or the reads below would not reach the end when the child
    // closes its own.
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        result.err = "cannot start " + argv[0] + ": " + strerror(rc);
        return result;
    }

    // Both pipes are watched together: reading one to its end first could leave the child blocked
    // on the other, full one.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                // A read of 0 or an error ends this stream. poll skips a negative descriptor, so
                // the other can go on alone.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by SIGKILL (9) gives 137, as a shell would report it.
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.status = 128 + WTERMSIG(status);
    return result;
}

LiveCounts::LiveCounts()
{
    int n = XcodLiveCountOfNames();
    for (int i = 0; i < n; ++i) {
        const char *name = XcodLiveNameAt(i);
        counts_[name] = XcodLiveGet(name);
    }
}

std::map<std::string, long> LiveCounts::Changed() const
{
    std::map<std::string, long> changed;
    int n = XcodLiveCountOfNames();
    for (int i = 0; i < n; ++i) {
        const char *name = XcodLiveNameAt(i);
        long now = XcodLiveGet(name);
        auto it = counts_.find(name);
        // A name that appeared after the snapshot counts from 0. With 2 before and 5 now, the
        // entry is 3.
        long before = it == counts_.end() ? 0 : it->second;
        if (now != before)
            changed[name] = now - before;
    }
    return changed;
}

std::string LiveCounts::Describe() const
{
    std::string text;
    for (const auto &[name, delta] : Changed()) {
        if (!text.empty())
            text += ", ";
        // to_string brings its own minus sign, so only a rise needs one added: "a: +2, b: -1", in
        // name order.
        text += name + ": " + (delta > 0 ? "+" : "") + std::to_string(delta);
    }
    return text;
}

std::string BuildDir()
{
    const char *dir = getenv("XCOD_BUILD_DIR");
    return dir && *dir ? dir : XCOD_BUILD_DIR;
}

std::string SourceDir()
{
    const char *dir = getenv("XCOD_SOURCE_DIR");
    return dir && *dir ? dir : XCOD_SOURCE_DIR;
}

std::string Hex(const std::string &bytes)
{
    std::string out;
    char buffer[4];
    // Taken as unsigned, since a negative char would be widened and print as FFFFFF81 instead of
    // 81. Two digits and the terminator fit in the buffer.
    for (unsigned char c : bytes) {
        snprintf(buffer, sizeof buffer, "%02X", c);
        out += buffer;
    }
    return out;
}

} // namespace testkit
