// CFString: immutable and mutable Unicode strings held as UTF-16, their conversions to and from the
// platform's text encodings, comparison and the CFSTR constant strings.
#ifndef XCOD_CFSTRING_H
#define XCOD_CFSTRING_H

#include <CoreFoundation/CFBase.h>

XCOD_EXTERN_C_BEGIN

typedef UInt32 CFStringEncoding;

// The platform's encoding values.
enum {
    kCFStringEncodingMacRoman = 0,
    kCFStringEncodingMacJapanese = 1,
    kCFStringEncodingMacChineseTrad = 2,
    kCFStringEncodingMacKorean = 3,
    kCFStringEncodingMacChineseSimp = 25,
    kCFStringEncodingWindowsLatin1 = 0x0500,
    kCFStringEncodingISOLatin1 = 0x0201,
    kCFStringEncodingNextStepLatin = 0x0B01,
    kCFStringEncodingASCII = 0x0600,
    kCFStringEncodingUnicode = 0x0100,
    kCFStringEncodingUTF8 = 0x08000100,
    kCFStringEncodingNonLossyASCII = 0x0BFF,
    kCFStringEncodingUTF16 = 0x0100,
    kCFStringEncodingUTF16BE = 0x10000100,
    kCFStringEncodingUTF16LE = 0x14000100,
    kCFStringEncodingUTF32 = 0x0c000100,
    kCFStringEncodingUTF32BE = 0x18000100,
    kCFStringEncodingUTF32LE = 0x1c000100
};
#define kCFStringEncodingInvalidId (0xffffffffU)

typedef CFOptionFlags CFStringCompareFlags;
enum {
    kCFCompareCaseInsensitive = 1,
    kCFCompareBackwards = 4,
    kCFCompareAnchored = 8,
    kCFCompareNonliteral = 16,
    kCFCompareLocalized = 32,
    kCFCompareNumerically = 64
};

XCOD_API CFTypeID CFStringGetTypeID(void);

// A constant string for a C literal (UTF-8): the same object for the same text, never freed.
XCOD_API CFStringRef XcodCFStringMakeConstant(const char *cStr);
#define CFSTR(cStr) XcodCFStringMakeConstant("" cStr "")

// Creation. Each returns null when the bytes are not valid in the encoding.
XCOD_API CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char *cStr,
                                               CFStringEncoding encoding);
XCOD_API CFStringRef CFStringCreateWithPascalString(CFAllocatorRef alloc, ConstStr255Param pStr,
                                                    CFStringEncoding encoding);
XCOD_API CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8 *bytes,
                                             CFIndex numBytes, CFStringEncoding encoding,
                                             Boolean isExternalRepresentation);
XCOD_API CFStringRef CFStringCreateWithCharacters(CFAllocatorRef alloc, const UniChar *chars,
                                                  CFIndex numChars);
XCOD_API CFStringRef CFStringCreateCopy(CFAllocatorRef alloc, CFStringRef theString);
XCOD_API CFStringRef CFStringCreateWithSubstring(CFAllocatorRef alloc, CFStringRef str,
                                                 CFRange range);
// printf-style formatting of C types (%s, %d, ...; %@ inserts an object's description).
XCOD_API CFStringRef CFStringCreateWithFormat(CFAllocatorRef alloc, CFTypeRef formatOptions,
                                              CFStringRef format, ...);

// Access.
XCOD_API CFIndex CFStringGetLength(CFStringRef theString);
XCOD_API UniChar CFStringGetCharacterAtIndex(CFStringRef theString, CFIndex idx);
XCOD_API void CFStringGetCharacters(CFStringRef theString, CFRange range, UniChar *buffer);
// Fails (false) when a character cannot be expressed exactly or the result with its NUL does not
// fit into bufferSize bytes.
XCOD_API Boolean CFStringGetCString(CFStringRef theString, char *buffer, CFIndex bufferSize,
                                    CFStringEncoding encoding);
// Pascal string: fails when more than min(bufferSize - 1, 255) bytes would be needed.
XCOD_API Boolean CFStringGetPascalString(CFStringRef theString, StringPtr buffer,
                                         CFIndex bufferSize, CFStringEncoding encoding);
// May return null; then use CFStringGetCString.
XCOD_API const char *CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding);
XCOD_API const UniChar *CFStringGetCharactersPtr(CFStringRef theString);
// Converts the characters in range into buffer (null: only measure). Returns the number of
// characters converted; usedBufLen receives the bytes. lossByte 0: stop at the first character
// the encoding cannot hold.
XCOD_API CFIndex CFStringGetBytes(CFStringRef theString, CFRange range, CFStringEncoding encoding,
                                  UInt8 lossByte, Boolean isExternalRepresentation, UInt8 *buffer,
                                  CFIndex maxBufLen, CFIndex *usedBufLen);
XCOD_API CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);

// Encodings.
XCOD_API CFStringEncoding CFStringGetSystemEncoding(void);
XCOD_API Boolean CFStringIsEncodingAvailable(CFStringEncoding encoding);

// Comparison (kCFCompareCaseInsensitive and kCFCompareBackwards/Anchored honoured).
XCOD_API CFComparisonResult CFStringCompare(CFStringRef theString1, CFStringRef theString2,
                                            CFStringCompareFlags compareOptions);
XCOD_API Boolean CFStringHasPrefix(CFStringRef theString, CFStringRef prefix);
XCOD_API Boolean CFStringHasSuffix(CFStringRef theString, CFStringRef suffix);
XCOD_API CFRange CFStringFind(CFStringRef theString, CFStringRef stringToFind,
                              CFStringCompareFlags compareOptions);

// Mutable strings. maxLength 0 means no limit.
XCOD_API CFMutableStringRef CFStringCreateMutable(CFAllocatorRef alloc, CFIndex maxLength);
XCOD_API CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef alloc, CFIndex maxLength,
                                                      CFStringRef theString);
XCOD_API void CFStringAppend(CFMutableStringRef theString, CFStringRef appendedString);
XCOD_API void CFStringAppendCharacters(CFMutableStringRef theString, const UniChar *chars,
                                       CFIndex numChars);
XCOD_API void CFStringAppendCString(CFMutableStringRef theString, const char *cStr,
                                    CFStringEncoding encoding);
XCOD_API void CFStringAppendPascalString(CFMutableStringRef theString, ConstStr255Param pStr,
                                         CFStringEncoding encoding);
XCOD_API void CFStringAppendFormat(CFMutableStringRef theString, CFTypeRef formatOptions,
                                   CFStringRef format, ...);
XCOD_API void CFStringInsert(CFMutableStringRef str, CFIndex idx, CFStringRef insertedStr);
XCOD_API void CFStringDelete(CFMutableStringRef theString, CFRange range);
XCOD_API void CFStringReplaceAll(CFMutableStringRef theString, CFStringRef replacement);

XCOD_EXTERN_C_END

#endif
