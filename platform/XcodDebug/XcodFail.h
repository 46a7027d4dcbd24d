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
// used up by the call it hits. One that is never used means a test did not reach the failure it
// meant to cause: XcodFailClear drops those left and says how many there were, and the test kit
// fails a test that leaves any. Safe to use from several threads.
#ifndef XCOD_FAIL_H
#define XCOD_FAIL_H

#include <CarbonCore/MacTypes.h>

#include <stddef.h>

XCOD_EXTERN_C_BEGIN

XCOD_API void XcodFailNext(const char *call, SInt32 result);
XCOD_API void XcodFailNth(const char *call, int nth, SInt32 result);
// Drops the injections not yet used; returns how many there were.
XCOD_API int XcodFailClear(void);
// The injections not yet used: their count, and in `names` (when not null) a description such as
// "FSDeleteObject (call 1 from now), XPOpen (call 3 from now)", cut to `size` bytes.
XCOD_API int XcodFailUnused(char *names, size_t size);

// For the layer's own calls: true (and the result) when this call of `call` is to fail.
XCOD_API Boolean XcodFailTake(const char *call, SInt32 *result);

XCOD_EXTERN_C_END

#endif
