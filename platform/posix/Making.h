// Making, renaming and removing the File Manager's objects on Linux, in a folder it holds a
// descriptor of: the kernel's fallbacks (no RENAME_NOREPLACE, no unnamed files, a link of an
// unnamed file refused) and the double file that goes with a name. The layer's own.
#ifndef XCOD_POSIX_MAKING_H
#define XCOD_POSIX_MAKING_H

#include "Objects.h"

#include <string>
#include <sys/types.h>

namespace xp
{

// Renames `from` in `fromDir` to `to` in `toDir`, never replacing what has that name (checked
// first where the file system knows no RENAME_NOREPLACE), then moves its double file with it; 0
// or -1 with errno (nothing moved).
int MoveNamed(int fromDir, const std::string &from, int toDir, const std::string &to);

// Makes the folder `leaf` in `dir`; 0 or -1 with errno.
int MakeFolderAt(int dir, const std::string &leaf, mode_t mode);
// Makes a named pipe, socket or device node `leaf` in `dir` (`mode` gives its kind); 0 or -1
// with errno.
int MakeSpecialAt(int dir, const std::string &leaf, mode_t mode, dev_t device);
// Makes a file open for writing in `dir`: unnamed when `*unnamed` asks for it and the file system
// makes such files, else (`*unnamed` then false) under `leaf`, refusing a name taken or a link.
// The descriptor, or -1 with errno.
int MakeFileAt(int dir, const std::string &leaf, mode_t mode, bool *unnamed);
// Gives the unnamed file open at `fd` the name `leaf` in `dir` (a name taken is refused); 0 or
// -1 with errno.
int LinkUnnamed(int fd, int dir, const std::string &leaf);
// Takes away what MakeFolderAt or MakeFileAt made under `leaf` in `dir`, with any double file its
// Finder information made.
void RemoveMadeAt(int dir, const std::string &leaf, bool folder);

// Puts a symbolic link to `target` in place of `node`, under its name: made under a name of the
// process's own beside it, then renamed over it (taken away again when that fails); 0 or an
// errno.
int ReplaceWithLink(const Node &node, const char *target);

// Removes the empty folder `node`: noErr, fBsyErr when it holds anything, or the error.
OSErr RemoveFolder(const Node &node);

} // namespace xp

#endif
