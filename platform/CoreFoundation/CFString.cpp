// CFString: UTF-16 text, immutable or mutable; creation from and conversion to the platform's
// encodings (CFStringEncoding.cpp), comparison and search, formatting, and the CFSTR constants.
#include "CFInternal.h"

#include <CarbonCore/Text/TextCodec.h>

#include <posix/XcodPosix.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

// Stores text as UTF-16 units and runs the CFString calls on it. Conversions into a string decode
// into a char16_t buffer that makeString or makeMutable wraps in an object; conversions out encode
// those units into bytes and check the size before copying. Comparison and search work on the
// units directly, and formatV builds formatted text for both the create and the append call.
// Arguments that are not strings are turned away by isString before the object is used. Immutable
// strings also carry an ASCII copy made at creation, while constants sit in a table guarded by a
// mutex.
struct XcodCFString : XcodCFObject {
    XcodCFString() : XcodCFObject(kXcodCFTypeString) {}
    std::u16string chars;
    // Set only by makeMutable and never changed afterwards. CFStringCreateCopy shares the object
    // when this is false, and the pointer getters depend on the text then staying put.
    bool isMutable = false;
    // For immutable strings that are pure ASCII: the text as a C string (CFStringGetCStringPtr).
    bool hasASCII = false;
    std::string ascii;
};

