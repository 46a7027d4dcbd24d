// Failure injection for tests: makes a named call of the layer fail once, without touching the
// code under test (a full disk, a busy file, a denied folder, an allocation that fails).
//
//   XcodFailNext("FSDeleteObject", fBsyErr);   // the next FSDeleteObject answers fBsyErr
//   XcodFailNth("FSGetCatalogInfoBulk", 3, ioErr); // the third call from now fails
//   XcodFailNext("openat2", ENOSYS);           // posix calls take a positive errno value
//
// A call that is made to fail does nothing else: it answers the result at once (posix calls
// answer -1 with errno set). Names are the public function names of the layer; "openat2" stands
// for the kernel's in-root resolution, so tests can run the userland fallback. Each injection is
// used up by the call it hits; XcodFailClear drops those not yet used.
#ifndef XCOD_FAIL_H
#define XCOD_FAIL_H

#include <CarbonCore/MacTypes.h>

XCOD_EXTERN_C_BEGIN

XCOD_API void XcodFailNext(const char *call, SInt32 result);
XCOD_API void XcodFailNth(const char *call, int nth, SInt32 result);
XCOD_API void XcodFailClear(void);

// For the layer's own calls: true (and the result) when this call of `call` is to fail.
XCOD_API Boolean XcodFailTake(const char *call, SInt32 *result);

XCOD_EXTERN_C_END

#endif
