// xcod-fs: the library's public operations on the command line. It takes the options common to
// every command, builds the host's parameter block as xcod-host does, runs one command from the
// groups' tables, and reports the operation's result, what it handed back, the filter's calls and
// the live objects it left behind (--json: one JSON object, the last line of standard output).
// On a terminal it keeps a progress line on standard error while the command runs.
//
// Exit status: 0 when the operation answered 0, 1 when it answered an error, 2 for bad usage.
#include "../HostBlock.h"
#include "../HostOptions.h"
#include "FsCommands.h"

#include <XcodDebug/XcodCounters.h>
#include <posix/XcodPosix.h>

#include <posix/XcodPaths.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <ftw.h>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs
{

namespace
{

const CommandTable *const kTables[] = {&kCopyCommands, &kInstallCommands, &kSweeperCommands,
                                       &kRehearseCommands, &kViewerCommands};

const char *const kUsageHead =
    "usage: xcod-fs [options] COMMAND ARGUMENTS...\n"
    "Runs one of the library's operations and reports its result.\n"
    "Options common to every command (--opt=value is --opt value):\n"
    "  --root DIR            the emulated startup volume (XCOD_ROOT)\n"
    "  --system-version V    the system's version, e.g. 0x1068, or fail (XCOD_SYSTEM_VERSION)\n"
    "  --system-encoding E   the system's text encoding, e.g. macroman (XCOD_SYSTEM_ENCODING)\n"
    "  --stamp-date N        stamp date, seconds since 1904 in local time (default: build date)\n"
    "  --language N          language code of the parameter block\n"
    "  --installer-app PATH  installer application whose executable installerSpec names\n"
    "  --var NAME=VALUE      an installer variable (repeatable)\n"
    "  --json                print the report as one JSON object, alone on standard output\n"
    "  --trace, --no-trace   the library's own trace on standard output (default: on, but off\n"
    "                        with --json or --quiet; --trace --json sends it to standard error)\n"
    "  --quiet               no progress line and no trace\n"
    "  -v, --verbose         list each item as it is created or deleted\n"
    "  --version             print the version\n"
    "  --help                print this text; COMMAND --help prints the command's own\n"
    "Environment: XCOD_ROOT, XCOD_SYSTEM_VERSION, XCOD_SYSTEM_ENCODING (the options above),\n"
    "XCOD_LOGIN (the console user's name), XCOD_LAUNCHCTL (the launchctl program), TZ.\n"
    "Exit status: 0 when the operation answered 0, 1 for an error, 2 for bad usage.\n"
    "Commands:\n";

// The common options and whether each takes a value; they are taken from anywhere on the line.
const OptionSpec kCommonOptions[] = {
    {"--root", true},       {"--system-version", true}, {"--system-encoding", true},
    {"--stamp-date", true}, {"--language", true},       {"--installer-app", true},
    {"--var", true},        {"--json", false},
};

// Does not return, so the code after a failed test in main can rely on the condition, for instance
// on command not being null.
[[noreturn]] void UsageFail(const std::string &reason)
{
    fprintf(stderr, "xcod-fs: %s\n", reason.c_str());
    exit(2);
}

void PrintUsage()
{
    fputs(kUsageHead, stdout);
    for (const CommandTable *table : kTables) {
        for (size_t i = 0; i < table->count; ++i)
            printf("  %s %s\n", table->commands[i].name, table->commands[i].usage);
    }
}

// Matches the whole name, and the first table that holds it wins. The pointer leads into a static
// table and needs no release; null means an unknown command.
const Command *FindCommand(const std::string &name)
{
    for (const CommandTable *table : kTables) {
        for (size_t i = 0; i < table->count; ++i) {
            if (name == table->commands[i].name)
                return &table->commands[i];
        }
    }
    return nullptr;
}

// What the progress line counts the work against: the source's items and data bytes, walked on
// the host.
struct SourceCount {
    std::atomic<bool> known{false};
    long long items = 0, bytes = 0;
};

thread_local SourceCount *gCounting = nullptr;

int CountEntry(const char *path, const struct stat *st, int type, struct FTW *)
{
    const char *leaf = strrchr(path, '/');
    leaf = leaf != nullptr ? leaf + 1 : path;
    // A double file "._NAME" holds NAME's Finder information and resource fork (after a header).
    if (strncmp(leaf, "._", 2) == 0 && type == FTW_F) {
        gCounting->bytes += st->st_size > 82 ? st->st_size - 82 : 0;
        return 0;
    }
    if (type == FTW_F || type == FTW_D || type == FTW_SL)
        gCounting->items++;
    if (type == FTW_F && S_ISREG(st->st_mode))
        gCounting->bytes += st->st_size;
    return 0;
}

std::string Bytes(long long bytes)
{
    char text[32];
    if (bytes < 1024)
        snprintf(text, sizeof text, "%lld B", bytes);
    else if (bytes < 1024 * 1024)
        snprintf(text, sizeof text, "%.1f kB", bytes / 1024.0);
    else
        snprintf(text, sizeof text, "%.1f MB", bytes / (1024.0 * 1024.0));
    return text;
}

// The progress line on standard error: items done (deleted, for a delete), data bytes written, a
// total and a percentage once the source's count is known, the elapsed time and the rate, read
// from the platform's tallies and rewritten in place every fifth of a second. The trace, when it
// goes to the same terminal, is relayed line by line, the progress line cleared before each.
class Progress
{
  public:
    void Start(bool deleting, const std::string &hostSource)
    {
        deleting_ = deleting;
        start_ = std::chrono::steady_clock::now();
        items0_ = Items();
        bytes0_ = XcodTallyGet(kXcodTallyBytesWritten);
        // A copy's source is counted while the copy runs; what a delete takes away, before.
        auto count = [this, hostSource] {
            gCounting = &count_;
            if (nftw(hostSource.c_str(), CountEntry, 16, FTW_PHYS) == 0)
                count_.known = true;
        };
        if (!hostSource.empty() && deleting)
            count();
        else if (!hostSource.empty())
            counter_ = std::thread(count);
        thread_ = std::thread([this] { Run(); });
    }
    // Relays what is written to `from` to `to` in whole lines until `from` ends, each line
    // through `edit` when one is given (which answers what to write in its place).
    void StartRelay(int from, int to, std::string (*edit)(const std::string &) = nullptr)
    {
        std::thread &relay = edit != nullptr ? edits_ : relay_;
        relay = std::thread([this, from, to, edit] {
            std::string pending;
            char buffer[4096];
            ssize_t n;
            while ((n = read(from, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
                if (n < 0)
                    continue;
                pending.append(buffer, static_cast<size_t>(n));
                size_t end = pending.rfind('\n');
                if (end == std::string::npos)
                    continue;
                Write(to, edit != nullptr ? EditLines(pending.substr(0, end + 1), edit)
                                          : pending.substr(0, end + 1));
                pending.erase(0, end + 1);
            }
            if (!pending.empty())
                Write(to, edit != nullptr ? EditLines(pending + "\n", edit) : pending);
            close(from);
        });
    }
    void StopRelay()
    {
        if (relay_.joinable())
            relay_.join();
    }
    void StopEdits()
    {
        if (edits_.joinable())
            edits_.join();
    }
    // Ends the line: its last figures are drawn once more, then the line is cleared.
    void Stop()
    {
        if (!thread_.joinable())
            return;
        if (counter_.joinable())
            counter_.join();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
            Show();
            fputs("\r\033[K", stderr);
            fflush(stderr);
        }
        wake_.notify_all();
        thread_.join();
    }

  private:
    long long Items() const
    {
        return XcodTallyGet(deleting_ ? kXcodTallyItemsDeleted : kXcodTallyItemsCreated);
    }
    static std::string EditLines(const std::string &lines, std::string (*edit)(const std::string &))
    {
        std::string out;
        for (size_t at = 0; at < lines.size();) {
            size_t end = lines.find('\n', at);
            out += edit(lines.substr(at, end - at));
            at = end + 1;
        }
        return out;
    }
    void Write(int to, const std::string &text)
    {
        if (text.empty())
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (shown_) {
            fputs("\r\033[K", stderr);
            fflush(stderr);
            shown_ = false;
        }
        for (size_t at = 0; at < text.size();) {
            ssize_t n = write(to, text.data() + at, text.size() - at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            at += static_cast<size_t>(n);
        }
    }
    void Run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return done_; }))
            Show();
    }
    void Show()
    {
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        long long items = Items() - items0_;
        long long bytes = XcodTallyGet(kXcodTallyBytesWritten) - bytes0_;
        bool known = count_.known;
        std::string line = std::to_string(items);
        if (known)
            line += "/" + std::to_string(count_.items);
        line += deleting_ ? " items deleted" : " items";
        if (!deleting_) {
            line += ", " + Bytes(bytes);
            if (known)
                line += "/" + Bytes(count_.bytes);
        }
        if (known) {
            double part = !deleting_ && count_.bytes > 0 ? static_cast<double>(bytes) / count_.bytes
                          : count_.items > 0             ? static_cast<double>(items) / count_.items
                                                         : 1.0;
            char percent[16];
            snprintf(percent, sizeof percent, " (%.0f%%)", part > 1 ? 100.0 : part * 100);
            line += percent;
        }
        char tail[64];
        if (deleting_)
            snprintf(tail, sizeof tail, ", %.1f s, %.0f items/s", seconds,
                     seconds > 0 ? items / seconds : 0);
        else
            snprintf(tail, sizeof tail, ", %.1f s, %s/s", seconds,
                     Bytes(seconds > 0 ? static_cast<long long>(bytes / seconds) : 0).c_str());
        line += tail;
        fprintf(stderr, "\r\033[K%s", line.c_str());
        fflush(stderr);
        shown_ = true;
    }

    std::thread thread_, counter_, relay_, edits_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool shown_ = false;
    bool deleting_ = false;
    SourceCount count_;
    std::chrono::steady_clock::time_point start_;
    long long items0_ = 0, bytes0_ = 0;
};

