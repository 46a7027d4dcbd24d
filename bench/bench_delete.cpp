// The recursive delete against rm -rf: a tree of 20,000 files in 200 folders is copied twice
// from a template, one copy removed with FSDeleteObjects and the other with `rm -rf`, in the same
// run. Reports both times and their ratio (FSDeleteObjects / rm -rf).
#include "FSCopyObject.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace
{

constexpr int kFolders = 200;
constexpr int kFilesPerFolder = 100;

int RunTool(std::initializer_list<const char *> args)
{
    std::vector<char *> argv;
    for (const char *a : args)
        argv.push_back(const_cast<char *>(a));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string MakeTemplate(const std::string &scratch)
{
    const std::string tree = scratch + "/template";
    for (int d = 0; d < kFolders; ++d) {
        const std::string folder = tree + "/folder" + std::to_string(d);
        std::filesystem::create_directories(folder);
        for (int f = 0; f < kFilesPerFolder; ++f)
            std::ofstream(folder + "/file" + std::to_string(f) + ".ppd.gz") << "PPD " << d << f;
    }
    return tree;
}

double Seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void BM_DeleteTree(benchmark::State &state)
{
    const char *tmp = getenv("TMPDIR");
    const std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/xcod-bench-delete-XXXXXX";
    std::vector<char> buf(base.begin(), base.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::string scratch = buf.data();
    const std::string tree = MakeTemplate(scratch);
    const std::string ours = scratch + "/ours";
    const std::string theirs = scratch + "/theirs";
    double fsTotal = 0, rmTotal = 0;

    for (auto _ : state) {
        if (RunTool({"cp", "-a", tree.c_str(), ours.c_str()}) != 0 ||
            RunTool({"cp", "-a", tree.c_str(), theirs.c_str()}) != 0) {
            state.SkipWithError("copy of the template failed");
            break;
        }
        FSRef ref;
        if (FSPathMakeRef(reinterpret_cast<const UInt8 *>(ours.c_str()), &ref, nullptr) != noErr) {
            state.SkipWithError("no reference to the tree");
            break;
        }
        // The one trace line goes to /dev/null, not into the report.
        fflush(stdout);
        int saved = dup(1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        auto start = std::chrono::steady_clock::now();
        OSErr err = FSDeleteObjects(&ref);
        double fs = Seconds(start);
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
        close(null);

        start = std::chrono::steady_clock::now();
        int rm = RunTool({"rm", "-rf", theirs.c_str()});
        double rmTime = Seconds(start);
        if (err != noErr || rm != 0 || std::filesystem::exists(ours)) {
            state.SkipWithError("a delete failed");
            break;
        }
        fsTotal += fs;
        rmTotal += rmTime;
        state.SetIterationTime(fs);
    }

    state.counters["files"] = kFolders * kFilesPerFolder;
    state.counters["FSDeleteObjects_s"] =
        benchmark::Counter(fsTotal, benchmark::Counter::kAvgIterations);
    state.counters["rm_rf_s"] = benchmark::Counter(rmTotal, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = rmTotal > 0 ? fsTotal / rmTotal : 0;
    RunTool({"rm", "-rf", scratch.c_str()});
}

BENCHMARK(BM_DeleteTree)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
