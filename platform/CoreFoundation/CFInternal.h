// Inside the layer's Core Foundation: the object header every type shares, the one registry of
// types, and helpers that the type files use among themselves. Not for callers of the layer.
#ifndef XCOD_CFINTERNAL_H
#define XCOD_CFINTERNAL_H

#include <CoreFoundation/CoreFoundation.h>

#include <atomic>
#include <string>

// Type ids, one per type; the registry in CFRuntime.cpp holds each type's class by this id.
enum : CFTypeID {
    kXcodCFTypeNull = 1,
    kXcodCFTypeAllocator,
    kXcodCFTypeString,
    kXcodCFTypeBoolean,
    kXcodCFTypeNumber,
    kXcodCFTypeData,
    kXcodCFTypeArray,
    kXcodCFTypeDictionary,
    kXcodCFTypeUUID,
    kXcodCFTypeURL,
    kXcodCFTypeDate,
    kXcodCFTypeTimeZone,
    kXcodCFTypeError,
    kXcodCFTypeBundle,
    kXcodCFTypeKeyedArchiverUID,
    kXcodCFTypeCount
};

// What the registry knows of a type. equal is called only for two objects of the type.
struct XcodCFClass {
    const char *name; // also the live-count name: "CFString", ...
    Boolean (*equal)(CFTypeRef a, CFTypeRef b);
    CFHashCode (*hash)(CFTypeRef cf);
    std::string (*describe)(CFTypeRef cf); // UTF-8
};

extern const XcodCFClass kXcodCFNullClass, kXcodCFAllocatorClass, kXcodCFStringClass,
    kXcodCFBooleanClass, kXcodCFNumberClass, kXcodCFDataClass, kXcodCFArrayClass,
    kXcodCFDictionaryClass, kXcodCFUUIDClass, kXcodCFURLClass, kXcodCFDateClass,
    kXcodCFTimeZoneClass, kXcodCFErrorClass, kXcodCFBundleClass, kXcodCFKeyedArchiverUIDClass;

const XcodCFClass *XcodCFClassOf(CFTypeID typeID);

// The header of every object. Objects are made with XcodCFCreate (counted, reference count 1) or
// are constants (never counted, never freed); the last CFRelease deletes the object.
struct XcodCFObject {
    explicit XcodCFObject(CFTypeID id) : typeID(id) {}
    virtual ~XcodCFObject() = default;
    XcodCFObject(const XcodCFObject &) = delete;
    XcodCFObject &operator=(const XcodCFObject &) = delete;

    CFTypeID typeID;
    std::atomic<long> refCount{1};
    bool constant = true;
    XcodCFObject *nextDead = nullptr; // CFRelease's work list of objects to free
    std::atomic<int> cacheHolds{0};   // caches of the layer that hold it (then not counted live)
};

void XcodLiveAddObject(CFTypeID typeID, long delta);

// Counts a new object under its type's name and marks it as a counted, freeable one.
template <class T> T *XcodCFCreate(T *object)
{
    object->constant = false;
    XcodLiveAddObject(object->typeID, +1);
    return object;
}

// Retains only when the object is still alive (reference count above 0); for registries that
// hold objects without a reference of their own.
bool XcodCFTryRetain(CFTypeRef cf);

// Marks every object of a tree of arrays and dictionaries as held (or no longer held) by one of
// the layer's caches: while any cache holds an object, it is left out of the live counts, so that
// what a cache keeps is not taken for a leak of whoever read it. Walks without recursion.
void XcodCFHoldInCache(CFTypeRef root, bool held);

// True when cf is an object of the type.
inline bool XcodCFIs(CFTypeRef cf, CFTypeID typeID)
{
    return cf != nullptr && static_cast<const XcodCFObject *>(cf)->typeID == typeID;
}

// --- Strings among the type files ---

// The string's text as UTF-8 (unpaired surrogates become U+FFFD).
std::string XcodCFStringUTF8(CFStringRef s);
// A new string from UTF-8 text; null when the text is not valid UTF-8.
CFStringRef XcodCFStringCreateUTF8(const std::string &text);
CFMutableStringRef XcodCFStringCreateMutableUTF8(const std::string &text);
// The description of any object as UTF-8 (strings give their text).
std::string XcodCFDescribe(CFTypeRef cf);

// --- Numbers beyond SInt64 (CFNumber.cpp) ---

// A number holding any unsigned 64-bit value (above INT64_MAX it reads back only through
// XcodCFNumberGetUnsigned; CFNumberGetValue then answers false).
CFNumberRef XcodCFNumberCreateUnsigned(UInt64 value);
// True, with the value, when the number holds an integer above INT64_MAX.
bool XcodCFNumberGetUnsigned(CFNumberRef number, UInt64 *value);

// --- Encodings (CFStringEncoding.cpp) ---

// Text in an encoding <-> UTF-16. Encode fails when a character cannot be expressed exactly.
bool XcodEncodingDecode(const UInt8 *bytes, size_t length, CFStringEncoding encoding,
                        std::u16string &out);
bool XcodEncodingEncode(const char16_t *chars, size_t length, CFStringEncoding encoding,
                        std::string &out);
bool XcodEncodingKnown(CFStringEncoding encoding);
bool XcodUTF8Decode(const char *bytes, size_t length, std::u16string &out);
void XcodUTF8Encode(const char16_t *chars, size_t length, std::string &out, bool *lossless);

// --- Property lists (CFPropertyList.cpp) ---

// A property list from bytes (XML in any declared encoding, binary, OpenStep or .strings text);
// null with a reason in *why when they are not one.
CFPropertyListRef XcodPropertyListFromBytes(const UInt8 *bytes, size_t length,
                                            CFOptionFlags mutability, CFPropertyListFormat *format,
                                            std::string *why);
// The XML or binary bytes of a property list; false when the object is not one.
bool XcodPropertyListToBytes(CFPropertyListRef plist, CFPropertyListFormat format,
                             std::string &out);

// A new error with a description (UTF-8) (CFError.cpp).
CFErrorRef XcodCFErrorCreate(CFStringRef domain, CFIndex code, const std::string &description);

// --- Time zones (CFTimeZone.cpp) ---

// Calendar fields (struct tm: year - 1900, month 0-11, ...) of a moment in seconds since 1970, and
// the zone's offset from GMT then. tz null: the machine's zone as set now (TZ read afresh).
bool XcodZoneBreak(CFTimeZoneRef tz, SInt64 unixSeconds, struct tm *fields, long *gmtOffset);
// The moment of wall-clock fields in the zone, with the rule in force at that wall-clock time.
bool XcodZoneMake(CFTimeZoneRef tz, const struct tm *fields, SInt64 *unixSeconds);

// --- Files through the layer's paths (CFURLAccess.cpp) ---

// The whole content of the regular file at the Mac path, at most maxBytes; false with errno set on
// failure (EFTYPE-like cases: EINVAL for what is not a regular file, EFBIG past the limit). Never
// waits on a FIFO or reads a device.
bool XcodReadWholeFile(const std::string &macPath, std::string &out,
                       size_t maxBytes = static_cast<size_t>(256) << 20);

// The Mac path a file URL names (no trailing "/" except for "/").
std::string XcodCFURLPath(CFURLRef url);
CFURLRef XcodCFURLCreateWithPath(const std::string &macPath, bool isDirectory);

#include <XcodDebug/XcodCounters.h>

#endif
