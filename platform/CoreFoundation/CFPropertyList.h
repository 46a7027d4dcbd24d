// Property lists: XML (in any encoding its declaration names), binary, and the old ASCII format
// and .strings files turned into Core Foundation objects (dictionaries, arrays, strings, numbers,
// Booleans, dates, data, keyed-archiver UIDs), and objects written back as XML or binary.
#ifndef XCOD_CFPROPERTYLIST_H
#define XCOD_CFPROPERTYLIST_H

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFError.h>
#include <CoreFoundation/CFString.h>

XCOD_EXTERN_C_BEGIN

typedef enum {
    kCFPropertyListImmutable = 0,
    kCFPropertyListMutableContainers = 1,
    kCFPropertyListMutableContainersAndLeaves = 2
} CFPropertyListMutabilityOptions;

typedef enum {
    kCFPropertyListOpenStepFormat = 1,
    kCFPropertyListXMLFormat_v1_0 = 100,
    kCFPropertyListBinaryFormat_v1_0 = 200
} CFPropertyListFormat;

// Error codes of property-list errors (domain kCFErrorDomainCocoa).
enum {
    kCFPropertyListReadCorruptError = 3840,
    kCFPropertyListReadUnknownVersionError = 3841,
    kCFPropertyListReadStreamError = 3842,
    kCFPropertyListWriteStreamError = 3851
};

// Deepest nesting of containers that is read or written; deeper input is refused.
#define kXcodPropertyListMaxDepth 512

// The object in xmlData (XML, binary or the old ASCII format), or null when the data is not a
// whole, valid property list. errorString (may be null) then receives a new string saying why; the
// caller releases it.
XCOD_API CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef allocator,
                                                           CFDataRef xmlData,
                                                           CFOptionFlags mutabilityOption,
                                                           CFStringRef *errorString);
// The XML form (UTF-8), or null when the object is not a valid property list.
XCOD_API CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef allocator,
                                               CFPropertyListRef propertyList);
// As above, with the format read (format may be null) and a new error on failure (error may be
// null).
XCOD_API CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef allocator, CFDataRef data,
                                                        CFOptionFlags options,
                                                        CFPropertyListFormat *format,
                                                        CFErrorRef *error);
// XML or binary form; the OpenStep format is not written (null, with an error).
XCOD_API CFDataRef CFPropertyListCreateData(CFAllocatorRef allocator,
                                            CFPropertyListRef propertyList,
                                            CFPropertyListFormat format, CFOptionFlags options,
                                            CFErrorRef *error);
XCOD_API CFPropertyListRef CFPropertyListCreateDeepCopy(CFAllocatorRef allocator,
                                                        CFPropertyListRef propertyList,
                                                        CFOptionFlags mutabilityOption);
XCOD_API Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format);

XCOD_EXTERN_C_END

#endif
