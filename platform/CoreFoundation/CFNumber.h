// CFBoolean (the two constants) and CFNumber (integers and floating-point numbers).
#ifndef XCOD_CFNUMBER_H
#define XCOD_CFNUMBER_H

#include <CoreFoundation/CFBase.h>

XCOD_EXTERN_C_BEGIN

typedef const struct XcodCFBoolean *CFBooleanRef;

XCOD_API extern const CFBooleanRef kCFBooleanTrue;
XCOD_API extern const CFBooleanRef kCFBooleanFalse;

XCOD_API CFTypeID CFBooleanGetTypeID(void);
XCOD_API Boolean CFBooleanGetValue(CFBooleanRef boolean);

typedef enum {
    kCFNumberSInt8Type = 1,
    kCFNumberSInt16Type = 2,
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberFloat32Type = 5,
    kCFNumberFloat64Type = 6,
    kCFNumberCharType = 7,
    kCFNumberShortType = 8,
    kCFNumberIntType = 9,
    kCFNumberLongType = 10,
    kCFNumberLongLongType = 11,
    kCFNumberFloatType = 12,
    kCFNumberDoubleType = 13,
    kCFNumberCFIndexType = 14,
    kCFNumberNSIntegerType = 15,
    kCFNumberCGFloatType = 16,
    kCFNumberMaxType = 16
} CFNumberType;

typedef const struct XcodCFNumber *CFNumberRef;

XCOD_API CFTypeID CFNumberGetTypeID(void);
// valuePtr points to a value of theType. Null for an unknown type.
XCOD_API CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType theType,
                                    const void *valuePtr);
XCOD_API CFNumberType CFNumberGetType(CFNumberRef number);
XCOD_API CFIndex CFNumberGetByteSize(CFNumberRef number);
XCOD_API Boolean CFNumberIsFloatType(CFNumberRef number);
// Stores the value as theType; false when that loses anything (the stored value is then the
// nearest one the type holds).
XCOD_API Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void *valuePtr);
XCOD_API CFComparisonResult CFNumberCompare(CFNumberRef number, CFNumberRef otherNumber,
                                            void *context);

XCOD_EXTERN_C_END

#endif
