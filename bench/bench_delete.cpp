// The recursive delete against rm -rf: a tree of 20,000 files in 200 folders is copied twice
// from a template, then one copy is removed with FSDeleteObjects and the other with `rm -rf`, in
// the same run, the order changing every round. Everything is flushed before each of the two
// deletes, so that neither pays for the other's deferred writes (on a disk mounted with `discard`
// the one that came second did). Once on a quiet machine and once with 1,000 locks held by another
// process on other files. Reports both times, their ratio (FSDeleteObjects / rm -rf, over all
// rounds) with the median of the rounds' ratios, the processor time each used (user + system, far
// less noisy than the elapsed time on a shared disk) and its ratio, and the layer's system calls
// per file.
//
// The peak resident memory of a delete of many files (folders of 1,000) against one of 10,000:
// each delete runs in a fresh process (this program with --rss-delete). XCOD_BENCH_RSS_FILES sets
// the large count (default 200,000; the goal is stated for 1,000,000).
#include "bench_support.h"
#include "FSCopyObject.h"

#include <XcodDebug/XcodSysCalls.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace
{

constexpr int kFolders = 200;
constexpr int kFilesPerFolder = 100;

// Scratch folders go below XCOD_BENCH_DIR (e.g. /dev/shm, to leave the disk's flushes out), else
// TMPDIR, else /tmp.
std::string Scratch(const char *what)
{
    const char *tmp = getenv("XCOD_BENCH_DIR");
    if (tmp == nullptr || *tmp == '\0')
        tmp = getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/xcod-bench-" + what + "-XXXXXX";
    std::vector<char> buf(base.begin(), base.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        return std::string();
    return buf.data();
}

void MakeTree(const std::string &tree, int folders, int files)
{
    for (int d = 0; d < folders; ++d) {
        const std::string folder = tree + "/folder" + std::to_string(d);
        std::filesystem::create_directories(folder);
        for (int f = 0; f < files; ++f)
            std::ofstream(folder + "/file" + std::to_string(f) + ".ppd.gz") << "PPD " << d << f;
    }
}

double Seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// User + system time so far of this process (RUSAGE_SELF) or of its children waited for.
double CpuSeconds(int who)
{
    struct rusage use;
    getrusage(who, &use);
    return (double)(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           (double)(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

// FSDeleteObjects of a Mac path, its one trace line sent to /dev/null.
OSErr DeleteQuietly(const std::string &path)
{
    FSRef ref;
    OSErr err = FSPathMakeRef(reinterpret_cast<const UInt8 *>(path.c_str()), &ref, nullptr);
    if (err != noErr)
        return err;
    fflush(stdout);
    int saved = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    err = FSDeleteObjects(&ref);
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null);
    return err;
}

// A child that takes `count` flock locks on files of `folder` and waits until its pipe closes.
pid_t HoldLocks(const std::string &folder, int count, int *release)
{
    std::filesystem::create_directories(folder);
    int ready[2], hold[2];
    if (pipe(ready) != 0 || pipe(hold) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        close(hold[1]);
        for (int i = 0; i < count; ++i) {
            int fd = open((folder + "/lock" + std::to_string(i)).c_str(), O_CREAT | O_RDWR, 0644);
            if (fd >= 0)
                flock(fd, LOCK_EX);
        }
        char c = 1;
        (void)!write(ready[1], &c, 1);
        (void)!read(hold[0], &c, 1);
        _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    char c;
    (void)!read(ready[0], &c, 1);
    close(ready[0]);
    *release = hold[1];
    return pid;
}

void DeleteAgainstRm(benchmark::State &state, int locks)
{
    const std::string scratch = Scratch("delete");
    if (scratch.empty()) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::string tree = scratch + "/template";
    MakeTree(tree, kFolders, kFilesPerFolder);
    int release = -1;
    pid_t holder = locks > 0 ? HoldLocks(scratch + "/locks", locks, &release) : 0;
    const std::string ours = scratch + "/ours";
    const std::string theirs = scratch + "/theirs";
    double fsTotal = 0, rmTotal = 0, fsCpu = 0, rmCpu = 0;
    unsigned long calls = 0;
    int round = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
        if (RunTool({"cp", "-a", tree.c_str(), ours.c_str()}) != 0 ||
            RunTool({"cp", "-a", tree.c_str(), theirs.c_str()}) != 0) {
            state.SkipWithError("copy of the template failed");
            break;
        }
        double fs = 0, rmTime = 0;
        OSErr err = noErr;
        int rm = 0;
        for (int turn = 0; turn < 2; ++turn) {
            RunTool({"sync"});
            if ((turn == 0) == (round % 2 == 0)) {
                unsigned long before = XcodSysCallTotal();
                double cpu = CpuSeconds(RUSAGE_SELF);
                auto start = std::chrono::steady_clock::now();
                err = DeleteQuietly(ours);
                fs = Seconds(start);
                fsCpu += CpuSeconds(RUSAGE_SELF) - cpu;
                calls += XcodSysCallTotal() - before;
            } else {
                double cpu = CpuSeconds(RUSAGE_CHILDREN);
                auto start = std::chrono::steady_clock::now();
                rm = RunTool({"rm", "-rf", theirs.c_str()});
                rmTime = Seconds(start);
                rmCpu += CpuSeconds(RUSAGE_CHILDREN) - cpu;
            }
        }
        round++;
        if (err != noErr || rm != 0 || std::filesystem::exists(ours)) {
            state.SkipWithError("a delete failed");
            break;
        }
        fsTotal += fs;
        rmTotal += rmTime;
        ratios.push_back(rmTime > 0 ? fs / rmTime : 0);
        state.SetIterationTime(fs);
    }
    if (holder > 0) {
        close(release);
        waitpid(holder, nullptr, 0);
    }
    const double files = kFolders * kFilesPerFolder;
    state.counters["files"] = files;
    state.counters["locks_elsewhere"] = locks;
    state.counters["FSDeleteObjects_s"] =
        benchmark::Counter(fsTotal, benchmark::Counter::kAvgIterations);
    state.counters["rm_rf_s"] = benchmark::Counter(rmTotal, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = rmTotal > 0 ? fsTotal / rmTotal : 0;
    std::sort(ratios.begin(), ratios.end());
    size_t n = ratios.size();
    state.counters["ratio_median"] = n == 0  ? 0
                                     : n % 2 ? ratios[n / 2]
                                             : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
    state.counters["FSDeleteObjects_cpu_s"] =
        benchmark::Counter(fsCpu, benchmark::Counter::kAvgIterations);
    state.counters["rm_rf_cpu_s"] = benchmark::Counter(rmCpu, benchmark::Counter::kAvgIterations);
    state.counters["cpu_ratio"] = rmCpu > 0 ? fsCpu / rmCpu : 0;
    state.counters["syscalls_per_file"] = round > 0 ? (double)calls / round / files : 0;
    RunTool({"rm", "-rf", scratch.c_str()});
}

void BM_DeleteTree(benchmark::State &state)
{
    DeleteAgainstRm(state, 0);
}

void BM_DeleteTreeWithLocksElsewhere(benchmark::State &state)
{
    DeleteAgainstRm(state, 1000);
}

// Peak resident memory (KiB) of a fresh process deleting `files` files in folders of 1,000.
long PeakOfDelete(const std::string &self, const std::string &scratch, int files)
{
    const std::string tree = scratch + "/rss" + std::to_string(files);
    MakeTree(tree, (files + 999) / 1000, files < 1000 ? files : 1000);
    std::string out = scratch + "/rss.txt";
    std::string cmd = self + " --rss-delete " + tree + " > " + out;
    if (RunTool({"sh", "-c", cmd.c_str()}) != 0)
        return -1;
    std::ifstream in(out);
    long kib = -1;
    in >> kib;
    return kib;
}

void BM_DeletePeakMemory(benchmark::State &state)
{
    const char *setting = getenv("XCOD_BENCH_RSS_FILES");
    int large = setting != nullptr && atoi(setting) > 0 ? atoi(setting) : 200000;
    const std::string scratch = Scratch("rss");
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (scratch.empty() || n <= 0) {
        state.SkipWithError("no scratch folder");
        return;
    }
    self[n] = '\0';
    long small = 0, big = 0;
    for (auto _ : state) {
        small = PeakOfDelete(self, scratch, 10000);
        big = PeakOfDelete(self, scratch, large);
    }
    state.counters["files_small"] = 10000;
    state.counters["files_large"] = large;
    state.counters["peak_KiB_small"] = (double)small;
    state.counters["peak_KiB_large"] = (double)big;
    state.counters["ratio"] = small > 0 ? (double)big / (double)small : 0;
    RunTool({"rm", "-rf", scratch.c_str()});
}

BENCHMARK(BM_DeleteTree)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteTreeWithLocksElsewhere)
    ->UseManualTime()
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeletePeakMemory)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "--rss-delete") == 0) {
        OSErr err = DeleteQuietly(argv[2]);
        struct rusage use;
        getrusage(RUSAGE_SELF, &use);
        printf("%ld\n", use.ru_maxrss);
        return err == noErr ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
