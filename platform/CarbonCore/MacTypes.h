// Basic types of the emulated platform: fixed-width integers, result codes, Pascal strings,
// four-character codes, pointers and handles, as 32-bit Intel code sees them.
#ifndef XCOD_MACTYPES_H
#define XCOD_MACTYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
// Gives the declarations C linkage, so C and C++ callers link to the same unmangled names; a
// header that opens this block must close it with XCOD_EXTERN_C_END.
#define XCOD_EXTERN_C_BEGIN extern "C" {
#define XCOD_EXTERN_C_END }
#else
#define XCOD_EXTERN_C_BEGIN
#define XCOD_EXTERN_C_END
#endif

// Everything the layer exports is visible from its shared library.
#define XCOD_API __attribute__((visibility("default")))

XCOD_EXTERN_C_BEGIN

typedef uint8_t UInt8;
typedef int8_t SInt8;
typedef uint16_t UInt16;
typedef int16_t SInt16;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef uint64_t UInt64;
typedef int64_t SInt64;
typedef float Float32;
typedef double Float64;

typedef unsigned char Boolean;
typedef SInt16 OSErr;
typedef SInt32 OSStatus;
// An integer with the first character in its top byte: 'TEXT' is 0x54455854. Little-endian memory
// holds those bytes reversed, so codes read from a file must be assembled byte by byte.
typedef UInt32 FourCharCode;
typedef FourCharCode OSType;
typedef FourCharCode ResType;
typedef UInt32 ByteCount;
typedef UInt32 ItemCount;
typedef UInt32 OptionBits;
typedef UInt16 UniChar;
typedef UInt32 UniCharCount;
typedef UInt32 UnicodeScalarValue;
typedef SInt16 LangCode;
typedef SInt16 RegionCode;
typedef SInt16 ScriptCode;
typedef UInt32 TextEncoding;
typedef SInt16 ResID;
typedef SInt16 ResFileRefNum;
typedef SInt16 FSIORefNum;
typedef SInt16 FSVolumeRefNum;
typedef SInt32 DirID;

typedef char *Ptr;
// Read *h again after a call that may resize the handle; a copied Ptr can be left pointing at the
// old data.
typedef Ptr *Handle;
typedef SInt32 Size;

// Byte 0 is the length and no zero ends the text, so 255 characters need 256 bytes.
typedef unsigned char Str255[256];
typedef unsigned char Str63[64];
typedef unsigned char Str32[33];
typedef unsigned char Str31[32];
typedef unsigned char Str27[28];
typedef unsigned char Str15[16];
typedef unsigned char *StringPtr;
typedef const unsigned char *ConstStringPtr;
typedef const unsigned char *ConstStr255Param;
typedef const unsigned char *ConstStr63Param;
typedef const unsigned char *ConstStr31Param;

typedef void *LogicalAddress;
typedef void (*ProcPtr)(void);

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

enum { noErr = 0 };

// Vertical comes first: {10, 20} means v = 10, h = 20.
struct Point {
    short v;
    short h;
};
typedef struct Point Point;

struct Rect {
    short top;
    short left;
    short bottom;
    short right;
};
typedef struct Rect Rect;

XCOD_EXTERN_C_END

#endif
