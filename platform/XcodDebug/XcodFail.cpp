// Failure injection for tests (see XcodFail.h): a short list of pending failures by call name,
// each with the number of calls still to pass before it fires.
#include "XcodFail.h"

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
bool gAny = false; // fast path: nothing pending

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

void XcodFailClear(void)
{
    std::lock_guard<std::mutex> hold(gLock);
    gPending.clear();
    gAny = false;
}

Boolean XcodFailTake(const char *call, SInt32 *result)
{
    if (!gAny || call == nullptr)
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
