// Allocation failures for tests: the budget of allocations still allowed.
#include "XcodFaults.h"

#include <atomic>

namespace
{

std::atomic<long> gAllocationsLeft{-1}; // negative: failing is off

} // namespace

void XcodFailAllocationsAfter(long count)
{
    gAllocationsLeft.store(count < 0 ? -1 : count);
}

Boolean XcodAllocationShouldFail(void)
{
    long left = gAllocationsLeft.load();
    while (left > 0) {
        if (gAllocationsLeft.compare_exchange_weak(left, left - 1))
            return false;
    }
    return left == 0;
}
