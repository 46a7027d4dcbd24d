// Snapshots of the scratch volume for xcod-fs rehearse: every item's type, size, owner, mode and
// content digest, taken on the host below the volume's folder, and what differs between two.
#include "FsRehearse.h"

#include <CoreFoundation/CoreFoundation.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs
{
namespace rehearse
{
namespace
{

// The limit is inclusive, since Walk keeps bytes while the size is <= 1048576. Above it
// Item::plist stays empty, so SameValue cannot parse it and Compare reports plain "content"
// instead of naming keys.
constexpr uint64_t kPlistKept = 1 << 20; // larger ".plist" files compare by their bytes

// FNV-1a over a file's data: enough to tell a change, not meant to withstand one made on purpose.
bool Digest(int fd, std::string &digest, std::string &bytes, bool keepBytes)
{
    uint64_t hash = 1469598103934665603ull;
    char buffer[65536];
    for (;;) {
        // A read stopped by a signal before any data arrived is tried again, so a stray signal
        // does not fail the whole snapshot. Other errors leave errno for Walk to put into its
        // message.
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended, which would
        // flip the upper bits of the hash. The multiplication wraps modulo 2^64, as unsigned
        // arithmetic is defined to do.
        for (ssize_t i = 0; i < n; ++i)
            hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ull;
        if (keepBytes)
            bytes.append(buffer, static_cast<size_t>(n));
    }
    // Sixteen hex digits and the terminator. The zero padding gives each digest the same length: a
    // hash of 0xab becomes "00000000000000ab".
    char text[17];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    digest = text;
    return true;
}

bool EndsWith(const std::string &text, const char *tail)
{
    // The length is tested first because size() - n would wrap for a text shorter than the tail.
    // The match is case-sensitive, so "A.PLIST" does not count as ".plist".
    size_t n = strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// Walks the folder at `dirFd` (Mac path `macPath`), adding its items.
bool Walk(int dirFd, const std::string &macPath, Snapshot &snapshot, std::string &error)
{
    // Walk owns dirFd from here on: after success closedir releases it together with the stream,
    // and after failure it is still a plain descriptor and is closed by hand. Callers must not
    // close it again.
    DIR *dir = fdopendir(dirFd);
    if (dir == nullptr) {
        close(dirFd);
        error = (macPath.empty() ? "/" : macPath) + ": " + strerror(errno);
        return false;
    }
    bool ok = true;
    while (ok) {
        // readdir returns null both at the end of the folder and on an error, and leaves errno
        // alone at the end. Clearing it before each call is what lets the test below tell the two
        // apart.
        errno = 0;
        struct dirent *entry = readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) {
                error = (macPath.empty() ? "/" : macPath) + ": " + strerror(errno);
                ok = false;
            }
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = macPath + "/" + name;
        struct stat st;
        // A link is described as itself and not as what it points to, so links leading out of the
        // volume are recorded but not followed.
        if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            error = path + ": " + strerror(errno);
            ok = false;
            break;
        }
        Item item;
        // Keeps the permission bits with setuid, setgid and sticky; the file type bits are dropped
        // because the type has its own field.
        item.mode = st.st_mode & 07777;
        item.uid = st.st_uid;
        item.gid = st.st_gid;
        if (S_ISDIR(st.st_mode)) {
            item.type = 'd';
            snapshot[path] = item;
            // O_NOFOLLOW makes the open fail if the folder was replaced by a link after the
            // fstatat, instead of walking somewhere else.
            int fd =
                openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                error = path + ": " + strerror(errno);
                ok = false;
            } else {
                ok = Walk(fd, path, snapshot, error);
            }
        } else if (S_ISLNK(st.st_mode)) {
            item.type = 'l';
            // readlinkat does not terminate its result, so the returned count sets the length. A
            // 5-byte target gets a 7-byte buffer, of which 6 are offered; even a reported size of
            // 0 leaves room for one byte.
            std::vector<char> target(static_cast<size_t>(st.st_size) + 2);
            ssize_t n = readlinkat(dirfd(dir), name.c_str(), target.data(), target.size() - 1);
            item.content.assign(target.data(), n > 0 ? static_cast<size_t>(n) : 0);
            snapshot[path] = item;
        } else if (S_ISREG(st.st_mode)) {
            item.type = 'f';
            item.bytes = static_cast<uint64_t>(st.st_size);
            int fd = openat(dirfd(dir), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            bool keep = EndsWith(name, ".plist") && item.bytes <= kPlistKept;
            if (fd < 0 || !Digest(fd, item.content, item.plist, keep)) {
                error = path + ": " + strerror(errno);
                ok = false;
            }
            // Closed after the error text is built, because close may overwrite the errno that the
            // message needs.
            if (fd >= 0)
                close(fd);
            snapshot[path] = item;
        } else {
            // Devices, sockets and FIFOs are recorded by mode and owner without being opened;
            // opening a FIFO for reading would block until a writer came.
            snapshot[path] = item;
        }
    }
    closedir(dir);
    return ok;
}

std::string KeyText(CFTypeRef key)
{
    char buffer[1024];
    if (CFGetTypeID(key) != CFStringGetTypeID() ||
        !CFStringGetCString(static_cast<CFStringRef>(key), buffer, sizeof buffer,
                            kCFStringEncodingUTF8))
        return "?";
    return buffer;
}

// Whether two property-list files hold the same value; `detail` names the top-level keys that
// differ when both are dictionaries. False when either is no property list.
bool SameValue(const std::string &a, const std::string &b, bool &same, std::string &detail)
{
    // Empty bytes parse to null, so links, files without the ".plist" ending and oversized lists
    // all return false here, and Compare falls back to its general wording.
    CFPropertyListRef va = ParsePlist(a), vb = ParsePlist(b);
    bool parsed = va != nullptr && vb != nullptr;
    // Compares values and not bytes: a list rewritten from XML to binary, or with its keys in
    // another order, counts as the same.
    same = parsed && CFEqual(va, vb);
    if (parsed && !same && CFGetTypeID(va) == CFDictionaryGetTypeID() &&
        CFGetTypeID(vb) == CFDictionaryGetTypeID()) {
        std::map<std::string, std::string> keys; // key -> how it differs
        // The first pass finds removed keys and the second added ones; a changed key is met in
        // both and gets the same word twice. {A=1, B=2} against {B=3, C=4} gives "A removed, B
        // changed, C added", sorted by the map.
        for (int side = 0; side < 2; ++side) {
            CFDictionaryRef dict = static_cast<CFDictionaryRef>(side == 0 ? va : vb);
            CFDictionaryRef other = static_cast<CFDictionaryRef>(side == 0 ? vb : va);
            CFIndex count = CFDictionaryGetCount(dict);
            std::vector<const void *> ks(static_cast<size_t>(count)),
                vs(static_cast<size_t>(count));
            CFDictionaryGetKeysAndValues(dict, ks.data(), vs.data());
            for (CFIndex i = 0; i < count; ++i) {
                const void *theirs = CFDictionaryGetValue(other, ks[static_cast<size_t>(i)]);
                if (theirs == nullptr)
                    keys[KeyText(ks[static_cast<size_t>(i)])] = side == 0 ? "removed" : "added";
                else if (!CFEqual(theirs, vs[static_cast<size_t>(i)]))
                    keys[KeyText(ks[static_cast<size_t>(i)])] = "changed";
            }
        }
        for (const auto &[key, how] : keys)
            detail += (detail.empty() ? "" : ", ") + key + " " + how;
    }
    if (va != nullptr)
        CFRelease(va);
    if (vb != nullptr)
        CFRelease(vb);
    return parsed;
}

const char *TypeName(char type)
{
    switch (type) {
    case 'd':
        return "folder";
    case 'f':
        return "file";
    case 'l':
        return "link";
    }
    return "special file";
}

std::string Folded(const std::string &path)
{
    const char *sensitive = getenv("XCOD_CASE_SENSITIVE");
    if (sensitive != nullptr && strcmp(sensitive, "1") == 0)
        return path;
    std::string out = path;
    // Folds ASCII letters alone, so the bytes of other UTF-8 characters pass through unchanged.
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace

// The caller owns the returned value and must release it; null stands for empty input as well as
// for bytes that are no property list.
CFPropertyListRef ParsePlist(const std::string &bytes)
{
    if (bytes.empty())
        return nullptr;
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(bytes.data()),
                                  static_cast<CFIndex>(bytes.size()));
    CFPropertyListRef value =
        data != nullptr ? CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable,
                                                       nullptr, nullptr)
                        : nullptr;
    if (data != nullptr)
        CFRelease(data);
    return value;
}

std::string ModeText(unsigned mode)
{
    char text[8];
    snprintf(text, sizeof text, "%04o", mode);
    return text;
}

bool TakeSnapshot(const std::string &root, Snapshot &snapshot, std::string &error)
{
    snapshot.clear();
    // The root may itself be reached through a link and gets no item of its own. Walk starts with
    // an empty Mac path, so its first items come out as "/Library" and the like.
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = root + ": " + strerror(errno);
        return false;
    }
    return Walk(fd, "", snapshot, error);
}

