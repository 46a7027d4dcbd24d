// Name rules: each folder's index maps name keys (as an HFS Plus volume compares names;
// TextNormalize) to on-disk names. An index is good while its folder's change time
// and modification time stay what they were when it was made or last updated by the layer; a few
// recent folders keep theirs, so memory stays flat. A folder that can be searched but not read has
// no index: only the likely other spellings of a name are looked up there.
#include "FilesInternal.h"
#include "NameRules.h"
#include <CarbonCore/TextNormalize.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace fm
{

namespace
{

const size_t kIndexesKept = 16;

struct Index {
    Key folder;
    bool caseSensitive = false;
    Time mtime, ctime;
    std::unordered_map<std::string, std::string> names; // key -> on-disk name
};

std::mutex gLock;
std::list<Index> gIndexes; // the most recently used first

bool Same(const Time &a, const Time &b)
{
    return a.sec == b.sec && a.nsec == b.nsec;
}

std::string KeyOf(const std::string &name, bool caseSensitive)
{
    return xtext::NameKeyUTF8(name, caseSensitive);
}

// The same for a name looked up or changed by a call: the last one's key is kept on this thread,
// since a new item's name is looked up, then added.
const std::string &KeyOfAsked(const std::string &name, bool caseSensitive)
{
    struct Last {
        std::string name, key;
        bool caseSensitive = false, known = false;
    };
    thread_local Last last;
    if (!last.known || last.name != name || last.caseSensitive != caseSensitive) {
        last.key = KeyOf(name, caseSensitive);
        last.name = name;
        last.caseSensitive = caseSensitive;
        last.known = true;
    }
    return last.key;
}

// The folder's index while it is good, moved to the front; null when there is none.
Index *Kept(const Stat &st, bool caseSensitive)
{
    for (auto it = gIndexes.begin(); it != gIndexes.end(); ++it) {
        if (it->folder != st.key)
            continue;
        if (it->caseSensitive != caseSensitive || !Same(it->mtime, st.mtime) ||
            !Same(it->ctime, st.ctime)) {
            gIndexes.erase(it);
            return nullptr;
        }
        gIndexes.splice(gIndexes.begin(), gIndexes, it);
        return &gIndexes.front();
    }
    return nullptr;
}

// The folder's own status now (the node's may be older).
bool FolderStat(const Node &folder, Stat *st)
{
    FolderRef f = OpenFolder(folder);
    return f != nullptr && StatAt(f->fd, "", st);
}

} // namespace

bool CaseSensitiveNames()
{
    const char *value = xp::Setting(xp::kSettingCaseSensitive);
    return value != nullptr && strcmp(value, "1") == 0;
}

namespace
{

// A folder that may be searched but not read (a drop box): the usual other spellings of the name
// (its other compositions, all lower or upper case, capitalized) are looked up one by one, since
// its names cannot be listed.
bool Probed(const Node &folder, const std::string &name, const std::string &key, bool caseSensitive,
            std::string *found, int *failed)
{
    FolderRef f = OpenFolder(folder);
    if (f == nullptr) {
        *failed = errno != 0 ? errno : EIO;
        return false;
    }
    for (const std::string &spelling : xtext::LikelySpellings(name, caseSensitive)) {
        if (spelling == name || KeyOf(spelling, caseSensitive) != key)
            continue;
        Stat st;
        if (StatAt(f->fd, spelling.c_str(), &st)) {
            *found = spelling;
            return true;
        }
        if (errno != ENOENT && errno != ENOTDIR) {
            *failed = errno;
            return false;
        }
    }
    return false;
}

bool SpelledOtherwise(const Node &folder, const Stat &st, const std::string &name,
                      std::string *found, int *failed)
{
    bool caseSensitive = CaseSensitiveNames();
    std::string key = KeyOfAsked(name, caseSensitive);
    {
        std::lock_guard<std::mutex> hold(gLock);
        if (Index *index = Kept(st, caseSensitive)) {
            auto it = index->names.find(key);
            if (it == index->names.end() || it->second == name)
                return false;
            *found = it->second;
            return true;
        }
    }
    std::vector<std::string> names;
    if (int e = ListNames(folder, &names)) {
        if (e == EACCES)
            return Probed(folder, name, key, caseSensitive, found, failed);
        *failed = e;
        return false;
    }
    Index index;
    index.folder = st.key;
    index.caseSensitive = caseSensitive;
    index.mtime = st.mtime;
    index.ctime = st.ctime;
    index.names.reserve(names.size());
    for (const std::string &n : names)
        index.names.emplace(KeyOf(n, caseSensitive), n);
    auto it = index.names.find(key);
    bool other = it != index.names.end() && it->second != name;
    if (other)
        *found = it->second;
    std::lock_guard<std::mutex> hold(gLock);
    gIndexes.push_front(std::move(index));
    if (gIndexes.size() > kIndexesKept)
        gIndexes.pop_back();
    return other;
}

} // namespace

bool OtherSpelling(const Node &folder, const std::string &name, std::string *found, OSErr *err)
{
    Stat st;
    int failed = 0;
    bool other = false;
    if (!FolderStat(folder, &st))
        failed = errno != 0 ? errno : EIO;
    else
        other = SpelledOtherwise(folder, st, name, found, &failed);
    if (err != nullptr)
        *err = failed != 0 ? ErrFromErrno(failed) : (OSErr)noErr;
    return other;
}

bool OtherSpellingResolved(const Node &folder, const std::string &name, std::string *found,
                           OSErr *err)
{
    int failed = 0;
    bool other = SpelledOtherwise(folder, folder.st, name, found, &failed);
    if (err != nullptr)
        *err = failed != 0 ? ErrFromErrno(failed) : (OSErr)noErr;
    return other;
}

bool NameIndexKept(const Key &folder)
{
    std::lock_guard<std::mutex> hold(gLock);
    for (const Index &index : gIndexes) {
        if (index.folder == folder)
            return true;
    }
    return false;
}

namespace
{

// Applies the layer's own change to a kept index, which stays good for the folder's new times.
template <typename Change> void Update(const Node &folder, Change change)
{
    Stat st;
    if (!FolderStat(folder, &st))
        return;
    std::lock_guard<std::mutex> hold(gLock);
    for (Index &index : gIndexes) {
        if (index.folder == st.key) {
            change(index);
            index.mtime = st.mtime;
            index.ctime = st.ctime;
            return;
        }
    }
}

} // namespace

void NameAdded(const Node &folder, const std::string &name)
{
    Update(folder, [&name](Index &index) {
        index.names.emplace(KeyOfAsked(name, index.caseSensitive), name);
    });
}

void NameRemoved(const Node &folder, const std::string &name)
{
    Update(folder, [&name](Index &index) {
        auto it = index.names.find(KeyOfAsked(name, index.caseSensitive));
        if (it != index.names.end() && it->second == name)
            index.names.erase(it);
    });
}

void FolderGone(const Node &folder)
{
    std::lock_guard<std::mutex> hold(gLock);
    gIndexes.remove_if([&folder](const Index &index) { return index.folder == folder.st.key; });
}

} // namespace fm
