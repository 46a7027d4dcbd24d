// Unicode normalization with utf8proc: composition for the codec and name keys for name rules.
#include "TextNormalize.h"

#include <cstdlib>
#include <utf8proc.h>

namespace xtext
{

namespace
{

// Runs text through utf8proc with options picked by form, and builds on that the keys under which
// names are compared. utf8proc takes UTF-8, so UTF-32 text is encoded, mapped and decoded again,
// while UTF-16 names are first split into code points. NameKey sends well-formed stretches down
// that path and puts unpaired surrogates between them unchanged. When utf8proc refuses a text, the
// caller gets it back as it was instead of an error.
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
        // utf8proc rejects UTF8PROC_STRIPMARK unless it also composes or decomposes; the base
        // options supply UTF8PROC_COMPOSE.
        options |= UTF8PROC_COMPAT | UTF8PROC_STRIPMARK;
        break;
    case kComposeFold:
        options |= UTF8PROC_CASEFOLD;
        break;
    }
    return (utf8proc_option_t)options;
}

// utf8proc over UTF-8; false when it refuses the text.
bool MapUTF8(const std::string &in, utf8proc_option_t options, std::string &out)
{
    utf8proc_uint8_t *mapped = nullptr;
    utf8proc_ssize_t n = utf8proc_map((const utf8proc_uint8_t *)in.data(),
                                      (utf8proc_ssize_t)in.size(), &mapped, options);
    if (n < 0)
        return false;
    out.assign((const char *)mapped, (size_t)n);
    // utf8proc_map allocates its result with malloc and leaves it to the caller, hence free and
    // not delete.
    free(mapped);
    return true;
}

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

bool CodePoints(const UniChar *chars, size_t length, std::u32string &out)
{
    for (size_t i = 0; i < length; i++) {
        char32_t c = chars[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && chars[i + 1] >= 0xDC00 &&
            chars[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the extra i++ skips the
            // low half.
            c = 0x10000 + ((c - 0xD800) << 10) + (chars[i + 1] - 0xDC00);
            i++;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            return false;
        }
        out.push_back(c);
    }
    return true;
}

void AppendUTF16(std::u16string &out, char32_t cp)
{
    if (cp >= 0x10000) {
        // 0x1F600 leaves 0xF600 here, whose upper bits 0x3D and low ten bits 0x200 make D83D DE00.
        cp -= 0x10000;
        out.push_back((char16_t)(0xD800 + (cp >> 10)));
        out.push_back((char16_t)(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back((char16_t)cp);
    }
}

std::u32string Normalize(const std::u32string &text, NormalizeForm form)
{
    std::string mapped;
    if (!MapUTF8(ToUTF8(text), OptionsOf(form), mapped))
        return text;
    return FromUTF8(mapped);
}

std::u16string NameKey(const UniChar *name, size_t length, bool caseSensitive)
{
    NormalizeForm form = caseSensitive ? kCompose : kComposeFold;
    std::u16string key;
    std::u32string run; // well-formed text since the last unpaired surrogate
    auto flush = [&] {
        // Each run is normalized on its own, so a mark after an unpaired surrogate cannot join a
        // letter before it.
        for (char32_t cp : Normalize(run, form))
            AppendUTF16(key, cp);
        run.clear();
    };
    for (size_t i = 0; i < length; i++) {
        size_t unit = (name[i] >= 0xD800 && name[i] <= 0xDBFF && i + 1 < length &&
                       name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF)
                          ? 2
                          : 1;
        // At an unpaired surrogate CodePoints returns false before adding anything, so run stays
        // well formed and the flush below puts its key ahead of the surrogate.
        if (CodePoints(name + i, unit, run)) {
            i += unit - 1;
            continue;
        }
        flush();
        key.push_back((char16_t)name[i]);
    }
    flush();
    return key;
}

std::string NameKeyUTF8(const std::string &name, bool caseSensitive)
{
    std::string mapped;
    if (!MapUTF8(name, OptionsOf(caseSensitive ? kCompose : kComposeFold), mapped))
        return name;
    return mapped;
}

bool SameName(const UniChar *a, size_t aLength, const UniChar *b, size_t bLength,
              bool caseSensitive)
{
    return NameKey(a, aLength, caseSensitive) == NameKey(b, bLength, caseSensitive);
}

} // namespace xtext
