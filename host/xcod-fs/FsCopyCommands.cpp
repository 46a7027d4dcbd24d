// xcod-fs commands of the copy engine: copy (FSCopyObject) and delete (FSDeleteObjects).
#include "FsCommands.h"

#include "FSCopyObject.h"

#include <cstdio>

namespace fs
{

namespace
{

bool DeleteCommand(Invocation &run)
{
    std::map<std::string, std::vector<std::string>> options;
    std::vector<std::string> arguments;
    if (!ParseCommandArgs(run, {}, 1, options, arguments))
        return false;
    FSRef ref;
    run.result = RefFromPath(MacPathArgument(arguments[0]), ref);
    if (run.result != noErr) {
        fprintf(stderr, "xcod-fs: delete: no object at %s\n", arguments[0].c_str());
        return true;
    }
    run.result = FSDeleteObjects(&ref);
    return true;
}

bool CopyCommand(Invocation &run)
{
    std::map<std::string, std::vector<std::string>> options;
    std::vector<std::string> arguments;
    if (!ParseCommandArgs(run, {}, 2, options, arguments))
        return false;
    fprintf(stderr, "xcod-fs: copy: the copy engine is not part of this build yet\n");
    run.result = unimpErr;
    run.outputs["newObject"] = nullptr;
    return true;
}

const Command kCommands[] = {
    {"copy", CopyCommand,
     "SOURCE DEST_FOLDER [--dupe standard|replace|rename] [--name NAME] [--max-levels N] "
     "[--which-info MASK] [--want-spec] [--want-name] [--filter log|fail-at=N:CODE]"},
    {"delete", DeleteCommand, "PATH"},
};

} // namespace

const CommandTable kCopyCommands = {kCommands, sizeof kCommands / sizeof kCommands[0]};

} // namespace fs
