// CFUUID: 128-bit identifiers of plug-in types, factories and interfaces.
#ifndef XCOD_CFUUID_H
#define XCOD_CFUUID_H

#include <CoreFoundation/CFBase.h>

XCOD_EXTERN_C_BEGIN

typedef const struct XcodCFUUID *CFUUIDRef;

typedef struct {
    UInt8 byte0, byte1, byte2, byte3, byte4, byte5, byte6, byte7;
    UInt8 byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15;
} CFUUIDBytes;

XCOD_API CFTypeID CFUUIDGetTypeID(void);
// A new random (version 4) UUID.
XCOD_API CFUUIDRef CFUUIDCreate(CFAllocatorRef alloc);
XCOD_API CFUUIDRef CFUUIDCreateWithBytes(CFAllocatorRef alloc, UInt8 byte0, UInt8 byte1,
                                         UInt8 byte2, UInt8 byte3, UInt8 byte4, UInt8 byte5,
                                         UInt8 byte6, UInt8 byte7, UInt8 byte8, UInt8 byte9,
                                         UInt8 byte10, UInt8 byte11, UInt8 byte12, UInt8 byte13,
                                         UInt8 byte14, UInt8 byte15);
XCOD_API CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef alloc, CFUUIDBytes bytes);
// From the text form "5CD9484B-4A86-4CA2-A79A-1525A3B5F6E8" (either case); null when malformed.
XCOD_API CFUUIDRef CFUUIDCreateFromString(CFAllocatorRef alloc, CFStringRef uuidStr);
// The text form in upper case.
XCOD_API CFStringRef CFUUIDCreateString(CFAllocatorRef alloc, CFUUIDRef uuid);
// The same constant object for the same bytes; never freed (CFRelease does nothing).
XCOD_API CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef alloc, UInt8 byte0, UInt8 byte1,
                                                  UInt8 byte2, UInt8 byte3, UInt8 byte4,
                                                  UInt8 byte5, UInt8 byte6, UInt8 byte7,
                                                  UInt8 byte8, UInt8 byte9, UInt8 byte10,
                                                  UInt8 byte11, UInt8 byte12, UInt8 byte13,
                                                  UInt8 byte14, UInt8 byte15);
XCOD_API CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid);

XCOD_EXTERN_C_END

#endif
