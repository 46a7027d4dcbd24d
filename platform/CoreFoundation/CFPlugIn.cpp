// CFPlugIn: a bundle whose executable is loaded and whose Info.plist registers factories
// ("CFPlugInFactories": factory UUID -> function name) and the types they serve ("CFPlugInTypes":
// type UUID -> factory UUIDs). The factory registry lists what every loaded plug-in registered, in
// load order; a plug-in's entries go when the plug-in goes (its executable is then unloaded).
#include "CFBundleInternal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

namespace
{

using Bytes = std::array<UInt8, 16>;

// Keeps a process-wide table of plug-in factories and runs them on request. CFPlugInCreate loads a
// bundle's executable and enters what its Info.plist declares; the find calls list matching
// factory ids, and CFPlugInInstanceCreate looks up the function and calls it. Entries point to
// their plug-in without a reference, so code that uses the plug-in after a lookup first takes one
// with XcodCFTryRetain. Each counted instance holds one more reference, given back through
// CFPlugInRemoveInstanceForFactory. The table, its counts and the list of postponed releases share
// one lock.
struct Factory {
    Bytes id;
    XcodCFBundle *plugIn; // not retained: the entry goes with the plug-in
    std::string function;
    std::vector<Bytes> types;
    long instances = 0;
};

// Not recursive: code that holds it must not call back into a function here that locks, nor run
// plug-in code.
std::mutex gFactoryLock;

std::vector<Factory> &factories()
{
    static auto *table = new std::vector<Factory>; // lives through exit
    return *table;
}

// Plug-ins whose last reference went while their own code was running (through
// CFPlugInRemoveInstanceForFactory): released at the next plug-in call instead.
std::vector<XcodCFBundle *> &deferred()
{
    static auto *list = new std::vector<XcodCFBundle *>;
    return *list;
}

// Takes the whole list under the lock, so that each postponed reference is dropped once even when
// two threads arrive together. The releases follow outside the lock, because a last release may
// end in XcodPlugInForgetBundle, which locks again.
void releaseDeferred()
{
    std::vector<XcodCFBundle *> list;
    {
        std::lock_guard<std::mutex> lock(gFactoryLock);
        list.swap(deferred());
    }
    for (XcodCFBundle *b : list)
        CFRelease(b);
}

Bytes bytesOf(CFUUIDRef uuid)
{
    CFUUIDBytes b = CFUUIDGetUUIDBytes(uuid);
    Bytes out;
    std::memcpy(out.data(), &b, 16);
    return out;
}

// Leaves out untouched when it answers false, for a value that is not a string or does not parse
// as a UUID.
bool parseUUID(CFTypeRef text, Bytes &out)
{
    if (!XcodCFIs(text, kXcodCFTypeString))
        return false;
    CFUUIDRef uuid = CFUUIDCreateFromString(nullptr, static_cast<CFStringRef>(text));
    if (uuid == nullptr)
        return false;
    out = bytesOf(uuid);
    CFRelease(uuid);
    return true;
}

CFUUIDRef makeUUID(const Bytes &b)
{
    CFUUIDBytes bytes;
    std::memcpy(&bytes, b.data(), 16);
    return CFUUIDCreateFromUUIDBytes(nullptr, bytes);
}

// Registers the factories and types of the bundle's Info.plist.
void registerFactories(XcodCFBundle *bundle)
{
    std::vector<Factory> found;
    CFTypeRef table = CFDictionaryGetValue(bundle->info, kCFPlugInFactoriesKey);
    if (XcodCFIs(table, kXcodCFTypeDictionary)) {
        CFDictionaryRef d = static_cast<CFDictionaryRef>(table);
        std::vector<const void *> keys(static_cast<size_t>(CFDictionaryGetCount(d)));
        std::vector<const void *> values(keys.size());
        CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
        for (size_t k = 0; k < keys.size(); ++k) {
            Factory f;
            // A malformed entry is passed over and the rest of the table still registers.
            if (!parseUUID(keys[k], f.id) || !XcodCFIs(values[k], kXcodCFTypeString))
                continue;
            f.plugIn = bundle;
            f.function = XcodCFStringUTF8(static_cast<CFStringRef>(values[k]));
            found.push_back(std::move(f));
        }
    }
    // Runs after the factories are collected, because a type is attached only to factories found
    // in this same Info.plist; a factory id listed here but not declared there is ignored.
    CFTypeRef types = CFDictionaryGetValue(bundle->info, kCFPlugInTypesKey);
    if (XcodCFIs(types, kXcodCFTypeDictionary)) {
        CFDictionaryRef d = static_cast<CFDictionaryRef>(types);
        std::vector<const void *> keys(static_cast<size_t>(CFDictionaryGetCount(d)));
        std::vector<const void *> values(keys.size());
        CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
        for (size_t k = 0; k < keys.size(); ++k) {
            Bytes type;
            if (!parseUUID(keys[k], type) || !XcodCFIs(values[k], kXcodCFTypeArray))
                continue;
            CFArrayRef list = static_cast<CFArrayRef>(values[k]);
            for (CFIndex j = 0; j < CFArrayGetCount(list); ++j) {
                Bytes factory;
                if (!parseUUID(CFArrayGetValueAtIndex(list, j), factory))
                    continue;
                for (Factory &f : found) {
                    // A factory listed twice under one type gets that type once.
                    if (f.id == factory &&
                        std::find(f.types.begin(), f.types.end(), type) == f.types.end())
                        f.types.push_back(type);
                }
            }
        }
    }
    // The property list was parsed without the lock; it is held just for adding the finished
    // entries.
    std::lock_guard<std::mutex> lock(gFactoryLock);
    for (Factory &f : found)
        factories().push_back(std::move(f));
}

// The factory entry of that id that was registered last, or null.
Factory *findFactory(const Bytes &id)
{
    // The caller must hold gFactoryLock, and may use the returned pointer only while it does:
    // adding or erasing entries can move them in the vector. The search runs backwards, so a later
    // registration of an id hides an earlier one.
    auto &list = factories();
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (it->id == id)
            return &*it;
    }
    return nullptr;
}

