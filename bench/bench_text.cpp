// The text codec against iconv(1): 4 MiB of Japanese text (kana, kanji, ASCII) written as UTF-8 is
// converted to Mac Japanese through CFString (CFStringCreateWithBytes, CFStringGetBytes) and to
// Shift_JIS by `iconv -f UTF-8 -t SHIFT_JIS` from a file, in the same run. Reports both times and
// their ratio (CFString / iconv).
#include <CoreFoundation/CoreFoundation.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace
{

constexpr size_t kTextBytes = 4 << 20;

double Seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// iconv from one file to another; its exit status.
int RunIconv(const std::string &in, const std::string &out)
{
    const char *argv[] = {"iconv", "-f",        "UTF-8",    "-t",   "SHIFT_JIS",
                          "-o",    out.c_str(), in.c_str(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_JapaneseText(benchmark::State &state)
{
    // A line of hiragana, katakana, kanji and ASCII that both encodings hold.
    const std::string line = "\xE3\x81\x93\xE3\x82\x8C\xE3\x81\xAF "
                             "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88 "
                             "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87 "
                             "Printer Driver 2.0\n";
    std::string text;
    while (text.size() < kTextBytes)
        text += line;
    char name[] = "/tmp/xcod-bench-text-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) {
        state.SkipWithError("no scratch file");
        return;
    }
    close(fd);
    const std::string in = name, out = in + ".sjis";
    std::ofstream(in) << text;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        CFStringRef s = CFStringCreateWithBytes(nullptr, (const UInt8 *)text.data(),
                                                (CFIndex)text.size(), kCFStringEncodingUTF8, false);
        CFIndex length = s ? CFStringGetLength(s) : 0;
        std::vector<UInt8> bytes((size_t)length * 2);
        CFIndex used = 0;
        CFIndex done = s ? CFStringGetBytes(s, CFRangeMake(0, length), kCFStringEncodingMacJapanese,
                                            0, false, bytes.data(), (CFIndex)bytes.size(), &used)
                         : 0;
        double time = Seconds(start);
        if (s)
            CFRelease(s);
        start = std::chrono::steady_clock::now();
        int rc = RunIconv(in, out);
        double iconvTime = Seconds(start);
        if (s == nullptr || done != length || rc != 0) {
            state.SkipWithError("a conversion failed");
            break;
        }
        ours += time;
        theirs += iconvTime;
        state.SetIterationTime(time);
    }
    state.counters["MiB"] = (double)text.size() / (1 << 20);
    state.counters["CFString_s"] = benchmark::Counter(ours, benchmark::Counter::kAvgIterations);
    state.counters["iconv_s"] = benchmark::Counter(theirs, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
    unlink(in.c_str());
    unlink(out.c_str());
}

BENCHMARK(BM_JapaneseText)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
