// The object model shared by every Core Foundation type: the registry of types, reference counting
// (the only place where objects are retained, released and freed), equality, hashing, type ids,
// descriptions, the allocator constants and kCFNull.
#include "CFInternal.h"

#include <climits>
#include <unordered_set>
#include <vector>

namespace
{

// The type id is the index, so the entries must stand in the order of the kXcodCFType constants.
// Slot 0 is null because id 0 means no type.
const XcodCFClass *const kClasses[kXcodCFTypeCount] = {
    nullptr,
    &kXcodCFNullClass,
    &kXcodCFAllocatorClass,
    &kXcodCFStringClass,
    &kXcodCFBooleanClass,
    &kXcodCFNumberClass,
    &kXcodCFDataClass,
    &kXcodCFArrayClass,
    &kXcodCFDictionaryClass,
    &kXcodCFUUIDClass,
    &kXcodCFURLClass,
    &kXcodCFDateClass,
    &kXcodCFTimeZoneClass,
    &kXcodCFErrorClass,
    &kXcodCFBundleClass,
    &kXcodCFKeyedArchiverUIDClass,
};

const XcodCFObject *obj(CFTypeRef cf)
{
    return static_cast<const XcodCFObject *>(cf);
}

// Takes the const away so that the counters and list link inside an object can change through the
// const reference that callers hold.
XcodCFObject *mut(CFTypeRef cf)
{
    return const_cast<XcodCFObject *>(obj(cf));
}

std::string describeAllocator(CFTypeRef)
{
    return "<CFAllocator>";
}

std::string describeNull(CFTypeRef)
{
    return "<CFNull>";
}

} // namespace

struct XcodCFAllocator : XcodCFObject {
    XcodCFAllocator() : XcodCFObject(kXcodCFTypeAllocator) {}
};
struct XcodCFNull : XcodCFObject {
    XcodCFNull() : XcodCFObject(kXcodCFTypeNull) {}
};

namespace
{
const XcodCFAllocator gSystemAllocator;
const XcodCFAllocator gMallocAllocator;
const XcodCFAllocator gNullAllocator;
const XcodCFNull gNull;
} // namespace

// With no equal or hash function, allocators and CFNull compare by identity and hash by address in
// CFEqual and CFHash.
const XcodCFClass kXcodCFAllocatorClass = {"CFAllocator", nullptr, nullptr, describeAllocator};
const XcodCFClass kXcodCFNullClass = {"CFNull", nullptr, nullptr, describeNull};

const CFAllocatorRef kCFAllocatorDefault = nullptr;
const CFAllocatorRef kCFAllocatorSystemDefault = &gSystemAllocator;
const CFAllocatorRef kCFAllocatorMalloc = &gMallocAllocator;
const CFAllocatorRef kCFAllocatorNull = &gNullAllocator;
const CFNullRef kCFNull = &gNull;

// Id 0 and ids past the table give null, so callers test the result before using it.
const XcodCFClass *XcodCFClassOf(CFTypeID typeID)
{
    return typeID > 0 && typeID < kXcodCFTypeCount ? kClasses[typeID] : nullptr;
}

void XcodLiveAddObject(CFTypeID typeID, long delta)
{
    const XcodCFClass *cls = XcodCFClassOf(typeID);
    if (cls != nullptr)
        XcodLiveAdd(cls->name, delta);
}

// Takes a reference only while one still exists. A count that has reached 0 belongs to an object
// being freed and must not rise again, which is why this does not simply add as CFRetain does.
bool XcodCFTryRetain(CFTypeRef cf)
{
    if (cf == nullptr)
        return false;
    XcodCFObject *o = mut(cf);
    if (o->constant)
        return true;
    long count = o->refCount.load();
    while (count > 0) {
        // A failed exchange reloads count, so the loop tests the fresh value. If another thread
        // drops it from 1 to 0 in between, the loop ends and the answer is false.
        if (o->refCount.compare_exchange_weak(count, count + 1))
            return true;
    }
    return false;
}

CFAllocatorRef CFAllocatorGetDefault(void)
{
    return kCFAllocatorSystemDefault;
}

CFAllocatorRef CFGetAllocator(CFTypeRef)
{
    return kCFAllocatorSystemDefault;
}

// Adds without looking at the count, so the caller must already hold a reference. Null and
// constant objects pass through unchanged.
CFTypeRef CFRetain(CFTypeRef cf)
{
    if (cf != nullptr && !obj(cf)->constant)
        mut(cf)->refCount.fetch_add(1);
    return cf;
}

namespace
{
// Objects whose last reference went while another object of this thread was being freed: freed
// one after another by the outermost CFRelease, so that freeing a deeply nested container never
// recurses (a container's destructor releases its values, which only join the list).
thread_local XcodCFObject *tDead = nullptr;
// True while the outermost CFRelease of this thread empties tDead; nested calls see it and leave
// after queueing.
thread_local bool tFreeing = false;
} // namespace

