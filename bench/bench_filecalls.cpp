// One benchmark per File Manager call the copy engine makes for each file it copies, on real files
// in a scratch folder, each with the Linux calls it costs (counted by the layer's call table).
#include <CoreServices/CoreServices.h>
#include <XcodDebug/XcodSysCalls.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// Widens each byte to one UniChar, which gives the right name for ASCII alone: a character that
// takes two bytes in UTF-8 would become two units.
std::vector<UniChar> Uni(const std::string &ascii)
{
    return std::vector<UniChar>(ascii.begin(), ascii.end());
}

// A scratch folder with one file of `size` bytes in it, removed at the end.
struct Scratch {
    std::string path;
    FSRef folder, file;
    bool ok = false;
    // The steps depend on one another: the folder's reference is needed to create the file, and
    // the file's to open its fork. ok ends up true only when each of them returned noErr. If
    // mkdtemp fails, path stays empty and the destructor removes nothing.
    explicit Scratch(size_t size = 65536)
    {
        const char *tmp = getenv("TMPDIR");
        std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/xcod-bench-calls-XXXXXX";
        // mkdtemp writes the chosen name over the X's, so it gets a writable copy that ends in a
        // NUL.
        std::vector<char> buf(base.begin(), base.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) == nullptr)
            return;
        path = buf.data();
        std::vector<UniChar> name = Uni("source.ppd");
        ok = FSPathMakeRef((const UInt8 *)path.c_str(), &folder, nullptr) == noErr &&
             FSCreateFileUnicode(&folder, name.size(), name.data(), kFSCatInfoNone, nullptr, &file,
                                 nullptr) == noErr;
        FSIORefNum fork;
        std::vector<char> bytes(size, 'x');
        // A fork name of length 0 stands for the data fork. The && chain keeps the write and the
        // close from using fork unless the open has set it.
        ok = ok && FSOpenFork(&file, 0, nullptr, fsWrPerm, &fork) == noErr &&
             FSWriteFork(fork, fsFromStart, 0, (ByteCount)size, bytes.data(), nullptr) == noErr &&
             FSCloseFork(fork) == noErr;
    }
    ~Scratch()
    {
        if (!path.empty())
            (void)!system(("rm -rf '" + path + "'").c_str());
    }
};

// Runs `body` per iteration and reports the Linux calls it made per call.
template <typename Body> void Measure(benchmark::State &state, Body body)
{
    // Counting starts after the caller's set-up, so making the scratch file is not charged to the
    // call. Whatever body does for its own upkeep is charged.
    unsigned long before = XcodSysCallTotal();
    for (auto _ : state)
        body();
    // The average over the whole run: 3,000 system calls in 1,000 iterations report 3. The inner
    // test avoids a division by zero when no iteration ran.
    state.counters["syscalls"] = (double)(XcodSysCallTotal() - before) /
                                 (double)(state.iterations() ? state.iterations() : 1);
}

void BM_FSGetCatalogInfo_All(benchmark::State &state)
{
    Scratch s;
    FSCatalogInfo info;
    HFSUniStr255 name;
    Measure(state, [&] {
        benchmark::DoNotOptimize(
            FSGetCatalogInfo(&s.file, kFSCatInfoGettableInfo, &info, &name, nullptr, nullptr));
    });
}

// The same call as above on the same kind of file, but for the node flags alone and without the
// name, so the gap between the two results is the price of the additional information.
void BM_FSGetCatalogInfo_NodeFlags(benchmark::State &state)
{
    Scratch s;
    FSCatalogInfo info;
    Measure(state, [&] {
        benchmark::DoNotOptimize(
            FSGetCatalogInfo(&s.file, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr));
    });
}

void BM_FSGetCatalogInfoBulk(benchmark::State &state)
{
    Scratch s;
    FSIterator it = nullptr;
    FSCatalogInfo info;
    FSRef ref;
    ItemCount n;
    Measure(state, [&] {
        // The iterator outlives a pass. It is opened when there is none, and any result other than
        // noErr, such as the end of this small folder, closes it so that the next pass starts
        // again. The reported cost therefore includes a share of opening and closing.
        if (it == nullptr)
            FSOpenIterator(&s.folder, kFSIterateFlat, &it);
        if (FSGetCatalogInfoBulk(it, 1, &n, nullptr, kFSCatInfoGettableInfo, &info, &ref, nullptr,
                                 nullptr) != noErr) {
            FSCloseIterator(it);
            it = nullptr;
        }
    });
    // The run can stop between an open and the end of the folder, which leaves an iterator to
    // close here.
    if (it != nullptr)
        FSCloseIterator(it);
}

void BM_FSMakeFSRefUnicode(benchmark::State &state)
{
    Scratch s;
    std::vector<UniChar> name = Uni("source.ppd");
    FSRef ref;
    Measure(state, [&] {
        benchmark::DoNotOptimize(
            FSMakeFSRefUnicode(&s.folder, name.size(), name.data(), kTextEncodingUnknown, &ref));
    });
}

