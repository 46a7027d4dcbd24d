// Double files ("._<name>", AppleDouble version 2): the layout the layer writes is the header
// (magic, version, 16 bytes of filler, the entry count), two entry descriptors (id, offset,
// length, big-endian), the Finder information (entry 9, 32 bytes) and the resource fork (entry 2)
// last. Reading takes any layout whose resource fork entry ends the file.
#include "Sidecar.h"
#include "FilesInternal.h"

#include <posix/SysTable.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fm
{

namespace
{

const UInt32 kMagic = 0x00051607;
const UInt32 kVersion = 0x00020000;
const UInt32 kResourceForkEntry = 2;
const UInt32 kFinderInfoEntry = 9;
const size_t kHeaderSize = 26;
const size_t kEntrySize = 12;
const UInt32 kFinderOffset = kHeaderSize + 2 * kEntrySize; // 50
const UInt32 kForkOffset = kFinderOffset + 32;             // 82
const UInt32 kMaxEntries = 64;

std::atomic<unsigned long> gMade{0}; // double files that appeared through this process

// The double file last found missing on this thread, and the file whose it would be (see
// NoteNoSidecar).
struct Missing {
    std::shared_ptr<Folder> folder;
    std::string leaf;
    Key key;
    Time btime;
    unsigned long made = 0;
};
thread_local Missing tMissing;

bool KnownMissing(int dir, const std::string &leaf, const Stat &st)
{
    const Missing &m = tMissing;
    return m.folder != nullptr && m.folder->fd == dir && st.hasBtime && !st.listed &&
           m.key == st.key && m.btime.sec == st.btime.sec && m.btime.nsec == st.btime.nsec &&
           m.leaf == leaf && m.made == gMade.load();
}

UInt32 Get32(const UInt8 *p)
{
    return ((UInt32)p[0] << 24) | ((UInt32)p[1] << 16) | ((UInt32)p[2] << 8) | p[3];
}

void Put32(UInt8 *p, UInt32 v)
{
    p[0] = (UInt8)(v >> 24);
    p[1] = (UInt8)(v >> 16);
    p[2] = (UInt8)(v >> 8);
    p[3] = (UInt8)v;
}

int WriteAll(int fd, const void *buffer, size_t size, off_t at)
{
    const char *p = (const char *)buffer;
    while (size > 0) {
        ssize_t n = sys::pwrite(fd, p, size, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno == EFBIG ? ENOSPC : errno;
        p += n;
        size -= (size_t)n;
        at += n;
    }
    return 0;
}

// The first entry `id` of the double file open as `fd` that `accept(offset, length)` takes: where
// its descriptor lies in the header, with its offset and length; -1 for a file without a double
// file's header, a read that fails or no such entry.
template <typename Accept>
off_t FindEntry(int fd, UInt32 id, Accept accept, UInt32 *offset, UInt32 *length)
{
    UInt8 head[kHeaderSize];
    if (sys::pread(fd, head, sizeof head, 0) != (ssize_t)sizeof head || Get32(head) != kMagic ||
        Get32(head + 4) != kVersion)
        return -1;
    UInt32 count = (UInt32)((head[24] << 8) | head[25]);
    for (UInt32 i = 0; i < count && i < kMaxEntries; i++) {
        UInt8 e[kEntrySize];
        off_t at = (off_t)(kHeaderSize + i * kEntrySize);
        if (sys::pread(fd, e, sizeof e, at) != (ssize_t)sizeof e)
            return -1;
        UInt32 o = Get32(e + 4), l = Get32(e + 8);
        if (Get32(e) == id && accept(o, l)) {
            *offset = o;
            *length = l;
            return at;
        }
    }
    return -1;
}

// Where the length of the resource fork entry is written in the header.
off_t LengthField(const Sidecar &s, UInt32 *field)
{
    UInt32 offset, length;
    off_t at = FindEntry(
        s.fd, kResourceForkEntry, [&](UInt32 o, UInt32) { return o == s.rsrcOffset; }, &offset,
        &length);
    if (at < 0)
        return -1;
    *field = (UInt32)(at + 8);
    return at + 8;
}

// Opens a double file without waiting on what is not a regular file (a pipe with that name); a
// regular file another holds a lease on is waited for, as any open of it waits.
int OpenDouble(int dir, const std::string &leaf, int flags)
{
    std::string name = SidecarName(leaf);
    int fd = sys::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0 && errno == EWOULDBLOCK)
        fd = sys::openat(dir, name.c_str(), flags | O_NOFOLLOW);
    return fd;
}

int StoreLength(Sidecar &s, UInt32 length)
{
    UInt32 field;
    if (LengthField(s, &field) < 0)
        return EINVAL;
    UInt8 raw[4];
    Put32(raw, length);
    int err = WriteAll(s.fd, raw, sizeof raw, field);
    if (err == 0)
        s.rsrcLength = length;
    return err;
}

} // namespace

std::string SidecarName(const std::string &leaf)
{
    return "._" + leaf;
}

bool IsSidecarName(const std::string &name)
{
    return name.size() > 2 && name[0] == '.' && name[1] == '_';
}

Sidecar::~Sidecar()
{
    Close();
}

void Sidecar::Close()
{
    if (fd >= 0)
        sys::close(fd);
    fd = -1;
    rsrcOffset = rsrcLength = 0;
}

int OpenSidecar(int dir, const std::string &leaf, const Stat &file, bool write, Sidecar *out)
{
    out->Close();
    if (KnownMissing(dir, leaf, file))
        return ENOENT;
    int fd = OpenDouble(dir, leaf, write ? O_RDWR : O_RDONLY);
    if (fd < 0)
        return errno;
    struct stat st;
    UInt32 offset, length;
    int err = EINVAL;
    // The fork must end the file, so that it can grow there.
    if (sys::fstatat(fd, "", &st, AT_EMPTY_PATH) == 0 && S_ISREG(st.st_mode) &&
        FindEntry(
            fd, kResourceForkEntry,
            [&](UInt32 o, UInt32 l) { return (UInt64)o + l == (UInt64)st.st_size; }, &offset,
            &length) >= 0) {
        out->rsrcOffset = offset;
        out->rsrcLength = length;
        err = 0;
    }
    if (err != 0) {
        sys::close(fd);
        return err;
    }
    out->fd = fd;
    return 0;
}

int CreateSidecar(int dir, const std::string &leaf, const UInt8 *finderInfo, mode_t mode,
                  Sidecar *out)
{
    out->Close();
    UInt8 bytes[kForkOffset];
    memset(bytes, 0, sizeof bytes);
    Put32(bytes, kMagic);
    Put32(bytes + 4, kVersion);
    memcpy(bytes + 8, "Mac OS X        ", 16);
    bytes[25] = 2;
    UInt8 *e = bytes + kHeaderSize;
    Put32(e, kFinderInfoEntry);
    Put32(e + 4, kFinderOffset);
    Put32(e + 8, 32);
    Put32(e + 12, kResourceForkEntry);
    Put32(e + 16, kForkOffset);
    Put32(e + 20, 0);
    if (finderInfo != nullptr)
        memcpy(bytes + kFinderOffset, finderInfo, 32);
    std::string name = SidecarName(leaf);
    int fd = sys::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode & 0666);
    if (fd < 0)
        return errno;
    int err = WriteAll(fd, bytes, sizeof bytes, 0);
    if (err != 0) {
        sys::close(fd);
        sys::unlinkat(dir, name.c_str(), 0);
        return err;
    }
    out->fd = fd;
    out->rsrcOffset = kForkOffset;
    out->rsrcLength = 0;
    gMade++;
    return 0;
}

