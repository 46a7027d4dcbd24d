// Unicode normalization with utf8proc: composition for the codec, on-disk names as catalog names
// (bytes that are not UTF-8 escaped as surrogates) and the HFS Plus name keys of the name rules.
#include <CarbonCore/TextNormalize.h>
#include "TextTables.h"

#include <algorithm>
#include <cstdlib>
#include <utf8proc.h>

namespace xtext
{

namespace
{

// UTF8PROC_COMPOSE is set in each form, so the result comes back composed whichever case is
// chosen. kComposeCompatible adds compatibility mappings (NFKC), and kStripMarks also drops
// combining marks, so that é becomes plain e.
utf8proc_option_t OptionsOf(NormalizeForm form)
{
    int options = UTF8PROC_STABLE | UTF8PROC_COMPOSE;
    switch (form) {
    case kCompose:
        break;
    case kComposeCompatible:
        options |= UTF8PROC_COMPAT;
        break;
    case kStripMarks:
        options |= UTF8PROC_COMPAT | UTF8PROC_STRIPMARK;
        break;
    }
    return (utf8proc_option_t)options;
}

// utf8proc over UTF-8; false when it refuses the text.
bool MapUTF8(const std::string &in, utf8proc_option_t options, std::string &out)
{
    // utf8proc_map allocates the result with malloc and leaves it to the caller, hence the free
    // below. On a negative return there is nothing to free and `out` keeps its old value. The
    // length is passed explicitly, so a zero unit inside the text does not end it.
    utf8proc_uint8_t *mapped = nullptr;
    utf8proc_ssize_t n = utf8proc_map((const utf8proc_uint8_t *)in.data(),
                                      (utf8proc_ssize_t)in.size(), &mapped, options);
    if (n < 0)
        return false;
    out.assign((const char *)mapped, (size_t)n);
    free(mapped);
    return true;
}

// A lone surrogate is still written here, as a three-byte form that utf8proc_map then refuses as
// invalid UTF-8. Normalize and Decomposed rely on that refusal to leave such text unchanged.
std::string ToUTF8(const std::u32string &text)
{
    std::string out;
    utf8proc_uint8_t buffer[4];
    for (char32_t cp : text)
        out.append((const char *)buffer,
                   (size_t)utf8proc_encode_char((utf8proc_int32_t)cp, buffer));
    return out;
}

std::u32string FromUTF8(const std::string &text)
{
    std::u32string out;
    const utf8proc_uint8_t *s = (const utf8proc_uint8_t *)text.data();
    utf8proc_ssize_t left = (utf8proc_ssize_t)text.size();
    while (left > 0) {
        utf8proc_int32_t cp;
        utf8proc_ssize_t n = utf8proc_iterate(s, left, &cp);
        if (n <= 0)
            break; // utf8proc wrote it, so this does not happen
        out.push_back((char32_t)cp);
        s += n;
        left -= n;
    }
    return out;
}

} // namespace

// Appends to `out` without clearing it, and stops with false at the first unpaired surrogate,
// keeping what it had appended by then. NameKey and LikelySpellings pass one character at a time,
// so for them a failure appends nothing.
bool CodePoints(const UniChar *chars, size_t length, std::u32string &out)
{
    for (size_t i = 0; i < length; i++) {
        char32_t c = chars[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && chars[i + 1] >= 0xDC00 &&
            chars[i + 1] <= 0xDFFF) {
            // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (chars[i + 1] - 0xDC00);
            i++;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            return false;
        }
        out.push_back(c);
    }
    return true;
}

// The reverse of the pairing in CodePoints: U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D
// give D83D and whose low ten bits 0x200 give DE00. A lone surrogate is below 0x10000 and passes
// through as it is, which keeps escaped bytes intact.
void AppendUTF16(std::u16string &out, char32_t cp)
{
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back((char16_t)(0xD800 + (cp >> 10)));
        out.push_back((char16_t)(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back((char16_t)cp);
    }
}

// Text that utf8proc refuses comes back whole and unchanged, so a single escaped byte in a name
// leaves all of it unnormalized.
std::u32string Normalize(const std::u32string &text, NormalizeForm form)
{
    std::string mapped;
    if (!MapUTF8(ToUTF8(text), OptionsOf(form), mapped))
        return text;
    return FromUTF8(mapped);
}

namespace
{

// One UTF-8 sequence at s[i], advancing i; -1 (i unmoved) where the bytes there are not valid
// UTF-8 (a bad lead or trail byte, a short, overlong or surrogate form, or beyond U+10FFFF).
long DecodeOne(const std::string &s, size_t &i)
{
    unsigned char c = (unsigned char)s[i];
    if (c < 0x80) {
        i++;
        return c;
    }
    // n is the number of trail bytes after the lead; a stray trail byte such as 0x82 matches no
    // pattern and gives -1.
    int n = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (n < 0 || i + (size_t)n >= s.size())
        return -1;
    // The mask keeps the lead's payload: 5, 4 or 3 bits for n = 1, 2 or 3. E2 82 AC starts as 2,
    // becomes 0x82 and ends as 0x20AC.
    long cp = c & (0x3F >> n);
    for (int k = 1; k <= n; k++) {
        unsigned char d = (unsigned char)s[i + k];
        if ((d & 0xC0) != 0x80)
            return -1;
        cp = (cp << 6) | (d & 0x3F);
    }
    // Indexed by n, the smallest value that needs that many trail bytes. C0 AF decodes to 0x2F,
    // below 0x80, and is refused as overlong.
    static const long minimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return -1;
    i += (size_t)n + 1;
    return cp;
}

// The ranges an HFS Plus volume stores as they are, not decomposed.
bool KeptWhole(char32_t cp)
{
    // U+2126 (ohm sign) falls in the first range, so it is not turned into U+03A9 as canonical
    // decomposition would do.
    return (cp >= 0x2000 && cp <= 0x2FFF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
           (cp >= 0x2F800 && cp <= 0x2FAFF);
}

// The text canonically decomposed, but for the ranges kept whole.
std::u32string Decomposed(const std::u32string &text)
{
    const utf8proc_option_t options = (utf8proc_option_t)(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE);
    std::u32string out, run;
    // Decomposes the text gathered since the last kept character. Flushing before each kept
    // character preserves the order, and combining marks are never reordered across it.
    auto flush = [&] {
        if (run.empty())
            return;
        std::string mapped;
        if (MapUTF8(ToUTF8(run), options, mapped))
            out += FromUTF8(mapped);
        else
            out += run;
        run.clear();
    };
    for (char32_t cp : text) {
        if (KeptWhole(cp)) {
            flush();
            out.push_back(cp);
        } else {
            run.push_back(cp);
        }
    }
    flush();
    return out;
}

UInt16 Compared(UInt16 unit)
{
    const UInt16 *page = kNameComparePages[unit >> 8];
    return page != nullptr ? page[unit & 0xFF] : unit;
}

} // namespace

// A failed sequence costs one byte, and decoding resumes at the next: E2 82 41 becomes DCE2 DC82
// 0041. Only bytes from 0x80 up can fail, so escapes lie in DC80 to DCFF, the range NameToBytes
// turns back into bytes.
std::u16string NameFromBytes(const std::string &bytes)
{
    std::u16string out;
    for (size_t i = 0; i < bytes.size();) {
        long cp = DecodeOne(bytes, i);
        if (cp < 0)
            out.push_back((char16_t)(0xDC00 + (unsigned char)bytes[i++]));
        else
            AppendUTF16(out, (char32_t)cp);
    }
    return out;
}

// Returns false for an unpaired surrogate that is no escape, and for escapes that do not survive
// the round trip: DCC3 DCA9 would write C3 A9, which reads back as é. `out` may hold partial bytes
// after a failure.
bool NameToBytes(const UniChar *name, size_t length, std::string *out)
{
    out->clear();
    bool escaped = false;
    for (size_t i = 0; i < length; i++) {
        char32_t c = name[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && name[i + 1] >= 0xDC00 &&
            name[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (name[i + 1] - 0xDC00);
            i++;
        } else if (c >= 0xDC80 && c <= 0xDCFF) {
            out->push_back((char)(c - 0xDC00));
            escaped = true;
            continue;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            return false;
        }
        out->append(ToUTF8(std::u32string(1, c)));
    }
    // Escaped bytes that join into valid UTF-8 would read back as other text.
    return !escaped || NameFromBytes(*out) == std::u16string(name, name + length);
}

// Names are equal under the volume's rules when their keys are equal. Decomposition comes first,
// so composed and decomposed é give the same key; unpaired surrogates are carried over unit by
// unit, since utf8proc would refuse the run around them.
std::u16string NameKey(const UniChar *name, size_t length, bool caseSensitive)
{
    std::u16string units;
    std::u32string run; // well-formed text since the last unpaired surrogate
    auto flush = [&] {
        for (char32_t cp : Decomposed(run))
            AppendUTF16(units, cp);
        run.clear();
    };
    for (size_t i = 0; i < length; i++) {
        size_t unit = (name[i] >= 0xD800 && name[i] <= 0xDBFF && i + 1 < length &&
                       name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF)
                          ? 2
                          : 1;
        if (CodePoints(name + i, unit, run)) {
            i += unit - 1;
            continue;
        }
        flush();
        units.push_back((char16_t)name[i]);
    }
    flush();
    // The comparison table is skipped here, so units it marks as ignored still count in a
    // case-sensitive key.
    if (caseSensitive)
        return units;
    std::u16string key;
    key.reserve(units.size());
    for (char16_t u : units) {
        UInt16 c = Compared(u);
        if (c != 0)
            key.push_back((char16_t)c);
    }
    return key;
}

std::string NameKeyUTF8(const std::string &name, bool caseSensitive)
{
    std::u16string key;
    bool ascii = true;
    for (char c : name)
        ascii = ascii && (unsigned char)c < 0x80;
    if (ascii) {
        // Nothing to decompose, and no ASCII unit is ignored: each through the table's first page.
        key.reserve(name.size());
        for (char c : name)
            key.push_back(caseSensitive ? (char16_t)c : (char16_t)Compared((unsigned char)c));
    } else {
        std::u16string units = NameFromBytes(name);
        key = NameKey((const UniChar *)units.data(), units.size(), caseSensitive);
    }
    // The input is UTF-8 but the key is the raw memory of its UTF-16 units, in host byte order and
    // with zero bytes for ASCII. It suits equality and lookup, not display or use as a C string.
    return std::string((const char *)key.data(), key.size() * sizeof(char16_t));
}

// Gives up to eight distinct byte spellings, or two when case matters: each case form composed and
// decomposed. The name's own case comes first. A name that mixes composed and decomposed letters
// may itself be absent from the list.
std::vector<std::string> LikelySpellings(const std::string &name, bool caseSensitive)
{
    std::vector<std::string> out;
    std::u16string units = NameFromBytes(name);
    std::u32string text;
    for (size_t i = 0; i < units.size(); i++) {
        // Escaped bytes stay as they are through every spelling.
        size_t unit = (units[i] >= 0xD800 && units[i] <= 0xDBFF && i + 1 < units.size()) ? 2 : 1;
        if (!CodePoints((const UniChar *)units.data() + i, unit, text))
            text.push_back(units[i]);
        i += unit - 1;
    }
    std::vector<std::u32string> forms{text};
    if (!caseSensitive) {
        std::u32string lower, upper, capital;
        for (char32_t cp : text) {
            lower.push_back((char32_t)utf8proc_tolower((utf8proc_int32_t)cp));
            upper.push_back((char32_t)utf8proc_toupper((utf8proc_int32_t)cp));
            // The first code point is uppercased and the rest lowercased, so "readME" gives
            // "Readme".
            capital.push_back(capital.empty() ? upper.back() : lower.back());
        }
        forms.push_back(lower);
        forms.push_back(upper);
        forms.push_back(capital);
    }
    for (const std::u32string &form : forms) {
        for (const std::u32string &spelled : {Normalize(form, kCompose), Decomposed(form)}) {
            std::u16string spelledUnits;
            for (char32_t cp : spelled)
                AppendUTF16(spelledUnits, cp);
            std::string bytes;
            // Plain ASCII spells the same composed and decomposed, so the search drops the repeat
            // while keeping the order of first appearance.
            if (NameToBytes((const UniChar *)spelledUnits.data(), spelledUnits.size(), &bytes) &&
                std::find(out.begin(), out.end(), bytes) == out.end())
                out.push_back(bytes);
        }
    }
    return out;
}

// Names of different lengths can match, through decomposition or, when case is ignored, through
// units the table leaves out.
bool SameName(const UniChar *a, size_t aLength, const UniChar *b, size_t bLength,
              bool caseSensitive)
{
    return NameKey(a, aLength, caseSensitive) == NameKey(b, bLength, caseSensitive);
}

} // namespace xtext
