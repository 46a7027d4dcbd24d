// CFDictionary: key-value pairs held through the dictionary's callbacks, kept in the order they
// were added, with a hash index for look-ups.
#include "CFInternal.h"

#include <unordered_map>
#include <vector>

// Keeps entries in a vector, in the order they were added, beside a multimap from key hash to
// vector position. Look-ups go through find, which narrows by hash and then compares keys; the
// edit calls run it first and then use add or removeAt, the helpers that keep vector and map in
// step. Keys and values are retained, released, compared and hashed through callbacks stored in
// each dictionary, and a null callback falls back to plain pointer handling. Only the public edit
// calls test isMutable, so creation and copying can fill a fixed dictionary with the same helpers.
struct XcodCFDictionary : XcodCFObject {
    XcodCFDictionary() : XcodCFObject(kXcodCFTypeDictionary) {}
    ~XcodCFDictionary() override
    {
        for (const Entry &e : entries) {
            releaseKey(e.key);
            releaseValue(e.value);
        }
    }

    struct Entry {
        const void *key;
        const void *value;
        CFHashCode hash;
    };

    CFHashCode hashKey(const void *key) const
    {
        return keyCallBacks.hash != nullptr
                   ? keyCallBacks.hash(key)
                   : static_cast<CFHashCode>(reinterpret_cast<uintptr_t>(key) >> 2);
    }
    bool keysEqual(const void *a, const void *b) const
    {
        // The same pointer counts as equal without a call, so the callback sees only distinct
        // pointers.
        return a == b || (keyCallBacks.equal != nullptr && keyCallBacks.equal(a, b));
    }
    bool valuesEqual(const void *a, const void *b) const
    {
        return a == b || (valueCallBacks.equal != nullptr && valueCallBacks.equal(a, b));
    }
    const void *retainKey(const void *k) const
    {
        return keyCallBacks.retain != nullptr ? keyCallBacks.retain(nullptr, k) : k;
    }
    void releaseKey(const void *k) const
    {
        if (keyCallBacks.release != nullptr)
            keyCallBacks.release(nullptr, k);
    }
    const void *retainValue(const void *v) const
    {
        return valueCallBacks.retain != nullptr ? valueCallBacks.retain(nullptr, v) : v;
    }
    void releaseValue(const void *v) const
    {
        if (valueCallBacks.release != nullptr)
            valueCallBacks.release(nullptr, v);
    }

    // Index of the entry for key, or -1.
    long find(const void *key) const
    {
        // Keys that the equal callback calls equal must also hash the same, or the entry is missed
        // here and a second one can be added.
        CFHashCode h = hashKey(key);
        auto range = index.equal_range(h);
        for (auto it = range.first; it != range.second; ++it) {
            if (keysEqual(entries[it->second].key, key))
                return static_cast<long>(it->second);
        }
        return -1;
    }
    void add(const void *key, const void *value)
    {
        // There is no test for a duplicate, so callers must have ruled one out with find. What the
        // retain callback returns is what gets stored, and it may be another object than key, as
        // with copyStringKey. The hash comes from the key passed in, so a copy made by retain must
        // hash like its original.
        Entry e = {retainKey(key), retainValue(value), hashKey(key)};
        entries.push_back(e);
        index.emplace(e.hash, entries.size() - 1);
    }
    void removeAt(size_t at)
    {
        // Copied out because the erase destroys the entry while its key and value still have to be
        // released.
        Entry e = entries[at];
        entries.erase(entries.begin() + at);
        // Erasing moves later entries down one place, so the whole index is walked to follow them.
        // Removing position 1 of 0 to 3 drops that item and turns 2 into 1 and 3 into 2. Each
        // removal therefore costs time in proportion to the dictionary's size.
        for (auto it = index.begin(); it != index.end();) {
            if (it->second == at) {
                it = index.erase(it);
                continue;
            }
            if (it->second > at)
                --it->second;
            ++it;
        }
        // Released last, when entries and index agree again, since a release callback may run code
        // that looks at this dictionary.
        releaseKey(e.key);
        releaseValue(e.value);
    }
    CFDictionaryKeyCallBacks keyCallBacks = {0, nullptr, nullptr, nullptr, nullptr, nullptr};
    CFDictionaryValueCallBacks valueCallBacks = {0, nullptr, nullptr, nullptr, nullptr};
    std::vector<Entry> entries;
    // Hash to position in entries. It is a multimap because different keys can share a hash, and
    // it must change whenever positions do.
    std::unordered_multimap<CFHashCode, size_t> index;
    bool isMutable = false;
};

