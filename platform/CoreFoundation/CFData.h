// CFData and CFMutableData: byte buffers.
#ifndef XCOD_CFDATA_H
#define XCOD_CFDATA_H

#include <CoreFoundation/CFBase.h>

// Declares a C interface to one byte-buffer object seen through two pointer types, where create
// calls return a new reference and the edit calls work only on objects made by the mutable
// creators.
XCOD_EXTERN_C_BEGIN

typedef const struct XcodCFData *CFDataRef;
// Converts implicitly to CFDataRef, so mutable data can go to the read calls.
typedef struct XcodCFData *CFMutableDataRef;

XCOD_API CFTypeID CFDataGetTypeID(void);
// Null when length is negative, or when bytes is null and length is positive.
XCOD_API CFDataRef CFDataCreate(CFAllocatorRef allocator, const UInt8 *bytes, CFIndex length);
// The bytes are copied as well; the deallocator is used to free them at once.
XCOD_API CFDataRef CFDataCreateWithBytesNoCopy(CFAllocatorRef allocator, const UInt8 *bytes,
                                               CFIndex length, CFAllocatorRef bytesDeallocator);
XCOD_API CFDataRef CFDataCreateCopy(CFAllocatorRef allocator, CFDataRef theData);
// Starts empty whatever the capacity, which is not used.
XCOD_API CFMutableDataRef CFDataCreateMutable(CFAllocatorRef allocator, CFIndex capacity);
XCOD_API CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef allocator, CFIndex capacity,
                                                  CFDataRef theData);

XCOD_API CFIndex CFDataGetLength(CFDataRef theData);
XCOD_API const UInt8 *CFDataGetBytePtr(CFDataRef theData);
// Null for fixed data. Calls that change the length can move the bytes, so fetch the pointer again
// after them.
XCOD_API UInt8 *CFDataGetMutableBytePtr(CFMutableDataRef theData);
// Copies nothing when the range does not lie wholly inside the data.
XCOD_API void CFDataGetBytes(CFDataRef theData, CFRange range, UInt8 *buffer);

XCOD_API void CFDataSetLength(CFMutableDataRef theData, CFIndex length);
XCOD_API void CFDataIncreaseLength(CFMutableDataRef theData, CFIndex extraLength);
XCOD_API void CFDataAppendBytes(CFMutableDataRef theData, const UInt8 *bytes, CFIndex length);
XCOD_API void CFDataReplaceBytes(CFMutableDataRef theData, CFRange range, const UInt8 *newBytes,
                                 CFIndex newLength);
XCOD_API void CFDataDeleteBytes(CFMutableDataRef theData, CFRange range);

XCOD_EXTERN_C_END

#endif
