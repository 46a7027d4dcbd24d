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

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace fs
{

namespace
{

const CommandTable *const kTables[] = {&kCopyCommands, &kInstallCommands, &kSweeperCommands,
                                       &kRehearseCommands};

const char *const kUsageHead =
    "usage: xcod-fs [options] COMMAND ARGUMENTS...\n"
    "Runs one of the library's operations and reports its result.\n"
    "Options common to every command:\n"
    "  --root DIR            XCOD_ROOT, the emulated startup volume\n"
    "  --system-version V    XCOD_SYSTEM_VERSION, e.g. 0x1068 or fail\n"
    "  --system-encoding E   XCOD_SYSTEM_ENCODING, e.g. macroman\n"
    "  --stamp-date N        stamp date, seconds since 1904 in local time\n"
    "  --language N          language code of the parameter block\n"
    "  --installer-app PATH  installer application whose executable installerSpec names\n"
    "  --var NAME=VALUE      an installer variable (repeatable)\n"
    "  --json                print the report as one JSON object\n"
    "  --quiet               no progress line\n"
    "  --help                print this text\n"
    "Commands:\n";

// The common options and whether each takes a value; they are taken from anywhere on the line.
const OptionSpec kCommonOptions[] = {
    {"--root", true},       {"--system-version", true}, {"--system-encoding", true},
    {"--stamp-date", true}, {"--language", true},       {"--installer-app", true},
    {"--var", true},        {"--json", false},
};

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

// The progress line: items created and bytes written so far and the rate, rewritten in place
// every fifth of a second until Stop.
class Progress
{
  public:
    void Start()
    {
        start_ = std::chrono::steady_clock::now();
        items0_ = XcodTallyGet(kXcodTallyItemsCreated);
        bytes0_ = XcodTallyGet(kXcodTallyBytesWritten);
        thread_ = std::thread([this] { Run(); });
    }
    void Stop()
    {
        if (!thread_.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
        if (shown_)
            fputs("\r\033[K", stderr);
    }

  private:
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
        long long items = XcodTallyGet(kXcodTallyItemsCreated) - items0_;
        long long bytes = XcodTallyGet(kXcodTallyBytesWritten) - bytes0_;
        double rate = seconds > 0 ? bytes / seconds / (1024.0 * 1024.0) : 0;
        fprintf(stderr, "\r\033[K%lld items, %.1f MB, %.1f MB/s", items, bytes / (1024.0 * 1024.0),
                rate);
        fflush(stderr);
        shown_ = true;
    }

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_;
    long long items0_ = 0, bytes0_ = 0;
};

std::string ReportText(const std::string &command, const Invocation &run, const Json &leaks)
{
    std::string out = command + ": result " + std::to_string(run.result);
    const char *name = ResultName(run.result);
    if (*name != '\0')
        out += std::string(" (") + name + ")";
    out += "\n";
    for (const auto &[key, value] : run.outputs.items())
        out += key + ": " + (value.is_string() ? value.get<std::string>() : value.dump()) + "\n";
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
    errno = 0;
    char *end = nullptr;
    long long parsed = strtoll(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0' || parsed < low || parsed > high)
        return false;
    value = parsed;
    return true;
}

bool ParseCommandArgs(Invocation &invocation, const std::vector<OptionSpec> &specs,
                      size_t positionals, std::map<std::string, std::vector<std::string>> &options,
                      std::vector<std::string> &arguments)
{
    const std::vector<std::string> &args = invocation.args;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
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
                options[arg].push_back("");
                continue;
            }
            if (i + 1 >= args.size()) {
                invocation.usageError = arg + " needs a value";
                return false;
            }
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
    std::vector<UInt8> buffer(0x8000);
    if (FSRefMakePath(&ref, buffer.data(), static_cast<UInt32>(buffer.size())) != noErr)
        return "";
    return reinterpret_cast<const char *>(buffer.data());
}

} // namespace fs

int main(int argc, char **argv)
{
    using namespace fs;

    // The common options go to the host's parser (with the command's name where it wants the
    // plug-in), the rest to the command.
    std::vector<std::string> hostArgs = {argv[0]};
    std::vector<std::string> rest, systemVersions;
    bool quiet = false, help = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const OptionSpec *common = nullptr;
        for (const OptionSpec &spec : kCommonOptions) {
            if (arg == spec.name)
                common = &spec;
        }
        if (common != nullptr) {
            if (arg == "--system-version" && i + 1 < argc)
                systemVersions.push_back(argv[i + 1]);
            hostArgs.push_back(arg);
            if (common->takesValue && i + 1 < argc)
                hostArgs.push_back(argv[++i]);
        } else if (arg == "--quiet") {
            quiet = true;
        } else if (rest.empty() && (arg == "--help" || arg == "-h")) {
            help = true;
        } else {
            rest.push_back(arg);
        }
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

    const std::map<std::string, long> before = host::LiveCounts();
    Progress progress;
    if (!quiet && isatty(STDERR_FILENO))
        progress.Start();
    bool ran = command->proc(run);
    progress.Stop();
    fflush(stdout);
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

    if (options.json) {
        Json report = Json::object();
        report["command"] = command->name;
        report["result"] = run.result;
        const char *name = ResultName(run.result);
        report["resultName"] = *name != '\0' ? Json(name) : Json(nullptr);
        for (const auto &[key, value] : run.outputs.items())
            report[key] = value;
        if (run.filterCalls)
            report["filterCalls"] = *run.filterCalls;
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
