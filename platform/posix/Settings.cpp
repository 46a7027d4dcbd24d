// The machine's settings: the table of every environment variable the layer reads, the snapshot
// a platform call takes of them, and the user's name and home folder that follow from them.
#include "Settings.h"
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

struct SettingRow {
    xp::SettingName id;
    const char *name;
    const char *meaning;
    const char *fallback; // what holds when the variable is unset
    size_t length;        // of the name
};
template <size_t N>
constexpr SettingRow Row(xp::SettingName id, const char (&name)[N], const char *meaning,
                         const char *fallback)
{
    return SettingRow{id, name, meaning, fallback, N - 1};
}

// Every setting; the README's table of the machine's settings lists the same, in this order.
constexpr SettingRow kSettings[] = {
    Row(xp::kSettingRoot, "XCOD_ROOT",
        "host folder holding the emulated startup volume's system folders", "the host's /"),
    Row(xp::kSettingSystemVersion, "XCOD_SYSTEM_VERSION",
        "what Gestalt('sysv') answers; \"fail\" makes it fail", "0x1070"),
    Row(xp::kSettingSystemEncoding, "XCOD_SYSTEM_ENCODING", "the system text encoding", "macroman"),
    Row(xp::kSettingSystemRegion, "XCOD_SYSTEM_REGION", "the Script Manager's region code",
        "the system encoding's region"),
    Row(xp::kSettingLogin, "XCOD_LOGIN", "the login name; empty: none", "libc's getlogin"),
    Row(xp::kSettingLaunchctl, "XCOD_LAUNCHCTL", "the launchctl tool", "launchctl on PATH"),
    Row(xp::kSettingServedVolumes, "XCOD_SERVED_VOLUMES",
        "folders that are volumes of a file server (MACPATH=ADDRESS[,copyfile][,grade=N];...)",
        "none"),
    Row(xp::kSettingMountTable, "XCOD_MOUNT_TABLE",
        "the mount table whose network mounts are served volumes", "/proc/self/mountinfo"),
    Row(xp::kSettingGroupFile, "XCOD_GROUP_FILE",
        "a file in /etc/group's format read in place of the host's groups", "the host's groups"),
    Row(xp::kSettingCaseSensitive, "XCOD_CASE_SENSITIVE",
        "1 makes the emulated volumes' names case-sensitive", "case-insensitive"),
    Row(xp::kSettingDoubleFiles, "XCOD_DOUBLE_FILES",
        "1 keeps resource forks and Finder information in double files", "attributes"),
    Row(xp::kSettingTrace, "XCOD_FS_TRACE", "a file each File Manager call appends a line to",
        "no trace"),
    Row(xp::kSettingUserScript, "XCOD_UI_SCRIPT",
        "what the user does at each alert or sheet, in turn", "the default button"),
    Row(xp::kSettingProcessList, "XCOD_PS", "the process list tool run as ps",
        "xcod-ps beside the platform library"),
    Row(xp::kSettingTemporaryFolder, "TMPDIR", "the temporary items folder (an absolute path)",
        "/tmp"),
    Row(xp::kSettingTimeZone, "TZ", "the machine's time zone", "the zone /etc/localtime names"),
};
static_assert(sizeof kSettings / sizeof *kSettings == xp::kSettingCount, "one row per setting");

constexpr bool RowsInOrder()
{
    for (int i = 0; i < xp::kSettingCount; i++) {
        if (kSettings[i].id != i)
            return false;
    }
    return true;
}
static_assert(RowsInOrder(), "the rows follow SettingName's order");

// The layer's own settings, the rows named XCOD_...: the snapshot reads them in one pass when the
// call begins, looking closer only at entries that begin so (the rest of the environment costs one
// test each). The others (TMPDIR, TZ), which few calls ask for, are read at the call's first ask.
constexpr bool OwnSetting(const char *name)
{
    return name[0] == 'X' && name[1] == 'C' && name[2] == 'O' && name[3] == 'D' && name[4] == '_';
}
constexpr unsigned OwnSettings()
{
    unsigned mask = 0;
    for (int i = 0; i < xp::kSettingCount; i++)
        mask |= OwnSetting(kSettings[i].name) ? 1u << i : 0u;
    return mask;
}
static_assert(xp::kSettingCount <= 32, "a bit per setting");

// This thread's platform calls in progress and the settings as the environment stood when the
// outermost one began. A few bytes in the static TLS block, so that every call finds them without
// asking the loader.
struct CallState {
    int depth = 0;
    unsigned known = 0; // a bit per setting read for the call
    unsigned found = 0; // a bit per setting read and set
    const char *values[xp::kSettingCount] = {};
};
thread_local CallState tCall __attribute__((tls_model("initial-exec")));

// The layer's own settings in one pass over the environment, the first entry of a name counting,
// as for getenv.
void ReadSettings(CallState &state)
{
    unsigned found = 0;
    for (char **at = environ; at != nullptr && *at != nullptr; ++at) {
        const char *entry = *at;
        if (entry[0] != 'X' || strncmp(entry, "XCOD_", 5) != 0)
            continue;
        const char *equals = strchrnul(entry, '=');
        size_t n = (size_t)(equals - entry);
        if (*equals != '=')
            continue;
        for (int i = 0; i < xp::kSettingCount; i++) {
            if (kSettings[i].length == n && (found & (1u << i)) == 0 &&
                memcmp(entry, kSettings[i].name, n) == 0) {
                state.values[i] = equals + 1;
                found |= 1u << i;
                break;
            }
        }
    }
    state.known = OwnSettings();
    state.found = found;
}

const char *const kEncodingNames[] = {"macroman", "macjapanese", "macchinesetrad", "mackorean",
                                      "macchinesesimp"};

// The setting, null when unset or empty.
const char *NonEmpty(xp::SettingName name)
{
    const char *value = xp::Setting(name);
    return (value != nullptr && *value != '\0') ? value : nullptr;
}

} // namespace

const char *xp::Setting(SettingName name)
{
    CallState &state = tCall;
    if (state.depth == 0)
        return getenv(kSettings[name].name);
    unsigned bit = 1u << name;
    if ((state.known & bit) == 0) {
        const char *value = getenv(kSettings[name].name);
        state.values[name] = value;
        state.known |= bit;
        state.found |= value != nullptr ? bit : 0u;
    }
    return (state.found & bit) != 0 ? state.values[name] : nullptr;
}

xp::SettingsScope::SettingsScope()
{
    CallState &state = tCall;
    outermost_ = state.depth++ == 0;
    if (outermost_)
        ReadSettings(state);
}

xp::SettingsScope::~SettingsScope()
{
    tCall.depth--;
}

extern "C" {

const char *XPRootSetting(void)
{
    return NonEmpty(xp::kSettingRoot);
}

int XPSystemVersion(UInt32 *version)
{
    const char *value = NonEmpty(xp::kSettingSystemVersion);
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
    const char *value = NonEmpty(xp::kSettingSystemEncoding);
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
    const char *value = NonEmpty(xp::kSettingSystemRegion);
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
    const char *value = xp::Setting(xp::kSettingLogin);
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
    const char *value = NonEmpty(xp::kSettingLaunchctl);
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

int XPSettingAt(int index, const char **name, const char **meaning, const char **fallback)
{
    if (index < 0 || index >= xp::kSettingCount)
        return -1;
    const SettingRow &row = kSettings[index];
    if (name != nullptr)
        *name = row.name;
    if (meaning != nullptr)
        *meaning = row.meaning;
    if (fallback != nullptr)
        *fallback = row.fallback;
    return 0;
}

} // extern "C"
