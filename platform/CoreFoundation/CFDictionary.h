// CFDictionary and CFMutableDictionary: key-value collections whose keys and values are held
// through the dictionary's callbacks (kCFTypeDictionaryKeyCallBacks / ValueCallBacks for CF
// objects).
#ifndef XCOD_CFDICTIONARY_H
#define XCOD_CFDICTIONARY_H

#include <CoreFoundation/CFBase.h>

// Declares a C interface to a dictionary whose treatment of keys and values is fixed at creation
// by two callback tables. Create calls return a new reference, while look-ups hand back the stored
// pointers without retaining them. Fixed and mutable dictionaries share one record, and edit calls
// on a fixed one do nothing.
XCOD_EXTERN_C_BEGIN

typedef const void *(*CFDictionaryRetainCallBack)(CFAllocatorRef allocator, const void *value);
typedef void (*CFDictionaryReleaseCallBack)(CFAllocatorRef allocator, const void *value);
// Describing a dictionary compares this pointer with the built-in CF one instead of calling it.
typedef CFStringRef (*CFDictionaryCopyDescriptionCallBack)(const void *value);
typedef Boolean (*CFDictionaryEqualCallBack)(const void *value1, const void *value2);
// Must give the same result for keys that the equal callback treats as equal.
typedef CFHashCode (*CFDictionaryHashCallBack)(const void *value);

// A null member turns that step off: no retain, no release, or comparison and hashing by address.
typedef struct {
    CFIndex version;
    // The pointer it returns is the one stored, so it may hand back a copy.
    CFDictionaryRetainCallBack retain;
    CFDictionaryReleaseCallBack release;
    CFDictionaryCopyDescriptionCallBack copyDescription;
    CFDictionaryEqualCallBack equal;
    CFDictionaryHashCallBack hash;
} CFDictionaryKeyCallBacks;

// Has no hash, because values are searched in sequence.
typedef struct {
    CFIndex version;
    CFDictionaryRetainCallBack retain;
    CFDictionaryReleaseCallBack release;
    CFDictionaryCopyDescriptionCallBack copyDescription;
    CFDictionaryEqualCallBack equal;
} CFDictionaryValueCallBacks;

XCOD_API extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
// Keys are copied (CFStringCreateCopy) rather than retained; otherwise as kCFTypeDictionaryKey...
XCOD_API extern const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks;
XCOD_API extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

typedef void (*CFDictionaryApplierFunction)(const void *key, const void *value, void *context);

typedef const struct XcodCFDictionary *CFDictionaryRef;
// Passes wherever CFDictionaryRef is expected. Whether edits work depends on how the object was
// made, not on this type.
typedef struct XcodCFDictionary *CFMutableDictionaryRef;

XCOD_API CFTypeID CFDictionaryGetTypeID(void);

// Null callbacks: keys and values are stored as they are, compared and hashed by identity.
XCOD_API CFDictionaryRef CFDictionaryCreate(CFAllocatorRef allocator, const void **keys,
                                            const void **values, CFIndex numValues,
                                            const CFDictionaryKeyCallBacks *keyCallBacks,
                                            const CFDictionaryValueCallBacks *valueCallBacks);
// A fixed dictionary comes back as the same object with one more reference; a mutable one is
// copied entry by entry.
XCOD_API CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef allocator, CFDictionaryRef theDict);
// The capacity reserves nothing and sets no limit, but a negative one gives null.
XCOD_API CFMutableDictionaryRef CFDictionaryCreateMutable(
    CFAllocatorRef allocator, CFIndex capacity, const CFDictionaryKeyCallBacks *keyCallBacks,
    const CFDictionaryValueCallBacks *valueCallBacks);
// Keeps the source's callbacks and order, and retains each key and value again.
XCOD_API CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef allocator,
                                                              CFIndex capacity,
                                                              CFDictionaryRef theDict);

XCOD_API CFIndex CFDictionaryGetCount(CFDictionaryRef theDict);
// Either 0 or 1, since keys are unique.
XCOD_API CFIndex CFDictionaryGetCountOfKey(CFDictionaryRef theDict, const void *key);
XCOD_API Boolean CFDictionaryContainsKey(CFDictionaryRef theDict, const void *key);
XCOD_API Boolean CFDictionaryContainsValue(CFDictionaryRef theDict, const void *value);
// The value (borrowed), or null when the key is absent.
XCOD_API const void *CFDictionaryGetValue(CFDictionaryRef theDict, const void *key);
// Leaves *value untouched when it returns false; value may be null to test only for presence.
XCOD_API Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef theDict, const void *key,
                                               const void **value);
// Fills keys and values (either may be null) with GetCount entries, in the same order.
XCOD_API void CFDictionaryGetKeysAndValues(CFDictionaryRef theDict, const void **keys,
                                           const void **values);
// Calls applier in the order the entries were added, and does nothing when it is null.
XCOD_API void CFDictionaryApplyFunction(CFDictionaryRef theDict,
                                        CFDictionaryApplierFunction applier, void *context);

// Add: only when absent. Replace: only when present. Set: either.
XCOD_API void CFDictionaryAddValue(CFMutableDictionaryRef theDict, const void *key,
                                   const void *value);
// Setting a key that is present keeps the stored key object and its place in the order.
XCOD_API void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void *key,
                                   const void *value);
XCOD_API void CFDictionaryReplaceValue(CFMutableDictionaryRef theDict, const void *key,
                                       const void *value);
// Later entries keep their relative order, and an absent key changes nothing.
XCOD_API void CFDictionaryRemoveValue(CFMutableDictionaryRef theDict, const void *key);
// The callbacks stay, so the dictionary can be filled again.
XCOD_API void CFDictionaryRemoveAllValues(CFMutableDictionaryRef theDict);

XCOD_EXTERN_C_END

#endif
