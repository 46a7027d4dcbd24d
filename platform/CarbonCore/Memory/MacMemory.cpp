// The Memory Manager over malloc: a registry of live pointers (with their sizes) and of live
// handles (master pointer, size, state flags), so that sizes can be answered and blocks that are
// not ours are refused rather than freed.
#include <CarbonCore/MacMemory.h>
#include "MemoryInternal.h"

#include <XcodDebug/XcodCounters.h>
#include <XcodDebug/XcodFail.h>
#include <XcodDebug/XcodFaults.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace
{

// Hands out malloc blocks and keeps a record of each in one process-wide registry, which later
// calls consult before they touch a pointer or handle. newPtr and newHandle enter a block only
// once it is fully allocated, and the dispose calls take it out before freeing it, so an entry
// always stands for memory that still exists. Growth and shrinkage of handles go through
// resizeLocked, under the registry lock. Results are kept per thread, so a caller must read
// MemError on the thread that made the call.
struct HandleInfo {
    Size size;
    SignedByte state;
};

// One lock covers both maps and the observer. It is not recursive, so no code may call a public
// Memory Manager function that takes it while holding it.
struct Registry {
    std::mutex lock;
    // Sizes are the ones asked for, so a zero-byte block reports 0 although one byte was allocated
    // for it.
    std::unordered_map<const void *, Size> pointers;
    // The key is the address of the master pointer, which stays the same when a resize moves the
    // data.
    std::unordered_map<Handle, HandleInfo> handles;
    xcod::memory::DisposeObserver observer = nullptr;
};

Registry &registry()
{
    static Registry *r = new Registry; // never destroyed: blocks may be freed during exit
    return *r;
}

thread_local OSErr gMemError = noErr;

// Passes the code through so that callers can record and return it in one statement.
OSErr setResult(OSErr err)
{
    gMemError = err;
    return err;
}

// A failure injected for the call named (XcodFail.h), or an allocation beyond the budget of
// XcodFailAllocationsAfter (memFullErr): true, with the result in MemError.
bool injected(const char *call)
{
    SInt32 result = 0;
    // A failure injected by name is looked for first; when there is one, the allocation budget is
    // not consulted.
    if (XcodFailTake(call, &result)) {
        gMemError = static_cast<OSErr>(result);
        return true;
    }
    if (XcodAllocationShouldFail()) {
        gMemError = memFullErr;
        return true;
    }
    return false;
}

// Blocks of this size or more start on a page, as the system's allocator gives large blocks: the
// kernel copies file data into a buffer out of step with its pages several times slower.
const size_t kPageBlock = 4096;

// malloc of at least one byte, so that an empty block still has an address of its own; large
// blocks page-aligned (still freed with free).
void *allocate(Size byteCount, bool clear)
{
    // malloc(0) may return null, which the callers would take for exhausted memory.
    size_t n = byteCount > 0 ? static_cast<size_t>(byteCount) : 1;
    // A request of 4095 bytes takes this path; one of 4096 goes on to the aligned allocation.
    if (n < kPageBlock)
        return clear ? calloc(1, n) : malloc(n);
    void *p = nullptr;
    if (posix_memalign(&p, kPageBlock, n) != 0)
        return nullptr;
    // posix_memalign leaves the contents undefined and has no zeroing form like calloc, so
    // clearing is a step of its own.
    if (clear)
        memset(p, 0, n);
    return p;
}

// Arguments are checked before injection, so a negative size gives paramErr and does not use up an
// injected failure.
Ptr newPtr(Size byteCount, bool clear)
{
    if (byteCount < 0) {
        setResult(paramErr);
        return nullptr;
    }
    if (injected("NewPtr"))
        return nullptr;
    void *p = allocate(byteCount, clear);
    if (p == nullptr) {
        setResult(memFullErr);
        return nullptr;
    }
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        r.pointers[p] = byteCount;
    }
    // Counted only once the block is registered; DisposePtr takes the count back after a
    // successful erase.
    XcodLiveAdd(kXcodCountPointers, 1);
    setResult(noErr);
    return static_cast<Ptr>(p);
}

// Makes two allocations, the master pointer and then the data. With empty set the second is
// skipped and the master pointer stays null.
Handle newHandle(Size byteCount, bool clear, bool empty)
{
    if (byteCount < 0) {
        setResult(paramErr);
        return nullptr;
    }
    if (injected("NewHandle"))
        return nullptr;
    // The master pointer has a block of its own, so the handle's value survives any later move of
    // the data.
    Handle h = static_cast<Handle>(malloc(sizeof(Ptr)));
    if (h == nullptr) {
        setResult(memFullErr);
        return nullptr;
    }
    *h = nullptr;
    if (!empty) {
        *h = static_cast<Ptr>(allocate(byteCount, clear));
        if (*h == nullptr) {
            // Nothing is registered or counted yet, so giving back the master pointer undoes
            // everything.
            free(h);
            setResult(memFullErr);
            return nullptr;
        }
    }
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        r.handles[h] = HandleInfo{empty ? 0 : byteCount, 0};
    }
    XcodLiveAdd(kXcodCountHandles, 1);
    setResult(noErr);
    return h;
}

