// The Unicode Converter: converters between UTF-16 and a text encoding over the layer's codec,
// kept in a set of live converters so that a stale or foreign one answers paramErr.
#include "TextCodec.h"

#include <CarbonCore/UnicodeConverter.h>
#include <XcodDebug/XcodCounters.h>

#include <cstring>
#include <mutex>
#include <set>

// Holds no state between conversions, only a pointer to a constant table that Dispose does not
// free.
struct OpaqueUnicodeToTextInfo {
    const xtext::TextTable *table;
};
// Same layout as the other converter, but a type of its own, so the compiler keeps the two
// directions apart and the templates below create and delete the right one.
struct OpaqueTextToUnicodeInfo {
    const xtext::TextTable *table;
};

namespace
{

// Guards the set of live converters. It is held for the lookup and not during a conversion, so
// conversions can run side by side.
std::mutex gLock;

// Allocated once and never destroyed, so a converter used or disposed of from a static destructor
// at exit still finds the set.
std::set<const void *> &LiveConverters()
{
    static auto *live = new std::set<const void *>; // lives on
    return *live;
}

// A Unicode base alone is not enough: the format must be 16-bit too, so a UTF-8 encoding is turned
// down.
bool IsUnicode16(TextEncoding encoding)
{
    TextEncodingBase base = GetTextEncodingBase(encoding);
    return base >= kTextEncodingUnicodeDefault && base <= 0x01FF &&
           GetTextEncodingFormat(encoding) == kUnicode16BitFormat;
}

// The table of the mapping's other side; paramErr, kTextUnsupportedEncodingErr or
// kTECNoConversionPathErr when there is none.
OSStatus TableOfMapping(ConstUnicodeMappingPtr mapping, const xtext::TextTable **table)
{
    if (mapping == nullptr)
        return paramErr;
    if (!IsUnicode16(mapping->unicodeEncoding))
        return kTextUnsupportedEncodingErr;
    // TableFor sees only the base, so without this check a variant would be silently converted
    // with the default variant's table.
    if (GetTextEncodingVariant(mapping->otherEncoding) != kTextEncodingDefaultVariant)
        return kTECNoConversionPathErr;
    *table = xtext::TableFor(GetTextEncodingBase(mapping->otherEncoding));
    return *table != nullptr ? (OSStatus)noErr : (OSStatus)kTECNoConversionPathErr;
}

// `*out` is cleared before the mapping is examined, so a failed call leaves null rather than an
// old handle. The converter enters the live set before the caller gets it, since the other calls
// answer paramErr to an address not in the set.
template <typename Info> OSStatus Create(ConstUnicodeMappingPtr mapping, Info **out)
{
    if (out == nullptr)
        return paramErr;
    *out = nullptr;
    const xtext::TextTable *table = nullptr;
    OSStatus err = TableOfMapping(mapping, &table);
    if (err != noErr)
        return err;
    Info *info = new Info{table};
    {
        std::lock_guard<std::mutex> lock(gLock);
        LiveConverters().insert(info);
    }
    XcodLiveAdd(kXcodCountUnicodeConverters, 1);
    *out = info;
    return noErr;
}

// Taking the address out of the set under the lock decides who deletes: of two calls racing on the
// same converter, one erases it and the other gets paramErr. The handle is looked up by address
// before anything is read through it, and is set to null only on success.
template <typename Info> OSStatus Dispose(Info **io)
{
    if (io == nullptr || *io == nullptr)
        return paramErr;
    {
        std::lock_guard<std::mutex> lock(gLock);
        if (LiveConverters().erase(*io) == 0)
            return paramErr;
    }
    delete *io;
    *io = nullptr;
    XcodLiveAdd(kXcodCountUnicodeConverters, -1);
    return noErr;
}

// The converter's table when it is live; null otherwise.
template <typename Info> const xtext::TextTable *TableOf(Info *info)
{
    // Membership is tested before `info` is dereferenced; a null handle is never in the set and so
    // yields null. The table pointer is copied out under the lock, and the conversion then works
    // without touching the converter again.
    std::lock_guard<std::mutex> lock(gLock);
    return LiveConverters().count(info) != 0 ? info->table : nullptr;
}

// Pairs the encoding with default 16-bit Unicode, which passes IsUnicode16, so what remains to be
// checked is the other side.
UnicodeMapping MappingOf(TextEncoding encoding)
{
    UnicodeMapping mapping = {CreateTextEncoding(kTextEncodingUnicodeDefault,
                                                 kTextEncodingDefaultVariant, kUnicode16BitFormat),
                              encoding, kUnicodeUseLatestMapping};
    return mapping;
}

} // namespace

