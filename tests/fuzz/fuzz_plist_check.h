// What both property-list fuzz targets do with one input: read it, and when it is a property
// list write it in both formats and read each back, which must give an equal object (XML may
// refuse a value it cannot carry). Nothing may crash, leak or stay alive.
#ifndef XCOD_FUZZ_PLIST_CHECK_H
#define XCOD_FUZZ_PLIST_CHECK_H

#include <CoreFoundation/CoreFoundation.h>
#include <XcodDebug/XcodCounters.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace fuzz_plist
{

// The live counts that are not zero, to see that an input left nothing alive.
inline std::map<std::string, long> Counts()
{
    std::map<std::string, long> counts;
    for (int k = 0; k < XcodLiveCountOfNames(); ++k) {
        long n = XcodLiveGet(XcodLiveNameAt(k));
        if (n != 0)
            counts[XcodLiveNameAt(k)] = n;
    }
    return counts;
}

// True when the object holds a real that is not a number (equal to nothing, itself included).
inline bool HoldsNaN(CFDataRef binary)
{
    // A NaN real or date is 0x23/0x33 followed by an exponent of all ones and a mantissa; a
    // cheap, conservative look at the encoding is enough to skip the comparison.
    const UInt8 *p = CFDataGetBytePtr(binary);
    for (CFIndex k = 0; k + 2 < CFDataGetLength(binary); ++k) {
        if ((p[k] == 0x23 || p[k] == 0x33) && (p[k + 1] & 0x7F) == 0x7F &&
            (p[k + 2] & 0xF0) == 0xF0)
            return true;
    }
    return false;
}

inline void RoundTrip(CFPropertyListRef plist, CFPropertyListFormat format)
{
    CFDataRef bytes = CFPropertyListCreateData(nullptr, plist, format, 0, nullptr);
    if (bytes == nullptr) {
        if (format == kCFPropertyListBinaryFormat_v1_0) {
            fprintf(stderr, "a property list read could not be written as binary\n");
            abort();
        }
        return;
    }
    CFDataRef binary =
        CFPropertyListCreateData(nullptr, plist, kCFPropertyListBinaryFormat_v1_0, 0, nullptr);
    CFPropertyListFormat read = kCFPropertyListOpenStepFormat;
    CFPropertyListRef back = CFPropertyListCreateWithData(nullptr, bytes, 0, &read, nullptr);
    if (back == nullptr || read != format ||
        (binary != nullptr && !HoldsNaN(binary) && !CFEqual(back, plist))) {
        fprintf(stderr, "format %d did not read back what it wrote\n", static_cast<int>(format));
        abort();
    }
    CFRelease(back);
    CFRelease(binary);
    CFRelease(bytes);
}

inline int Check(const uint8_t *data, size_t size)
{
    static const std::map<std::string, long> before = Counts();
    CFDataRef input = CFDataCreate(nullptr, data, static_cast<CFIndex>(size));
    CFPropertyListRef plist = CFPropertyListCreateWithData(nullptr, input, 0, nullptr, nullptr);
    if (plist != nullptr) {
        RoundTrip(plist, kCFPropertyListBinaryFormat_v1_0);
        RoundTrip(plist, kCFPropertyListXMLFormat_v1_0);
        CFRelease(plist);
    }
    CFPropertyListRef mutableCopy = CFPropertyListCreateWithData(
        nullptr, input, kCFPropertyListMutableContainersAndLeaves, nullptr, nullptr);
    if (mutableCopy != nullptr)
        CFRelease(mutableCopy);
    CFRelease(input);
    if (Counts() != before) {
        fprintf(stderr, "an input left objects alive\n");
        abort();
    }
    return 0;
}

} // namespace fuzz_plist

#endif
