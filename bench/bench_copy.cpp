// The copy engine against the tools a user would pick instead, side by side in one run on the same
// trees: FSCopyObject of 20,000 small files in 200 folders, each file with Finder information and
// a resource fork, against `cp -a` and `rsync -aX`; one 1 GiB file against `cp`; and the peak
// resident memory of a copy of 10,000 and of 100,000 files (each copy in a child of its own), which
// should stay flat. Every timed copy starts after a sync, and which goes first changes each round.
// Reports the times and the ratios (FSCopyObject / the tool). Beside the small files' copies, the
// Linux calls their copy needs made alone, without and with a check of each reference (the least
// any layer could cost), against `cp -a`; and the Linux calls a copied file takes: the layer's
// through its call table, `cp -a`'s counted by strace in a run of its own (not timed).
#include "bench_support.h"
#include "copy_calls_alone.h"
#include "FSCopyObject.h"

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
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace
{

double Seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Scratch folders go below XCOD_BENCH_DIR (e.g. /dev/shm, to leave the disk's flushes out), else
// TMPDIR, else /tmp.
std::string Scratch(const char *name)
{
    const char *tmp = getenv("XCOD_BENCH_DIR");
    if (tmp == nullptr || *tmp == '\0')
        tmp = getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/xcod-bench-" + name + "-XXXXXX";
    std::vector<char> buf(base.begin(), base.end());
    buf.push_back('\0');
    return mkdtemp(buf.data()) != nullptr ? buf.data() : "";
}

// `folders` folders of `files` files each, every file with a few bytes of data, Finder
// information and a small resource fork (the extended attributes the layer keeps them in).
std::string MakeTree(const std::string &scratch, int folders, int files)
{
    const std::string tree = scratch + "/template";
    unsigned char finderInfo[32] = {'T', 'E', 'X', 'T', 't', 't', 'x', 't'};
    const std::string rsrc(286, 'r');
    for (int d = 0; d < folders; ++d) {
        const std::string folder = tree + "/folder" + std::to_string(d);
        std::filesystem::create_directories(folder);
        for (int f = 0; f < files; ++f) {
            const std::string file = folder + "/file" + std::to_string(f) + ".txt";
            std::ofstream(file) << "small file " << d << " " << f << "\n";
            setxattr(file.c_str(), "user.com.apple.FinderInfo", finderInfo, sizeof finderInfo, 0);
            setxattr(file.c_str(), "user.com.apple.ResourceFork", rsrc.data(), rsrc.size(), 0);
        }
    }
    return tree;
}

unsigned long gLastCopyCalls = 0; // the Linux calls of the last CopyWithEngine

// The system calls of `cp -a source dest` as strace counts them (its total, the tool's own start
// included); -1 without strace.
long CountToolCalls(const std::string &scratch, const std::string &source, const std::string &dest)
{
    const std::string out = scratch + "/strace.txt";
    if (RunTool({"strace", "-f", "-qq", "-c", "-o", out, "cp", "-a", source, dest}) != 0)
        return -1;
    std::ifstream in(out);
    std::string line, last;
    while (std::getline(in, line))
        if (line.find("total") != std::string::npos)
            last = line;
    // "100.00    0.000398           2       188        52 total": the calls are the fourth field.
    std::istringstream fields(last);
    std::string percent, seconds, usecs;
    long calls = -1;
    fields >> percent >> seconds >> usecs >> calls;
    return fields ? calls : -1;
}

FSRef Ref(const std::string &path)
{
    FSRef ref;
    memset(&ref, 0, sizeof ref);
    FSPathMakeRef(reinterpret_cast<const UInt8 *>(path.c_str()), &ref, nullptr);
    return ref;
}

// FSCopyObject of `source` into the folder `dest`, its trace lines sent to /dev/null; the time.
double CopyWithEngine(const std::string &source, const std::string &dest, OSErr &err)
{
    std::filesystem::create_directories(dest);
    FSRef from = Ref(source), into = Ref(dest);
    fflush(stdout);
    int saved = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    auto start = std::chrono::steady_clock::now();
    const unsigned long callsBefore = XcodSysCallTotal();
    err = FSCopyObject(&from, &into, 0, 0, kDupeActionStandard, nullptr, false, false, nullptr,
                       nullptr, nullptr, nullptr);
    double seconds = Seconds(start);
    gLastCopyCalls = XcodSysCallTotal() - callsBefore;
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null);
    return seconds;
}

double TimeTool(const std::vector<std::string> &args, int &status)
{
    auto start = std::chrono::steady_clock::now();
    status = RunTool(args);
    return Seconds(start);
}

void BM_CopySmallFiles(benchmark::State &state)
{
    const std::string scratch = Scratch("copy-small");
    if (scratch.empty()) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::string tree = MakeTree(scratch, 200, 100);
    const std::string ours = scratch + "/ours", cp = scratch + "/cp", rsync = scratch + "/rsync";
    int status = 0;
    TimeTool({"cp", "-a", tree.c_str(), (scratch + "/warm").c_str()}, status); // caches warm
    const std::string alone = scratch + "/alone", checked = scratch + "/checked";
    double fsTotal = 0, cpTotal = 0, rsyncTotal = 0, aloneTotal = 0, checkedTotal = 0;
    unsigned long engineCalls = 0;
    int round = 0;
    for (auto _ : state) {
        OSErr err = noErr;
        int cpStatus = 0, rsyncStatus = 0;
        bool callsOk = true;
        double fs = 0, cpTime = 0, rsyncTime = 0, aloneTime = 0, checkedTime = 0;
        // Each copy starts with nothing of another's left to write out, first in turn.
        auto engine = [&] {
            sync();
            fs = CopyWithEngine(tree, ours, err);
        };
        auto tools = [&] {
            sync();
            cpTime = TimeTool({"cp", "-a", tree.c_str(), cp.c_str()}, cpStatus);
            sync();
            rsyncTime = TimeTool({"rsync", "-aX", (tree + "/").c_str(), (rsync + "/").c_str()},
                                 rsyncStatus);
            for (bool check : {false, true}) {
                sync();
                auto start = std::chrono::steady_clock::now();
                callsOk = callsalone::Copy(tree, check ? checked : alone, check) && callsOk;
                (check ? checkedTime : aloneTime) = Seconds(start);
            }
        };
        if (round++ % 2 == 0) {
            engine();
            tools();
        } else {
            tools();
            engine();
        }
        if (err != noErr || cpStatus != 0 || rsyncStatus != 0 || !callsOk) {
            state.SkipWithError("a copy failed (is rsync installed?)");
            break;
        }
        fsTotal += fs;
        engineCalls += gLastCopyCalls;
        cpTotal += cpTime;
        rsyncTotal += rsyncTime;
        aloneTotal += aloneTime;
        checkedTotal += checkedTime;
        state.SetIterationTime(fs);
        RunTool(
            {"rm", "-rf", ours.c_str(), cp.c_str(), rsync.c_str(), alone.c_str(), checked.c_str()});
    }
    state.counters["files"] = 20000;
    state.counters["FSCopyObject_s"] =
        benchmark::Counter(fsTotal, benchmark::Counter::kAvgIterations);
    state.counters["cp_a_s"] = benchmark::Counter(cpTotal, benchmark::Counter::kAvgIterations);
    state.counters["rsync_aX_s"] =
        benchmark::Counter(rsyncTotal, benchmark::Counter::kAvgIterations);
    state.counters["ratio_cp_a"] = cpTotal > 0 ? fsTotal / cpTotal : 0;
    state.counters["ratio_rsync_aX"] = rsyncTotal > 0 ? fsTotal / rsyncTotal : 0;
    state.counters["calls_alone_s"] =
        benchmark::Counter(aloneTotal, benchmark::Counter::kAvgIterations);
    state.counters["calls_checked_s"] =
        benchmark::Counter(checkedTotal, benchmark::Counter::kAvgIterations);
    state.counters["ratio_calls_alone_cp_a"] = cpTotal > 0 ? aloneTotal / cpTotal : 0;
    state.counters["ratio_calls_checked_cp_a"] = cpTotal > 0 ? checkedTotal / cpTotal : 0;
    state.counters["linux_calls_per_file"] = round > 0 ? (double)engineCalls / round / 20000 : 0;
    long cpCalls = CountToolCalls(scratch, tree, scratch + "/counted");
    state.counters["cp_a_calls_per_file"] = cpCalls > 0 ? (double)cpCalls / 20000 : -1;
    RunTool({"rm", "-rf", scratch.c_str()});
}

void BM_CopyLargeFile(benchmark::State &state)
{
    const std::string scratch = Scratch("copy-large");
    if (scratch.empty()) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::string file = scratch + "/large.bin";
    {
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 2654435761u >> 24);
        std::ofstream out(file, std::ios::binary);
        for (int i = 0; i < 1024; ++i)
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    const std::string ours = scratch + "/ours", cp = scratch + "/cp.bin";
    int status = 0;
    TimeTool({"cp", file.c_str(), (scratch + "/warm.bin").c_str()}, status);
    RunTool({"rm", "-f", (scratch + "/warm.bin").c_str()});
    double fsTotal = 0, cpTotal = 0;
    int round = 0;
    for (auto _ : state) {
        OSErr err = noErr;
        int cpStatus = 0;
        double fs = 0, cpTime = 0;
        // Each copy starts with nothing of another's left to write out, first in turn.
        auto engine = [&] {
            sync();
            fs = CopyWithEngine(file, ours, err);
        };
        auto tool = [&] {
            sync();
            cpTime = TimeTool({"cp", file.c_str(), cp.c_str()}, cpStatus);
        };
        if (round++ % 2 == 0) {
            engine();
            tool();
        } else {
            tool();
            engine();
        }
        if (err != noErr || cpStatus != 0) {
            state.SkipWithError("a copy failed");
            break;
        }
        fsTotal += fs;
        cpTotal += cpTime;
        state.SetIterationTime(fs);
        RunTool({"rm", "-rf", ours.c_str(), cp.c_str()});
    }
    state.counters["bytes"] = 1 << 30;
    state.counters["FSCopyObject_s"] =
        benchmark::Counter(fsTotal, benchmark::Counter::kAvgIterations);
    state.counters["cp_s"] = benchmark::Counter(cpTotal, benchmark::Counter::kAvgIterations);
    state.counters["ratio_cp"] = cpTotal > 0 ? fsTotal / cpTotal : 0;
    RunTool({"rm", "-rf", scratch.c_str()});
}

// The peak resident memory (KB) of a child that copies `tree`; -1 when the copy failed.
long PeakMemoryOfCopy(const std::string &tree, const std::string &dest)
{
    pid_t pid = fork();
    if (pid == 0) {
        OSErr err = noErr;
        CopyWithEngine(tree, dest, err);
        _exit(err == noErr ? 0 : 1);
    }
    int status = 0;
    struct rusage usage;
    memset(&usage, 0, sizeof usage);
    if (pid < 0 || wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

void BM_CopyPeakMemory(benchmark::State &state)
{
    const std::string scratch = Scratch("copy-memory");
    if (scratch.empty()) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const char *setting = getenv("XCOD_BENCH_RSS_FILES");
    const int largeFiles = setting != nullptr && atoi(setting) >= 100 ? atoi(setting) : 100000;
    const std::string small = MakeTree(scratch + "/small", 100, 100);
    const std::string large = MakeTree(scratch + "/large", largeFiles / 100, 100);
    long smallKB = 0, largeKB = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        smallKB = PeakMemoryOfCopy(small, scratch + "/small-copy");
        largeKB = PeakMemoryOfCopy(large, scratch + "/large-copy");
        state.SetIterationTime(Seconds(start));
        if (smallKB < 0 || largeKB < 0) {
            state.SkipWithError("a copy failed");
            break;
        }
    }
    state.counters["peak_MB_10000_files"] = smallKB / 1024.0;
    state.counters["files_large"] = largeFiles / 100 * 100;
    state.counters["peak_MB_large"] = largeKB / 1024.0;
    state.counters["growth"] = smallKB > 0 ? static_cast<double>(largeKB) / smallKB : 0;
    RunTool({"rm", "-rf", scratch.c_str()});
}

BENCHMARK(BM_CopySmallFiles)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyLargeFile)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyPeakMemory)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
