// The one walk of a path below a folder, the rules of the kernel's RESOLVE_IN_ROOT: ".." goes up
// one folder of the walk and never above its root, a symbolic link's text is walked in its place
// (an absolute one from the root), at most kMaxLinks of them, and a path ending in "/", "." or
// ".." asks for a folder, its last link followed. What the walk stands on is the caller's: a cursor
// holds the folders entered (descriptors, the File Manager's folders, their names) and says what a
// name in the current one is, and makes the Linux calls that takes (the walk makes none). The File
// Manager asks it for a node, the posix door for a descriptor, the child processes for a host path.
// The layer's own.
#ifndef XCOD_POSIX_PATHWALK_H
#define XCOD_POSIX_PATHWALK_H

#include <cerrno>
#include <deque>
#include <string>

namespace xp
{

const int kMaxLinks = 40;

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

// Walks `comps` from the cursor's folder. The cursor provides
//   int Step(std::string &name, bool last, bool follow, Entry *entry, std::string *target)
//     what `name` is in the current folder (the cursor may take another spelling of it); a folder
//     that is not last is entered; a link to be followed has its text read into *target. 0 or an
//     errno. A last component that is not followed may be left Unknown.
//   void Up()   the folder above the current one; the root stays.
//   void Top()  back to the root.
// Returns 0 with `end` set, or an errno.
template <class Cursor>
int Walk(Cursor &cursor, std::deque<std::string> comps, const WalkRules &rules, WalkEnd *end)
{
    bool folderEnd = rules.folderEnd;
    int links = 0;
    end->rest.clear();
    auto itself = [&](bool asked) {
        end->leaf.clear();
        end->entry = Entry::Folder;
        end->folderEnd = asked;
        return 0;
    };
    if (comps.empty())
        return itself(true);
    while (!comps.empty()) {
        std::string name = std::move(comps.front());
        comps.pop_front();
        bool last = comps.empty();
        if (name == "." || name == "..") {
            if (name == "..")
                cursor.Up();
            if (last)
                return itself(true);
            continue;
        }
        bool follow = !last || rules.followLeaf || folderEnd;
        Entry entry = Entry::Unknown;
        std::string target;
        int err = cursor.Step(name, last, follow, &entry, &target);
        if (err == 0 && !last && entry == Entry::Missing)
            err = ENOENT;
        if (err == 0 && entry == Entry::Other && (!last || folderEnd))
            err = ENOTDIR;
        if (err == 0 && entry == Entry::Link && follow && !rules.links)
            err = ELOOP;
        if (err != 0) {
            end->folderEnd = folderEnd;
            if (err == ENOENT || err == ENOTDIR || err == EACCES) {
                end->rest = std::move(comps);
                end->rest.push_front(name);
            }
            return err;
        }
        if (entry == Entry::Link && follow) {
            if (++links > kMaxLinks)
                return ELOOP;
            if (target.empty())
                return ENOENT;
            bool asks = SplitPath(target, &comps, true);
            if (last)
                folderEnd = folderEnd || asks;
            if (target[0] == '/')
                cursor.Top();
            if (comps.empty())
                return itself(folderEnd); // a link to "/"
            continue;
        }
        if (last) {
            end->leaf = std::move(name);
            end->entry = entry;
            end->folderEnd = folderEnd;
            return 0;
        }
    }
    return itself(true);
}

} // namespace xp

#endif
