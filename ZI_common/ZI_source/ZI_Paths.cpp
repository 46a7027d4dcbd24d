// Bounded path buffers: allocation and the appends that never let a path outgrow its buffer.
#include "ZI_Paths.h"

#include <stdlib.h>
#include <string.h>

char *ZI_NewPathBuffer(void)
{
    return (char *)calloc(1, kZIPathBufferSize);
}

void ZI_DisposePathBuffer(char *path)
{
    free(path);
}

Boolean ZI_AppendPathBytes(char *path, const char *bytes, size_t count)
{
    if (path == NULL || bytes == NULL)
        return true;
    // The capped scan keeps length within 32,767, so room cannot wrap below zero.
    size_t length = strnlen(path, kZIPathMaxLength);
    size_t room = kZIPathMaxLength - length;
    size_t wanted = strnlen(bytes, count);
    // With 32,760 bytes held, room is 7: of 10 wanted, 7 are copied and the terminator takes index
    // 32,767, the buffer's last.
    size_t taken = wanted < room ? wanted : room;
    memcpy(path + length, bytes, taken);
    path[length + taken] = '\0';
    return taken < wanted;
}

Boolean ZI_AppendPath(char *path, const char *text)
{
    if (text == NULL)
        return true;
    return ZI_AppendPathBytes(path, text, strlen(text));
}

Boolean ZI_CopyPath(char *path, const char *text)
{
    if (path == NULL || text == NULL)
        return true;
    // Clearing makes the append start at 0; text must not point into path, or it is erased before
    // being read.
    memset(path, 0, kZIPathBufferSize);
    return ZI_AppendPath(path, text);
}
