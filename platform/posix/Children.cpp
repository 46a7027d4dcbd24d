// Child processes without a shell: posix_spawn with an argument vector, so no character of a path
// can change what a tool is told. The program and every argument that is a Mac path on the
// emulated startup volume are handed over as host paths that cannot lead the child out of the
// root: symbolic links are followed inside the root here (the one walk, PathWalk.h), and from a
// name that does not exist yet the text is the child's kernel's to decide. "ps" is the layer's own
// process list, which shows the machine as the Mac would. Each child started counts as an event.
// The pipes, files and reads go through the layer's call table; only what a forked process does
// before exec (async-signal-safe calls, where the table's lock may not be taken) calls the kernel
// directly.
#include "PosixInternal.h"
#include "SysTable.h"
#include "PathWalk.h"

#include <XcodDebug/XcodCounters.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char **environ;

struct XPChild {
    std::vector<pid_t> pids; // in pipeline order; the last one's status is the answer
    int fd;                  // the last stage's output
    FILE *stream;            // reads `fd` through the call table; closing it closes `fd`
};

namespace
{

// The argument as the child must see it; false (errno set) when a path in the root cannot be
// resolved (a loop of links).
bool MapArgument(const char *arg, std::string *out)
{
    if (arg[0] == '/') {
        std::string tidy = xp::Tidy(arg);
        if (xp::InRoot(tidy)) {
            *out = xp::HandedPath(tidy, xp::EndsAsFolder(arg));
            return !out->empty();
        }
    }
    *out = arg;
    return true;
}

// The process list tool: XCOD_PS, else the layer's own, kept beside the platform library.
std::string ProcessListTool()
{
    const char *setting = xp::Setting(xp::kSettingProcessList);
    if (setting != nullptr && *setting != '\0')
        return setting;
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&XPPopenRead), &info) == 0 || info.dli_fname == nullptr)
        return std::string();
    std::string lib = info.dli_fname;
    size_t slash = lib.rfind('/');
    return (slash == std::string::npos ? std::string(".") : lib.substr(0, slash)) + "/xcod-ps";
}

struct Streams {
    int in = -1;  // standard input from (-1: inherited)
    int out = -1; // standard output to
    int err = -1; // standard error to
    bool setsid = false;
    int cwd = -1; // the working folder's descriptor (-1: inherited)
};

// Starts argv. Returns the pid, or -1 with errno set.
pid_t Spawn(const char *const argv[], const Streams &streams)
{
    if (argv == nullptr || argv[0] == nullptr || argv[0][0] == '\0') {
        errno = EINVAL;
        return -1;
    }
    bool byName = strchr(argv[0], '/') == nullptr;
    std::vector<std::string> mapped;
    for (size_t i = 0; argv[i] != nullptr; i++) {
        std::string arg;
        if (i == 0 && byName)
            arg = strcmp(argv[0], "ps") == 0 ? ProcessListTool() : std::string(argv[0]);
        else if (!MapArgument(argv[i], &arg))
            return -1;
        mapped.push_back(arg);
    }
    if (mapped[0].empty()) {
        errno = ENOENT;
        return -1;
    }
    std::vector<char *> args;
    for (std::string &a : mapped)
        args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (streams.in >= 0)
        posix_spawn_file_actions_adddup2(&actions, streams.in, STDIN_FILENO);
    if (streams.out >= 0)
        posix_spawn_file_actions_adddup2(&actions, streams.out, STDOUT_FILENO);
    if (streams.err >= 0)
        posix_spawn_file_actions_adddup2(&actions, streams.err, STDERR_FILENO);
    if (streams.cwd >= 0)
        posix_spawn_file_actions_addfchdir_np(&actions, streams.cwd);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (streams.setsid)
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    bool searchPath = byName && mapped[0].find('/') == std::string::npos;
    int rc = searchPath ? posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ)
                        : posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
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

int OpenNull(int flags)
{
    return sys::openat(AT_FDCWD, "/dev/null", flags);
}

// The child's output as a stream whose reads and close go through the call table.
ssize_t StreamRead(void *cookie, char *buf, size_t size)
{
    return sys::read(static_cast<XPChild *>(cookie)->fd, buf, size);
}

