// Text encodings of CFString: the Unicode forms and ASCII by hand, the Mac and Windows single- and
// double-byte encodings through iconv. Mac Roman is glibc's MACINTOSH; Mac Japanese is CP932 (the
// Shift-JIS family with ASCII kept as ASCII) plus the Mac's own single bytes 0xA0, 0xFD-0xFF; Mac
// Chinese (traditional) is BIG5, Mac Korean CP949 (a superset of EUC-KR), Mac Chinese (simplified)
// GB2312. A conversion is exact or fails: every encoded text is decoded again and compared.
#include "CFInternal.h"

#include <cerrno>
#include <iconv.h>
#include <map>
#include <mutex>
#include <utility>

namespace
{

const char *iconvName(CFStringEncoding encoding)
{
    switch (encoding) {
    case kCFStringEncodingMacRoman:
        return "MACINTOSH";
    case kCFStringEncodingMacJapanese:
        return "CP932";
    case kCFStringEncodingMacChineseTrad:
        return "BIG5";
    case kCFStringEncodingMacKorean:
        return "CP949";
    case kCFStringEncodingMacChineseSimp:
        return "GB2312";
    case kCFStringEncodingWindowsLatin1:
        return "CP1252";
    case kCFStringEncodingISOLatin1:
        return "ISO-8859-1";
    default:
        return nullptr;
    }
}

// One converter per (encoding, direction), kept for the process and used under the lock.
std::mutex gIconvLock;

std::map<std::pair<CFStringEncoding, bool>, iconv_t> &converters()
{
    static auto *table = new std::map<std::pair<CFStringEncoding, bool>, iconv_t>; // lives on
    return *table;
}

iconv_t converter(CFStringEncoding encoding, bool toUnicode)
{
    auto key = std::make_pair(encoding, toUnicode);
    auto it = converters().find(key);
    if (it != converters().end())
        return it->second;
    const char *name = iconvName(encoding);
    if (name == nullptr)
        return reinterpret_cast<iconv_t>(-1);
    iconv_t cd = toUnicode ? iconv_open("UTF-16LE", name) : iconv_open(name, "UTF-16LE");
    if (cd != reinterpret_cast<iconv_t>(-1))
        converters()[key] = cd;
    return cd;
}

// Runs iconv over a whole input; false on any invalid, incomplete or unconvertible input.
bool runIconv(CFStringEncoding encoding, bool toUnicode, const char *in, size_t inLength,
              std::string &out)
{
    std::lock_guard<std::mutex> lock(gIconvLock);
    iconv_t cd = converter(encoding, toUnicode);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char *inPtr = const_cast<char *>(in);
    size_t inLeft = inLength;
    char buffer[1024];
    while (inLeft > 0) {
        char *outPtr = buffer;
        size_t outLeft = sizeof buffer;
        size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(buffer, sizeof buffer - outLeft);
        if (rc == static_cast<size_t>(-1) && errno != E2BIG)
            return false;
    }
    char *outPtr = buffer;
    size_t outLeft = sizeof buffer;
    if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1))
        return false;
    out.append(buffer, sizeof buffer - outLeft);
    return true;
}

bool iconvDecode(CFStringEncoding encoding, const UInt8 *bytes, size_t length, std::u16string &out)
{
    std::string utf16;
    if (!runIconv(encoding, true, reinterpret_cast<const char *>(bytes), length, utf16))
        return false;
    for (size_t i = 0; i + 1 < utf16.size(); i += 2)
        out.push_back(static_cast<char16_t>(static_cast<UInt8>(utf16[i]) |
                                            (static_cast<UInt8>(utf16[i + 1]) << 8)));
    return true;
}

bool iconvEncode(CFStringEncoding encoding, const char16_t *chars, size_t length, std::string &out)
{
    std::string utf16;
    utf16.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        utf16.push_back(static_cast<char>(chars[i] & 0xFF));
        utf16.push_back(static_cast<char>(chars[i] >> 8));
    }
    std::string encoded;
    if (!runIconv(encoding, false, utf16.data(), utf16.size(), encoded))
        return false;
    // Exact only: a best-fit mapping (e.g. YEN SIGN to 0x5C) does not come back the same.
    std::u16string back;
    if (!iconvDecode(encoding, reinterpret_cast<const UInt8 *>(encoded.data()), encoded.size(),
                     back) ||
        back.size() != length || back.compare(0, length, chars, length) != 0)
        return false;
    out += encoded;
    return true;
}

