// CFPreferences: each (application, user, host) domain is a property-list file, read afresh on
// every look-up (so a change on disk or of XCOD_ROOT is seen at once): current user / any host in
// /Users/<user>/Library/Preferences/<app>.plist, any user / current host in
// /Library/Preferences/<app>.plist. Values set are kept, as property-list bytes, until the domain
// is synchronised: the file is read again, the changes merged in, and the whole domain written as
// XML to a temporary file in the same folder, flushed and renamed over the old one. A file that is
// not a property list is never overwritten. Other domains live in this process only.
#include "CFInternal.h"

#include <XcodDebug/XcodFail.h>
#include <posix/XcodPosix.h>

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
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
        char exe[4096];
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0)
            return std::string();
        exe[n] = '\0';
        std::string path = exe;
        return path.substr(path.find_last_of('/') + 1);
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

// The domain's file as a dictionary (a new object), or why there is none.
FileState readDomain(const std::string &file, CFDictionaryRef *dict)
{
    *dict = nullptr;
    std::string bytes;
    if (!XcodReadWholeFile(file, bytes))
        return errno == ENOENT ? FileState::kMissing : FileState::kBroken;
    CFPropertyListRef plist =
        XcodPropertyListFromBytes(reinterpret_cast<const UInt8 *>(bytes.data()), bytes.size(),
                                  kCFPropertyListImmutable, nullptr, nullptr);
    if (!XcodCFIs(plist, kXcodCFTypeDictionary)) {
        CFRelease(plist);
        return FileState::kBroken;
    }
    *dict = static_cast<CFDictionaryRef>(plist);
    return FileState::kRead;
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

bool writeAll(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes the bytes to a temporary file beside `file`, flushes it and renames it over `file`.
bool replaceFile(const std::string &file, const std::string &bytes)
{
    makeFolders(file);
    char leaf[1024];
    int dir = XPOpenParent(file.c_str(), leaf, sizeof leaf);
    if (dir < 0)
        return false;
    mode_t mode = 0644;
    struct stat st;
    if (fstatat(dir, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        mode = st.st_mode & 07777;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = std::string(".") + leaf + ".xcod-" + std::to_string(getpid()) + "-" +
               std::to_string(attempt);
        fd = openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        close(dir);
        return false;
    }
    bool ok = writeAll(fd, bytes) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok)
        ok = renameat(dir, temp.c_str(), dir, leaf) == 0;
    if (!ok) {
        unlinkat(dir, temp.c_str(), 0);
    } else {
        int sync = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (sync >= 0) {
            fsync(sync);
            close(sync);
        }
    }
    close(dir);
    return ok;
}

} // namespace

const CFStringRef kCFPreferencesAnyApplication = CFSTR("kCFPreferencesAnyApplication");
const CFStringRef kCFPreferencesCurrentApplication = CFSTR("kCFPreferencesCurrentApplication");
const CFStringRef kCFPreferencesAnyHost = CFSTR("kCFPreferencesAnyHost");
const CFStringRef kCFPreferencesCurrentHost = CFSTR("kCFPreferencesCurrentHost");
const CFStringRef kCFPreferencesAnyUser = CFSTR("kCFPreferencesAnyUser");
const CFStringRef kCFPreferencesCurrentUser = CFSTR("kCFPreferencesCurrentUser");

CFPropertyListRef CFPreferencesCopyValue(CFStringRef key, CFStringRef applicationID,
                                         CFStringRef userName, CFStringRef hostName)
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
    CFDictionaryRef dict;
    if (readDomain(d.file, &dict) != FileState::kRead)
        return nullptr;
    CFTypeRef value = CFDictionaryGetValue(dict, key);
    if (value != nullptr)
        CFRetain(value);
    CFRelease(dict);
    return value;
}

void CFPreferencesSetValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID,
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

Boolean CFPreferencesSynchronize(CFStringRef applicationID, CFStringRef userName,
                                 CFStringRef hostName)
{
    if (XcodFailTake("CFPreferencesSynchronize", nullptr))
        return false;
    Domain d = domainOf(applicationID, userName, hostName);
    if (!d.valid)
        return false;
    std::lock_guard<std::mutex> lock(gPrefsLock);
    auto domain = pending().find(d.key);
    if (d.file.empty())
        return true; // kept in this process only
    CFDictionaryRef current;
    FileState state = readDomain(d.file, &current);
    if (state == FileState::kBroken)
        return false; // a file that cannot be read back is never replaced, nor read as empty
    if (domain == pending().end() || domain->second.empty()) {
        CFRelease(current);
        return true; // nothing to write; look-ups read the file afresh anyway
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
    std::string xml;
    ok = ok && XcodPropertyListToBytes(merged, kCFPropertyListXMLFormat_v1_0, xml) &&
         replaceFile(d.file, xml);
    CFRelease(merged);
    if (ok)
        pending().erase(domain);
    return ok;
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
