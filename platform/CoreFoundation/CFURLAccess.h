// Reading and writing the bytes of the file a URL names.
#ifndef XCOD_CFURLACCESS_H
#define XCOD_CFURLACCESS_H

#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFURL.h>

XCOD_EXTERN_C_BEGIN

// Error codes stored through errorCode.
enum {
    kCFURLUnknownError = -10,
    kCFURLUnknownSchemeError = -11,
    kCFURLResourceNotFoundError = -12,
    kCFURLResourceAccessViolationError = -13,
    kCFURLRemoteHostUnavailableError = -14,
    kCFURLImproperArgumentsError = -15,
    kCFURLUnknownPropertyKeyError = -16,
    kCFURLPropertyKeyUnavailableError = -17,
    kCFURLTimeoutError = -18
};

// Reads the file's whole data fork into *resourceData. Properties are not supported: a non-null
// properties pointer receives null. Returns false (and *resourceData null) on failure.
XCOD_API Boolean CFURLCreateDataAndPropertiesFromResource(CFAllocatorRef alloc, CFURLRef url,
                                                          CFDataRef *resourceData,
                                                          CFDictionaryRef *properties,
                                                          CFArrayRef desiredProperties,
                                                          SInt32 *errorCode);
// Replaces the file's data with dataToWrite (creating the file when missing). A folder URL with
// null data creates the folder. Properties are ignored.
XCOD_API Boolean CFURLWriteDataAndPropertiesToResource(CFURLRef url, CFDataRef dataToWrite,
                                                       CFDictionaryRef propertiesToWrite,
                                                       SInt32 *errorCode);
XCOD_API Boolean CFURLDestroyResource(CFURLRef url, SInt32 *errorCode);

XCOD_EXTERN_C_END

#endif