void CFRelease(CFTypeRef cf)
{
    if (cf == nullptr || obj(cf)->constant)
        return;
    XcodCFObject *o = mut(cf);
    if (o->refCount.fetch_sub(1) != 1)
        return;
    o->nextDead = tDead;
    tDead = o;
    if (tFreeing)
        return;
    tFreeing = true;
    while (tDead != nullptr) {
        XcodCFObject *dead = tDead;
        // The head moves on before the delete, because the destructor may push further objects
        // onto tDead.
        tDead = dead->nextDead;
        // The type id and the cache state are read now, as the object is gone after the delete.
        CFTypeID typeID = dead->typeID;
        // An object held by a cache was already taken out of the live count by XcodCFHoldInCache,
        // so it is not subtracted a second time.
        bool counted = dead->cacheHolds.load() == 0;
        delete dead;
        if (counted)
            XcodLiveAddObject(typeID, -1);
    }
    tFreeing = false;
}

CFIndex CFGetRetainCount(CFTypeRef cf)
{
    if (cf == nullptr)
        return 0;
    return obj(cf)->constant ? LONG_MAX : obj(cf)->refCount.load();
}

// Objects of different types are never equal, and a type without an equal function matches only
// the same object.
Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2)
{
    if (cf1 == cf2)
        return true;
    if (cf1 == nullptr || cf2 == nullptr || obj(cf1)->typeID != obj(cf2)->typeID)
        return false;
    const XcodCFClass *cls = XcodCFClassOf(obj(cf1)->typeID);
    return cls != nullptr && cls->equal != nullptr && cls->equal(cf1, cf2);
}

CFHashCode CFHash(CFTypeRef cf)
{
    if (cf == nullptr)
        return 0;
    const XcodCFClass *cls = XcodCFClassOf(obj(cf)->typeID);
    if (cls != nullptr && cls->hash != nullptr)
        return cls->hash(cf);
    // Drops the low three bits, which are zero in 8-byte-aligned addresses: 0x1008 becomes 0x201.
    return static_cast<CFHashCode>(reinterpret_cast<uintptr_t>(cf) >> 3);
}

CFTypeID CFGetTypeID(CFTypeRef cf)
{
    return cf == nullptr ? 0 : obj(cf)->typeID;
}

std::string XcodCFDescribe(CFTypeRef cf)
{
    if (cf == nullptr)
        return "(null)";
    const XcodCFClass *cls = XcodCFClassOf(obj(cf)->typeID);
    if (cls == nullptr)
        return "<unknown>";
    if (cls->describe != nullptr)
        return cls->describe(cf);
    return std::string("<") + cls->name + ">";
}

// The caller owns the returned string. Null gives null here, while XcodCFDescribe gives "(null)".
CFStringRef CFCopyDescription(CFTypeRef cf)
{
    if (cf == nullptr)
        return nullptr;
    return XcodCFStringCreateUTF8(XcodCFDescribe(cf));
}

CFStringRef CFCopyTypeIDDescription(CFTypeID typeID)
{
    const XcodCFClass *cls = XcodCFClassOf(typeID);
    return cls == nullptr ? nullptr : XcodCFStringCreateUTF8(cls->name);
}

CFTypeID CFNullGetTypeID(void)
{
    return kXcodCFTypeNull;
}

// Takes the root and what it reaches through arrays and dictionaries out of the live count, or
// puts it back. Calls must come in pairs over the same contents, or cacheHolds does not return to
// 0.
void XcodCFHoldInCache(CFTypeRef root, bool held)
{
    std::vector<CFTypeRef> work{root};
    std::unordered_set<CFTypeRef> seen;
    while (!work.empty()) {
        CFTypeRef cf = work.back();
        work.pop_back();
        // An object reached twice is counted once, and a container that holds itself does not loop
        // forever.
        if (cf == nullptr || obj(cf)->constant || !seen.insert(cf).second)
            continue;
        XcodCFObject *o = mut(cf);
        // The fetch calls return the old value, so only the first hold (0 to 1) and the last
        // release (1 to 0) change the live count.
        if (held ? o->cacheHolds.fetch_add(1) == 0 : o->cacheHolds.fetch_sub(1) == 1)
            XcodLiveAddObject(o->typeID, held ? -1 : +1);
        if (o->typeID == kXcodCFTypeArray) {
            CFArrayRef a = static_cast<CFArrayRef>(cf);
            size_t n = static_cast<size_t>(CFArrayGetCount(a));
            work.resize(work.size() + n);
            CFArrayGetValues(a, CFRangeMake(0, static_cast<CFIndex>(n)),
                             work.data() + work.size() - n);
        } else if (o->typeID == kXcodCFTypeDictionary) {
            CFDictionaryRef d = static_cast<CFDictionaryRef>(cf);
            size_t n = static_cast<size_t>(CFDictionaryGetCount(d));
            work.resize(work.size() + 2 * n);
            // Keys fill the first n new slots and values the next n: with 3 entries, at[0] to
            // at[2] are keys and at[3] to at[5] values.
            CFTypeRef *at = work.data() + work.size() - 2 * n;
            CFDictionaryGetKeysAndValues(d, at, at + n);
        }
    }
}
