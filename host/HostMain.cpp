// xcod-host: stands in for the installer application. It loads a plug-in bundle through CFPlugIn,
// creates an instance of the plug-in type, asks it for the plug-in interface, calls XCodMain once
// with a parameter block it owns, releases the instance and reports what the plug-in wrote, the
// beeps and alerts it caused and the live objects it left behind.
//
// Exit status: 0 when the call was made; 2 for bad options or a bundle that cannot be loaded.
#include "HostOptions.h"
#include "HostReport.h"

#include <XCodParamBlock.h>
#include <XCodPlugIn.h>

#include <CarbonCore/MacMemory.h>
#include <CoreFoundation/CoreFoundation.h>
#include <XcodDebug/XcodCounters.h>
#include <posix/XcodPaths.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

using host::Options;

// The host's pattern, in the text handles and in every Pascal-string field of the package table
// before the call: the text below, and the filler byte in the rest of each field and entry.
constexpr char kPatternText[] = "(host pattern)";
constexpr size_t kPatternLength = sizeof kPatternText - 1;
constexpr UInt8 kFiller = 0xA5;
constexpr Size kStampRecordSize = 128;
constexpr size_t kBlockSize = 1024; // the block as the host allocates it: beyond 732 is its own
constexpr int kHostProcCount = 8;

[[noreturn]] void Fail(const std::string &reason)
{
    fprintf(stderr, "xcod-host: %s\n", reason.c_str());
    exit(2);
}

// --- getVariable: the host's installer variables, and the handles it handed out ---

std::vector<std::pair<std::string, std::string>> gVariables;
std::vector<Handle> gHandedOut;

OSErr HostGetVariable(ConstStr255Param name, Handle *value)
{
    if (name == nullptr || value == nullptr)
        return paramErr;
    std::string wanted(reinterpret_cast<const char *>(name + 1), name[0]);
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
    return noErr;
}

// --- Paths ---

std::string Absolute(const std::string &path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        Fail("cannot tell the current folder");
    return std::string(cwd) + "/" + path;
}

bool IsDirectory(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string OwnExecutable()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        Fail("cannot find the host's own executable");
    buf[n] = '\0';
    return buf;
}

std::string Folder(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

std::string LastComponent(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A path (it holds a "/"), or a name in the build's plugins folder (next to the host's
// application bundle, or where the build put it), with or without ".plugin", or else a bundle of
// that name in the current folder.
std::string ResolvePlugIn(const std::string &given)
{
    if (given.find('/') != std::string::npos)
        return Absolute(given);
    std::vector<std::string> folders = {XCOD_PLUGINS_DIR};
    char beside[PATH_MAX];
    std::string app = Folder(Folder(Folder(OwnExecutable())));
    if (realpath((Folder(app) + "/plugins").c_str(), beside) != nullptr)
        folders.insert(folders.begin(), beside);
    for (const std::string &folder : folders) {
        for (const std::string &name : {given, given + ".plugin"}) {
            if (IsDirectory(folder + "/" + name + "/Contents"))
                return folder + "/" + name;
        }
    }
    if (IsDirectory(given + "/Contents"))
        return Absolute(given);
    Fail("no plug-in bundle named " + given + " in " + XCOD_PLUGINS_DIR);
}

std::string MacPath(const std::string &hostPath)
{
    std::vector<char> out(hostPath.size() + 1);
    if (XPMacPath(hostPath.c_str(), out.data(), out.size()) != 0)
        return hostPath;
    return out.data();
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
    if (executable.empty()) {
        std::string name = LastComponent(path);
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0)
            name.resize(name.size() - 4);
        executable = path + "/Contents/MacOS/" + name;
    }
    return executable;
}

// The installer's FSSpec, made through the File Manager from the executable's Mac path.
FSSpec InstallerSpec(const Options &options)
{
    std::string hostPath =
        options.installerApp ? ApplicationExecutable(*options.installerApp) : OwnExecutable();
    std::string macPath = MacPath(hostPath);
    FSRef ref;
    OSStatus err = FSPathMakeRef(reinterpret_cast<const UInt8 *>(macPath.c_str()), &ref, nullptr);
    if (err != noErr)
        Fail("no installer executable at " + hostPath + " (" + std::to_string(err) + ")");
    FSSpec spec;
    memset(&spec, 0, sizeof spec);
    err = FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr);
    if (err != noErr)
        Fail("cannot make an FSSpec for " + hostPath + " (" + std::to_string(err) + ")");
    return spec;
}

