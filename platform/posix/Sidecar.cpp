// Double files ("._<name>", AppleDouble version 2): the header (magic, version, 16 bytes of
// filler, the entry count), the entry descriptors (id, offset, length, big-endian) and the
// entries. Any valid layout is read; the layer writes the Mac's (see BuildDouble) and grows the
// fork where it ends the file.
#include "Sidecar.h"
#include "SysTable.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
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
// The attribute block macOS puts in entry 9 behind the Finder information: its header at 84 (the
// Finder information's end rounded to 4), the fork at 3,810 while the attributes fit before it.
const UInt32 kAttrMagic = 0x41545452; // 'ATTR'
const UInt32 kAttrDebugTag = 0x53d4580c;
const UInt32 kAttrHeaderOffset = 84;
const UInt32 kAttrHeaderSize = 36;
const UInt32 kAttrEntryFixed = 11; // offset, length, flags, name length
const UInt32 kAttrForkOffset = 3810;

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

// Folders an open iterator listed with no "._" name in them (see NoteListedWithoutDoubles), each
// with the count of double files made here before the listing; a few, the latest kept.
struct Listed {
    std::shared_ptr<Folder> folder;
    unsigned long made = 0;
    unsigned holders = 0;
};
const size_t kListedKept = 8;
std::mutex gListedLock;
std::vector<Listed> gListed;

bool ListedWithoutDoubles(int dir)
{
    std::lock_guard<std::mutex> hold(gListedLock);
    for (const Listed &l : gListed) {
        if (l.folder->fd == dir)
            return l.made == gMade.load();
    }
    return false;
}

bool KnownMissing(int dir, const std::string &leaf, const Stat &st)
{
    const Missing &m = tMissing;
    if (m.folder != nullptr && m.folder->fd == dir && st.hasBtime && !st.listed &&
        m.key == st.key && m.btime.sec == st.btime.sec && m.btime.nsec == st.btime.nsec &&
        m.leaf == leaf && m.made == gMade.load())
        return true;
    return ListedWithoutDoubles(dir);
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

UInt16 Get16(const UInt8 *p)
{
    return (UInt16)((p[0] << 8) | p[1]);
}

void Put16(UInt8 *p, UInt16 v)
{
    p[0] = (UInt8)(v >> 8);
    p[1] = (UInt8)v;
}

// Opens a double file without waiting on what is not a regular file (a pipe with that name); a
// regular file another holds a lease on is waited for, as any open of it waits.
int OpenDouble(int dir, const std::string &name, int flags)
{
    int fd = sys::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0 && errno == EWOULDBLOCK)
        fd = sys::openat(dir, name.c_str(), flags | O_NOFOLLOW);
    return fd;
}

int StoreLength(Sidecar &s, UInt32 length)
{
    if (s.rsrcLengthField < 0)
        return EINVAL;
    UInt8 raw[4];
    Put32(raw, length);
    int err = WriteAll(s.fd, raw, sizeof raw, s.rsrcLengthField);
    if (err == 0)
        s.rsrcLength = length;
    return err;
}

int ReadAll(int fd, void *buffer, size_t size, off_t at)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = sys::pread(fd, (char *)buffer + done, size - done, at + (off_t)done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EINVAL; // shorter than its header says
        done += (size_t)n;
    }
    return 0;
}

} // namespace

