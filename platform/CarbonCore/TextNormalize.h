// Unicode normalization of the layer (with utf8proc): canonical composition for the codec, and
// name keys for comparing names as a Mac volume does (one name whatever its composition, and
// without regard to case unless the volume is case-sensitive).
#ifndef XCOD_TEXTNORMALIZE_H
#define XCOD_TEXTNORMALIZE_H

#include <CarbonCore/MacTypes.h>

#include <string>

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
    kComposeFold,       // NFC, case folded
};
// The text transformed; the text itself when utf8proc refuses it.
std::u32string Normalize(const std::u32string &text, NormalizeForm form);

// The key of a name (UTF-16 or UTF-8): two names are the same name when their keys are equal.
// Composed and case folded, or only composed for a case-sensitive volume. An unpaired surrogate
// stays in the key as it is; a UTF-8 name that is not valid UTF-8 is its own key. Exported from the
// library for the text tests.
XCOD_API std::u16string NameKey(const UniChar *name, size_t length, bool caseSensitive = false);
XCOD_API std::string NameKeyUTF8(const std::string &name, bool caseSensitive = false);
XCOD_API bool SameName(const UniChar *a, size_t aLength, const UniChar *b, size_t bLength,
                       bool caseSensitive = false);

} // namespace xtext

#endif
