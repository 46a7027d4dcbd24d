// Inside the layer only: what other managers need from the Memory Manager beyond its public calls.
#ifndef XCOD_MEMORYINTERNAL_H
#define XCOD_MEMORYINTERNAL_H

#include <CarbonCore/MacMemory.h>

namespace xcod::memory
{

// Called by DisposeHandle for every live handle just before it is freed, so that a manager that
// keeps handles of its own (the Resource Manager) forgets one that its owner disposed directly.
using DisposeObserver = void (*)(Handle h);
void SetDisposeObserver(DisposeObserver observer);

// True when h is a live handle.
bool IsLiveHandle(Handle h);

} // namespace xcod::memory

#endif
