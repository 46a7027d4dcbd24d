// xcod-fs rehearse: a driver's whole life on a scratch startup volume for each system version
// asked for. The volume is laid out as a user's Mac has it and snapshot; then the installer's
// install and set-versions lists run as `run` runs them, the driver is put to work (its daemon
// started from the install directory, its StatusKeeper in the current user's and all users' login
// items), sweeper runs an uninstall through xcod-host, and the uninstall list runs. The report
// says what the install put down, what the uninstall left of it and which entry would remove it,
// what it touched that the install did not put there, whether the daemon stopped and the login
// items went, and each stage's result; the life is clean when nothing is left and nothing else
// was touched.
#include "FsCommands.h"
#include "FsRehearse.h"
#include "FsSettingsLists.h"

#include "../HostBlock.h"
#include "LoginItemControl.h"
#include "ZI_InstallDir.h"

#include <CoreFoundation/CoreFoundation.h>
#include <XcodDebug/XcodSysCalls.h>
#include <posix/XcodPaths.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs
{
namespace
{

using namespace rehearse;

constexpr int kDaemonStopSeconds = 2; // how long the daemon has to end after sweeper
constexpr int kSweeperSeconds = 120;  // an uninstall run that takes longer is ended

struct RehearseOptions {
    std::vector<std::string> versions;
    std::vector<std::string> logins;
    std::string keep; // "" for volumes removed at the end
};

Json ResultJson(SInt32 result)
{
    const char *name = ResultName(result);
    return *name != '\0' ? Json(name) : Json(nullptr);
}

std::string HostPath(const std::string &macPath)
{
    std::vector<char> buffer(PATH_MAX * 2);
    if (XPHostPath(macPath.c_str(), buffer.data(), buffer.size()) != 0)
        return "";
    return buffer.data();
}

// One settings list run in this process as `run` runs it; the operations' own lines on standard
// output (the copy engine's trace) are kept out of the report.
Json ListStage(XCodParamBlock *block, const std::string &list, const host::Options &options,
               const std::string &version)
{
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    int sink = memfd_create("xcod-rehearse-stage", MFD_CLOEXEC);
    bool captured = saved >= 0 && sink >= 0 && dup2(sink, STDOUT_FILENO) >= 0;
    // Mac paths outside the system folders are the host's own: every path an entry writes or
    // removes has to lead into the scratch volume, links followed as the layer follows them.
    const std::string volume = *options.root;
    auto inside = [&volume](const std::string &macPath, std::string &reason) {
        if (("/" + macPath + "/").find("/../") != std::string::npos) {
            reason = "a Mac path with '..' is not followed: " + macPath;
            return false;
        }
        // What is not there yet lies where the deepest folder of it that is there lies; a name
        // at the top that is not there is no system folder of the volume, but the host's.
        std::string there = macPath, rest;
        std::string host = HostPath(there);
        while (host.empty() && there.find('/', 1) != std::string::npos) {
            size_t slash = there.find_last_of('/');
            rest = there.substr(slash) + rest;
            there = there.substr(0, slash);
            host = HostPath(there);
        }
        if (!host.empty())
            host += rest;
        if (!host.empty() &&
            (host == volume || host.compare(0, volume.size() + 1, volume + "/") == 0))
            return true;
        reason = macPath + " lies outside the scratch volume";
        return false;
    };
    ListRun listRun;
    SInt32 result = RunSettingsList(block, list, options.variables, listRun, inside);
    fflush(stdout);
    if (captured)
        dup2(saved, STDOUT_FILENO);
    if (saved >= 0)
        close(saved);
    if (sink >= 0)
        close(sink);

    Json stage = {{"stage", "run " + list}, {"result", result}, {"resultName", ResultJson(result)}};
    Json entries = Json::array();
    for (const ListEntryResult &entry : listRun.entries)
        entries.push_back(
            {{"index", entry.index}, {"operation", entry.operation}, {"result", entry.result}});
    stage["entries"] = entries;
    stage["reason"] = listRun.reason.empty() ? Json(nullptr) : Json(listRun.reason);
    stage["ok"] = result == noErr;
    if (!listRun.reason.empty())
        fprintf(stderr, "xcod-fs: rehearse: %s: run %s: %s\n", version.c_str(), list.c_str(),
                listRun.reason.c_str());
    return stage;
}

// The list entry whose target holds `path` (the deepest such target), or null.
Json EntryFor(const std::string &path, const std::vector<ListTarget> &targets, const char *list)
{
    const ListTarget *best = nullptr;
    for (const ListTarget &t : targets) {
        if (IsAtOrBelow(path, t.target) &&
            (best == nullptr || t.target.size() > best->target.size()))
            best = &t;
    }
    if (best == nullptr)
        return nullptr;
    return {{"list", list}, {"index", best->index}, {"operation", best->operation}};
}

// For a folder made on the way to an entry's target: the first entry whose target lies below it.
Json EntryBelow(const std::string &path, const std::vector<ListTarget> &targets, const char *list)
{
    for (const ListTarget &t : targets) {
        if (IsAtOrBelow(t.target, path))
            return {{"list", list}, {"index", t.index}, {"operation", t.operation}};
    }
    return nullptr;
}

std::vector<ListTarget> Targets(XCodParamBlock *block, const char *list,
                                const host::Options &options)
{
    std::vector<ListTarget> targets;
    std::string reason;
    if (!ReadSettingsListTargets(block, list, options.variables, targets, reason))
        targets.clear(); // the run of the list says why
    return targets;
}

// The StatusKeeper applications the install put into the install directory.
std::vector<std::string> StatusKeepers(const std::string &installDir)
{
    std::vector<std::string> apps;
    const std::string folder = installDir + "/StatusKeeper";
    std::string host = HostPath(folder);
    DIR *dir = host.empty() ? nullptr : opendir(host.c_str());
    for (struct dirent *e; dir != nullptr && (e = readdir(dir)) != nullptr;) {
        std::string name = e->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0)
            apps.push_back(folder + "/" + name);
    }
    if (dir != nullptr)
        closedir(dir);
    std::sort(apps.begin(), apps.end());
    return apps;
}

// sweeper on an uninstall run through xcod-host, with this run's machine and installer.
Json SweeperStage(const host::Options &options, const std::string &volume,
                  const std::string &version, UInt32 stampDate)
{
    Json stage = {{"stage", "sweeper"}};
    std::vector<std::string> args = {host::Folder(host::OwnExecutable()) + "/xcod-host",
                                     "--root",
                                     volume,
                                     "--system-version",
                                     version,
                                     "--installer-app",
                                     *options.installerApp,
                                     "--uninstall",
                                     "--stamp-date",
                                     std::to_string(stampDate),
                                     "--language",
                                     std::to_string(options.languageCode)};
    if (options.systemEncoding) {
        args.push_back("--system-encoding");
        args.push_back(*options.systemEncoding);
    }
    for (const auto &[name, value] : options.variables) {
        args.push_back("--var");
        args.push_back(name + "=" + value);
    }
    args.push_back("--json");
    args.push_back("sweeper");

    ChildRun child = RunCaptured(args, kSweeperSeconds);
    if (!child.reason.empty())
        stage["reason"] = child.reason;
    const int exitStatus = child.exitStatus;
    const std::vector<std::string> outLines = Lines(child.out), errLines = Lines(child.err);
    Json report = outLines.empty() ? Json(nullptr) : Json::parse(outLines.back(), nullptr, false);
    stage["exitStatus"] = exitStatus;
    stage["alerts"] = report.is_object() && report.contains("alerts") ? report["alerts"] : Json();
    stage["errors"] = errLines;
    stage["ok"] = exitStatus == 0 && report.is_object();
    if (!stage.contains("reason"))
        stage["reason"] = exitStatus == 0 ? Json(nullptr)
                          : errLines.empty()
                              ? Json("xcod-host ended with status " + std::to_string(exitStatus))
                              : Json(errLines.back());
    if (!stage["reason"].is_null())
        fprintf(stderr, "xcod-fs: rehearse: %s: sweeper: %s\n", version.c_str(),
                stage["reason"].get<std::string>().c_str());
    return stage;
}

const char *TypeText(char type)
{
    return type == 'd' ? "folder" : type == 'f' ? "file" : type == 'l' ? "link" : "other";
}

// The tests' fault sweep: XCOD_FS_FAULT=NAME:N:ERRNO makes the Nth Linux call of NAME that the
// layer makes from the install on fail with ERRNO (XcodSysCalls.h). Unused, it is dropped at the
// end.
void ArmFault()
{
    const char *spec = getenv("XCOD_FS_FAULT");
    char name[64];
    int nth = 0, err = 0;
    if (spec != nullptr && sscanf(spec, "%63[^:]:%d:%d", name, &nth, &err) == 3)
        XcodSysFailNth(name, nth, err);
}

// One life on a fresh volume at `volume` (an empty folder); the rehearsal's report.
Json RehearseOne(Invocation &run, const RehearseOptions &ro, const std::string &version,
                 const std::string &volume, UInt32 stampDate)
{
    Json out = {{"systemVersion", version}, {"volume", volume}, {"kept", !ro.keep.empty()}};
    Json stages = Json::array();
    setenv("XCOD_LOGIN", ro.logins[0].c_str(), 1);
    host::Options options = run.options;
    options.root = volume;
    options.systemVersion = version;
    options.stampDate = stampDate;
    host::ApplyMachineSettings(options);

    std::string error;
    Snapshot before, installed, after;
    if (!LayOutVolume(volume, ro.logins, version, error) || !TakeSnapshot(volume, before, error)) {
        out["error"] = "the scratch volume cannot be laid out: " + error;
        out["clean"] = false;
        return out;
    }
    alignas(8) UInt8 storage[host::kBlockSize];
    XCodParamBlock *block = reinterpret_cast<XCodParamBlock *>(storage);
    if (!host::MakeParamBlock(options, stampDate, block, error)) {
        out["error"] = error;
        out["clean"] = false;
        return out;
    }
    const std::vector<ListTarget> installs = Targets(block, "install", options);
    const std::vector<ListTarget> stamps = Targets(block, "set-versions", options);
    const std::vector<ListTarget> removals = Targets(block, "uninstall", options);

    // The install.
    ArmFault();
    stages.push_back(ListStage(block, "install", options, version));
    stages.push_back(ListStage(block, "set-versions", options, version));
    bool snapped = TakeSnapshot(volume, installed, error);
    Json items = Json::array(), changedByInstall = Json::array();
    uint64_t bytes = 0;
    for (const Difference &d : snapped ? Compare(before, installed) : std::vector<Difference>()) {
        if (d.kind != Difference::kAdded) {
            changedByInstall.push_back(
                {{"path", d.path},
                 {"change", d.kind == Difference::kRemoved ? "removed" : "changed"},
                 {"detail", d.detail}});
            continue;
        }
        const Item &item = installed.at(d.path);
        Json from = EntryFor(d.path, installs, "InstallFilesList.plist");
        if (from.is_null())
            from = EntryBelow(d.path, installs, "InstallFilesList.plist");
        Json stamped = nullptr;
        for (const ListTarget &t : stamps)
            if (stamped.is_null() && IsAtOrBelow(d.path, t.target) && IsAtOrBelow(t.target, d.path))
                stamped = {{"list", "SetVersionFilesList.plist"}, {"index", t.index}};
        items.push_back({{"path", d.path},
                         {"type", TypeText(item.type)},
                         {"bytes", item.bytes},
                         {"owner", OwnerText(item)},
                         {"mode", ModeText(item.mode)},
                         {"from", from},
                         {"stampedBy", stamped}});
        bytes += item.bytes;
    }

    // The driver at work.
    Json work = {{"stage", "at work"}};
    std::vector<char> dirBuffer(0x8000, '\0');
    std::string installDir;
    if (CreateInstallDirPath(block, dirBuffer.data()) == noErr)
        installDir = dirBuffer.data();
    pid_t daemon = -1;
    Json daemonJson = nullptr;
    std::vector<std::string> workErrors;
    if (!installDir.empty()) {
        const std::string daemonPath = installDir + "/ORMD/ormd";
        const std::string hostFile = HostPath(daemonPath);
        struct stat st;
        if (!hostFile.empty() && hostFile.compare(0, volume.size() + 1, volume + "/") != 0) {
            workErrors.push_back(daemonPath + " lies outside the scratch volume: not started");
        } else if (!hostFile.empty() && lstat(hostFile.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            daemon = StartDaemon(hostFile, volume, error);
            daemonJson = {{"path", daemonPath}, {"pid", daemon > 0 ? Json(daemon) : Json()}};
            if (daemon < 0)
                workErrors.push_back(error);
        }
    }
    Json added = Json::array();
    const SInt32 osVersion = z_SystemVersion();
    const std::vector<std::string> keepers =
        installDir.empty() ? std::vector<std::string>() : StatusKeepers(installDir);
    for (const std::string &app : keepers) {
        if (z_AddLoginItem(osVersion, app.c_str(), kCFPreferencesCurrentUser, 0) &&
            z_AddLoginItem(osVersion, app.c_str(), kCFPreferencesAnyUser, 1))
            added.push_back(app);
        else
            workErrors.push_back("cannot add " + app + " to the login items");
    }
    work["installDirectory"] = installDir.empty() ? Json(nullptr) : Json(installDir);
    work["daemon"] = daemonJson;
    work["loginItemsAdded"] = added;
    work["errors"] = workErrors;
    work["ok"] = workErrors.empty();
    stages.push_back(work);

    // The uninstall.
    stages.push_back(SweeperStage(options, volume, version, stampDate));
    std::string ended;
    bool stopped = daemon < 0 || DaemonEnded(daemon, kDaemonStopSeconds, ended);
    stages.push_back(ListStage(block, "uninstall", options, version));
    stopped = stopped || DaemonEnded(daemon, 0, ended);
    if (daemon > 0)
        EndDaemon(daemon);
    if (daemonJson.is_object()) {
        daemonJson["stopped"] = stopped;
        daemonJson["ended"] = ended.empty() ? Json(nullptr) : Json(ended);
    }

    Json left = Json::array(), overreach = Json::array();
    if (!TakeSnapshot(volume, after, error)) {
        out["error"] = "the scratch volume cannot be read: " + error;
    } else {
        for (const Difference &d : Compare(before, after)) {
            if (d.kind == Difference::kAdded) {
                Json from = EntryFor(d.path, installs, "InstallFilesList.plist");
                bool inTrash = false; // a busy item the uninstall moved there
                for (const std::string &login : ro.logins)
                    inTrash = inTrash || IsAtOrBelow(d.path, "/Users/" + login + "/.Trash");
                left.push_back(
                    {{"path", d.path},
                     {"type", TypeText(after.at(d.path).type)},
                     {"from", from},
                     {"inTrash", inTrash},
                     {"removedBy", EntryFor(d.path, removals, "UninstallFilesList.plist")}});
            } else {
                overreach.push_back(
                    {{"path", d.path},
                     {"change", d.kind == Difference::kRemoved ? "removed" : "changed"},
                     {"detail", d.detail}});
            }
        }
    }
    if (!snapped)
        out["error"] = "the scratch volume cannot be read: " + error;

    // The login items: none of the driver's left in either list.
    Json remaining = Json::array();
    for (const std::string &file : {LoginWindowPath(ro.logins[0]), LoginWindowPath("")}) {
        for (const std::string &item : LoginItemsOf(volume + file))
            for (const std::string &app : keepers)
                if (item == app)
                    remaining.push_back({{"file", file}, {"path", item}});
    }
    host::DisposeParamBlock(block);
    if (getenv("XCOD_FS_FAULT") != nullptr)
        XcodSysFailClear();

    bool stagesOk = true;
    for (const Json &stage : stages)
        stagesOk = stagesOk && stage["ok"].get<bool>();
    out["stages"] = stages;
    out["installed"] = {{"items", items.size()}, {"bytes", bytes}, {"list", items}};
    out["changedByInstall"] = changedByInstall;
    out["left"] = left;
    out["overreach"] = overreach;
    out["daemon"] = daemonJson;
    out["loginItems"] = {{"added", added}, {"gone", remaining.empty()}, {"remaining", remaining}};
    out["clean"] = !out.contains("error") && stagesOk && left.empty() && overreach.empty() &&
                   stopped && remaining.empty();
    return out;
}

bool ParseRehearseOptions(Invocation &run, RehearseOptions &ro)
{
    std::map<std::string, std::vector<std::string>> options;
    std::vector<std::string> arguments;
    if (!ParseCommandArgs(run, {{"--login", true}, {"--keep", true}}, 0, options, arguments))
        return false;
    if (!run.options.installerApp) {
        run.usageError = "--installer-app names the installer to rehearse";
        return false;
    }
    if (run.options.root) {
        run.usageError = "rehearse lays out its own scratch volumes: --root is not taken "
                         "(--keep DIR keeps them)";
        return false;
    }
    ro.versions = run.systemVersions;
    if (ro.versions.empty()) {
        const char *env = getenv("XCOD_SYSTEM_VERSION");
        ro.versions.push_back(env != nullptr && *env != '\0' ? env : "0x1070");
    }
    for (size_t i = 0; i < ro.versions.size(); ++i) {
        // Each is checked as the host checks the one it takes.
        host::Options check;
        std::string error;
        std::string args[] = {"xcod-fs", "--system-version", ro.versions[i], "rehearse"};
        char *argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data()};
        if (!host::ParseOptions(4, argv, check, error)) {
            run.usageError = error;
            return false;
        }
        for (size_t j = 0; j < i; ++j) {
            if (ro.versions[j] == ro.versions[i]) {
                run.usageError = "--system-version " + ro.versions[i] + " is given twice";
                return false;
            }
        }
    }
    ro.logins = options["--login"];
    if (ro.logins.empty()) {
        const char *env = getenv("XCOD_LOGIN");
        ro.logins.push_back(env != nullptr && *env != '\0' ? env : "user");
    }
    for (const std::string &login : ro.logins) {
        if (login.empty() || login == "." || login == ".." || login == "Shared" ||
            login.find('/') != std::string::npos || login.size() > 255) {
            run.usageError = "--login: not a user's short name: " + login;
            return false;
        }
    }
    if (options.count("--keep") != 0) {
        if (options["--keep"].back().empty()) {
            run.usageError = "--keep: an empty path names no folder";
            return false;
        }
        ro.keep = host::Absolute(options["--keep"].back());
        for (const std::string &version : ro.versions) {
            struct stat st;
            if (lstat((ro.keep + "/" + version).c_str(), &st) == 0) {
                run.usageError = "--keep: " + ro.keep + "/" + version + " is there already";
                return false;
            }
        }
    }
    return true;
}

// A new empty folder for one version's volume: below --keep DIR, or a temporary one.
bool MakeVolumeFolder(const RehearseOptions &ro, const std::string &version, std::string &volume,
                      std::string &error)
{
    if (!ro.keep.empty()) {
        if (mkdir(ro.keep.c_str(), 0755) != 0 && errno != EEXIST) {
            error = ro.keep + ": " + strerror(errno);
            return false;
        }
        volume = ro.keep + "/" + version;
        if (mkdir(volume.c_str(), 0755) != 0) {
            error = volume + ": " + strerror(errno);
            return false;
        }
    } else {
        const char *tmp = getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/xcod-rehearse-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            error = pattern + ": " + strerror(errno);
            return false;
        }
        volume = pattern;
        // The daemon, run as nobody under root, has to reach its file.
        chmod(volume.c_str(), 0755);
    }
    char real[PATH_MAX];
    if (realpath(volume.c_str(), real) != nullptr)
        volume = real;
    return true;
}

