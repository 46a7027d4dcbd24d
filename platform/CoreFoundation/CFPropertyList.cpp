// Property lists: the C interface, the choice of format by the bytes' first characters, the
// limits, and what the formats share: the builder of the text readers, containers made as the
// mutability option asks, and dates in text. Each format has its own file (CFPropertyListXML.cpp,
// CFPropertyListBinary.cpp, CFPropertyListOpenStep.cpp). Nothing here or there recurses; nothing
// half-made is ever handed out; running out of memory is a failure like any other.
#include "CFPropertyListInternal.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

// --- the builder ---

XcodPlistBuilder::~XcodPlistBuilder()
{
    // Whatever was not handed out is still owned here: the items of containers left open when a
    // reader stopped early, and a root that take() did not collect.
    for (const Open &open : stack_) {
        for (CFTypeRef item : open.items)
            CFRelease(item);
    }
    CFRelease(root_);
}

// Starts a container as a list of items on the stack. The CF object is made only in close(), when
// all its items are known, and joins its parent there.
bool XcodPlistBuilder::open(bool dictionary)
{
    if (root_ != nullptr)
        return limits_.fail("more than one top object");
    if (stack_.size() >= kXcodPropertyListMaxDepth)
        return limits_.fail("nested too deeply");
    // A dictionary's items alternate key, value, key, value, so an even count means a key is due,
    // and a container cannot be one.
    if (!stack_.empty() && stack_.back().dictionary && stack_.back().items.size() % 2 == 0)
        return limits_.fail("a dictionary key that is not a string");
    if (!limits_.count(0))
        return false;
    stack_.push_back(Open{dictionary, {}});
    return true;
}

bool XcodPlistBuilder::wantsKey() const
{
    return !stack_.empty() && stack_.back().dictionary && stack_.back().items.size() % 2 == 0;
}

// Turns the innermost open container into a CF object and adds it to its parent, or makes it the
// root. On failure the items stay on the stack, where the destructor releases them.
bool XcodPlistBuilder::close()
{
    if (stack_.empty())
        return limits_.fail("a container closed that was never opened");
    Open &top = stack_.back();
    CFTypeRef made = nullptr;
    if (top.dictionary) {
        if (top.items.size() % 2 != 0)
            return limits_.fail("a dictionary key without a value");
        size_t count = top.items.size() / 2;
        std::vector<CFTypeRef> keys(count), values(count);
        for (size_t k = 0; k < count; ++k) {
            keys[k] = top.items[2 * k];
            values[k] = top.items[2 * k + 1];
        }
        // A dictionary whose one entry is CF$UID with a non-negative integer stands for a keyed
        // archiver UID: {CF$UID = 5} becomes UID 5, while {CF$UID = -1} or a floating-point 5.0
        // stays an ordinary dictionary.
        UInt64 uidValue = 0;
        SInt64 small = 0;
        if (count == 1 && CFEqual(keys[0], CFSTR("CF$UID")) &&
            XcodCFIs(values[0], kXcodCFTypeNumber) &&
            !CFNumberIsFloatType(static_cast<CFNumberRef>(values[0]))) {
            if (XcodCFNumberGetUnsigned(static_cast<CFNumberRef>(values[0]), &uidValue) ||
                (CFNumberGetValue(static_cast<CFNumberRef>(values[0]), kCFNumberSInt64Type,
                                  &small) &&
                 small >= 0)) {
                // small is still 0 when the unsigned read succeeded, so that result stands; only a
                // value obtained by the signed read is copied over.
                if (small > 0)
                    uidValue = static_cast<UInt64>(small);
                made = _CFKeyedArchiverUIDCreate(nullptr, uidValue);
            }
        }
        if (made == nullptr)
            made = XcodPlistMakeDictionary(keys.data(), values.data(), count, mutability_);
    } else {
        made = XcodPlistMakeArray(top.items.data(), top.items.size(), mutability_);
    }
    if (made == nullptr)
        return limits_.fail("a dictionary with a key twice, or no memory");
    // The new container holds its own references to what it contains, so the builder's are
    // dropped.
    for (CFTypeRef item : top.items)
        CFRelease(item);
    // Must come before add(), which takes the back of the stack as the parent; top is a dangling
    // reference from here on.
    stack_.pop_back();
    return add(made);
}