namespace
{

// The cast is unchecked, so callers must have tested isString first. It also drops const, which
// opens immutable strings to writes; the editing calls go through writable for that reason.
XcodCFString *str(CFStringRef s)
{
    return const_cast<XcodCFString *>(static_cast<const XcodCFString *>(s));
}

bool isString(CFTypeRef cf)
{
    return XcodCFIs(cf, kXcodCFTypeString);
}

// Must run after chars has its final value, as nothing refreshes the copy later.
void noteASCII(XcodCFString *s)
{
    s->hasASCII = false;
    s->ascii.clear();
    for (char16_t c : s->chars) {
        // A NUL unit rules the text out as well: "a", NUL, "b" would read as just "a" through a C
        // string pointer. Leaving early keeps hasASCII false and ascii empty.
        if (c >= 0x80 || c == 0)
            return;
    }
    s->ascii.assign(s->chars.begin(), s->chars.end());
    s->hasASCII = true;
}

CFStringRef makeString(std::u16string &&chars)
{
    XcodCFString *s = XcodCFCreate(new XcodCFString);
    s->chars = std::move(chars);
    noteASCII(s);
    return s;
}

// Skips noteASCII, since an ASCII copy would go stale at the first edit. CFStringGetCStringPtr
// therefore returns null for mutable strings.
CFMutableStringRef makeMutable(std::u16string &&chars)
{
    XcodCFString *s = XcodCFCreate(new XcodCFString);
    s->chars = std::move(chars);
    s->isMutable = true;
    return s;
}

// Both arguments are cast without a check and must already be strings. Units are compared with no
// normalization, so an e-acute stored as one unit differs from an e followed by a combining
// accent. Mutability plays no part.
Boolean stringEqual(CFTypeRef a, CFTypeRef b)
{
    return static_cast<const XcodCFString *>(a)->chars ==
           static_cast<const XcodCFString *>(b)->chars;
}

// Mixes in one UTF-16 unit per round with the FNV-1a steps, and UInt32 wraps on overflow. It reads
// only the units, as stringEqual does, so equal strings hash alike; a change to one function must
// be matched in the other. Editing a mutable string changes its hash.
CFHashCode stringHash(CFTypeRef cf)
{
    UInt32 h = 2166136261u;
    for (char16_t c : static_cast<const XcodCFString *>(cf)->chars) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

std::string stringDescribe(CFTypeRef cf)
{
    return XcodCFStringUTF8(static_cast<CFStringRef>(cf));
}

// Signs are tested first so that the casts to size_t cannot turn a negative into a huge value. For
// a string of 5 units, {5, 0} passes as an empty range at the end and {3, 3} fails because it
// would reach 6.
bool rangeValid(const XcodCFString *s, CFRange range)
{
    return range.location >= 0 && range.length >= 0 &&
           static_cast<size_t>(range.location) + static_cast<size_t>(range.length) <=
               s->chars.size();
}

// Units of the character at chars[0]: 2 for a surrogate pair, else 1.
size_t unitsAt(const char16_t *chars, size_t count)
{
    return (count > 1 && chars[0] >= 0xD800 && chars[0] <= 0xDBFF && chars[1] >= 0xDC00 &&
            chars[1] <= 0xDFFF)
               ? 2
               : 1;
}

// Names the encodings for which CFStringGetCStringPtr may hand out the ASCII copy as it is. Mac
// Japanese is listed although one character differs; the caller deals with that exception.
bool encodingIsASCIICompatible(CFStringEncoding encoding)
{
    switch (encoding) {
    case kCFStringEncodingASCII:
    case kCFStringEncodingUTF8:
    case kCFStringEncodingMacRoman:
    case kCFStringEncodingMacJapanese:
    case kCFStringEncodingMacChineseTrad:
    case kCFStringEncodingMacKorean:
    case kCFStringEncodingMacChineseSimp:
    case kCFStringEncodingWindowsLatin1:
    case kCFStringEncodingISOLatin1:
        return true;
    default:
        return false;
    }
}

// Maps one unit to one unit, so folding never changes lengths or positions. Besides A to Z it
// covers the Latin-1 capitals: 0xC9 becomes 0xE9. 0xD7 is the multiplication sign and has no lower
// case. Letters outside these ranges stay case sensitive.
char16_t foldCase(char16_t c)
{
    if (c >= 'A' && c <= 'Z')
        return static_cast<char16_t>(c + 0x20);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return static_cast<char16_t>(c + 0x20);
    return c;
}

bool isDigit(char16_t c)
{
    return c >= '0' && c <= '9';
}

// Walks both texts with separate indexes, because a numeric run may have different lengths on each
// side. Order is by UTF-16 unit value, not by locale, and the first difference decides.
CFComparisonResult compareChars(const char16_t *a, size_t na, const char16_t *b, size_t nb,
                                CFStringCompareFlags flags)
{
    bool fold = (flags & kCFCompareCaseInsensitive) != 0;
    bool numeric = (flags & kCFCompareNumerically) != 0;
    size_t i = 0, j = 0;
    while (i < na && j < nb) {
        if (numeric && isDigit(a[i]) && isDigit(b[j])) {
            size_t ei = i, ej = j;
            // Skipping leading zeros makes "007" and "7" compare as the same number. A run of
            // zeros only ends up with no significant digits, so "0" and "00" match too.
            while (ei < na && a[ei] == '0')
                ++ei;
            while (ej < nb && b[ej] == '0')
                ++ej;
            size_t si = ei, sj = ej;
            while (ei < na && isDigit(a[ei]))
                ++ei;
            while (ej < nb && isDigit(b[ej]))
                ++ej;
            // With zeros gone, the longer run is the larger number: "file10" comes after "file9"
            // because 2 digits beat 1. Nothing is converted to an integer, so long runs cannot
            // overflow.
            if (ei - si != ej - sj)
                return ei - si < ej - sj ? kCFCompareLessThan : kCFCompareGreaterThan;
            for (size_t k = 0; k < ei - si; ++k) {
                if (a[si + k] != b[sj + k])
                    return a[si + k] < b[sj + k] ? kCFCompareLessThan : kCFCompareGreaterThan;
            }
            // Equal numbers are passed over whole, and comparison resumes with the text behind
            // them.
            i = ei;
            j = ej;
            continue;
        }
        char16_t ca = fold ? foldCase(a[i]) : a[i];
        char16_t cb = fold ? foldCase(b[j]) : b[j];
        if (ca != cb)
            return ca < cb ? kCFCompareLessThan : kCFCompareGreaterThan;
        ++i;
        ++j;
    }
    // One side ran out with no difference found, so the side with text left is greater: "ab" sorts
    // before "abc".
    if (i < na)
        return kCFCompareGreaterThan;
    if (j < nb)
        return kCFCompareLessThan;
    return kCFCompareEqualTo;
}

// Does no bounds check of its own; the caller must ensure that at plus the needle's size stays
// within hay.
bool matchAt(const std::u16string &hay, size_t at, const std::u16string &needle, bool fold)
{
    for (size_t k = 0; k < needle.size(); ++k) {
        char16_t a = hay[at + k], b = needle[k];
        if (fold ? foldCase(a) != foldCase(b) : a != b)
            return false;
    }
    return true;
}

// --- Formatting ---

void appendUTF8(std::u16string &out, const std::string &text)
{
    std::u16string chars;
    if (!XcodUTF8Decode(text.data(), text.size(), chars)) {
        chars.clear();
        XcodEncodingDecode(reinterpret_cast<const UInt8 *>(text.data()), text.size(),
                           kCFStringEncodingMacRoman, chars);
    }
    out += chars;
}

// Width and precision count UTF-16 units, and a negative value means none was given. Precision
// cuts first, then padding fills: "abcdef" with width 8 and precision 3 gives five spaces and
// "abc". Padding is done with spaces even if the format has a 0 flag.
void appendPadded(std::u16string &out, std::u16string text, bool leftAlign, int width,
                  int precision)
{
    if (precision >= 0 && text.size() > static_cast<size_t>(precision))
        text.resize(precision);
    size_t pad = width > 0 && text.size() < static_cast<size_t>(width) ? width - text.size() : 0;
    if (!leftAlign)
        out.append(pad, u' ');
    out += text;
    if (leftAlign)
        out.append(pad, u' ');
}

// Expands one conversion per round. The '%', flags, width and precision are collected in spec for
// snprintf, while leftAlign, width and precision hold the same facts for the text conversions,
// which are padded here. Arguments must be read in the order star width, star precision, value,
// each with the type its conversion implies, or the later ones are misread.
std::u16string formatV(const std::u16string &format, va_list args)
{
    std::u16string out;
    size_t i = 0, n = format.size();
    while (i < n) {
        char16_t c = format[i];
        if (c != '%') {
            out.push_back(c);
            ++i;
            continue;
        }
        size_t start = i++;
        std::string spec = "%";
        bool leftAlign = false;
        // The cast to char drops the high byte, so the test below 0x80 is needed to keep a unit
        // such as U+012D from passing as '-'. The length modifiers get the same test.
        while (i < n && std::strchr("-+ #0'", static_cast<char>(format[i])) != nullptr &&
               format[i] < 0x80) {
            if (format[i] == '-')
                leftAlign = true;
            spec.push_back(static_cast<char>(format[i++]));
        }
        int width = -1, precision = -1;
        if (i < n && format[i] == '*') {
            width = va_arg(args, int);
            if (width < 0) {
                leftAlign = true;
                width = -width;
            }
            // snprintf is later given the value alone, so the star is replaced by its number:
            // "%*d" with a width of 8 becomes "%8d".
            spec += std::to_string(width);
            ++i;
        } else {
            int w = 0;
            bool any = false;
            while (i < n && isDigit(format[i])) {
                w = w * 10 + (format[i] - '0');
                spec.push_back(static_cast<char>(format[i++]));
                any = true;
            }
            if (any)
                width = w;
        }
        if (i < n && format[i] == '.') {
            spec.push_back('.');
            ++i;
            if (i < n && format[i] == '*') {
                precision = va_arg(args, int);
                spec += std::to_string(precision < 0 ? 0 : precision);
                ++i;
            } else {
                int p = 0;
                while (i < n && isDigit(format[i])) {
                    p = p * 10 + (format[i] - '0');
                    spec.push_back(static_cast<char>(format[i++]));
                }
                // A dot without digits means precision 0, so "%.@" inserts no text, whereas the
                // initial -1 would mean no limit.
                precision = p;
            }
        }
        // Kept out of spec because the conversion decides which modifier snprintf is given.
        std::string length;
        while (i < n && std::strchr("hlqLzjt", static_cast<char>(format[i])) != nullptr &&
               format[i] < 0x80)
            length.push_back(static_cast<char>(format[i++]));
        // The format ended inside a conversion, so the piece from the '%' on is copied as it
        // stands: "50%" comes out as "50%".
        if (i >= n) {
            out.append(format, start, n - start);
            break;
        }
        char16_t conv = format[i++];
        char buffer[512];
        switch (conv) {
        case '%':
            out.push_back('%');
            break;
        case '@': {
            CFTypeRef object = va_arg(args, CFTypeRef);
            std::u16string text;
            // A string's units are copied directly, without a trip through UTF-8; other objects
            // contribute their description.
            if (isString(object))
                text = static_cast<const XcodCFString *>(object)->chars;
            else
                appendUTF8(text, XcodCFDescribe(object));
            appendPadded(out, text, leftAlign, width, precision);
            break;
        }
        case 's': {
            // The text is read up to its terminator and decoded before the precision applies. It
            // must therefore be terminated even when a precision is given, and the limit counts
            // UTF-16 units rather than bytes.
            const char *cs = va_arg(args, const char *);
            std::u16string text;
            appendUTF8(text, cs != nullptr ? cs : "(null)");
            appendPadded(out, text, leftAlign, width, precision);
            break;
        }
        case 'S': {
            const UniChar *us = va_arg(args, const UniChar *);
            std::u16string text;
            // A null pointer adds no text here, unlike %s, which prints "(null)". Any padding
            // still applies.
            if (us != nullptr) {
                while (*us != 0)
                    text.push_back(*us++);
            }
            appendPadded(out, text, leftAlign, width, precision);
            break;
        }
        case 'C':
            // Read as int because a 16-bit argument is promoted in a variadic call. The precision
            // is passed as -1 so that it cannot cut away the single unit.
            appendPadded(out, std::u16string(1, static_cast<char16_t>(va_arg(args, int))),
                         leftAlign, width, -1);
            break;
        case 'c':
            snprintf(buffer, sizeof buffer, (spec + "c").c_str(), va_arg(args, int));
            appendUTF8(out, buffer);
            break;
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X': {
            std::string f = spec;
            // The modifier given to snprintf has to agree with the type read by va_arg. All the
            // spellings here are read as long long, so "%qd" is passed on as "%lld"; z and t are
            // read as long and passed as l.
            if (length == "ll" || length == "q" || length == "L" || length == "j") {
                f += "ll";
                f.push_back(static_cast<char>(conv));
                snprintf(buffer, sizeof buffer, f.c_str(), va_arg(args, long long));
            } else if (length == "l" || length == "z" || length == "t") {
                f += "l";
                f.push_back(static_cast<char>(conv));
                snprintf(buffer, sizeof buffer, f.c_str(), va_arg(args, long));
            } else {
                f += length; // h, hh or nothing: passed as int
                f.push_back(static_cast<char>(conv));
                snprintf(buffer, sizeof buffer, f.c_str(), va_arg(args, int));
            }
            appendUTF8(out, buffer);
            break;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            std::string f = spec;
            if (length == "L") {
                f += "L";
                f.push_back(static_cast<char>(conv));
                snprintf(buffer, sizeof buffer, f.c_str(), va_arg(args, long double));
            } else {
                // Any modifier but L is dropped, since float arguments arrive as double: "%lf" is
                // passed on as "%f".
                f.push_back(static_cast<char>(conv));
                snprintf(buffer, sizeof buffer, f.c_str(), va_arg(args, double));
            }
            appendUTF8(out, buffer);
            break;
        }
        case 'p':
            snprintf(buffer, sizeof buffer, (spec + "p").c_str(), va_arg(args, void *));
            appendUTF8(out, buffer);
            break;
        default:
            // An unknown conversion is copied literally, and no value is taken from the arguments
            // for it.
            out.append(format, start, i - start);
            break;
        }
    }
    return out;
}

// Maps the bytes of each constant to its string. The lock must be held for lookup and insertion
// alike.
struct ConstantTable {
    std::mutex lock;
    std::map<std::string, XcodCFString *> strings;
};

ConstantTable &constants()
{
    static ConstantTable *table = new ConstantTable; // never destroyed: constants live on
    return *table;
}

} // namespace