bool RehearseCommand(Invocation &run)
{
    RehearseOptions ro;
    if (!ParseRehearseOptions(run, ro))
        return false;
    // What the daemon leaves behind when it ends comes back to this process to be reaped.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    UInt32 stampDate = 0;
    Handle stamp = run.block->stampRecord;
    memcpy(&stampDate, *stamp + kXCodStampDateOffset, sizeof stampDate);

    Json rehearsals = Json::array();
    bool clean = true;
    for (const std::string &version : ro.versions) {
        std::string volume, error;
        Json one;
        if (!MakeVolumeFolder(ro, version, volume, error)) {
            one = {{"systemVersion", version},
                   {"error", "no scratch volume: " + error},
                   {"clean", false}};
        } else {
            one = RehearseOne(run, ro, version, volume, stampDate);
            if (ro.keep.empty()) {
                std::error_code ec;
                std::filesystem::remove_all(volume, ec);
                if (ec) {
                    one["volumeLeft"] = ec.message();
                    fprintf(stderr, "xcod-fs: rehearse: %s: %s cannot be removed: %s\n",
                            version.c_str(), volume.c_str(), ec.message().c_str());
                }
            }
        }
        if (one.contains("error"))
            fprintf(stderr, "xcod-fs: rehearse: %s: %s\n", version.c_str(),
                    one["error"].get<std::string>().c_str());
        clean = clean && one["clean"].get<bool>();
        rehearsals.push_back(one);
    }

    run.result = clean ? noErr : 1;
    run.outputs["clean"] = clean;
    if (run.options.json) {
        run.outputs["rehearsals"] = rehearsals;
    } else {
        for (const Json &one : rehearsals)
            fputs(RehearsalTable(one).c_str(), stdout);
    }
    return true;
}

const Command kCommands[] = {
    {"rehearse", RehearseCommand,
     "[--system-version V]... [--login USER]... [--keep DIR] (with --installer-app, --var)"},
};

} // namespace

const CommandTable kRehearseCommands = {kCommands, sizeof kCommands / sizeof kCommands[0]};

} // namespace fs
