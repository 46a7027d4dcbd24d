// The Resource Manager: the chain of open resource files (each read whole through the File
// Manager and checked by ReadMap when it opens), the current file, and the handles of loaded
// resources, which go when they are released, detached, disposed of or their file closes.
#include <CarbonCore/Resources.h>

#include <CarbonCore/Memory/MemoryInternal.h>
#include "ResourceFileReader.h"

#include <CarbonCore/MacMemory.h>
#include <XcodDebug/XcodCounters.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace
{

using xcod::resources::Entry;

// Serves resources out of files held in memory, creating a handle for one only when it is first
// asked for. Opening reads and checks a fork, then puts it on top of the chain; lookups walk down
// from the current file through find, and load copies the bytes into a new handle. Each loaded
// handle is recorded twice, in its file's loaded list and in the shared handle map, and the two
// must change together under the state lock. The Memory Manager's dispose observer keeps both in
// step when a caller frees a resource handle directly.
struct OpenFile {
    ResFileRefNum refNum;
    std::vector<UInt8> bytes;
    std::vector<Entry> entries;
    std::vector<Handle> loaded; // parallel to entries; null when not loaded
};

// The raw pointer stays good while the file is in the chain; CloseResFile removes a file's handles
// from the map before it destroys the file.
struct Where {
    OpenFile *file;
    size_t index;
};

struct State {
    std::recursive_mutex lock;
    // Files are held by pointer so that growth of the vector does not move them and break the
    // addresses kept in Where.
    std::vector<std::unique_ptr<OpenFile>> chain; // in opening order: the back is the top
    ResFileRefNum current = kSystemResFile;
    // The reverse of OpenFile::loaded: if handles[h] names a file and index, that file's
    // loaded[index] is h.
    std::map<Handle, Where> handles;
    ResFileRefNum lastRefNum = 0;
};

// Kept per thread and apart from MemError, so ResError must be read on the thread that made the
// call.
thread_local OSErr gResError = noErr;

OSErr setResult(OSErr err)
{
    gResError = err;
    return err;
}

void forgetDisposed(Handle h);

State &state()
{
    static State *s = [] {
        // Registered in the static's initialiser, so it happens once and before the first resource
        // can be loaded.
        xcod::memory::SetDisposeObserver(forgetDisposed);
        return new State; // never destroyed: files may close during exit
    }();
    return *s;
}

// A handle freed by DisposeHandle is no resource any more.
void forgetDisposed(Handle h)
{
    State &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    auto it = s.handles.find(h);
    if (it == s.handles.end())
        return;
    // Clearing the slot makes the next lookup load a new copy instead of returning the freed
    // handle.
    it->second.file->loaded[it->second.index] = nullptr;
    s.handles.erase(it);
}

// Position of an open file in the chain; -1 when it is not open.
long chainIndex(const State &s, ResFileRefNum refNum)
{
    // kSystemResFile also yields -1, since nextRefNum hands out numbers from 1 up.
    for (size_t i = 0; i < s.chain.size(); ++i) {
        if (s.chain[i]->refNum == refNum)
            return static_cast<long>(i);
    }
    return -1;
}

ResFileRefNum nextRefNum(State &s)
{
    for (int tries = 0; tries < 0x7FFF; ++tries) {
        // Numbers run from 1 to 32767 and then wrap to 1, skipping those still open. A closed
        // number therefore comes back only after the counter has gone round.
        s.lastRefNum = static_cast<ResFileRefNum>(s.lastRefNum >= 0x7FFF ? 1 : s.lastRefNum + 1);
        if (chainIndex(s, s.lastRefNum) < 0)
            return s.lastRefNum;
    }
    return kResFileNotOpened;
}

// Reads the whole fork.
OSErr readFork(const FSRef *ref, UniCharCount forkNameLength, const UniChar *forkName,
               std::vector<UInt8> &bytes)
{
    FSIORefNum fork = 0;
    OSErr err = FSOpenFork(ref, forkNameLength, forkName, fsRdPerm, &fork);
    if (err != noErr)
        return err;
    SInt64 size = 0;
    err = FSGetForkSize(fork, &size);
    if (err == noErr && (size < 0 || size > 0x7FFFFFFF))
        err = mapReadErr;
    if (err == noErr) {
        try {
            // The exception is caught here so that the fork is still closed below and the caller
            // gets a result code.
            bytes.resize(static_cast<size_t>(size));
        } catch (const std::bad_alloc &) {
            err = memFullErr;
        }
    }
    if (err == noErr && size > 0) {
        ByteCount got = 0;
        err = FSReadFork(fork, fsFromStart, 0, static_cast<ByteCount>(size), bytes.data(), &got);
        // A short read is not an error at this point: the buffer is cut to what arrived, and
        // ReadMap decides whether that is still a whole resource file.
        if (err == eofErr || (err == noErr && got != static_cast<ByteCount>(size))) {
            bytes.resize(got); // the fork shrank meanwhile: check what there is
            err = noErr;
        }
    }
    // Runs whether or not reading worked; an earlier error takes precedence over one from closing.
    OSErr closeErr = FSCloseFork(fork);
    return err != noErr ? err : closeErr;
}

// Loads (or gives back the loaded) resource `index` of `file`.
Handle load(State &s, OpenFile &file, size_t index)
{
    if (file.loaded[index] != nullptr) {
        setResult(noErr);
        return file.loaded[index];
    }
    const Entry &entry = file.entries[index];
    Handle h = NewHandle(static_cast<Size>(entry.dataLength));
    if (h == nullptr) {
        // Any reason NewHandle had for failing, an injected one included, is reported as
        // memFullErr.
        setResult(memFullErr);
        return nullptr;
    }
    // dataStart counts from the start of the file, past the resource's length field, and ReadMap
    // has checked the range against the file's size.
    if (entry.dataLength > 0)
        memcpy(*h, file.bytes.data() + entry.dataStart, entry.dataLength);
    file.loaded[index] = h;
    s.handles[h] = Where{&file, index};
    setResult(noErr);
    return h;
}

// The first match wins, so a file nearer the current one hides the same type and id further down.
// If that match cannot be loaded the search ends there with null rather than trying older files.
template <typename Match> Handle find(bool oneDeep, Match match)
{
    State &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    // Files above the current one are not searched: with files 1, 2 and 3 open and 2 current, the
    // order is 2, then 1. With no current file this is -1 and the loop does not run.
    long top = chainIndex(s, s.current);
    for (long i = top; i >= 0; --i) {
        OpenFile &file = *s.chain[static_cast<size_t>(i)];
        for (size_t e = 0; e < file.entries.size(); ++e) {
            if (match(file.entries[e]))
                return load(s, file, e);
        }
        if (oneDeep)
            break;
    }
    setResult(resNotFound);
    return nullptr;
}

// name[0] is the Pascal length byte. An unnamed resource does not match even an empty name, and a
// null name matches nothing.
bool sameName(const Entry &entry, ConstStr255Param name)
{
    return name != nullptr && entry.named && entry.name.size() == name[0] &&
           memcmp(entry.name.data(), name + 1, name[0]) == 0;
}

} // namespace