// Connects the three functions above to the string type. They cast their arguments unchecked, so
// they may be called only for objects of that type.
const XcodCFClass kXcodCFStringClass = {"CFString", stringEqual, stringHash, stringDescribe};

// Gives an empty result for an object that is not a string, so callers cannot tell that case from
// an empty string.
std::string XcodCFStringUTF8(CFStringRef s)
{
    std::string out;
    if (isString(s))
        XcodUTF8Encode(str(s)->chars.data(), str(s)->chars.size(), out, nullptr);
    return out;
}

// Strict, unlike appendUTF8: invalid UTF-8 gives null instead of being read as Mac Roman.
CFStringRef XcodCFStringCreateUTF8(const std::string &text)
{
    std::u16string chars;
    if (!XcodUTF8Decode(text.data(), text.size(), chars))
        return nullptr;
    return makeString(std::move(chars));
}

CFMutableStringRef XcodCFStringCreateMutableUTF8(const std::string &text)
{
    std::u16string chars;
    if (!XcodUTF8Decode(text.data(), text.size(), chars))
        return nullptr;
    return makeMutable(std::move(chars));
}

CFTypeID CFStringGetTypeID(void)
{
    return kXcodCFTypeString;
}

// Equal bytes give the same pointer on each call, whatever address the literal has. The lock
// covers both search and insertion, so two threads asking for a new constant cannot create two
// objects. The table keeps its own copy of the key.
CFStringRef XcodCFStringMakeConstant(const char *cStr)
{
    if (cStr == nullptr)
        return nullptr;
    ConstantTable &table = constants();
    std::lock_guard<std::mutex> lock(table.lock);
    auto it = table.strings.find(cStr);
    if (it != table.strings.end())
        return it->second;
    auto *s = new XcodCFString; // constant: not counted, never freed
    size_t length = std::strlen(cStr);
    if (!XcodUTF8Decode(cStr, length, s->chars)) {
        s->chars.clear();
        XcodEncodingDecode(reinterpret_cast<const UInt8 *>(cStr), length, kCFStringEncodingMacRoman,
                           s->chars);
    }
    noteASCII(s);
    table.strings.emplace(cStr, s);
    return s;
}

