// The Mac's name rules at the cost of a folder's size: in folders of 100, 1,000 and 10,000 files,
// the time per FSCreateFileUnicode of a new name (which must find no other spelling of it) and per
// FSMakeFSRefUnicode of an existing name in another case (found through the folder's index), and
// the same creation with `touch` of a new file. Reports the times per call; flat means the
// 10,000-file folder costs about what the 100-file one does.
#include <CoreServices/CoreServices.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{

std::vector<UniChar> Uni(const std::string &ascii)
{
    return std::vector<UniChar>(ascii.begin(), ascii.end());
}

// A scratch folder holding `files` files named f0..f<n-1>, as a reference.
struct Folder {
    std::string path;
    FSRef ref;
    explicit Folder(int files)
    {
        const char *tmp = getenv("TMPDIR");
        std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/xcod-bench-names-XXXXXX";
        std::vector<char> buf(base.begin(), base.end());
        buf.push_back('\0');
        path = mkdtemp(buf.data());
        for (int i = 0; i < files; i++)
            std::ofstream(path + "/f" + std::to_string(i));
        FSPathMakeRef((const UInt8 *)path.c_str(), &ref, nullptr);
    }
    ~Folder() { std::filesystem::remove_all(path); }
};

void CreateNewNames(benchmark::State &state)
{
    Folder folder((int)state.range(0));
    int n = 0;
    for (auto _ : state) {
        std::vector<UniChar> name = Uni("new" + std::to_string(n++));
        if (FSCreateFileUnicode(&folder.ref, name.size(), name.data(), kFSCatInfoNone, nullptr,
                                nullptr, nullptr) != noErr)
            state.SkipWithError("create failed");
    }
}

void FindOtherCase(benchmark::State &state)
{
    int files = (int)state.range(0);
    Folder folder(files);
    int n = 0;
    for (auto _ : state) {
        std::vector<UniChar> name = Uni("F" + std::to_string(n++ % files));
        FSRef found;
        if (FSMakeFSRefUnicode(&folder.ref, name.size(), name.data(), kTextEncodingUnknown,
                               &found) != noErr)
            state.SkipWithError("not found");
    }
}

void TouchNewNames(benchmark::State &state)
{
    Folder folder((int)state.range(0));
    int n = 0;
    for (auto _ : state)
        std::ofstream(folder.path + "/new" + std::to_string(n++));
}

} // namespace

BENCHMARK(CreateNewNames)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(FindOtherCase)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(TouchNewNames)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