OSErr ResError(void)
{
    return gResError;
}

OSErr FSOpenResourceFile(const FSRef *ref, UniCharCount forkNameLength, const UniChar *forkName,
                         SInt8 permissions, ResFileRefNum *refNum)
{
    // Stored before the checks, so every failure leaves kResFileNotOpened behind.
    if (refNum != nullptr)
        *refNum = kResFileNotOpened;
    if (ref == nullptr || refNum == nullptr || (forkNameLength > 0 && forkName == nullptr))
        return setResult(paramErr);
    if (permissions != fsCurPerm && permissions != fsRdPerm)
        return setResult(permErr);

    // The file is read and checked without the lock and outside the chain; an early return simply
    // drops it, with no shared state to undo.
    auto file = std::make_unique<OpenFile>();
    OSErr err = readFork(ref, forkNameLength, forkName, file->bytes);
    if (err == noErr)
        err = xcod::resources::ReadMap(file->bytes, file->entries);
    if (err != noErr)
        return setResult(err);
    // One empty slot per entry, so that an index into entries is valid in loaded too.
    file->loaded.assign(file->entries.size(), nullptr);

    State &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    file->refNum = nextRefNum(s);
    if (file->refNum == kResFileNotOpened)
        return setResult(tmfoErr);
    *refNum = file->refNum;
    // Must come before the push_back, because file is null once it has been moved.
    s.current = file->refNum;
    s.chain.push_back(std::move(file));
    XcodLiveAdd(kXcodCountResourceFiles, 1);
    return setResult(noErr);
}

ResFileRefNum FSOpenResFile(const FSRef *ref, SInt8 permission)
{
    HFSUniStr255 forkName;
    FSGetResourceForkName(&forkName);
    ResFileRefNum refNum = kResFileNotOpened;
    // The returned code can be dropped: refNum holds -1 after a failure and ResError has the
    // reason.
    FSOpenResourceFile(ref, forkName.length, forkName.unicode, permission, &refNum);
    return refNum;
}

