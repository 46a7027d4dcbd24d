// The host's parameter block built from the options, the machine settings and the live counts.
#include "HostBlock.h"

#include <CarbonCore/MacMemory.h>
#include <CoreFoundation/CoreFoundation.h>
#include <XcodDebug/XcodCounters.h>
#include <posix/XcodPaths.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <utility>
#include <vector>

namespace host
{

// Builds the parameter block a plug-in is called with and measures what the call leaves behind.
// MakeParamBlock clears the caller's storage, copies the options in, makes the installer spec and
// the pattern handles, and points the block at a procedure table kept here. A callback in that
// table answers from gVariables and records each new handle in gHandedOut, which ReleaseHandedOut
// and DisposeParamBlock empty. These globals are shared by the whole process, so a second
// MakeParamBlock changes what an earlier block's callback sees. LiveCounts is taken before a call
// and Grown compares against it afterwards.
const char kPatternText[] = "(host pattern)";

namespace
{

// The filler byte in the rest of each pattern field and entry.
constexpr size_t kPatternLength = sizeof "(host pattern)" - 1;
constexpr UInt8 kFiller = 0xA5;
constexpr Size kStampRecordSize = 128;
constexpr int kHostProcCount = 8;

// --- getVariable: the host's installer variables, and the handles it handed out ---

std::vector<std::pair<std::string, std::string>> gVariables;
// Handles stay owned by the host until ReleaseHandedOut; one disposed of by its receiver would be
// disposed of twice.
std::vector<Handle> gHandedOut;
// Static because the block keeps a pointer to it after MakeParamBlock returns.
ProcPtr gProcs[kHostProcCount];

OSErr HostGetVariable(ConstStr255Param name, Handle *value)
{
    if (name == nullptr || value == nullptr)
        return paramErr;
    // A Pascal string holds its length in byte 0 and has no terminator, so the text starts at name
    // + 1.
    std::string wanted(reinterpret_cast<const char *>(name + 1), name[0]);
    // With duplicate names the first one given wins.
    for (const auto &[n, v] : gVariables) {
        if (n != wanted)
            continue;
        Handle h = NewHandle(static_cast<Size>(v.size()));
        if (h == nullptr)
            return MemError();
        memcpy(*h, v.data(), v.size());
        gHandedOut.push_back(h);
        *value = h;
        return noErr;
    }
    // An unknown name is not an error: *value is left untouched, so a caller has to preset it to
    // tell the two cases apart.
    return noErr;
}

// The executable of an application bundle: Contents/MacOS/ and the name its Info.plist gives, or
// the bundle's name without ".app".
std::string ApplicationExecutable(const std::string &appPath)
{
    std::string path = Absolute(appPath);
    std::string executable;
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8 *>(path.c_str()), static_cast<CFIndex>(path.size()),
        true);
    CFBundleRef bundle = url != nullptr ? CFBundleCreate(nullptr, url) : nullptr;
    CFURLRef exe = bundle != nullptr ? CFBundleCopyExecutableURL(bundle) : nullptr;
    if (exe != nullptr) {
        char buf[PATH_MAX];
        if (CFURLGetFileSystemRepresentation(exe, true, reinterpret_cast<UInt8 *>(buf), sizeof buf))
            executable = buf;
        CFRelease(exe);
    }
    if (bundle != nullptr)
        CFRelease(bundle);
    if (url != nullptr)
        CFRelease(url);
    // Reached when there is no bundle, no executable URL, or a path too long for buf:
    // /Apps/Setup.app gives /Apps/Setup.app/Contents/MacOS/Setup.
    if (executable.empty()) {
        std::string name = LastComponent(path);
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0)
            name.resize(name.size() - 4);
        executable = path + "/Contents/MacOS/" + name;
    }
    return executable;
}

