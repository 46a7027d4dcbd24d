// The parts of xcod-fs rehearse: the scratch startup volume it lays out as a user's Mac has it,
// the snapshot of a volume's items, and the comparison of two snapshots.
#ifndef XCOD_FS_REHEARSE_H
#define XCOD_FS_REHEARSE_H

#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/types.h>
#include <vector>

namespace fs
{
namespace rehearse
{

// --- The scratch volume ---

// Lays out a user's Mac below `root` (an empty folder): the system folders, a home for each
// login (the first is the user who installs) with its loginwindow preferences, Documents and
// Trash, all users' loginwindow preferences, another maker's PPD, launch agent and preferences,
// and the maker's other driver folder. `systemVersion` is Gestalt's form (0x1070). False with a
// reason when a file cannot be written.
bool LayOutVolume(const std::string &root, const std::vector<std::string> &logins,
                  const std::string &systemVersion, std::string &error);

// The Mac path of the loginwindow preferences of a login ("" for all users).
std::string LoginWindowPath(const std::string &login);

// --- Snapshots ---

struct Item {
    char type = 'o';    // 'd' folder, 'f' file, 'l' symbolic link, 'o' anything else
    uint64_t bytes = 0; // a file's data size
    unsigned mode = 0;  // permission bits
    unsigned uid = 0, gid = 0;
    std::string content; // a file's digest, a link's target
    std::string plist;   // a small ".plist" file's bytes, compared by value
};

// Items by Mac path ("/Library/..."), the volume's root itself left out.
using Snapshot = std::map<std::string, Item>;

// Every item below the host folder `root`, links not followed. False with a reason when a
// folder or file cannot be read.
bool TakeSnapshot(const std::string &root, Snapshot &snapshot, std::string &error);

struct Difference {
    std::string path;
    enum Kind { kAdded, kRemoved, kChanged } kind;
    std::string detail; // for a change: what changed ("content", "mode 0644 -> 0600", ...)
};

// What differs from `before` to `after`, in path order. Folders compare by type, mode and owner;
// files also by content, property-list files by their value (a rewrite in another format with
// the same value is no change).
std::vector<Difference> Compare(const Snapshot &before, const Snapshot &after);

// The value of a property list's bytes in any format, or null; the caller releases it.
CFPropertyListRef ParsePlist(const std::string &bytes);

// Permission bits as four octal digits ("0644").
std::string ModeText(unsigned mode);

// "owner:group" of an item, by name where the host knows one.
std::string OwnerText(const Item &item);

// True when `path` is `folder` or lies below it, compared as the volume compares names.
bool IsAtOrBelow(const std::string &path, const std::string &folder);

// The paths of the login items of a loginwindow preferences file on the host.
std::vector<std::string> LoginItemsOf(const std::string &hostFile);

// --- Processes ---

// Starts the daemon from its host file in a session of its own (the volume its folder, nothing
// open but /dev/null; as nobody when the tool runs as root). Its process id, or -1 with a reason.
pid_t StartDaemon(const std::string &hostFile, const std::string &volume, std::string &error);

// Whether the daemon has ended, waiting up to `seconds`, and how ("exit N" or "signal N"); it is
// left to be reaped.
bool DaemonEnded(pid_t pid, int seconds, std::string &how);

// Ends the daemon's session and reaps every process of it (the tool being their subreaper).
void EndDaemon(pid_t pid);

struct ChildRun {
    int exitStatus = -1;  // the exit code, 128 + a signal, or -1 when it did not run
    std::string out, err; // what it wrote
    std::string reason;   // why it did not run or was ended, "" otherwise
};

// Runs argv[0] with argv, standard input /dev/null, its output kept; ended after `seconds`.
ChildRun RunCaptured(std::vector<std::string> argv, int seconds);

// The non-empty lines of a text.
std::vector<std::string> Lines(const std::string &text);

// --- The report ---

// The table of one rehearsal's report (as the command's JSON gives it) for a terminal.
std::string RehearsalTable(const nlohmann::ordered_json &rehearsal);

} // namespace rehearse
} // namespace fs

#endif
