// The Unicode Converter: converters between UTF-16 and a text encoding, with the platform's
// control flags. Converters are live objects (kXcodCountUnicodeConverters in XcodCounters.h).
#ifndef XCOD_UNICODECONVERTER_H
#define XCOD_UNICODECONVERTER_H

#include <CarbonCore/TextCommon.h>

XCOD_EXTERN_C_BEGIN

typedef struct OpaqueUnicodeToTextInfo *UnicodeToTextInfo;
typedef struct OpaqueTextToUnicodeInfo *TextToUnicodeInfo;
typedef UInt32 ByteOffset;
typedef const void *ConstLogicalAddress;

typedef SInt32 UnicodeMappingVersion;
enum {
    kUnicodeUseLatestMapping = -1,
    kUnicodeUseHFSPlusMapping = 4, // the file system's own mapping
};

struct UnicodeMapping {
    TextEncoding unicodeEncoding;
    TextEncoding otherEncoding;
    UnicodeMappingVersion mappingVersion;
};
typedef struct UnicodeMapping UnicodeMapping;
typedef UnicodeMapping *UnicodeMappingPtr;
typedef const UnicodeMapping *ConstUnicodeMappingPtr;

// Control flags.
enum {
    kUnicodeUseFallbacksBit = 0,
    kUnicodeKeepInfoBit = 1,
    kUnicodeLooseMappingsBit = 5,
    kUnicodeStringUnterminatedBit = 6,
    kUnicodeTextRunBit = 7,
};
enum {
    kUnicodeUseFallbacksMask = 1UL << kUnicodeUseFallbacksBit,
    kUnicodeKeepInfoMask = 1UL << kUnicodeKeepInfoBit,
    kUnicodeLooseMappingsMask = 1UL << kUnicodeLooseMappingsBit, // 0x20
    kUnicodeStringUnterminatedMask = 1UL << kUnicodeStringUnterminatedBit,
    kUnicodeTextRunMask = 1UL << kUnicodeTextRunBit,
};

// A converter for the mapping; paramErr for null pointers, kTECNoConversionPathErr when one side
// is not Unicode or the other is an encoding the layer does not know.
XCOD_API OSStatus CreateUnicodeToTextInfo(ConstUnicodeMappingPtr iUnicodeMapping,
                                          UnicodeToTextInfo *oUnicodeToTextInfo);
XCOD_API OSStatus CreateUnicodeToTextInfoByEncoding(TextEncoding iEncoding,
                                                    UnicodeToTextInfo *oUnicodeToTextInfo);
XCOD_API OSStatus CreateTextToUnicodeInfo(ConstUnicodeMappingPtr iUnicodeMapping,
                                          TextToUnicodeInfo *oTextToUnicodeInfo);
XCOD_API OSStatus CreateTextToUnicodeInfoByEncoding(TextEncoding iEncoding,
                                                    TextToUnicodeInfo *oTextToUnicodeInfo);

// Converts iUnicodeLen bytes of UTF-16 (composed first). A character without an exact mapping
// answers kTECUnmappableElementErr, unless loose mappings or fallbacks are asked for and give one;
// output that does not fit answers kTECOutputBufferFullStatus with what fitted. Offset arrays are
// not kept (*oOffsetCount = 0).
XCOD_API OSStatus ConvertFromUnicodeToText(UnicodeToTextInfo iUnicodeToTextInfo,
                                           ByteCount iUnicodeLen, const UniChar iUnicodeStr[],
                                           OptionBits iControlFlags, ItemCount iOffsetCount,
                                           const ByteOffset iOffsetArray[], ItemCount *oOffsetCount,
                                           ByteOffset oOffsetArray[], ByteCount iOutputBufLen,
                                           ByteCount *oInputRead, ByteCount *oOutputLen,
                                           LogicalAddress oOutputStr);
XCOD_API OSStatus ConvertFromTextToUnicode(TextToUnicodeInfo iTextToUnicodeInfo,
                                           ByteCount iSourceLen, ConstLogicalAddress iSourceStr,
                                           OptionBits iControlFlags, ItemCount iOffsetCount,
                                           const ByteOffset iOffsetArray[], ItemCount *oOffsetCount,
                                           ByteOffset oOffsetArray[], ByteCount iOutputBufLen,
                                           ByteCount *oSourceRead, ByteCount *oUnicodeLen,
                                           UniChar oUnicodeStr[]);

// paramErr for a null or unknown converter; on success *io is set to null.
XCOD_API OSStatus DisposeUnicodeToTextInfo(UnicodeToTextInfo *ioUnicodeToTextInfo);
XCOD_API OSStatus DisposeTextToUnicodeInfo(TextToUnicodeInfo *ioTextToUnicodeInfo);

XCOD_EXTERN_C_END

#endif
