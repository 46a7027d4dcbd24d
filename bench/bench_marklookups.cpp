// The look-ups the installer's mark makes for every item it installs: the group "admin" on a
// machine without one (from the host's groups, and from a group file) and the stamp date turned
// into UTC in the machine's zone (TZ unset, and TZ set). Each reports the Linux calls per item
// that the layer's call table counted; libc's own reads of /etc/group and /etc/localtime do not
// pass through it, so for those the time per item tells.
#include "ZI_FileUtils.h"

#include <XcodDebug/XcodSysCalls.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <unistd.h>

namespace
{

constexpr UInt32 kStampLocal = 3421396800u;

// Runs `body` per iteration and reports the layer's Linux calls per item.
template <typename Body> void Measure(benchmark::State &state, Body body)
{
    unsigned long before = XcodSysCallTotal();
    for (auto _ : state)
        body();
    state.counters["table_calls_per_item"] = (double)(XcodSysCallTotal() - before) /
                                             (double)(state.iterations() ? state.iterations() : 1);
}

// The admin group's id with nothing kept from an earlier look-up, as an install on a machine
// without the group asks it for every item.
void BM_AdminGroupAbsent_HostGroups(benchmark::State &state)
{
    unsetenv("XCOD_GROUP_FILE");
    g_grp_admin = NULL;
    if (GET_ADMIN_GID() != (gid_t)-1) {
        g_grp_admin = NULL;
        state.SkipWithError("this host has an admin group");
        return;
    }
    Measure(state, [] {
        g_grp_admin = NULL;
        benchmark::DoNotOptimize(GET_ADMIN_GID());
    });
}

void BM_AdminGroupAbsent_GroupFile(benchmark::State &state)
{
    char file[] = "/tmp/xcod-bench-group-XXXXXX";
    int fd = mkstemp(file);
    if (fd < 0) {
        state.SkipWithError("no group file");
        return;
    }
    const char groups[] = "root:x:0:\nstaff:x:20:alice,bob\nwheel:x:10:root\n";
    (void)!write(fd, groups, sizeof groups - 1);
    close(fd);
    setenv("XCOD_GROUP_FILE", file, 1);
    Measure(state, [] {
        g_grp_admin = NULL;
        benchmark::DoNotOptimize(GET_ADMIN_GID());
    });
    unsetenv("XCOD_GROUP_FILE");
    unlink(file);
}

void StampToUTC(benchmark::State &state, const char *tz)
{
    if (tz != nullptr)
        setenv("TZ", tz, 1);
    else
        unsetenv("TZ");
    UInt32 local = kStampLocal;
    Measure(state, [&local] { benchmark::DoNotOptimize(zGetLocalTime(local++)); });
    unsetenv("TZ");
}

void BM_StampToUTC_TZUnset(benchmark::State &state)
{
    StampToUTC(state, nullptr);
}

void BM_StampToUTC_TZBerlin(benchmark::State &state)
{
    StampToUTC(state, "Europe/Berlin");
}

BENCHMARK(BM_AdminGroupAbsent_HostGroups);
BENCHMARK(BM_AdminGroupAbsent_GroupFile);
BENCHMARK(BM_StampToUTC_TZUnset);
BENCHMARK(BM_StampToUTC_TZBerlin);

} // namespace

BENCHMARK_MAIN();
