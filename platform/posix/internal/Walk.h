// The one walk of a path below a folder, the rules of the kernel's RESOLVE_IN_ROOT: ".." goes up
// one folder of the walk and never above its root, a symbolic link's text is walked in its place
// (an absolute one from the root), at most kMaxLinks of them, and a path ending in "/", "." or
// ".." asks for a folder, its last link followed. What the walk stands on is the caller's: a cursor
// holds the folders entered (descriptors, the File Manager's folders, their names) and says what a
// name in the current one is. The File Manager asks it for a node, the posix door for a
// descriptor, the child processes for a host path.
#ifndef XCOD_WALK_H
#define XCOD_WALK_H

#ifndef XCOD_BACKEND_INTERNALS
#error "internal to the back-end (platform/posix): ask it through posix/PosixInternal.h"
#endif

#include <posix/PathWalk.h>

#include <cerrno>
#include <deque>
#include <string>

namespace xp
{

const int kMaxLinks = 40;

// The types of a walk are in posix/PathWalk.h.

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
