// The installer's settings lists, read and run: "InstallFilesList.plist",
// "UninstallFilesList.plist" and "SetVersionFilesList.plist" in the installer's "settings"
// folder, each an array of dictionaries, one operation of the install engine per entry.
#ifndef XCOD_FS_SETTINGSLISTS_H
#define XCOD_FS_SETTINGSLISTS_H

#include <CarbonCore/MacTypes.h>
#include "XCodParamBlock.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace fs
{

struct ListEntryResult {
    size_t index;
    std::string operation; // "InstallFile", "InstallObject", "UninstallFile", ...
    SInt32 result;
    std::string wouldDo; // for a dry run: what the entry would do
};

struct ListRun {
    bool dryRun = false;                  // check and tell what each entry would do; do nothing
    std::string list;                     // the list's file name
    std::vector<ListEntryResult> entries; // the entries run, in order
    std::string reason;                   // one line when the run was refused or an entry failed
};

// The list names `run` takes: "install", "uninstall", "set-versions".
bool IsSettingsListName(const std::string &name);

// Reads the named list of the installer that the block names and runs its entries in order,
// stopping at the first that fails (its result is the run's). Every entry is checked before the
// first runs: a list that cannot be read, a top level other than an array, an entry that is not
// a dictionary or that has a missing, unknown or mistyped key refuses the whole run with -100
// and nothing is done. "$(NAME)" in a path is the installer variable NAME; a variable not set,
// a Source that leads outside the installer folder (absolute, "..", a symbolic link out, or for
// InstallFile, which follows them, a link inside its tree that leads out), or
// an uninstall Path or an InstallObject Destination that names a volume's root, fails its entry
// with -100 before anything of that entry is done. A dry run checks every entry the same way,
// tells what each would do, and runs nothing.
// A caller's own check of the Mac paths an entry writes or removes (its Destination, Path and
// the item it names), made when the entry's turn comes: false, with the reason, fails the entry
// with -100 before anything of it is done.
using ListPathGate = std::function<bool(const std::string &macPath, std::string &reason)>;

SInt32 RunSettingsList(XCodParamBlock *block, const std::string &name,
                       const std::vector<std::pair<std::string, std::string>> &variables,
                       ListRun &run, const ListPathGate &gate = nullptr);

// What an entry of a list is about, read without running it: the Mac path of the item it
// installs, removes or stamps, its variables put in ("" when a variable is not set).
struct ListTarget {
    size_t index;
    std::string operation; // as in ListEntryResult
    std::string source;    // Source as the list gives it ("" for a Path entry)
    std::string target;    // InstallFile, UninstallFile: Destination/<Source's last component>;
                           // InstallObject: Destination; DeleteFile, SetVersions: Path
};

// Reads the named list of the installer that the block names, as RunSettingsList does, and gives
// each entry's target; nothing is run. False with the reason RunSettingsList would give for a
// list that cannot be read or is malformed.
bool ReadSettingsListTargets(XCodParamBlock *block, const std::string &name,
                             const std::vector<std::pair<std::string, std::string>> &variables,
                             std::vector<ListTarget> &targets, std::string &reason);

} // namespace fs

#endif