// Takes over the caller's reference in every case: the value is stored, or released when it is
// refused. A null counts as failure, so the result of string() or data() can be passed straight in
// without a check.
bool XcodPlistBuilder::add(CFTypeRef value)
{
    if (value == nullptr)
        return false;
    if (stack_.empty()) {
        if (root_ != nullptr) {
            CFRelease(value);
            return limits_.fail("more than one top object");
        }
        root_ = value;
        return true;
    }
    Open &top = stack_.back();
    // Strings are the only keys allowed. This catches scalar values; open() has already turned
    // away containers in a key's place.
    if (top.dictionary && top.items.size() % 2 == 0 && !XcodCFIs(value, kXcodCFTypeString)) {
        CFRelease(value);
        return limits_.fail("a dictionary key that is not a string");
    }
    top.items.push_back(value);
    return true;
}

// Hands the finished root and its reference to the caller. Clearing root_ keeps the destructor
// from releasing it as well.
CFTypeRef XcodPlistBuilder::take()
{
    if (!done())
        return nullptr;
    CFTypeRef root = root_;
    root_ = nullptr;
    return root;
}

// Returns a new reference, meant for add(), or null when the limits are exceeded. The size is
// charged in bytes, two for each UTF-16 unit, before anything is allocated.
CFTypeRef XcodPlistBuilder::string(const char16_t *chars, size_t length)
{
    if (!limits_.count(length * 2))
        return nullptr;
    if (mutability_ == kCFPropertyListMutableContainersAndLeaves) {
        CFMutableStringRef m = CFStringCreateMutable(nullptr, 0);
        CFStringAppendCharacters(m, reinterpret_cast<const UniChar *>(chars),
                                 static_cast<CFIndex>(length));
        return m;
    }
    return CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar *>(chars),
                                        static_cast<CFIndex>(length));
}

// Invalid UTF-8 fails the whole read rather than being repaired; the reason goes into the limits,
// and the null result makes add() fail.
CFTypeRef XcodPlistBuilder::stringUTF8(const std::string &utf8)
{
    std::u16string chars;
    if (!XcodUTF8Decode(utf8.data(), utf8.size(), chars)) {
        limits_.fail("a string that is not valid Unicode");
        return nullptr;
    }
    return string(chars.data(), chars.size());
}

// Like string(), charges the limits before copying, and makes a mutable object only when leaves
// are to be mutable too; mutable containers alone get immutable data.
CFTypeRef XcodPlistBuilder::data(const UInt8 *bytes, size_t length)
{
    if (!limits_.count(length))
        return nullptr;
    if (mutability_ == kCFPropertyListMutableContainersAndLeaves) {
        CFMutableDataRef d = CFDataCreateMutable(nullptr, 0);
        CFDataAppendBytes(d, bytes, static_cast<CFIndex>(length));
        return d;
    }
    return CFDataCreate(nullptr, bytes, static_cast<CFIndex>(length));
}

// The caller keeps its references to the values; the array retains its own through the callbacks.
CFTypeRef XcodPlistMakeArray(const CFTypeRef *values, size_t count, CFOptionFlags mutability)
{
    if (mutability == kCFPropertyListImmutable)
        return CFArrayCreate(nullptr, const_cast<const void **>(values),
                             static_cast<CFIndex>(count), &kCFTypeArrayCallBacks);
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (size_t k = 0; k < count; ++k)
        CFArrayAppendValue(array, values[k]);
    return array;
}

// Fills a mutable dictionary even when an immutable one is asked for, because setting an equal key
// again replaces the entry: three pairs with one key repeated leave a count of 2, which gives the
// duplicate away. The keys and values stay the caller's.
CFTypeRef XcodPlistMakeDictionary(const CFTypeRef *keys, const CFTypeRef *values, size_t count,
                                  CFOptionFlags mutability)
{
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    for (size_t k = 0; k < count; ++k)
        CFDictionarySetValue(dict, keys[k], values[k]);
    if (static_cast<size_t>(CFDictionaryGetCount(dict)) != count) {
        CFRelease(dict); // a key given twice: the Mac refuses such a dictionary
        return nullptr;
    }
    if (mutability != kCFPropertyListImmutable)
        return dict;
    CFDictionaryRef frozen = CFDictionaryCreateCopy(nullptr, dict);
    CFRelease(dict);
    return frozen;
}

