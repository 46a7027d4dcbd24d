// The process list of the emulated machine, as the Mac's ps shows it, read from /proc: every
// process by its whole executable name (Linux keeps only 15 characters of it) or by its
// arguments, host paths below XCOD_ROOT shown as the Mac paths they are. The layer runs it in
// place of "ps".
//
// Options, as on the Mac: a (other users' processes too), x (processes without a controlling
// terminal too), c (the executable name instead of the arguments), -U USER (the processes whose
// real user is USER, a name or a number). Letters may be bundled, with or without a "-".
#include <posix/XcodPaths.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

const unsigned long kKernelThread = 0x00200000; // PF_KTHREAD
const size_t kCommLength = 15;

struct Options {
    bool all = false;
    bool noTerminal = false;
    bool nameOnly = false;
    bool byUser = false;
    uid_t user = 0;
};

struct Process {
    int pid = 0;
    std::string comm;
    char state = '?';
    int session = 0;
    int ttyNr = 0;
    unsigned long flags = 0;
    unsigned long ticks = 0;
    uid_t realUid = 0;
    uid_t effectiveUid = 0;
    std::vector<std::string> args;
    std::string exe;
};

std::string ReadText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool ReadProcess(int pid, Process *p)
{
    std::string dir = "/proc/" + std::to_string(pid);
    std::string stat = ReadText(dir + "/stat");
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    p->pid = pid;
    p->comm = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 1));
    int ppid, pgrp, tpgid;
    unsigned long minflt, cminflt, majflt, cmajflt, utime, stime;
    if (!(rest >> p->state >> ppid >> pgrp >> p->session >> p->ttyNr >> tpgid >> p->flags >>
          minflt >> cminflt >> majflt >> cmajflt >> utime >> stime))
        return false;
    p->ticks = utime + stime;

    std::istringstream status(ReadText(dir + "/status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 4, "Uid:") == 0) {
            std::istringstream ids(line.substr(4));
            ids >> p->realUid >> p->effectiveUid;
            break;
        }
    }
    std::string cmdline = ReadText(dir + "/cmdline");
    for (size_t i = 0; i < cmdline.size();) {
        size_t end = cmdline.find('\0', i);
        if (end == std::string::npos)
            end = cmdline.size();
        p->args.push_back(cmdline.substr(i, end - i));
        i = end + 1;
    }
    char exe[PATH_MAX + 1];
    ssize_t n = readlink((dir + "/exe").c_str(), exe, PATH_MAX);
    if (n > 0)
        p->exe.assign(exe, static_cast<size_t>(n));
    return true;
}

