// The longer help of each command, printed by `xcod-fs COMMAND --help` below its usage line.
#include "FsCommands.h"

#include <cstring>

namespace fs
{

namespace
{

// Finds a command's extended help by name in a fixed table. main calls CommandHelp once it has
// found the command and seen --help or -h among its arguments, and prints the text between the
// usage line and a closing note on the common options. The table is separate from the command
// tables, so a command is tied to its text by its name alone.
struct Help {
    // Must equal the name in the command tables character for character, since the lookup is a
    // case-sensitive strcmp.
    const char *name;
    // Ends in a newline of its own: main prints it with fputs, which adds none, and the next line
    // of output would otherwise run on from it.
    const char *text;
};

// Row order matters only if a name appears twice, when the first row wins.
const Help kHelp[] = {
    {"copy", "Copies SOURCE (a file or a folder with everything in it) into DEST_FOLDER.\n"
             "  --dupe standard  an object of that name in DEST_FOLDER fails the copy (dupFNErr)\n"
             "  --dupe replace   DELETES the object already there first, with everything in it,\n"
             "                   then copies: a file of yours inside an existing folder of that\n"
             "                   name is gone. Unlike cp, rsync and ditto, nothing is merged.\n"
             "  --dupe rename    copies under a new name (\"NAME 1\", \"NAME 2\", ...)\n"
             "  --name NAME      the copy's name; --max-levels N how deep (0: all)\n"
             "  --which-info MASK catalog information to carry over; --want-spec, --want-name\n"
             "                   the filter is handed a spec or a name\n"
             "  --filter log     print one line per filter call; fail-at=N:CODE answer CODE at\n"
             "                   the Nth call\n"},
    {"delete", "Deletes PATH and everything below it. A symbolic link is deleted itself, as rm\n"
               "does; a volume's root is refused.\n"},
    {"uninstall", "Removes what installing SOURCE into INSTALL_FOLDER put there.\n"},
    {"delete-file", "Deletes the installed item PATH; --keep-newer keeps it when it is newer than\n"
                    "the stamp date. A missing PATH is no failure: nothing is done.\n"},
    {"install", "Installs SOURCE into INSTALL_FOLDER (which must exist), dating and marking what\n"
                "it puts down; --update keeps items there that are newer.\n"},
    {"install-object", "Installs SOURCE as DEST, its own path.\n"},
    {"mark", "Sets the stamp date and the installer's permissions on PATH and below.\n"},
    {"set-versions", "Writes KEY=VALUE pairs (strings) into the property-list file PLIST when it\n"
                     "carries the install stamp (--stamp-date, by default the build's date);\n"
                     "--values FILE takes the dictionary from a property-list file.\n"},
    {"size", "Prints the size of PATH and everything below it.\n"},
    {"plist", "Prints the property list FILE (XML, binary or the old text format) as a tree of\n"
              "\"key\" => value lines; --xml and --binary write it in that format to standard\n"
              "output instead; with --json the report carries the value as JSON.\n"},
    {"info",
     "Prints PATH's catalog information: kind, Finder type, creator and flags, node flags,\n"
     "locked, both forks' sizes, the dates and mode, each with where on Linux it is kept\n"
     "(an xattr, a double file \"._NAME\", the file's own times).\n"},
    {"run", "Runs the installer's settings list LIST (install, uninstall or set-versions), one\n"
            "operation per entry, stopping at the first that fails. --dry-run prints what each\n"
            "entry would do and checks every $(VAR) before anything runs.\n"},
};

} // namespace

// The result points at a string literal, so it stays valid for the whole run and must not be
// freed. The name must not be null, as strcmp reads it.
const char *CommandHelp(const char *name)
{
    for (const Help &help : kHelp) {
        if (strcmp(help.name, name) == 0)
            return help.text;
    }
    // Having no row is an accepted outcome: main then prints just the usage line and the closing
    // note.
    return nullptr;
}

} // namespace fs