// --- dates in text ---

namespace
{

// 11323 days of 86400 seconds: 31 years of 365 days and 8 leap days. CF times count from 2001, the
// day arithmetic below from 1970.
constexpr SInt64 kSecondsFrom1970To2001 = 978307200;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back.
SInt64 daysFromCivil(SInt64 y, unsigned m, unsigned d)
{
    // Years are counted from March, which puts the leap day at the very end; January and February
    // belong to the year before.
    y -= m <= 2;
    // Rounds down to a 400-year era for negative years too: year -1 gives era -1 and year 399 of
    // it, where plain division would give era 0 and a negative remainder.
    SInt64 era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Five months from March on have 153 days (31+30+31+30+31), so this yields the days before the
    // month without a table. For 1970-01-01 the year is 1969 and the day of the year 306; with era
    // 4 the sum is 719468, and the result 0.
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<SInt64>(doe) - 719468;
}

// The inverse of daysFromCivil, using the same years that begin in March. Day 0 becomes 719468:
// era 4, day 135080 of the era, year 369 of it, day 306 of that year, month index 10, which is 1
// January; the last step then moves 1969 on to 1970.
void civilFromDays(SInt64 z, SInt64 &y, unsigned &m, unsigned &d)
{
    z += 719468;
    SInt64 era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days gathered so far before dividing by 365; the last term keeps the
    // final day of the era, a leap day, from spilling into year 400.
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<SInt64>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// 1 - 0.<digits> as digits of the same count (the digits are not all zero).
std::string complement(const std::string &digits)
{
    std::string out(digits.size(), '0');
    int borrow = 0;
    for (size_t k = digits.size(); k > 0; --k) {
        int d = (k == digits.size() ? 10 : 9) - (digits[k - 1] - '0') - borrow;
        borrow = 0;
        if (d < 0) {
            d += 10;
            borrow = 1;
        }
        out[k - 1] = static_cast<char>('0' + d);
    }
    return out;
}

// The moment of whole seconds (since 2001) and a fraction's digits. Before 2001 the fraction is
// taken from the next whole second down, which keeps moments just before 2001 exact.
double withFraction(double whole, const std::string &digits)
{
    if (whole >= 0)
        return whole + std::strtod(("0." + digits).c_str(), nullptr);
    return (whole + 1) - std::strtod(("0." + complement(digits)).c_str(), nullptr);
}

bool leap(SInt64 y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Whole seconds below 2^53 are exact in a double: the dates text can carry exactly.
constexpr double kMaxWholeSeconds = 9007199254740992.0;

} // namespace

// Writes the date as year-month-dayThh:mm:ss, a fraction if there is one, and Z. The text in out
// counts only when the result is true, since a failure over the fraction comes after the whole
// seconds were stored.
bool XcodPlistDateText(double at, std::string &out)
{
    // NaN and infinities have to be refused before the conversion to an integer below. Half the
    // exact range leaves room for the shift between 2001 and 1970 and keeps the year within the
    // nine digits that the parser accepts.
    if (!std::isfinite(at) || std::fabs(at) >= kMaxWholeSeconds / 2)
        return false;
    // Rounding down keeps the fraction from 0 up to 1 before 2001 as well: -0.25 becomes second -1
    // and fraction 0.75.
    double whole = std::floor(at);
    double fraction = at - whole;
    SInt64 unix = static_cast<SInt64>(whole) + kSecondsFrom1970To2001;
    // Rounds down to whole days for times before 1970: second -1 is day -1 and second 86399 of it,
    // 23:59:59.
    SInt64 days = unix >= 0 ? unix / 86400 : -((-unix + 86399) / 86400);
    SInt64 second = unix - days * 86400;
    SInt64 year;
    unsigned month, day;
    civilFromDays(days, year, month, day);
    char text[96];
    // Years past 9999 carry a plus sign and negative ones a minus, so year 10000 reads +10000 and
    // year -5 reads -0005.
    const char *sign = year < 0 ? "-" : (year > 9999 ? "+" : "");
    snprintf(text, sizeof text, "%s%04lld-%02u-%02uT%02d:%02d:%02d", sign,
             static_cast<long long>(year < 0 ? -year : year), month, day,
             static_cast<int>(second / 3600), static_cast<int>(second / 60 % 60),
             static_cast<int>(second % 60));
    out = text;
    if (fraction != 0) {
        // The fewest digits that read back as the same double.
        bool found = false;
        // Each count of digits is tried by reading it back: for 0.25 one digit gives 0.2, which is
        // another double, and two give 0.25, which is kept.
        for (int count = 1; count <= 20 && !found; ++count) {
            char f[40];
            snprintf(f, sizeof f, "%.*f", count, fraction);
            if (f[0] != '0')
                continue; // rounded up to a whole second
            std::string digits = f + 2;
            // The fraction is not zero but shows as zero at this length, as 0.04 does with one
            // digit; more digits are needed.
            if (digits.find_first_not_of('0') == std::string::npos)
                continue;
            if (withFraction(whole, digits) == at) {
                out += "." + digits;
                found = true;
            }
        }
        if (!found)
            return false;
    }
    out += "Z";
    return true;
}

// Reads the form XcodPlistDateText writes, with white space around it allowed. *at is set only on
// success.
bool XcodPlistDateParse(const std::string &raw, double *at)
{
    size_t b = raw.find_first_not_of(" \t\r\n");
    size_t e = raw.find_last_not_of(" \t\r\n");
    if (b == std::string::npos)
        return false;
    std::string text = raw.substr(b, e - b + 1);
    const char *p = text.c_str();
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    // Reads a run of digits no longer than maximum and fails when it is shorter than minimum. The
    // cap of nine digits also keeps the year far from overflow.
    auto number = [&p](int minimum, int maximum, SInt64 &value) {
        value = 0;
        int n = 0;
        while (*p >= '0' && *p <= '9' && n < maximum) {
            value = value * 10 + (*p++ - '0');
            ++n;
        }
        return n >= minimum;
    };
    SInt64 year, month, day, hour, minute, second;
    // The chain stops at the first mismatch, so a text that ends early fails on its terminating
    // null and p is not read beyond it.
    if (!number(4, 9, year) || *p++ != '-' || !number(2, 2, month) || *p++ != '-' ||
        !number(2, 2, day) || *p++ != 'T' || !number(2, 2, hour) || *p++ != ':' ||
        !number(2, 2, minute) || *p++ != ':' || !number(2, 2, second))
        return false;
    if (negative)
        year = -year;
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked first because it indexes kDays. 2000-02-29 passes and 1900-02-29 does
    // not; a leap second written as 60 is refused.
    if (month < 1 || month > 12 || day < 1 ||
        day > kDays[month - 1] + (month == 2 && leap(year) ? 1 : 0) || hour > 23 || minute > 59 ||
        second > 59)
        return false;
    std::string digits;
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9')
            digits.push_back(*p++);
        if (digits.empty())
            return false;
    }
    // Only UTC is accepted, and nothing may follow the Z; an offset such as +01:00 fails.
    if (std::strcmp(p, "Z") != 0)
        return false;
    SInt64 unix =
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
        hour * 3600 + minute * 60 + second;
    double whole = static_cast<double>(unix - kSecondsFrom1970To2001);
    // The same bound as in writing, so a date outside the range that can be written is not read
    // either.
    if (std::fabs(whole) >= kMaxWholeSeconds / 2)
        return false;
    *at = digits.find_first_not_of('0') == std::string::npos ? whole : withFraction(whole, digits);
    return true;
}

// --- the C interface ---

namespace
{

bool isSpace(UInt8 c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// True when text bytes are XML rather than the old ASCII format: the first thing after a byte-order
// mark and white space is "<?", "<!" or an element.
bool looksLikeXML(const UInt8 *bytes, size_t length)
{
    size_t at = 0;
    // Bytes per character: 1 for ASCII and UTF-8, 2 for UTF-16.
    size_t step = 1;
    if (length >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0)
        at = 3;
    else if (length >= 2 &&
             ((bytes[0] == 0xFE && bytes[1] == 0xFF) || (bytes[0] == 0xFF && bytes[1] == 0xFE))) {
        at = 2;
        step = 2;
    } else if (length >= 2 && (bytes[0] == 0) != (bytes[1] == 0))
        step = 2; // UTF-16 without a mark
    // With a mark its first byte tells the order; without one, a zero first byte does: 00 3C is a
    // big-endian "<", 3C 00 a little-endian one. This has to be settled before the loop below
    // moves at.
    bool bigEndian = step == 2 && (at == 2 ? bytes[0] == 0xFE : bytes[0] == 0);
    // The character at byte k, or -1 past the end. In UTF-16 a character above 0xFF is reported as
    // 0x100, so its low byte cannot pass for a space or "<".
    auto charAt = [&](size_t k) -> int {
        if (k + step > length)
            return -1;
        if (step == 1)
            return bytes[k];
        int hi = bytes[bigEndian ? k : k + 1], lo = bytes[bigEndian ? k + 1 : k];
        return hi != 0 ? 0x100 : lo;
    };
    while (charAt(at) >= 0 && charAt(at) < 0x100 && isSpace(static_cast<UInt8>(charAt(at))))
        at += step;
    if (charAt(at) != '<')
        return false;
    int next = charAt(at + step);
    return next == '?' || next == '!' || (next >= 'a' && next <= 'z') ||
           (next >= 'A' && next <= 'Z');
}

// Picks the reader by the first bytes. The format is stored before the reader runs, so it says
// what was tried even when the read fails.
CFPropertyListRef readAny(const UInt8 *bytes, size_t length, CFOptionFlags mutability,
                          CFPropertyListFormat *format, XcodPlistLimits &limits)
{
    // A binary file cut short is no text either.
    bool binary = length >= 6 ? std::memcmp(bytes, "bplist", 6) == 0
                              : std::memcmp(bytes, "bplist00", length) == 0;
    if (binary) {
        if (format != nullptr)
            *format = kCFPropertyListBinaryFormat_v1_0;
        return XcodPlistReadBinary(bytes, length, mutability, limits);
    }
    if (looksLikeXML(bytes, length)) {
        if (format != nullptr)
            *format = kCFPropertyListXMLFormat_v1_0;
        return XcodPlistReadXML(bytes, length, mutability, limits);
    }
    if (format != nullptr)
        *format = kCFPropertyListOpenStepFormat;
    // The old format has no signature, so it is the last resort: bytes that are neither of the
    // others come here and are accepted or refused by its reader.
    return XcodPlistReadOpenStep(bytes, length, mutability, limits);
}

} // namespace

// The common way in for reading all three formats. The result is a new reference, or null with a
// reason in why, when the caller passes one.
CFPropertyListRef XcodPropertyListFromBytes(const UInt8 *bytes, size_t length,
                                            CFOptionFlags mutability, CFPropertyListFormat *format,
                                            std::string *why)
{
    std::string reason;
    // From here on why points to a string, so the limits and the checks below can write to it
    // without testing for null.
    if (why == nullptr)
        why = &reason;
    why->clear();
    if (bytes == nullptr || length == 0) {
        *why = "no data";
        return nullptr;
    }
    if (length > kXcodPlistMaxBytes) {
        *why = "data too large";
        return nullptr;
    }
    XcodPlistLimits limits(why);
    XcodEventAdd(kXcodEventPropertyListReads);
    try {
        CFPropertyListRef plist = readAny(bytes, length, mutability, format, limits);
        // A reader may fail without giving a reason; the caller still gets one.
        if (plist == nullptr && why->empty())
            *why = "not a property list";
        return plist;
    } catch (const std::bad_alloc &) {
        *why = "not enough memory";
        return nullptr;
    }
}

// Only XML and binary can be written; the old format falls through to false. The reason for a
// failure is dropped, and out is to be used only when the result is true.
bool XcodPropertyListToBytes(CFPropertyListRef plist, CFPropertyListFormat format, std::string &out)
{
    std::string why;
    XcodPlistLimits limits(&why);
    out.clear();
    try {
        if (format == kCFPropertyListXMLFormat_v1_0)
            return XcodPlistWriteXML(plist, out, limits);
        if (format == kCFPropertyListBinaryFormat_v1_0)
            return XcodPlistWriteBinary(plist, out, limits);
    } catch (const std::bad_alloc &) {
        out.clear();
    }
    return false;
}

// Reads binary and old-format data as well as XML, despite its name. The allocator is ignored. An
// error string is made only on failure and belongs to the caller.
CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef, CFDataRef xmlData,
                                                  CFOptionFlags mutabilityOption,
                                                  CFStringRef *errorString)
{
    if (errorString != nullptr)
        *errorString = nullptr;
    std::string why;
    CFPropertyListRef plist = nullptr;
    if (XcodCFIs(xmlData, kXcodCFTypeData))
        plist = XcodPropertyListFromBytes(CFDataGetBytePtr(xmlData),
                                          static_cast<size_t>(CFDataGetLength(xmlData)),
                                          mutabilityOption, nullptr, &why);
    else
        why = "no data";
    if (plist == nullptr && errorString != nullptr)
        *errorString = XcodCFStringCreateUTF8("Not a property list: " + why);
    return plist;
}

namespace
{

// Has its own handler because its callers use it outside the one in XcodPropertyListToBytes, and
// no exception may reach a C caller.
CFDataRef dataOf(const std::string &bytes)
{
    try {
        return CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(bytes.data()),
                            static_cast<CFIndex>(bytes.size()));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

} // namespace

CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef, CFPropertyListRef propertyList)
{
    std::string bytes;
    if (!XcodPropertyListToBytes(propertyList, kCFPropertyListXMLFormat_v1_0, bytes))
        return nullptr;
    return dataOf(bytes);
}

// The options are the mutability. When data is not a CFData, nothing is read, format stays
// untouched and the reason remains "no data".
CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef, CFDataRef data,
                                               CFOptionFlags options, CFPropertyListFormat *format,
                                               CFErrorRef *error)
{
    if (error != nullptr)
        *error = nullptr;
    std::string why = "no data";
    CFPropertyListRef plist = nullptr;
    if (XcodCFIs(data, kXcodCFTypeData))
        plist = XcodPropertyListFromBytes(CFDataGetBytePtr(data),
                                          static_cast<size_t>(CFDataGetLength(data)), options,
                                          format, &why);
    if (plist == nullptr && error != nullptr)
        *error = XcodCFErrorCreate(kCFErrorDomainCocoa, kCFPropertyListReadCorruptError, why);
    return plist;
}

