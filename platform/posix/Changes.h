// What the back-end changed of its own accord that the File Manager's references are to follow:
// a rename through the posix door (XPRename), a file replaced whole by another inode (the atomic
// replace). The back-end notes them here, once the File Manager has said it is watching; the File
// Manager takes them before it resolves anything, so the back-end never calls it.
#ifndef XCOD_POSIX_CHANGES_H
#define XCOD_POSIX_CHANGES_H

#include "Objects.h"

#include <string>
#include <vector>

namespace xp
{

struct Change {
    bool replaced = false; // else renamed
    // Replaced: the old object's key and its successor's.
    Key from, to;
    // Renamed: the folders and names before and after, and the object as it is now.
    Key fromFolder, toFolder;
    std::string fromLeaf, toLeaf;
    Stat moved;
};

// Starts keeping changes (the File Manager's first resolve: no reference exists before).
void WatchChanges();
// True when changes wait to be taken: one atomic load.
bool ChangesWaiting();
// Moves the changes kept, oldest first, into `out`.
void TakeChanges(std::vector<Change> *out);
// Notes a rename of `fromLeaf` in `fromDir` to `toLeaf` in `toDir` (both open; the object is under
// its new name now), and a replacement.
void NoteRenamed(int fromDir, const std::string &fromLeaf, int toDir, const std::string &toLeaf);
void NoteReplaced(const Key &from, const Key &to);

} // namespace xp

#endif
