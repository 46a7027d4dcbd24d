// CFBundle: any folder is a bundle, with the information of its Contents/Info.plist (none when
// the folder has no such dictionary), its standard subfolders and its executable
// (Contents/MacOS/<CFBundleExecutable>), loaded with dlopen on demand. Bundles are unique per
// folder while alive. The main bundle is the application bundle that holds the running executable;
// the folder /System/Library/Frameworks/ApplicationServices.framework is the layer's own framework,
// whose symbols are the layer's own exports.
#include "CFBundleInternal.h"

#include <XcodDebug/XcodFail.h>
#include <posix/PosixInternal.h>

#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

// Maps folder paths to bundle objects and gives access to their information, URLs and code.
// CFBundleCreate answers from a table of live bundles or builds a new one from Info.plist, and the
// destructor takes the entry out again. Code is loaded at the first symbol lookup or an explicit
// load: lookups go through XcodBundleSymbol, which calls CFBundleLoadExecutable and then searches
// the handle it stored. The main bundle is built once per application path, made constant and
// entered in the same table. One lock guards the table and another the loading and unloading
// calls.
const char kLayerFrameworkPath[] = "/System/Library/Frameworks/ApplicationServices.framework";

// Guards the table of bundles. It is not recursive and the bundle destructor takes it, so no
// CFRelease that could free a bundle may run while it is held.
std::mutex gBundleLock;
// Loading and unloading executables; recursive, since a loaded executable's initialisers may call
// back into bundles.
std::recursive_mutex gLoadLock;

// The table holds plain pointers and no references; an entry does not keep its bundle alive, so a
// reader has to take a reference under gBundleLock before using one.
std::map<std::string, XcodCFBundle *> &bundles()
{
    static auto *table = new std::map<std::string, XcodCFBundle *>; // lives through exit
    return *table;
}

// Turns an object and everything it holds into constants that are not counted and never freed
// (for the main bundle, which lives as long as the process).
void makeConstant(CFTypeRef cf, int depth)
{
    if (cf == nullptr || depth > kXcodPropertyListMaxDepth)
        return;
    auto *o = const_cast<XcodCFObject *>(static_cast<const XcodCFObject *>(cf));
    // Stops at objects already done, so one that is shared by several containers is taken out of
    // the count once only. The flag is set before the contents are visited for the same reason.
    if (o->constant)
        return;
    o->constant = true;
    XcodLiveAddObject(o->typeID, -1);
    if (o->typeID == kXcodCFTypeURL) {
        makeConstant(CFURLGetString(static_cast<CFURLRef>(cf)), depth + 1);
    } else if (o->typeID == kXcodCFTypeArray) {
        CFArrayRef a = static_cast<CFArrayRef>(cf);
        for (CFIndex k = 0; k < CFArrayGetCount(a); ++k)
            makeConstant(CFArrayGetValueAtIndex(a, k), depth + 1);
    } else if (o->typeID == kXcodCFTypeDictionary) {
        CFDictionaryRef d = static_cast<CFDictionaryRef>(cf);
        // Keys and values are copied out first, because both are objects that have to become
        // constant.
        std::vector<const void *> keys(static_cast<size_t>(CFDictionaryGetCount(d)));
        std::vector<const void *> values(keys.size());
        CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
        for (size_t k = 0; k < keys.size(); ++k) {
            makeConstant(keys[k], depth + 1);
            makeConstant(values[k], depth + 1);
        }
    }
}

Boolean bundleEqual(CFTypeRef a, CFTypeRef b)
{
    // Identity is enough, as CFBundleCreate hands out the live bundle of a path again instead of a
    // second one.
    return a == b;
}

CFHashCode bundleHash(CFTypeRef cf)
{
    // The low three bits of an aligned heap address are 0 and would only crowd the hash: 0x1000
    // and 0x1010 become 0x200 and 0x202.
    return static_cast<CFHashCode>(reinterpret_cast<uintptr_t>(cf) >> 3);
}

std::string bundleDescribe(CFTypeRef cf)
{
    return "<CFBundle " + static_cast<const XcodCFBundle *>(cf)->path + ">";
}

