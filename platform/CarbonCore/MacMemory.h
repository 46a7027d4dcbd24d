// The Memory Manager: nonrelocatable blocks (pointers) and relocatable blocks (handles), with the
// last call's result in MemError. A handle is a pointer to a master pointer that points to the
// block's data; resizing a handle may move the data and updates the master pointer.
//
// Every block made here is counted live (kXcodCountPointers, kXcodCountHandles). Calls given a
// pointer or handle that the Memory Manager did not hand out (or already freed) leave it alone and
// answer memWZErr / nilHandleErr instead of touching it.
//
// Tests make allocations fail through XcodFail.h: "NewPtr" (NewPtr and its variants), "NewHandle"
// (every new handle, PtrToHand and HandToHand included) and "SetHandleSize" (any growth of a
// handle, PtrAndHand included); the injected result becomes MemError. XcodFaults.h makes every
// allocation after the first n fail.
#ifndef XCOD_MACMEMORY_H
#define XCOD_MACMEMORY_H

#include <CarbonCore/MacErrors.h>
#include <CarbonCore/MacTypes.h>

XCOD_EXTERN_C_BEGIN

typedef SInt8 SignedByte;

// Result of the last Memory Manager call made by this process.
XCOD_API OSErr MemError(void);

// --- Pointers ---

// A new block of byteCount bytes (contents undefined for NewPtr, zero for NewPtrClear), or null
// with MemError memFullErr. A negative size gives null with paramErr.
XCOD_API Ptr NewPtr(Size byteCount);
XCOD_API Ptr NewPtrClear(Size byteCount);
XCOD_API Ptr NewPtrSys(Size byteCount);
XCOD_API Ptr NewPtrSysClear(Size byteCount);
// Frees a block made by NewPtr. Null is allowed and does nothing.
XCOD_API void DisposePtr(Ptr p);
// The block's size; 0 with memWZErr for a pointer that is not a live block.
XCOD_API Size GetPtrSize(Ptr p);
// Nonrelocatable blocks cannot grow in place here: a larger size gives memFullErr, a smaller or
// equal one succeeds.
XCOD_API void SetPtrSize(Ptr p, Size newSize);

// --- Handles ---

XCOD_API Handle NewHandle(Size byteCount);
XCOD_API Handle NewHandleClear(Size byteCount);
XCOD_API Handle NewHandleSys(Size byteCount);
XCOD_API Handle NewHandleSysClear(Size byteCount);
// A handle whose master pointer is null (no data yet); SetHandleSize gives it data.
XCOD_API Handle NewEmptyHandle(void);
// Frees the handle and its data. Null is allowed and does nothing.
XCOD_API void DisposeHandle(Handle h);
// 0 with nilHandleErr for a handle that is not live.
XCOD_API Size GetHandleSize(Handle h);
// Grows or shrinks the data, keeping its first min(old, new) bytes; grown bytes are zero. On
// failure the handle is unchanged and MemError says why (memFullErr, nilHandleErr, paramErr).
XCOD_API void SetHandleSize(Handle h, Size newSize);
// Appends size bytes at ptr1 to the handle's data. Returns the result (also in MemError).
XCOD_API OSErr PtrAndHand(const void *ptr1, Handle hand2, long size);
// A new handle holding a copy of the bytes; stores null in *dstHndl on failure.
XCOD_API OSErr PtrToHand(const void *srcPtr, Handle *dstHndl, long size);
// Replaces *theHndl with a new handle that holds a copy of its data.
XCOD_API OSErr HandToHand(Handle *theHndl);
// Sets the data's size to 0; the handle stays live.
XCOD_API void EmptyHandle(Handle h);

// Handles never move while in use here, so locking and purging change nothing; the state calls
// keep the flags a caller set so that HGetState gives back what HSetState stored.
XCOD_API void HLock(Handle h);
XCOD_API void HUnlock(Handle h);
XCOD_API void HLockHi(Handle h);
XCOD_API void HNoPurge(Handle h);
XCOD_API void HPurge(Handle h);
XCOD_API SignedByte HGetState(Handle h);
XCOD_API void HSetState(Handle h, SignedByte flags);

// --- Copies ---

// memmove: the ranges may overlap.
XCOD_API void BlockMove(const void *srcPtr, void *destPtr, Size byteCount);
XCOD_API void BlockMoveData(const void *srcPtr, void *destPtr, Size byteCount);
XCOD_API void BlockZero(void *destPtr, Size byteCount);

XCOD_EXTERN_C_END

#endif
