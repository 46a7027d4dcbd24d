// The counts of live objects and of events, one table per process, changed from any thread under
// one lock.
#include "XcodCounters.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace
{

struct Tables {
    std::map<std::string, long> live;
    std::map<std::string, long> events;
    std::vector<SInt16> alerts;
};

std::mutex gLock;

// Callers hold gLock for as long as they use the result, since the lock guards the tables'
// contents.
Tables &tables()
{
    static Tables *t = new Tables; // never destroyed: counts may change during exit
    return *t;
}

} // namespace

void XcodLiveAdd(const char *name, long delta)
{
    std::lock_guard<std::mutex> hold(gLock);
    // A new name starts at 0. Its entry stays when the count falls back to 0, so +1 then -1 still
    // leaves the name listed.
    if (name != nullptr)
        tables().live[name] += delta;
}

long XcodLiveGet(const char *name)
{
    std::lock_guard<std::mutex> hold(gLock);
    if (name == nullptr)
        return 0;
    auto &live = tables().live;
    // A lookup with [] would add the name and shift the indexes XcodLiveNameAt uses.
    auto it = live.find(name);
    return it == live.end() ? 0 : it->second;
}

int XcodLiveCountOfNames(void)
{
    std::lock_guard<std::mutex> hold(gLock);
    return static_cast<int>(tables().live.size());
}

const char *XcodLiveNameAt(int index)
{
    std::lock_guard<std::mutex> hold(gLock);
    auto &live = tables().live;
    if (index < 0 || index >= static_cast<int>(live.size()))
        return nullptr;
    auto it = live.begin();
    std::advance(it, index);
    // The text outlives the lock because map entries don't move and none is erased. An index can
    // name another entry once a new name sorts before it.
    return it->first.c_str();
}

void XcodEventAdd(const char *name)
{
    std::lock_guard<std::mutex> hold(gLock);
    if (name != nullptr)
        tables().events[name] += 1;
}

long XcodEventGet(const char *name)
{
    std::lock_guard<std::mutex> hold(gLock);
    if (name == nullptr)
        return 0;
    auto &events = tables().events;
    auto it = events.find(name);
    return it == events.end() ? 0 : it->second;
}

const SInt16 *XcodAlertsShown(int *count)
{
    std::lock_guard<std::mutex> hold(gLock);
    auto &alerts = tables().alerts;
    if (count != nullptr)
        *count = static_cast<int>(alerts.size());
    return alerts.data();
}

void XcodAlertRecord(SInt16 alertID)
{
    std::lock_guard<std::mutex> hold(gLock);
    tables().alerts.push_back(alertID);
    // Counted here directly: XcodEventAdd would lock gLock again, and std::mutex is not recursive.
    tables().events[kXcodEventAlerts] += 1;
}

namespace
{
std::atomic<SInt64> gTallies[kXcodTallyCount];
}

void XcodTallyAdd(int tally, SInt64 amount)
{
    // Relaxed order keeps each sum exact but promises nothing about how one tally's changes appear
    // relative to other memory.
    if (tally >= 0 && tally < kXcodTallyCount)
        gTallies[tally].fetch_add(amount, std::memory_order_relaxed);
}

SInt64 XcodTallyGet(int tally)
{
    if (tally < 0 || tally >= kXcodTallyCount)
        return 0;
    return gTallies[tally].load(std::memory_order_relaxed);
}