// Returns a new array that the caller releases, or null when nothing matches. A null `only` means
// every plug-in. The ids are copied under the lock and turned into objects after it is let go.
CFArrayRef factoriesFor(CFUUIDRef typeUUID, XcodCFBundle *only)
{
    releaseDeferred();
    if (!XcodCFIs(typeUUID, kXcodCFTypeUUID))
        return nullptr;
    Bytes type = bytesOf(typeUUID);
    std::vector<Bytes> ids;
    {
        std::lock_guard<std::mutex> lock(gFactoryLock);
        for (const Factory &f : factories()) {
            if ((only == nullptr || f.plugIn == only) &&
                std::find(f.types.begin(), f.types.end(), type) != f.types.end())
                ids.push_back(f.id);
        }
    }
    if (ids.empty())
        return nullptr;
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const Bytes &id : ids) {
        CFUUIDRef uuid = makeUUID(id);
        CFArrayAppendValue(array, uuid);
        // The array's callbacks retain the UUID, so the reference from makeUUID is dropped here.
        CFRelease(uuid);
    }
    return array;
}

} // namespace

const CFStringRef kCFPlugInDynamicRegistrationKey = CFSTR("CFPlugInDynamicRegistration");
const CFStringRef kCFPlugInDynamicRegisterFunctionKey = CFSTR("CFPlugInDynamicRegisterFunction");
const CFStringRef kCFPlugInUnloadFunctionKey = CFSTR("CFPlugInUnloadFunction");
const CFStringRef kCFPlugInFactoriesKey = CFSTR("CFPlugInFactories");
const CFStringRef kCFPlugInTypesKey = CFSTR("CFPlugInTypes");

// Compares addresses and does not look into the bundle, so it can be called while the bundle is
// being torn down.
void XcodPlugInForgetBundle(XcodCFBundle *bundle)
{
    std::lock_guard<std::mutex> lock(gFactoryLock);
    auto &list = factories();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [bundle](const Factory &f) { return f.plugIn == bundle; }),
               list.end());
}

CFTypeID CFPlugInGetTypeID(void)
{
    return kXcodCFTypeBundle;
}

CFPlugInRef CFPlugInCreate(CFAllocatorRef allocator, CFURLRef plugInURL)
{
    releaseDeferred();
    CFBundleRef bundle = CFBundleCreate(allocator, plugInURL);
    if (bundle == nullptr)
        return nullptr;
    XcodCFBundle *b = static_cast<XcodCFBundle *>(bundle);
    // Already a plug-in: loading and registering again would double its entries.
    if (b->isPlugIn)
        return bundle;
    if (!CFBundleLoadExecutable(bundle)) {
        CFRelease(bundle);
        return nullptr;
    }
    bool first;
    {
        std::lock_guard<std::mutex> lock(gFactoryLock);
        // Tested and set under the lock, so that of several threads creating the same plug-in one
        // sees true and registers it.
        first = !b->isPlugIn;
        b->isPlugIn = true;
    }
    if (first)
        registerFactories(b);
    return bundle;
}

