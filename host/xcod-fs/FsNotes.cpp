// The line for a command that did nothing: what the object was before the run, and after it the
// reason nothing was done (a missing object; a property-list file without the install stamp).
#include "FsCommands.h"

#include "StatusKeeper.h"

#include <posix/XcodPaths.h>
#include <posix/XcodPosix.h>

#include <climits>
#include <ctime>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs
{

namespace
{

// The host path a Mac path names, its last link not followed; "" when it does not map.
std::string HostOf(const std::string &macPath)
{
    char host[PATH_MAX];
    return XPMapPath(macPath.c_str(), host, sizeof host) == 0 ? host : "";
}

bool Present(const std::string &macPath)
{
    struct stat st;
    std::string host = HostOf(macPath);
    return !host.empty() && lstat(host.c_str(), &st) == 0;
}

std::string Contents(const std::string &macPath)
{
    std::ifstream in(HostOf(macPath), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The positional arguments, the values of the commands' value options left out.
std::vector<std::string> Positionals(const std::vector<std::string> &args)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--") {
            out.insert(out.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        }
        if (args[i] == "--values")
            ++i;
        else if (args[i].empty() || args[i][0] != '-')
            out.push_back(args[i]);
    }
    return out;
}

std::string LeafOf(const std::string &path)
{
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

} // namespace

void NoteBefore(const std::string &command, const std::vector<std::string> &args, Before &before)
{
    std::vector<std::string> named = Positionals(args);
    if (named.empty())
        return;
    if (command == "start-status-keeper") {
        before.object = named[0];
        before.present = SearchStatusKeeperProcess(named[0].c_str());
        return;
    }
    if (command == "size" || command == "delete-file" || command == "set-versions") {
        before.object = MacPathArgument(named[0]);
    } else if (command == "uninstall" && named.size() == 2) {
        before.object = MacPathArgument(named[1]) + "/" + LeafOf(named[0]);
    } else {
        return;
    }
    before.present = Present(before.object);
    if (command == "set-versions" && before.present)
        before.contents = Contents(before.object);
}

std::string NothingDone(const std::string &command, const Before &before, UInt32 stampDate)
{
    if (before.object.empty())
        return "";
    if (command == "start-status-keeper") {
        UInt32 version = 0;
        if (before.present)
            return before.object + ": running already: nothing started";
        if (getuid() == 0 && XPSystemVersion(&version) == 0 && version > 0x104F)
            return before.object + ": nothing started: run as root, no launch agent is loaded "
                                   "(the agent is the console user's; its login item is gone)";
        return "";
    }
    const char *undone = command == "size"           ? "nothing measured (size 0)"
                         : command == "set-versions" ? "nothing written"
                         : command == "uninstall"    ? "nothing removed"
                                                     : "nothing deleted";
    if (!before.present)
        return before.object + ": No such file or directory: " + undone;
    if (command != "set-versions" || Contents(before.object) != before.contents)
        return "";
    // Seconds since 1904 in local time: shown as the wall-clock time they name.
    time_t wall = static_cast<time_t>(static_cast<long long>(stampDate) - 2082844800LL);
    struct tm parts;
    char date[32] = "?";
    if (gmtime_r(&wall, &parts) != nullptr)
        strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &parts);
    return before.object + ": " + undone + ": its creation date is not the stamp date " +
           std::to_string(stampDate) + " (" + date +
           " local time; the build's date unless --stamp-date gives one)";
}

} // namespace fs
