// Forks: the data fork is the file itself (pread/pwrite, fallocate, ftruncate; the no-cache mode
// writes behind: forks beyond one buffer are pushed to the disk a window at a time as they are
// written and their pages dropped a little behind the writer, as a reader's are behind the reader;
// smaller ones cost nothing extra); the resource fork lives in the extended
// attribute user.com.apple.ResourceFork and, when that attribute is missing, in the file's double
// file ("._<name>", Sidecar.cpp), where one that grows beyond what the attributes hold moves and is
// written in place. While open, a resource fork is held once for all its openers in this process
// and written through on every change, but for a small write past the size reserved for it (a
// copy's rounded last block): that one is held until the size is set back, the fork flushed or
// closed. A symbolic link's data fork reads as its target. Open forks are counted under
// kXcodCountForks and make their file busy.
#include "FilesInternal.h"
#include <posix/MetaStore.h>

#include <XcodDebug/XcodCounters.h>
#include <posix/ForkFiles.h>
#include <posix/PageCache.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <map>
#include <mutex>
#include <new>
#include <pthread.h>
#include <set>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace
{

using fm::kResourceForkAttr;
const char kResourceForkName[] = "RESOURCE_FORK";

// kNamed: an attribute macOS keeps in a double file's attribute block, as a fork of its name.
enum ForkKind { kData, kResource, kLinkTarget, kNamed };

// Written with the no-cache mode beyond this, a fork is written behind.
const SInt64 kNoCacheBuffer = 256 * 1024;
// Write-behind pushes the bytes to the disk a window at a time, and waits for them and drops
// their pages once the writer is this far past them; so the disk always has a lag's worth in
// flight, the writer rarely waits and the cache holds at most a lag and a window of the fork.
// Reads drop their pages a window at a time.
const SInt64 kBehindWindow = 4 << 20;
const SInt64 kBehindLag = 16 << 20;
// Pages are dropped a whole folio at a time (the largest is 2 MiB): each drop starts back at such
// a boundary so that a folio across the end of the last one goes with the next.
const SInt64 kFolioSpan = 2 << 20;
// A write past a resource fork's reserved size is held only while the fork is no larger than this.
const size_t kLazyResource = 3072;
// A reservation of at most this much is made only if the next write does not cover it: that
// write allocates what it covers anyway.
const UInt64 kLazyReserve = 4096;

// One file's resource fork as this process holds it open, shared by all its openers so that each
// sees what the others write. Kept in the attribute: its bytes, `dirty` while the attribute holds
// older ones. Kept in the double file: that file, read and written in place.
struct Rsrc {
    fm::Time btime; // of the file, so that another under the same inode number does not join it
    std::string bytes;
    bool dirty = false;
    std::shared_ptr<fm::Sidecar> side;
    bool sideWritable = false;
};

struct Fork {
    fm::Key key;
    fm::Time btime; // of the file (a reader that holds no descriptor keeps no inode)
    bool hasBtime = false;
    ForkKind kind = kData;
    int fd = -1;             // the open file (read-only or read-write as the file allows)
    SInt64 behind = 0;       // no-cache writes: pages below this were written out and dropped
    SInt64 pushed = 0;       // no-cache writes: writeback started below this
    SInt64 readBehind = 0;   // no-cache reads: pages below this were dropped
    SInt64 reserved = 0;     // the end of the space last allocated ahead
    bool sequential = false; // no-cache reads: the kernel was told to read ahead
    // No-cache reads: the pages the cache held before them (a bit a page; none known where it
    // could not be told), which they leave there.
    bool sampled = false;
    std::vector<bool> wasCached;
    std::string bytes; // link target; a named fork's value
    std::string attrName;
    std::shared_ptr<Rsrc> rsrc;
    // The reference the fork was opened by: where the file lies now (to make its double file),
    // also after a rename.
    FSRef ref;
    SInt64 mark = 0;
    // A small reservation not made yet (see kLazyReserve); length 0 when none.
    SInt64 reserveAt = 0;
    UInt64 reserveLength = 0;
    // A resource fork: the end FSAllocateFork reserved up to, -1 before.
    SInt64 reservedEnd = -1;
    bool canRead = false;
    bool canWrite = false;
    bool namedDirty = false; // a named fork written since it was last stored
};

std::recursive_mutex gLock;
std::map<FSIORefNum, Fork> gForks;
FSIORefNum gNextRefNum = 2;
// The resource forks open now, by file: each opener holds a descriptor of it, so the key names
// that file alone while the fork is in here.
std::map<fm::Key, std::weak_ptr<Rsrc>> gRsrcs;
// Resource forks read or made in their attribute by the calls before (listing a file's forks,
// creating one), as of the file's change time: the open that follows takes the bytes from here.
// Any change to the attribute, by this process or another, changes the file's change time.
struct SeenRsrc {
    fm::Key key;
    fm::Time ctime, btime;
    std::string bytes;
    int doubleAge = -1; // fm::DoubleForkAge as the listing found it (-1: not asked)
    uid_t uid = 0;      // whose rights read it
    gid_t gid = 0;
};
SeenRsrc gSeen[4];
unsigned gSeenNext = 0;

bool SameTime(const fm::Time &a, const fm::Time &b)
{
    return a.sec == b.sec && a.nsec == b.nsec;
}

void NoteSeen(const fm::Stat &st, const char *bytes, size_t size, int doubleAge)
{
    SeenRsrc &s = gSeen[gSeenNext++ % 4];
    s.doubleAge = doubleAge;
    s.uid = fm::CallerUid();
    s.gid = fm::CallerGid();
    s.key = st.key;
    s.ctime = st.ctime;
    s.btime = st.btime;
    s.bytes.assign(bytes, size);
}

// The bytes seen of an unchanged file's fork (and what its double file held then); null when none
// were.
const SeenRsrc *Seen(const fm::Stat &st)
{
    for (const SeenRsrc &s : gSeen) {
        if (s.key == st.key && s.key.ino != 0 && SameTime(s.ctime, st.ctime) &&
            SameTime(s.btime, st.btime))
            return &s;
    }
    return nullptr;
}

// The devices where a reservation was made: there a small one may be put off (elsewhere the first
// tells whether the file system reserves anything ahead).
std::set<UInt64> gReserving;

// The open resource fork of a file; null when none of its openers is left.
std::shared_ptr<Rsrc> OpenRsrc(const fm::Key &key)
{
    auto it = gRsrcs.find(key);
    if (it == gRsrcs.end())
        return nullptr;
    std::shared_ptr<Rsrc> r = it->second.lock();
    if (r == nullptr) {
        gRsrcs.erase(it);
        XcodLiveAdd(kXcodCountHeldResourceForks, -1);
    }
    return r;
}

// The same for the file `st` itself: a fork held for a file gone since, whose inode number another
// has now, is not its.
std::shared_ptr<Rsrc> OpenRsrcOf(const fm::Stat &st)
{
    std::shared_ptr<Rsrc> r = OpenRsrc(st.key);
    if (r != nullptr && st.hasBtime && !SameTime(r->btime, st.btime))
        return nullptr;
    return r;
}

// Whether a reader may take the fork's bytes the calls before read, without opening the file:
// they were read, as of the file's present change time, by this caller's rights.
bool ReadableAsSeen(const fm::Node &node)
{
    const SeenRsrc *seen = Seen(node.st);
    return seen != nullptr && node.st.hasBtime && !node.st.listed && seen->uid == fm::CallerUid() &&
           seen->gid == fm::CallerGid();
}

// Which of the attributes the fork calls ask about a file has: the metadata store's listing.
int PresentAttrs(const fm::Node &node)
{
    return fm::ListMetaAttrs(node);
}
using fm::kHasLocked;
using fm::kHasRsrc;

SInt64 RsrcSize(const Rsrc &r)
{
    return r.side != nullptr ? (SInt64)r.side->rsrcLength : (SInt64)r.bytes.size();
}

// Which fork a name names: 0 data, 1 resource, -1 neither.
int ForkOf(UniCharCount length, const UniChar *name)
{
    if (length == 0)
        return 0;
    if (name == nullptr || length != sizeof kResourceForkName - 1)
        return -1;
    for (UniCharCount i = 0; i < length; i++) {
        if (name[i] != (UniChar)kResourceForkName[i])
            return -1;
    }
    return 1;
}

OSErr SideErr(int e);

// A named fork's name as its attribute's (UTF-8, 1 to 127 bytes, no NUL); false when it is none.
bool AttrNameOf(UniCharCount length, const UniChar *name, std::string *out)
{
    out->clear();
    if (name == nullptr || length == 0)
        return false;
    for (UniCharCount i = 0; i < length; i++) {
        UInt32 cp = name[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length && name[i + 1] >= 0xDC00 &&
            name[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (name[++i] - 0xDC00);
        } else if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        if (cp < 0x80) {
            *out += (char)cp;
        } else if (cp < 0x800) {
            *out += (char)(0xC0 | (cp >> 6));
            *out += (char)(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *out += (char)(0xE0 | (cp >> 12));
            *out += (char)(0x80 | ((cp >> 6) & 0x3F));
            *out += (char)(0x80 | (cp & 0x3F));
        } else {
            *out += (char)(0xF0 | (cp >> 18));
            *out += (char)(0x80 | ((cp >> 12) & 0x3F));
            *out += (char)(0x80 | ((cp >> 6) & 0x3F));
            *out += (char)(0x80 | (cp & 0x3F));
        }
    }
    return out->size() <= 127;
}

// The fork name of an attribute; false when it does not fit one (it is then not listed).
bool ForkNameOf(const std::string &attr, HFSUniStr255 *out)
{
    UniCharCount n = 0;
    for (size_t i = 0; i < attr.size();) {
        UInt8 c = (UInt8)attr[i];
        UInt32 cp;
        size_t more = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        if (i + more >= attr.size())
            return false; // cut short
        cp = more == 0 ? c : more == 1 ? (c & 0x1Fu) : more == 2 ? (c & 0x0Fu) : (c & 0x07u);
        for (size_t k = 1; k <= more; k++)
            cp = (cp << 6) | ((UInt8)attr[i + k] & 0x3Fu);
        i += more + 1;
        if (cp >= 0x10000) {
            if (n + 2 > 255)
                return false;
            cp -= 0x10000;
            out->unicode[n++] = (UniChar)(0xD800 + (cp >> 10));
            out->unicode[n++] = (UniChar)(0xDC00 + (cp & 0x3FF));
        } else {
            if (n + 1 > 255)
                return false;
            out->unicode[n++] = (UniChar)cp;
        }
    }
    out->length = (UInt16)n;
    return n > 0;
}

// The value of a file's named fork; false when it has none of that name.
bool ReadNamed(const fm::Node &node, const std::string &name, std::string *value)
{
    std::vector<fm::MacAttribute> attrs;
    fm::ReadMacAttributes(node, &attrs);
    for (fm::MacAttribute &a : attrs) {
        if (a.name == name) {
            value->swap(a.value);
            return true;
        }
    }
    return false;
}

// Sets (or, with null, takes away) a file's named fork, where its file is now; an open resource
// fork kept in the same double file reads its place there again.
OSErr StoreNamed(const FSRef *ref, const fm::Key &key, const std::string &name,
                 const std::string *value)
{
    fm::Node node;
    OSErr found = fm::Resolve(ref, &node);
    if (found != noErr || node.st.key != key || node.folder == nullptr)
        return found != noErr ? found : (OSErr)fnfErr;
    UInt8 finder[32];
    if (!fm::ReadFinderInfoRaw(node, finder))
        return fm::ErrOfFailure();
    int e =
        fm::SetSidecarAttribute(node.dir, node.leaf, node.st, name, value, finder, node.st.mode);
    // The resource fork held open in that double file follows it to where it is now.
    std::lock_guard<std::recursive_mutex> hold(gLock);
    std::shared_ptr<Rsrc> open = OpenRsrc(key);
    if (e == 0 && open != nullptr && open->side != nullptr) {
        auto side = std::make_shared<fm::Sidecar>();
        e = fm::OpenSidecar(node.dir, node.leaf, node.st, open->sideWritable, side.get());
        if (e == 0)
            open->side = side;
    }
    return e == 0 ? (OSErr)noErr : SideErr(e);
}

OSErr SideErr(int e)
{
    return e == ENOSPC || e == EFBIG ? (OSErr)dskFulErr : fm::ErrFromErrno(e);
}

// A resource fork that outgrew the attributes (or any, where the volume wants double files): its
// bytes move to the double file, made now with the file's Finder information where there is none,
// which keeps it from now on. The attribute goes: a file whose attribute exists has its fork
// there, so the two never both hold it.
OSErr MoveToSidecar(Fork &f, const std::string &bytes, bool *taken = nullptr)
{
    // The double file goes beside the file where it is now; one gone from where the layer knows it
    // keeps its fork in the attribute, and the write fails.
    fm::Node node;
    OSErr found = fm::Resolve(&f.ref, &node);
    if (found != noErr || node.st.key != f.key || node.folder == nullptr)
        return found != noErr ? found : (OSErr)fnfErr;
    UInt8 finder[32];
    if (!fm::ReadFinderInfoRaw(node, finder))
        return fm::ErrOfFailure();
    fm::Stat st;
    auto side = std::make_shared<fm::Sidecar>();
    bool made = false;
    int e = fm::StatAt(f.fd, "", &st) ? 0 : errno;
    if (e == 0) {
        e = fm::OpenSidecar(node.dir, node.leaf, node.st, true, side.get());
        if (e == 0)
            e = fm::SetSidecarForkSize(*side, 0);
        else if (e == EINVAL && taken != nullptr)
            *taken = true; // the name holds an item of its own (or a double file it cannot grow)
        else if (e == ENOENT &&
                 (e = fm::CreateSidecar(node.dir, node.leaf, finder, st.mode, side.get())) == 0)
            made = true;
    }
    if (e == 0 && made && (st.uid != fm::CallerUid() || st.gid != fm::CallerGid()))
        e = fm::FollowFileRights(node.dir, node.leaf, st.uid, st.gid, st.mode);
    if (e == 0)
        e = fm::WriteSidecarFork(*side, bytes.data(), bytes.size(), 0);
    if (e == 0)
        e = xp::RemoveResourceAttr(f.fd);
    if (e != 0) {
        if (made)
            fm::RemoveSidecar(node.dir, node.leaf);
        return SideErr(e);
    }
    f.rsrc->side = side;
    f.rsrc->sideWritable = true;
    f.rsrc->bytes.clear();
    f.rsrc->dirty = false;
    return noErr;
}

// Puts `bytes` in the attribute now, or in a double file when the attribute cannot hold them or
// the volume wants double files.
OSErr StoreResource(Fork &f, const std::string &bytes)
{
    bool taken = false;
    if (fm::DoubleFilesWanted()) {
        OSErr err = MoveToSidecar(f, bytes, &taken);
        if (!taken)
            return err; // else the attribute keeps it, as without the setting
    }
    OSErr err = xp::WriteResourceAttr(f.fd, bytes);
    if (err == dskFulErr)
        return MoveToSidecar(f, bytes);
    if (err == noErr) {
        f.rsrc->bytes = bytes;
        f.rsrc->dirty = false;
    }
    return err;
}

// Writes a resource fork's changed bytes back to its attribute (through any opener that may write),
// and a named fork's to its double file.
OSErr WriteBack(Fork &f)
{
    if (f.kind == kNamed && f.namedDirty) {
        OSErr err = StoreNamed(&f.ref, f.key, f.attrName, &f.bytes);
        if (err == noErr)
            f.namedDirty = false;
        return err;
    }
    if (f.kind != kResource || !f.canWrite || !f.rsrc->dirty || f.rsrc->side != nullptr)
        return noErr;
    std::string bytes = f.rsrc->bytes;
    return StoreResource(f, bytes);
}

// Makes a reservation put off by FSAllocateFork.
OSErr Reserve(Fork &f)
{
    if (f.reserveLength == 0)
        return noErr;
    UInt64 length = f.reserveLength;
    f.reserveLength = 0;
    int e = xp::ReserveSpace(f.fd, (off_t)f.reserveAt, (off_t)length);
    if (e == 0)
        return noErr;
    if (e != EOPNOTSUPP)
        return fm::ErrFromErrno(e);
    gReserving.erase(f.key.dev);
    return noErr;
}

// At the process's end, forks still open keep what was written to them. A child made by fork
// leaves its parent's forks to the parent.
struct WriteBackAtExit {
    WriteBackAtExit()
    {
        // The child's one thread has another id: it gets the lock afresh, not unlocked.
        pthread_atfork([] { gLock.lock(); }, [] { gLock.unlock(); },
                       [] {
                           new (&gLock) std::recursive_mutex();
                           for (auto &kv : gRsrcs) {
                               if (std::shared_ptr<Rsrc> r = kv.second.lock())
                                   r->dirty = false;
                           }
                       });
    }
    ~WriteBackAtExit()
    {
        std::lock_guard<std::recursive_mutex> hold(gLock);
        for (auto &kv : gForks)
            WriteBack(kv.second);
    }
} gWriteBackAtExit;

// Joins the fork's other openers, or reads it: from its attribute when that exists, else from the
// double file; a fork in neither is empty until something is written. 0 or an errno.
int OpenResource(const fm::Node &node, bool writable, Fork *f)
{
    std::lock_guard<std::recursive_mutex> hold(gLock);
    std::shared_ptr<Rsrc> r = OpenRsrcOf(node.st);
    if (r != nullptr) {
        if (writable && r->side != nullptr && !r->sideWritable) {
            auto side = std::make_shared<fm::Sidecar>();
            int e = fm::OpenSidecar(node.dir, node.leaf, node.st, true, side.get());
            if (e != 0)
                return e;
            r->side = side;
            r->sideWritable = true;
        }
        f->rsrc = r;
        return 0;
    }
    r = std::make_shared<Rsrc>();
    r->btime = node.st.btime;
    bool inAttr = true;
    int age = -1;
    if (const SeenRsrc *seen = Seen(node.st)) {
        r->bytes = seen->bytes;
        age = seen->doubleAge;
    } else if (!xp::ReadResourceAttr(f->fd, &r->bytes)) {
        inAttr = false;
        if (errno != ENODATA && errno != ENOTSUP)
            return errno; // (a file system without attributes keeps forks in double files only)
        r->bytes.clear();
        auto side = std::make_shared<fm::Sidecar>();
        int e = fm::OpenSidecar(node.dir, node.leaf, node.st, writable, side.get());
        if (e == 0) {
            r->side = side;
            r->sideWritable = writable;
        } else if (e != ENOENT && e != EINVAL && e != ELOOP && e != EISDIR) {
            return e;
        }
    }
    // A file has one fork: where its double file holds one too, the one written last counts, and
    // a writer leaves only that one.
    UInt64 other = 0;
    if (age < 0)
        age = inAttr ? fm::DoubleForkAge(node, &other) : 0;
    if (age == 2) {
        auto side = std::make_shared<fm::Sidecar>();
        int e = fm::OpenSidecar(node.dir, node.leaf, node.st, writable, side.get());
        if (e == 0 && writable)
            e = xp::RemoveResourceAttr(f->fd);
        if (e != 0)
            return e;
        r->bytes.clear();
        r->side = side;
        r->sideWritable = writable;
    } else if (age == 1 && writable) {
        fm::Sidecar side;
        int e = fm::OpenSidecar(node.dir, node.leaf, node.st, true, &side);
        if (e == 0)
            e = fm::SetSidecarForkSize(side, 0);
        if (e != 0)
            return e;
    }
    if (gRsrcs.insert_or_assign(node.st.key, r).second)
        XcodLiveAdd(kXcodCountHeldResourceForks, 1);
    f->rsrc = r;
    return 0;
}

Fork *Find(FSIORefNum refNum)
{
    auto it = gForks.find(refNum);
    return it == gForks.end() ? nullptr : &it->second;
}

SInt64 ForkSize(const Fork &f)
{
    if (f.kind == kResource)
        return RsrcSize(*f.rsrc);
    if (f.kind != kData)
        return (SInt64)f.bytes.size();
    fm::Stat st;
    return fm::StatAt(f.fd, "", &st) ? (SInt64)st.size : 0;
}

// After a no-cache write of [start, end) of a data fork: writeback of the window behind the writer
// is started (not waited for), and the bytes a lag behind are waited for and their pages dropped.
// The write that fills the space allocated ahead (a copy's last) starts the rest on its way.
// A write that does not follow on from the last begins anew where it is.
void WriteBehind(Fork &f, SInt64 start, SInt64 end)
{
    if (start < f.pushed || start > f.pushed + kBehindWindow)
        f.pushed = f.behind = start;
    bool filled = end >= f.reserved && f.pushed < f.reserved;
    if (end - f.pushed < kBehindWindow && !filled)
        return;
    xp::StartWriteback(f.fd, f.pushed, end - f.pushed);
    f.pushed = end;
    SInt64 upto = end - kBehindLag;
    if (upto - f.behind < kBehindWindow)
        return;
    SInt64 from = f.behind & ~(kFolioSpan - 1);
    xp::WriteBackAndDrop(f.fd, from, upto - from);
    f.behind = upto;
}

const SInt64 kPage = 4096;

// Before the no-cache reads of a data fork go past its first buffer: which of its pages the cache
// holds, so that the reads bypass the cache without evicting what others keep there (nor pushing
// their dirty pages to the disk). Only the first buffer's read-ahead is taken for theirs.
void SampleCache(Fork &f)
{
    f.sampled = true;
    xp::CachedPages(f.fd, ForkSize(f), &f.wasCached); // none known: every page read is dropped
}

// Drops the pages of [from, to) that the cache did not hold before the reads, a run at a time.
void DropRead(const Fork &f, SInt64 from, SInt64 to)
{
    SInt64 first = from / kPage, last = (to + kPage - 1) / kPage, run = -1;
    for (SInt64 p = first; p <= last; p++) {
        bool keep = p == last || (p < (SInt64)f.wasCached.size() && f.wasCached[(size_t)p]);
        if (!keep && run < 0)
            run = p;
        if (keep && run >= 0) {
            xp::DropPages(f.fd, run * kPage, (p - run) * kPage);
            run = -1;
        }
    }
}

// After a no-cache read of [start, end) of a data fork past its first buffer: the kernel reads
// ahead, and the pages the reads brought in are dropped a window at a time.
void ReadBehind(Fork &f, SInt64 start, SInt64 end)
{
    if (!f.sequential) {
        xp::ReadAheadSequential(f.fd);
        f.sequential = true;
    }
    if (start < f.readBehind || start > f.readBehind + kBehindWindow)
        f.readBehind = start;
    if (end - f.readBehind < kBehindWindow)
        return;
    DropRead(f, f.readBehind & ~(kFolioSpan - 1), end);
    f.readBehind = end;
}

// The position a mode and offset name; posErr below 0 or past what 64 bits hold.
OSErr Position(const Fork &f, UInt16 mode, SInt64 offset, SInt64 *out)
{
    SInt64 pos = 0;
    bool overflow = false;
    switch (mode & 0x03) {
    case fsAtMark:
        pos = f.mark;
        break;
    case fsFromStart:
        pos = offset;
        break;
    case fsFromLEOF:
        overflow = __builtin_add_overflow(ForkSize(f), offset, &pos);
        break;
    default:
        overflow = __builtin_add_overflow(f.mark, offset, &pos);
        break;
    }
    if (overflow || pos < 0)
        return posErr;
    *out = pos;
    return noErr;
}

} // namespace

namespace fm
{

void OpenForksOn(const Key &key, bool *data, bool *rsrc, const Stat *of)
{
    std::lock_guard<std::recursive_mutex> hold(gLock);
    for (auto &kv : gForks) {
        if (kv.second.key != key)
            continue;
        if (of != nullptr && of->hasBtime && !of->listed && kv.second.hasBtime &&
            !SameTime(kv.second.btime, of->btime))
            continue; // a file gone since, whose inode number this one has
        if (kv.second.kind == kResource)
            *rsrc = true;
        else
            *data = true;
    }
}

bool OpenResourceSize(const Stat &st, UInt64 *size)
{
    std::lock_guard<std::recursive_mutex> hold(gLock);
    std::shared_ptr<Rsrc> open = OpenRsrcOf(st);
    if (open == nullptr)
        return false;
    *size = (UInt64)RsrcSize(*open);
    return true;
}

} // namespace fm

using namespace fm;

extern "C" {

OSErr FSGetDataForkName(HFSUniStr255 *dataForkName)
{
    if (dataForkName == nullptr)
        return paramErr;
    dataForkName->length = 0;
    return noErr;
}

OSErr FSGetResourceForkName(HFSUniStr255 *resourceForkName)
{
    if (resourceForkName == nullptr)
        return paramErr;
    resourceForkName->length = sizeof kResourceForkName - 1;
    for (size_t i = 0; i < sizeof kResourceForkName - 1; i++)
        resourceForkName->unicode[i] = (UniChar)kResourceForkName[i];
    return noErr;
}

OSErr FSIterateForks(const FSRef *ref, CatPositionRec *forkIterator, HFSUniStr255 *forkName,
                     SInt64 *forkSize, UInt64 *forkPhysicalSize)
{
    FM_TRACE(FSIterateForks, ref, forkIterator, forkName, forkSize, forkPhysicalSize);
    FM_INJECT("FSIterateForks");
    if (forkIterator == nullptr || ref == nullptr)
        return paramErr;
    // Past both forks the listing is over, whatever became of the file.
    if (forkIterator->initialize != 0 && forkIterator->priv[0] >= 2)
        return errFSNoMoreItems;
    Node node;
    OSErr err = Resolve(ref, &node);
    if (err != noErr)
        return err;
    if (forkIterator->initialize == 0) {
        memset(forkIterator->priv, 0, sizeof forkIterator->priv);
        forkIterator->initialize = 1;
    }
    SInt16 &state = forkIterator->priv[0];
    if (node.st.isDir())
        return errFSNoMoreItems;
    if (state == 0) {
        state = 1;
        if (forkName != nullptr)
            FSGetDataForkName(forkName);
        if (forkSize != nullptr)
            *forkSize = (SInt64)node.st.size;
        if (forkPhysicalSize != nullptr)
            *forkPhysicalSize = node.st.isLink() ? node.st.size : node.st.blocks * 512;
        return noErr;
    }
    // The double file read once for this call's questions.
    DoubleView view;
    bool viewed = false;
    if (state == 1 && node.st.isFile()) {
        // The attributes a double file keeps, each a fork of its name, before the resource fork
        // (so that a copy makes the destination's double file before a fork may move into it).
        ReadDoubleView(node, &view);
        viewed = true;
        HFSUniStr255 name;
        for (SInt16 &next = forkIterator->priv[1]; next < (SInt16)view.attrs.size();) {
            const MacAttribute &a = view.attrs[(size_t)next++];
            if (!ForkNameOf(a.name, &name))
                continue;
            if (forkName != nullptr)
                *forkName = name;
            if (forkSize != nullptr)
                *forkSize = (SInt64)a.value.size();
            if (forkPhysicalSize != nullptr)
                *forkPhysicalSize = a.value.size();
            return noErr;
        }
    }
    if (state == 1) {
        state = 2;
        ssize_t n = -1;
        UInt64 kept;
        std::unique_lock<std::recursive_mutex> hold(gLock);
        if (std::shared_ptr<Rsrc> open = node.st.isFile() ? OpenRsrcOf(node.st) : nullptr)
            n = (ssize_t)RsrcSize(*open);
        hold.unlock();
        if (n < 0 && node.st.isFile()) {
            // The bytes of a small fork come with its size, for the open that usually follows.
            char bytes[4096];
            n = GetAttr(node, kResourceForkAttr, bytes, sizeof bytes);
            ssize_t inAttr = n;
            if (n < 0 && errno == ERANGE)
                n = GetAttr(node, kResourceForkAttr, nullptr, 0);
            // A read that failed is no missing fork (one the caller may not read is, as before).
            int attrErr =
                n < 0 && errno != ENODATA && errno != ENOTSUP && errno != EACCES && errno != EPERM
                    ? errno
                    : 0;
            if (!viewed)
                ReadDoubleView(node, &view);
            viewed = true;
            int age = n >= 0 ? DoubleForkAge(node, view, &kept) : 0;
            if (inAttr >= 0) {
                hold.lock();
                NoteSeen(node.st, bytes, (size_t)inAttr, age);
                hold.unlock();
            }
            if (n < 0 && attrErr != 0)
                return ErrFromErrno(attrErr);
            if (view.err != 0)
                return ErrFromErrno(view.err);
            if (age == 2)
                n = (ssize_t)kept; // the double file's, written later, counts
            else if (n < 0 && view.found && view.layout.rsrc.present)
                n = (ssize_t)view.layout.rsrc.length;
        }
        if (n < 0 && node.st.isFile() && ServedVolumeOf(node))
            n = 0; // a served file has both forks from its creation
        if (n >= 0) {
            if (forkName != nullptr)
                FSGetResourceForkName(forkName);
            if (forkSize != nullptr)
                *forkSize = n;
            if (forkPhysicalSize != nullptr)
                *forkPhysicalSize =
                    ((UInt64)n + node.st.blksize - 1) / node.st.blksize * node.st.blksize;
            return noErr;
        }
    }
    return errFSNoMoreItems;
}

OSErr FSCreateFork(const FSRef *ref, UniCharCount forkNameLength, const UniChar *forkName)
{
    FM_TRACE(FSCreateFork, ref, forkNameLength, forkName);
    FM_INJECT("FSCreateFork");
    Node node;
    OSErr err = Resolve(ref, &node);
    if (err != noErr)
        return err;
    int which = ForkOf(forkNameLength, forkName);
    std::string attrName;
    if (which < 0 && !AttrNameOf(forkNameLength, forkName, &attrName))
        return errFSBadForkName;
    if (node.st.isDir())
        return notAFileErr;
    if (which < 0) {
        // A named fork: an attribute of the double file.
        if (!node.st.isFile())
            return errFSBadForkName;
        if (IsLocked(node))
            return fLckdErr;
        std::string value;
        if (ReadNamed(node, attrName, &value))
            return errFSForkExists;
        std::string empty;
        return StoreNamed(ref, node.st.key, attrName, &empty);
    }
    err = ServedAccess(node, kSeeFiles, true);
    if (err != noErr || ServedVolumeOf(node))
        return err != noErr ? err : (OSErr)errFSForkExists; // a server's file has both forks
    if (which == 0)
        return noErr; // a file's data fork always exists
    if (!node.st.isFile())
        return unimpErr; // Linux keeps no resource fork on a link
    // One listing tells whether the file is locked and whether its attribute holds the fork.
    int present = PresentAttrs(node);
    if (present >= 0)
        NoteLocked(node, (present & kHasLocked) != 0);
    if (present >= 0 ? (present & kHasLocked) != 0 : IsLocked(node))
        return fLckdErr;
    std::unique_lock<std::recursive_mutex> hold(gLock);
    if (std::shared_ptr<Rsrc> open = OpenRsrcOf(node.st)) {
        if (RsrcSize(*open) > 0)
            return errFSForkExists;
        if (open->dirty)
            return noErr; // emptied, and written back so
    }
    hold.unlock();
    ssize_t n = -1;
    errno = ENODATA;
    if (present < 0 || (present & kHasRsrc) != 0)
        n = GetAttr(node, kResourceForkAttr, nullptr, 0);
    UInt64 kept;
    if (n < 0 && errno == ENODATA) {
        if (SidecarForkSize(node.dir, node.leaf, node.st, &kept))
            n = (ssize_t)kept;
        else if (errno == ENOENT && node.folder != nullptr)
            NoteNoSidecar(node.folder, node.leaf, node.st);
        if (n < 0)
            errno = ENODATA;
    }
    if (n > 0)
        return errFSForkExists;
    if (n == 0)
        return noErr;
    if (errno != ENODATA)
        return ErrFromErrno(errno);
    if (DoubleFilesWanted()) {
        UInt8 finder[32];
        if (!ReadFinderInfoRaw(node, finder))
            return ErrOfFailure();
        Sidecar side;
        int e = CreateSidecar(node.dir, node.leaf, finder, node.st.mode, &side);
        return e == 0 || e == EEXIST ? (OSErr)noErr : ErrFromErrno(e);
    }
    if (SetAttr(node, kResourceForkAttr, "", 0, XATTR_CREATE) != 0) {
        if (errno != EEXIST)
            return ErrFromErrno(errno);
        return noErr;
    }
    // Not noted as seen: telling the fork still empty after the write would take a status and a
    // read, where the open that usually follows reads it in one.
    return noErr;
}

OSErr FSDeleteFork(const FSRef *ref, UniCharCount forkNameLength, const UniChar *forkName)
{
    FM_TRACE(FSDeleteFork, ref, forkNameLength, forkName);
    FM_INJECT("FSDeleteFork");
    Node node;
    OSErr err = Resolve(ref, &node);
    if (err != noErr)
        return err;
    int which = ForkOf(forkNameLength, forkName);
    std::string attrName;
    if (which < 0 && !AttrNameOf(forkNameLength, forkName, &attrName))
        return errFSForkNotFound;
    if (node.st.isDir())
        return notAFileErr;
    if (!node.st.isFile())
        return which == 0 ? unimpErr : errFSForkNotFound;
    if (IsLocked(node))
        return fLckdErr;
    if (which < 0) {
        std::string value;
        if (!ReadNamed(node, attrName, &value))
            return errFSForkNotFound;
        return StoreNamed(ref, node.st.key, attrName, nullptr);
    }
    bool data = false, rsrc = false;
    OpenForksOn(node.st.key, &data, &rsrc, &node.st);
    if ((which == 0 && data) || (which == 1 && rsrc))
        return fBsyErr;
    if (which == 0) {
        return xp::EmptyData(node);
    }
    UInt64 kept;
    bool inSidecar = SidecarForkSize(node.dir, node.leaf, node.st, &kept);
    if (inSidecar) {
        // A double file that holds Finder information or attributes too keeps them.
        UInt8 finder[32];
        std::vector<MacAttribute> attrs;
        ReadSidecarMetadata(node.dir, node.leaf, node.st, finder, &attrs);
        bool more = !attrs.empty();
        for (UInt8 b : finder)
            more = more || b != 0;
        Sidecar side;
        if (!more)
            RemoveSidecar(node.dir, node.leaf);
        else if (OpenSidecar(node.dir, node.leaf, node.st, true, &side) == 0)
            SetSidecarForkSize(side, 0);
    }
    if (RemoveAttr(node, kResourceForkAttr) != 0 && !(inSidecar && errno == ENODATA))
        return errno == ENODATA ? (OSErr)errFSForkNotFound : ErrFromErrno(errno);
    return noErr;
}

OSErr FSOpenFork(const FSRef *ref, UniCharCount forkNameLength, const UniChar *forkName,
                 SInt8 permissions, FSIORefNum *forkRefNum)
{
    FM_TRACE(FSOpenFork, ref, forkNameLength, forkName, permissions, forkRefNum);
    FM_INJECT("FSOpenFork");
    if (forkRefNum == nullptr)
        return paramErr;
    Node node;
    OSErr err = Resolve(ref, &node);
    if (err != noErr)
        return err;
    int which = ForkOf(forkNameLength, forkName);
    std::string attrName;
    if (which < 0 && !AttrNameOf(forkNameLength, forkName, &attrName))
        return errFSForkNotFound;
    if (node.st.isDir())
        return notAFileErr;
    int perm = permissions & 0x07;
    bool wantWrite = perm == fsWrPerm || perm == fsRdWrPerm || perm == fsRdWrShPerm;
    if (perm != fsWrPerm && (err = ServedAccess(node, kSeeFiles, true)) != noErr)
        return err; // only writing is allowed in a folder whose files the user cannot see
    // The lock matters to writing only (reading as the file allows asks it too).
    bool locked = (wantWrite || perm == fsCurPerm) && IsLocked(node);
    if (wantWrite && locked)
        return permErr;
    Fork f;
    f.key = node.st.key;
    f.btime = node.st.btime;
    f.hasBtime = node.st.hasBtime && !node.st.listed;
    if (node.st.isLink()) {
        if (which != 0)
            return errFSForkNotFound;
        if (wantWrite)
            return permErr;
        if (int e = xp::ReadLinkAt(node.dir, node.leaf, &f.bytes))
            return ErrFromErrno(e);
        f.kind = kLinkTarget;
        f.canRead = true;
    } else if (which == 0) {
        if (!node.st.isFile())
            return unimpErr; // a pipe or a device has no data fork to read (nor is waited on)
        // The current permission: read and write where the file allows both, else read only.
        xp::DataAccess access = perm == fsCurPerm && !locked ? xp::DataAccess::ReadWriteIfAllowed
                                : wantWrite                  ? xp::DataAccess::Write
                                                             : xp::DataAccess::Read;
        int mode;
        int fd = xp::OpenDataFork(node, access, &mode);
        if (fd < 0)
            return ErrFromErrno(errno);
        f.fd = fd;
        f.canRead = mode != O_WRONLY;
        f.canWrite = mode != O_RDONLY;
    } else if (which < 0) {
        // A named fork: its value, read now and stored again when it is written.
        if (!node.st.isFile() || !ReadNamed(node, attrName, &f.bytes))
            return errFSForkNotFound;
        int fd = xp::OpenFileOf(node, wantWrite);
        if (fd < 0)
            return ErrFromErrno(errno);
        f.fd = fd;
        f.ref = *ref;
        f.kind = kNamed;
        f.attrName = attrName;
        f.canRead = true;
        f.canWrite = wantWrite;
    } else {
        // The file's own permissions decide the access, as for its data: every opener opens the
        // file as the caller (bytes a listing read came through another's rights, maybe), and the
        // descriptor keeps the file's inode, so that the fork held for its openers is found by no
        // other file that would get the inode number once this one is removed.
        if (!node.st.isFile())
            return errFSForkNotFound; // Linux keeps no resource fork on a device or a pipe
        bool writable = false;
        int check = -1;
        std::lock_guard<std::recursive_mutex> hold(gLock); // until the fork is read
        // A reader of bytes the calls before read as this caller (listing the forks) takes them
        // without opening the file: the status just read shows it unchanged since.
        bool asSeen = !wantWrite && perm != fsCurPerm && ReadableAsSeen(node);
        if (asSeen) {
            // no descriptor
        } else if (wantWrite || (perm == fsCurPerm && !locked)) {
            check = xp::OpenFileOf(node, true);
            writable = check >= 0;
        }
        if (check < 0 && wantWrite)
            return ErrFromErrno(errno);
        if (check < 0 && !asSeen)
            check = xp::OpenFileOf(node, false);
        if (check < 0 && !asSeen)
            return ErrFromErrno(errno);
        f.fd = check; // kept: the attribute is read and written through it
        f.ref = *ref;
        int e = OpenResource(node, writable, &f);
        if (e != 0) {
            if (f.fd >= 0)
                xp::CloseFile(f.fd);
            return ErrFromErrno(e);
        }
        f.kind = kResource;
        f.canRead = true;
        f.canWrite = writable;
    }
    std::lock_guard<std::recursive_mutex> hold(gLock);
    FSIORefNum refNum = 0;
    for (int tries = 0; tries < 32767; tries++) {
        FSIORefNum candidate = gNextRefNum;
        gNextRefNum = gNextRefNum >= 32767 ? 2 : (FSIORefNum)(gNextRefNum + 1);
        if (gForks.count(candidate) == 0) {
            refNum = candidate;
            break;
        }
    }
    if (refNum == 0) {
        if (f.fd >= 0)
            xp::CloseFile(f.fd);
        if (f.kind == kResource) {
            f.rsrc.reset();
            OpenRsrc(f.key);
        }
        return tmfoErr;
    }
    gForks.emplace(refNum, std::move(f));
    XcodLiveAdd(kXcodCountForks, 1);
    *forkRefNum = refNum;
    return noErr;
}

OSErr FSReadFork(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset,
                 ByteCount requestCount, void *buffer, ByteCount *actualCount)
{
    FM_TRACE(FSReadFork, forkRefNum, positionMode, positionOffset, requestCount, buffer,
             actualCount);
    if (actualCount != nullptr)
        *actualCount = 0;
    FM_INJECT("FSReadFork");
    std::lock_guard<std::recursive_mutex> hold(gLock);
    Fork *f = Find(forkRefNum);
    if (f == nullptr)
        return rfNumErr;
    if (buffer == nullptr && requestCount > 0)
        return paramErr;
    if (!f->canRead)
        return permErr;
    SInt64 start;
    OSErr err = Position(*f, positionMode, positionOffset, &start);
    if (err != noErr)
        return err;
    ByteCount done = 0;
    if (f->kind == kData) {
        if ((positionMode & noCacheMask) && !f->sampled &&
            start + (SInt64)requestCount > kNoCacheBuffer)
            SampleCache(*f);
        int e;
        done = (ByteCount)xp::ReadWhole(f->fd, buffer, requestCount, (off_t)start, &e);
        if (e != 0)
            err = ErrFromErrno(e);
        if ((positionMode & noCacheMask) && start + (SInt64)done > kNoCacheBuffer)
            ReadBehind(*f, start, start + (SInt64)done);
    } else if (f->kind == kResource && f->rsrc->side != nullptr) {
        ssize_t n = ReadSidecarFork(*f->rsrc->side, buffer, requestCount, (UInt64)start);
        if (n < 0)
            err = ErrFromErrno(errno);
        done = n > 0 ? (ByteCount)n : 0;
    } else {
        const std::string &bytes = f->kind == kResource ? f->rsrc->bytes : f->bytes;
        if (requestCount > 0 && start < (SInt64)bytes.size()) {
            done = (ByteCount)std::min<SInt64>((SInt64)requestCount, (SInt64)bytes.size() - start);
            memcpy(buffer, bytes.data() + start, done);
        }
    }
    f->mark = start + (SInt64)done;
    if (actualCount != nullptr)
        *actualCount = done;
    if (err == noErr && done < requestCount)
        err = eofErr;
    return err;
}

OSErr FSWriteFork(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset,
                  ByteCount requestCount, const void *buffer, ByteCount *actualCount)
{
    FM_TRACE(FSWriteFork, forkRefNum, positionMode, positionOffset, requestCount, buffer,
             actualCount);
    if (actualCount != nullptr)
        *actualCount = 0;
    FM_INJECT("FSWriteFork");
    std::lock_guard<std::recursive_mutex> hold(gLock);
    Fork *f = Find(forkRefNum);
    if (f == nullptr)
        return rfNumErr;
    if (buffer == nullptr && requestCount > 0)
        return paramErr;
    if (!f->canWrite)
        return wrPermErr;
    SInt64 start;
    OSErr err = Position(*f, positionMode, positionOffset, &start);
    if (err != noErr)
        return err;
    ByteCount done = 0;
    if (f->kind == kData) {
        // A write that covers the reservation put off allocates it; any other makes it first.
        if (f->reserveLength != 0 && start <= f->reserveAt &&
            (UInt64)start + requestCount >= (UInt64)f->reserveAt + f->reserveLength)
            f->reserveLength = 0;
        if ((err = Reserve(*f)) != noErr)
            return err;
        int e;
        done = (ByteCount)xp::WriteWhole(f->fd, buffer, requestCount, (off_t)start, &e);
        if (e != 0)
            err = ErrFromErrno(e);
        SInt64 end = start + (SInt64)done;
        if ((positionMode & noCacheMask) && end > kNoCacheBuffer && done > 0)
            WriteBehind(*f, start, end);
    } else if (f->kind == kNamed) {
        if (start + (SInt64)requestCount > 0xFFFFFF)
            return dskFulErr; // far more than a double file's head carries
        if (requestCount > 0) {
            if ((size_t)start + requestCount > f->bytes.size())
                f->bytes.resize((size_t)start + requestCount, '\0');
            memcpy(f->bytes.data() + start, buffer, requestCount);
            f->namedDirty = true;
        }
        done = requestCount;
    } else {
        if (start + (SInt64)requestCount > 0x7FFFFFFF)
            return dskFulErr;
        Rsrc &r = *f->rsrc;
        if (r.side != nullptr) {
            int e = WriteSidecarFork(*r.side, buffer, requestCount, (UInt64)start);
            err = e == 0 ? (OSErr)noErr : SideErr(e);
        } else if (requestCount > 0) {
            std::string grown = r.bytes;
            if ((size_t)start + requestCount > grown.size())
                grown.resize((size_t)start + requestCount, '\0');
            memcpy(grown.data() + start, buffer, requestCount);
            if (f->reservedEnd >= 0 && (SInt64)grown.size() > f->reservedEnd &&
                grown.size() <= kLazyResource) {
                r.bytes.swap(grown); // likely cut back next: written then
                r.dirty = true;
            } else {
                err = StoreResource(*f, grown);
            }
        }
        if (err == noErr)
            done = requestCount;
    }
    f->mark = start + (SInt64)done;
    if (actualCount != nullptr)
        *actualCount = done;
    return err;
}

OSErr FSGetForkPosition(FSIORefNum forkRefNum, SInt64 *position)
{
    FM_TRACE(FSGetForkPosition, forkRefNum, position);
    std::lock_guard<std::recursive_mutex> hold(gLock);
    Fork *f = Find(forkRefNum);
    if (f == nullptr)
        return rfNumErr;
    if (position == nullptr)
        return paramErr;
    *position = f->mark;
    return noErr;
}

OSErr FSSetForkPosition(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset)
{
    FM_TRACE(FSSetForkPosition, forkRefNum, positionMode, positionOffset);
    std::lock_guard<std::recursive_mutex> hold(gLock);
    Fork *f = Find(forkRefNum);
    if (f == nullptr)
        return rfNumErr;
    SInt64 pos;
    OSErr err = Position(*f, positionMode, positionOffset, &pos);
    if (err != noErr)
        return err;
    SInt64 size = ForkSize(*f);
    if (pos > size) {
        f->mark = size;
        return eofErr;
    }
    f->mark = pos;
    return noErr;
}

OSErr FSGetForkSize(FSIORefNum forkRefNum, SInt64 *forkSize)
{
    FM_TRACE(FSGetForkSize, forkRefNum, forkSize);
    std::lock_guard<std::recursive_mutex> hold(gLock);
    Fork *f = Find(forkRefNum);
    if (f == nullptr)
        return rfNumErr;
    if (forkSize == nullptr)
        return paramErr;
    *forkSize = ForkSize(*f);
    return noErr;
}

OSErr FSSetForkSize(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset)
{
    FM_TRACE(FSSetForkSize, forkRefNum, positionMode, positionOffset);
    FM_INJECT("FSSetForkSize");
    std::lock_guard<std::recursive_mutex> hold(gLock);
    Fork *f = Find(forkRefNum);
    if (f == nullptr)
        return rfNumErr;
    if (!f->canWrite)
        return wrPermErr;
    SInt64 size;
    OSErr err = Position(*f, positionMode, positionOffset, &size);
    if (err != noErr)
        return err;
    if (f->kind == kData) {
        if ((err = Reserve(*f)) != noErr)
            return err;
        if (xp::SetLength(f->fd, (off_t)size) != 0)
            return ErrFromErrno(errno);
    } else if (f->kind == kNamed) {
        if (size > 0xFFFFFF)
            return dskFulErr;
        if ((SInt64)f->bytes.size() != size) {
            f->bytes.resize((size_t)size, '\0');
            f->namedDirty = true;
        }
    } else {
        if (size > 0x7FFFFFFF)
            return dskFulErr;
        Rsrc &r = *f->rsrc;
        if (r.side != nullptr) {
            int e = SetSidecarForkSize(*r.side, (UInt64)size);
            if (e != 0)
                return SideErr(e);
        } else if (r.dirty || (SInt64)r.bytes.size() != size) {
            std::string resized = r.bytes;
            resized.resize((size_t)size, '\0');
            err = StoreResource(*f, resized);
            if (err != noErr)
                return err;
        }
    }
    if (f->mark > size)
        f->mark = size;
    return noErr;
}

OSErr FSAllocateFork(FSIORefNum forkRefNum, FSAllocationFlags flags, UInt16 positionMode,
                     SInt64 positionOffset, UInt64 requestCount, UInt64 *actualCount)
{
    FM_TRACE(FSAllocateFork, forkRefNum, flags, positionMode, positionOffset, requestCount,
             actualCount);
    if (actualCount != nullptr)
        *actualCount = 0;
    FM_INJECT("FSAllocateFork");
    std::lock_guard<std::recursive_mutex> hold(gLock);
    Fork *f = Find(forkRefNum);
    if (f == nullptr)
        return rfNumErr;
    if (flags & kFSAllocReservedMask)
        return paramErr;
    if (!f->canWrite)
        return wrPermErr;
    SInt64 start;
    OSErr err = Position(*f, positionMode, positionOffset, &start);
    if (err != noErr)
        return err;
    SInt64 end;
    if (f->kind == kResource && requestCount <= (UInt64)INT64_MAX &&
        !__builtin_add_overflow(start, (SInt64)requestCount, &end))
        f->reservedEnd = end;
    if (f->kind != kData || requestCount == 0)
        return noErr; // attributes take no reservation
    if ((err = Reserve(*f)) != noErr)
        return err;
    if (requestCount <= kLazyReserve && gReserving.count(f->key.dev) != 0) {
        f->reserveAt = start; // made by the next call unless it is a write that covers it
        f->reserveLength = requestCount;
        f->reserved = start + (SInt64)requestCount;
        if (actualCount != nullptr)
            *actualCount = requestCount;
        return noErr;
    }
    if (int e = xp::ReserveSpace(f->fd, (off_t)start, (off_t)requestCount)) {
        if (e == EOPNOTSUPP)
            return noErr; // the file system reserves nothing ahead; nothing was allocated
        return ErrFromErrno(e);
    }
    f->reserved = start + (SInt64)requestCount;
    gReserving.insert(f->key.dev);
    if (actualCount != nullptr)
        *actualCount = requestCount;
    return noErr;
}

OSErr FSFlushFork(FSIORefNum forkRefNum)
{
    FM_TRACE(FSFlushFork, forkRefNum);
    std::lock_guard<std::recursive_mutex> hold(gLock);
    Fork *f = Find(forkRefNum);
    if (f == nullptr)
        return rfNumErr;
    OSErr err = f->kind == kData ? Reserve(*f) : WriteBack(*f);
    if (err != noErr)
        return err;
    if (f->kind == kData && f->canWrite && xp::SyncData(f->fd) != 0)
        return ErrFromErrno(errno);
    return noErr;
}

OSErr FSCloseFork(FSIORefNum forkRefNum)
{
    FM_TRACE(FSCloseFork, forkRefNum);
    FM_INJECT("FSCloseFork");
    std::lock_guard<std::recursive_mutex> hold(gLock);
    auto it = gForks.find(forkRefNum);
    if (it == gForks.end())
        return rfNumErr;
    // What the fork still owes its file is settled first; its error is the close's.
    OSErr err = it->second.kind == kData ? Reserve(it->second) : WriteBack(it->second);
    int fd = it->second.fd;
    Key key = it->second.key;
    bool rsrc = it->second.kind == kResource;
    gForks.erase(it);
    if (rsrc)
        OpenRsrc(key); // forgets the fork when this was its last opener
    XcodLiveAdd(kXcodCountForks, -1);
    if (int e = fd >= 0 ? xp::CloseFork(fd) : 0; e != 0 && err == noErr)
        return ErrFromErrno(e);
    return err;
}

} // extern "C"
