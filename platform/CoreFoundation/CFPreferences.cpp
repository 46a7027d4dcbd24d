// CFPreferences: each (application, user, host) domain is a property-list file: current user /
// any host in /Users/<user>/Library/Preferences/<app>.plist, any user / current host in
// /Library/Preferences/<app>.plist. A parsed domain is kept until its file changes (its identity,
// size and times; a file changed too recently for its times to tell is compared byte for byte), so
// a change on disk or of XCOD_ROOT is seen at once and repeated look-ups cost no parse. Values set
// are kept, as property-list bytes, until the domain is synchronised: the changes are merged into
// the file as it is now and the whole domain written in the file's format (binary stays binary, XML
// stays XML; a value XML cannot carry makes it binary) to a temporary file in the same folder that
// gets the old file's owner, group, mode and extended attributes, is flushed and renamed over the
// old one. Temporary files left by writers that died are removed. A file that is not a property
// list is never overwritten. Other domains live in this process only. A write holds the domain's
// update lock (CFPreferencesLock.cpp) from reading the file to renaming the new one into place, so
// writers of one domain in several processes lose none of each other's keys; an update of several
// calls (read, change, write) holds it from its beginning to its end.
#include "CFPropertyListInternal.h"

#include <XcodDebug/XcodFail.h>
#include <posix/PosixInternal.h>
#include <posix/UpdateLock.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

enum UserKind { kCurrentUser, kAnyUser, kOtherUser };
enum HostKind { kAnyHost, kCurrentHost, kOtherHost };

// Pending changes of one domain: key (UTF-8) -> binary property-list bytes, or none for a removal.
using Changes = std::map<std::string, std::optional<std::string>>;

std::mutex gPrefsLock;

std::map<std::string, Changes> &pending()
{
    static auto *table = new std::map<std::string, Changes>; // lives through exit
    return *table;
}

UserKind userKind(CFStringRef user)
{
    if (user == kCFPreferencesCurrentUser || CFEqual(user, kCFPreferencesCurrentUser))
        return kCurrentUser;
    if (user == kCFPreferencesAnyUser || CFEqual(user, kCFPreferencesAnyUser))
        return kAnyUser;
    return kOtherUser;
}

HostKind hostKind(CFStringRef host)
{
    if (host == kCFPreferencesAnyHost || CFEqual(host, kCFPreferencesAnyHost))
        return kAnyHost;
    if (host == kCFPreferencesCurrentHost || CFEqual(host, kCFPreferencesCurrentHost))
        return kCurrentHost;
    return kOtherHost;
}

struct Domain {
    bool valid = false;
    std::string key;  // of the pending table
    std::string file; // Mac path, empty for a domain kept in memory only
};

std::string applicationName(CFStringRef app)
{
    if (app == kCFPreferencesCurrentApplication || CFEqual(app, kCFPreferencesCurrentApplication)) {
        CFStringRef id = CFBundleGetIdentifier(CFBundleGetMainBundle());
        if (id != nullptr)
            return XcodCFStringUTF8(id);
        std::string path = xp::RunningProgram();
        return path.empty() ? path : path.substr(path.find_last_of('/') + 1);
    }
    return XcodCFStringUTF8(app);
}

Domain domainOf(CFStringRef app, CFStringRef user, CFStringRef host)
{
    Domain d;
    if (!XcodCFIs(app, kXcodCFTypeString) || !XcodCFIs(user, kXcodCFTypeString) ||
        !XcodCFIs(host, kXcodCFTypeString))
        return d;
    std::string name = applicationName(app);
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == ".." ||
        name.find('\0') != std::string::npos)
        return d;
    UserKind u = userKind(user);
    HostKind h = hostKind(host);
    d.valid = true;
    d.key = name + "\n" + XcodCFStringUTF8(user) + "\n" + XcodCFStringUTF8(host);
    bool anyApp = app == kCFPreferencesAnyApplication || CFEqual(app, kCFPreferencesAnyApplication);
    if (anyApp)
        return d;
    if (u == kCurrentUser && h == kAnyHost) {
        const char *userName = XPUserName();
        if (userName != nullptr && *userName != '\0' &&
            std::string(userName).find('/') == std::string::npos)
            d.file = std::string("/Users/") + userName + "/Library/Preferences/" + name + ".plist";
    } else if (u == kAnyUser && h == kCurrentHost) {
        d.file = "/Library/Preferences/" + name + ".plist";
    }
    // Changes belong to the file they are meant for, on the startup volume set now.
    const char *root = XPRootSetting();
    if (!d.file.empty())
        d.key += "\n" + d.file + "\n" + (root != nullptr ? root : "");
    return d;
}

enum class FileState { kMissing, kRead, kBroken };

