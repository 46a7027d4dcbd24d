// xcod-host: stands in for the installer application. It loads a plug-in bundle through CFPlugIn,
// creates an instance of the plug-in type, asks it for the plug-in interface, calls XCodMain once
// with a parameter block it owns, releases the instance and reports what the plug-in wrote, the
// beeps and alerts it caused and the live objects it left behind.
//
// Exit status: 0 when the call was made; 2 for bad options or a bundle that cannot be loaded.
#include "HostBlock.h"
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
#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

using host::Absolute;
using host::Folder;
using host::LastComponent;
using host::Options;
using host::OwnExecutable;

constexpr size_t kPatternLength = sizeof "(host pattern)" - 1;
constexpr UInt8 kFiller = 0xA5;

[[noreturn]] void Fail(const std::string &reason)
{
    fprintf(stderr, "xcod-host: %s\n", reason.c_str());
    exit(2);
}

bool IsDirectory(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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

// Why the bundle gave no plug-in: its Info.plist, its executable, or the loader's own message.
std::string LoadFailure(const std::string &bundlePath)
{
    struct stat st;
    const std::string infoPath = bundlePath + "/Contents/Info.plist";
    if (stat(infoPath.c_str(), &st) != 0)
        return "no Contents/Info.plist";
    std::ifstream in(infoPath, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(bytes.data()),
                                  static_cast<CFIndex>(bytes.size()));
    CFPropertyListRef info =
        data != nullptr ? CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable,
                                                       nullptr, nullptr)
                        : nullptr;
    if (data != nullptr)
        CFRelease(data);
    const bool isDictionary = info != nullptr && CFGetTypeID(info) == CFDictionaryGetTypeID();
    if (info != nullptr)
        CFRelease(info);
    if (!isDictionary)
        return "Contents/Info.plist is not a property list that can be read";
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8 *>(bundlePath.c_str()),
        static_cast<CFIndex>(bundlePath.size()), true);
    CFBundleRef bundle = url != nullptr ? CFBundleCreate(nullptr, url) : nullptr;
    if (url != nullptr)
        CFRelease(url);
    if (bundle == nullptr)
        return "the folder is not a bundle";
    std::string reason = "it offers no plug-in";
    CFURLRef executable = CFBundleCopyExecutableURL(bundle);
    char file[PATH_MAX];
    if (executable == nullptr) {
        reason = "Contents/Info.plist names no CFBundleExecutable";
    } else if (!CFURLGetFileSystemRepresentation(executable, true, reinterpret_cast<UInt8 *>(file),
                                                 sizeof file)) {
        reason = "the executable's path is too long";
    } else if (stat(file, &st) != 0) {
        reason = std::string("no executable at ") + file;
    } else if (void *handle = dlopen(file, RTLD_NOW | RTLD_LOCAL)) {
        dlclose(handle);
    } else {
        const char *message = dlerror();
        reason = message != nullptr ? message : "the loader refused the executable";
    }
    if (executable != nullptr)
        CFRelease(executable);
    CFRelease(bundle);
    return reason;
}

// The pattern of a Pascal-string field `width` bytes wide.
std::string PascalPattern(size_t width)
{
    std::string field(width, static_cast<char>(kFiller));
    field[0] = static_cast<char>(kPatternLength);
    field.replace(1, kPatternLength, host::kPatternText);
    return field;
}

// A text handle after the call; a handle that is no longer live shows as empty and written.
host::Field TextField(Handle h, bool utf8)
{
    host::Field field{"", false, utf8, true};
    Size size = GetHandleSize(h);
    if (MemError() != noErr)
        return field;
    field.bytes.assign(*h, static_cast<size_t>(size));
    field.written = field.bytes != host::kPatternText;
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
    for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        if (strcmp(argv[i], "--version") == 0) {
            printf("xcod-host (xcod) %s\n", XCOD_VERSION);
            return 0;
        }
    }
    // --opt=value is --opt value.
    std::vector<std::string> split;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        size_t eq = arg.find('=');
        if (i > 0 && arg.compare(0, 2, "--") == 0 && eq != std::string::npos && eq > 2) {
            split.push_back(arg.substr(0, eq));
            split.push_back(arg.substr(eq + 1));
        } else {
            split.push_back(arg);
        }
    }
    std::vector<char *> splitArgv;
    for (std::string &arg : split)
        splitArgv.push_back(arg.data());
    if (!host::ParseOptions(static_cast<int>(splitArgv.size()), splitArgv.data(), options, error))
        Fail(error + " (see --help)");
    if (options.help) {
        fputs(host::kUsage, stdout);
        return 0;
    }
    host::ApplyMachineSettings(options);

    const std::string plugInPath = ResolvePlugIn(options.plugIn);

    // The parameter block and everything in it, made before the plug-in is loaded.
    alignas(8) static UInt8 storage[host::kBlockSize];
    XCodParamBlock *block = reinterpret_cast<XCodParamBlock *>(storage);
    if (!host::MakeParamBlock(options, XCOD_BUILD_DATE(), block, error))
        Fail(error);

    // Constants the plug-in will ask for exist before the counts are taken.
    CFUUIDRef typeID = kXCodPlugInTypeID;
    CFUUIDRef interfaceID = kXCodInterfaceID;
    (void)IUnknownUUID;
    (void)CFBundleGetMainBundle();

    const std::map<std::string, long> before = host::LiveCounts();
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
        Fail("cannot load the plug-in bundle " + plugInPath + ": " + LoadFailure(plugInPath));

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

    // What the plug-in will not find, said before it runs (it says nothing itself).
    if (!options.installerApp)
        fprintf(stderr,
                "xcod-host: note: no --installer-app: the installer is this host (%s), "
                "beside which lie no installer settings or texts\n",
                OwnExecutable().c_str());
    if (XPGetLogin() == nullptr)
        fprintf(stderr, "xcod-host: note: no console user (XCOD_LOGIN is not set and there is no "
                        "login name): no user's login items or preferences are touched\n");
    (*iface)->XCodMain(block);
    UInt32 version = 0;
    char versionText[16] = "fail";
    if (XPSystemVersion(&version) == 0)
        snprintf(versionText, sizeof versionText, "0x%04X", static_cast<unsigned>(version));

    (*iface)->Release(iface);
    (*unknown)->Release(unknown);
    CFRelease(plugIn);
    host::ReleaseHandedOut();

    host::Report report;
    report.leaks = host::Grown(before);
    report.beeps = XcodEventGet(kXcodEventBeeps) - beepsBefore;
    int alertsAfter = 0;
    const SInt16 *alerts = XcodAlertsShown(&alertsAfter);
    report.alerts.assign(alerts + alertsBefore, alerts + alertsAfter);
    report.flags = block->flags;
    report.systemVersion = versionText;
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

    host::DisposeParamBlock(block);
    return 0;
}
