// The text tables of the layer's codec, as the build generates them (scripts/gen-mac-tables):
// byte codes (one byte, or lead << 8 | trail) <-> UTF-16, sorted for binary search; and the name
// table of the emulated HFS Plus volumes.
#ifndef XCOD_TEXTTABLES_H
#define XCOD_TEXTTABLES_H

#include <CarbonCore/MacTypes.h>

#include <cstddef>

namespace xtext
{

struct TextPair {
    UInt16 key;
    UInt16 value;
};

// A code that stands for a sequence of units (a character with a variant mark, say).
struct TextSequence {
    UInt16 code;
    UInt8 count;
    UInt16 units[5];
};

struct TextTable {
    const char *name;
    const TextPair *decode; // code -> unit, by code
    size_t decodeCount;
    const TextPair *encode; // unit -> code, by unit
    size_t encodeCount;
    const TextSequence *sequences; // by code
    size_t sequenceCount;
    const TextSequence *sequencesByUnits; // by units, lexicographically
    size_t sequencesByUnitsCount;
    UInt32 leads[8]; // bit b: byte b starts a two-byte code
};

extern const TextTable kTableMacRoman;
extern const TextTable kTableMacJapanese;
extern const TextTable kTableMacChineseTrad;
extern const TextTable kTableMacKorean;
extern const TextTable kTableMacChineseSimp;
extern const TextTable kTableWindowsLatin1;

// The HFS Plus name-comparison table (scripts/gen-name-table): the unit that stands for a UTF-16
// unit when names are compared, by high byte; a null page stands for itself, and 0 marks a unit
// that is ignored.
extern const UInt16 *const kNameComparePages[256];

} // namespace xtext

#endif
