// InstallFile against the tools a person would use to put the same mark on a copy: the sample
// installer's payload (the driver folder with its daemon, version file and StatusKeeper, and the
// PPDs) scaled to 20,000 files is installed with InstallFile into a fresh folder, and copied to
// another with `cp -a` followed by `chown -R`, `chmod -R` and `touch` of every item to the stamp
// date, in the same run. Reports both times, their ratio (InstallFile / tools) and the layer's
// Linux calls per installed file.
#include "bench_support.h"
#include "XCodParamBlock.h"
#include "ZI_FileUtils.h"
#include "ZI_Install.h"
#include <XcodDebug/XcodSysCalls.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <utility>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace
{

constexpr int kUnits = 2000; // copies of the payload, 10 files each
constexpr UInt32 kStampLocal = 3421396800u;
constexpr long kUnixTo1904 = 2082844800L;

namespace fsys = std::filesystem;

// The payload's files (no ".DS_Store" and no "osver_" folder, so both ways give the same tree),
// kUnits times over, below <scratch>/template/Ormel.
std::string MakeTemplate(const std::string &scratch)
{
    const fsys::path sample = fsys::path(XCOD_SOURCE_DIR) / "examples/Ormel Installer/Payload";
    // Where each payload file lies, and where it lies in one unit of the template.
    const std::pair<const char *, const char *> files[] = {
        {"Ormel/ZUZOZOVA/ORMD/ormd", "ZUZOZOVA/ORMD/ormd"},
        {"Ormel/ZUZOZOVA/Version.plist", "ZUZOZOVA/Version.plist"},
        {"Ormel/ZUZOZOVA/osver_l1070/ormd.conf", "ZUZOZOVA/ormd.conf"},
        {"StatusKeeper/Ormel ZENT StatusKeeper.app/Contents/Info.plist", nullptr},
        {"StatusKeeper/Ormel ZENT StatusKeeper.app/Contents/PkgInfo", nullptr},
        {"StatusKeeper/Ormel ZENT StatusKeeper.app/Contents/MacOS/Ormel ZENT StatusKeeper",
         nullptr},
        {"StatusKeeper/Ormel ZENT StatusKeeper.app/Contents/Resources/Localizable.strings",
         nullptr},
        {"PPDs/Resources/Ormel LP-1400.ppd.gz", nullptr},
        {"PPDs/Resources/Ormel LP-2100.ppd.gz", nullptr},
        {"PPDs/Resources/Color/Ormel CL-7700.ppd.gz", nullptr},
    };
    const fsys::path tree = fsys::path(scratch) / "template/Ormel";
    for (int u = 0; u < kUnits; ++u) {
        char unit[32];
        snprintf(unit, sizeof unit, "Unit%04d", u);
        for (const auto &[from, to] : files) {
            const fsys::path target = tree / unit / (to != nullptr ? to : from);
            fsys::create_directories(target.parent_path());
            fsys::copy_file(sample / from, target, fsys::copy_options::overwrite_existing);
        }
    }
    return tree.string();
}

double Seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void BM_InstallTree(benchmark::State &state)
{
    if (geteuid() != 0) {
        state.SkipWithError("InstallFile gives items to root: run as root");
        return;
    }
    const char *tmp = getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/xcod-bench-install-XXXXXX";
    if (mkdtemp(base.data()) == nullptr) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::string scratch = base;
    const std::string tree = MakeTemplate(scratch);
    const std::string ours = scratch + "/ours", theirs = scratch + "/theirs";

    alignas(4) XCodParamBlock block = {};
    block.stampRecord = NewHandleClear(128);
    memcpy(*block.stampRecord + kXCodStampDateOffset, &kStampLocal, sizeof kStampLocal);
    const long stampUnix = (long)zGetLocalTime(kStampLocal) - kUnixTo1904;
    const gid_t admin = GET_ADMIN_GID();
    const std::string owner =
        "0:" + std::to_string(admin != (gid_t)-1 ? admin : getegid()); // as the mark has it
    double fsTotal = 0, toolsTotal = 0;
    unsigned long calls = 0;

    for (auto _ : state) {
        RunTool({"rm", "-rf", ours, theirs});
        fsys::create_directories(ours);
        fsys::create_directories(theirs);

        // The copy engine's trace lines go to /dev/null, not into the report.
        fflush(stdout);
        int saved = dup(1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        const unsigned long callsBefore = XcodSysCallTotal();
        auto start = std::chrono::steady_clock::now();
        SInt32 err = InstallFile(&block, tree.c_str(), ours.c_str(), kInstallStandard);
        double fs = Seconds(start);
        calls += XcodSysCallTotal() - callsBefore;
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
        close(null);

        const std::string copy = theirs + "/Ormel";
        start = std::chrono::steady_clock::now();
        int tools = RunTool({"cp", "-a", tree, copy});
        if (tools == 0)
            tools = RunTool({"chown", "-R", owner, copy});
        if (tools == 0)
            tools = RunTool({"chmod", "-R", "0755", copy});
        if (tools == 0)
            tools = RunTool({"find", copy, "-exec", "touch", "-h", "-d",
                             "@" + std::to_string(stampUnix), "{}", "+"});
        double toolsTime = Seconds(start);
        if (err != 0 || tools != 0 || !fsys::exists(ours + "/Ormel/Unit0000/ZUZOZOVA/ORMD/ormd")) {
            const std::string why = "an install failed: InstallFile " + std::to_string(err) +
                                    ", tools " + std::to_string(tools);
            state.SkipWithError(why.c_str());
            break;
        }
        fsTotal += fs;
        toolsTotal += toolsTime;
        state.SetIterationTime(fs);
    }

    state.counters["files"] = kUnits * 10;
    state.counters["InstallFile_s"] =
        benchmark::Counter(fsTotal, benchmark::Counter::kAvgIterations);
    state.counters["cp_chown_chmod_touch_s"] =
        benchmark::Counter(toolsTotal, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = toolsTotal > 0 ? fsTotal / toolsTotal : 0;
    // The layer's Linux calls per installed file (its folders' share included).
    state.counters["calls_per_file"] =
        benchmark::Counter((double)calls / (kUnits * 10), benchmark::Counter::kAvgIterations);
    DisposeHandle(block.stampRecord);
    RunTool({"rm", "-rf", scratch});
}

BENCHMARK(BM_InstallTree)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
