// The Unicode Converter's calls (converters not built yet: every call answers unimpErr).
#include <CarbonCore/UnicodeConverter.h>

extern "C" {

// Gives the Unicode Converter's entry points bodies that build no converter. The four creators
// first set the caller's converter to null when an out pointer is given, so a caller that
// overlooks the result holds null and not an uninitialised pointer. The conversion and dispose
// calls read none of their arguments.
OSStatus CreateUnicodeToTextInfo(ConstUnicodeMappingPtr, UnicodeToTextInfo *out)
{
    if (out != nullptr)
        *out = nullptr;
    return unimpErr;
}

OSStatus CreateUnicodeToTextInfoByEncoding(TextEncoding, UnicodeToTextInfo *out)
{
    if (out != nullptr)
        *out = nullptr;
    return unimpErr;
}

OSStatus CreateTextToUnicodeInfo(ConstUnicodeMappingPtr, TextToUnicodeInfo *out)
{
    if (out != nullptr)
        *out = nullptr;
    return unimpErr;
}

OSStatus CreateTextToUnicodeInfoByEncoding(TextEncoding, TextToUnicodeInfo *out)
{
    if (out != nullptr)
        *out = nullptr;
    return unimpErr;
}

// The count and length outputs are left unwritten, so a caller has to look at the result before it
// reads them.
OSStatus ConvertFromUnicodeToText(UnicodeToTextInfo, ByteCount, const UniChar[], OptionBits,
                                  ItemCount, const ByteOffset[], ItemCount *, ByteOffset[],
                                  ByteCount, ByteCount *, ByteCount *, LogicalAddress)
{
    return unimpErr;
}

OSStatus ConvertFromTextToUnicode(TextToUnicodeInfo, ByteCount, ConstLogicalAddress, OptionBits,
                                  ItemCount, const ByteOffset[], ItemCount *, ByteOffset[],
                                  ByteCount, ByteCount *, ByteCount *, UniChar[])
{
    return unimpErr;
}

OSStatus DisposeUnicodeToTextInfo(UnicodeToTextInfo *)
{
    return unimpErr;
}

OSStatus DisposeTextToUnicodeInfo(TextToUnicodeInfo *)
{
    return unimpErr;
}

} // extern "C"