// Merges the two snapshots in one pass, which relies on both iterating in ascending path order.
// With /a, /b before and /b, /c after, /a is removed, /b is compared and /c is added.
std::vector<Difference> Compare(const Snapshot &before, const Snapshot &after)
{
    std::vector<Difference> out;
    auto b = before.begin(), a = after.begin();
    while (b != before.end() || a != after.end()) {
        if (a == after.end() || (b != before.end() && b->first < a->first)) {
            out.push_back({b->first, Difference::kRemoved, ""});
            ++b;
            continue;
        }
        if (b == before.end() || a->first < b->first) {
            out.push_back({a->first, Difference::kAdded, ""});
            ++a;
            continue;
        }
        const Item &was = b->second, &is = a->second;
        std::vector<std::string> changes;
        if (was.type != is.type) {
            changes.push_back(std::string(TypeName(was.type)) + " -> " + TypeName(is.type));
        } else if (was.content != is.content) {
            // Differing digests of property lists may still hold one value; then nothing is
            // recorded. An empty key list with unequal values means that the two are not both
            // dictionaries, which is reported as "value".
            bool same = false;
            std::string keys;
            if (!SameValue(was.plist, is.plist, same, keys))
                changes.push_back(was.type == 'l' ? "link target" : "content");
            else if (!same)
                changes.push_back(keys.empty() ? "value" : keys);
        }
        // Mode and owner are checked whatever the content did, so one item can read "content; mode
        // 0644 -> 0600".
        if (was.mode != is.mode)
            changes.push_back("mode " + ModeText(was.mode) + " -> " + ModeText(is.mode));
        if (was.uid != is.uid || was.gid != is.gid)
            changes.push_back("owner " + OwnerText(was) + " -> " + OwnerText(is));
        if (!changes.empty()) {
            std::string detail;
            for (const std::string &c : changes)
                detail += (detail.empty() ? "" : "; ") + c;
            out.push_back({a->first, Difference::kChanged, detail});
        }
        ++a;
        ++b;
    }
    return out;
}

std::string OwnerText(const Item &item)
{
    // Names come from the host's account database; an id without an entry there is shown as its
    // number.
    struct passwd *pw = getpwuid(item.uid);
    std::string owner = pw != nullptr ? pw->pw_name : std::to_string(item.uid);
    struct group *gr = getgrgid(item.gid);
    return owner + ":" + (gr != nullptr ? gr->gr_name : std::to_string(item.gid));
}

bool IsAtOrBelow(const std::string &path, const std::string &folder)
{
    // Without this an empty folder would match each absolute path, as the character after an empty
    // prefix is the leading '/'.
    if (folder.empty())
        return false;
    std::string p = Folded(path), f = Folded(folder);
    while (f.size() > 1 && f.back() == '/')
        f.pop_back();
    // The character after the prefix must be '/': "/Library/Printers" covers
    // "/Library/Printers/PPDs" but not "/Library/PrintersOld".
    return p == f || (p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/');
}

} // namespace rehearse
} // namespace fs