// The host's build date as local seconds since 1904.
UInt32 BuildDate()
{
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const char *date = __DATE__; // "Mmm dd yyyy"
    const char *time = __TIME__; // "hh:mm:ss"
    long month = (strstr(months, std::string(date, 3).c_str()) - months) / 3 + 1;
    long day = atol(date + 4), year = atol(date + 7);
    // Days from 1 January 1904 (civil calendar).
    long y = year - (month <= 2), m = month <= 2 ? month + 9 : month - 3;
    long era = y / 400, yoe = y - era * 400;
    long doy = (153 * m + 2) / 5 + day - 1, doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    long days = era * 146097 + doe - 719468; // days since 1970
    long long seconds =
        (days + 24107LL) * 86400LL + atol(time) * 3600LL + atol(time + 3) * 60LL + atol(time + 6);
    return static_cast<UInt32>(seconds);
}

// The pattern of a Pascal-string field `width` bytes wide.
std::string PascalPattern(size_t width)
{
    std::string field(width, static_cast<char>(kFiller));
    field[0] = static_cast<char>(kPatternLength);
    field.replace(1, kPatternLength, kPatternText);
    return field;
}

Handle NewHostHandle(const std::string &bytes)
{
    Handle h = nullptr;
    if (PtrToHand(bytes.data(), &h, static_cast<long>(bytes.size())) != noErr)
        Fail("out of memory");
    return h;
}