XcodCFBundle *bun(CFBundleRef b)
{
    return static_cast<XcodCFBundle *>(b);
}

bool isBundle(CFTypeRef cf)
{
    return XcodCFIs(cf, kXcodCFTypeBundle);
}

// The caller owns the dictionary. Null stands for a file that cannot be read or parsed as well as
// for one whose top object is not a dictionary; callers put an empty dictionary in its place.
CFDictionaryRef readInfo(const std::string &bundlePath)
{
    std::string bytes;
    if (!XcodReadWholeFile(bundlePath + "/Contents/Info.plist", bytes, 64u << 20))
        return nullptr;
    CFPropertyListRef plist =
        XcodPropertyListFromBytes(reinterpret_cast<const UInt8 *>(bytes.data()), bytes.size(),
                                  kCFPropertyListImmutable, nullptr, nullptr);
    if (plist != nullptr && !XcodCFIs(plist, kXcodCFTypeDictionary)) {
        CFRelease(plist);
        return nullptr;
    }
    return static_cast<CFDictionaryRef>(plist);
}

CFDictionaryRef frameworkInfo()
{
    // Built in code because CFBundleCreate accepts this path without looking for a folder on disk.
    const void *keys[] = {kCFBundleIdentifierKey, kCFBundleNameKey,
                          kCFBundleInfoDictionaryVersionKey};
    const void *values[] = {CFSTR("com.apple.ApplicationServices"), CFSTR("ApplicationServices"),
                            CFSTR("6.0")};
    return CFDictionaryCreate(nullptr, keys, values, 3, &kCFTypeDictionaryKeyCallBacks,
                              &kCFTypeDictionaryValueCallBacks);
}

// The loader's name of the file that holds this code (the layer's shared library).
std::string layerFile()
{
    Dl_info info;
    // Any function of this library would do as the address to look up. An empty result makes
    // loading the layer's framework fail.
    if (dladdr(reinterpret_cast<void *>(&CFBundleCreate), &info) == 0 || info.dli_fname == nullptr)
        return std::string();
    return info.dli_fname;
}

CFURLRef childURL(CFBundleRef bundle, const char *relative, bool isDirectory)
{
    // Nothing checks that the subfolder exists; the URL only says where it would be.
    if (!isBundle(bundle))
        return nullptr;
    return XcodCFURLCreateWithPath(bun(bundle)->path + relative, isDirectory);
}

bool existsAt(const std::string &macPath, bool *isDirectory)
{
    struct stat st;
    if (XPStat(macPath.c_str(), &st) != 0)
        return false;
    *isDirectory = S_ISDIR(st.st_mode);
    return true;
}

} // namespace

const XcodCFClass kXcodCFBundleClass = {"CFBundle", bundleEqual, bundleHash, bundleDescribe};

const CFStringRef kCFBundleInfoDictionaryVersionKey = CFSTR("CFBundleInfoDictionaryVersion");
const CFStringRef kCFBundleExecutableKey = CFSTR("CFBundleExecutable");
const CFStringRef kCFBundleIdentifierKey = CFSTR("CFBundleIdentifier");
const CFStringRef kCFBundleVersionKey = CFSTR("CFBundleVersion");
const CFStringRef kCFBundleNameKey = CFSTR("CFBundleName");
const CFStringRef kCFBundleDevelopmentRegionKey = CFSTR("CFBundleDevelopmentRegion");

XcodCFBundle::~XcodCFBundle()
{
    {
        // The lock is let go before the library is closed, since its finalisers may call back into
        // bundles.
        std::lock_guard<std::mutex> lock(gBundleLock);
        auto it = bundles().find(path);
        // CFBundleCreate may already have put a new bundle under this path while this one was
        // dying; that entry must stay.
        if (it != bundles().end() && it->second == this)
            bundles().erase(it);
    }
    // Done while the executable is still loaded, before the dlclose below.
    if (isPlugIn)
        XcodPlugInForgetBundle(this);
    if (handle != nullptr)
        dlclose(handle);
    CFRelease(url);
    CFRelease(info);
}

