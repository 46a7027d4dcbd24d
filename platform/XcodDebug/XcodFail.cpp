// Failure injection for tests (see XcodFail.h): a short list of pending failures by call name,
// each with the number of calls still to pass before it fires.
#include "XcodFail.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace
{

struct Pending {
    std::string call;
    int remaining; // calls to let pass before this one fails
    SInt32 result;
};

std::mutex gLock;
std::vector<Pending> gPending;
std::atomic<bool> gAny{false}; // fast path: nothing pending (read without the lock)

} // namespace

extern "C" {

void XcodFailNext(const char *call, SInt32 result)
{
    XcodFailNth(call, 1, result);
}

void XcodFailNth(const char *call, int nth, SInt32 result)
{
    if (call == nullptr || nth < 1)
        return;
    std::lock_guard<std::mutex> hold(gLock);
    gPending.push_back({call, nth - 1, result});
    gAny = true;
}

int XcodFailClear(void)
{
    std::lock_guard<std::mutex> hold(gLock);
    int unused = static_cast<int>(gPending.size());
    gPending.clear();
    gAny = false;
    return unused;
}

int XcodFailUnused(char *names, size_t size)
{
    std::lock_guard<std::mutex> hold(gLock);
    if (names != nullptr && size > 0) {
        std::string text;
        for (const Pending &p : gPending) {
            if (!text.empty())
                text += ", ";
            text += p.call + " (call " + std::to_string(p.remaining + 1) + " from now)";
        }
        snprintf(names, size, "%s", text.c_str());
    }
    return static_cast<int>(gPending.size());
}

Boolean XcodFailTake(const char *call, SInt32 *result)
{
    if (!gAny.load() || call == nullptr)
        return false;
    std::lock_guard<std::mutex> hold(gLock);
    bool fire = false;
    for (size_t i = 0; i < gPending.size(); i++) {
        Pending &p = gPending[i];
        if (p.call != call)
            continue;
        if (p.remaining > 0) {
            p.remaining--;
            continue;
        }
        if (!fire) {
            fire = true;
            if (result != nullptr)
                *result = p.result;
            gPending.erase(gPending.begin() + i);
            i--;
        }
    }
    gAny = !gPending.empty();
    return fire;
}

} // extern "C"