int ParseDoubleHeader(const UInt8 *bytes, size_t available, UInt64 size, DoubleLayout *out)
{
    *out = DoubleLayout();
    if (available < kHeaderSize || Get32(bytes) != kMagic || Get32(bytes + 4) != kVersion)
        return EINVAL;
    UInt32 count = Get16(bytes + 24);
    if (count > kMaxEntries || kHeaderSize + count * kEntrySize > available)
        return EINVAL;
    out->size = size;
    for (UInt32 i = 0; i < count; i++) {
        const UInt8 *e = bytes + kHeaderSize + i * kEntrySize;
        UInt32 id = Get32(e), offset = Get32(e + 4), length = Get32(e + 8);
        if (id == 0 || (UInt64)offset + length > size)
            return EINVAL;
        DoubleEntry *entry = id == kResourceForkEntry ? &out->rsrc
                             : id == kFinderInfoEntry ? &out->finder
                                                      : nullptr;
        if (entry == nullptr || entry->present)
            continue; // another kind, or a second one: the first counts
        entry->present = true;
        entry->offset = offset;
        entry->length = length;
        if (id == kResourceForkEntry)
            out->rsrcLengthField = (off_t)(kHeaderSize + i * kEntrySize + 8);
    }
    return 0;
}

int ReadDoubleLayout(int fd, DoubleLayout *out)
{
    *out = DoubleLayout();
    struct stat st;
    if (sys::fstatat(fd, "", &st, AT_EMPTY_PATH) != 0)
        return errno;
    if (!S_ISREG(st.st_mode) || st.st_size < (off_t)kHeaderSize)
        return EINVAL;
    UInt8 head[kHeaderSize + kMaxEntries * kEntrySize];
    size_t want = std::min(sizeof head, (size_t)st.st_size);
    ssize_t got = sys::pread(fd, head, want, 0);
    if (got < 0)
        return errno;
    return ParseDoubleHeader(head, (size_t)got, (UInt64)st.st_size, out);
}

