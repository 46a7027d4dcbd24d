// The command record of xcod-fs and what a command procedure is given: each group file exports one
// table of commands, and FsMain.cpp lists the tables.
#ifndef XCOD_FSCOMMANDS_H
#define XCOD_FSCOMMANDS_H

#include "../HostOptions.h"

#include <XCodParamBlock.h>

#include <CarbonCore/Files.h>

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fs
{

using Json = nlohmann::ordered_json;

// One run of a command.
struct Invocation {
    Invocation(const host::Options &o, XCodParamBlock *b, std::vector<std::string> a)
        : options(o), block(b), args(std::move(a))
    {
    }
    const host::Options &options;  // the common options
    XCodParamBlock *block;         // the host's parameter block, as xcod-host builds it
    std::vector<std::string> args; // the command's own arguments and options, in order

    // Every --system-version given, in order (rehearse takes several).
    std::vector<std::string> systemVersions;

    // Filled by the command.
    OSStatus result = noErr;         // what the operation answered
    bool successWhenRun = false;     // exit 0 whatever the result (size, find-process)
    std::optional<int> exitStatus;   // the exit status whatever the result (a signal's 128 + N)
    Json outputs = Json::object();   // what the operation hands back, in report order
    std::optional<Json> filterCalls; // the filter's calls, when a filter was asked for
    std::string usageError;          // set (and false returned) for bad usage
    std::string reason;   // for a failure, or a run that did nothing: the path and a plain cause
    std::string printout; // printed on standard output after the run, whatever the trace does
    bool printoutOnly = false; // the printout is the whole output (a conversion): no report
};

// Runs the command; false for bad usage, with the reason in invocation.usageError.
typedef bool (*CommandProc)(Invocation &invocation);

struct Command {
    const char *name;
    CommandProc proc;
    const char *usage; // "ARGUMENTS [options]" after the name, one line
};

struct CommandTable {
    const Command *commands;
    size_t count;
};

// The groups' tables.
extern const CommandTable kCopyCommands;
extern const CommandTable kInstallCommands;
extern const CommandTable kSweeperCommands;
extern const CommandTable kRehearseCommands;
extern const CommandTable kViewerCommands;

// --- Helpers for the group files ---

// A command's option: its name ("--dupe") and whether it takes a value.
struct OptionSpec {
    const char *name;
    bool takesValue;
};

// Splits `args` into the options of `specs` (the last value wins; repeated options without a value
// are simply set) and the positional arguments, which must number `positionals`. False with a
// reason for an unknown option, a missing value, an empty argument (which would name the current
// folder) or the wrong number of arguments.
bool ParseCommandArgs(Invocation &invocation, const std::vector<OptionSpec> &specs,
                      size_t positionals, std::map<std::string, std::vector<std::string>> &options,
                      std::vector<std::string> &arguments);

// A path as the operations take it: a Mac path as given, or a relative host path made absolute
// and turned into its Mac form.
std::string MacPathArgument(const std::string &given);

// FSPathMakeRef of a Mac path; with `followLeaf` false, a symbolic link at its end is the object
// (the deleting commands take the link the user named, never what it points to).
OSStatus RefFromPath(const std::string &macPath, FSRef &ref, bool followLeaf = true);

// The Mac path of a reference, or "" when it has none.
std::string PathOfRef(const FSRef &ref);

// True when the Mac path names a volume's root, a symbolic link at its end taken as itself.
bool IsVolumeRoot(const std::string &macPath);

// False with a usage reason when the Mac path names a volume's root (or does not resolve), which
// the deleting commands refuse: emptying a whole volume is never what a single command means.
bool NotAVolumeRoot(Invocation &invocation, const std::string &macPath);

// A whole number in decimal or 0x... within [low, high].
bool ParseWholeNumber(const std::string &text, long long low, long long high, long long &value);

// The name of a known result code, or "" when it has none.
const char *ResultName(OSStatus result);

// A plain cause for a result code, as the system's tools word it ("No such file or directory",
// "Permission denied"), or "" when there is none.
const char *ResultCause(OSStatus result);

// What a command's object was before the run, for the line that tells why nothing was done.
struct Before {
    std::string object; // the Mac path of the object the command works on; "" for none
    bool present = false;
    std::string contents; // a property-list file's bytes, for set-versions
};
void NoteBefore(const std::string &command, const std::vector<std::string> &args, Before &before);
// After a run that answered 0: the line saying that nothing was done and why, or "".
std::string NothingDone(const std::string &command, const Before &before, UInt32 stampDate);

// The longer help of a command (xcod-fs COMMAND --help), or null.
const char *CommandHelp(const char *name);

} // namespace fs

#endif