std::string BaseName(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The whole executable name: the first of the executable's file, the program argument and (for a
// script, which the kernel starts as "interpreter script") the script argument whose name begins
// with what Linux kept of it.
std::string ExecutableName(const Process &p)
{
    std::vector<std::string> candidates{BaseName(p.exe)};
    for (size_t i = 0; i < p.args.size() && i < 2; i++)
        candidates.push_back(BaseName(p.args[i]));
    for (const std::string &name : candidates) {
        if (name.empty())
            continue;
        if (p.comm.size() < kCommLength ? name == p.comm
                                        : name.compare(0, kCommLength, p.comm) == 0)
            return name;
    }
    return p.comm;
}

// The emulated root as the host names it, and as its real path; empty when XCOD_ROOT is unset.
std::vector<std::string> RootForms()
{
    const char *setting = XPRootSetting();
    std::string root = setting != nullptr ? setting : "";
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    if (root.empty())
        return {};
    std::vector<std::string> forms{root};
    char real[PATH_MAX];
    if (realpath(root.c_str(), real) != nullptr && root != real)
        forms.push_back(real);
    return forms;
}

bool StartsPath(const std::string &text, size_t at)
{
    return at == 0 || strchr(" \t=:'\"", text[at - 1]) != nullptr;
}

// An argument with every host path below the root that it holds shown as its Mac path. A whole
// argument that is a host path the emulated machine cannot see although it reads like one of its
// own (the host's /Library, say) is shown as "host:" and the path without its leading "/", so that
// nobody takes it for the Mac path.
std::string MacArgument(const std::string &arg, const std::vector<std::string> &roots)
{
    if (roots.empty())
        return arg;
    std::string out = arg;
    bool mapped = false;
    for (const std::string &root : roots) {
        for (size_t at = out.find(root); at != std::string::npos; at = out.find(root, at + 1)) {
            size_t end = out.find_first_of(" \t", at);
            std::string rest =
                out.substr(at + root.size(),
                           end == std::string::npos ? std::string::npos : end - at - root.size());
            if (StartsPath(out, at) && !rest.empty() && rest[0] == '/' &&
                XPIsOnStartupVolume(rest.c_str())) {
                out.erase(at, root.size());
                mapped = true;
            }
        }
    }
    if (!mapped && !out.empty() && out[0] == '/' && XPIsOnStartupVolume(out.c_str()))
        return "host:" + out.substr(1);
    return out;
}

// Control characters are shown as "?", so that every process keeps to one line.
std::string Printable(std::string text)
{
    for (char &c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    }
    return text;
}

std::string Command(const Process &p, bool nameOnly, const std::vector<std::string> &roots)
{
    if (p.state == 'Z')
        return "(" + p.comm + ")"; // ended, not yet reaped
    if (nameOnly)
        return ExecutableName(p);
    if (p.args.empty())
        return "(" + p.comm + ")";
    std::string out;
    for (size_t i = 0; i < p.args.size(); i++)
        out += (i > 0 ? " " : "") + MacArgument(p.args[i], roots);
    return out;
}

std::string Terminal(const Process &p)
{
    if (p.ttyNr == 0)
        return "??";
    unsigned minor = (static_cast<unsigned>(p.ttyNr) & 0xff) |
                     ((static_cast<unsigned>(p.ttyNr) >> 12) & 0xfff00);
    char name[16];
    snprintf(name, sizeof name, "s%03u", minor);
    return name;
}

std::string Time(unsigned long ticks)
{
    long hz = sysconf(_SC_CLK_TCK);
    if (hz <= 0)
        hz = 100;
    unsigned long hundredths = ticks * 100 / static_cast<unsigned long>(hz);
    char text[32];
    snprintf(text, sizeof text, "%lu:%02lu.%02lu", hundredths / 6000, hundredths / 100 % 60,
             hundredths % 100);
    return text;
}

bool ParseUser(const char *text, uid_t *uid)
{
    char *end = nullptr;
    errno = 0;
    unsigned long n = strtoul(text, &end, 10);
    if (*text != '\0' && *end == '\0' && errno == 0) {
        *uid = static_cast<uid_t>(n);
        return true;
    }
    struct passwd *entry = getpwnam(text);
    if (entry == nullptr)
        return false;
    *uid = entry->pw_uid;
    return true;
}

int Usage()
{
    fprintf(stderr, "usage: ps [-acx] [-U user]\n");
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (*arg == '-')
            arg++;
        for (; *arg != '\0'; arg++) {
            switch (*arg) {
            case 'a':
                options.all = true;
                break;
            case 'x':
                options.noTerminal = true;
                break;
            case 'c':
                options.nameOnly = true;
                break;
            case 'U': {
                const char *name = arg[1] != '\0' ? arg + 1 : (i + 1 < argc ? argv[++i] : nullptr);
                if (name == nullptr)
                    return Usage();
                if (!ParseUser(name, &options.user)) {
                    fprintf(stderr, "ps: %s: no such user\n", name);
                    return 1;
                }
                options.byUser = true;
                arg += strlen(arg) - 1;
                break;
            }
            default:
                fprintf(stderr, "ps: illegal option -- %c\n", *arg);
                return Usage();
            }
        }
    }

    std::vector<int> pids;
    if (DIR *proc = opendir("/proc")) {
        while (struct dirent *entry = readdir(proc)) {
            if (isdigit(static_cast<unsigned char>(entry->d_name[0])))
                pids.push_back(atoi(entry->d_name));
        }
        closedir(proc);
    }
    std::sort(pids.begin(), pids.end());

    printf("  PID   TT  STAT      TIME COMMAND\n");
    uid_t me = geteuid();
    std::vector<std::string> roots = RootForms();
    for (int pid : pids) {
        Process p;
        if (!ReadProcess(pid, &p) || (p.flags & kKernelThread) != 0)
            continue;
        if (pid == getpid()) { // the list shows itself as the Mac's does
            p.exe = "/bin/ps";
            p.comm = "ps";
            if (!p.args.empty())
                p.args[0] = "ps";
        }
        if (options.byUser ? p.realUid != options.user : !options.all && p.effectiveUid != me)
            continue;
        if (!options.noTerminal && p.ttyNr == 0)
            continue;
        std::string stat(1, p.state);
        if (p.session == p.pid)
            stat += 's';
        printf("%5d %4s  %-4s %9s %s\n", p.pid, Terminal(p).c_str(), stat.c_str(),
               Time(p.ticks).c_str(), Printable(Command(p, options.nameOnly, roots)).c_str());
    }
    return 0;
}
