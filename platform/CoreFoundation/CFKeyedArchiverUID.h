// Keyed-archiver UIDs: the object references that archives keep in property lists (binary "UID"
// objects, XML dictionaries of one "CF$UID" integer).
#ifndef XCOD_CFKEYEDARCHIVERUID_H
#define XCOD_CFKEYEDARCHIVERUID_H

#include <CoreFoundation/CFBase.h>

XCOD_EXTERN_C_BEGIN

typedef const struct XcodCFKeyedArchiverUID *CFKeyedArchiverUIDRef;

XCOD_API CFTypeID _CFKeyedArchiverUIDGetTypeID(void);
XCOD_API CFKeyedArchiverUIDRef _CFKeyedArchiverUIDCreate(CFAllocatorRef allocator, UInt64 value);
XCOD_API UInt64 _CFKeyedArchiverUIDGetValue(CFKeyedArchiverUIDRef uid);

XCOD_EXTERN_C_END

#endif
