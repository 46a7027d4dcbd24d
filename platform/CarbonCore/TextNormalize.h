// Unicode normalization of the layer (with utf8proc): canonical composition for the codec, on-disk
// names as catalog names, and name keys for comparing names as an HFS Plus volume does (one name
// whatever its composition, and without regard to case unless the volume is case-sensitive).
#ifndef XCOD_TEXTNORMALIZE_H
#define XCOD_TEXTNORMALIZE_H

#include <CarbonCore/MacTypes.h>

#include <string>
#include <vector>

namespace xtext
{

// The code points of UTF-16 text; false (out holding what came before) at an unpaired surrogate.
bool CodePoints(const UniChar *chars, size_t length, std::u32string &out);
void AppendUTF16(std::u16string &out, char32_t cp);

// Options of a transformation.
enum NormalizeForm {
    kCompose,           // NFC
    kComposeCompatible, // NFKC
    kStripMarks,        // NFKC without combining marks
};
// The text transformed; the text itself when utf8proc refuses it.
std::u32string Normalize(const std::u32string &text, NormalizeForm form);

// On-disk names (bytes, UTF-8 where they are valid) <-> UTF-16 catalog names. Each byte that is not
// part of valid UTF-8 stands as the unpaired surrogate U+DC80-U+DCFF, so every name a folder holds
// has one catalog name and back. Encoding fails at any other unpaired surrogate, and where escaped
// bytes would spell valid UTF-8 (that name reads back as other text).
XCOD_API std::u16string NameFromBytes(const std::string &bytes);
XCOD_API bool NameToBytes(const UniChar *name, size_t length, std::string *out);

// The key of a name (UTF-16, or an on-disk name): two names are the same name when their keys are
// equal. As an HFS Plus volume compares names: decomposed (but for the ranges it keeps whole) and
// each unit replaced through its frozen case table, ignorable units left out; on a case-sensitive
// volume only decomposed. An unpaired surrogate stays in the key as it is. Exported from the
// library for the text tests.
XCOD_API std::u16string NameKey(const UniChar *name, size_t length, bool caseSensitive = false);
XCOD_API std::string NameKeyUTF8(const std::string &name, bool caseSensitive = false);
XCOD_API bool SameName(const UniChar *a, size_t aLength, const UniChar *b, size_t bLength,
                       bool caseSensitive = false);

// The usual other spellings of an on-disk name, for a folder whose names cannot be listed: its
// composed and decomposed forms, each as it is, in lower case, in upper case and capitalized (on a
// case-sensitive volume only the compositions). Some may be the name itself or another name.
std::vector<std::string> LikelySpellings(const std::string &name, bool caseSensitive);

} // namespace xtext

#endif
