// The COM conventions of plug-in interfaces: result codes, IUnknown's table layout and UUID.
#ifndef XCOD_CFPLUGINCOM_H
#define XCOD_CFPLUGINCOM_H

#include <CoreFoundation/CFUUID.h>

// Gives C code the result codes, types and call table needed to speak COM to a plug-in. Interface
// tables start with IUNKNOWN_C_GUTS, so code that knows only IUnknownVTbl can still query an
// object for another interface and count references through it.
XCOD_EXTERN_C_BEGIN

typedef SInt32 HRESULT;
typedef UInt32 ULONG;
typedef void *LPVOID;
// Passed by value: QueryInterface receives the UUID's bytes themselves, not a pointer to them or a
// CFUUIDRef.
typedef CFUUIDBytes REFIID;

// Only the sign decides: S_FALSE (1) still counts as success, while E_NOINTERFACE (0x80000004) is
// negative as a 32-bit value and counts as failure.
#define SUCCEEDED(Status) ((HRESULT)(Status) >= 0)
#define FAILED(Status) ((HRESULT)(Status) < 0)

#define S_OK ((HRESULT)0x00000000L)
#define S_FALSE ((HRESULT)0x00000001L)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFL)
#define E_NOTIMPL ((HRESULT)0x80000001L)
#define E_OUTOFMEMORY ((HRESULT)0x80000002L)
#define E_INVALIDARG ((HRESULT)0x80000003L)
#define E_NOINTERFACE ((HRESULT)0x80000004L)
#define E_POINTER ((HRESULT)0x80000005L)
#define E_HANDLE ((HRESULT)0x80000006L)
#define E_ABORT ((HRESULT)0x80000007L)
#define E_FAIL ((HRESULT)0x80000008L)
#define E_ACCESSDENIED ((HRESULT)0x80000009L)

// The first slots of every interface table: a reserved null slot, then IUnknown's three calls.
#define IUNKNOWN_C_GUTS                                                                            \
    void *_reserved;                                                                               \
    HRESULT (*QueryInterface)(void *thisPointer, REFIID iid, LPVOID *ppv);                         \
    ULONG (*AddRef)(void *thisPointer);                                                            \
    ULONG (*Release)(void *thisPointer)

typedef struct IUnknownVTbl {
    IUNKNOWN_C_GUTS;
} IUnknownVTbl;

// 00000000-0000-0000-C000-000000000046
#define kCFPlugInIUnknownID                                                                        \
    CFUUIDGetConstantUUIDWithBytes(NULL, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0,     \
                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)
#define IUnknownUUID kCFPlugInIUnknownID

XCOD_EXTERN_C_END

#endif
