// The host's command line, parsed strictly: every number is checked for its range and junk.
#include "HostOptions.h"

#include <posix/XcodPosix.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace host
{

// Turns the host's arguments into an Options record in one left-to-right pass, stopping at the
// first argument it cannot accept and leaving a one-line reason in error. Two small closures in
// ParseOptions fetch and range-check values, while the file-local checks vet the three machine
// settings. Those settings are only checked and stored here; main applies them after a successful
// parse, once it has dealt with a help request. The usage text below is written by hand, so its
// defaults and ranges must change together with the parser and the Options initializers.
const char *const kUsage =
    "usage: xcod-host [options] PLUGIN\n"
    "Loads the plug-in bundle PLUGIN (a path, or a name in the build's plugins folder), calls its\n"
    "XCodMain once and reports what it wrote into the parameter block.\n"
    "  --message N           message (default 1000)\n"
    "  --sub-message N       sub-message (default 0)\n"
    "  --flags N             flags word before the call, decimal or 0x... (default 0)\n"
    "  --uninstall           set bit 4 of the flags (an uninstall run)\n"
    "  --language N          language code, 0 to 0xFFFFFFFF (default 0)\n"
    "  --installer-app PATH  installer application whose executable installerSpec names\n"
    "                        (default: this host's own executable)\n"
    "  --var NAME=VALUE      an installer variable for getVariable (repeatable)\n"
    "  --no-get-variable     leave the getVariable entry of the procedure table null\n"
    "  --stamp-date N        stamp date, seconds since 1904 in local time (default: build date)\n"
    "  --root DIR            XCOD_ROOT, the emulated startup volume\n"
    "  --system-version V    XCOD_SYSTEM_VERSION: 0x and hex digits (0x1068 is 10.6.8), or fail\n"
    "  --system-encoding E   XCOD_SYSTEM_ENCODING: macroman, macjapanese, macchinesetrad,\n"
    "                        mackorean or macchinesesimp\n"
    "  --json                print the report as one JSON object\n"
    "  --version             print the version\n"
    "  --help                print this text\n"
    "Environment: XCOD_ROOT, XCOD_SYSTEM_VERSION, XCOD_SYSTEM_ENCODING (the options above),\n"
    "XCOD_LOGIN (the console user's name), XCOD_LAUNCHCTL (the launchctl program), TZ.\n";

namespace
{

// A whole number in decimal or 0x... hex, within [low, high].
bool ParseNumber(const char *text, long long low, long long high, long long &value)
{
    // An empty string is refused up front; value is written only on success, so a failed parse
    // leaves the caller's number as it was.
    if (text == nullptr || *text == '\0')
        return false;
    // strtoll reports overflow through errno and does not clear it on success, so a stale error
    // from an earlier call would otherwise reject a good number.
    errno = 0;
    char *end = nullptr;
    // Base 0 takes the radix from the prefix: 0x10 gives 16, 10 gives 10, and a leading 0 alone
    // means octal, so 010 gives 8.
    long long parsed = strtoll(text, &end, 0);
    // No digits at all leaves end at text, and trailing junk leaves it short of the terminator:
    // 12x stops at the x and is refused.
    if (errno != 0 || end == text || *end != '\0' || parsed < low || parsed > high)
        return false;
    value = parsed;
    return true;
}

// The checks of the machine's settings: a root that is a folder, a version as Gestalt gives it
// (0x and one to eight hex digits, or "fail"), an encoding the layer knows.
bool CheckRoot(const char *text, std::string &error)
{
    struct stat st;
    if (*text == '\0') {
        error = "--root: empty path";
        return false;
    }
    // stat follows symbolic links, so a link that leads to a folder passes.
    if (stat(text, &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = std::string("--root: no folder at ") + text;
        return false;
    }
    return true;
}

bool CheckSystemVersion(const char *text, std::string &error)
{
    if (strcmp(text, "fail") == 0)
        return true;
    // Without a lowercase 0x prefix the length is subtracted from itself, giving zero digits and a
    // refusal. So 0x1070 counts 6 - 2 = 4, while 1070 and a bare 0x both count 0. The loop below
    // therefore reads from index 2 only when the prefix is there.
    size_t digits = strlen(text) - (strncmp(text, "0x", 2) == 0 ? 2 : strlen(text));
    bool ok = digits >= 1 && digits <= 8;
    for (size_t i = 0; ok && i < digits; i++)
        ok = isxdigit(static_cast<unsigned char>(text[2 + i])) != 0;
    if (!ok)
        error = std::string("--system-version: not a version such as 0x1070 or fail: ") + text;
    return ok;
}

bool CheckSystemEncoding(const char *text, std::string &error)
{
    // Names are gathered while searching, so a miss can list every encoding the layer offers; the
    // match is exact, case included.
    std::string known;
    for (int i = 0; XPSystemEncodingNameAt(i) != nullptr; i++) {
        if (strcmp(text, XPSystemEncodingNameAt(i)) == 0)
            return true;
        known += (i ? ", " : "") + std::string(XPSystemEncodingNameAt(i));
    }
    error = std::string("--system-encoding: unknown encoding ") + text + " (known: " + known + ")";
    return false;
}

} // namespace

// Fields are stored as the arguments are met, so after a false return options may be partly filled
// and should not be used.
bool ParseOptions(int argc, char **argv, Options &options, std::string &error)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Options that take a value read it from the next argument.
        auto value = [&](const char *&out) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            // Advancing the outer loop's own index consumes the value, so it is never read as an
            // option itself; this is how --sub-message -5 works.
            out = argv[++i];
            return true;
        };
        auto number = [&](long long low, long long high, long long &out) {
            const char *text = nullptr;
            if (!value(text))
                return false;
            if (!ParseNumber(text, low, high, out)) {
                error = arg + ": not a number in range: " + text;
                return false;
            }
            return true;
        };
        long long n = 0;
        const char *text = nullptr;
        if (arg == "--message" || arg == "--sub-message") {
            // 16-bit fields: signed or unsigned spellings of the same bits.
            if (!number(-32768, 65535, n))
                return false;
            (arg == "--message" ? options.message : options.subMessage) = static_cast<SInt16>(n);
        } else if (arg == "--flags") {
            if (!number(0, 0xFFFFFFFFLL, n))
                return false;
            // This assigns the whole word while --uninstall only sets a bit, so order counts:
            // --flags 1 --uninstall gives 0x11, but --uninstall --flags 1 gives 1.
            options.flags = static_cast<UInt32>(n);
        } else if (arg == "--uninstall") {
            options.flags |= 0x10;
        } else if (arg == "--language") {
            if (!number(0, 0xFFFFFFFFLL, n))
                return false;
            options.languageCode = static_cast<UInt32>(n);
        } else if (arg == "--installer-app") {
            if (!value(text))
                return false;
            if (*text == '\0') {
                error = "--installer-app: empty path";
                return false;
            }
            options.installerApp = text;
        } else if (arg == "--var") {
            if (!value(text))
                return false;
            // The split is at the first equals sign, so A=b=c names A with the value b=c. An empty
            // name is refused, an empty value is allowed.
            const char *eq = strchr(text, '=');
            if (eq == nullptr || eq == text) {
                error = std::string("--var: expected NAME=VALUE: ") + text;
                return false;
            }
            std::string name(text, eq);
            if (name.size() > 255) {
                error = "--var: a name longer than 255 bytes";
                return false;
            }
            // Repeated names are all kept, in the order given.
            options.variables.emplace_back(name, eq + 1);
        } else if (arg == "--no-get-variable") {
            options.getVariable = false;
        } else if (arg == "--stamp-date") {
            if (!number(0, 0xFFFFFFFFLL, n))
                return false;
            // The field is optional, so an explicit 0 stays distinct from no date given.
            options.stampDate = static_cast<UInt32>(n);
        } else if (arg == "--root" || arg == "--system-version" || arg == "--system-encoding") {
            if (!value(text))
                return false;
            bool ok = arg == "--root"             ? CheckRoot(text, error)
                      : arg == "--system-version" ? CheckSystemVersion(text, error)
                                                  : CheckSystemEncoding(text, error);
            if (!ok)
                return false;
            // The slot is chosen only after its check has passed; giving the same setting again
            // replaces the earlier value.
            auto &slot = arg == "--root"             ? options.root
                         : arg == "--system-version" ? options.systemVersion
                                                     : options.systemEncoding;
            slot = text;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
            // Success without a plug-in name, and later arguments go unread; the caller must test
            // help before it uses plugIn.
            return true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone hyphen is one character long, so it does not land here and is taken as a
            // plug-in name.
            error = "unknown option " + arg;
            return false;
        } else if (!options.plugIn.empty()) {
            error = "more than one plug-in given: " + arg;
            return false;
        } else {
            options.plugIn = arg;
        }
    }
    // An empty argument also ends up here, since it leaves plugIn empty.
    if (options.plugIn.empty()) {
        error = "no plug-in given";
        return false;
    }
    return true;
}

} // namespace host
