// Path buffers of the common library: NUL-terminated POSIX paths in UTF-8, held in zero-filled
// buffers of kZIPathBufferSize bytes, to which text is appended with a bound of kZIPathMaxLength
// minus the current length, so that a path never exceeds 32,767 bytes and stays terminated.
#ifndef ZI_PATHS_H
#define ZI_PATHS_H

#include <CarbonCore/MacTypes.h>

#include <stddef.h>

enum {
    kZIPathBufferSize = 0x8000, // every path buffer, terminator included
    kZIPathMaxLength = 0x7FFF   // the longest path a buffer holds
};

// A zero-filled path buffer (calloc), or null when none can be had. Freed with
// ZI_DisposePathBuffer (free).
char *ZI_NewPathBuffer(void);
void ZI_DisposePathBuffer(char *path);

// Appends text to the path in a path buffer, at most kZIPathMaxLength - strlen(path) bytes, and
// terminates it. True when the text was cut (or an argument is null): what fitted stays appended,
// and a caller that needs the whole path treats true as an error.
Boolean ZI_AppendPath(char *path, const char *text);

// As ZI_AppendPath for text given as bytes: appends at most `count` bytes, stopping early at a
// NUL among them. True only when bytes before that NUL or `count` did not fit.
Boolean ZI_AppendPathBytes(char *path, const char *bytes, size_t count);

// Copies text into a path buffer, filling the rest of the buffer with zeros. True when the text
// was cut to kZIPathMaxLength bytes (or an argument is null).
Boolean ZI_CopyPath(char *path, const char *text);

#endif
