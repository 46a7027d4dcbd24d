// The one walk of a path (the back-end's Walk.h) for a walker outside the back-end: the File
// Manager's, whose cursor stands on its registry's folders. What a cursor answers, the rules of a
// walk and what it ends on. The layer's own.
#ifndef XCOD_POSIX_PATHWALK_H
#define XCOD_POSIX_PATHWALK_H

#include <deque>
#include <string>

namespace xp
{

// What a name in a folder is. Unknown: not looked at (a last component that is not followed).
enum class Entry { Folder, Link, Other, Missing, Unknown };

// Puts the components of a path text ("" parts dropped, "." and ".." kept) in front of `comps` or
// after them. True when the text ends asking for a folder ("/", "." or ".." last).
bool SplitPath(const std::string &text, std::deque<std::string> *comps, bool front);
// True when a path text ends asking for a folder.
bool EndsAsFolder(const char *text);

struct WalkRules {
    bool folderEnd = false; // the path ends in "/" (or "."): the last component must be a folder
    bool followLeaf = true; // a last component that is a link is followed
    bool links = true;      // false: any link to be followed answers ELOOP
};

struct WalkEnd {
    std::string leaf; // the last component, in the cursor's folder; "" for that folder itself
    Entry entry = Entry::Unknown;
    bool folderEnd = false; // the path, or the last link's text, ends asking for a folder (set
                            // on failure too)
    // Where a name on the way is missing (ENOENT), no folder (ENOTDIR) or shut (EACCES): that
    // name and what follows it, the cursor standing in the folder holding it.
    std::deque<std::string> rest;
};

// A cursor of a walker outside the back-end, what Walk (Walk.h) asks of any cursor.
struct WalkCursor {
    virtual ~WalkCursor() = default;
    virtual int Step(std::string &name, bool last, bool follow, Entry *entry,
                     std::string *target) = 0;
    virtual void Up() = 0;
    virtual void Top() = 0;
};

// Walks `comps` from the cursor's folder, as Walk does: 0 with `end` set, or an errno.
int WalkFrom(WalkCursor &cursor, std::deque<std::string> comps, const WalkRules &rules,
             WalkEnd *end);

} // namespace xp

#endif