// A value of the File Manager trace's line ("key=value", quoted with escapes when it holds
// spaces), or "" when the line has no such key.
std::string TraceValue(const std::string &line, const std::string &key)
{
    size_t at = line.find(" " + key + "=");
    if (at == std::string::npos)
        return "";
    at += key.size() + 2;
    std::string out;
    if (at < line.size() && line[at] != '"') {
        size_t end = line.find(' ', at);
        return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }
    for (++at; at < line.size() && line[at] != '"'; ++at) {
        if (line[at] != '\\' || at + 1 >= line.size()) {
            out += line[at];
            continue;
        }
        char c = line[++at];
        if (c == 'x' && at + 2 < line.size()) {
            out += static_cast<char>(strtol(line.substr(at + 1, 2).c_str(), nullptr, 16));
            at += 2;
        } else {
            out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
        }
    }
    return out;
}

// --verbose: each item the operation created or deleted, from the File Manager's trace.
std::string VerboseLine(const std::string &line)
{
    if (line.size() < 5 || line.compare(line.size() - 5, 5, " -> 0") != 0)
        return "";
    std::string call = line.substr(0, line.find(' '));
    if (call == "FSCreateFileUnicode" || call == "FSCreateDirectoryUnicode") {
        std::string parent = TraceValue(line, "parent");
        return "created " + parent + (parent == "/" ? "" : "/") + TraceValue(line, "name") +
               (call == "FSCreateDirectoryUnicode" ? "/" : "") + "\n";
    }
    if (call == "FSDeleteObject")
        return "deleted " + TraceValue(line, "ref") + "\n";
    return "";
}

