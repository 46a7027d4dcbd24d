// CFURL: file URLs naming Mac paths (POSIX style), with path-component arithmetic and the bridge to
// the File Manager's FSRef.
#ifndef XCOD_CFURL_H
#define XCOD_CFURL_H

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFString.h>

XCOD_EXTERN_C_BEGIN

typedef const struct XcodCFURL *CFURLRef;

typedef enum {
    kCFURLPOSIXPathStyle = 0,
    kCFURLHFSPathStyle = 1,
    kCFURLWindowsPathStyle = 2
} CFURLPathStyle;

XCOD_API CFTypeID CFURLGetTypeID(void);

// A file URL from a path. Only kCFURLPOSIXPathStyle is understood (others give null). A relative
// path is taken relative to the current folder.
XCOD_API CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef allocator, CFStringRef filePath,
                                                CFURLPathStyle pathStyle, Boolean isDirectory);
XCOD_API CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef allocator,
                                                          const UInt8 *buffer, CFIndex bufLen,
                                                          Boolean isDirectory);
// "file:///path" (percent escapes decoded), "file://localhost/path", or a plain absolute path;
// a relative string is resolved against baseURL when one is given. Other schemes give null.
XCOD_API CFURLRef CFURLCreateWithString(CFAllocatorRef allocator, CFStringRef URLString,
                                        CFURLRef baseURL);
XCOD_API CFURLRef CFURLCreateWithBytes(CFAllocatorRef allocator, const UInt8 *URLBytes,
                                       CFIndex length, CFStringEncoding encoding, CFURLRef baseURL);
XCOD_API CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef allocator, CFURLRef url,
                                                        CFStringRef pathComponent,
                                                        Boolean isDirectory);
XCOD_API CFURLRef CFURLCreateCopyDeletingLastPathComponent(CFAllocatorRef allocator, CFURLRef url);
XCOD_API CFURLRef CFURLCreateCopyAppendingPathExtension(CFAllocatorRef allocator, CFURLRef url,
                                                        CFStringRef extension);
XCOD_API CFURLRef CFURLCreateCopyDeletingPathExtension(CFAllocatorRef allocator, CFURLRef url);
XCOD_API CFURLRef CFURLCopyAbsoluteURL(CFURLRef relativeURL);

// The path without a trailing "/" (except for "/" itself).
XCOD_API CFStringRef CFURLCopyFileSystemPath(CFURLRef anURL, CFURLPathStyle pathStyle);
// The path as NUL-terminated UTF-8; false when it does not fit into maxBufLen bytes.
XCOD_API Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase,
                                                  UInt8 *buffer, CFIndex maxBufLen);
// "file:///..." with percent escapes. Borrowed: valid as long as the URL.
XCOD_API CFStringRef CFURLGetString(CFURLRef anURL);
XCOD_API CFURLRef CFURLGetBaseURL(CFURLRef anURL);
XCOD_API CFStringRef CFURLCopyLastPathComponent(CFURLRef url);
XCOD_API CFStringRef CFURLCopyPathExtension(CFURLRef url);
XCOD_API CFStringRef CFURLCopyScheme(CFURLRef anURL);
XCOD_API Boolean CFURLHasDirectoryPath(CFURLRef anURL);

// The File Manager reference of the object the URL names; false when there is none.
struct FSRef;
XCOD_API Boolean CFURLGetFSRef(CFURLRef url, struct FSRef *fsRef);
// A file URL for the object an FSRef names.
XCOD_API CFURLRef CFURLCreateFromFSRef(CFAllocatorRef allocator, const struct FSRef *fsRef);

XCOD_EXTERN_C_END

#endif