int OpenDoubleFile(int dir, const std::string &leaf, int flags, DoubleLayout *layout)
{
    int fd = OpenDouble(dir, SidecarName(leaf), flags);
    if (fd < 0)
        return -1;
    int err = ReadDoubleLayout(fd, layout);
    if (err != 0) {
        sys::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

bool IsDoubleFile(int dir, const std::string &name)
{
    if (!IsSidecarName(name))
        return false;
    DoubleLayout layout;
    int fd = OpenDoubleFile(dir, name.substr(2), O_RDONLY, &layout);
    if (fd < 0)
        return false;
    sys::close(fd);
    return true;
}

bool ParseAttributeBlock(const std::string &entry, UInt32 entryOffset,
                         std::vector<MacAttribute> *out)
{
    out->clear();
    // The block starts where the Finder information's end is rounded up to 4 in the file.
    UInt32 at = ((entryOffset + 32 + 3) & ~3u) - entryOffset;
    if (entry.size() < (size_t)at + kAttrHeaderSize)
        return false;
    const UInt8 *p = (const UInt8 *)entry.data();
    const UInt8 *h = p + at;
    if (Get32(h) != kAttrMagic)
        return false;
    UInt32 count = Get16(h + 34);
    UInt64 end = (UInt64)entryOffset + entry.size(); // the entry's end, in the file's offsets
    // Entries are padded to 4 bytes in the file's offsets (the entry itself starts at 50).
    UInt32 pos = at + kAttrHeaderSize;
    std::vector<MacAttribute> attrs;
    for (UInt32 i = 0; i < count; i++) {
        if ((size_t)pos + kAttrEntryFixed > entry.size())
            return false;
        const UInt8 *e = p + pos;
        UInt32 offset = Get32(e), length = Get32(e + 4);
        UInt32 nameLength = e[10];
        if (nameLength == 0 || (size_t)pos + kAttrEntryFixed + nameLength > entry.size() ||
            offset < entryOffset || (UInt64)offset + length > end)
            return false;
        const char *name = (const char *)e + kAttrEntryFixed;
        size_t textLength = strnlen(name, nameLength);
        if (textLength == 0 || textLength + 1 != nameLength)
            return false; // the name ends with its NUL, and only there
        MacAttribute a;
        a.name.assign(name, textLength);
        a.value.assign(entry, offset - entryOffset, length);
        attrs.push_back(std::move(a));
        pos = ((entryOffset + pos + kAttrEntryFixed + nameLength + 3) & ~3u) - entryOffset;
    }
    out->swap(attrs);
    return true;
}

namespace
{

// A double file's bytes up to its fork of `forkLength` bytes (see BuildDouble).
std::string DoubleHead(const UInt8 finderInfo[32], const std::vector<MacAttribute> &attrs,
                       UInt32 forkLength, UInt32 *forkOffset)
{
    std::string bytes;
    UInt8 head[kHeaderSize + 2 * kEntrySize];
    memset(head, 0, sizeof head);
    Put32(head, kMagic);
    Put32(head + 4, kVersion);
    memcpy(head + 8, "Mac OS X        ", 16);
    head[25] = 2;
    UInt8 *first = head + kHeaderSize, *second = first + kEntrySize;
    if (attrs.empty()) {
        *forkOffset = kForkOffset;
        Put32(first, kResourceForkEntry);
        Put32(first + 4, kForkOffset);
        Put32(first + 8, forkLength);
        Put32(second, kFinderInfoEntry);
        Put32(second + 4, kFinderOffset);
        Put32(second + 8, 32);
        bytes.assign((const char *)head, sizeof head);
        bytes.append((const char *)finderInfo, 32);
        return bytes;
    }
    // The attribute block: header, one entry per attribute (name padded to 4), then the values.
    UInt32 entriesEnd = kAttrHeaderOffset + kAttrHeaderSize;
    for (const MacAttribute &a : attrs)
        entriesEnd = (entriesEnd + kAttrEntryFixed + (UInt32)a.name.size() + 1 + 3) & ~3u;
    UInt32 dataLength = 0;
    for (const MacAttribute &a : attrs)
        dataLength += (UInt32)a.value.size();
    UInt32 dataEnd = entriesEnd + dataLength;
    UInt32 rsrcAt = std::max(kAttrForkOffset, (dataEnd + 3) & ~3u);
    *forkOffset = rsrcAt;
    bytes.assign(rsrcAt, '\0');
    Put32(first, kFinderInfoEntry);
    Put32(first + 4, kFinderOffset);
    Put32(first + 8, rsrcAt - kFinderOffset);
    Put32(second, kResourceForkEntry);
    Put32(second + 4, rsrcAt);
    Put32(second + 8, forkLength);
    memcpy(&bytes[0], head, sizeof head);
    memcpy(&bytes[kFinderOffset], finderInfo, 32);
    UInt8 *h = (UInt8 *)&bytes[kAttrHeaderOffset];
    Put32(h, kAttrMagic);
    Put32(h + 4, kAttrDebugTag);
    Put32(h + 8, rsrcAt);
    Put32(h + 12, entriesEnd);
    Put32(h + 16, dataLength);
    Put16(h + 34, (UInt16)attrs.size());
    UInt32 pos = kAttrHeaderOffset + kAttrHeaderSize, value = entriesEnd;
    for (const MacAttribute &a : attrs) {
        UInt8 *e = (UInt8 *)&bytes[pos];
        Put32(e, value);
        Put32(e + 4, (UInt32)a.value.size());
        e[10] = (UInt8)(a.name.size() + 1);
        memcpy(e + kAttrEntryFixed, a.name.data(), a.name.size());
        memcpy(&bytes[value], a.value.data(), a.value.size());
        value += (UInt32)a.value.size();
        pos = (pos + kAttrEntryFixed + (UInt32)a.name.size() + 1 + 3) & ~3u;
    }
    return bytes;
}

// Writes a double file anew beside the old one open as `old`: `head`, then the old fork's
// `length` bytes at `from` copied to the head's end, flushed, and put over "._<leaf>" in one
// rename, so that a failure at any step leaves the old double file as it was.
int ReplaceDouble(int dir, const std::string &leaf, int old, const std::string &head, UInt64 from,
                  UInt64 length)
{
    struct stat st;
    if (sys::fstatat(old, "", &st, AT_EMPTY_PATH) != 0)
        return errno;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
        temp = ".xcod-double-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        fd = sys::openat(dir, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         st.st_mode & 0666);
        if (fd < 0 && errno != EEXIST)
            return errno;
    }
    if (fd < 0)
        return EEXIST;
    int err = WriteAll(fd, head.data(), head.size(), 0);
    std::vector<char> buffer(1 << 16);
    for (UInt64 done = 0; err == 0 && done < length;) {
        size_t n = (size_t)std::min<UInt64>(buffer.size(), length - done);
        err = ReadAll(old, buffer.data(), n, (off_t)(from + done));
        if (err == 0)
            err = WriteAll(fd, buffer.data(), n, (off_t)(head.size() + done));
        done += n;
    }
    if (err == 0)
        sys::fchownat(fd, "", st.st_uid, st.st_gid, AT_EMPTY_PATH); // as it was, where allowed
    if (err == 0 && sys::fdatasync(fd) != 0)
        err = errno;
    if (err == 0 && sys::renameat2(dir, temp.c_str(), dir, SidecarName(leaf).c_str(), 0) != 0)
        err = errno;
    sys::close(fd);
    if (err != 0)
        sys::unlinkat(dir, temp.c_str(), 0);
    return err;
}

} // namespace

std::string BuildDouble(const UInt8 finderInfo[32], const std::vector<MacAttribute> &attrs,
                        const std::string &fork, UInt32 *forkOffset)
{
    return DoubleHead(finderInfo, attrs, (UInt32)fork.size(), forkOffset) + fork;
}

int SetSidecarAttribute(int dir, const std::string &leaf, const Stat &file, const std::string &name,
                        const std::string *value, const UInt8 finderInfo[32], mode_t mode)
{
    DoubleLayout layout;
    int fd = KnownMissing(dir, leaf, file) ? (errno = ENOENT, -1)
                                           : OpenDoubleFile(dir, leaf, O_RDWR, &layout);
    if (fd < 0 && errno != ENOENT)
        return errno;
    if (fd < 0) {
        if (value == nullptr)
            return 0;
        UInt32 forkOffset = 0;
        std::string bytes = DoubleHead(finderInfo, {MacAttribute{name, *value}}, 0, &forkOffset);
        std::string double_ = SidecarName(leaf);
        fd = sys::openat(dir, double_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode & 0666);
        if (fd < 0)
            return errno;
        int err = WriteAll(fd, bytes.data(), bytes.size(), 0);
        sys::close(fd);
        if (err != 0)
            sys::unlinkat(dir, double_.c_str(), 0);
        else
            gMade++;
        return err;
    }
    // What the double file holds now, the attribute changed in it.
    UInt8 finder[32];
    memset(finder, 0, sizeof finder);
    std::vector<MacAttribute> attrs;
    int err = 0;
    if (layout.finder.present && layout.finder.length >= 32) {
        std::string entry(layout.finder.length, '\0');
        err = ReadAll(fd, entry.data(), entry.size(), (off_t)layout.finder.offset);
        if (err == 0) {
            memcpy(finder, entry.data(), 32);
            ParseAttributeBlock(entry, layout.finder.offset, &attrs);
        }
    }
    auto it = std::find_if(attrs.begin(), attrs.end(),
                           [&name](const MacAttribute &a) { return a.name == name; });
    if (value == nullptr && it == attrs.end()) {
        sys::close(fd);
        return err;
    }
    if (value == nullptr)
        attrs.erase(it);
    else if (it != attrs.end())
        it->value = *value;
    else
        attrs.push_back(MacAttribute{name, *value});
    UInt32 forkLength = layout.rsrc.present ? layout.rsrc.length : 0;
    UInt32 forkOffset = 0;
    std::string head = DoubleHead(finder, attrs, forkLength, &forkOffset);
    // The same place for the fork (the attributes fit the room before it): the head is rewritten
    // in place. Else a new double file takes the old one's place whole (an open fork of it is
    // opened again by the File Manager).
    UInt32 oldOffset = layout.rsrc.present ? layout.rsrc.offset : (UInt32)layout.size;
    if (err == 0 && forkOffset == oldOffset &&
        (!layout.rsrc.present || layout.rsrc.offset + (UInt64)forkLength == layout.size))
        err = WriteAll(fd, head.data(), head.size(), 0);
    else if (err == 0)
        err = ReplaceDouble(dir, leaf, fd, head, oldOffset, forkLength);
    sys::close(fd);
    if (err == 0)
        gMade++;
    return err;
}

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
    DoubleLayout layout;
    int fd = OpenDoubleFile(dir, leaf, write ? O_RDWR : O_RDONLY, &layout);
    if (fd < 0)
        return errno;
    // Written, the fork must end the file, so that it can grow there.
    if (!layout.rsrc.present ||
        (write && (UInt64)layout.rsrc.offset + layout.rsrc.length != layout.size)) {
        sys::close(fd);
        return EINVAL;
    }
    out->fd = fd;
    out->rsrcOffset = layout.rsrc.offset;
    out->rsrcLength = layout.rsrc.length;
    out->rsrcLengthField = layout.rsrcLengthField;
    return 0;
}