// A domain file as last read: what identifies that version of it, and its parsed dictionary.
struct Cached {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime = {}, ctime = {};
    bool settled = false; // unchanged for long enough that its times tell every later change
    std::string bytes;
    CFPropertyListFormat format = kCFPropertyListXMLFormat_v1_0;
    CFDictionaryRef dict = nullptr;
};

std::map<std::string, Cached> &cache()
{
    static auto *table = new std::map<std::string, Cached>; // lives through exit
    return *table;
}

// How long after a change a file may change again with the same times: a clock tick where the
// file system keeps nanoseconds, two seconds where it keeps whole seconds only.
constexpr long kSettleFineNanoseconds = 50000000;
constexpr time_t kSettleCoarseSeconds = 2;

bool sameVersion(const Cached &c, const struct stat &st)
{
    return c.dev == st.st_dev && c.ino == st.st_ino && c.size == st.st_size &&
           c.mtime.tv_sec == st.st_mtim.tv_sec && c.mtime.tv_nsec == st.st_mtim.tv_nsec &&
           c.ctime.tv_sec == st.st_ctim.tv_sec && c.ctime.tv_nsec == st.st_ctim.tv_nsec;
}

void noteVersion(Cached &c, const struct stat &st)
{
    c.dev = st.st_dev;
    c.ino = st.st_ino;
    c.size = st.st_size;
    c.mtime = st.st_mtim;
    c.ctime = st.st_ctim;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const struct timespec &changed =
        (st.st_mtim.tv_sec > st.st_ctim.tv_sec ||
         (st.st_mtim.tv_sec == st.st_ctim.tv_sec && st.st_mtim.tv_nsec > st.st_ctim.tv_nsec))
            ? st.st_mtim
            : st.st_ctim;
    long long since = (static_cast<long long>(now.tv_sec) - changed.tv_sec) * 1000000000LL +
                      (now.tv_nsec - changed.tv_nsec);
    bool fine = st.st_mtim.tv_nsec != 0 || st.st_ctim.tv_nsec != 0;
    c.settled = since > (fine ? kSettleFineNanoseconds : kSettleCoarseSeconds * 1000000000LL);
}

void forget(const std::string &file)
{
    auto found = cache().find(file);
    if (found != cache().end()) {
        XcodCFHoldInCache(found->second.dict, false);
        CFRelease(found->second.dict);
        cache().erase(found);
    }
}

std::string cacheKey(const std::string &file)
{
    const char *root = XPRootSetting();
    return std::string(root != nullptr ? root : "") + "\n" + file;
}

// The domain's file as a dictionary (a new reference) and its format, or why there is none. Called
// with gPrefsLock held.
FileState readDomain(const std::string &file, CFDictionaryRef *dict,
                     CFPropertyListFormat *format = nullptr)
{
    *dict = nullptr;
    std::string key = cacheKey(file);
    struct stat st;
    if (XPStat(file.c_str(), &st) != 0) {
        int error = errno;
        forget(key);
        return error == ENOENT || error == ENOTDIR ? FileState::kMissing : FileState::kBroken;
    }
    auto found = cache().find(key);
    bool known = found != cache().end();
    if (!known || !found->second.settled || !sameVersion(found->second, st)) {
        std::string bytes;
        if (!XcodReadWholeFile(file, bytes, kXcodPlistMaxBytes)) {
            int error = errno;
            forget(key);
            return error == ENOENT ? FileState::kMissing : FileState::kBroken;
        }
        if (!known || bytes != found->second.bytes) {
            CFPropertyListFormat read = kCFPropertyListXMLFormat_v1_0;
            CFPropertyListRef plist =
                XcodPropertyListFromBytes(reinterpret_cast<const UInt8 *>(bytes.data()),
                                          bytes.size(), kCFPropertyListImmutable, &read, nullptr);
            if (!XcodCFIs(plist, kXcodCFTypeDictionary)) {
                CFRelease(plist);
                forget(key);
                return FileState::kBroken;
            }
            forget(key);
            Cached &c = cache()[key];
            c.bytes = std::move(bytes);
            c.format = read;
            c.dict = static_cast<CFDictionaryRef>(plist);
            XcodCFHoldInCache(c.dict, true);
            found = cache().find(key);
        }
        noteVersion(found->second, st);
    }
    *dict = static_cast<CFDictionaryRef>(CFRetain(found->second.dict));
    if (format != nullptr)
        *format = found->second.format;
    return FileState::kRead;
}

