// CFArray: an ordered run of values held through the array's callbacks.
#include "CFInternal.h"

#include <vector>

// Keeps a run of untyped pointers in a vector and takes, drops and compares them through a set of
// callbacks copied in at creation. make sets the callbacks, mutability and capacity before the
// creating calls retain a first value. Calls that change an array pass through writable, and those
// that add a value also through full; a request that fails is ignored. Reading calls answer a
// wrong object or range with null, zero, kCFNotFound or no action. The array's hold on a value
// begins when it is stored and ends when it is removed, replaced or the array is destroyed.
struct XcodCFArray : XcodCFObject {
    XcodCFArray() : XcodCFObject(kXcodCFTypeArray) {}
    ~XcodCFArray() override
    {
        for (const void *v : values)
            releaseValue(v);
    }
    // The callback may hand back a different pointer, so callers must store the result and not the
    // pointer they passed in. Without a retain callback the value is kept as it is.
    const void *retainValue(const void *v) const
    {
        return callBacks.retain != nullptr ? callBacks.retain(nullptr, v) : v;
    }
    void releaseValue(const void *v) const
    {
        if (callBacks.release != nullptr)
            callBacks.release(nullptr, v);
    }
    // Identity is tried first, so a value matches itself without a callback. With no equal
    // callback, two distinct pointers never match.
    bool valuesEqual(const void *a, const void *b) const
    {
        return a == b || (callBacks.equal != nullptr && callBacks.equal(a, b));
    }

    CFArrayCallBacks callBacks = {0, nullptr, nullptr, nullptr, nullptr};
    // Holds what retainValue returned; its size is the array's count.
    std::vector<const void *> values;
    bool isMutable = false;
    // A bound on the count, not reserved storage: with 3, a fourth append is ignored.
    CFIndex capacity = 0;
};

namespace
{

const void *retainCF(CFAllocatorRef, const void *value)
{
    return CFRetain(value);
}

void releaseCF(CFAllocatorRef, const void *value)
{
    CFRelease(value);
}

// Also serves as a marker: arrayDescribe compares against this function's address to learn whether
// the values are Core Foundation objects.
CFStringRef describeCF(const void *value)
{
    return CFCopyDescription(value);
}

Boolean equalCF(const void *a, const void *b)
{
    return CFEqual(a, b);
}

// An unchecked cast, so callers test isArray first.
const XcodCFArray *arr(CFArrayRef a)
{
    return static_cast<const XcodCFArray *>(a);
}

bool isArray(CFTypeRef cf)
{
    return XcodCFIs(cf, kXcodCFTypeArray);
}

bool writable(CFMutableArrayRef a)
{
    return isArray(a) && a->isMutable;
}

// The signs are tested before the casts, and two non-negative CFIndex values cannot overflow a
// size_t when added. For 5 values, {3, 2} passes, {3, 3} fails, and {5, 0} passes as an empty
// range at the end.
bool rangeValid(CFArrayRef a, CFRange range)
{
    return range.location >= 0 && range.length >= 0 &&
           static_cast<size_t>(range.location) + static_cast<size_t>(range.length) <=
               arr(a)->values.size();
}

bool full(CFMutableArrayRef a)
{
    return a->capacity > 0 && static_cast<CFIndex>(a->values.size()) >= a->capacity;
}

// The sizes must match before the loop, which uses one index for both arrays. The first array's
// callbacks decide; those of the second are not consulted.
Boolean arrayEqual(CFTypeRef x, CFTypeRef y)
{
    const XcodCFArray *a = static_cast<const XcodCFArray *>(x);
    const XcodCFArray *b = static_cast<const XcodCFArray *>(y);
    if (a->values.size() != b->values.size())
        return false;
    for (size_t i = 0; i < a->values.size(); ++i) {
        if (!a->valuesEqual(a->values[i], b->values[i]))
            return false;
    }
    return true;
}

// Uses only the count, so equal arrays hash alike whatever their callbacks do. Arrays of the same
// length collide, and the hash of a mutable array changes as it grows or shrinks.
CFHashCode arrayHash(CFTypeRef cf)
{
    return static_cast<CFHashCode>(static_cast<const XcodCFArray *>(cf)->values.size());
}

// Values are described only when the array uses describeCF, since any other pointer may not be an
// object at all. Two such values give "(<value>, <value>)", and an empty array gives "()".
std::string arrayDescribe(CFTypeRef cf)
{
    const XcodCFArray *a = static_cast<const XcodCFArray *>(cf);
    std::string text = "(";
    for (size_t i = 0; i < a->values.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += a->callBacks.copyDescription == describeCF ? XcodCFDescribe(a->values[i])
                                                           : std::string("<value>");
    }
    return text + ")";
}

// The callbacks are copied, so the caller's structure need not outlive the call. Null leaves the
// defaults, under which values are neither retained nor released.
XcodCFArray *make(const CFArrayCallBacks *callBacks, bool isMutable, CFIndex capacity)
{
    XcodCFArray *a = XcodCFCreate(new XcodCFArray);
    if (callBacks != nullptr)
        a->callBacks = *callBacks;
    a->isMutable = isMutable;
    a->capacity = capacity > 0 ? capacity : 0;
    return a;
}

} // namespace