// The source a command's progress counts against (its first argument), or "" for commands that
// have none; `deleting` for the commands that delete it.
std::string ProgressSource(const std::string &command, const std::vector<std::string> &args,
                           bool &deleting)
{
    deleting = command == "delete" || command == "delete-file";
    if (!deleting && command != "copy" && command != "install" && command != "install-object")
        return "";
    static const char *const kValued[] = {"--dupe", "--name", "--max-levels", "--which-info",
                                          "--filter"};
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--")
            return i + 1 < args.size() ? args[i + 1] : "";
        if (args[i].size() > 1 && args[i][0] == '-') {
            bool valued = false;
            for (const char *name : kValued)
                valued = valued || args[i] == name;
            i += valued ? 1 : 0;
            continue;
        }
        // The object named, a symbolic link itself for a delete; else what it leads to.
        char host[PATH_MAX];
        std::string mac = MacPathArgument(args[i]);
        if ((deleting ? XPMapPath(mac.c_str(), host, sizeof host)
                      : XPHostPath(mac.c_str(), host, sizeof host)) != 0)
            return "";
        return host;
    }
    return "";
}

std::string ReportText(const std::string &command, const Invocation &run, const Json &leaks)
{
    std::string out = command + ": result " + std::to_string(run.result);
    // An unlisted code has an empty name and then gets no parentheses: -43 reads "result -43
    // (fnfErr)", an unlisted one just the number.
    const char *name = ResultName(run.result);
    if (*name != '\0')
        out += std::string(" (") + name + ")";
    out += "\n";
    // Strings are printed bare because dump() would put them in quotes; other values are shown in
    // their JSON form.
    for (const auto &[key, value] : run.outputs.items())
        out += key + ": " + (value.is_string() ? value.get<std::string>() : value.dump()) + "\n";
    // Unset and empty differ: without filterCalls no line appears, while an empty list prints
    // "filterCalls: 0".
    if (run.filterCalls) {
        out += "filterCalls: " + std::to_string(run.filterCalls->size()) + "\n";
        for (const Json &call : *run.filterCalls)
            out += "  " + call.dump() + "\n";
    }
    out += "leaks: " + (leaks.empty() ? std::string("none") : leaks.dump()) + "\n";
    return out;
}

} // namespace