// After a write of our own: the new file's version with what was written.
void remember(const std::string &file, std::string &&bytes, CFPropertyListFormat format,
              CFDictionaryRef dict)
{
    std::string key = cacheKey(file);
    forget(key);
    struct stat st;
    if (XPStat(file.c_str(), &st) != 0)
        return;
    Cached &c = cache()[key];
    c.bytes = std::move(bytes);
    c.format = format;
    c.dict = static_cast<CFDictionaryRef>(CFRetain(dict));
    XcodCFHoldInCache(c.dict, true);
    noteVersion(c, st);
}

CFPropertyListRef fromBytes(const std::string &bytes)
{
    return XcodPropertyListFromBytes(reinterpret_cast<const UInt8 *>(bytes.data()), bytes.size(),
                                     kCFPropertyListImmutable, nullptr, nullptr);
}

// Makes the folders of the preferences file that are missing (the last two levels at most:
// .../Library/Preferences).
void makeFolders(const std::string &file)
{
    std::string folder = file.substr(0, file.find_last_of('/'));
    std::string library = folder.substr(0, folder.find_last_of('/'));
    XPMkdir(library.c_str(), 0755);
    XPMkdir(folder.c_str(), 0755);
}

// Replaces the domain's file whole (a new one gets 0644), the old one kept on any failure.
bool replaceFile(const std::string &file, const std::string &bytes)
{
    return XcodReplaceFile(file, bytes.data(), bytes.size(), 0644, kXcodReplaceExactMode) == 0;
}

} // namespace

const CFStringRef kCFPreferencesAnyApplication = CFSTR("kCFPreferencesAnyApplication");
const CFStringRef kCFPreferencesCurrentApplication = CFSTR("kCFPreferencesCurrentApplication");
const CFStringRef kCFPreferencesAnyHost = CFSTR("kCFPreferencesAnyHost");
const CFStringRef kCFPreferencesCurrentHost = CFSTR("kCFPreferencesCurrentHost");
const CFStringRef kCFPreferencesAnyUser = CFSTR("kCFPreferencesAnyUser");
const CFStringRef kCFPreferencesCurrentUser = CFSTR("kCFPreferencesCurrentUser");

namespace
{

CFPropertyListRef copyValue(CFStringRef key, CFStringRef applicationID, CFStringRef userName,
                            CFStringRef hostName)
{
    if (!XcodCFIs(key, kXcodCFTypeString))
        return nullptr;
    Domain d = domainOf(applicationID, userName, hostName);
    if (!d.valid)
        return nullptr;
    std::string name = XcodCFStringUTF8(key);
    {
        std::lock_guard<std::mutex> lock(gPrefsLock);
        auto domain = pending().find(d.key);
        if (domain != pending().end()) {
            auto change = domain->second.find(name);
            if (change != domain->second.end())
                return change->second ? fromBytes(*change->second) : nullptr;
        }
    }
    if (d.file.empty())
        return nullptr;
    std::lock_guard<std::mutex> lock(gPrefsLock);
    CFDictionaryRef dict;
    if (readDomain(d.file, &dict) != FileState::kRead)
        return nullptr;
    CFTypeRef value = CFDictionaryGetValue(dict, key);
    if (value != nullptr)
        CFRetain(value);
    CFRelease(dict);
    return value;
}

void setValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID,
              CFStringRef userName, CFStringRef hostName)
{
    if (!XcodCFIs(key, kXcodCFTypeString))
        return;
    Domain d = domainOf(applicationID, userName, hostName);
    if (!d.valid)
        return;
    std::optional<std::string> stored;
    if (value != nullptr) {
        std::string bytes;
        if (!XcodPropertyListToBytes(value, kCFPropertyListBinaryFormat_v1_0, bytes))
            return; // not a property list: nothing is kept
        stored = std::move(bytes);
    }
    std::lock_guard<std::mutex> lock(gPrefsLock);
    pending()[d.key][XcodCFStringUTF8(key)] = std::move(stored);
}