CFDataRef CFPropertyListCreateData(CFAllocatorRef, CFPropertyListRef propertyList,
                                   CFPropertyListFormat format, CFOptionFlags, CFErrorRef *error)
{
    if (error != nullptr)
        *error = nullptr;
    std::string bytes;
    CFDataRef data = nullptr;
    if (XcodPropertyListToBytes(propertyList, format, bytes))
        data = dataOf(bytes);
    // Covers a value the format cannot carry, a format that is not written and a lack of memory;
    // all get the same error.
    if (data == nullptr && error != nullptr)
        *error = XcodCFErrorCreate(kCFErrorDomainCocoa, kCFPropertyListWriteStreamError,
                                   "not a property list that can be written in that format");
    return data;
}

CFPropertyListRef CFPropertyListCreateDeepCopy(CFAllocatorRef, CFPropertyListRef propertyList,
                                               CFOptionFlags mutabilityOption)
{
    // Through the binary form: every kind of value survives it exactly, without recursion, and
    // a copy that would expand shared values past the limits is refused.
    std::string bytes;
    if (!XcodPropertyListToBytes(propertyList, kCFPropertyListBinaryFormat_v1_0, bytes))
        return nullptr;
    // The mutability is applied while reading back, so an immutable original can yield a mutable
    // copy and the other way round; the original is not touched.
    return XcodPropertyListFromBytes(reinterpret_cast<const UInt8 *>(bytes.data()), bytes.size(),
                                     mutabilityOption, nullptr, nullptr);
}

// Valid means that it can be written: the whole list is converted and the bytes thrown away, which
// costs as much as a real write. For the old format the answer is always false.
Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format)
{
    std::string bytes;
    return XcodPropertyListToBytes(plist, format, bytes);
}