namespace
{

const void *retainCF(CFAllocatorRef, const void *value)
{
    return CFRetain(value);
}

const void *copyStringKey(CFAllocatorRef, const void *value)
{
    // A copied string key keeps its text, and so its hash, when the caller later edits a mutable
    // original. Keys of other types are only retained and must not change while they are in use.
    if (XcodCFIs(value, kXcodCFTypeString))
        return CFStringCreateCopy(nullptr, static_cast<CFStringRef>(value));
    return CFRetain(value);
}

void releaseCF(CFAllocatorRef, const void *value)
{
    CFRelease(value);
}

CFStringRef describeCF(const void *value)
{
    return CFCopyDescription(value);
}

Boolean equalCF(const void *a, const void *b)
{
    return CFEqual(a, b);
}

CFHashCode hashCF(const void *value)
{
    return CFHash(value);
}

const XcodCFDictionary *dict(CFDictionaryRef d)
{
    return static_cast<const XcodCFDictionary *>(d);
}

bool isDict(CFTypeRef cf)
{
    return XcodCFIs(cf, kXcodCFTypeDictionary);
}

bool writable(CFMutableDictionaryRef d)
{
    return isDict(d) && d->isMutable;
}

Boolean dictEqual(CFTypeRef x, CFTypeRef y)
{
    const XcodCFDictionary *a = static_cast<const XcodCFDictionary *>(x);
    const XcodCFDictionary *b = static_cast<const XcodCFDictionary *>(y);
    if (a->entries.size() != b->entries.size())
        return false;
    // Keys are unique within a dictionary, so equal counts plus a match for each entry of a is
    // enough, and order plays no part. Keys are looked up with b's callbacks and values compared
    // with a's.
    for (const auto &e : a->entries) {
        long at = b->find(e.key);
        if (at < 0 || !a->valuesEqual(e.value, b->entries[at].value))
            return false;
    }
    return true;
}

CFHashCode dictHash(CFTypeRef cf)
{
    // Only the count is used, so equal dictionaries hash alike whatever their order. Dictionaries
    // of the same size all collide and are left to dictEqual.
    return static_cast<CFHashCode>(static_cast<const XcodCFDictionary *>(cf)->entries.size());
}

std::string dictDescribe(CFTypeRef cf)
{
    const XcodCFDictionary *d = static_cast<const XcodCFDictionary *>(cf);
    std::string text = "{";
    bool first = true;
    for (const auto &e : d->entries) {
        if (!first)
            text += ", ";
        first = false;
        // The pointer test shows that the keys are CF objects, which XcodCFDescribe needs. Under
        // other callbacks a key prints as a placeholder, even when they supply a copyDescription
        // of their own.
        text += d->keyCallBacks.copyDescription == describeCF ? XcodCFDescribe(e.key) : "<key>";
        text += " = ";
        text +=
            d->valueCallBacks.copyDescription == describeCF ? XcodCFDescribe(e.value) : "<value>";
    }
    return text + "}";
}

XcodCFDictionary *make(const CFDictionaryKeyCallBacks *keyCallBacks,
                       const CFDictionaryValueCallBacks *valueCallBacks, bool isMutable)
{
    XcodCFDictionary *d = XcodCFCreate(new XcodCFDictionary);
    // The callback tables are copied by value, so the caller's structures need not outlive the
    // call. Null leaves the members' all-null defaults in place.
    if (keyCallBacks != nullptr)
        d->keyCallBacks = *keyCallBacks;
    if (valueCallBacks != nullptr)
        d->valueCallBacks = *valueCallBacks;
    d->isMutable = isMutable;
    return d;
}

XcodCFDictionary *copyOf(CFDictionaryRef source, bool isMutable)
{
    XcodCFDictionary *d =
        make(&dict(source)->keyCallBacks, &dict(source)->valueCallBacks, isMutable);
    // Going through add gives the copy its own references and a fresh index. No find is needed, as
    // the source holds no duplicates.
    for (const auto &e : dict(source)->entries)
        d->add(e.key, e.value);
    return d;
}

} // namespace

const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0,          retainCF, releaseCF,
                                                                describeCF, equalCF,  hashCF};
const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks = {
    0, copyStringKey, releaseCF, describeCF, equalCF, hashCF};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0, retainCF, releaseCF,
                                                                    describeCF, equalCF};

const XcodCFClass kXcodCFDictionaryClass = {"CFDictionary", dictEqual, dictHash, dictDescribe};

CFTypeID CFDictionaryGetTypeID(void)
{
    return kXcodCFTypeDictionary;
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void **keys, const void **values,
                                   CFIndex numValues, const CFDictionaryKeyCallBacks *keyCallBacks,
                                   const CFDictionaryValueCallBacks *valueCallBacks)
{
    if (numValues < 0 || (numValues > 0 && (keys == nullptr || values == nullptr)))
        return nullptr;
    XcodCFDictionary *d = make(keyCallBacks, valueCallBacks, false);
    for (CFIndex i = 0; i < numValues; ++i) {
        // A repeated key drops the earlier pair, so the last value wins and takes the later place:
        // keys a, b, a with values 1, 2, 3 leave b = 2, a = 3.
        long at = d->find(keys[i]);
        if (at >= 0)
            d->removeAt(static_cast<size_t>(at));
        d->add(keys[i], values[i]);
    }
    return d;
}

CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef, CFDictionaryRef theDict)
{
    if (!isDict(theDict))
        return nullptr;
    if (!dict(theDict)->isMutable)
        return static_cast<CFDictionaryRef>(CFRetain(theDict));
    return copyOf(theDict, false);
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks *keyCallBacks,
                                                 const CFDictionaryValueCallBacks *valueCallBacks)
{
    if (capacity < 0)
        return nullptr;
    return make(keyCallBacks, valueCallBacks, true);
}

CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef, CFIndex capacity,
                                                     CFDictionaryRef theDict)
{
    if (!isDict(theDict) || capacity < 0)
        return nullptr;
    return copyOf(theDict, true);
}

CFIndex CFDictionaryGetCount(CFDictionaryRef theDict)
{
    return isDict(theDict) ? static_cast<CFIndex>(dict(theDict)->entries.size()) : 0;
}

CFIndex CFDictionaryGetCountOfKey(CFDictionaryRef theDict, const void *key)
{
    return CFDictionaryContainsKey(theDict, key) ? 1 : 0;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef theDict, const void *key)
{
    return isDict(theDict) && dict(theDict)->find(key) >= 0;
}

Boolean CFDictionaryContainsValue(CFDictionaryRef theDict, const void *value)
{
    if (!isDict(theDict))
        return false;
    // Values have no index, so this compares them one by one.
    for (const auto &e : dict(theDict)->entries) {
        if (dict(theDict)->valuesEqual(e.value, value))
            return true;
    }
    return false;
}

const void *CFDictionaryGetValue(CFDictionaryRef theDict, const void *key)
{
    // Stays null when the key is absent, which looks the same as a stored null value;
    // CFDictionaryGetValueIfPresent tells the two apart.
    const void *value = nullptr;
    CFDictionaryGetValueIfPresent(theDict, key, &value);
    return value;
}

Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef theDict, const void *key, const void **value)
{
    if (!isDict(theDict))
        return false;
    long at = dict(theDict)->find(key);
    if (at < 0)
        return false;
    if (value != nullptr)
        *value = dict(theDict)->entries[at].value;
    return true;
}

void CFDictionaryGetKeysAndValues(CFDictionaryRef theDict, const void **keys, const void **values)
{
    if (!isDict(theDict))
        return;
    size_t i = 0;
    for (const auto &e : dict(theDict)->entries) {
        if (keys != nullptr)
            keys[i] = e.key;
        if (values != nullptr)
            values[i] = e.value;
        ++i;
    }
}

void CFDictionaryApplyFunction(CFDictionaryRef theDict, CFDictionaryApplierFunction applier,
                               void *context)
{
    if (!isDict(theDict) || applier == nullptr)
        return;
    // Walks a copy, so the applier may add or remove entries without upsetting the loop. It sees
    // the entries as they stood at the start, and the copy takes no references of its own.
    std::vector<XcodCFDictionary::Entry> entries = dict(theDict)->entries;
    for (const auto &e : entries)
        applier(e.key, e.value, context);
}

void CFDictionaryAddValue(CFMutableDictionaryRef theDict, const void *key, const void *value)
{
    if (writable(theDict) && theDict->find(key) < 0)
        theDict->add(key, value);
}

void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void *key, const void *value)
{
    if (!writable(theDict))
        return;
    long at = theDict->find(key);
    if (at < 0) {
        theDict->add(key, value);
        return;
    }
    // The new value is retained before the old one is released, so storing the object that is
    // already there cannot destroy it. The stored key and its position stay as they were.
    const void *old = theDict->entries[at].value;
    theDict->entries[at].value = theDict->retainValue(value);
    theDict->releaseValue(old);
}

void CFDictionaryReplaceValue(CFMutableDictionaryRef theDict, const void *key, const void *value)
{
    if (CFDictionaryContainsKey(theDict, key))
        CFDictionarySetValue(theDict, key, value);
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef theDict, const void *key)
{
    if (!writable(theDict))
        return;
    long at = theDict->find(key);
    if (at >= 0)
        theDict->removeAt(static_cast<size_t>(at));
}

void CFDictionaryRemoveAllValues(CFMutableDictionaryRef theDict)
{
    if (!writable(theDict))
        return;
    // The entries are moved out and the index cleared first, so the dictionary is already empty
    // and consistent while the release callbacks run.
    std::vector<XcodCFDictionary::Entry> old;
    old.swap(theDict->entries);
    theDict->index.clear();
    for (const auto &e : old) {
        theDict->releaseKey(e.key);
        theDict->releaseValue(e.value);
    }
}
