// Property lists against Python's plistlib: a property list of about 10 MB in each format (XML,
// binary) is read (file to objects) and written (objects to bytes) by the layer and by plistlib
// on the same file, in the same run. Reports both times and their ratio (layer / plistlib); the
// ratio is skipped with a message when python3 is not there. Also times what a login-item removal
// does to a domain of 2,001 items: 2,001 look-ups by index, one removal, one rewrite.
#include <CoreFoundation/CoreFoundation.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace
{

// Two benchmarks, both timed by hand: the clock runs only around the layer's work, so building the
// data and running Python stay out of the reported time. In the first, a generated list is encoded
// to a scratch file, which the loop decodes and encodes again while a Python child does the same
// to that file. The second points the layer at a scratch root through the environment, then
// copies, shortens and writes back one preference value. Each iteration there needs the domain
// file put back first, as the previous one left it an item short.
constexpr size_t kTargetBytes = 10u << 20;

// Uses the steady clock, so a change of the system time during a run cannot distort or reverse a
// measured span.
double Seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// mkdtemp writes the chosen name over the X's, so it needs a writable, NUL-terminated copy of the
// template. An unset or empty TMPDIR falls back to /tmp, a failure gives "", and the caller
// removes the folder.
std::string Scratch()
{
    const char *tmp = getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/xcod-bench-plist-XXXXXX";
    std::vector<char> buf(base.begin(), base.end());
    buf.push_back('\0');
    return mkdtemp(buf.data()) != nullptr ? buf.data() : "";
}

// A file that cannot be opened gives "", the same as an empty one.
std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// An array of `items` dictionaries holding every kind of value, distinct from item to item.
CFArrayRef MakeList(int items)
{
    CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (int k = 0; k < items; ++k) {
        CFMutableDictionaryRef d = CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        std::string name = "Item " + std::to_string(k) + " of the driver's settings";
        std::string path = "/Applications/Utilities/Tool " + std::to_string(k) + ".app";
        CFStringRef n = CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingUTF8);
        CFStringRef p = CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
        // Widened before the multiplication, since the product passes the 32-bit range from k =
        // 2148 (2,148,006,444).
        SInt64 count = static_cast<SInt64>(k) * 1000003;
        // Sevenths rarely end in binary, so these values need many digits as text: k = 1 gives
        // 0.142857...
        double ratio = k / 7.0;
        CFNumberRef c = CFNumberCreate(nullptr, kCFNumberSInt64Type, &count);
        CFNumberRef r = CFNumberCreate(nullptr, kCFNumberFloat64Type, &ratio);
        // Counted in seconds from the start of 2001, so item 0 falls in early November 2016 and
        // each item is 61 seconds later.
        CFDateRef when = CFDateCreate(nullptr, 500000000.0 + k * 61);
        UInt8 blob[16];
        // The cast keeps the low 8 bits: item 250 holds 250 to 255, then 0 to 9.
        for (int b = 0; b < 16; ++b)
            blob[b] = static_cast<UInt8>(k + b);
        CFDataRef data = CFDataCreate(nullptr, blob, sizeof blob);
        CFDictionarySetValue(d, CFSTR("Name"), n);
        CFDictionarySetValue(d, CFSTR("Path"), p);
        CFDictionarySetValue(d, CFSTR("Count"), c);
        CFDictionarySetValue(d, CFSTR("Ratio"), r);
        CFDictionarySetValue(d, CFSTR("When"), when);
        CFDictionarySetValue(d, CFSTR("Hide"), k % 2 ? kCFBooleanTrue : kCFBooleanFalse);
        CFDictionarySetValue(d, CFSTR("Blob"), data);
        CFArrayAppendValue(list, d);
        // The dictionary and the array retain what they are given, so the references created here
        // are let go and releasing the list frees it all. The booleans and the CFSTR keys are
        // constants and are not released.
        for (CFTypeRef o :
             {static_cast<CFTypeRef>(n), static_cast<CFTypeRef>(p), static_cast<CFTypeRef>(c),
              static_cast<CFTypeRef>(r), static_cast<CFTypeRef>(when), static_cast<CFTypeRef>(data),
              static_cast<CFTypeRef>(d)})
            CFRelease(o);
    }
    return list;
}

// Returns "" when the list cannot be encoded. The bytes are copied out before the release because
// the pointer belongs to the data object.
std::string Encode(CFPropertyListRef plist, CFPropertyListFormat format)
{
    CFDataRef data = CFPropertyListCreateData(nullptr, plist, format, 0, nullptr);
    if (data == nullptr)
        return "";
    std::string out(reinterpret_cast<const char *>(CFDataGetBytePtr(data)),
                    static_cast<size_t>(CFDataGetLength(data)));
    CFRelease(data);
    return out;
}