// Resizes a live handle's data; the caller holds the registry lock. Growth can be made to fail
// under the name "SetHandleSize" (PtrAndHand included).
OSErr resizeLocked(Handle h, HandleInfo &info, Size newSize)
{
    if (newSize < 0)
        return paramErr;
    SInt32 result = 0;
    // The size test comes first, so shrinking a handle neither fails by injection nor uses up a
    // failure meant for growth.
    if (newSize > info.size && XcodFailTake("SetHandleSize", &result))
        return static_cast<OSErr>(result);
    if (newSize > info.size && XcodAllocationShouldFail())
        return memFullErr;
    // realloc to zero bytes may free the block and return null; asking for one byte keeps the
    // master pointer valid at size 0.
    size_t n = newSize > 0 ? static_cast<size_t>(newSize) : 1;
    // For a handle from NewEmptyHandle *h is null, and realloc then acts as malloc. When it fails,
    // the old block is untouched, so returning before *h and info.size change leaves the handle as
    // it was.
    void *data = realloc(*h, n);
    if (data == nullptr)
        return memFullErr;
    // info.size must still hold the old size here: growing from 10 to 16 clears bytes 10 to 15.
    if (newSize > info.size)
        memset(static_cast<char *>(data) + info.size, 0, static_cast<size_t>(newSize - info.size));
    *h = static_cast<Ptr>(data);
    info.size = newSize;
    return noErr;
}

} // namespace

namespace xcod::memory
{

// There is a single slot, so a second call replaces the observer set before.
void SetDisposeObserver(DisposeObserver observer)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.observer = observer;
}

// Leaves MemError alone, unlike the public calls.
bool IsLiveHandle(Handle h)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.handles.count(h) != 0;
}

} // namespace xcod::memory

OSErr MemError(void)
{
    return gMemError;
}

Ptr NewPtr(Size byteCount)
{
    return newPtr(byteCount, false);
}

Ptr NewPtrClear(Size byteCount)
{
    return newPtr(byteCount, true);
}

Ptr NewPtrSys(Size byteCount)
{
    return newPtr(byteCount, false);
}

Ptr NewPtrSysClear(Size byteCount)
{
    return newPtr(byteCount, true);
}

void DisposePtr(Ptr p)
{
    if (p == nullptr) {
        setResult(noErr);
        return;
    }
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        // The entry goes before the memory does. Were free first, malloc could give the same
        // address to another thread, and this erase would remove that thread's new entry.
        if (r.pointers.erase(p) == 0) {
            setResult(memWZErr);
            return;
        }
    }
    free(p);
    XcodLiveAdd(kXcodCountPointers, -1);
    setResult(noErr);
}

Size GetPtrSize(Ptr p)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.pointers.find(p);
    if (it == r.pointers.end()) {
        setResult(memWZErr);
        return 0;
    }
    setResult(noErr);
    return it->second;
}

// Only the recorded size changes; the malloc block keeps its length. After shrinking from 100 to
// 40, a request for 60 is therefore refused with memFullErr.
void SetPtrSize(Ptr p, Size newSize)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.pointers.find(p);
    if (it == r.pointers.end()) {
        setResult(memWZErr);
        return;
    }
    if (newSize < 0) {
        setResult(paramErr);
        return;
    }
    if (newSize > it->second) {
        setResult(memFullErr);
        return;
    }
    it->second = newSize;
    setResult(noErr);
}

Handle NewHandle(Size byteCount)
{
    return newHandle(byteCount, false, false);
}

Handle NewHandleClear(Size byteCount)
{
    return newHandle(byteCount, true, false);
}

Handle NewHandleSys(Size byteCount)
{
    return newHandle(byteCount, false, false);
}

Handle NewHandleSysClear(Size byteCount)
{
    return newHandle(byteCount, true, false);
}

Handle NewEmptyHandle(void)
{
    return newHandle(0, false, true);
}

// Works in three steps: check the handle and fetch the observer under the lock, call the observer
// without it, then lock again to unregister and free.
void DisposeHandle(Handle h)
{
    if (h == nullptr) {
        setResult(noErr);
        return;
    }
    xcod::memory::DisposeObserver observer;
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        if (r.handles.count(h) == 0) {
            setResult(nilHandleErr);
            return;
        }
        // Copied so that the call can happen outside the lock. The Resource Manager takes its own
        // lock in the observer, and it also calls NewHandle while holding that lock; calling it
        // from under this one would take the two in opposite orders and could deadlock.
        observer = r.observer;
    }
    if (observer != nullptr)
        observer(h);
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        // The lock was released in between, so the handle is looked up again; only the call that
        // erases the entry frees the memory and lowers the count.
        if (r.handles.erase(h) == 0) { // the observer freed it already
            setResult(noErr);
            return;
        }
    }
    // The data goes first because *h cannot be read once h is freed. A null master pointer is fine
    // for free.
    free(*h);
    free(h);
    XcodLiveAdd(kXcodCountHandles, -1);
    setResult(noErr);
}

