// Busy as the Mac sees it. A regular file is busy while this process has a fork of it open, or
// while any other descriptor holds it (open for reading or writing, mapped, locked). A write lease
// tells the second exactly: the kernel grants one only on a file no other descriptor has open, and
// while it is held another process's open waits, so nothing opens the file between the test and
// the unlink. The lease-break signal is set beforehand to SIGURG, whose default is to be ignored;
// the host's signal dispositions are never changed. Where no lease can be taken (not the owner and
// no CAP_LEASE, a file system without leases), the machine's lock table tells of advisory locks;
// it is read whole once per folder walk. The file a delete iterator handed out last is kept with
// its status as read, its locked state and whether its folder's listing held any double file, so
// that the delete right after it neither reads it again nor looks for a double file that cannot be
// there. No descriptor of it is kept: one held between calls would make it busy for everyone else.
#include "Busy.h"
#include "SysTable.h"

#include <XcodDebug/XcodSysCalls.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <unistd.h>

namespace fm
{

namespace
{

typedef std::tuple<UInt32, UInt32, UInt64> LockKey; // device major, minor, inode

struct Walk {
    int depth = 0; // iterators open on the folder
    std::shared_ptr<std::set<LockKey>> table;
};

// The last regular file a delete iterator of this thread handed out.
struct Listed {
    bool valid = false;
    FSRef ref;
    FolderRef folder;
    Key parent;
    std::string leaf;
    Stat st;
    bool mayHaveDouble = true;
    int locked = -1;         // as the read found it, -1 when it did not look
    unsigned long calls = 0; // the layer's Linux calls when it was read
    void Drop()
    {
        valid = false;
        folder.reset();
    }
};
thread_local Listed tListed;

std::mutex gLock;
std::map<Key, Walk> gWalks;

// Links deleted here lately, with when, a ring.
struct Gone {
    Key key, folder;
    std::string leaf;
    Time at;
    bool used = false;
};
const size_t kGoneSlots = 1024;
Gone gGone[kGoneSlots];
size_t gGoneNext = 0;
// How many of the ring's slots hold a key of each hash: most keys asked of are in none, and are
// told so without going through the ring.
const size_t kGoneBuckets = 8192;
UInt16 gGoneCount[kGoneBuckets];

size_t GoneBucket(const Key &key)
{
    return (size_t)(((key.ino ^ (key.dev << 17)) * 0x9E3779B97F4A7C15ull) >> 51) % kGoneBuckets;
}

// The files on which some process holds an advisory lock (our own POSIX record locks aside:
// they do not make a file busy for us).
std::shared_ptr<std::set<LockKey>> ReadLockTable()
{
    auto table = std::make_shared<std::set<LockKey>>();
    int fd = sys::openat(AT_FDCWD, "/proc/locks", O_RDONLY);
    if (fd < 0)
        return table;
    std::string text;
    std::string buf(1 << 20, '\0');
    for (;;) {
        ssize_t n = sys::read(fd, &buf[0], buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf.data(), (size_t)n);
    }
    sys::close(fd);
    long self = (long)getpid();
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.find("->") != std::string::npos)
            continue; // a waiter, not a holder
        char kind[16], advisory[16], mode[16];
        long pid = 0;
        unsigned major = 0, minor = 0;
        unsigned long long ino = 0;
        if (sscanf(line.c_str(), "%*d: %15s %15s %15s %ld %x:%x:%llu", kind, advisory, mode, &pid,
                   &major, &minor, &ino) != 7)
            continue;
        if (strcmp(kind, "POSIX") == 0 && pid == self)
            continue;
        if (strcmp(kind, "LEASE") == 0 || strcmp(kind, "DELEG") == 0)
            continue; // a lease is no lock, and ours come and go
        table->insert(LockKey(major, minor, ino));
    }
    return table;
}

bool LockedByOthers(const Node &node)
{
    std::shared_ptr<std::set<LockKey>> table;
    {
        std::lock_guard<std::mutex> hold(gLock);
        auto it = gWalks.find(node.parent);
        if (it != gWalks.end())
            table = it->second.table;
    }
    if (table == nullptr) {
        table = ReadLockTable();
        std::lock_guard<std::mutex> hold(gLock);
        auto it = gWalks.find(node.parent);
        if (it != gWalks.end() && it->second.table == nullptr)
            it->second.table = table;
    }
    return table->count(LockKey(node.st.devMajor, node.st.devMinor, node.st.key.ino)) != 0;
}

} // namespace