// plistlib's times for the file: "read write" in seconds, or "" without python3.
std::string PythonTimes(const std::string &file, bool binary)
{
    // The clock is read inside the script, so starting Python and importing modules are not
    // counted. Loading includes opening the file, as the layer's read does, and sort_keys=False
    // spares plistlib a sort of the keys.
    const char *script =
        "import plistlib, sys, time\n"
        "path, fmt = sys.argv[1], plistlib.FMT_BINARY if sys.argv[2] == 'binary' else "
        "plistlib.FMT_XML\n"
        "t = time.perf_counter()\n"
        "with open(path, 'rb') as f: obj = plistlib.load(f)\n"
        "r = time.perf_counter() - t\n"
        "t = time.perf_counter()\n"
        "out = plistlib.dumps(obj, fmt=fmt, sort_keys=False)\n"
        "w = time.perf_counter() - t\n"
        "print(r, w)\n";
    // The shell expands the script from a variable inside double quotes, so the script's own
    // quotes and newlines need no escaping.
    std::string command = "python3 -c \"$XCOD_BENCH_SCRIPT\" '" + file + "' " +
                          (binary ? "binary" : "xml") + " 2>/dev/null";
    // Must come before popen, as the child takes its environment when it starts.
    setenv("XCOD_BENCH_SCRIPT", script, 1);
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr)
        return "";
    char line[128] = "";
    bool got = fgets(line, sizeof line, p) != nullptr;
    // pclose waits for the child; a script that raised an exception ends with a nonzero status,
    // and its output is then dropped.
    int status = pclose(p);
    return got && status == 0 ? line : "";
}

void BM_PlistAgainstPlistlib(benchmark::State &state)
{
    bool binary = state.range(0) == 1;
    CFPropertyListFormat format =
        binary ? kCFPropertyListBinaryFormat_v1_0 : kCFPropertyListXMLFormat_v1_0;
    if (system("command -v python3 >/dev/null 2>&1") != 0) {
        state.SkipWithError("python3 is not installed: no plistlib to compare with");
        return;
    }
    std::string scratch = Scratch();
    if (scratch.empty()) {
        state.SkipWithError("no scratch folder");
        return;
    }
    // About 10 MB in the format.
    CFArrayRef probe = MakeList(1000);
    size_t perThousand = Encode(probe, format).size();
    CFRelease(probe);
    // Whole thousands, rounded down: if 1,000 items took 600,000 bytes, 10,485,760 / 600,000 gives
    // 17, hence 17,000 items.
    int items = static_cast<int>(kTargetBytes / perThousand * 1000);
    CFArrayRef list = MakeList(items);
    std::string file = scratch + (binary ? "/list.bin" : "/list.xml");
    // The temporary stream is closed at the end of this statement, so the size read below is that
    // of the complete file.
    std::ofstream(file, std::ios::binary) << Encode(list, format);
    CFRelease(list);
    size_t size = std::filesystem::file_size(file);

    double readTotal = 0, writeTotal = 0, pyRead = 0, pyWrite = 0;
    int runs = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::string bytes = ReadAll(file);
        CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(bytes.data()),
                                      static_cast<CFIndex>(bytes.size()));
        CFPropertyListRef plist = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
        // Taken before the release, so that freeing the data is not counted as reading.
        double read = Seconds(start);
        CFRelease(data);
        if (plist == nullptr) {
            state.SkipWithError("the layer could not read its own file");
            break;
        }
        start = std::chrono::steady_clock::now();
        std::string out = Encode(plist, format);
        double write = Seconds(start);
        CFRelease(plist);
        std::string py = PythonTimes(file, binary);
        double r = 0, w = 0;
        // An empty answer from Python makes sscanf return EOF, so it ends up here as well.
        if (out.empty() || sscanf(py.c_str(), "%lf %lf", &r, &w) != 2) {
            state.SkipWithError("plistlib did not read the file");
            break;
        }
        // Added only once both sides have succeeded, so the ratios compare the same runs.
        readTotal += read;
        writeTotal += write;
        pyRead += r;
        pyWrite += w;
        ++runs;
        state.SetIterationTime(read + write);
    }
    // With no finished run the divisions below would be by zero.
    if (runs > 0) {
        state.counters["MB"] = static_cast<double>(size) / 1e6;
        state.counters["read_s"] = readTotal / runs;
        state.counters["plistlib_read_s"] = pyRead / runs;
        // Above 1 means that the layer took longer than plistlib.
        state.counters["read_ratio"] = readTotal / pyRead;
        state.counters["write_s"] = writeTotal / runs;
        state.counters["plistlib_write_s"] = pyWrite / runs;
        state.counters["write_ratio"] = writeTotal / pyWrite;
    }
    std::filesystem::remove_all(scratch);
}

// Argument 0 is XML and 1 is binary. The count is fixed at three because each iteration also runs
// Python over the whole file.
BENCHMARK(BM_PlistAgainstPlistlib)
    ->ArgName("binary")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// What removing the last of 2,001 login items asks of the preferences: a look-up per index until
