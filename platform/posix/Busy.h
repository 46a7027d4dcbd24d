// Busy as the Mac sees it, and what the File Manager's deletes remember of the files they listed
// and deleted (posix/Busy.cpp). The layer's own.
#ifndef XCOD_POSIX_BUSY_H
#define XCOD_POSIX_BUSY_H

#include "Objects.h"

#include <CarbonCore/Files.h>

#include <string>

namespace fm
{

using xp::ErrFromErrno;
using xp::FolderRef;
using xp::Key;
using xp::Node;
using xp::Stat;
using xp::Time;

// Busy as the Mac sees it: a fork open here (`forkOpenHere`, which the File Manager knows), or
// another process holding the file open or locked. A regular file that is not busy is deleted
// while its write lease keeps new openers waiting.
OSErr DeleteFile(const Node &node, bool forkOpenHere);
// Where no lease can be taken, the machine's lock table tells; it is read once per folder walk
// (an iterator open on the folder), not once per file.
void WalkBegan(const Key &folder);
void WalkEnded(const Key &folder);
// The regular file a delete iterator's bulk read handed out last, with its reference, as the read
// found it (this thread's; one at a time). `mayHaveDouble`: the iterator's listing held a "._"
// name, or a double file was made here since it was read. `locked`: its locked state as the read
// found it, -1 when it did not look.
void NoteListedForDelete(const Node &item, const FSRef &ref, bool mayHaveDouble, int locked);
// Takes it into `node` when `ref` is its reference and the layer has made no Linux call since it
// was read (so nothing this process did through the layer can have changed it); false (and it is
// let go) otherwise.
bool TakeListed(const FSRef *ref, Node *node, bool *mayHaveDouble, int *locked);
void ForgetListed();
// Notes that this process deleted the node's link just now; whether it deleted the link `leaf` of
// `key` in `folder` at or after `t` (as far as the last thousand or so deletes go back).
void NoteDeleted(const Node &node);
// The wall clock now, as the file system stamps times (and deletes are noted) by it.
Time WallClock();
bool DeletedSince(const Key &key, const Key &folder, const std::string &leaf, const Time &t);

} // namespace fm

#endif
