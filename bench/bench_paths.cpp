// The walks of a Mac path below the emulated root, one benchmark per asker: the File Manager's
// reference, the posix door's stat and lstat (with openat2 and with the user-space walk) and the
// host path, on a path with a link and ".." in it, each with the Linux calls it costs.
#include <CoreServices/CoreServices.h>
#include <XcodDebug/XcodFail.h>
#include <XcodDebug/XcodSysCalls.h>
#include <posix/XcodPaths.h>
#include <posix/XcodPosix.h>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

const char kPath[] = "/Library/Printers/link/../model.ppd";

// A scratch root holding kPath's file, XCOD_ROOT set to it, removed at the end.
struct Root {
    std::string path;
    bool ok = false;
    Root()
    {
        const char *tmp = getenv("TMPDIR");
        std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/xcod-bench-paths-XXXXXX";
        std::vector<char> buf(base.begin(), base.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) == nullptr)
            return;
        path = buf.data();
        std::string ppds = path + "/Library/Printers/Vendor/PPDs";
        ok = system(("mkdir -p '" + ppds + "/sub' && touch '" + ppds + "/model.ppd'").c_str()) ==
                 0 &&
             symlink("Vendor/PPDs/sub", (path + "/Library/Printers/link").c_str()) == 0 &&
             setenv("XCOD_ROOT", path.c_str(), 1) == 0;
    }
    ~Root()
    {
        unsetenv("XCOD_ROOT");
        if (!path.empty())
            (void)!system(("rm -rf '" + path + "'").c_str());
    }
};

template <typename Body> void Measure(benchmark::State &state, Body body)
{
    Root root;
    if (!root.ok) {
        state.SkipWithError("no scratch root");
        return;
    }
    unsigned long before = XcodSysCallTotal();
    for (auto _ : state) {
        if (!body()) {
            state.SkipWithError("the walk failed");
            break;
        }
    }
    state.counters["syscalls"] = (double)(XcodSysCallTotal() - before) /
                                 (double)(state.iterations() ? state.iterations() : 1);
}

// The path resolves to the file beside the folder the link leads to (the link's "..").
void BM_FSPathMakeRef(benchmark::State &state)
{
    FSRef ref;
    Measure(state, [&] { return FSPathMakeRef((const UInt8 *)kPath, &ref, nullptr) == noErr; });
}

void BM_XPStat(benchmark::State &state)
{
    struct stat st;
    Measure(state, [&] { return XPStat(kPath, &st) == 0; });
}

void BM_XPLstat(benchmark::State &state)
{
    struct stat st;
    Measure(state, [&] { return XPLstat(kPath, &st) == 0; });
}

void BM_XPStat_UserSpaceWalk(benchmark::State &state)
{
    struct stat st;
    Measure(state, [&] {
        XcodFailNext("openat2", ENOSYS);
        return XPStat(kPath, &st) == 0;
    });
}

void BM_XPHostPath(benchmark::State &state)
{
    char host[PATH_MAX];
    Measure(state, [&] { return XPHostPath(kPath, host, sizeof host) == 0; });
}

} // namespace

BENCHMARK(BM_FSPathMakeRef);
BENCHMARK(BM_XPStat);
BENCHMARK(BM_XPLstat);
BENCHMARK(BM_XPStat_UserSpaceWalk);
BENCHMARK(BM_XPHostPath);

BENCHMARK_MAIN();
