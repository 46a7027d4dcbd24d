// The machine's settings, read from the environment as it is at every call, and the user's name and
// home folder that follow from them. What a setting was found to be is kept per thread with where
// it was found, and taken again while the environment still holds that very entry (or, for a
// setting that was not there, while the environment has neither grown nor lost an entry): setenv,
// putenv and unsetenv put a new string in, append or move the entries, which each of those checks
// sees.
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

// The value of a variable as getenv would answer it.
const char *Lookup(Slot slot)
{
    Found &f = tFound[slot];
    char **env = environ;
    if (env != nullptr && env == f.env) {
        // Up to the entry (never past the end, should the array have shrunk), without reading the
        // other entries' text.
        size_t i = 0;
        while (i < f.at && env[i] != nullptr)
            i++;
        if (i == f.at && f.value != nullptr && env[i] == f.entry)
            return f.value;
        if (i == f.at && f.value == nullptr && env[i] == nullptr &&
            (i == 0 || env[i - 1] == f.entry))
            return nullptr;
    }
    const char *name = kSlotNames[slot];
    size_t length = strlen(name);
    f = Found();
    f.env = env;
    size_t i = 0;
    for (; env != nullptr && env[i] != nullptr; i++) {
        if (strncmp(env[i], name, length) == 0 && env[i][length] == '=') {
            f.at = i;
            f.entry = env[i];
            f.value = env[i] + length + 1;
            return f.value;
        }
    }
    f.at = i;
    f.entry = i > 0 ? env[i - 1] : nullptr;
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