// The installer's FSSpec, made through the File Manager from the executable's Mac path.
bool InstallerSpec(const Options &options, FSSpec &spec, std::string &error)
{
    std::string hostPath =
        options.installerApp ? ApplicationExecutable(*options.installerApp) : OwnExecutable();
    std::string macPath = MacPath(hostPath);
    FSRef ref;
    OSStatus err = FSPathMakeRef(reinterpret_cast<const UInt8 *>(macPath.c_str()), &ref, nullptr);
    if (err != noErr) {
        error = "no installer executable at " + hostPath + " (" + std::to_string(err) + ")";
        return false;
    }
    memset(&spec, 0, sizeof spec);
    err = FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr);
    if (err != noErr) {
        error = "cannot make an FSSpec for " + hostPath + " (" + std::to_string(err) + ")";
        return false;
    }
    return true;
}

// The pattern of a Pascal-string field `width` bytes wide.
std::string PascalPattern(size_t width)
{
    // For a width of 64, byte 0 is 14, bytes 1 to 14 hold the text and the remaining 49 are
    // filler. The width must be at least 15, or the replacement would lengthen the field.
    std::string field(width, static_cast<char>(kFiller));
    field[0] = static_cast<char>(kPatternLength);
    field.replace(1, kPatternLength, kPatternText);
    return field;
}

Handle NewHostHandle(const std::string &bytes)
{
    Handle h = nullptr;
    // The size comes from the string, so the handle holds no terminating NUL.
    if (PtrToHand(bytes.data(), &h, static_cast<long>(bytes.size())) != noErr)
        return nullptr;
    return h;
}

// The package table: each entry's name and description carry the pattern, the rest the filler.
std::string PackageTablePattern()
{
    std::string table;
    for (int i = 0; i < kXCodPackageTextCount; ++i) {
        // The two strings take 64 + 256 = 320 bytes; the resize then gives every entry the same
        // stride, so entry i starts at i * kXCodPackageTextSize.
        std::string entry = PascalPattern(sizeof(Str63)) + PascalPattern(sizeof(Str255));
        entry.resize(kXCodPackageTextSize, static_cast<char>(kFiller));
        table += entry;
    }
    return table;
}

} // namespace

UInt32 BuildDateFrom(const char *date, const char *time)
{
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    // "Mar" is found at offset 6, and 6 / 3 + 1 = 3.
    long month = (strstr(months, std::string(date, 3).c_str()) - months) / 3 + 1;
    // atol skips the space that pads a one-digit day and stops at the next one.
    long day = atol(date + 4), year = atol(date + 7);
    // Days from 1 January 1904 (civil calendar).
    long y = year - (month <= 2), m = month <= 2 ? month + 9 : month - 3;
    long era = y / 400, yoe = y - era * 400;
    // Years are counted from March, which puts the leap day last. The 153 formula gives the days
    // before month m: 0 for March, 31 for April, 61 for May.
    long doy = (153 * m + 2) / 5 + day - 1, doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1 January 1970, y is 1969, era 4, yoe 369, doy 306 and doe 135080, so days comes to 0.
    long days = era * 146097 + doe - 719468; // days since 1970
    // 24107 days separate 1 January 1904 from 1 January 1970. The sum is made in 64 bits; the
    // UInt32 result can hold dates into February 2040.
    long long seconds =
        (days + 24107LL) * 86400LL + atol(time) * 3600LL + atol(time + 3) * 60LL + atol(time + 6);
    return static_cast<UInt32>(seconds);
}

std::string Absolute(const std::string &path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return path;
    return std::string(cwd) + "/" + path;
}

std::string OwnExecutable()
{
    char buf[PATH_MAX];
    // readlink adds no terminator, so one byte is kept back for it.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "";
    buf[n] = '\0';
    return buf;
}

