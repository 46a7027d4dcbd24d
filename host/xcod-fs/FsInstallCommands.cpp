// xcod-fs commands of the install engine: install (InstallFile), install-object (InstallObject),
// mark (the installer's mark on a tree), set-versions (SetVersions), size (GetObjectSize),
// uninstall (UninstallFile), delete-file (DeleteFile) and run (the installer's settings lists).
#include "FsCommands.h"
#include "FsSettingsLists.h"

#include "ZI_Install.h"
#include "ZI_InstallObject.h"
#include "ZI_InstallerSettings.h"
#include "ZI_Stamp.h"
#include "ZI_Uninstall.h"
#include "ZI_Versions.h"

#include <CoreFoundation/CoreFoundation.h>

#include <cstdio>

namespace fs
{

namespace
{

// Turns command-line words into calls to the install engine and puts the outcome into the
// Invocation that main reports. main picks a row of the table by name and calls its function,
// which parses run.args with ParseCommandArgs, converts path arguments with MacPathArgument and
// calls the engine, mostly with run.block, which main builds and disposes of. Returning false
// means bad usage, with run.usageError set and exit status 2; returning true means the engine was
// called, even if run.result holds an error.
typedef std::map<std::string, std::vector<std::string>> OptionValues;

CFStringRef NewString(const std::string &text)
{
    // Null when the bytes are not valid UTF-8, so callers check before CFRelease, which crashes on
    // null. A non-null string belongs to the caller.
    return CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
}

bool UninstallCommand(Invocation &run)
{
    OptionValues options;
    std::vector<std::string> arguments;
    if (!ParseCommandArgs(run, {}, 2, options, arguments))
        return false;
    run.result = UninstallFile(run.block, MacPathArgument(arguments[0]).c_str(),
                               MacPathArgument(arguments[1]).c_str());
    return true;
}

bool DeleteFileCommand(Invocation &run)
{
    OptionValues options;
    std::vector<std::string> arguments;
    if (!ParseCommandArgs(run, {{"--keep-newer", false}}, 1, options, arguments))
        return false;
    std::string path = MacPathArgument(arguments[0]);
    if (!NotAVolumeRoot(run, path))
        return false;
    // Starts false, so the report has a defined keptNewer even if DeleteFile returns without
    // setting it.
    Boolean kept = false;
    run.result = DeleteFile(run.block, path.c_str(), options.count("--keep-newer") != 0, &kept);
    run.outputs["keptNewer"] = kept != 0;
    return true;
}

bool InstallCommand(Invocation &run)
{
    OptionValues options;
    std::vector<std::string> arguments;
    if (!ParseCommandArgs(run, {{"--update", false}}, 2, options, arguments))
        return false;
    // The parser stores a flag option with an empty value, so its presence in the map, not its
    // value, picks the update mode.
    run.result = InstallFile(run.block, MacPathArgument(arguments[0]).c_str(),
                             MacPathArgument(arguments[1]).c_str(),
                             options.count("--update") != 0 ? kInstallUpdate : kInstallStandard);
    return true;
}

bool InstallObjectCommand(Invocation &run)
{
    OptionValues options;
    std::vector<std::string> arguments;
    if (!ParseCommandArgs(run, {}, 2, options, arguments))
        return false;
    // The destination is cleared first: a volume's root is refused as delete-file refuses it.
    const std::string destPath = MacPathArgument(arguments[1]);
    if (!NotAVolumeRoot(run, destPath))
        return false;
    CFStringRef source = NewString(MacPathArgument(arguments[0]));
    CFStringRef dest = NewString(destPath);
    run.result = InstallObject(run.block, source, dest);
    if (source != nullptr)
        CFRelease(source);
    if (dest != nullptr)
        CFRelease(dest);
    return true;
}

bool MarkCommand(Invocation &run)
{
    OptionValues options;
    std::vector<std::string> arguments;
    if (!ParseCommandArgs(run, {}, 1, options, arguments))
        return false;
    run.result = z_SetDateAndPermissionObjects(run.block, MacPathArgument(arguments[0]).c_str());
    return true;
}

bool SizeCommand(Invocation &run)
{
    OptionValues options;
    std::vector<std::string> arguments;
    if (!ParseCommandArgs(run, {}, 1, options, arguments))
        return false;
    run.outputs["size"] = GetObjectSize(MacPathArgument(arguments[0]).c_str());
    // The size is the whole answer: run.result is not set here, and this flag makes main exit with
    // 0 regardless of it.
    run.successWhenRun = true;
    return true;
}

// The values of set-versions: those of --values FILE (a dictionary), then each KEY=VALUE as
// strings. Null with a reason when they cannot be had.
CFMutableDictionaryRef NewValues(const OptionValues &options, const std::vector<std::string> &pairs,
                                 std::string &reason)
{
    CFMutableDictionaryRef values = nullptr;
    auto file = options.find("--values");
    if (file != options.end()) {
        CFPropertyListRef list = nullptr;
        const std::string path = MacPathArgument(file->second.back());
        // The type test runs only after a successful read, by short-circuit. A list that was read
        // but is, say, an array still has to be released on this path.
        if (z_GetPropertyList(path.c_str(), &list) != noErr ||
            CFGetTypeID(list) != CFDictionaryGetTypeID()) {
            reason = "--values " + file->second.back() + " is not a property-list dictionary";
            if (list != nullptr)
                CFRelease(list);
            return nullptr;
        }
        // The copy retains the keys and values it takes over, so the parsed list can be released
        // right after it.
        values = CFDictionaryCreateMutableCopy(nullptr, 0, (CFDictionaryRef)list);
        CFRelease(list);
    } else {
        values = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                           &kCFTypeDictionaryValueCallBacks);
    }
    // Pairs come after the file, so a KEY=VALUE replaces the file's entry of the same key, and of
    // two pairs with one key the later wins.
    for (const std::string &pair : pairs) {
        // The first equals sign splits the pair: A=b=c gives key A and value b=c, A= gives an
        // empty string, and =x is refused for want of a key.
        size_t equals = pair.find('=');
        if (equals == std::string::npos || equals == 0) {
            reason = "expected KEY=VALUE, got " + pair;
            CFRelease(values);
            return nullptr;
        }
        CFStringRef key = NewString(pair.substr(0, equals));
        CFStringRef value = NewString(pair.substr(equals + 1));
        if (key != nullptr && value != nullptr)
            CFDictionarySetValue(values, key, value);
        if (key != nullptr)
            CFRelease(key);
        if (value != nullptr)
            CFRelease(value);
    }
    return values;
}

bool SetVersionsCommand(Invocation &run)
{
    // PLIST and any number of KEY=VALUE.
    size_t positionals = 0;
    // ParseCommandArgs wants an exact number of positionals, so they are counted first by its own
    // rules. For PLIST A=1 --values f B=2 the count is 3: the option's value f is stepped over.
    for (size_t i = 0; i < run.args.size(); ++i) {
        const std::string &arg = run.args[i];
        if (arg == "--values") {
            ++i;
        } else if (arg == "--") {
            positionals += run.args.size() - i - 1;
            break;
        } else if (arg.size() <= 1 || arg[0] != '-') {
            ++positionals;
        }
    }
    OptionValues options;
    std::vector<std::string> arguments;
    // With no positional, 1 is asked for, so the parser fails with a usage error and
    // arguments.begin() + 1 below is valid. An unknown option is left out of the count and refused
    // here.
    if (!ParseCommandArgs(run, {{"--values", true}}, positionals < 1 ? 1 : positionals, options,
                          arguments))
        return false;
    std::vector<std::string> pairs(arguments.begin() + 1, arguments.end());
    // A failure's reason lands in usageError, so a malformed pair or an unusable values file
    // counts as bad usage and SetVersions is not called.
    CFMutableDictionaryRef values = NewValues(options, pairs, run.usageError);
    if (values == nullptr)
        return false;
    CFStringRef path = NewString(MacPathArgument(arguments[0]));
    run.result = SetVersions(run.block, path, values);
    if (path != nullptr)
        CFRelease(path);
    CFRelease(values);
    return true;
}

bool RunCommand(Invocation &run)
{
    OptionValues options;
    std::vector<std::string> arguments;
    if (!ParseCommandArgs(run, {{"--dry-run", false}}, 1, options, arguments))
        return false;
    if (!IsSettingsListName(arguments[0])) {
        run.usageError = "LIST is install, uninstall or set-versions, not " + arguments[0];
        return false;
    }
    ListRun listRun;
    listRun.dryRun = options.count("--dry-run") != 0;
    run.result = RunSettingsList(run.block, arguments[0], run.options.variables, listRun);
    run.reason = listRun.reason;
    run.outputs["list"] = listRun.list;
    Json entries = Json::array();
    // A dry run's entries carry wouldDo, in the JSON and as a printed line; a real run's carry the
    // entry's result instead.
    for (const ListEntryResult &entry : listRun.entries) {
        Json item = {{"index", entry.index}, {"operation", entry.operation}};
        if (listRun.dryRun) {
            item["wouldDo"] = entry.wouldDo;
            run.printout += "entry " + std::to_string(entry.index) + ": " + entry.wouldDo + "\n";
        } else {
            item["result"] = entry.result;
        }
        entries.push_back(item);
    }
    if (listRun.dryRun)
        run.outputs["dryRun"] = true;
    run.outputs["entries"] = entries;
    return true;
}

const Command kCommands[] = {
    {"install", InstallCommand, "SOURCE INSTALL_FOLDER [--update]"},
    {"install-object", InstallObjectCommand, "SOURCE DEST"},
    {"mark", MarkCommand, "PATH"},
    {"set-versions", SetVersionsCommand, "PLIST KEY=VALUE... [--values FILE]"},
    {"size", SizeCommand, "PATH"},
    {"uninstall", UninstallCommand, "SOURCE INSTALL_FOLDER"},
    {"delete-file", DeleteFileCommand, "PATH [--keep-newer]"},
    {"run", RunCommand, "install|uninstall|set-versions [--dry-run]"},
};

} // namespace

// The count follows from the array's size, so a new row needs no other change here.
const CommandTable kInstallCommands = {kCommands, sizeof kCommands / sizeof kCommands[0]};

} // namespace fs