bool ParseWholeNumber(const std::string &text, long long low, long long high, long long &value)
{
    if (text.empty())
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // otherwise look like a failure here.
    errno = 0;
    char *end = nullptr;
    // Base 0 reads the prefix: "0x1068" is 4200, "010" is 8 and "10" is 10.
    long long parsed = strtoll(text.c_str(), &end, 0);
    // Refuses overflow, text without digits, leftovers as in "12x" and numbers outside low to
    // high, both ends included. value keeps its old content in each of these cases.
    if (errno != 0 || end == text.c_str() || *end != '\0' || parsed < low || parsed > high)
        return false;
    value = parsed;
    return true;
}

// Options and positionals may come in any order. Results are added to options and arguments as the
// words are read, so after a false return both may be partly filled and only usageError is of use.
bool ParseCommandArgs(Invocation &invocation, const std::vector<OptionSpec> &specs,
                      size_t positionals, std::map<std::string, std::vector<std::string>> &options,
                      std::vector<std::string> &arguments)
{
    const std::vector<std::string> &args = invocation.args;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // A lone "-" is a positional. A positional that begins with '-' and has more characters
        // must come after "--".
        if (arg.size() > 1 && arg[0] == '-' && arg != "--") {
            const OptionSpec *spec = nullptr;
            for (const OptionSpec &s : specs) {
                if (arg == s.name)
                    spec = &s;
            }
            if (spec == nullptr) {
                invocation.usageError = "unknown option " + arg;
                return false;
            }
            if (!spec->takesValue) {
                // The empty string only records the presence of the flag, which is why callers
                // test options.count() and not the value.
                options[arg].push_back("");
                continue;
            }
            if (i + 1 >= args.size()) {
                invocation.usageError = arg + " needs a value";
                return false;
            }
            // The next word is the value whatever it looks like, even with a leading '-'. Repeated
            // options add to the vector in the order given.
            options[arg].push_back(args[++i]);
        } else if (arg == "--") {
            arguments.insert(arguments.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        } else {
            arguments.push_back(arg);
        }
    }
    if (arguments.size() != positionals) {
        invocation.usageError = "expected " + std::to_string(positionals) + " argument" +
                                (positionals == 1 ? "" : "s") + ", got " +
                                std::to_string(arguments.size());
        return false;
    }
    for (const std::string &argument : arguments) {
        if (argument.empty()) {
            // Refused here because the procedures turn their positionals into paths or keys
            // without testing for empty text.
            invocation.usageError = "an empty argument names nothing";
            return false;
        }
    }
    return true;
}