int CreateSidecar(int dir, const std::string &leaf, const UInt8 *finderInfo, mode_t mode,
                  Sidecar *out)
{
    out->Close();
    UInt8 zeros[32] = {};
    UInt32 forkOffset = 0;
    std::string bytes =
        BuildDouble(finderInfo != nullptr ? finderInfo : zeros, {}, "", &forkOffset);
    std::string name = SidecarName(leaf);
    int fd = sys::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode & 0666);
    if (fd < 0)
        return errno;
    int err = WriteAll(fd, bytes.data(), bytes.size(), 0);
    if (err != 0) {
        sys::close(fd);
        sys::unlinkat(dir, name.c_str(), 0);
        return err;
    }
    out->fd = fd;
    out->rsrcOffset = forkOffset;
    out->rsrcLength = 0;
    out->rsrcLengthField = (off_t)(kHeaderSize + 8); // the fork's entry comes first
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

void HideSidecars(int dir, std::vector<std::string> *names)
{
    std::set<std::string> all(names->begin(), names->end());
    names->erase(std::remove_if(names->begin(), names->end(),
                                [&all, dir](const std::string &name) {
                                    return IsSidecarName(name) && all.count(name.substr(2)) != 0 &&
                                           IsDoubleFile(dir, name);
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
    if (!IsDoubleFile(fromDir, SidecarName(from)))
        return 0; // none, or an item of its own
    std::string fromName = SidecarName(from), toName = SidecarName(to);
    if (sys::renameat2(fromDir, fromName.c_str(), toDir, toName.c_str(), RENAME_NOREPLACE) != 0) {
        // What has the name already may be a double file left behind by another: replaced. An
        // item that is no double file stays.
        if (errno != EEXIST || !IsDoubleFile(toDir, toName))
            return errno == ENOENT ? 0 : errno;
        if (sys::renameat2(fromDir, fromName.c_str(), toDir, toName.c_str(), 0) != 0)
            return errno == ENOENT ? 0 : errno;
    }
    gMade++;
    return 0;
}

void RemoveSidecar(int dir, const std::string &leaf)
{
    if (IsDoubleFile(dir, SidecarName(leaf)))
        sys::unlinkat(dir, SidecarName(leaf).c_str(), 0);
}

int CopySidecar(int fromDir, const std::string &from, int toDir, const std::string &to)
{
    DoubleLayout layout;
    int in = OpenDoubleFile(fromDir, from, O_RDONLY, &layout);
    if (in < 0) // none, or an item of its own (copied as one)
        return errno == ENOENT || errno == EINVAL || errno == ELOOP ? 0 : errno;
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

int FollowFileRights(int dir, const std::string &leaf, uid_t uid, gid_t gid, mode_t mode,
                     const Stat *file)
{
    if (file != nullptr && KnownMissing(dir, leaf, *file))
        return 0;
    DoubleLayout layout;
    int fd = OpenDoubleFile(dir, leaf, O_RDONLY, &layout);
    if (fd < 0) // none, or an item of its own (which keeps its owner)
        return errno == ENOENT || errno == EINVAL || errno == ELOOP ? 0 : errno;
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

int SetSidecarFinderInfo(int dir, const std::string &leaf, const Stat &file, const UInt8 raw[32],
                         bool make, mode_t mode)
{
    if (!make && KnownMissing(dir, leaf, file))
        return 0;
    DoubleLayout layout;
    int fd = OpenDoubleFile(dir, leaf, O_RDWR, &layout);
    if (fd < 0 && errno == ENOENT && make) {
        Sidecar made;
        int err = CreateSidecar(dir, leaf, raw, mode, &made);
        return err == EEXIST ? EAGAIN : err;
    }
    if (fd < 0 && make && (errno == EINVAL || errno == ELOOP))
        return EAGAIN; // an item of its own has the name
    if (fd < 0)        // none, or an item of its own
        return errno == ENOENT || errno == EINVAL || errno == ELOOP ? 0 : errno;
    int err = 0;
    if (layout.finder.present && layout.finder.length >= 32)
        err = WriteAll(fd, raw, 32, (off_t)layout.finder.offset);
    sys::close(fd);
    return err;
}

bool ReadSidecarMetadata(int dir, const std::string &leaf, const Stat &file, UInt8 finderInfo[32],
                         std::vector<MacAttribute> *attrs, DoubleLayout *layoutOut,
                         Stat *doubleStat)
{
    if (finderInfo != nullptr)
        memset(finderInfo, 0, 32);
    if (attrs != nullptr)
        attrs->clear();
    if (KnownMissing(dir, leaf, file)) {
        errno = ENOENT;
        return false;
    }
    DoubleLayout layout;
    int fd = OpenDoubleFile(dir, leaf, O_RDONLY, &layout);
    if (fd < 0)
        return false;
    int err = 0;
    if (doubleStat != nullptr && !StatAt(fd, "", doubleStat))
        err = errno;
    if (err == 0 && layout.finder.present && layout.finder.length >= 32) {
        // Entry 9 is read whole only when its attributes are asked for.
        UInt32 length = attrs != nullptr ? layout.finder.length : 32;
        std::string entry(length, '\0');
        err = ReadAll(fd, entry.data(), length, (off_t)layout.finder.offset);
        if (err == 0 && finderInfo != nullptr)
            memcpy(finderInfo, entry.data(), 32);
        if (err == 0 && attrs != nullptr)
            ParseAttributeBlock(entry, layout.finder.offset, attrs);
    }
    sys::close(fd);
    if (layoutOut != nullptr)
        *layoutOut = layout;
    errno = err;
    return err == 0;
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

void NoteListedWithoutDoubles(const std::shared_ptr<Folder> &folder, unsigned long made)
{
    std::lock_guard<std::mutex> hold(gListedLock);
    for (Listed &l : gListed) {
        if (l.folder == folder) {
            l.made = std::min(l.made, made);
            l.holders++;
            return;
        }
    }
    if (gListed.size() >= kListedKept)
        gListed.erase(gListed.begin());
    gListed.push_back(Listed{folder, made, 1});
}

void ListingClosed(const std::shared_ptr<Folder> &folder)
{
    std::lock_guard<std::mutex> hold(gListedLock);
    for (auto it = gListed.begin(); it != gListed.end(); ++it) {
        if (it->folder == folder) {
            if (--it->holders == 0)
                gListed.erase(it);
            return;
        }
    }
}

} // namespace fm