CFBundleRef CFPlugInGetBundle(CFPlugInRef plugIn)
{
    // A plug-in is the bundle object itself, so this returns the same pointer and adds no
    // reference.
    return XcodCFIs(plugIn, kXcodCFTypeBundle) ? plugIn : nullptr;
}

CFArrayRef CFPlugInFindFactoriesForPlugInType(CFUUIDRef typeUUID)
{
    return factoriesFor(typeUUID, nullptr);
}

CFArrayRef CFPlugInFindFactoriesForPlugInTypeInPlugIn(CFUUIDRef typeUUID, CFPlugInRef plugIn)
{
    // Must be checked here, since factoriesFor takes a null plug-in to mean all of them.
    if (!XcodCFIs(plugIn, kXcodCFTypeBundle))
        return nullptr;
    return factoriesFor(typeUUID, static_cast<XcodCFBundle *>(plugIn));
}

void *CFPlugInInstanceCreate(CFAllocatorRef allocator, CFUUIDRef factoryUUID, CFUUIDRef typeUUID)
{
    releaseDeferred();
    if (!XcodCFIs(factoryUUID, kXcodCFTypeUUID) || !XcodCFIs(typeUUID, kXcodCFTypeUUID))
        return nullptr;
    XcodCFBundle *plugIn = nullptr;
    std::string function;
    {
        std::lock_guard<std::mutex> lock(gFactoryLock);
        Factory *f = findFactory(bytesOf(factoryUUID));
        // The entry holds no reference, so the plug-in may already be on its way out; the retain
        // fails then. When it succeeds, the code stays loaded during the call below. The function
        // name is copied because the entry may move once the lock is released.
        if (f == nullptr || !XcodCFTryRetain(f->plugIn))
            return nullptr;
        plugIn = f->plugIn;
        function = f->function;
    }
    void *result = nullptr;
    auto factory =
        reinterpret_cast<CFPlugInFactoryFunction>(XcodBundleSymbol(plugIn, function.c_str()));
    // Called without the lock, since a factory may well call CFPlugInAddInstanceForFactory, which
    // takes it.
    if (factory != nullptr)
        result = factory(allocator, typeUUID);
    CFRelease(plugIn);
    return result;
}

void CFPlugInAddInstanceForFactory(CFUUIDRef factoryID)
{
    if (!XcodCFIs(factoryID, kXcodCFTypeUUID))
        return;
    std::lock_guard<std::mutex> lock(gFactoryLock);
    Factory *f = findFactory(bytesOf(factoryID));
    // The count rises only together with a reference, which keeps the plug-in loaded while
    // instances exist.
    if (f != nullptr && XcodCFTryRetain(f->plugIn))
        ++f->instances;
}

void CFPlugInRemoveInstanceForFactory(CFUUIDRef factoryID)
{
    if (!XcodCFIs(factoryID, kXcodCFTypeUUID))
        return;
    XcodCFBundle *plugIn = nullptr;
    {
        std::lock_guard<std::mutex> lock(gFactoryLock);
        Factory *f = findFactory(bytesOf(factoryID));
        // Without a counted instance there is no reference to give back, so an extra call does
        // nothing.
        if (f == nullptr || f->instances <= 0)
            return;
        --f->instances;
        plugIn = f->plugIn;
        // With two instances and no other holder, the first removal sees a count of 2 and releases
        // below; the second sees 1 and hands its reference to the deferred list. The plug-in stays
        // loaded until a later call runs releaseDeferred.
        if (CFGetRetainCount(plugIn) <= 1) {
            // The caller is likely the plug-in's own code: unload it later, not under its feet.
            deferred().push_back(plugIn);
            return;
        }
    }
    CFRelease(plugIn);
}

CFIndex XcodCFPlugInInstanceCountForFactory(CFUUIDRef factoryID)
{
    if (!XcodCFIs(factoryID, kXcodCFTypeUUID))
        return 0;
    std::lock_guard<std::mutex> lock(gFactoryLock);
    Factory *f = findFactory(bytesOf(factoryID));
    return f != nullptr ? f->instances : 0;
}
