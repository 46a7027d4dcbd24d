// CFNumber: an integer (held as 64 bits) or a floating-point number (held as a double), with the
// type it was made with; values convert between the C types on the way out.
#include "CFInternal.h"

#include <cmath>
#include <cstring>
#include <limits>

// Stores a number as either a 64-bit integer or a double and converts it when it is read.
// CFNumberCreate widens the caller's value into one of the two fields, with shape() telling which
// field and how many bytes. CFNumberGetValue uses the same table to narrow it again and reports
// whether the value survived. Integers above INT64_MAX enter through XcodCFNumberCreateUnsigned,
// which sets a flag that the conversion, comparison and description code must test before it reads
// the integer as signed.
struct XcodCFNumber : XcodCFObject {
    XcodCFNumber() : XcodCFObject(kXcodCFTypeNumber) {}
    CFNumberType type = kCFNumberSInt32Type;
    bool isFloat = false;
    bool isBig = false; // an integer above INT64_MAX: i holds its bits
    SInt64 i = 0;
    double d = 0;
};

namespace
{

const XcodCFNumber *num(CFNumberRef n)
{
    return static_cast<const XcodCFNumber *>(n);
}

// The canonical shape of each C type: size in bytes and whether it is floating point.
bool shape(CFNumberType type, size_t &size, bool &isFloat)
{
    isFloat = false;
    switch (type) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType:
        size = 1;
        return true;
    case kCFNumberSInt16Type:
    case kCFNumberShortType:
        size = 2;
        return true;
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
        size = 4;
        return true;
    case kCFNumberLongType:
    case kCFNumberCFIndexType:
    // These follow the platform's long, so they are 4 or 8 bytes and take the matching branch of
    // the size switches.
    case kCFNumberNSIntegerType:
        size = sizeof(long);
        return true;
    case kCFNumberSInt64Type:
    case kCFNumberLongLongType:
        size = 8;
        return true;
    case kCFNumberFloat32Type:
    case kCFNumberFloatType:
    case kCFNumberCGFloatType:
        size = 4;
        isFloat = true;
        return true;
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
        size = 8;
        isFloat = true;
        return true;
    default:
        // The size is left unset here; callers must test the result or give the size a value
        // beforehand.
        return false;
    }
}

double asDouble(const XcodCFNumber *n)
{
    // The bits must go through UInt64 first: read as signed, 2^63 would come out as -2^63.
    if (n->isBig)
        return static_cast<double>(static_cast<UInt64>(n->i));
    return n->isFloat ? n->d : static_cast<double>(n->i);
}

// Equality goes by value and not by the type the number was made with, so the integer 1 equals the
// double 1.0.
Boolean numberEqual(CFTypeRef a, CFTypeRef b)
{
    return CFNumberCompare(static_cast<CFNumberRef>(a), static_cast<CFNumberRef>(b), nullptr) ==
           kCFCompareEqualTo;
}

CFHashCode numberHash(CFTypeRef cf)
{
    const XcodCFNumber *n = num(static_cast<CFNumberRef>(cf));
    // Whole doubles hash through the integer path, because 3 and 3.0 are equal and must land in
    // the same bucket. The 9.2e18 limit keeps the cast below within the range of SInt64, which
    // ends near 9.223e18. Fractions, infinities and NaN hash by their raw bits instead.
    if (!n->isFloat ||
        (std::isfinite(n->d) && std::floor(n->d) == n->d && std::fabs(n->d) < 9.2e18)) {
        SInt64 v = n->isFloat ? static_cast<SInt64>(n->d) : n->i;
        return static_cast<CFHashCode>(v ^ (v >> 32));
    }
    UInt64 bits;
    std::memcpy(&bits, &n->d, sizeof bits);
    return static_cast<CFHashCode>(bits ^ (bits >> 32));
}

std::string numberDescribe(CFTypeRef cf)
{
    const XcodCFNumber *n = num(static_cast<CFNumberRef>(cf));
    char buffer[64];
    // Seventeen significant digits are enough to read back the same double, at the price of output
    // such as 0.10000000000000001 for 0.1.
    if (n->isFloat)
        snprintf(buffer, sizeof buffer, "%.17g", n->d);
    else if (n->isBig)
        snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(n->i));
    else
        snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(n->i));
    return buffer;
}