std::string Folder(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    // "a" gives ".", "/a" gives "/" and "/a/b" gives "/a".
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

std::string LastComponent(std::string path)
{
    // Trailing slashes go first, so "/x/Foo.plugin/" gives "Foo.plugin" rather than an empty name.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string MacPath(const std::string &hostPath)
{
    std::vector<char> out(hostPath.size() + 1);
    if (XPMacPath(hostPath.c_str(), out.data(), out.size()) != 0)
        return hostPath;
    return out.data();
}

void ApplyMachineSettings(const Options &options)
{
    // An option that was not given leaves the inherited environment variable as it is.
    if (options.root)
        setenv("XCOD_ROOT", options.root->c_str(), 1);
    if (options.systemVersion)
        setenv("XCOD_SYSTEM_VERSION", options.systemVersion->c_str(), 1);
    if (options.systemEncoding)
        setenv("XCOD_SYSTEM_ENCODING", options.systemEncoding->c_str(), 1);
}

bool MakeParamBlock(const Options &options, UInt32 buildDate, XCodParamBlock *block,
                    std::string &error)
{
    // Clears kBlockSize bytes, not just the struct, so the storage must be that large. It also
    // nulls the handles, which lets DisposeParamBlock run on a partly filled block.
    memset(block, 0, kBlockSize);
    gVariables = options.variables;
    block->message = options.message;
    block->subMessage = options.subMessage;
    block->flags = options.flags;
    block->languageCode = options.languageCode;
    // No handle has been made yet, so this failure leaves nothing to dispose of.
    if (!InstallerSpec(options, block->installerSpec, error))
        return false;
    block->packageTexts = NewHostHandle(PackageTablePattern());
    block->easyInstallText = NewHostHandle(kPatternText);
    block->uninstallText = NewHostHandle(kPatternText);
    block->stampRecord = NewHandleClear(kStampRecordSize);
    if (block->packageTexts == nullptr || block->easyInstallText == nullptr ||
        block->uninstallText == nullptr || block->stampRecord == nullptr) {
        DisposeParamBlock(block);
        error = "out of memory";
        return false;
    }
    UInt32 stampDate = options.stampDate ? *options.stampDate : buildDate;
    memcpy(*block->stampRecord + kXCodStampDateOffset, &stampDate, sizeof stampDate);
    memset(gProcs, 0, sizeof gProcs);
    // Without the option every slot stays null.
    if (options.getVariable)
        gProcs[1] = reinterpret_cast<ProcPtr>(&HostGetVariable);
    block->hostProcs = reinterpret_cast<XCodHostProcs *>(gProcs);
    return true;
}

void ReleaseHandedOut()
{
    for (Handle h : gHandedOut)
        DisposeHandle(h);
    // Emptying the list makes a repeated call harmless, as when DisposeParamBlock follows an
    // earlier release.
    gHandedOut.clear();
}

void DisposeParamBlock(XCodParamBlock *block)
{
    ReleaseHandedOut();
    // The block is packed: its handles are read and cleared by value, never through a pointer.
    for (Handle h :
         {block->packageTexts, block->easyInstallText, block->uninstallText, block->stampRecord}) {
        if (h != nullptr)
            DisposeHandle(h);
    }
    block->packageTexts = nullptr;
    block->easyInstallText = nullptr;
    block->uninstallText = nullptr;
    block->stampRecord = nullptr;
}

std::map<std::string, long> LiveCounts()
{
    std::map<std::string, long> counts;
    int n = XcodLiveCountOfNames();
    for (int i = 0; i < n; ++i) {
        const char *name = XcodLiveNameAt(i);
        counts[name] = XcodLiveGet(name);
    }
    return counts;
}

std::map<std::string, long> Grown(const std::map<std::string, long> &before)
{
    std::map<std::string, long> grown;
    for (const auto &[name, count] : LiveCounts()) {
        auto it = before.find(name);
        // A name missing from `before` counts from 0; names whose count fell or stayed level are
        // left out. Going from 3 to 5 reports 2.
        long was = it == before.end() ? 0 : it->second;
        if (count > was)
            grown[name] = count - was;
    }
    return grown;
}

} // namespace host