int StreamClose(void *cookie)
{
    XPChild *child = static_cast<XPChild *>(cookie);
    int rc = sys::close(child->fd);
    child->fd = -1;
    return rc;
}

FILE *OpenStream(XPChild *child)
{
    cookie_io_functions_t io = {StreamRead, nullptr, nullptr, StreamClose};
    return fopencookie(child, "r", io);
}

// Starts the stages of a pipeline, the last one's output readable. Null (errno set) on failure;
// stages already started are waited for.
XPChild *OpenPipeline(const char *const *const stages[], size_t count)
{
    int fds[2];
    if (sys::pipe2(fds, O_CLOEXEC) != 0)
        return nullptr;
    XPChild *child = new (std::nothrow) XPChild{{}, fds[0], nullptr};
    if (child == nullptr) {
        sys::close(fds[0]);
        sys::close(fds[1]);
        errno = ENOMEM;
        return nullptr;
    }
    int in = -1;
    int saved = 0;
    for (size_t i = 0; i < count && saved == 0; i++) {
        int link[2] = {-1, -1};
        bool last = i + 1 == count;
        if (!last && sys::pipe2(link, O_CLOEXEC) != 0) {
            saved = errno;
            break;
        }
        Streams streams;
        streams.in = in;
        streams.out = last ? fds[1] : link[1];
        pid_t pid = Spawn(stages[i], streams);
        if (pid < 0)
            saved = errno;
        else
            child->pids.push_back(pid);
        if (in >= 0)
            sys::close(in);
        in = -1;
        if (!last) {
            sys::close(link[1]);
            in = link[0];
        }
    }
    if (in >= 0)
        sys::close(in);
    sys::close(fds[1]);
    if (saved == 0) {
        child->stream = OpenStream(child);
        if (child->stream == nullptr)
            saved = errno != 0 ? errno : ENOMEM;
    }
    if (saved != 0) {
        sys::close(fds[0]);
        for (pid_t pid : child->pids)
            Wait(pid);
        delete child;
        errno = saved;
        return nullptr;
    }
    return child;
}

} // namespace

extern "C" {

XPChild *XPPopenRead(const char *const argv[])
{
    if (xp::Injected("XPPopenRead"))
        return nullptr;
    const char *const *stages[] = {argv};
    return OpenPipeline(stages, 1);
}

XPChild *XPPopenPipeline(const char *const first[], const char *const second[])
{
    if (xp::Injected("XPPopenPipeline"))
        return nullptr;
    const char *const *stages[] = {first, second};
    return OpenPipeline(stages, 2);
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
    int status = -1;
    for (pid_t pid : child->pids)
        status = Wait(pid);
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
    const int fd = child->fd;
    std::string text;
    char block[8192];
    for (;;) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsed >= milliseconds) {
            // Only the child itself is ended; whoever else holds the pipe is not ours to stop.
            for (pid_t pid : child->pids)
                kill(pid, SIGKILL);
            errno = ETIMEDOUT;
            return -1;
        }
        pollfd ready{fd, POLLIN, 0};
        int n = poll(&ready, 1, static_cast<int>(milliseconds - elapsed));
        if (n < 0 && errno != EINTR)
            return -1;
        if (n <= 0)
            continue;
        ssize_t got = sys::read(fd, block, sizeof block);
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
    pid_t pid = Spawn(argv, Streams());
    if (pid < 0)
        return -1;
    return Wait(pid);
}

int XPRunInPrivateFolder(const char *const argv[], const char *folder)
{
    if (xp::Injected("XPRunInPrivateFolder"))
        return -1;
    if (folder == nullptr) {
        errno = EINVAL;
        return -1;
    }
    int dir = XPOpen(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (dir < 0)
        return -1;
    // Held open, the folder is the child's working folder whatever becomes of its name; checked
    // to be one that only the caller's user can enter, so nobody else can have put it there.
    struct stat st;
    int out = -1;
    pid_t pid = -1;
    if (sys::fstatat(dir, "", &st, AT_EMPTY_PATH) != 0) {
        // errno set
    } else if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        errno = EPERM;
    } else if ((out = OpenNull(O_WRONLY | O_CLOEXEC)) >= 0) {
        Streams streams;
        streams.out = out;
        streams.cwd = dir;
        pid = Spawn(argv, streams);
    }
    int saved = errno;
    if (out >= 0)
        sys::close(out);
    sys::close(dir);
    errno = saved;
    return pid < 0 ? -1 : Wait(pid);
}