void BM_FSCreateFileUnicode_WithInfo(benchmark::State &state)
{
    Scratch s;
    FSCatalogInfo info;
    // Read once before the measurement, so the new files get a complete set of settable values and
    // the read is not counted.
    FSGetCatalogInfo(&s.file, kFSCatInfoSettableInfo, &info, nullptr, nullptr, nullptr);
    // Kept outside the body so that the names go on as copy0, copy1 and so forth. A repeated name
    // would measure the failure of a duplicate instead of a creation.
    int i = 0;
    Measure(state, [&] {
        std::vector<UniChar> name = Uni("copy" + std::to_string(i++));
        FSRef ref;
        benchmark::DoNotOptimize(FSCreateFileUnicode(&s.folder, name.size(), name.data(),
                                                     kFSCatInfoSettableInfo, &info, &ref, nullptr));
    });
}

void BM_FSSetCatalogInfo_Settable(benchmark::State &state)
{
    Scratch s;
    FSCatalogInfo info;
    // Fills the settable fields first, because the call below writes the whole set back; only the
    // file type is changed in between.
    FSGetCatalogInfo(&s.file, kFSCatInfoSettableInfo, &info, nullptr, nullptr, nullptr);
    ((FileInfo *)info.finderInfo)->fileType = 0x50504420; // 'PPD '
    Measure(state, [&] {
        benchmark::DoNotOptimize(FSSetCatalogInfo(&s.file, kFSCatInfoSettableInfo, &info));
    });
}

void BM_FSIterateForks(benchmark::State &state)
{
    Scratch s;
    Measure(state, [&] {
        // The position is reset in each pass, since one that had reached the end would yield no
        // forks. The call that finds no more forks ends the loop and is part of the cost.
        CatPositionRec pos;
        pos.initialize = 0;
        HFSUniStr255 name;
        SInt64 size;
        UInt64 physical;
        while (FSIterateForks(&s.file, &pos, &name, &size, &physical) == noErr) {
        }
    });
}

void BM_FSOpenFork_FSCloseFork(benchmark::State &state)
{
    Scratch s;
    Measure(state, [&] {
        FSIORefNum fork;
        if (FSOpenFork(&s.file, 0, nullptr, fsRdPerm, &fork) == noErr)
            FSCloseFork(fork);
    });
}

void BM_FSReadFork_64KiB(benchmark::State &state)
{
    Scratch s;
    // As large as the scratch file's default size, so a read from offset 0 can fill the buffer
    // without meeting the end of the file.
    std::vector<char> buf(65536);
    // Opened and closed outside the measurement, which leaves the read alone in the figures.
    FSIORefNum fork;
    FSOpenFork(&s.file, 0, nullptr, fsRdPerm, &fork);
    Measure(state, [&] {
        ByteCount n;
        benchmark::DoNotOptimize(
            FSReadFork(fork, fsFromStart | noCacheMask, 0, buf.size(), buf.data(), &n));
    });
    FSCloseFork(fork);
    // Turns the run into a throughput: 1,000 iterations count as 65,536,000 bytes.
    state.SetBytesProcessed((int64_t)state.iterations() * 65536);
}

void BM_FSWriteFork_64KiB(benchmark::State &state)
{
    Scratch s;
    std::vector<char> buf(65536, 'y');
    FSIORefNum fork;
    FSOpenFork(&s.file, 0, nullptr, fsWrPerm, &fork);
    // Each pass overwrites the same 64 KiB from offset 0, so the file does not grow with the
    // number of iterations.
    Measure(state, [&] {
        ByteCount n;
        benchmark::DoNotOptimize(
            FSWriteFork(fork, fsFromStart | noCacheMask, 0, buf.size(), buf.data(), &n));
    });
    FSCloseFork(fork);
    state.SetBytesProcessed((int64_t)state.iterations() * 65536);
}

// Both the number of files prepared and the fixed number of iterations, so that each timed pass
// has a file to delete. Change them together.
const int kDeletes = 5000;

void BM_FSDeleteObject(benchmark::State &state)
{
    Scratch s(16);
    std::vector<FSRef> refs;
    for (int i = 0; i < kDeletes; i++) {
        std::vector<UniChar> name = Uni("victim" + std::to_string(i));
        FSRef ref;
        if (FSCreateFileUnicode(&s.folder, name.size(), name.data(), kFSCatInfoNone, nullptr, &ref,
                                nullptr) == noErr)
            refs.push_back(ref);
    }
    Measure(state, [&] {
        // Fewer files than passes are left if some creations failed, and back() of an empty vector
        // is undefined.
        if (refs.empty())
            return;
        // The reference must stay in the vector until the delete has used it, so it is popped
        // afterwards.
        benchmark::DoNotOptimize(FSDeleteObject(&refs.back()));
        refs.pop_back();
    });
}

BENCHMARK(BM_FSGetCatalogInfo_All);
BENCHMARK(BM_FSGetCatalogInfo_NodeFlags);
BENCHMARK(BM_FSGetCatalogInfoBulk);
BENCHMARK(BM_FSMakeFSRefUnicode);
// A fixed count bounds the folder's growth: the names end at copy4999.
BENCHMARK(BM_FSCreateFileUnicode_WithInfo)->Iterations(5000);
BENCHMARK(BM_FSSetCatalogInfo_Settable);
BENCHMARK(BM_FSIterateForks);
BENCHMARK(BM_FSOpenFork_FSCloseFork);
BENCHMARK(BM_FSReadFork_64KiB);
BENCHMARK(BM_FSWriteFork_64KiB);
BENCHMARK(BM_FSDeleteObject)->Iterations(kDeletes);

} // namespace

BENCHMARK_MAIN();