// Mac Japanese: CP932 plus the single bytes the Mac adds.
struct MacExtra {
    UInt8 byte;
    char16_t ch;
};
const MacExtra kJapaneseExtras[] = {{0xA0, 0x00A0}, {0xFD, 0x00A9}, {0xFE, 0x2122}, {0xFF, 0x2026}};

bool isSJISLead(UInt8 b)
{
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

bool japaneseDecode(const UInt8 *bytes, size_t length, std::u16string &out)
{
    size_t runStart = 0, i = 0;
    while (i < length) {
        UInt8 b = bytes[i];
        if (isSJISLead(b)) {
            i += 2;
            continue;
        }
        const MacExtra *extra = nullptr;
        for (const MacExtra &e : kJapaneseExtras)
            if (e.byte == b)
                extra = &e;
        if (extra == nullptr) {
            ++i;
            continue;
        }
        if (!iconvDecode(kCFStringEncodingMacJapanese, bytes + runStart, i - runStart, out))
            return false;
        out.push_back(extra->ch);
        runStart = ++i;
    }
    if (i > length)
        return false; // a lead byte without its trail byte
    return iconvDecode(kCFStringEncodingMacJapanese, bytes + runStart, length - runStart, out);
}

bool japaneseEncode(const char16_t *chars, size_t length, std::string &out)
{
    size_t runStart = 0;
    for (size_t i = 0; i < length; ++i) {
        const MacExtra *extra = nullptr;
        for (const MacExtra &e : kJapaneseExtras)
            if (e.ch == chars[i] && e.ch != 0x2026) // the ellipsis has its double-byte form
                extra = &e;
        if (extra == nullptr)
            continue;
        if (!iconvEncode(kCFStringEncodingMacJapanese, chars + runStart, i - runStart, out))
            return false;
        out.push_back(static_cast<char>(extra->byte));
        runStart = i + 1;
    }
    return iconvEncode(kCFStringEncodingMacJapanese, chars + runStart, length - runStart, out);
}

bool decodeUTF16(const UInt8 *bytes, size_t length, bool bigEndian, bool detectBOM,
                 std::u16string &out)
{
    if (length % 2 != 0)
        return false;
    size_t i = 0;
    if (detectBOM && length >= 2) {
        if (bytes[0] == 0xFF && bytes[1] == 0xFE) {
            bigEndian = false;
            i = 2;
        } else if (bytes[0] == 0xFE && bytes[1] == 0xFF) {
            bigEndian = true;
            i = 2;
        }
    }
    for (; i < length; i += 2)
        out.push_back(bigEndian ? static_cast<char16_t>((bytes[i] << 8) | bytes[i + 1])
                                : static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return true;
}

void encodeUTF16(const char16_t *chars, size_t length, bool bigEndian, std::string &out)
{
    for (size_t i = 0; i < length; ++i) {
        char hi = static_cast<char>(chars[i] >> 8), lo = static_cast<char>(chars[i] & 0xFF);
        out.push_back(bigEndian ? hi : lo);
        out.push_back(bigEndian ? lo : hi);
    }
}

void appendScalar(std::u16string &out, UInt32 c)
{
    if (c >= 0x10000) {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(c));
    }
}

bool decodeUTF32(const UInt8 *bytes, size_t length, bool bigEndian, bool detectBOM,
                 std::u16string &out)
{
    if (length % 4 != 0)
        return false;
    size_t i = 0;
    auto read = [&](size_t at, bool be) {
        return be ? (UInt32(bytes[at]) << 24) | (UInt32(bytes[at + 1]) << 16) |
                        (UInt32(bytes[at + 2]) << 8) | bytes[at + 3]
                  : (UInt32(bytes[at + 3]) << 24) | (UInt32(bytes[at + 2]) << 16) |
                        (UInt32(bytes[at + 1]) << 8) | bytes[at];
    };
    if (detectBOM && length >= 4) {
        if (read(0, true) == 0xFEFF) {
            bigEndian = true;
            i = 4;
        } else if (read(0, false) == 0xFEFF) {
            bigEndian = false;
            i = 4;
        }
    }
    for (; i < length; i += 4) {
        UInt32 c = read(i, bigEndian);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        appendScalar(out, c);
    }
    return true;
}

bool encodeUTF32(const char16_t *chars, size_t length, bool bigEndian, std::string &out)
{
    for (size_t i = 0; i < length; ++i) {
        UInt32 c = chars[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && chars[i + 1] >= 0xDC00 &&
            chars[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (chars[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            return false;
        }
        for (int k = 0; k < 4; ++k) {
            int shift = bigEndian ? 24 - 8 * k : 8 * k;
            out.push_back(static_cast<char>((c >> shift) & 0xFF));
        }
    }
    return true;
}

} // namespace

bool XcodUTF8Decode(const char *text, size_t length, std::u16string &out)
{
    const UInt8 *s = reinterpret_cast<const UInt8 *>(text);
    size_t i = 0;
    while (i < length) {
        UInt8 b = s[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        int extra;
        UInt32 c, min;
        if ((b & 0xE0) == 0xC0) {
            extra = 1;
            c = b & 0x1F;
            min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2;
            c = b & 0x0F;
            min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3;
            c = b & 0x07;
            min = 0x10000;
        } else {
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= length || (s[i + k] & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (s[i + k] & 0x3F);
        }
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        appendScalar(out, c);
        i += extra + 1;
    }
    return true;
}

void XcodUTF8Encode(const char16_t *chars, size_t length, std::string &out, bool *lossless)
{
    if (lossless != nullptr)
        *lossless = true;
    for (size_t i = 0; i < length; ++i) {
        UInt32 c = chars[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && chars[i + 1] >= 0xDC00 &&
            chars[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (chars[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
            if (lossless != nullptr)
                *lossless = false;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
}

bool XcodEncodingKnown(CFStringEncoding encoding)
{
    switch (encoding) {
    case kCFStringEncodingASCII:
    case kCFStringEncodingUTF8:
    case kCFStringEncodingUTF16:
    case kCFStringEncodingUTF16BE:
    case kCFStringEncodingUTF16LE:
    case kCFStringEncodingUTF32:
    case kCFStringEncodingUTF32BE:
    case kCFStringEncodingUTF32LE:
        return true;
    default:
        return iconvName(encoding) != nullptr;
    }
}

bool XcodEncodingDecode(const UInt8 *bytes, size_t length, CFStringEncoding encoding,
                        std::u16string &out)
{
    switch (encoding) {
    case kCFStringEncodingASCII:
        for (size_t i = 0; i < length; ++i) {
            if (bytes[i] >= 0x80)
                return false;
            out.push_back(bytes[i]);
        }
        return true;
    case kCFStringEncodingUTF8:
        // A leading byte-order mark is not part of the text.
        if (length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
            bytes += 3;
            length -= 3;
        }
        return XcodUTF8Decode(reinterpret_cast<const char *>(bytes), length, out);
    case kCFStringEncodingUTF16:
        return decodeUTF16(bytes, length, false, true, out);
    case kCFStringEncodingUTF16BE:
        return decodeUTF16(bytes, length, true, false, out);
    case kCFStringEncodingUTF16LE:
        return decodeUTF16(bytes, length, false, false, out);
    case kCFStringEncodingUTF32:
        return decodeUTF32(bytes, length, false, true, out);
    case kCFStringEncodingUTF32BE:
        return decodeUTF32(bytes, length, true, false, out);
    case kCFStringEncodingUTF32LE:
        return decodeUTF32(bytes, length, false, false, out);
    case kCFStringEncodingMacJapanese:
        return japaneseDecode(bytes, length, out);
    default:
        return iconvDecode(encoding, bytes, length, out);
    }
}

bool XcodEncodingEncode(const char16_t *chars, size_t length, CFStringEncoding encoding,
                        std::string &out)
{
    switch (encoding) {
    case kCFStringEncodingASCII:
        for (size_t i = 0; i < length; ++i) {
            if (chars[i] >= 0x80)
                return false;
            out.push_back(static_cast<char>(chars[i]));
        }
        return true;
    case kCFStringEncodingUTF8: {
        bool lossless;
        XcodUTF8Encode(chars, length, out, &lossless);
        return lossless;
    }
    case kCFStringEncodingUTF16:
    case kCFStringEncodingUTF16LE:
        encodeUTF16(chars, length, false, out);
        return true;
    case kCFStringEncodingUTF16BE:
        encodeUTF16(chars, length, true, out);
        return true;
    case kCFStringEncodingUTF32:
    case kCFStringEncodingUTF32LE:
        return encodeUTF32(chars, length, false, out);
    case kCFStringEncodingUTF32BE:
        return encodeUTF32(chars, length, true, out);
    case kCFStringEncodingMacJapanese:
        return japaneseEncode(chars, length, out);
    default:
        return iconvEncode(encoding, chars, length, out);
    }
}