ssize_t ReadSidecarFork(const Sidecar &s, void *buffer, size_t size, UInt64 offset)
{
    if (offset >= s.rsrcLength)
        return 0;
    if (size > s.rsrcLength - offset)
        size = (size_t)(s.rsrcLength - offset);
    size_t done = 0;
    while (done < size) {
        ssize_t n = sys::pread(s.fd, (char *)buffer + done, size - done,
                               (off_t)(s.rsrcOffset + offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += (size_t)n;
    }
    return (ssize_t)done;
}

int WriteSidecarFork(Sidecar &s, const void *buffer, size_t size, UInt64 offset)
{
    UInt64 end = offset + size;
    if (end > 0xFFFFFFFFu - s.rsrcOffset)
        return ENOSPC; // the format counts in 32 bits
    if (offset > s.rsrcLength) {
        // The gap reads as zeros.
        if (sys::ftruncate(s.fd, (off_t)(s.rsrcOffset + offset)) != 0)
            return errno;
    }
    int err = WriteAll(s.fd, buffer, size, (off_t)(s.rsrcOffset + offset));
    if (err == 0 && end > s.rsrcLength)
        err = StoreLength(s, (UInt32)end);
    return err;
}

int SetSidecarForkSize(Sidecar &s, UInt64 size)
{
    if (size > 0xFFFFFFFFu - s.rsrcOffset)
        return ENOSPC;
    if (sys::ftruncate(s.fd, (off_t)(s.rsrcOffset + size)) != 0)
        return errno;
    return StoreLength(s, (UInt32)size);
}

void HideSidecars(std::vector<std::string> *names)
{
    std::set<std::string> all(names->begin(), names->end());
    names->erase(std::remove_if(names->begin(), names->end(),
                                [&all](const std::string &name) {
                                    return IsSidecarName(name) && all.count(name.substr(2)) != 0;
                                }),
                 names->end());
}

bool SidecarForkSize(int dir, const std::string &leaf, const Stat &file, UInt64 *size)
{
    Sidecar s;
    int err = OpenSidecar(dir, leaf, file, false, &s);
    if (err != 0) {
        errno = err;
        return false;
    }
    *size = s.rsrcLength;
    return true;
}

int MoveSidecar(int fromDir, const std::string &from, int toDir, const std::string &to)
{
    if (sys::renameat2(fromDir, SidecarName(from).c_str(), toDir, SidecarName(to).c_str(), 0) != 0)
        return errno == ENOENT ? 0 : errno;
    gMade++;
    return 0;
}

void RemoveSidecar(int dir, const std::string &leaf)
{
    sys::unlinkat(dir, SidecarName(leaf).c_str(), 0);
}

int CopySidecar(int fromDir, const std::string &from, int toDir, const std::string &to)
{
    int in = OpenDouble(fromDir, from, O_RDONLY);
    if (in < 0)
        return errno == ENOENT ? 0 : errno;
    struct stat st;
    int e = sys::fstatat(in, "", &st, AT_EMPTY_PATH) == 0 ? 0 : errno;
    if (e != 0 || !S_ISREG(st.st_mode)) {
        sys::close(in);
        return e; // what is no double file (a pipe) is not copied
    }
    // Made closed; given the copy's owner and rights once written.
    int out =
        sys::openat(toDir, SidecarName(to).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    int err = out < 0 ? errno : 0;
    char buffer[1 << 16];
    for (off_t at = 0; err == 0;) {
        ssize_t n = sys::pread(in, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = n < 0 ? errno : 0;
            break;
        }
        err = WriteAll(out, buffer, (size_t)n, at);
        at += n;
    }
    sys::close(in);
    if (out >= 0) {
        sys::close(out);
        struct stat file;
        if (err == 0)
            err = sys::fstatat(toDir, to.c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
        if (err == 0)
            err = FollowFileRights(toDir, to, file.st_uid, file.st_gid, file.st_mode);
        if (err != 0)
            sys::unlinkat(toDir, SidecarName(to).c_str(), 0);
        gMade++;
    }
    return err;
}

int FollowFileRights(int dir, const std::string &leaf, uid_t uid, gid_t gid, mode_t mode)
{
    int fd = OpenDouble(dir, leaf, O_RDONLY);
    if (fd < 0)
        return errno == ENOENT ? 0 : errno;
    struct stat st;
    int err = sys::fstatat(fd, "", &st, AT_EMPTY_PATH) == 0 ? 0 : errno;
    if (err == 0 && S_ISREG(st.st_mode)) {
        if ((uid != (uid_t)-1 && uid != st.st_uid) || (gid != (gid_t)-1 && gid != st.st_gid))
            err = sys::fchownat(fd, "", uid, gid, AT_EMPTY_PATH) == 0 ? 0 : errno;
        if (err == 0 && (st.st_mode & 07777) != (mode & 0666))
            err = sys::fchmodat(fd, "", mode & 0666, AT_EMPTY_PATH) == 0 ? 0 : errno;
    }
    sys::close(fd);
    return err;
}

void SetSidecarFinderInfo(int dir, const std::string &leaf, const Stat &file, const UInt8 raw[32])
{
    if (KnownMissing(dir, leaf, file))
        return;
    int fd = OpenDouble(dir, leaf, O_RDWR);
    if (fd < 0)
        return; // none (the usual case)
    struct stat st;
    UInt32 offset, length;
    if (sys::fstatat(fd, "", &st, AT_EMPTY_PATH) == 0 && S_ISREG(st.st_mode) &&
        FindEntry(
            fd, kFinderInfoEntry,
            [&](UInt32 o, UInt32 l) { return l >= 32 && (UInt64)o + 32 <= (UInt64)st.st_size; },
            &offset, &length) >= 0)
        WriteAll(fd, raw, 32, (off_t)offset);
    sys::close(fd);
}

unsigned long SidecarsMade()
{
    return gMade.load();
}

void NoteNoSidecar(const std::shared_ptr<Folder> &folder, const std::string &leaf, const Stat &st)
{
    Missing &m = tMissing;
    if (!st.hasBtime || st.listed || st.key.ino == 0) { // nothing to tell a later file by
        m.folder.reset();
        return;
    }
    m.folder = folder;
    m.leaf = leaf;
    m.key = st.key;
    m.btime = st.btime;
    m.made = gMade.load();
}

} // namespace fm
