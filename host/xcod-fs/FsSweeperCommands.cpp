// xcod-fs commands of sweeper's launch utilities and uninstall procedure, and of the common
// library's message sheet: start-status-keeper, launch, find-process, add-login-item,
// uninstall-maker-folder, message-sheet.
#include "FsCommands.h"

#include "AppLaunch.h"
#include "OrmelDirUninstall.h"
#include "StatusKeeper.h"
#include "ZI_MessageSheet.h"

namespace fs
{

namespace
{

// The one application argument as a Mac path, and whether --hide was given; false for bad usage.
bool AppArgument(Invocation &run, bool takesHide, std::string &app, bool &hide)
{
    // Only the one application argument and, where the command takes it, --hide are accepted. The
    // outputs app and hide are written only on success, so a caller that left them unset has to
    // return on false before reading either.
    std::map<std::string, std::vector<std::string>> options;
    std::vector<std::string> arguments;
    std::vector<OptionSpec> specs;
    // Listed only for commands that take it; launch and find-process hand the parser an empty
    // option list.
    if (takesHide)
        specs.push_back({"--hide", false});
    // The 1 is the number of arguments asked for, and reading arguments[0] below depends on it.
    if (!ParseCommandArgs(run, specs, 1, options, arguments))
        return false;
    app = MacPathArgument(arguments[0]);
    hide = options.count("--hide") != 0;
    return true;
}

bool StartStatusKeeperCommand(Invocation &run)
{
    std::string app;
    bool hide;
    if (!AppArgument(run, true, app, hide))
        return false;
    // The handler returns true once the call has been made, whatever came of it; success or
    // failure travels in run.result.
    run.result = macutil_StartStatusKeeper(app.c_str(), hide ? 1 : 0);
    return true;
}

bool AddLoginItemCommand(Invocation &run)
{
    std::string app;
    bool hide;
    if (!AppArgument(run, true, app, hide))
        return false;
    run.result = macutil_LoginPrefAppendAndLaunch(app.c_str(), hide ? 1 : 0);
    return true;
}

bool LaunchCommand(Invocation &run)
{
    std::string app;
    bool hide;
    if (!AppArgument(run, false, app, hide))
        return false;
    run.result = macutil_LaunchApplication(app.c_str());
    return true;
}

bool FindProcessCommand(Invocation &run)
{
    std::string app;
    bool hide;
    if (!AppArgument(run, false, app, hide))
        return false;
    // The answer goes into the outputs and run.result is left alone, so successWhenRun is set to
    // make a search that finds nothing still count as a successful run.
    run.outputs["found"] = static_cast<bool>(SearchStatusKeeperProcess(app.c_str()));
    run.successWhenRun = true;
    return true;
}

bool UninstallMakerFolderCommand(Invocation &run)
{
    std::map<std::string, std::vector<std::string>> options;
    std::vector<std::string> arguments;
    // Nothing is taken from the arguments, but the parse still runs with a count of 0 and no
    // options.
    if (!ParseCommandArgs(run, {}, 0, options, arguments))
        return false;
    run.result = OrmelDirUninstallProc(run.block);
    return true;
}

// A handler that passes every event on: the sheet's loop is never ended.
OSStatus NeverQuits(EventHandlerCallRef, EventRef, void *)
{
    // This result tells the Carbon event dispatcher to go on to the next handler.
    return eventNotHandledErr;
}

bool MessageSheetCommand(Invocation &run)
{
    std::map<std::string, std::vector<std::string>> options;
    std::vector<std::string> arguments;
    if (!ParseCommandArgs(run, {{"--handler", true}}, 2, options, arguments))
        return false;
    // Null stands for both a missing --handler and the value "default"; only "never-quits"
    // replaces it.
    EventHandlerProcPtr handler = nullptr;
    if (auto it = options.find("--handler"); it != options.end()) {
        // The last value collected for the option is the one that counts.
        const std::string &which = it->second.back();
        if (which == "never-quits") {
            handler = NeverQuits;
        } else if (which != "default") {
            run.usageError = "--handler is default or never-quits, not " + which;
            return false;
        }
    }
    run.result = ShowMessageSheet(run.block, arguments[0].c_str(), arguments[1].c_str(), handler);
    return true;
}

// The usage texts are not derived from the handlers, so a change to the options or argument count
// that a handler parses has to be repeated here.
const Command kCommands[] = {
    {"start-status-keeper", StartStatusKeeperCommand, "APP [--hide]"},
    {"launch", LaunchCommand, "APP"},
    {"find-process", FindProcessCommand, "APP"},
    {"add-login-item", AddLoginItemCommand, "APP [--hide]"},
    {"uninstall-maker-folder", UninstallMakerFolderCommand,
     "(the install directory comes from --var InstallDir=...)"},
    {"message-sheet", MessageSheetCommand, "TITLE_KEY MESSAGE_KEY [--handler default|never-quits]"},
};

} // namespace

// The length is computed from the array, so a new row needs no count changed.
const CommandTable kSweeperCommands = {kCommands, sizeof kCommands / sizeof kCommands[0]};

} // namespace fs
