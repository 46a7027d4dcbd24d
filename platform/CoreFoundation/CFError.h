// CFError: an error domain, a code and a description, as the property-list calls report them.
#ifndef XCOD_CFERROR_H
#define XCOD_CFERROR_H

#include <CoreFoundation/CFBase.h>

XCOD_EXTERN_C_BEGIN

typedef struct XcodCFError *CFErrorRef;

XCOD_API extern const CFStringRef kCFErrorDomainPOSIX;
XCOD_API extern const CFStringRef kCFErrorDomainOSStatus;
XCOD_API extern const CFStringRef kCFErrorDomainCocoa;

XCOD_API CFTypeID CFErrorGetTypeID(void);
// userInfo is not kept by this layer; pass null.
XCOD_API CFErrorRef CFErrorCreate(CFAllocatorRef allocator, CFStringRef domain, CFIndex code,
                                  const void *userInfo);
XCOD_API CFStringRef CFErrorGetDomain(CFErrorRef err);
XCOD_API CFIndex CFErrorGetCode(CFErrorRef err);
XCOD_API CFStringRef CFErrorCopyDescription(CFErrorRef err);

XCOD_EXTERN_C_END

#endif