bool IsVolumeRoot(const std::string &macPath)
{
    FSRef ref;
    FSCatalogInfo info;
    // What does not resolve is no root: the operation itself answers for it.
    return RefFromPath(macPath, ref, false) == noErr &&
           FSGetCatalogInfo(&ref, kFSCatInfoParentDirID, &info, nullptr, nullptr, nullptr) ==
               noErr &&
           info.parentDirID == fsRtParID;
}

bool NotAVolumeRoot(Invocation &invocation, const std::string &macPath)
{
    if (!IsVolumeRoot(macPath))
        return true;
    invocation.usageError = macPath + " is a volume's root: it is not deleted";
    return false;
}

std::string MacPathArgument(const std::string &given)
{
    // A leading '/' marks a Mac path, which passes unchanged. Anything else is taken as a host
    // path and goes through Absolute before MacPath.
    if (!given.empty() && given[0] == '/')
        return given;
    return host::MacPath(host::Absolute(given));
}

OSStatus RefFromPath(const std::string &macPath, FSRef &ref, bool followLeaf)
{
    return FSPathMakeRefWithOptions(reinterpret_cast<const UInt8 *>(macPath.c_str()),
                                    followLeaf ? kFSPathMakeRefDefaultOptions
                                               : kFSPathMakeRefDoNotFollowLeafSymlink,
                                    &ref, nullptr);
}

std::string PathOfRef(const FSRef &ref)
{
    // Room for 32768 bytes with the terminator; a path that does not fit, like a reference that no
    // longer resolves, gives the empty string.
    std::vector<UInt8> buffer(0x8000);
    if (FSRefMakePath(&ref, buffer.data(), static_cast<UInt32>(buffer.size())) != noErr)
        return "";
    return reinterpret_cast<const char *>(buffer.data());
}

} // namespace fs

