// Text encodings of CFString: the Unicode forms and ASCII by hand, the Mac system encodings and the
// Latin ones through the layer's codec (the tables generated from the Mac's mapping tables). A
// conversion is exact or fails; decomposed text is composed first.
#include "CFInternal.h"

#include <CarbonCore/Text/TextCodec.h>

namespace
{

// Appends to out without clearing it. An odd length fails before anything is appended. Surrogates
// are not checked, so an unpaired one passes into the string as it stands. The bigEndian argument
// is only the default order when detectBOM is set.
bool decodeUTF16(const UInt8 *bytes, size_t length, bool bigEndian, bool detectBOM,
                 std::u16string &out)
{
    if (length % 2 != 0)
        return false;
    size_t i = 0;
    // A mark overrides the caller's byte order and is skipped. With detectBOM false it is decoded
    // like other text and stays in the string as U+FEFF.
    if (detectBOM && length >= 2) {
        if (bytes[0] == 0xFF && bytes[1] == 0xFE) {
            bigEndian = false;
            i = 2;
        } else if (bytes[0] == 0xFE && bytes[1] == 0xFF) {
            bigEndian = true;
            i = 2;
        }
    }
    // The bytes 20 AC give 0x20AC in big-endian order and 0xAC20 in little-endian order. The even
    // length checked above keeps i + 1 in range.
    for (; i < length; i += 2)
        out.push_back(bigEndian ? static_cast<char16_t>((bytes[i] << 8) | bytes[i + 1])
                                : static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return true;
}

// Cannot fail: each unit is written unchanged, unpaired surrogates included, and no byte-order
// mark is added.
void encodeUTF16(const char16_t *chars, size_t length, bool bigEndian, std::string &out)
{
    for (size_t i = 0; i < length; ++i) {
        char hi = static_cast<char>(chars[i] >> 8), lo = static_cast<char>(chars[i] & 0xFF);
        out.push_back(bigEndian ? hi : lo);
        out.push_back(bigEndian ? lo : hi);
    }
}

// Expects a value up to 0x10FFFF that is not a surrogate; both decoders check this before calling.
// U+1F600 less 0x10000 is 0xF600, whose top ten bits (0x3D) give D83D and low ten bits (0x200)
// give DE00.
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
        // The casts come before the shifts because a byte promotes to signed int, where a value of
        // 0x80 or more shifted by 24 would reach the sign bit.
        return be ? (UInt32(bytes[at]) << 24) | (UInt32(bytes[at + 1]) << 16) |
                        (UInt32(bytes[at + 2]) << 8) | bytes[at + 3]
                  : (UInt32(bytes[at + 3]) << 24) | (UInt32(bytes[at + 2]) << 16) |
                        (UInt32(bytes[at + 1]) << 8) | bytes[at];
    };
    // The mark is tried in both orders: 00 00 FE FF selects big-endian, FF FE 00 00 little-endian.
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
        // Surrogates are no characters of their own in UTF-32, and a value above 0x10FFFF has no
        // surrogate pair. Characters before the bad one are already in out when this fails.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        appendScalar(out, c);
    }
    return true;
}

// Unlike encodeUTF16 this can fail, since an unpaired surrogate has no UTF-32 form.
bool encodeUTF32(const char16_t *chars, size_t length, bool bigEndian, std::string &out)
{
    for (size_t i = 0; i < length; ++i) {
        UInt32 c = chars[i];
        // The length test must precede the look at the next unit; a high surrogate at the very end
        // then falls through to the failing branch. D83D DE00 joins as 0x10000 + 0xF400 + 0x200 =
        // 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && chars[i + 1] >= 0xDC00 &&
            chars[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (chars[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            return false;
        }
        for (int k = 0; k < 4; ++k) {
            // For k from 0 to 3 the shifts run 24, 16, 8, 0 in big-endian order and 0, 8, 16, 24
            // in little-endian order.
            int shift = bigEndian ? 24 - 8 * k : 8 * k;
            out.push_back(static_cast<char>((c >> shift) & 0xFF));
        }
    }
    return true;
}

} // namespace

// Strict decoding that stops at the first malformed sequence, leaving the text before it in out.
// Input is bounded by length, so a zero byte is an ordinary character. A leading byte-order mark
// is kept here; XcodEncodingDecode strips it beforehand.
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
        // min is the smallest value that needs a sequence of this length. It rejects overlong
        // forms: C0 80 decodes to 0, below 0x80.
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
            // Reached by a continuation byte with no lead byte (80 to BF) and by F8 to FF.
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            // Checks the bound before reading, so a sequence cut off by the end of the input fails
            // without reading past it.
            if (i + k >= length || (s[i + k] & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            c = (c << 6) | (s[i + k] & 0x3F);
        }
        // The upper limit is needed because a four-byte sequence can carry values up to 0x1FFFFF.
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        appendScalar(out, c);
        i += extra + 1;
    }
    return true;
}

// Always produces output for the whole input. Unpaired surrogates are replaced and reported only
// through lossless, which may be null when the caller does not care.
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
            // U+00E9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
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

// The cases listed are those the decode and encode switches below handle without a table, so the
// three must be kept in step. kCFStringEncodingUnicode has the same value as UTF16 and needs no
// case of its own.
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
        return xtext::TableFor(encoding) != nullptr;
    }
}

// Appends to out. A false result can leave part of the text there, so out is meaningful only on
// true.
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
    // Without a mark the bytes are taken as little-endian. The BE and LE variants fix the order
    // and keep a leading mark as text.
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
    default: {
        const xtext::TextTable *table = xtext::TableFor(encoding);
        return table != nullptr && xtext::DecodeAll(*table, bytes, length, out);
    }
    }
}

// Appends like the decoder and likewise may leave partial output on failure. For UTF-8 a false
// result comes with complete output in which unpaired surrogates were replaced.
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
    // The plain form is written little-endian with no mark, which is the order the decoder assumes
    // when it finds none.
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
    default: {
        // An encoding with no table fails here; the null test has to come before the table is
        // dereferenced.
        const xtext::TextTable *table = xtext::TableFor(encoding);
        return table != nullptr &&
               xtext::EncodeAll(*table, reinterpret_cast<const UniChar *>(chars), length, out);
    }
    }
}