// Keeps the low bits and reports whether widening them again gives the same value: 300 stored as
// SInt8 becomes 44, and the answer is false.
template <class T> bool storeInt(SInt64 v, void *out)
{
    T t = static_cast<T>(v);
    std::memcpy(out, &t, sizeof t);
    return static_cast<SInt64>(t) == v;
}

// Unlike storeInt, this goes to the nearest limit: 300.7 as SInt8 stores 127 and 42.5 stores 42,
// both answering false. The range tests come before the cast because converting an out-of-range
// double to an integer type is undefined in C++. NaN fails every ordered comparison and would
// reach that cast, so it is handled first and stores 0.
template <class T> bool clampInt(double d, void *out)
{
    T t;
    bool exact = true;
    if (std::isnan(d)) {
        t = 0;
        exact = false;
    } else if (d <= static_cast<double>(std::numeric_limits<T>::min())) {
        t = std::numeric_limits<T>::min();
        exact = d == static_cast<double>(t);
    } else if (d >= static_cast<double>(std::numeric_limits<T>::max())) {
        t = std::numeric_limits<T>::max();
        exact = d == static_cast<double>(t);
    } else {
        t = static_cast<T>(d);
        exact = static_cast<double>(t) == d;
    }
    std::memcpy(out, &t, sizeof t);
    return exact;
}

// -1, 0 or 1 as the big integer `big` is below, equal to or above `other`.
int compareBig(const XcodCFNumber *big, const XcodCFNumber *other)
{
    UInt64 value = static_cast<UInt64>(big->i);
    if (other->isBig) {
        UInt64 o = static_cast<UInt64>(other->i);
        return value < o ? -1 : (value > o ? 1 : 0);
    }
    // Any ordinary integer is at most INT64_MAX and so lies below a big one. For doubles, the
    // bounds 2^63 here and 2^64 in the next test leave a range in which the cast to UInt64 is
    // defined.
    if (!other->isFloat || std::isnan(other->d) || other->d < 9223372036854775808.0)
        return 1;
    if (other->d >= 18446744073709551616.0)
        return -1;
    UInt64 o = static_cast<UInt64>(other->d);
    if (o != value)
        return value < o ? -1 : 1;
    return other->d > std::floor(other->d) ? -1 : 0;
}

} // namespace

const XcodCFClass kXcodCFNumberClass = {"CFNumber", numberEqual, numberHash, numberDescribe};

CFTypeID CFNumberGetTypeID(void)
{
    return kXcodCFTypeNumber;
}

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType theType, const void *valuePtr)
{
    size_t size;
    bool isFloat;
    if (valuePtr == nullptr || !shape(theType, size, isFloat))
        return nullptr;
    XcodCFNumber *n = XcodCFCreate(new XcodCFNumber);
    n->type = theType;
    n->isFloat = isFloat;
    if (isFloat) {
        if (size == 4) {
            float f;
            std::memcpy(&f, valuePtr, sizeof f);
            // Widening a float to a double is exact, so one field serves both sizes.
            n->d = f;
        } else {
            std::memcpy(&n->d, valuePtr, sizeof n->d);
        }
    } else {
        // Each case reads through a signed type of the exact width, so the sign is extended into
        // the 64-bit field. Copying the bytes also means that valuePtr need not be aligned.
        switch (size) {
        case 1: {
            SInt8 v;
            std::memcpy(&v, valuePtr, 1);
            n->i = v;
            break;
        }
        case 2: {
            SInt16 v;
            std::memcpy(&v, valuePtr, 2);
            n->i = v;
            break;
        }
        case 4: {
            SInt32 v;
            std::memcpy(&v, valuePtr, 4);
            n->i = v;
            break;
        }
        default:
            std::memcpy(&n->i, valuePtr, 8);
            break;
        }
    }
    return n;
}

CFNumberType CFNumberGetType(CFNumberRef number)
{
    return XcodCFIs(number, kXcodCFTypeNumber) ? num(number)->type : kCFNumberSInt32Type;
}

CFIndex CFNumberGetByteSize(CFNumberRef number)
{
    size_t size = 0;
    bool isFloat;
    // An object that is not a number leaves the size at 0.
    if (XcodCFIs(number, kXcodCFTypeNumber))
        shape(num(number)->type, size, isFloat);
    return static_cast<CFIndex>(size);
}