int main(int argc, char **argv)
{
    using namespace fs;

    // --opt=value is --opt value, up to a bare "--".
    std::vector<std::string> args;
    bool ended = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        ended = ended || arg == "--";
        size_t eq = arg.find('=');
        if (!ended && arg.compare(0, 2, "--") == 0 && eq != std::string::npos && eq > 2) {
            args.push_back(arg.substr(0, eq));
            args.push_back(arg.substr(eq + 1));
        } else {
            args.push_back(arg);
        }
    }

    // The common options go to the host's parser (with the command's name where it wants the
    // plug-in), the rest to the command.
    std::vector<std::string> hostArgs = {argv[0]};
    std::vector<std::string> rest, systemVersions;
    bool quiet = false, help = false, version = false, verbose = false;
    std::optional<bool> trace;
    ended = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        const OptionSpec *common = nullptr;
        ended = ended || arg == "--";
        for (const OptionSpec &spec : kCommonOptions) {
            if (!ended && arg == spec.name)
                common = &spec;
        }
        if (common != nullptr) {
            if (arg == "--system-version" && i + 1 < args.size())
                systemVersions.push_back(args[i + 1]);
            hostArgs.push_back(arg);
            if (common->takesValue && i + 1 < args.size())
                hostArgs.push_back(args[++i]);
        } else if (!ended && arg == "--quiet") {
            quiet = true;
        } else if (!ended && (arg == "-v" || arg == "--verbose")) {
            verbose = true;
        } else if (!ended && (arg == "--trace" || arg == "--no-trace")) {
            trace = arg == "--trace";
        } else if (rest.empty() && arg == "--version") {
            version = true;
        } else if (rest.empty() && (arg == "--help" || arg == "-h")) {
            help = true;
        } else {
            rest.push_back(arg);
        }
    }
    if (version) {
        printf("xcod-fs (xcod) %s\n", XCOD_VERSION);
        return 0;
    }
    if (help) {
        PrintUsage();
        return 0;
    }
    if (rest.empty())
        UsageFail("no command given (see --help)");
    if (rest[0].size() > 1 && rest[0][0] == '-')
        UsageFail("unknown option " + rest[0] + " (see --help)");
    const Command *command = FindCommand(rest[0]);
    if (command == nullptr)
        UsageFail("unknown command " + rest[0] + " (see --help)");
    for (size_t i = 1; i < rest.size() && rest[i] != "--"; ++i) {
        if (rest[i] == "--help" || rest[i] == "-h") {
            printf("usage: xcod-fs [options] %s %s\n", command->name, command->usage);
            if (const char *text = CommandHelp(command->name))
                fputs(text, stdout);
            puts("The common options: see xcod-fs --help.");
            return 0;
        }
    }
    hostArgs.push_back(rest[0]);

    host::Options options;
    std::string error;
    std::vector<char *> hostArgv;
    for (std::string &arg : hostArgs)
        hostArgv.push_back(arg.data());
    if (!host::ParseOptions(static_cast<int>(hostArgv.size()), hostArgv.data(), options, error))
        UsageFail(error + " (see --help)");
    host::ApplyMachineSettings(options);

    alignas(8) static UInt8 storage[host::kBlockSize];
    XCodParamBlock *block = reinterpret_cast<XCodParamBlock *>(storage);
    if (!host::MakeParamBlock(options, XCOD_BUILD_DATE(), block, error))
        UsageFail(error);

    Invocation run{options, block, std::vector<std::string>(rest.begin() + 1, rest.end())};
    run.systemVersions = systemVersions;

    // The library's trace: on standard output, off, or (with --json) on standard error, so that
    // the report stays alone there. On a terminal it is relayed around the progress line.
    bool traceOn = trace.value_or(!quiet && !options.json);
    bool showProgress = !quiet && isatty(STDERR_FILENO);
    fflush(stdout);
    int savedOut = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    int traceTo = options.json ? STDERR_FILENO : savedOut;
    Progress progress;
    bool relayed = false;
    if (!traceOn) {
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            close(null);
        }
    } else if (showProgress && isatty(traceTo)) {
        int pipeEnds[2];
        if (pipe2(pipeEnds, O_CLOEXEC) == 0) {
            dup2(pipeEnds[1], STDOUT_FILENO);
            close(pipeEnds[1]);
            progress.StartRelay(pipeEnds[0], traceTo);
            relayed = true;
        }
    } else if (traceTo != savedOut) {
        dup2(traceTo, STDOUT_FILENO);
    }

    Before object;
    NoteBefore(command->name, run.args, object);
    // --verbose reads the File Manager's trace through a pipe (the layer appends each line to
    // the file the setting names) and lists what was created and deleted, on standard output or,
    // with --json, on standard error.
    int verboseWrite = -1;
    if (verbose && getenv("XCOD_FS_TRACE") == nullptr) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) == 0) {
            verboseWrite = ends[1];
            setenv("XCOD_FS_TRACE",
                   ("/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(ends[1])).c_str(),
                   1);
            progress.StartRelay(ends[0], options.json ? STDERR_FILENO : savedOut, VerboseLine);
        }
    }
    const std::map<std::string, long> before = host::LiveCounts();
    if (showProgress) {
        bool deleting = false;
        std::string source = ProgressSource(command->name, run.args, deleting);
        progress.Start(deleting, source);
    }
    bool ran = command->proc(run);
    fflush(stdout);
    // Standard output back; the relay then reads to the pipe's end and writes what is left.
    if (savedOut >= 0)
        dup2(savedOut, STDOUT_FILENO);
    if (relayed)
        progress.StopRelay();
    if (verboseWrite >= 0) {
        unsetenv("XCOD_FS_TRACE");
        close(verboseWrite);
        progress.StopEdits();
    }
    if (savedOut >= 0)
        close(savedOut);
    progress.Stop();
    if (!ran) {
        host::DisposeParamBlock(block);
        fprintf(stderr, "xcod-fs: %s: %s (usage: %s %s)\n", command->name, run.usageError.c_str(),
                command->name, command->usage);
        return 2;
    }
    host::ReleaseHandedOut();
    Json leaks = Json::object();
    for (const auto &[name, count] : host::Grown(before))
        leaks[name] = count;

    // A failure says what and why on one line: the command's own reason, or, for the commands
    // whose operations print nothing of their own, the result's plain cause beside the arguments.
    static const char *const kSilent[] = {"delete",    "install",     "install-object", "mark",
                                          "uninstall", "delete-file", "set-versions",   "size"};
    bool silent = false;
    for (const char *name : kSilent)
        silent = silent || strcmp(command->name, name) == 0;
    if (run.result != noErr && !run.successWhenRun && run.reason.empty() && silent &&
        *ResultCause(run.result) != '\0') {
        // The arguments; for a missing object, the first of them that is not there.
        // When every one is there, a folder among them that this user cannot write to is why
        // (the install engine answers fnfErr for it); the last such, the destination.
        std::string named, missing, closed;
        for (const std::string &arg : run.args) {
            if (arg.empty() || arg[0] == '-')
                continue;
            named += (named.empty() ? "" : " ") + arg;
            char host[PATH_MAX];
            struct stat st;
            if (XPMapPath(MacPathArgument(arg).c_str(), host, sizeof host) != 0 ||
                lstat(host, &st) != 0) {
                missing = missing.empty() ? arg : missing;
            } else if (S_ISDIR(st.st_mode) && access(host, W_OK) != 0) {
                closed = arg;
            }
        }
        bool notThere = run.result == fnfErr || run.result == dirNFErr;
        if (notThere && missing.empty() && !closed.empty())
            run.reason = closed + ": Permission denied (the operation answered " +
                         std::to_string(run.result) + ")";
        else
            run.reason =
                (notThere && !missing.empty() ? missing : named) + ": " + ResultCause(run.result);
    }
    if (run.result == noErr && run.reason.empty())
        run.reason =
            NothingDone(command->name, object, options.stampDate.value_or(XCOD_BUILD_DATE()));
    if (!run.reason.empty())
        fprintf(stderr, "xcod-fs: %s: %s\n", command->name, run.reason.c_str());

    fwrite(run.printout.data(), 1, run.printout.size(), stdout);
    if (run.printoutOnly) {
        // A conversion's bytes alone on standard output.
    } else if (options.json) {
        Json report = Json::object();
        report["command"] = command->name;
        report["result"] = run.result;
        const char *name = ResultName(run.result);
        report["resultName"] = *name != '\0' ? Json(name) : Json(nullptr);
        for (const auto &[key, value] : run.outputs.items())
            report[key] = value;
        if (run.filterCalls)
            report["filterCalls"] = *run.filterCalls;
        if (!run.reason.empty())
            report["reason"] = run.reason;
        report["leaks"] = leaks;
        printf("%s\n", report.dump().c_str());
    } else {
        fputs(ReportText(command->name, run, leaks).c_str(), stdout);
    }
    fflush(stdout);
    host::DisposeParamBlock(block);
    if (run.exitStatus)
        return *run.exitStatus;
    return run.result == noErr || run.successWhenRun ? 0 : 1;
}
