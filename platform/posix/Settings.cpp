// The machine's settings, read from the environment afresh on every call, and the user's name and
// home folder that follow from them.
#include "XcodPaths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace
{

const char *const kEncodingNames[] = {"macroman", "macjapanese", "macchinesetrad", "mackorean",
                                      "macchinesesimp"};

// An empty value counts as unset, so callers get either null or a string with at least one
// character. The pointer leads into the environment itself, so a later setenv of the same name may
// invalidate it.
const char *Setting(const char *name)
{
    const char *value = getenv(name);
    return (value != nullptr && *value != '\0') ? value : nullptr;
}

} // namespace

extern "C" {

const char *XPRootSetting(void)
{
    return Setting("XCOD_ROOT");
}

int XPSystemVersion(UInt32 *version)
{
    const char *value = Setting("XCOD_SYSTEM_VERSION");
    if (value == nullptr) {
        if (version != nullptr)
            *version = 0x1070;
        return 0;
    }
    if (strcmp(value, "fail") == 0)
        return -1;
    // strtoul shows overflow through errno alone, so it is cleared first. Base 0 takes "0x1070"
    // and "4208" as the same version, while the checks on `end` refuse text without digits and
    // trailing characters such as "4208x".
    errno = 0;
    char *end = nullptr;
    unsigned long parsed = strtoul(value, &end, 0);
    if (errno != 0 || end == value || *end != '\0' || parsed > 0xFFFFFFFFul)
        return -1;
    if (version != nullptr)
        *version = (UInt32)parsed;
    return 0;
}

const char *XPSystemEncodingName(void)
{
    const char *value = Setting("XCOD_SYSTEM_ENCODING");
    if (value != nullptr) {
        for (const char *name : kEncodingNames) {
            if (strcmp(value, name) == 0)
                return name;
        }
    }
    // Unset and unknown names both end here. A match returns the table's own string, which stays
    // valid when the environment changes.
    return "macroman";
}

const char *XPSystemEncodingNameAt(int index)
{
    const int count = static_cast<int>(sizeof kEncodingNames / sizeof *kEncodingNames);
    return index >= 0 && index < count ? kEncodingNames[index] : nullptr;
}

// Unlike the version, the region has no default: unset gives -1. A value such as "32768" is
// refused, not wrapped to -32768.
int XPSystemRegion(SInt16 *region)
{
    const char *value = Setting("XCOD_SYSTEM_REGION");
    if (value == nullptr)
        return -1;
    errno = 0;
    char *end = nullptr;
    long parsed = strtol(value, &end, 0);
    if (errno != 0 || end == value || *end != '\0' || parsed < -32768 || parsed > 32767)
        return -1;
    if (region != nullptr)
        *region = (SInt16)parsed;
    return 0;
}

const char *XPGetLogin(void)
{
    // Read without Setting, because set but empty has its own meaning here: no login name, and
    // getlogin is not asked.
    const char *value = getenv("XCOD_LOGIN");
    if (value != nullptr)
        return *value != '\0' ? value : nullptr;
    return getlogin();
}

const char *XPUserName(void)
{
    // The name is copied because the passwd strings lie in the local buffer. The result holds
    // until this thread's next call.
    static thread_local std::string name;
    const char *login = XPGetLogin();
    if (login != nullptr) {
        name = login;
        return name.c_str();
    }
    struct passwd entry;
    struct passwd *found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr)
        return nullptr;
    name = found->pw_name;
    return name.c_str();
}

const char *XPLaunchctlTool(void)
{
    const char *value = Setting("XCOD_LAUNCHCTL");
    return value != nullptr ? value : "launchctl";
}

int XPUserHomePath(char *out, size_t size)
{
    const char *user = XPUserName();
    if (user == nullptr || *user == '\0' || strchr(user, '/') != nullptr) {
        errno = ENOENT;
        return -1;
    }
    std::string home = std::string("/Users/") + user;
    // The extra byte is for the terminator: "/Users/ann" has 10 characters and needs a size of 11.
    if (out == nullptr || home.size() + 1 > size) {
        errno = ERANGE;
        return -1;
    }
    memcpy(out, home.c_str(), home.size() + 1);
    return 0;
}

} // extern "C"
