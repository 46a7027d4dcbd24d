// The disk use of small files copied and installed, against `cp -a`'s of the same trees: 2,000
// files of 20 bytes in 20 folders with Finder information, and again each with a small resource
// fork too, copied with FSCopyObject and with `cp -a`, and installed with InstallFile (as root: it
// gives the items to root) beside a `cp -a` of the same tree. Reports `du` of each after a sync
// and the ratios (the layer's / cp -a's). Scratch below TMPDIR: the figures are its file
// system's (on ext4 with 256-byte inodes, what fits in the inode costs no block).
#include "bench_support.h"
#include "FSCopyObject.h"
#include "XCodParamBlock.h"
#include "ZI_FileUtils.h"
#include "ZI_Install.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace
{

namespace fsys = std::filesystem;

constexpr int kFolders = 20, kFiles = 100;
constexpr UInt32 kStampLocal = 3421396800u;

std::string Scratch()
{
    const char *tmp = getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/xcod-bench-du-XXXXXX";
    return mkdtemp(base.data()) != nullptr ? base : "";
}

// The tree: every file 20 bytes, with Finder information as rsync -X brings it from a Mac, and
// with `rsrc` a 286-byte resource fork beside it.
std::string MakeTree(const std::string &scratch, const std::string &name, bool rsrc)
{
    const std::string tree = scratch + "/" + name;
    const unsigned char finderInfo[32] = {'T', 'E', 'X', 'T', 't', 't', 'x', 't'};
    const std::string fork(286, 'r');
    for (int d = 0; d < kFolders; ++d) {
        const std::string folder = tree + "/folder" + std::to_string(d);
        fsys::create_directories(folder);
        for (int f = 0; f < kFiles; ++f) {
            const std::string file = folder + "/file" + std::to_string(f);
            char data[21];
            snprintf(data, sizeof data, "small file %4d %4d", d, f);
            std::ofstream(file) << data;
            setxattr(file.c_str(), "user.com.apple.FinderInfo", finderInfo, sizeof finderInfo, 0);
            if (rsrc)
                setxattr(file.c_str(), "user.com.apple.ResourceFork", fork.data(), fork.size(), 0);
        }
    }
    return tree;
}

// `du` of a tree in bytes (after a sync, so that every block is placed); -1 when it failed.
double DiskUse(const std::string &path)
{
    sync();
    const std::string command = "du -s -B1 '" + path + "'";
    FILE *out = popen(command.c_str(), "r");
    if (out == nullptr)
        return -1;
    double bytes = -1;
    if (fscanf(out, "%lf", &bytes) != 1)
        bytes = -1;
    return pclose(out) == 0 ? bytes : -1;
}

FSRef Ref(const std::string &path)
{
    FSRef ref;
    memset(&ref, 0, sizeof ref);
    FSPathMakeRef(reinterpret_cast<const UInt8 *>(path.c_str()), &ref, nullptr);
    return ref;
}

// Runs `call` with standard output (the copy engine's trace lines) sent to /dev/null.
template <typename Call> auto Quietly(Call call)
{
    fflush(stdout);
    int saved = dup(1), null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    auto result = call();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null);
    return result;
}

void BM_DiskUse(benchmark::State &state, bool rsrc)
{
    const std::string scratch = Scratch();
    if (scratch.empty()) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::string tree = MakeTree(scratch, "tree", rsrc);
    alignas(4) XCodParamBlock block = {};
    block.stampRecord = NewHandleClear(128);
    memcpy(*block.stampRecord + kXCodStampDateOffset, &kStampLocal, sizeof kStampLocal);
    const bool root = geteuid() == 0;
    double copied = 0, copiedCp = 0, installed = 0, installedCp = 0;
    for (auto _ : state) {
        for (const char *dest : {"/copied", "/cp", "/installed", "/installed-cp"}) {
            RunTool({"rm", "-rf", scratch + dest});
            fsys::create_directories(scratch + dest);
        }
        FSRef from = Ref(tree), into = Ref(scratch + "/copied");
        OSErr err = Quietly([&] {
            return FSCopyObject(&from, &into, 0, 0, kDupeActionStandard, nullptr, false, false,
                                nullptr, nullptr, nullptr, nullptr);
        });
        int cp = RunTool({"cp", "-a", tree, scratch + "/cp/tree"});
        SInt32 install = 0;
        int installCp = 0;
        if (root) {
            install = Quietly([&] {
                return InstallFile(&block, tree.c_str(), (scratch + "/installed").c_str(),
                                   kInstallStandard);
            });
            installCp = RunTool({"cp", "-a", tree, scratch + "/installed-cp/tree"});
        }
        if (err != noErr || cp != 0 || install != 0 || installCp != 0) {
            const std::string why = "a copy failed: FSCopyObject " + std::to_string(err) +
                                    ", InstallFile " + std::to_string(install);
            state.SkipWithError(why.c_str());
            break;
        }
        copied = DiskUse(scratch + "/copied/tree");
        copiedCp = DiskUse(scratch + "/cp/tree");
        if (root) {
            installed = DiskUse(scratch + "/installed/tree");
            installedCp = DiskUse(scratch + "/installed-cp/tree");
        }
    }
    state.counters["files"] = kFolders * kFiles;
    state.counters["FSCopyObject_KiB"] = copied / 1024;
    state.counters["cp_a_KiB"] = copiedCp / 1024;
    state.counters["copy_ratio"] = copiedCp > 0 ? copied / copiedCp : 0;
    if (root) {
        state.counters["InstallFile_KiB"] = installed / 1024;
        state.counters["install_cp_a_KiB"] = installedCp / 1024;
        state.counters["install_ratio"] = installedCp > 0 ? installed / installedCp : 0;
    }
    struct statfs fs;
    std::string label = statfs(scratch.c_str(), &fs) == 0 && fs.f_type == 0xEF53
                            ? "scratch on ext4"
                            : "scratch not on ext4: set TMPDIR";
    if (!root)
        label += "; InstallFile gives items to root: run as root for the install's figures";
    state.SetLabel(label);
    DisposeHandle(block.stampRecord);
    RunTool({"rm", "-rf", scratch});
}

BENCHMARK_CAPTURE(BM_DiskUse, FinderInfo, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DiskUse, FinderInfoAndResourceFork, true)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
