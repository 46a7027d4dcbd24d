// The layer's one codec between UTF-16 and the byte encodings it knows (the five Mac system
// encodings, Windows Latin 1, ISO Latin 1), from the tables the build generates. Used by CFString,
// by the File Manager's Pascal and FSSpec names and by the Unicode Converter.
//
// Encoding is exact: every character has its own code in the table, or the conversion stops
// there. Decomposed text (a letter followed by combining marks, Hangul jamo) is composed a cluster
// at a time first, so that "e" + U+0301 is written as the table's é. Loose mappings, only when
// asked for, also accept a variant of the character (U+FF5E for U+301C and the like), its
// compatibility form (NFKC) and the character without its marks.
#ifndef XCOD_TEXTCODEC_H
#define XCOD_TEXTCODEC_H

#include <CarbonCore/TextCommon.h>
#include <CarbonCore/Text/TextTables.h>

#include <string>

namespace xtext
{

// The table of an encoding base; null when the layer has none.
const TextTable *TableFor(TextEncodingBase base);
// The table of the system encoding (XCOD_SYSTEM_ENCODING).
const TextTable &SystemTable();

enum EncodeFlags {
    kEncodeExact = 0,
    kEncodeLoose = 1,
};

struct CodecResult {
    // noErr; kTECUnmappableElementErr or kTextMalformedInputErr (an unpaired surrogate) at the
    // character after `consumed`; kTECOutputBufferFullStatus when the next character did not fit;
    // decoding: kTextUndefinedElementErr (a code not in the table), kTECPartialCharErr (a lead byte
    // at the end).
    OSStatus status;
    size_t consumed; // UTF-16 units (encoding) or bytes (decoding) converted
    bool usedLoose;  // a loose mapping was used
};

// Appends the bytes of the text to `out`, at most `maxBytes` of them.
CodecResult Encode(const TextTable &table, const UniChar *chars, size_t length, int flags,
                   size_t maxBytes, std::string &out);
// Appends the UTF-16 of the bytes to `out`, at most `maxUnits` units.
CodecResult Decode(const TextTable &table, const UInt8 *bytes, size_t length, size_t maxUnits,
                   std::u16string &out);

// The whole text, exactly; false when any of it does not convert.
bool EncodeAll(const TextTable &table, const UniChar *chars, size_t length, std::string &out);
bool DecodeAll(const TextTable &table, const UInt8 *bytes, size_t length, std::u16string &out);

} // namespace xtext

#endif