const CFArrayCallBacks kCFTypeArrayCallBacks = {0, retainCF, releaseCF, describeCF, equalCF};

const XcodCFClass kXcodCFArrayClass = {"CFArray", arrayEqual, arrayHash, arrayDescribe};

CFTypeID CFArrayGetTypeID(void)
{
    return kXcodCFTypeArray;
}

CFArrayRef CFArrayCreate(CFAllocatorRef, const void **values, CFIndex numValues,
                         const CFArrayCallBacks *callBacks)
{
    // A null list is accepted only together with a count of zero.
    if (numValues < 0 || (values == nullptr && numValues > 0))
        return nullptr;
    XcodCFArray *a = make(callBacks, false, 0);
    a->values.reserve(static_cast<size_t>(numValues));
    for (CFIndex i = 0; i < numValues; ++i)
        a->values.push_back(a->retainValue(values[i]));
    return a;
}

// Makes a new array even when the source is immutable. The values are shared, not duplicated, each
// retained once more through the source's callbacks.
CFArrayRef CFArrayCreateCopy(CFAllocatorRef, CFArrayRef theArray)
{
    if (!isArray(theArray))
        return nullptr;
    XcodCFArray *a = make(&arr(theArray)->callBacks, false, 0);
    for (const void *v : arr(theArray)->values)
        a->values.push_back(a->retainValue(v));
    return a;
}

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex capacity,
                                       const CFArrayCallBacks *callBacks)
{
    if (capacity < 0)
        return nullptr;
    return make(callBacks, true, capacity);
}

CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef, CFIndex capacity, CFArrayRef theArray)
{
    // A limit too small for the source is refused rather than cutting values off: for 5 values,
    // capacity 3 gives null, while 0 or 5 succeeds.
    if (!isArray(theArray) || capacity < 0 ||
        (capacity > 0 && capacity < static_cast<CFIndex>(arr(theArray)->values.size())))
        return nullptr;
    XcodCFArray *a = make(&arr(theArray)->callBacks, true, capacity);
    for (const void *v : arr(theArray)->values)
        a->values.push_back(a->retainValue(v));
    return a;
}

CFIndex CFArrayGetCount(CFArrayRef theArray)
{
    return isArray(theArray) ? static_cast<CFIndex>(arr(theArray)->values.size()) : 0;
}

CFIndex CFArrayGetCountOfValue(CFArrayRef theArray, CFRange range, const void *value)
{
    if (!isArray(theArray) || !rangeValid(theArray, range))
        return 0;
    CFIndex count = 0;
    for (CFIndex i = range.location; i < range.location + range.length; ++i) {
        if (arr(theArray)->valuesEqual(arr(theArray)->values[i], value))
            ++count;
    }
    return count;
}

// An invalid array or range gives kCFNotFound from the search and so reads as false here.
Boolean CFArrayContainsValue(CFArrayRef theArray, CFRange range, const void *value)
{
    return CFArrayGetFirstIndexOfValue(theArray, range, value) != kCFNotFound;
}

// The value is borrowed: it is not retained for the caller. A stored null pointer looks the same
// as a bad index.
const void *CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx)
{
    if (!isArray(theArray) || idx < 0 || static_cast<size_t>(idx) >= arr(theArray)->values.size())
        return nullptr;
    return arr(theArray)->values[idx];
}

// Fills the buffer from its start, so it needs room for range.length pointers: {2, 3} copies
// indices 2 to 4 into slots 0 to 2. Nothing is retained.
void CFArrayGetValues(CFArrayRef theArray, CFRange range, const void **values)
{
    if (!isArray(theArray) || values == nullptr || !rangeValid(theArray, range))
        return;
    for (CFIndex i = 0; i < range.length; ++i)
        values[i] = arr(theArray)->values[range.location + i];
}