void *XcodBundleSymbol(XcodCFBundle *bundle, const char *name)
{
    if (name == nullptr || !CFBundleLoadExecutable(bundle))
        return nullptr;
    dlerror();
    void *symbol = dlsym(bundle->handle, name);
    if (symbol == nullptr)
        return nullptr;
    if (bundle->constant)
        return symbol; // the main bundle: whatever the program can see
    // Only the bundle's own exports count, not those of the libraries it links.
    Dl_info info;
    // Searching a handle also searches the libraries it depends on, so a lookup of "malloc" could
    // find the C library's. The file that holds the symbol is compared with loadedFile, which is
    // the loader's own spelling of the name where that was available.
    if (dladdr(symbol, &info) == 0 || info.dli_fname == nullptr ||
        bundle->loadedFile != info.dli_fname)
        return nullptr;
    return symbol;
}

CFTypeID CFBundleGetTypeID(void)
{
    return kXcodCFTypeBundle;
}

CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef bundleURL)
{
    if (XcodFailTake("CFBundleCreate", nullptr))
        return nullptr;
    std::string path = XcodCFURLPath(bundleURL);
    if (path.empty() || path[0] != '/')
        return nullptr;
    {
        std::lock_guard<std::mutex> lock(gBundleLock);
        auto it = bundles().find(path);
        // The attempt fails for a bundle whose last reference has just gone but whose destructor
        // has not yet removed the entry; a new bundle is made then. On success the caller owns the
        // reference taken here.
        if (it != bundles().end() && XcodCFTryRetain(it->second))
            return it->second;
    }
    bool isFramework = path == kLayerFrameworkPath;
    struct stat st;
    if (!isFramework && (XPStat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
        return nullptr; // no folder, no bundle
    CFDictionaryRef info = isFramework ? frameworkInfo() : readInfo(path);
    // An empty dictionary instead of null lets the getters look up keys without a check.
    if (info == nullptr)
        info = CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                  &kCFTypeDictionaryValueCallBacks);
    // Built without the lock, so reading files does not hold up other threads. That is why the
    // table is searched a second time below.
    XcodCFBundle *bundle = XcodCFCreate(new XcodCFBundle);
    bundle->path = path;
    bundle->url = XcodCFURLCreateWithPath(path, true);
    bundle->info = info;
    bundle->isLayerFramework = isFramework;
    XcodCFBundle *existing = nullptr;
    {
        std::lock_guard<std::mutex> lock(gBundleLock);
        auto it = bundles().find(path);
        if (it != bundles().end() && XcodCFTryRetain(it->second))
            existing = it->second; // another thread made it meanwhile: keep that one
        else
            bundles()[path] = bundle;
    }
    if (existing != nullptr) {
        // With its path cleared the surplus bundle finds no table entry to remove. It is released
        // outside the lock because its destructor takes that lock.
        bundle->path.clear();
        CFRelease(bundle);
        return existing;
    }
    return bundle;
}

CFBundleRef CFBundleGetMainBundle(void)
{
    static std::mutex lock;
    static std::map<std::string, XcodCFBundle *> *mains = new std::map<std::string, XcodCFBundle *>;
    // The program's path is asked for on each call and the bundles are kept by application path,
    // so the information is read once for each.
    std::string host = xp::RunningProgram();
    if (host.empty())
        return nullptr;
    // X.app/Contents/MacOS/exe
    size_t s1 = host.find_last_of('/');
    // The path is taken apart from its end. For "/Apps/X.app/Contents/MacOS/X" the slashes are at
    // 26, 20 and 11, the parts between them must be "MacOS" and "Contents", and the first 11
    // characters, "/Apps/X.app", are the bundle. A program laid out in another way has no main
    // bundle.
    if (s1 == std::string::npos || s1 == 0)
        return nullptr;
    size_t s2 = host.find_last_of('/', s1 - 1);
    if (s2 == std::string::npos || s2 == 0 || host.compare(s2 + 1, s1 - s2 - 1, "MacOS") != 0)
        return nullptr;
    size_t s3 = host.find_last_of('/', s2 - 1);
    if (s3 == std::string::npos || host.compare(s3 + 1, s2 - s3 - 1, "Contents") != 0 || s3 == 0)
        return nullptr;
    std::string hostBundle = host.substr(0, s3);
    std::string macBundle(hostBundle.size() + 1, '\0');
    // The buffer has room for a result as long as the host path; a conversion that fails means no
    // main bundle.
    if (XPMacPath(hostBundle.c_str(), macBundle.data(), macBundle.size()) != 0)
        return nullptr;
    macBundle.resize(std::strlen(macBundle.c_str()));

    std::lock_guard<std::mutex> guard(lock);
    auto it = mains->find(macBundle);
    if (it != mains->end())
        return it->second;
    auto *bundle = new XcodCFBundle; // constant: not counted, never freed
    bundle->path = macBundle;
    bundle->url = XcodCFURLCreateWithPath(macBundle, true);
    bundle->info = readInfo(macBundle);
    if (bundle->info == nullptr)
        bundle->info =
            CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                               &kCFTypeDictionaryValueCallBacks);
    // Callers are handed these objects and their contents without a reference of their own, so
    // they are made as permanent as the bundle.
    makeConstant(bundle->url, 0);
    makeConstant(bundle->info, 0);
    mains->emplace(macBundle, bundle);
    // Taken while `lock` is held, so code that holds gBundleLock must not call
    // CFBundleGetMainBundle. The entry lets CFBundleCreate find this bundle for the application's
    // folder.
    std::lock_guard<std::mutex> registry(gBundleLock);
    bundles().emplace(macBundle, bundle);
    return bundle;
}

CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle)
{
    return childURL(bundle, "", true);
}

CFURLRef CFBundleCopyBuiltInPlugInsURL(CFBundleRef bundle)
{
    return childURL(bundle, "/Contents/PlugIns", true);
}

CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle)
{
    return childURL(bundle, "/Contents/Resources", true);
}

CFURLRef CFBundleCopySupportFilesDirectoryURL(CFBundleRef bundle)
{
    return childURL(bundle, "/Contents", true);
}

CFURLRef CFBundleCopyExecutableURL(CFBundleRef bundle)
{
    if (!isBundle(bundle))
        return nullptr;
    CFTypeRef name = CFDictionaryGetValue(bun(bundle)->info, kCFBundleExecutableKey);
    if (!XcodCFIs(name, kXcodCFTypeString) ||
        CFStringGetLength(static_cast<CFStringRef>(name)) == 0)
        return nullptr;
    std::string file = XcodCFStringUTF8(static_cast<CFStringRef>(name));
    // A slash could lead out of Contents/MacOS, so such a name counts as no executable. Whether
    // the file exists is not checked here.
    if (file.find('/') != std::string::npos)
        return nullptr;
    return XcodCFURLCreateWithPath(bun(bundle)->path + "/Contents/MacOS/" + file, false);
}

CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName,
                                 CFStringRef resourceType, CFStringRef subDirName)
{
    if (!isBundle(bundle) || !XcodCFIs(resourceName, kXcodCFTypeString))
        return nullptr;
    // Folder and type are optional parts: "icon" with type "icns" in "Art" becomes
    // Contents/Resources/Art/icon.icns.
    std::string path = bun(bundle)->path + "/Contents/Resources/";
    if (XcodCFIs(subDirName, kXcodCFTypeString) && CFStringGetLength(subDirName) > 0)
        path += XcodCFStringUTF8(subDirName) + "/";
    path += XcodCFStringUTF8(resourceName);
    if (XcodCFIs(resourceType, kXcodCFTypeString) && CFStringGetLength(resourceType) > 0)
        path += "." + XcodCFStringUTF8(resourceType);
    bool isDirectory = false;
    // Unlike the folder URLs, a resource has to exist, so null tells the caller that it is
    // missing.
    if (!existsAt(path, &isDirectory))
        return nullptr;
    return XcodCFURLCreateWithPath(path, isDirectory);
}