// A live handle with no data also gives 0, so only MemError tells it from a handle that is not
// live.
Size GetHandleSize(Handle h)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.handles.find(h);
    if (it == r.handles.end()) {
        setResult(nilHandleErr);
        return 0;
    }
    setResult(noErr);
    return it->second.size;
}

void SetHandleSize(Handle h, Size newSize)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.handles.find(h);
    if (it == r.handles.end()) {
        setResult(nilHandleErr);
        return;
    }
    setResult(resizeLocked(h, it->second, newSize));
}

OSErr PtrAndHand(const void *ptr1, Handle hand2, long size)
{
    if (size < 0 || (ptr1 == nullptr && size > 0))
        return setResult(paramErr);
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.handles.find(hand2);
    if (it == r.handles.end())
        return setResult(nilHandleErr);
    Size old = it->second.size;
    // Written as a subtraction so that the test itself cannot overflow. With old at 0x7FFFFFF0, 15
    // more bytes pass and 16 give memFullErr.
    if (size > 0x7FFFFFFF - old)
        return setResult(memFullErr);
    OSErr err = resizeLocked(hand2, it->second, old + static_cast<Size>(size));
    // *hand2 is read after the resize, since realloc may have moved the data.
    if (err == noErr && size > 0)
        memmove(*hand2 + old, ptr1, static_cast<size_t>(size));
    return setResult(err);
}

OSErr PtrToHand(const void *srcPtr, Handle *dstHndl, long size)
{
    if (dstHndl == nullptr || size < 0 || (srcPtr == nullptr && size > 0))
        return setResult(paramErr);
    *dstHndl = nullptr;
    Handle h = NewHandle(static_cast<Size>(size));
    if (h == nullptr)
        return MemError();
    if (size > 0)
        memcpy(*h, srcPtr, static_cast<size_t>(size));
    *dstHndl = h;
    return setResult(noErr);
}

// The original handle is not freed, so a caller who still needs it must keep its value before the
// call. The copy starts with state 0 and does not inherit lock or purge flags.
OSErr HandToHand(Handle *theHndl)
{
    if (theHndl == nullptr)
        return setResult(paramErr);
    Handle src = *theHndl;
    Size size = GetHandleSize(src);
    // A size of 0 could mean an empty handle or a dead one, so the result code decides.
    if (MemError() != noErr)
        return MemError();
    Handle copy = NewHandle(size);
    if (copy == nullptr)
        return MemError();
    if (size > 0)
        memcpy(*copy, *src, static_cast<size_t>(size));
    *theHndl = copy;
    return setResult(noErr);
}

// Leaves a one-byte block behind, so the master pointer is not null afterwards, unlike that of a
// handle fresh from NewEmptyHandle.
void EmptyHandle(Handle h)
{
    SetHandleSize(h, 0);
}

namespace
{

// Lock (0x80), purgeable (0x40) and resource (0x20) bits of a handle's state.
void changeState(Handle h, SignedByte set, SignedByte clear)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.handles.find(h);
    if (it == r.handles.end()) {
        setResult(nilHandleErr);
        return;
    }
    // Bits are cleared before others are set. From 0x40, HLock gives 0xC0 and HUnlock brings back
    // 0x40.
    it->second.state = static_cast<SignedByte>((it->second.state & ~clear) | set);
    setResult(noErr);
}

} // namespace

void HLock(Handle h)
{
    changeState(h, static_cast<SignedByte>(0x80), 0);
}

void HUnlock(Handle h)
{
    changeState(h, 0, static_cast<SignedByte>(0x80));
}

void HLockHi(Handle h)
{
    HLock(h);
}

void HNoPurge(Handle h)
{
    changeState(h, 0, 0x40);
}

void HPurge(Handle h)
{
    changeState(h, 0x40, 0);
}

SignedByte HGetState(Handle h)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.handles.find(h);
    if (it == r.handles.end()) {
        setResult(nilHandleErr);
        return 0;
    }
    setResult(noErr);
    return it->second.state;
}

void HSetState(Handle h, SignedByte flags)
{
    // Clearing with 0xFF wipes the old state, so flags replaces it whole rather than being merged
    // in.
    changeState(h, flags, static_cast<SignedByte>(0xFF));
}

// A null pointer or a size of zero or less is ignored silently, and MemError keeps its earlier
// value.
void BlockMove(const void *srcPtr, void *destPtr, Size byteCount)
{
    if (byteCount > 0 && srcPtr != nullptr && destPtr != nullptr)
        memmove(destPtr, srcPtr, static_cast<size_t>(byteCount));
}

void BlockMoveData(const void *srcPtr, void *destPtr, Size byteCount)
{
    BlockMove(srcPtr, destPtr, byteCount);
}

void BlockZero(void *destPtr, Size byteCount)
{
    if (byteCount > 0 && destPtr != nullptr)
        memset(destPtr, 0, static_cast<size_t>(byteCount));
}