Boolean CFNumberIsFloatType(CFNumberRef number)
{
    return XcodCFIs(number, kXcodCFTypeNumber) && num(number)->isFloat;
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void *valuePtr)
{
    size_t size;
    bool isFloat;
    if (!XcodCFIs(number, kXcodCFTypeNumber) || valuePtr == nullptr ||
        !shape(theType, size, isFloat))
        return false;
    const XcodCFNumber *n = num(number);
    if (isFloat) {
        double d = asDouble(n);
        // An integer passes when it comes back unchanged from the double: 9007199254740993 (2^53 +
        // 1) becomes 9007199254740992 and is reported as inexact.
        bool exact = n->isFloat || (!n->isBig && static_cast<SInt64>(d) == n->i);
        if (size == 4) {
            float f = static_cast<float>(d);
            std::memcpy(valuePtr, &f, sizeof f);
            // The float must widen back to the same double, so 0.5 passes and a double 0.1 does
            // not. NaN needs its own test because it never equals itself.
            return exact && (std::isnan(d) || static_cast<double>(f) == d);
        }
        std::memcpy(valuePtr, &d, sizeof d);
        return exact;
    }
    if (n->isFloat) {
        switch (size) {
        case 1:
            return clampInt<SInt8>(n->d, valuePtr);
        case 2:
            return clampInt<SInt16>(n->d, valuePtr);
        case 4:
            return clampInt<SInt32>(n->d, valuePtr);
        default:
            return clampInt<SInt64>(n->d, valuePtr);
        }
    }
    // Must come before the signed path: the bits of 2^64 - 1 read as SInt64 are -1, which storeInt
    // would report as an exact value.
    if (n->isBig) {
        SInt64 bits = n->i; // the low bits, and no claim that they are the value
        std::memcpy(valuePtr, &bits, size < 8 ? size : 8);
        return false;
    }
    switch (size) {
    case 1:
        return storeInt<SInt8>(n->i, valuePtr);
    case 2:
        return storeInt<SInt16>(n->i, valuePtr);
    case 4:
        return storeInt<SInt32>(n->i, valuePtr);
    default:
        return storeInt<SInt64>(n->i, valuePtr);
    }
}

CFComparisonResult CFNumberCompare(CFNumberRef number, CFNumberRef otherNumber, void *)
{
    if (!XcodCFIs(number, kXcodCFTypeNumber) || !XcodCFIs(otherNumber, kXcodCFTypeNumber))
        return kCFCompareEqualTo;
    const XcodCFNumber *a = num(number), *b = num(otherNumber);
    if (a->isBig || b->isBig) {
        int order = compareBig(a->isBig ? a : b, a->isBig ? b : a); // big one against the other
        // compareBig answered from the big number's side, so the sign is turned when that was b:
        // for a = 5 and b = 2^63 it gives 1, which becomes -1, less than.
        if (!a->isBig)
            order = -order;
        return order < 0 ? kCFCompareLessThan
                         : (order > 0 ? kCFCompareGreaterThan : kCFCompareEqualTo);
    }
    // Two integers are compared as integers, since as doubles 2^53 and 2^53 + 1 would look equal.
    if (!a->isFloat && !b->isFloat)
        return a->i < b->i ? kCFCompareLessThan
                           : (a->i > b->i ? kCFCompareGreaterThan : kCFCompareEqualTo);
    double x = asDouble(a), y = asDouble(b);
    return x < y ? kCFCompareLessThan : (x > y ? kCFCompareGreaterThan : kCFCompareEqualTo);
}

CFNumberRef XcodCFNumberCreateUnsigned(UInt64 value)
{
    SInt64 bits = static_cast<SInt64>(value);
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt64Type, &bits);
    // Values up to INT64_MAX stay ordinary numbers. Above that the flag is set on the new object
    // before anyone else has seen it, which is why casting away const is harmless to other
    // holders.
    if (n != nullptr && value > static_cast<UInt64>(std::numeric_limits<SInt64>::max()))
        const_cast<XcodCFNumber *>(num(n))->isBig = true;
    return n;
}

bool XcodCFNumberGetUnsigned(CFNumberRef number, UInt64 *value)
{
    // False also for ordinary integers, with *value untouched; those are read through
    // CFNumberGetValue.
    if (!XcodCFIs(number, kXcodCFTypeNumber) || !num(number)->isBig)
        return false;
    *value = static_cast<UInt64>(num(number)->i);
    return true;
}
