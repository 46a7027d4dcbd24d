// Text encodings as the Text Encoding Converter names them: a TextEncoding packs a base (which
// character set), a variant and a format; the script, language and region codes of the Script
// Manager map to one. The layer knows the five Mac system encodings, Unicode and a few others.
#ifndef XCOD_TEXTCOMMON_H
#define XCOD_TEXTCOMMON_H

#include <CarbonCore/MacErrors.h>
#include <CarbonCore/MacTypes.h>

XCOD_EXTERN_C_BEGIN

typedef UInt32 TextEncodingBase;
typedef UInt32 TextEncodingVariant;
typedef UInt32 TextEncodingFormat;

#ifndef XCOD_HAVE_kTextEncodingUnknown
#define XCOD_HAVE_kTextEncodingUnknown 1
enum { kTextEncodingUnknown = 0xFFFF };
#endif

// Bases.
enum {
    kTextEncodingMacRoman = 0,
    kTextEncodingMacJapanese = 1,
    kTextEncodingMacChineseTrad = 2,
    kTextEncodingMacKorean = 3,
    kTextEncodingMacChineseSimp = 25,
    kTextEncodingMacHFS = 0xFF,
    kTextEncodingUnicodeDefault = 0x0100,
    kTextEncodingUnicodeV2_0 = 0x0103,
    kTextEncodingISOLatin1 = 0x0201,
    kTextEncodingWindowsLatin1 = 0x0500,
    kTextEncodingUS_ASCII = 0x0600,
};

// Variants and formats.
enum {
    kTextEncodingDefaultVariant = 0,
    kTextEncodingDefaultFormat = 0,
    kUnicodeNoSubset = 0,
    kUnicodeCanonicalDecompVariant = 2, // fully decomposed, as HFS+ names are
    kUnicodeCanonicalCompVariant = 3,
    kUnicode16BitFormat = 0,
    kUnicodeUTF7Format = 1,
    kUnicodeUTF8Format = 2,
    kUnicode32BitFormat = 3,
};

// Values that leave a part of the script information open.
enum {
    kTextScriptDontCare = -128,
    kTextLanguageDontCare = -128,
    kTextRegionDontCare = -128,
};

// The result codes of the converters are in MacErrors.h.

XCOD_API TextEncoding CreateTextEncoding(TextEncodingBase encodingBase,
                                         TextEncodingVariant encodingVariant,
                                         TextEncodingFormat encodingFormat);
XCOD_API TextEncodingBase GetTextEncodingBase(TextEncoding encoding);
XCOD_API TextEncodingVariant GetTextEncodingVariant(TextEncoding encoding);
XCOD_API TextEncodingFormat GetTextEncodingFormat(TextEncoding encoding);

// The encoding of a script, language and region (any of them kText...DontCare). paramErr when
// they name no encoding the layer knows or disagree (a region of another script); a font name
// is not looked at.
XCOD_API OSStatus UpgradeScriptInfoToTextEncoding(ScriptCode iTextScriptID,
                                                  LangCode iTextLanguageID, RegionCode iRegionID,
                                                  ConstStr255Param iTextFontname,
                                                  TextEncoding *oEncoding);

XCOD_EXTERN_C_END

#endif