CFStringRef CFBundleGetIdentifier(CFBundleRef bundle)
{
    if (!isBundle(bundle))
        return nullptr;
    CFTypeRef id = CFDictionaryGetValue(bun(bundle)->info, kCFBundleIdentifierKey);
    // The string belongs to the bundle's dictionary; a caller who needs it longer than the bundle
    // has to retain it.
    return XcodCFIs(id, kXcodCFTypeString) ? static_cast<CFStringRef>(id) : nullptr;
}

CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle)
{
    return isBundle(bundle) ? bun(bundle)->info : nullptr;
}

CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key)
{
    return isBundle(bundle) ? CFDictionaryGetValue(bun(bundle)->info, key) : nullptr;
}

Boolean CFBundleLoadExecutable(CFBundleRef bundle)
{
    if (!isBundle(bundle))
        return false;
    XcodCFBundle *b = bun(bundle);
    // Held through the whole load, so two threads cannot both open the executable and lose one of
    // the handles.
    std::lock_guard<std::recursive_mutex> lock(gLoadLock);
    if (b->handle != nullptr)
        return true;
    std::string file;
    // loadedFile stays unset on this path; XcodBundleSymbol returns before comparing it for a
    // constant bundle.
    if (b->constant) {
        // The main bundle: the running program itself.
        b->handle = xp::LoadedLibrary("", RTLD_NOW);
        return b->handle != nullptr;
    }
    if (b->isLayerFramework) {
        file = layerFile();
        if (file.empty())
            return false;
        // This library is already in the process, so RTLD_NOLOAD only fetches a handle to it and
        // cannot bring in a second copy.
        b->handle = xp::LoadedLibrary(file, RTLD_NOW | RTLD_NOLOAD);
    } else {
        CFURLRef exe = CFBundleCopyExecutableURL(bundle);
        std::string macPath = XcodCFURLPath(exe);
        CFRelease(exe);
        if (macPath.empty())
            return false;
        // RTLD_LOCAL keeps the executable's exports out of the global scope, so two bundles can
        // export the same name; each is reached through its own handle.
        b->handle = xp::LoadProgramFile(macPath, RTLD_NOW | RTLD_LOCAL, &file);
    }
    if (b->handle == nullptr)
        return false;
    struct link_map *map = nullptr;
    // The link map gives the name under which the loader knows the file, the same source dladdr
    // answers from. The path that was opened serves only when the map gives none.
    if (dlinfo(b->handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr)
        b->loadedFile = map->l_name;
    else
        b->loadedFile = file;
    return true;
}

Boolean CFBundleIsExecutableLoaded(CFBundleRef bundle)
{
    return isBundle(bundle) && bun(bundle)->handle != nullptr;
}

void CFBundleUnloadExecutable(CFBundleRef bundle)
{
    // A plug-in's code stays loaded until its bundle is destroyed, and the main bundle is the
    // running program itself.
    if (!isBundle(bundle) || bun(bundle)->isPlugIn || bun(bundle)->constant)
        return;
    std::lock_guard<std::recursive_mutex> lock(gLoadLock);
    // Pointers obtained from the bundle before must not be used after this. Clearing the handle
    // makes the next lookup load the file again.
    if (bun(bundle)->handle != nullptr) {
        dlclose(bun(bundle)->handle);
        bun(bundle)->handle = nullptr;
    }
}

void *CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName)
{
    if (XcodFailTake("CFBundleGetFunctionPointerForName", nullptr))
        return nullptr;
    if (!isBundle(bundle) || !XcodCFIs(functionName, kXcodCFTypeString))
        return nullptr;
    return XcodBundleSymbol(bun(bundle), XcodCFStringUTF8(functionName).c_str());
}

void *CFBundleGetDataPointerForName(CFBundleRef bundle, CFStringRef symbolName)
{
    // The loader looks up data and functions by name in the same way, so one path serves both.
    return CFBundleGetFunctionPointerForName(bundle, symbolName);
}

CFPlugInRef CFBundleGetPlugIn(CFBundleRef bundle)
{
    // A plug-in is the same object as its bundle. No reference is added, so the caller must not
    // release the result.
    return isBundle(bundle) && bun(bundle)->isPlugIn ? bundle : nullptr;
}