void WalkBegan(const Key &folder)
{
    std::lock_guard<std::mutex> hold(gLock);
    gWalks[folder].depth++;
}

void WalkEnded(const Key &folder)
{
    std::lock_guard<std::mutex> hold(gLock);
    auto it = gWalks.find(folder);
    if (it != gWalks.end() && --it->second.depth <= 0)
        gWalks.erase(it);
}

void NoteListedForDelete(const Node &item, const FSRef &ref, bool mayHaveDouble, int locked)
{
    Listed &l = tListed;
    l.ref = ref;
    l.folder = item.folder;
    l.parent = item.parent;
    l.leaf = item.leaf;
    l.st = item.st;
    l.mayHaveDouble = mayHaveDouble;
    l.locked = locked;
    l.calls = XcodSysCallTotal();
    l.valid = item.folder != nullptr;
    if (!l.valid)
        l.Drop();
}

bool TakeListed(const FSRef *ref, Node *node, bool *mayHaveDouble, int *locked)
{
    Listed &l = tListed;
    if (!l.valid)
        return false;
    bool same =
        ref != nullptr && memcmp(ref, &l.ref, sizeof l.ref) == 0 && XcodSysCallTotal() == l.calls;
    if (same) {
        node->Reset();
        node->folder = std::move(l.folder);
        node->dir = node->folder->fd;
        node->parent = l.parent;
        node->leaf.swap(l.leaf);
        node->st = l.st;
        *mayHaveDouble = l.mayHaveDouble;
        *locked = l.locked;
    }
    l.Drop();
    return same;
}

void ForgetListed()
{
    tListed.Drop();
}

Time WallClock()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return Time{(SInt64)now.tv_sec, (UInt32)now.tv_nsec};
}

void NoteDeleted(const Node &node)
{
    Time at = WallClock();
    std::lock_guard<std::mutex> hold(gLock);
    Gone &g = gGone[gGoneNext];
    if (g.used)
        gGoneCount[GoneBucket(g.key)]--;
    gGoneCount[GoneBucket(node.st.key)]++;
    g.used = true;
    g.key = node.st.key;
    g.folder = node.parent;
    g.leaf = node.leaf; // the slot's buffer serves again: no allocation once it is large enough
    g.at = at;
    gGoneNext = (gGoneNext + 1) % kGoneSlots;
}

bool DeletedSince(const Key &key, const Key &folder, const std::string &leaf, const Time &t)
{
    std::lock_guard<std::mutex> hold(gLock);
    if (gGoneCount[GoneBucket(key)] == 0)
        return false;
    for (const Gone &g : gGone) {
        if (g.key == key && g.folder == folder && g.leaf == leaf &&
            (g.at.sec > t.sec || (g.at.sec == t.sec && g.at.nsec >= t.nsec)))
            return true;
    }
    return false;
}

OSErr DeleteFile(const Node &node, bool forkOpenHere)
{
    if (forkOpenHere)
        return fBsyErr;
    const char *leaf = node.leaf.c_str();
    int fd = -1;
    bool leased = false;
    if (node.st.isFile()) {
        fd = sys::openat(node.dir, leaf, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
        if (fd < 0 && errno == EWOULDBLOCK)
            return fBsyErr; // someone else holds a lease on it
        if (fd >= 0 && sys::fcntl(fd, F_SETSIG, SIGURG) == 0) {
            if (sys::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
                leased = true;
            } else if (errno == EAGAIN || errno == EBUSY) {
                sys::close(fd);
                return fBsyErr; // another descriptor has it open or mapped
            }
        }
        if (!leased && LockedByOthers(node)) {
            if (fd >= 0)
                sys::close(fd);
            return fBsyErr;
        }
    }
    int rc = sys::unlinkat(node.dir, leaf, 0);
    int saved = errno;
    if (fd >= 0)
        sys::close(fd); // lets the lease go
    if (rc != 0)
        return ErrFromErrno(saved);
    return noErr;
}

} // namespace fm