// The result counts from the start of the array, not of the range: a match at index 3 within {2,
// 3} returns 3.
CFIndex CFArrayGetFirstIndexOfValue(CFArrayRef theArray, CFRange range, const void *value)
{
    if (!isArray(theArray) || !rangeValid(theArray, range))
        return kCFNotFound;
    for (CFIndex i = range.location; i < range.location + range.length; ++i) {
        if (arr(theArray)->valuesEqual(arr(theArray)->values[i], value))
            return i;
    }
    return kCFNotFound;
}

void CFArrayApplyFunction(CFArrayRef theArray, CFRange range, CFArrayApplierFunction applier,
                          void *context)
{
    if (!isArray(theArray) || applier == nullptr || !rangeValid(theArray, range))
        return;
    for (CFIndex i = range.location; i < range.location + range.length; ++i)
        applier(arr(theArray)->values[i], context);
}

// Capacity is tested before retaining, so an ignored append takes no hold on the value.
void CFArrayAppendValue(CFMutableArrayRef theArray, const void *value)
{
    if (writable(theArray) && !full(theArray))
        theArray->values.push_back(theArray->retainValue(value));
}

void CFArrayInsertValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void *value)
{
    // An index equal to the count is allowed and inserts at the end.
    if (!writable(theArray) || full(theArray) || idx < 0 ||
        static_cast<size_t>(idx) > theArray->values.size())
        return;
    theArray->values.insert(theArray->values.begin() + idx, theArray->retainValue(value));
}

void CFArraySetValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void *value)
{
    if (!writable(theArray) || idx < 0 || static_cast<size_t>(idx) > theArray->values.size())
        return;
    // Setting one past the last value grows the array, so it goes through the append and its
    // capacity test. Replacing an existing value works even when the array is full.
    if (static_cast<size_t>(idx) == theArray->values.size()) {
        CFArrayAppendValue(theArray, value);
        return;
    }
    const void *old = theArray->values[idx];
    // The new value is retained before the old one is released. If both are the same object, the
    // other order could free it in between.
    theArray->values[idx] = theArray->retainValue(value);
    theArray->releaseValue(old);
}

void CFArrayRemoveValueAtIndex(CFMutableArrayRef theArray, CFIndex idx)
{
    if (!writable(theArray) || idx < 0 || static_cast<size_t>(idx) >= theArray->values.size())
        return;
    const void *old = theArray->values[idx];
    // The slot is gone before the release callback runs, so code reached from that callback no
    // longer finds the value.
    theArray->values.erase(theArray->values.begin() + idx);
    theArray->releaseValue(old);
}

void CFArrayRemoveAllValues(CFMutableArrayRef theArray)
{
    if (!writable(theArray))
        return;
    std::vector<const void *> old;
    // Empties the array before any release callback runs, so such a callback sees no values that
    // are being dropped.
    old.swap(theArray->values);
    for (const void *v : old)
        theArray->releaseValue(v);
}

void CFArrayAppendArray(CFMutableArrayRef theArray, CFArrayRef otherArray, CFRange otherRange)
{
    if (!writable(theArray) || !isArray(otherArray) || !rangeValid(otherArray, otherRange))
        return;
    // Works from a copy because both arrays may be the same object, and appending could move the
    // vector being read. Appending {0, 2} of a two-value array to itself gives four values.
    std::vector<const void *> values(arr(otherArray)->values.begin() + otherRange.location,
                                     arr(otherArray)->values.begin() + otherRange.location +
                                         otherRange.length);
    // Capacity is tested for each value, so a partial append is possible: an array of 2 with
    // capacity 3 takes only the first of three.
    for (const void *v : values)
        CFArrayAppendValue(theArray, v);
}

void CFArrayExchangeValuesAtIndices(CFMutableArrayRef theArray, CFIndex idx1, CFIndex idx2)
{
    if (!writable(theArray) || idx1 < 0 || idx2 < 0 ||
        static_cast<size_t>(idx1) >= theArray->values.size() ||
        static_cast<size_t>(idx2) >= theArray->values.size())
        return;
    // Both pointers stay in the array, so no callback is needed.
    std::swap(theArray->values[idx1], theArray->values[idx2]);
}