void CloseResFile(ResFileRefNum refNum)
{
    if (refNum == kSystemResFile) {
        setResult(noErr);
        return;
    }
    State &s = state();
    // Handles are collected under the lock and freed after it is released. By then they are out of
    // the map, so the dispose observer finds nothing and does not reach into the destroyed file.
    std::vector<Handle> toFree;
    {
        std::lock_guard<std::recursive_mutex> guard(s.lock);
        long at = chainIndex(s, refNum);
        if (at < 0) {
            setResult(resFNotFound);
            return;
        }
        OpenFile &file = *s.chain[static_cast<size_t>(at)];
        for (Handle &h : file.loaded) {
            if (h != nullptr) {
                s.handles.erase(h);
                toFree.push_back(h);
                h = nullptr;
            }
        }
        // With files 1, 2 and 3 open, closing 2 while it is current selects 1, and closing 1 then
        // selects kSystemResFile. Closing a file that is not current leaves the choice alone.
        if (s.current == refNum)
            s.current = at > 0 ? s.chain[static_cast<size_t>(at - 1)]->refNum
                               : static_cast<ResFileRefNum>(kSystemResFile);
        // This destroys the OpenFile, so the reference file must not be used from here on.
        s.chain.erase(s.chain.begin() + at);
    }
    for (Handle h : toFree)
        DisposeHandle(h);
    XcodLiveAdd(kXcodCountResourceFiles, -1);
    setResult(noErr);
}

ResFileRefNum CurResFile(void)
{
    State &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    setResult(noErr);
    return s.current;
}

void UseResFile(ResFileRefNum refNum)
{
    State &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (refNum != kSystemResFile && chainIndex(s, refNum) < 0) {
        setResult(resFNotFound);
        return;
    }
    // Only the starting point of searches moves; the order of the chain stays as it was.
    s.current = refNum;
    setResult(noErr);
}

ResFileRefNum HomeResFile(Handle theResource)
{
    State &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    auto it = s.handles.find(theResource);
    if (it == s.handles.end()) {
        setResult(resNotFound);
        return kResFileNotOpened;
    }
    setResult(noErr);
    return it->second.file->refNum;
}

Handle GetResource(ResType theType, ResID theID)
{
    return find(false, [&](const Entry &e) { return e.type == theType && e.id == theID; });
}

Handle Get1Resource(ResType theType, ResID theID)
{
    return find(true, [&](const Entry &e) { return e.type == theType && e.id == theID; });
}

Handle GetNamedResource(ResType theType, ConstStr255Param name)
{
    return find(false, [&](const Entry &e) { return e.type == theType && sameName(e, name); });
}

Handle Get1NamedResource(ResType theType, ConstStr255Param name)
{
    return find(true, [&](const Entry &e) { return e.type == theType && sameName(e, name); });
}

SInt16 Count1Resources(ResType theType)
{
    State &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    setResult(noErr);
    long at = chainIndex(s, s.current);
    // Having no current file is not an error: the count is 0 and ResError stays noErr.
    if (at < 0)
        return 0;
    const auto &entries = s.chain[static_cast<size_t>(at)]->entries;
    auto count = std::count_if(entries.begin(), entries.end(),
                               [&](const Entry &e) { return e.type == theType; });
    // A map can list more resources than SInt16 can hold, so the count stops at 32767.
    return static_cast<SInt16>(std::min<long>(count, 0x7FFF));
}

Handle Get1IndResource(ResType theType, SInt16 index)
{
    SInt16 seen = 0;
    // The type test guards the increment, so other types are not counted. For entries of types A,
    // B, A, index 2 of type A is the third entry.
    return find(true, [&](const Entry &e) { return e.type == theType && ++seen == index; });
}

void GetResInfo(Handle theResource, ResID *theID, ResType *theType, Str255 name)
{
    State &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    auto it = s.handles.find(theResource);
    if (it == s.handles.end()) {
        setResult(resNotFound);
        return;
    }
    const Entry &entry = it->second.file->entries[it->second.index];
    if (theID != nullptr)
        *theID = entry.id;
    if (theType != nullptr)
        *theType = entry.type;
    if (name != nullptr) {
        // ReadMap took the length from a single byte, so it is at most 255 and the name fits a
        // Str255. An unnamed resource gives length 0.
        name[0] = static_cast<unsigned char>(entry.name.size());
        memcpy(name + 1, entry.name.data(), entry.name.size());
    }
    setResult(noErr);
}

void ReleaseResource(Handle theResource)
{
    // Detaching first both checks the handle and clears its records, so the observer called by
    // DisposeHandle has nothing left to do.
    DetachResource(theResource);
    if (gResError != noErr)
        return;
    DisposeHandle(theResource);
    setResult(noErr);
}

// The handle stays live and keeps its data; only the Resource Manager's records go, so a later
// lookup returns a separate new copy.
void DetachResource(Handle theResource)
{
    State &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    auto it = s.handles.find(theResource);
    if (it == s.handles.end()) {
        setResult(resNotFound);
        return;
    }
    it->second.file->loaded[it->second.index] = nullptr;
    s.handles.erase(it);
    setResult(noErr);
}