// The allocator and the final flag are ignored. Null bytes are accepted only with a count of 0,
// and bytes that fail to decode give null rather than a partial string.
CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8 *bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean)
{
    if (numBytes < 0 || (bytes == nullptr && numBytes > 0))
        return nullptr;
    std::u16string chars;
    if (!XcodEncodingDecode(bytes, static_cast<size_t>(numBytes), encoding, chars))
        return nullptr;
    return makeString(std::move(chars));
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char *cStr,
                                      CFStringEncoding encoding)
{
    if (cStr == nullptr)
        return nullptr;
    return CFStringCreateWithBytes(alloc, reinterpret_cast<const UInt8 *>(cStr),
                                   static_cast<CFIndex>(std::strlen(cStr)), encoding, false);
}

CFStringRef CFStringCreateWithPascalString(CFAllocatorRef alloc, ConstStr255Param pStr,
                                           CFStringEncoding encoding)
{
    if (pStr == nullptr)
        return nullptr;
    // The first byte holds the length and the text starts after it, so at most 255 bytes are read
    // and no terminator is needed.
    return CFStringCreateWithBytes(alloc, pStr + 1, pStr[0], encoding, false);
}

// Units are taken over unchanged, unpaired surrogates included.
CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar *chars, CFIndex numChars)
{
    if (numChars < 0 || (chars == nullptr && numChars > 0))
        return nullptr;
    std::u16string text;
    if (numChars > 0)
        text.assign(reinterpret_cast<const char16_t *>(chars), static_cast<size_t>(numChars));
    return makeString(std::move(text));
}

CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef theString)
{
    if (!isString(theString))
        return nullptr;
    // An immutable string cannot change, so a retained reference to it serves as the copy. The
    // result may be the same pointer, and it needs its own release. A mutable source has its text
    // copied, so later edits do not show in the result.
    if (!str(theString)->isMutable)
        return static_cast<CFStringRef>(CFRetain(theString));
    return makeString(std::u16string(str(theString)->chars));
}

// The range counts UTF-16 units. One that reaches past the end gives null instead of being
// shortened.
CFStringRef CFStringCreateWithSubstring(CFAllocatorRef, CFStringRef s, CFRange range)
{
    if (!isString(s) || !rangeValid(str(s), range))
        return nullptr;
    return makeString(str(s)->chars.substr(range.location, range.length));
}

CFStringRef CFStringCreateWithFormat(CFAllocatorRef, CFTypeRef, CFStringRef format, ...)
{
    if (!isString(format))
        return nullptr;
    va_list args;
    va_start(args, format);
    std::u16string text = formatV(str(format)->chars, args);
    va_end(args);
    return makeString(std::move(text));
}

// Counts UTF-16 units, so a character stored as a surrogate pair counts as 2.
CFIndex CFStringGetLength(CFStringRef theString)
{
    return isString(theString) ? static_cast<CFIndex>(str(theString)->chars.size()) : 0;
}

UniChar CFStringGetCharacterAtIndex(CFStringRef theString, CFIndex idx)
{
    // The result 0 for a bad index looks the same as a NUL unit in the text; callers who must tell
    // them apart should check the length first.
    if (!isString(theString) || idx < 0 || static_cast<size_t>(idx) >= str(theString)->chars.size())
        return 0;
    return str(theString)->chars[idx];
}

// On an invalid range the buffer is left untouched. No terminator is written, and the buffer must
// have room for range.length units.
void CFStringGetCharacters(CFStringRef theString, CFRange range, UniChar *buffer)
{
    if (!isString(theString) || buffer == nullptr || !rangeValid(str(theString), range))
        return;
    std::memcpy(buffer, str(theString)->chars.data() + range.location,
                static_cast<size_t>(range.length) * sizeof(UniChar));
}

