// The Resource Manager, read-only: resource files in the standard format, opened from a file's
// data fork or resource fork, kept in a chain (the newest on top), and resources handed out as
// Memory Manager handles. The result of the last call is in ResError.
//
// A file is read whole and checked when it opens: a file shorter than its header says answers
// eofErr, a map whose offsets or counts leave the map or the data answers mapReadErr. Nothing is
// read from a file after it opened. Open files count live as kXcodCountResourceFiles; a loaded
// resource is a live handle until ReleaseResource or CloseResFile.
#ifndef XCOD_RESOURCES_H
#define XCOD_RESOURCES_H

#include <CarbonCore/Files.h>
#include <CarbonCore/MacErrors.h>
#include <CarbonCore/MacTypes.h>

XCOD_EXTERN_C_BEGIN

enum { kResFileNotOpened = -1, kSystemResFile = 0 };

// Resource attributes (the reference list's attribute byte).
enum {
    resSysHeap = 64,
    resPurgeable = 32,
    resLocked = 16,
    resProtected = 8,
    resPreload = 4,
    resChanged = 2
};

XCOD_API OSErr ResError(void);

// Opens the fork named (length 0: the data fork; the resource fork's name from
// FSGetResourceForkName) as a resource file and makes it current. Only reading is offered:
// permissions other than fsCurPerm and fsRdPerm answer permErr. File Manager errors (fnfErr,
// errFSForkNotFound, ...) come back as they are.
XCOD_API OSErr FSOpenResourceFile(const FSRef *ref, UniCharCount forkNameLength,
                                  const UniChar *forkName, SInt8 permissions,
                                  ResFileRefNum *refNum);
// The resource fork of the file; kResFileNotOpened (-1) on failure, with ResError.
XCOD_API ResFileRefNum FSOpenResFile(const FSRef *ref, SInt8 permission);
// Frees the file's loaded resources and takes it out of the chain. When it was current, the next
// file down the chain becomes current (kSystemResFile when none is left). resFNotFound for a
// reference number that is not open.
XCOD_API void CloseResFile(ResFileRefNum refNum);

// The current file: the one opened last, or the one UseResFile chose (kSystemResFile when none).
XCOD_API ResFileRefNum CurResFile(void);
// resFNotFound (current file unchanged) for a number that is not open; kSystemResFile is allowed.
XCOD_API void UseResFile(ResFileRefNum refNum);
// The file a resource handle came from; -1 with resNotFound for any other handle.
XCOD_API ResFileRefNum HomeResFile(Handle theResource);

// The resource searched from the current file down the chain (GetResource) or in the current
// file only (Get1Resource). The same handle while it stays loaded; null with resNotFound when it
// is not there, memFullErr when it cannot be loaded.
XCOD_API Handle GetResource(ResType theType, ResID theID);
XCOD_API Handle Get1Resource(ResType theType, ResID theID);
// By name (a Pascal string, compared byte-wise).
XCOD_API Handle GetNamedResource(ResType theType, ConstStr255Param name);
XCOD_API Handle Get1NamedResource(ResType theType, ConstStr255Param name);
// Resources of a type in the current file, counted and indexed from 1 in map order.
XCOD_API SInt16 Count1Resources(ResType theType);
XCOD_API Handle Get1IndResource(ResType theType, SInt16 index);
// id, type and name (an empty Pascal string when it has none) of a resource handle; each out
// argument may be null. resNotFound for any other handle.
XCOD_API void GetResInfo(Handle theResource, ResID *theID, ResType *theType, Str255 name);

// Frees a resource's handle; the next GetResource loads it afresh. resNotFound for a handle that
// is not a loaded resource (it is then left alone).
XCOD_API void ReleaseResource(Handle theResource);
// The handle stops being a resource and becomes the caller's, to free with DisposeHandle.
XCOD_API void DetachResource(Handle theResource);

XCOD_EXTERN_C_END

#endif
