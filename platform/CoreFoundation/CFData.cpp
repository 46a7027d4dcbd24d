// CFData: an immutable or mutable run of bytes.
#include "CFInternal.h"

#include <cstring>
#include <vector>

// Keeps a byte vector behind create, read and edit calls, with one record type for both the fixed
// and the changeable kind. Creation ends in make, which copies the caller's bytes and sets the
// flag that tells the kinds apart. Readers check the object's type first and editors go through
// writable, so a wrong object, or a fixed one passed to an editor, gives null, zero or no change.
// The class table hands equality, hashing and description to the shared CF object code.
struct XcodCFData : XcodCFObject {
    XcodCFData() : XcodCFObject(kXcodCFTypeData) {}
    std::vector<UInt8> bytes;
    bool isMutable = false;
};

namespace
{

const XcodCFData *dat(CFDataRef d)
{
    return static_cast<const XcodCFData *>(d);
}

bool isData(CFTypeRef cf)
{
    return XcodCFIs(cf, kXcodCFTypeData);
}

bool writable(CFMutableDataRef d)
{
    return isData(d) && d->isMutable;
}

Boolean dataEqual(CFTypeRef a, CFTypeRef b)
{
    return dat(static_cast<CFDataRef>(a))->bytes == dat(static_cast<CFDataRef>(b))->bytes;
}

CFHashCode dataHash(CFTypeRef cf)
{
    // FNV-1a over at most the first 80 bytes, which bounds the cost for big buffers. The length is
    // mixed in at the end, so a 100-byte and a 200-byte buffer with the same first 80 bytes still
    // hash apart.
    UInt32 h = 2166136261u;
    const auto &bytes = dat(static_cast<CFDataRef>(cf))->bytes;
    size_t n = bytes.size() < 80 ? bytes.size() : 80;
    for (size_t i = 0; i < n; ++i) {
        h ^= bytes[i];
        h *= 16777619u;
    }
    return h ^ static_cast<UInt32>(bytes.size());
}

std::string dataDescribe(CFTypeRef cf)
{
    return "<CFData " + std::to_string(dat(static_cast<CFDataRef>(cf))->bytes.size()) + " bytes>";
}

XcodCFData *make(const UInt8 *bytes, CFIndex length, bool isMutable)
{
    XcodCFData *d = XcodCFCreate(new XcodCFData);
    if (bytes != nullptr && length > 0)
        d->bytes.assign(bytes, bytes + length);
    d->isMutable = isMutable;
    return d;
}

bool rangeValid(CFDataRef d, CFRange range)
{
    // The signs are tested before the casts, because -1 cast to size_t would be huge. A range may
    // end exactly at the size: with 4 bytes, {4, 0} passes and {3, 2} fails.
    return range.location >= 0 && range.length >= 0 &&
           static_cast<size_t>(range.location) + static_cast<size_t>(range.length) <=
               dat(d)->bytes.size();
}

} // namespace

const XcodCFClass kXcodCFDataClass = {"CFData", dataEqual, dataHash, dataDescribe};

CFTypeID CFDataGetTypeID(void)
{
    return kXcodCFTypeData;
}

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8 *bytes, CFIndex length)
{
    if (length < 0 || (bytes == nullptr && length > 0))
        return nullptr;
    return make(bytes, length, false);
}

CFDataRef CFDataCreateWithBytesNoCopy(CFAllocatorRef alloc, const UInt8 *bytes, CFIndex length,
                                      CFAllocatorRef bytesDeallocator)
{
    CFDataRef d = CFDataCreate(alloc, bytes, length);
    // The bytes are already copied, so the caller's buffer can go at once. It must come from
    // malloc unless kCFAllocatorNull is passed. When creation fails, the buffer is not freed and
    // stays with the caller.
    if (d != nullptr && bytesDeallocator != kCFAllocatorNull)
        free(const_cast<UInt8 *>(bytes));
    return d;
}

CFDataRef CFDataCreateCopy(CFAllocatorRef, CFDataRef theData)
{
    if (!isData(theData))
        return nullptr;
    // A fixed object cannot change, so another reference serves as the copy.
    if (!dat(theData)->isMutable)
        return static_cast<CFDataRef>(CFRetain(theData));
    return make(dat(theData)->bytes.data(), static_cast<CFIndex>(dat(theData)->bytes.size()),
                false);
}

CFMutableDataRef CFDataCreateMutable(CFAllocatorRef, CFIndex)
{
    return make(nullptr, 0, true);
}

CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef, CFIndex, CFDataRef theData)
{
    if (!isData(theData))
        return nullptr;
    return make(dat(theData)->bytes.data(), static_cast<CFIndex>(dat(theData)->bytes.size()), true);
}

CFIndex CFDataGetLength(CFDataRef theData)
{
    return isData(theData) ? static_cast<CFIndex>(dat(theData)->bytes.size()) : 0;
}

const UInt8 *CFDataGetBytePtr(CFDataRef theData)
{
    if (!isData(theData))
        return nullptr;
    // An empty vector's data() may be null, so empty data gets the address of a static byte; null
    // then means only that the object is not CFData.
    static const UInt8 kEmpty = 0;
    return dat(theData)->bytes.empty() ? &kEmpty : dat(theData)->bytes.data();
}

UInt8 *CFDataGetMutableBytePtr(CFMutableDataRef theData)
{
    if (!writable(theData))
        return nullptr;
    return theData->bytes.data();
}

void CFDataGetBytes(CFDataRef theData, CFRange range, UInt8 *buffer)
{
    if (isData(theData) && buffer != nullptr && rangeValid(theData, range) && range.length > 0)
        std::memcpy(buffer, dat(theData)->bytes.data() + range.location, range.length);
}

void CFDataSetLength(CFMutableDataRef theData, CFIndex length)
{
    if (writable(theData) && length >= 0)
        theData->bytes.resize(static_cast<size_t>(length), 0);
}

void CFDataIncreaseLength(CFMutableDataRef theData, CFIndex extraLength)
{
    if (writable(theData) && extraLength > 0)
        theData->bytes.resize(theData->bytes.size() + static_cast<size_t>(extraLength), 0);
}

void CFDataAppendBytes(CFMutableDataRef theData, const UInt8 *bytes, CFIndex length)
{
    if (writable(theData) && bytes != nullptr && length > 0)
        theData->bytes.insert(theData->bytes.end(), bytes, bytes + length);
}

void CFDataReplaceBytes(CFMutableDataRef theData, CFRange range, const UInt8 *newBytes,
                        CFIndex newLength)
{
    if (!writable(theData) || !rangeValid(theData, range) || newLength < 0 ||
        (newBytes == nullptr && newLength > 0))
        return;
    // Copied before the erase, so newBytes may point into this same object. Replacing {1, 2} of 1
    // 2 3 4 with the single byte 9 gives 1 9 4.
    std::vector<UInt8> replacement(newBytes, newBytes + newLength);
    auto &bytes = theData->bytes;
    bytes.erase(bytes.begin() + range.location, bytes.begin() + range.location + range.length);
    bytes.insert(bytes.begin() + range.location, replacement.begin(), replacement.end());
}

void CFDataDeleteBytes(CFMutableDataRef theData, CFRange range)
{
    CFDataReplaceBytes(theData, range, nullptr, 0);
}