Boolean CFStringGetCString(CFStringRef theString, char *buffer, CFIndex bufferSize,
                           CFStringEncoding encoding)
{
    if (buffer == nullptr || bufferSize <= 0)
        return false;
    std::string bytes;
    if (!isString(theString) ||
        !XcodEncodingEncode(str(theString)->chars.data(), str(theString)->chars.size(), encoding,
                            bytes) ||
        bytes.size() + 1 > static_cast<size_t>(bufferSize)) {
        buffer[0] = '\0';
        return false;
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    buffer[bytes.size()] = '\0';
    return true;
}

Boolean CFStringGetPascalString(CFStringRef theString, StringPtr buffer, CFIndex bufferSize,
                                CFStringEncoding encoding)
{
    if (buffer == nullptr || bufferSize <= 0 || !isString(theString))
        return false;
    // The length byte takes one place and can count no higher than 255: a bufferSize of 32 allows
    // 31 bytes of text, one of 300 allows 255. On failure the buffer is left as it was, unlike in
    // CFStringGetCString.
    size_t limit = static_cast<size_t>(bufferSize - 1) < 255 ? bufferSize - 1 : 255;
    std::string bytes;
    if (!XcodEncodingEncode(str(theString)->chars.data(), str(theString)->chars.size(), encoding,
                            bytes) ||
        bytes.size() > limit)
        return false;
    buffer[0] = static_cast<unsigned char>(bytes.size());
    std::memcpy(buffer + 1, bytes.data(), bytes.size());
    return true;
}

// The pointer belongs to the string and must not be freed or used after it. Null is an ordinary
// answer, for example for non-ASCII text, and the caller then has to convert with
// CFStringGetCString.
const char *CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding)
{
    if (!isString(theString) || !str(theString)->hasASCII || !encodingIsASCIICompatible(encoding))
        return nullptr;
    // Mac Japanese writes the backslash as 0x80 (0x5C is the yen sign).
    if (encoding == kCFStringEncodingMacJapanese &&
        str(theString)->ascii.find('\\') != std::string::npos)
        return nullptr;
    return str(theString)->ascii.c_str();
}

const UniChar *CFStringGetCharactersPtr(CFStringRef theString)
{
    // An edit may move the storage of a mutable string, so no pointer into it is given out.
    if (!isString(theString) || str(theString)->isMutable)
        return nullptr;
    return reinterpret_cast<const UniChar *>(str(theString)->chars.data());
}

// Returns how many UTF-16 units were converted and puts the number of bytes in usedBufLen. A short
// buffer or a character without a code stops the work early, so callers can continue from
// range.location plus the result.
CFIndex CFStringGetBytes(CFStringRef theString, CFRange range, CFStringEncoding encoding,
                         UInt8 lossByte, Boolean isExternalRepresentation, UInt8 *buffer,
                         CFIndex maxBufLen, CFIndex *usedBufLen)
{
    if (usedBufLen != nullptr)
        *usedBufLen = 0;
    if (!isString(theString) || !rangeValid(str(theString), range) || !XcodEncodingKnown(encoding))
        return 0;
    const char16_t *chars = str(theString)->chars.data() + range.location;
    size_t count = static_cast<size_t>(range.length);
    std::string out;
    // The byte order mark counts toward the bytes used but not toward the units returned.
    if (isExternalRepresentation && encoding == kCFStringEncodingUTF16) {
        const char16_t bom = 0xFEFF;
        XcodEncodingEncode(&bom, 1, encoding, out);
    }
    // Without a buffer there is no limit, which lets a caller measure the size first and convert
    // in a second call.
    size_t limit = buffer == nullptr ? SIZE_MAX : static_cast<size_t>(maxBufLen);
    size_t converted = 0;
    if (const xtext::TextTable *table = xtext::TableFor(encoding)) {
        // Up to each character without a code; the loss byte stands for it when there is one.
        while (converted < count) {
            xtext::CodecResult r =
                xtext::Encode(*table, reinterpret_cast<const UniChar *>(chars) + converted,
                              count - converted, xtext::kEncodeExact, limit - out.size(), out);
            converted += r.consumed;
            // Only an unencodable character with a usable loss byte and room for it goes on. With
            // '?' as loss byte and three characters of which the middle one has no code, the first
            // round takes one, '?' replaces the second, and the next round takes the third.
            if (r.status == noErr || r.status == kTECOutputBufferFullStatus || lossByte == 0 ||
                out.size() + 1 > limit)
                break;
            out.push_back(static_cast<char>(lossByte));
            // Steps over a whole surrogate pair, so one loss byte replaces one character and not
            // each half.
            converted += unitsAt(chars + converted, count - converted);
        }
    } else {
        // Tries the whole range at once. If that fails or does not fit, the loop below goes
        // character by character, so that what does fit is still delivered.
        std::string whole;
        if (XcodEncodingEncode(chars, count, encoding, whole) &&
            out.size() + whole.size() <= limit) {
            out += whole;
            converted = count;
        }
        while (converted < count) {
            size_t unit = unitsAt(chars + converted, count - converted);
            std::string piece;
            if (!XcodEncodingEncode(chars + converted, unit, encoding, piece)) {
                if (lossByte == 0)
                    break;
                piece.assign(1, static_cast<char>(lossByte));
            }
            // A character goes in whole or not at all. For "a" and two e-acutes in UTF-8 with a
            // limit of 4, the pieces take 1 and 2 bytes and the third would reach 5, so 2 units
            // and 3 bytes are reported.
            if (out.size() + piece.size() > limit)
                break;
            out += piece;
            converted += unit;
        }
    }
    if (buffer != nullptr)
        std::memcpy(buffer, out.data(), out.size());
    if (usedBufLen != nullptr)
        *usedBufLen = static_cast<CFIndex>(out.size());
    return static_cast<CFIndex>(converted);
}

