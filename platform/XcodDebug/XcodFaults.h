// Allocation failures for tests: after a number of Memory Manager allocations succeed, every
// following one fails, so that a test can walk an operation through each "out of memory" exit in
// turn. (Failures of one named call at a time are in XcodFail.h.)
#ifndef XCOD_FAULTS_H
#define XCOD_FAULTS_H

#include <CarbonCore/MacTypes.h>

XCOD_EXTERN_C_BEGIN

// After `count` more allocations succeed, every following one fails with memFullErr until the
// next call; a negative count turns failing off (the default). Counted: new pointers and handles
// (NewPtr, NewHandle and their variants, PtrToHand, HandToHand) and every growth of a handle
// (SetHandleSize, PtrAndHand).
XCOD_API void XcodFailAllocationsAfter(long count);
// For the layer's allocators: true when this allocation is to fail (and counts it otherwise).
XCOD_API Boolean XcodAllocationShouldFail(void);

XCOD_EXTERN_C_END

#endif