// The pending changes merged into the domain's file as it is now, written back; with `mayWrite`
// false (the domain's update lock not taken) the file is only read back.
bool writeDomain(const Domain &d, bool mayWrite)
{
    std::lock_guard<std::mutex> lock(gPrefsLock);
    auto domain = pending().find(d.key);
    CFDictionaryRef current;
    CFPropertyListFormat format = kCFPropertyListXMLFormat_v1_0;
    FileState state = readDomain(d.file, &current, &format);
    if (state == FileState::kBroken)
        return false; // a file that cannot be read back is never replaced, nor read as empty
    if (!mayWrite || domain == pending().end() || domain->second.empty()) {
        CFRelease(current);
        return true; // nothing to write
    }
    CFMutableDictionaryRef merged =
        current != nullptr ? CFDictionaryCreateMutableCopy(nullptr, 0, current)
                           : CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                       &kCFTypeDictionaryValueCallBacks);
    CFRelease(current);
    bool ok = true;
    for (const auto &[name, bytes] : domain->second) {
        CFStringRef k = XcodCFStringCreateUTF8(name);
        if (bytes) {
            CFPropertyListRef v = fromBytes(*bytes);
            if (v == nullptr)
                ok = false;
            else
                CFDictionarySetValue(merged, k, v);
            CFRelease(v);
        } else {
            CFDictionaryRemoveValue(merged, k);
        }
        CFRelease(k);
    }
    // Binary stays binary; XML (or the old format, which is not written) becomes XML, unless a
    // value cannot be carried by XML: then the domain is written binary rather than lose it.
    if (format != kCFPropertyListBinaryFormat_v1_0)
        format = kCFPropertyListXMLFormat_v1_0;
    std::string out;
    ok = ok && (XcodPropertyListToBytes(merged, format, out) ||
                (format == kCFPropertyListXMLFormat_v1_0 &&
                 XcodPropertyListToBytes(merged, format = kCFPropertyListBinaryFormat_v1_0, out)));
    ok = ok && replaceFile(d.file, out);
    if (ok) {
        CFDictionaryRef frozen = CFDictionaryCreateCopy(nullptr, merged);
        remember(d.file, std::move(out), format, frozen);
        CFRelease(frozen);
        pending().erase(domain);
    }
    CFRelease(merged);
    return ok;
}

bool hasChanges(const Domain &d)
{
    std::lock_guard<std::mutex> lock(gPrefsLock);
    auto domain = pending().find(d.key);
    return domain != pending().end() && !domain->second.empty();
}

Boolean synchronize(CFStringRef applicationID, CFStringRef userName, CFStringRef hostName)
{
    if (XcodFailTake("CFPreferencesSynchronize", nullptr))
        return false;
    Domain d = domainOf(applicationID, userName, hostName);
    if (!d.valid)
        return false;
    if (d.file.empty())
        return true; // kept in this process only
    // With nothing to write the file is only read back: no lock, and no folder made.
    bool changes = hasChanges(d);
    if (changes) {
        makeFolders(d.file);
        if (!XcodDomainLockTake(d.file))
            return false;
    }
    bool ok = writeDomain(d, changes);
    if (changes)
        XcodDomainLockDrop(d.file);
    return ok;
}

Boolean beginUpdate(CFStringRef applicationID, CFStringRef userName, CFStringRef hostName)
{
    Domain d = domainOf(applicationID, userName, hostName);
    if (!d.valid)
        return false;
    if (d.file.empty())
        return true;
    makeFolders(d.file);
    return XcodDomainLockTake(d.file);
}

void endUpdate(CFStringRef applicationID, CFStringRef userName, CFStringRef hostName)
{
    Domain d = domainOf(applicationID, userName, hostName);
    if (d.valid && !d.file.empty())
        XcodDomainLockDrop(d.file);
}

} // namespace

// Running out of memory is a failure like any other: nothing is thrown to the caller.
CFPropertyListRef CFPreferencesCopyValue(CFStringRef key, CFStringRef applicationID,
                                         CFStringRef userName, CFStringRef hostName)
{
    try {
        return copyValue(key, applicationID, userName, hostName);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void CFPreferencesSetValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID,
                           CFStringRef userName, CFStringRef hostName)
{
    try {
        setValue(key, value, applicationID, userName, hostName);
    } catch (const std::bad_alloc &) {
    }
}

Boolean CFPreferencesSynchronize(CFStringRef applicationID, CFStringRef userName,
                                 CFStringRef hostName)
{
    try {
        return synchronize(applicationID, userName, hostName);
    } catch (const std::bad_alloc &) {
        return false;
    }
}

Boolean XcodPreferencesBeginUpdate(CFStringRef applicationID, CFStringRef userName,
                                   CFStringRef hostName)
{
    try {
        return beginUpdate(applicationID, userName, hostName);
    } catch (const std::bad_alloc &) {
        return false;
    }
}

void XcodPreferencesEndUpdate(CFStringRef applicationID, CFStringRef userName, CFStringRef hostName)
{
    try {
        endUpdate(applicationID, userName, hostName);
    } catch (const std::bad_alloc &) {
    }
}

CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID)
{
    return CFPreferencesCopyValue(key, applicationID, kCFPreferencesCurrentUser,
                                  kCFPreferencesAnyHost);
}

void CFPreferencesSetAppValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID)
{
    CFPreferencesSetValue(key, value, applicationID, kCFPreferencesCurrentUser,
                          kCFPreferencesAnyHost);
}

Boolean CFPreferencesAppSynchronize(CFStringRef applicationID)
{
    return CFPreferencesSynchronize(applicationID, kCFPreferencesCurrentUser,
                                    kCFPreferencesAnyHost);
}