// An upper bound for the text alone; a C string terminator comes on top.
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding)
{
    switch (encoding) {
    case kCFStringEncodingUTF8:
        // A single unit needs at most 3 bytes in UTF-8. A surrogate pair needs 4 for its two
        // units, which is within the 6 allowed.
        return length * 3;
    case kCFStringEncodingUTF16:
    case kCFStringEncodingUTF16BE:
    case kCFStringEncodingUTF16LE:
        return length * 2;
    case kCFStringEncodingUTF32:
    case kCFStringEncodingUTF32BE:
    case kCFStringEncodingUTF32LE:
        return length * 4;
    case kCFStringEncodingMacJapanese:
    case kCFStringEncodingMacChineseTrad:
    case kCFStringEncodingMacKorean:
    case kCFStringEncodingMacChineseSimp:
        return length * 2;
    default:
        return length;
    }
}

// The name must match an entry exactly, case included. A missing or unknown name selects Mac
// Roman.
CFStringEncoding CFStringGetSystemEncoding(void)
{
    static const struct {
        const char *name;
        CFStringEncoding encoding;
    } kNames[] = {{"macroman", kCFStringEncodingMacRoman},
                  {"macjapanese", kCFStringEncodingMacJapanese},
                  {"macchinesetrad", kCFStringEncodingMacChineseTrad},
                  {"mackorean", kCFStringEncodingMacKorean},
                  {"macchinesesimp", kCFStringEncodingMacChineseSimp}};
    const char *name = XPSystemEncodingName();
    if (name != nullptr) {
        for (const auto &entry : kNames) {
            if (std::strcmp(entry.name, name) == 0)
                return entry.encoding;
        }
    }
    return kCFStringEncodingMacRoman;
}

Boolean CFStringIsEncodingAvailable(CFStringEncoding encoding)
{
    return XcodEncodingKnown(encoding);
}

CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFStringCompareFlags flags)
{
    // Gives non-strings a place in the order: they sort before any string and equal each other.
    if (!isString(a) || !isString(b))
        return isString(a) ? kCFCompareGreaterThan
                           : (isString(b) ? kCFCompareLessThan : kCFCompareEqualTo);
    return compareChars(str(a)->chars.data(), str(a)->chars.size(), str(b)->chars.data(),
                        str(b)->chars.size(), flags);
}

CFRange CFStringFind(CFStringRef theString, CFStringRef stringToFind, CFStringCompareFlags flags)
{
    CFRange none = {kCFNotFound, 0};
    if (!isString(theString) || !isString(stringToFind))
        return none;
    const std::u16string &hay = str(theString)->chars;
    const std::u16string &needle = str(stringToFind)->chars;
    // Besides rejecting an empty needle, this keeps the unsigned subtraction for last from
    // wrapping when the needle is longer than the text.
    if (needle.empty() || needle.size() > hay.size())
        return none;
    bool fold = (flags & kCFCompareCaseInsensitive) != 0;
    bool backwards = (flags & kCFCompareBackwards) != 0;
    bool anchored = (flags & kCFCompareAnchored) != 0;
    size_t last = hay.size() - needle.size();
    // An anchored search tests one position only: the start, or with the backwards flag the last
    // place where the needle fits.
    if (anchored) {
        size_t at = backwards ? last : 0;
        if (matchAt(hay, at, needle, fold))
            return CFRangeMake(static_cast<CFIndex>(at), static_cast<CFIndex>(needle.size()));
        return none;
    }
    // last is itself a valid start, hence the inclusive bound. For "ab" in "abcab" last is 3; a
    // backwards search tests 3 first and finds it, a forward one finds 0.
    for (size_t k = 0; k <= last; ++k) {
        size_t at = backwards ? last - k : k;
        if (matchAt(hay, at, needle, fold))
            return CFRangeMake(static_cast<CFIndex>(at), static_cast<CFIndex>(needle.size()));
    }
    return none;
}