// the item is found, then one removal written back, all within one update of the domain (its lock
// taken and let go) as the login-item removal makes it.
void BM_LoginItemsDomain(benchmark::State &state)
{
    std::string scratch = Scratch();
    // The root and the login name together must match the folder created below, where the domain's
    // file is put.
    setenv("XCOD_ROOT", scratch.c_str(), 1);
    setenv("XCOD_LOGIN", "bench", 1);
    std::filesystem::create_directories(scratch + "/Users/bench/Library/Preferences");
    std::string file = scratch + "/Users/bench/Library/Preferences/loginwindow.plist";
    CFMutableArrayRef items = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (int k = 0; k < 2001; ++k) {
        std::string path = "/Applications/Utilities/Tool " + std::to_string(k) + ".app";
        CFStringRef p = CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
        const void *itemKeys[] = {CFSTR("Path"), CFSTR("Hide")};
        const void *itemValues[] = {p, k % 2 ? kCFBooleanTrue : kCFBooleanFalse};
        CFDictionaryRef item =
            CFDictionaryCreate(nullptr, itemKeys, itemValues, 2, &kCFTypeDictionaryKeyCallBacks,
                               &kCFTypeDictionaryValueCallBacks);
        CFArrayAppendValue(items, item);
        CFRelease(item);
        CFRelease(p);
    }
    const void *keys[] = {CFSTR("AutoLaunchedApplicationDictionary")};
    const void *values[] = {items};
    CFDictionaryRef domain = CFDictionaryCreate(
        nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    // Encoded once, outside the loop, and written out afresh for each iteration.
    std::string bytes = Encode(domain, kCFPropertyListXMLFormat_v1_0);
    CFRelease(domain);
    CFRelease(items);
    double lookups = 0;
    int runs = 0;
    for (auto _ : state) {
        ++runs;
        std::ofstream(file, std::ios::binary) << bytes;
        auto start = std::chrono::steady_clock::now();
        bool begun = XcodPreferencesBeginUpdate(CFSTR("loginwindow"), kCFPreferencesCurrentUser,
                                                kCFPreferencesAnyHost);
        CFIndex count = 0;
        // The count is unknown until the first copy, so k == 0 lets the loop in; after that it
        // runs to index 2000. The value is copied and released on each pass, since that repeated
        // look-up is the cost being measured.
        for (CFIndex k = 0; k == 0 || k < count; ++k) {
            CFArrayRef list = static_cast<CFArrayRef>(CFPreferencesCopyValue(
                CFSTR("AutoLaunchedApplicationDictionary"), CFSTR("loginwindow"),
                kCFPreferencesCurrentUser, kCFPreferencesAnyHost));
            count = CFArrayGetCount(list);
            benchmark::DoNotOptimize(CFArrayGetValueAtIndex(list, k));
            CFRelease(list);
        }
        CFArrayRef list = static_cast<CFArrayRef>(
            CFPreferencesCopyValue(CFSTR("AutoLaunchedApplicationDictionary"), CFSTR("loginwindow"),
                                   kCFPreferencesCurrentUser, kCFPreferencesAnyHost));
        CFMutableArrayRef shorter = CFArrayCreateMutableCopy(nullptr, 0, list);
        // The count still holds the loop's last reading, so with 2,001 items this removes index
        // 2000.
        CFArrayRemoveValueAtIndex(shorter, count - 1);
        CFPreferencesSetValue(CFSTR("AutoLaunchedApplicationDictionary"), shorter,
                              CFSTR("loginwindow"), kCFPreferencesCurrentUser,
                              kCFPreferencesAnyHost);
        auto written = std::chrono::steady_clock::now();
        // Synchronize stands first so that it runs even if the update could not begin; either
        // failure makes ok false.
        bool ok = CFPreferencesSynchronize(CFSTR("loginwindow"), kCFPreferencesCurrentUser,
                                           kCFPreferencesAnyHost) &&
                  begun;
        // Ended only if it was begun, and before the time is taken, so letting the lock go is
        // counted.
        if (begun)
            XcodPreferencesEndUpdate(CFSTR("loginwindow"), kCFPreferencesCurrentUser,
                                     kCFPreferencesAnyHost);
        CFRelease(shorter);
        CFRelease(list);
        state.SetIterationTime(Seconds(start));
        // The difference of the two elapsed times is the span from start to written: beginning the
        // update, the look-ups and the change in memory, but not the write.
        lookups += Seconds(start) - Seconds(written);
        if (!ok) {
            state.SkipWithError("the domain could not be written");
            break;
        }
    }
    state.counters["items"] = 2001;
    state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
    state.counters["lookups_s"] = runs > 0 ? lookups / runs : 0;
    std::filesystem::remove_all(scratch);
}

// Manual time keeps the rewriting of the domain's file out of the result.
BENCHMARK(BM_LoginItemsDomain)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

// Runs the benchmarks that the BENCHMARK lines registered before main.
BENCHMARK_MAIN();
