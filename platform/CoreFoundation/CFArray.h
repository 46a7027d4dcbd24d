// CFArray and CFMutableArray: ordered collections of values, held through the array's callbacks
// (kCFTypeArrayCallBacks retains and releases Core Foundation objects).
#ifndef XCOD_CFARRAY_H
#define XCOD_CFARRAY_H

#include <CoreFoundation/CFBase.h>

// Declares the C interface to arrays: the callback table that says how values are held, the two
// reference types, and the calls that create, read and change arrays. The callbacks are chosen at
// creation and stay with the array and its copies. Create calls give the caller a reference to
// release, while values read from an array are borrowed from it.
XCOD_EXTERN_C_BEGIN

typedef const void *(*CFArrayRetainCallBack)(CFAllocatorRef allocator, const void *value);
typedef void (*CFArrayReleaseCallBack)(CFAllocatorRef allocator, const void *value);
typedef CFStringRef (*CFArrayCopyDescriptionCallBack)(const void *value);
typedef Boolean (*CFArrayEqualCallBack)(const void *value1, const void *value2);

// The function members may be null, and each null one switches off just that behaviour. The table
// is copied at creation.
typedef struct {
    CFIndex version;
    // The pointer it returns is the one stored, which need not be the one passed in.
    CFArrayRetainCallBack retain;
    CFArrayReleaseCallBack release;
    CFArrayCopyDescriptionCallBack copyDescription;
    // Asked only when two pointers differ.
    CFArrayEqualCallBack equal;
} CFArrayCallBacks;

XCOD_API extern const CFArrayCallBacks kCFTypeArrayCallBacks;

typedef void (*CFArrayApplierFunction)(const void *value, void *context);

// The two types differ only in const, so a mutable array can be passed to the reading calls.
// Mutability is also recorded in the object and tested at run time.
typedef const struct XcodCFArray *CFArrayRef;
typedef struct XcodCFArray *CFMutableArrayRef;

XCOD_API CFTypeID CFArrayGetTypeID(void);

// Null callbacks: the values are stored as they are, compared by identity.
XCOD_API CFArrayRef CFArrayCreate(CFAllocatorRef allocator, const void **values, CFIndex numValues,
                                  const CFArrayCallBacks *callBacks);
// Takes over the callbacks of theArray.
XCOD_API CFArrayRef CFArrayCreateCopy(CFAllocatorRef allocator, CFArrayRef theArray);
// capacity 0 means no limit.
XCOD_API CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                                const CFArrayCallBacks *callBacks);
// Null when a nonzero capacity is smaller than the count of theArray.
XCOD_API CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef allocator, CFIndex capacity,
                                                    CFArrayRef theArray);

XCOD_API CFIndex CFArrayGetCount(CFArrayRef theArray);
XCOD_API CFIndex CFArrayGetCountOfValue(CFArrayRef theArray, CFRange range, const void *value);
XCOD_API Boolean CFArrayContainsValue(CFArrayRef theArray, CFRange range, const void *value);
// Null for an index outside the array.
XCOD_API const void *CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx);
// The buffer must have room for range.length pointers.
XCOD_API void CFArrayGetValues(CFArrayRef theArray, CFRange range, const void **values);
// Gives an index into the whole array, or kCFNotFound.
XCOD_API CFIndex CFArrayGetFirstIndexOfValue(CFArrayRef theArray, CFRange range, const void *value);
XCOD_API void CFArrayApplyFunction(CFArrayRef theArray, CFRange range,
                                   CFArrayApplierFunction applier, void *context);

// Changes (ignored for an index outside the array or when a capacity would be exceeded).
XCOD_API void CFArrayAppendValue(CFMutableArrayRef theArray, const void *value);
XCOD_API void CFArrayInsertValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void *value);
// An index equal to the count appends.
XCOD_API void CFArraySetValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void *value);
XCOD_API void CFArrayRemoveValueAtIndex(CFMutableArrayRef theArray, CFIndex idx);
XCOD_API void CFArrayRemoveAllValues(CFMutableArrayRef theArray);
// With a capacity, values are added in order until the array is full.
XCOD_API void CFArrayAppendArray(CFMutableArrayRef theArray, CFArrayRef otherArray,
                                 CFRange otherRange);
XCOD_API void CFArrayExchangeValuesAtIndices(CFMutableArrayRef theArray, CFIndex idx1,
                                             CFIndex idx2);

XCOD_EXTERN_C_END

#endif
