// Core Foundation's base: the integer types, ranges, allocators and the object calls shared by
// every type (retain, release, equality, hash, type id, description).
#ifndef XCOD_CFBASE_H
#define XCOD_CFBASE_H

#include <CarbonCore/MacTypes.h>

XCOD_EXTERN_C_BEGIN

typedef signed long CFIndex;
typedef unsigned long CFTypeID;
typedef unsigned long CFOptionFlags;
typedef unsigned long CFHashCode;

typedef const void *CFTypeRef;
typedef const struct XcodCFString *CFStringRef;
typedef struct XcodCFString *CFMutableStringRef;
typedef const struct XcodCFAllocator *CFAllocatorRef;
typedef CFTypeRef CFPropertyListRef;

typedef enum {
    kCFCompareLessThan = -1,
    kCFCompareEqualTo = 0,
    kCFCompareGreaterThan = 1
} CFComparisonResult;

typedef CFComparisonResult (*CFComparatorFunction)(const void *val1, const void *val2,
                                                   void *context);

enum { kCFNotFound = -1 };

typedef struct {
    CFIndex location;
    CFIndex length;
} CFRange;

static inline CFRange CFRangeMake(CFIndex location, CFIndex length)
{
    CFRange range = {location, length};
    return range;
}

// Allocators: the layer has one heap; every allocator constant stands for it. Null is the default.
XCOD_API extern const CFAllocatorRef kCFAllocatorDefault;
XCOD_API extern const CFAllocatorRef kCFAllocatorSystemDefault;
XCOD_API extern const CFAllocatorRef kCFAllocatorMalloc;
XCOD_API extern const CFAllocatorRef kCFAllocatorNull;
XCOD_API CFAllocatorRef CFAllocatorGetDefault(void);

// The object calls. CFRelease of the last reference frees the object; constant objects (the
// Booleans, CFSTR strings, constant UUIDs, the main bundle, ...) are never freed.
XCOD_API CFTypeRef CFRetain(CFTypeRef cf);
XCOD_API void CFRelease(CFTypeRef cf);
XCOD_API CFIndex CFGetRetainCount(CFTypeRef cf);
XCOD_API Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2);
XCOD_API CFHashCode CFHash(CFTypeRef cf);
XCOD_API CFTypeID CFGetTypeID(CFTypeRef cf);
XCOD_API CFStringRef CFCopyDescription(CFTypeRef cf);
XCOD_API CFStringRef CFCopyTypeIDDescription(CFTypeID typeID);
XCOD_API CFAllocatorRef CFGetAllocator(CFTypeRef cf);

// Null as a property-list-free marker object, as the platform has it.
typedef const struct XcodCFNull *CFNullRef;
XCOD_API extern const CFNullRef kCFNull;
XCOD_API CFTypeID CFNullGetTypeID(void);

XCOD_EXTERN_C_END

#endif