Boolean CFStringHasPrefix(CFStringRef theString, CFStringRef prefix)
{
    // CFStringFind reports an empty needle as not found, so the empty prefix is answered here.
    // Length 0 also comes back for a non-string, which is why both types are checked.
    if (CFStringGetLength(prefix) == 0)
        return isString(prefix) && isString(theString);
    return CFStringFind(theString, prefix, kCFCompareAnchored).location == 0;
}

// Treats an empty suffix as CFStringHasPrefix does an empty prefix. Otherwise any location found
// is the end of the text, because the search is anchored backwards.
Boolean CFStringHasSuffix(CFStringRef theString, CFStringRef suffix)
{
    if (CFStringGetLength(suffix) == 0)
        return isString(suffix) && isString(theString);
    return CFStringFind(theString, suffix, kCFCompareAnchored | kCFCompareBackwards).location !=
           kCFNotFound;
}

// The CFIndex argument is ignored, so it puts no limit on the length.
CFMutableStringRef CFStringCreateMutable(CFAllocatorRef, CFIndex)
{
    return makeMutable(std::u16string());
}

CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef, CFIndex, CFStringRef theString)
{
    if (!isString(theString))
        return nullptr;
    return makeMutable(std::u16string(str(theString)->chars));
}

namespace
{
// Guards each editing call below; when it fails, the edit is silently skipped. Without it, an edit
// could alter text shared by CFStringCreateCopy or leave the ASCII copy out of date.
bool writable(CFMutableStringRef s)
{
    return isString(s) && s->isMutable;
}
} // namespace

void CFStringAppend(CFMutableStringRef theString, CFStringRef appendedString)
{
    // The temporary copy keeps source and target apart when a string is appended to itself.
    // Insertion and replacement copy for the same reason.
    if (writable(theString) && isString(appendedString))
        theString->chars += std::u16string(str(appendedString)->chars);
}

void CFStringAppendCharacters(CFMutableStringRef theString, const UniChar *chars, CFIndex numChars)
{
    if (writable(theString) && chars != nullptr && numChars > 0)
        theString->chars.append(reinterpret_cast<const char16_t *>(chars),
                                static_cast<size_t>(numChars));
}

void CFStringAppendCString(CFMutableStringRef theString, const char *cStr,
                           CFStringEncoding encoding)
{
    if (!writable(theString) || cStr == nullptr)
        return;
    std::u16string chars;
    // Text that fails to decode adds nothing, even if some units were produced before the failure.
    if (XcodEncodingDecode(reinterpret_cast<const UInt8 *>(cStr), std::strlen(cStr), encoding,
                           chars))
        theString->chars += chars;
}

void CFStringAppendPascalString(CFMutableStringRef theString, ConstStr255Param pStr,
                                CFStringEncoding encoding)
{
    if (!writable(theString) || pStr == nullptr)
        return;
    std::u16string chars;
    if (XcodEncodingDecode(pStr + 1, pStr[0], encoding, chars))
        theString->chars += chars;
}

void CFStringAppendFormat(CFMutableStringRef theString, CFTypeRef, CFStringRef format, ...)
{
    if (!writable(theString) || !isString(format))
        return;
    va_list args;
    va_start(args, format);
    // The text is complete before the target changes, so the target may itself be the format or
    // one of the arguments.
    std::u16string text = formatV(str(format)->chars, args);
    va_end(args);
    theString->chars += text;
}

void CFStringInsert(CFMutableStringRef s, CFIndex idx, CFStringRef insertedStr)
{
    // An index equal to the length is allowed and inserts at the end.
    if (!writable(s) || !isString(insertedStr) || idx < 0 ||
        static_cast<size_t>(idx) > s->chars.size())
        return;
    s->chars.insert(static_cast<size_t>(idx), std::u16string(str(insertedStr)->chars));
}

void CFStringDelete(CFMutableStringRef theString, CFRange range)
{
    // The range must lie wholly inside the text; otherwise nothing is deleted, not even the part
    // that overlaps.
    if (writable(theString) && rangeValid(theString, range))
        theString->chars.erase(range.location, range.length);
}

void CFStringReplaceAll(CFMutableStringRef theString, CFStringRef replacement)
{
    if (writable(theString) && isString(replacement))
        theString->chars = std::u16string(str(replacement)->chars);
}