int XPRunDiscardingErrors(const char *const argv[])
{
    if (xp::Injected("XPRunDiscardingErrors"))
        return -1;
    Streams streams;
    streams.err = OpenNull(O_WRONLY);
    if (streams.err < 0)
        return -1;
    pid_t pid = Spawn(argv, streams);
    int saved = errno;
    sys::close(streams.err);
    if (pid < 0) {
        errno = saved;
        return -1;
    }
    return Wait(pid);
}

// What the launcher and the program's process tell the caller through the report pipe; each is
// written whole in one write (below PIPE_BUF), so the two never mix.
enum { kLaunchReportPid = 1, kLaunchReportExecErrno = 2 };
struct LaunchReport {
    int kind;
    int value;
};

int XPLaunchDetached(const char *program, pid_t *outPid)
{
    if (outPid != nullptr)
        *outPid = 0;
    if (program == nullptr || program[0] != '/') {
        errno = EINVAL;
        return -1;
    }
    if (xp::Injected("XPLaunchDetached"))
        return -1;
    std::string host;
    if (!MapArgument(program, &host))
        return -1;
    struct stat st;
    if (sys::fstatat(AT_FDCWD, host.c_str(), &st, 0) != 0)
        return -1;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    // The launcher starts the program, in a session of its own, and leaves at once, so that the
    // program is nobody's child here and the system reaps it when it ends. It reports the
    // program's pid, then errno if the program could not be started.
    int report[2];
    if (sys::pipe2(report, O_CLOEXEC) != 0)
        return -1;
    int devnull = OpenNull(O_RDWR);
    if (devnull < 0) {
        int saved = errno;
        sys::close(report[0]);
        sys::close(report[1]);
        errno = saved;
        return -1;
    }
    const char *args[] = {host.c_str(), nullptr};
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pid_t launcher = fork();
    if (launcher == 0) {
        // Only async-signal-safe calls from here on.
        pid_t app = fork();
        if (app != 0) {
            LaunchReport started = {kLaunchReportPid, (int)app};
            ssize_t ignored = write(report[1], &started, sizeof started);
            (void)ignored;
            _exit(app > 0 ? 0 : 1);
        }
        setsid();
        dup2(devnull, STDIN_FILENO);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        for (int s = 1; s < NSIG; s++)
            signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(args[0], const_cast<char *const *>(args), environ);
        LaunchReport failed = {kLaunchReportExecErrno, errno};
        ssize_t ignored = write(report[1], &failed, sizeof failed);
        (void)ignored;
        _exit(127);
    }
    int forkErr = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    sys::close(report[1]);
    sys::close(devnull);
    if (launcher < 0) {
        sys::close(report[0]);
        errno = forkErr;
        return -1;
    }
    Wait(launcher);
    XcodEventAdd(kXcodEventChildren);
    // The two reports come from two processes, in either order; the pipe ends when the program
    // has started (its end closes on exec) or the program's process has gone.
    pid_t app = -1;
    int execErr = 0;
    LaunchReport r;
    ssize_t n;
    while ((n = sys::read(report[0], &r, sizeof r)) == (ssize_t)sizeof r ||
           (n < 0 && errno == EINTR)) {
        if (n < 0)
            continue;
        if (r.kind == kLaunchReportPid)
            app = (pid_t)r.value;
        else if (r.kind == kLaunchReportExecErrno)
            execErr = r.value;
    }
    int readErr = n < 0 ? errno : 0;
    sys::close(report[0]);
    if (execErr != 0) {
        errno = execErr;
        return -1;
    }
    if (app <= 0) {
        errno = readErr != 0 ? readErr : EAGAIN;
        return -1;
    }
    if (outPid != nullptr)
        *outPid = app;
    return 0;
}

} // extern "C"
