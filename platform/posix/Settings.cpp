// The machine's settings, read from the environment as it is at every call, and the user's name and
// home folder that follow from them. Where a setting was found is kept per thread, and taken again
// while the environment still holds that very entry in that place: setenv, putenv and unsetenv put
// a new string in or move the entries, which that check sees.
#include "XcodPaths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>
#include <unistd.h>

extern char **environ;

namespace
{

const char *const kEncodingNames[] = {"macroman", "macjapanese", "macchinesetrad", "mackorean",
                                      "macchinesesimp"};

enum Slot { kRoot, kVersion, kEncoding, kRegion, kLogin, kLaunchctl, kSlots };
const char *const kSlotNames[kSlots] = {
    "XCOD_ROOT",          "XCOD_SYSTEM_VERSION", "XCOD_SYSTEM_ENCODING",
    "XCOD_SYSTEM_REGION", "XCOD_LOGIN",          "XCOD_LAUNCHCTL"};

struct Found {
    char **env = nullptr;  // the environment searched
    size_t at = 0;         // found: the entry's index; not found: the number of entries
    const char *entry = 0; // found: the entry; not found: the last one (null when none)
    const char *value = 0; // null when not found
};
thread_local Found tFound[kSlots];

// The value of a variable as getenv would answer it. Only a setting found is kept: an absent one
// is looked for again every time (glibc's setenv hands back strings it made before and keeps the
// array in place, so no cheap test tells that an entry was added among the others).
const char *Lookup(Slot slot)
{
    Found &f = tFound[slot];
    char **env = environ;
    const char *name = kSlotNames[slot];
    size_t length = strlen(name);
    if (env != nullptr && env == f.env && f.value != nullptr) {
        // The very entry still in its place, and still naming this setting (a string given to
        // putenv may be changed in place).
        size_t i = 0;
        while (i < f.at && env[i] != nullptr)
            i++;
        if (i == f.at && env[i] == f.entry && strncmp(f.entry, name, length) == 0 &&
            f.entry[length] == '=')
            return f.value;
    }
    f = Found();
    for (size_t i = 0; env != nullptr && env[i] != nullptr; i++) {
        if (strncmp(env[i], name, length) == 0 && env[i][length] == '=') {
            f.env = env;
            f.at = i;
            f.entry = env[i];
            f.value = env[i] + length + 1;
            return f.value;
        }
    }
    return nullptr;
}

const char *Setting(Slot slot)
{
    const char *value = Lookup(slot);
    return (value != nullptr && *value != '\0') ? value : nullptr;
}

} // namespace

extern "C" {

const char *XPRootSetting(void)
{
    return Setting(kRoot);
}

int XPSystemVersion(UInt32 *version)
{
    const char *value = Setting(kVersion);
    if (value == nullptr) {
        if (version != nullptr)
            *version = 0x1070;
        return 0;
    }
    if (strcmp(value, "fail") == 0)
        return -1;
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
    const char *value = Setting(kEncoding);
    if (value != nullptr) {
        for (const char *name : kEncodingNames) {
            if (strcmp(value, name) == 0)
                return name;
        }
    }
    return "macroman";
}

const char *XPSystemEncodingNameAt(int index)
{
    const int count = static_cast<int>(sizeof kEncodingNames / sizeof *kEncodingNames);
    return index >= 0 && index < count ? kEncodingNames[index] : nullptr;
}

int XPSystemRegion(SInt16 *region)
{
    const char *value = Setting(kRegion);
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
    const char *value = Lookup(kLogin);
    if (value != nullptr)
        return *value != '\0' ? value : nullptr;
    return getlogin();
}

const char *XPUserName(void)
{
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
    const char *value = Setting(kLaunchctl);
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
    if (out == nullptr || home.size() + 1 > size) {
        errno = ERANGE;
        return -1;
    }
    memcpy(out, home.c_str(), home.size() + 1);
    return 0;
}

} // extern "C"