extern "C" {

OSStatus CreateUnicodeToTextInfo(ConstUnicodeMappingPtr iUnicodeMapping,
                                 UnicodeToTextInfo *oUnicodeToTextInfo)
{
    return Create(iUnicodeMapping, oUnicodeToTextInfo);
}

OSStatus CreateUnicodeToTextInfoByEncoding(TextEncoding iEncoding,
                                           UnicodeToTextInfo *oUnicodeToTextInfo)
{
    // A local mapping is enough, because Create reads it during the call and keeps only the table
    // found from it.
    UnicodeMapping mapping = MappingOf(iEncoding);
    return Create(&mapping, oUnicodeToTextInfo);
}

OSStatus CreateTextToUnicodeInfo(ConstUnicodeMappingPtr iUnicodeMapping,
                                 TextToUnicodeInfo *oTextToUnicodeInfo)
{
    return Create(iUnicodeMapping, oTextToUnicodeInfo);
}

OSStatus CreateTextToUnicodeInfoByEncoding(TextEncoding iEncoding,
                                           TextToUnicodeInfo *oTextToUnicodeInfo)
{
    UnicodeMapping mapping = MappingOf(iEncoding);
    return Create(&mapping, oTextToUnicodeInfo);
}

// Lengths are in bytes on both sides, so an odd input length is paramErr. What was converted
// before a stop is still copied out and counted along with the error, so the caller can resume at
// `oInputRead`. Offsets are not mapped; their count is reported as 0.
OSStatus ConvertFromUnicodeToText(UnicodeToTextInfo iUnicodeToTextInfo, ByteCount iUnicodeLen,
                                  const UniChar iUnicodeStr[], OptionBits iControlFlags, ItemCount,
                                  const ByteOffset[], ItemCount *oOffsetCount, ByteOffset[],
                                  ByteCount iOutputBufLen, ByteCount *oInputRead,
                                  ByteCount *oOutputLen, LogicalAddress oOutputStr)
{
    const xtext::TextTable *table = TableOf(iUnicodeToTextInfo);
    if (table == nullptr || oInputRead == nullptr || oOutputLen == nullptr ||
        iUnicodeLen % 2 != 0 || (iUnicodeLen > 0 && iUnicodeStr == nullptr) ||
        (iOutputBufLen > 0 && oOutputStr == nullptr))
        return paramErr;
    *oInputRead = 0;
    *oOutputLen = 0;
    if (oOffsetCount != nullptr)
        *oOffsetCount = 0;
    // Either flag turns on loose mappings in the codec; which of them was given matters again only
    // for the final status.
    int flags = (iControlFlags & (kUnicodeLooseMappingsMask | kUnicodeUseFallbacksMask)) != 0
                    ? xtext::kEncodeLoose
                    : xtext::kEncodeExact;
    std::string out;
    xtext::CodecResult r =
        xtext::Encode(*table, iUnicodeStr, iUnicodeLen / 2, flags, iOutputBufLen, out);
    // Encode was limited to iOutputBufLen bytes, so the copy fits. The test also avoids a memcpy
    // to null when the caller passed no buffer and a zero length.
    if (!out.empty())
        memcpy(oOutputStr, out.data(), out.size());
    *oInputRead = (ByteCount)(r.consumed * 2);
    *oOutputLen = (ByteCount)out.size();
    // With only the fallback flag set, a full conversion that needed a loose mapping reports
    // kTECUsedFallbacksStatus. If the loose flag is set as well, the same text gives noErr; an
    // error or a full buffer takes precedence.
    if (r.status == noErr && r.usedLoose && (iControlFlags & kUnicodeUseFallbacksMask) != 0 &&
        (iControlFlags & kUnicodeLooseMappingsMask) == 0)
        return kTECUsedFallbacksStatus;
    return r.status;
}

// The output limit is halved into units, so a 5-byte buffer takes two units and its last byte
// stays unused. As in the other direction, text decoded before an error is delivered, and
// `oSourceRead` counts source bytes.
OSStatus ConvertFromTextToUnicode(TextToUnicodeInfo iTextToUnicodeInfo, ByteCount iSourceLen,
                                  ConstLogicalAddress iSourceStr, OptionBits, ItemCount,
                                  const ByteOffset[], ItemCount *oOffsetCount, ByteOffset[],
                                  ByteCount iOutputBufLen, ByteCount *oSourceRead,
                                  ByteCount *oUnicodeLen, UniChar oUnicodeStr[])
{
    const xtext::TextTable *table = TableOf(iTextToUnicodeInfo);
    if (table == nullptr || oSourceRead == nullptr || oUnicodeLen == nullptr ||
        (iSourceLen > 0 && iSourceStr == nullptr) || (iOutputBufLen > 0 && oUnicodeStr == nullptr))
        return paramErr;
    *oSourceRead = 0;
    *oUnicodeLen = 0;
    if (oOffsetCount != nullptr)
        *oOffsetCount = 0;
    std::u16string out;
    xtext::CodecResult r =
        xtext::Decode(*table, (const UInt8 *)iSourceStr, iSourceLen, iOutputBufLen / 2, out);
    if (!out.empty())
        memcpy(oUnicodeStr, out.data(), out.size() * 2);
    *oSourceRead = (ByteCount)r.consumed;
    *oUnicodeLen = (ByteCount)(out.size() * 2);
    return r.status;
}

OSStatus DisposeUnicodeToTextInfo(UnicodeToTextInfo *ioUnicodeToTextInfo)
{
    // The handle's type selects the Dispose instance, so delete runs on the same struct that
    // Create allocated.
    return Dispose(ioUnicodeToTextInfo);
}

OSStatus DisposeTextToUnicodeInfo(TextToUnicodeInfo *ioTextToUnicodeInfo)
{
    return Dispose(ioTextToUnicodeInfo);
}

} // extern "C"