// The package table: each entry's name and description carry the pattern, the rest the filler.
std::string PackageTablePattern()
{
    std::string table;
    for (int i = 0; i < kXCodPackageTextCount; ++i) {
        std::string entry = PascalPattern(sizeof(Str63)) + PascalPattern(sizeof(Str255));
        entry.resize(kXCodPackageTextSize, static_cast<char>(kFiller));
        table += entry;
    }
    return table;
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

// A text handle after the call; a handle that is no longer live shows as empty and written.
host::Field TextField(Handle h, bool utf8)
{
    host::Field field{"", false, utf8, true};
    Size size = GetHandleSize(h);
    if (MemError() != noErr)
        return field;
    field.bytes.assign(*h, static_cast<size_t>(size));
    field.written = field.bytes != kPatternText;
    return field;
}

// A Pascal-string field of `width` bytes at `offset` of the package table.
host::Field PascalField(Handle table, size_t offset, size_t width)
{
    host::Field field{"", true, false, true};
    Size size = GetHandleSize(table);
    if (MemError() != noErr || offset + width > static_cast<size_t>(size))
        return field;
    const UInt8 *p = reinterpret_cast<const UInt8 *>(*table) + offset;
    size_t length = p[0] < width ? p[0] : width - 1;
    field.bytes.assign(reinterpret_cast<const char *>(p + 1), length);
    field.written = std::string(reinterpret_cast<const char *>(p), width) != PascalPattern(width);
    return field;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    std::string error;
    if (!host::ParseOptions(argc, argv, options, error))
        Fail(error + " (see --help)");
    if (options.help) {
        fputs(host::kUsage, stdout);
        return 0;
    }
    if (options.root)
        setenv("XCOD_ROOT", options.root->c_str(), 1);
    if (options.systemVersion)
        setenv("XCOD_SYSTEM_VERSION", options.systemVersion->c_str(), 1);
    if (options.systemEncoding)
        setenv("XCOD_SYSTEM_ENCODING", options.systemEncoding->c_str(), 1);
    gVariables = options.variables;

    const std::string plugInPath = ResolvePlugIn(options.plugIn);

    // The parameter block and everything in it, made before the plug-in is loaded.
    alignas(8) static UInt8 storage[kBlockSize];
    XCodParamBlock *block = reinterpret_cast<XCodParamBlock *>(storage);
    block->message = options.message;
    block->subMessage = options.subMessage;
    block->flags = options.flags;
    block->languageCode = options.languageCode;
    block->installerSpec = InstallerSpec(options);
    block->packageTexts = NewHostHandle(PackageTablePattern());
    block->easyInstallText = NewHostHandle(kPatternText);
    block->uninstallText = NewHostHandle(kPatternText);
    block->stampRecord = NewHandleClear(kStampRecordSize);
    if (block->stampRecord == nullptr)
        Fail("out of memory");
    UInt32 stampDate = options.stampDate ? *options.stampDate : BuildDate();
    memcpy(*block->stampRecord + kXCodStampDateOffset, &stampDate, sizeof stampDate);
    static ProcPtr procs[kHostProcCount];
    if (options.getVariable)
        procs[1] = reinterpret_cast<ProcPtr>(&HostGetVariable);
    block->hostProcs = reinterpret_cast<XCodHostProcs *>(procs);

    // Constants the plug-in will ask for exist before the counts are taken.
    CFUUIDRef typeID = kXCodPlugInTypeID;
    CFUUIDRef interfaceID = kXCodInterfaceID;
    (void)IUnknownUUID;
    (void)CFBundleGetMainBundle();

    const std::map<std::string, long> before = LiveCounts();
    const long beepsBefore = XcodEventGet(kXcodEventBeeps);
    int alertsBefore = 0;
    XcodAlertsShown(&alertsBefore);

    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8 *>(plugInPath.c_str()),
        static_cast<CFIndex>(plugInPath.size()), true);
    CFPlugInRef plugIn = url != nullptr ? CFPlugInCreate(nullptr, url) : nullptr;
    if (url != nullptr)
        CFRelease(url);
    if (plugIn == nullptr)
        Fail("cannot load the plug-in bundle " + plugInPath);

    void *instance = nullptr;
    CFArrayRef factories = CFPlugInFindFactoriesForPlugInTypeInPlugIn(typeID, plugIn);
    if (factories != nullptr) {
        for (CFIndex i = 0; i < CFArrayGetCount(factories) && instance == nullptr; ++i) {
            auto factoryID = static_cast<CFUUIDRef>(CFArrayGetValueAtIndex(factories, i));
            instance = CFPlugInInstanceCreate(nullptr, factoryID, typeID);
        }
        CFRelease(factories);
    }
    if (instance == nullptr) {
        CFRelease(plugIn);
        Fail(plugInPath + " makes no instance of the installer plug-in type");
    }

    IUnknownVTbl **unknown = static_cast<IUnknownVTbl **>(instance);
    XCodInterfaceStruct **iface = nullptr;
    HRESULT result = (*unknown)->QueryInterface(unknown, CFUUIDGetUUIDBytes(interfaceID),
                                                reinterpret_cast<LPVOID *>(&iface));
    if (result != S_OK || iface == nullptr) {
        (*unknown)->Release(unknown);
        CFRelease(plugIn);
        Fail(plugInPath + " does not offer the installer plug-in interface");
    }

    (*iface)->XCodMain(block);

    (*iface)->Release(iface);
    (*unknown)->Release(unknown);
    CFRelease(plugIn);
    for (Handle h : gHandedOut)
        DisposeHandle(h);
    gHandedOut.clear();

    host::Report report;
    for (const auto &[name, count] : LiveCounts()) {
        auto it = before.find(name);
        long was = it == before.end() ? 0 : it->second;
        if (count > was)
            report.leaks[name] = count - was;
    }
    report.beeps = XcodEventGet(kXcodEventBeeps) - beepsBefore;
    int alertsAfter = 0;
    const SInt16 *alerts = XcodAlertsShown(&alertsAfter);
    report.alerts.assign(alerts + alertsBefore, alerts + alertsAfter);
    report.flags = block->flags;
    report.easyInstallText = TextField(block->easyInstallText, false);
    report.uninstallText = TextField(block->uninstallText, true);
    for (int i = 0; i < kXCodPackageTextCount; ++i) {
        size_t entry = static_cast<size_t>(i) * kXCodPackageTextSize;
        report.packages.push_back(
            {PascalField(block->packageTexts, entry, sizeof(Str63)),
             PascalField(block->packageTexts, entry + sizeof(Str63), sizeof(Str255))});
    }

    std::string out = options.json ? host::ReportJSON(report) + "\n"
                                   : host::ReportText(report, LastComponent(plugInPath));
    fflush(stdout);
    fputs(out.c_str(), stdout);
    fflush(stdout);

    DisposeHandle(block->packageTexts);
    DisposeHandle(block->easyInstallText);
    DisposeHandle(block->uninstallText);
    DisposeHandle(block->stampRecord);
    return 0;
}
