// The back-end's own changes kept for the File Manager to take (see Changes.h): a queue under a
// lock, with a flag for the File Manager's quick look. At most kMaxKept wait; past that the oldest
// go (the File Manager takes them at each of its calls, so only renames in bulk between two of its
// calls reach it).
#include "Changes.h"

#include <atomic>
#include <deque>
#include <mutex>

namespace xp
{

namespace
{

const size_t kMaxKept = 65536;

std::atomic<bool> gWatched{false};
std::atomic<bool> gWaiting{false};
std::mutex gLock;
std::deque<Change> gKept;

void Keep(Change &&change)
{
    std::lock_guard<std::mutex> hold(gLock);
    if (gKept.size() >= kMaxKept)
        gKept.pop_front();
    gKept.push_back(std::move(change));
    gWaiting.store(true, std::memory_order_release);
}

} // namespace

void WatchChanges()
{
    gWatched.store(true, std::memory_order_release);
}

bool ChangesWaiting()
{
    return gWaiting.load(std::memory_order_acquire);
}

void TakeChanges(std::vector<Change> *out)
{
    std::lock_guard<std::mutex> hold(gLock);
    out->assign(std::make_move_iterator(gKept.begin()), std::make_move_iterator(gKept.end()));
    gKept.clear();
    gWaiting.store(false, std::memory_order_release);
}

void NoteRenamed(int fromDir, const std::string &fromLeaf, int toDir, const std::string &toLeaf)
{
    if (!gWatched.load(std::memory_order_acquire))
        return;
    Change change;
    Stat from, to;
    if (!StatAt(fromDir, "", &from) || !StatAt(toDir, "", &to) ||
        !StatAt(toDir, toLeaf.c_str(), &change.moved))
        return;
    change.fromFolder = from.key;
    change.toFolder = to.key;
    change.fromLeaf = fromLeaf;
    change.toLeaf = toLeaf;
    Keep(std::move(change));
}

void NoteReplaced(const Key &from, const Key &to)
{
    if (!gWatched.load(std::memory_order_acquire))
        return;
    Change change;
    change.replaced = true;
    change.from = from;
    change.to = to;
    Keep(std::move(change));
}

} // namespace xp
