// The settings lists: each entry checked for its keys and their types before any runs, then
// run in order with installer variables put into its paths and its Source kept inside the
// installer folder.
#include "FsSettingsLists.h"
#include "FsCommands.h"

#include "ZI_Install.h"
#include "ZI_InstallObject.h"
#include "ZI_InstallerSettings.h"
#include "ZI_Paths.h"
#include "ZI_Uninstall.h"
#include "ZI_Versions.h"

#include <CoreFoundation/CoreFoundation.h>
#include <posix/XcodPaths.h>
#include <posix/XcodPosix.h>

#include <limits.h>
#include <filesystem>
#include <string.h>
#include <map>
#include <set>
#include <sys/stat.h>

namespace fs
{
namespace
{

// The install list yields InstallFile or InstallObject, the uninstall list UninstallFile or
// DeleteFile, and the set-versions list SetVersions.
enum class Op { InstallFile, InstallObject, UninstallFile, DeleteFile, SetVersions };

const char *OpName(Op op)
{
    switch (op) {
    case Op::InstallFile:
        return "InstallFile";
    case Op::InstallObject:
        return "InstallObject";
    case Op::UninstallFile:
        return "UninstallFile";
    case Op::DeleteFile:
        return "DeleteFile";
    case Op::SetVersions:
        return "SetVersions";
    }
    return "";
}

// One list entry. The fields its operation does not use stay empty, and ResolveEntry takes an
// empty path as "not given". The paths hold the list's own text until ResolveEntry replaces them
// with resolved ones.
struct Entry {
    Op op = Op::InstallFile;
    std::string source, destination, path;
    SInt32 mode = kInstallStandard;
    CFDictionaryRef values = nullptr; // borrowed from the list
};

// Ties the name a caller gives to the selector that locates the list and picks its entry reader in
// ReadEntries, and to the file name used in messages.
struct ListKind {
    const char *name;
    UInt32 selector;
    const char *file;
};

const ListKind kLists[] = {
    {"install", kSettingInstallFilesList, "InstallFilesList.plist"},
    {"uninstall", kSettingUninstallFilesList, "UninstallFilesList.plist"},
    {"set-versions", kSettingSetVersionFilesList, "SetVersionFilesList.plist"},
};

std::string Text(CFStringRef string)
{
    CFIndex length = CFStringGetLength(string);
    // Sized for the longest UTF-8 form the string could take plus the terminator, then cut below
    // to the length really used.
    std::string out((size_t)CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8) + 1,
                    '\0');
    if (!CFStringGetCString(string, out.data(), (CFIndex)out.size(), kCFStringEncodingUTF8))
        return std::string();
    out.resize(strlen(out.c_str()));
    return out;
}

// One entry's dictionary, read into text keys; the reason names what is wrong.
class EntryReader
{
  public:
    // Notes each key of the entry at the start; the reads below mark the keys they ask for, and
    // Finish compares the two sets. The dictionary is not retained and must outlive the reader.
    EntryReader(CFDictionaryRef dict) : dict_(dict)
    {
        CFIndex count = CFDictionaryGetCount(dict);
        std::vector<const void *> keys((size_t)count);
        CFDictionaryGetKeysAndValues(dict, keys.data(), nullptr);
        for (const void *key : keys) {
            if (CFGetTypeID(key) != CFStringGetTypeID()) {
                reason_ = "a key is not a string";
                continue;
            }
            present_.insert(Text((CFStringRef)key));
        }
    }
    bool Has(const char *key) const { return present_.count(key) != 0; }
    // The string under key into out; a missing key is an error only when required.
    bool String(const char *key, bool required, std::string &out)
    {
        // Marked as used before the lookup, so a key with a wrong type is still a known key.
        used_.insert(key);
        CFTypeRef value = Value(key);
        if (value == nullptr) {
            if (required)
                Fail(std::string("'") + key + "' is missing");
            // `out` is left as it was, which is how ReadInstallEntry's preset method survives when
            // the key is missing.
            return false;
        }
        if (CFGetTypeID(value) != CFStringGetTypeID()) {
            Fail(std::string("'") + key + "' is not a string");
            return false;
        }
        out = Text((CFStringRef)value);
        // An empty string is recorded as a failure although the call returns true: the verdict on
        // an entry is the reason from Finish, not this return value. Text also gives an empty
        // string for one it cannot convert.
        if (out.empty())
            Fail(std::string("'") + key + "' is empty");
        return true;
    }
    // The returned dictionary is borrowed from the entry and stays valid as long as the list does.
    CFDictionaryRef Dictionary(const char *key)
    {
        used_.insert(key);
        CFTypeRef value = Value(key);
        if (value == nullptr)
            Fail(std::string("'") + key + "' is missing");
        else if (CFGetTypeID(value) != CFDictionaryGetTypeID())
            Fail(std::string("'") + key + "' is not a dictionary");
        else
            return (CFDictionaryRef)value;
        return nullptr;
    }
    void Fail(const std::string &reason)
    {
        // The first failure is kept, so the order of checks in the entry readers decides which
        // reason is shown.
        if (reason_.empty())
            reason_ = reason;
    }
    // The reason, with any key that no rule read named as unknown.
    const std::string &Finish()
    {
        // A misspelled optional key would otherwise be ignored silently: "Mod" in place of "Mode"
        // ends as "unknown key 'Mod'". The set is sorted, so of several unknown keys the first in
        // byte order is named.
        for (const std::string &key : present_)
            if (used_.count(key) == 0)
                Fail("unknown key '" + key + "'");
        return reason_;
    }

  private:
    CFTypeRef Value(const char *key)
    {
        CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
        CFTypeRef value = k != nullptr ? CFDictionaryGetValue(dict_, k) : nullptr;
        if (k != nullptr)
            CFRelease(k);
        // Still owned by the dictionary; the key string made for the lookup was the one thing to
        // release.
        return value;
    }
    CFDictionaryRef dict_;
    std::set<std::string> present_, used_;
    std::string reason_;
};

std::string ReadInstallEntry(EntryReader &r, Entry &e)
{
    r.String("Source", true, e.source);
    r.String("Destination", true, e.destination);
    // The preset makes InstallFile the operation of an entry without a Method.
    std::string method = "InstallFile", mode;
    r.String("Method", false, method);
    bool hasMode = r.String("Mode", false, mode);
    if (method == "InstallObject")
        e.op = Op::InstallObject;
    else if (method != "InstallFile")
        r.Fail("'Method' is neither InstallFile nor InstallObject");
    // Any Mode beside InstallObject is refused, even "standard", which would change nothing.
    if (hasMode && e.op == Op::InstallObject)
        r.Fail("'Mode' is for InstallFile only");
    else if (hasMode && mode == "update")
        e.mode = kInstallUpdate;
    else if (hasMode && mode != "standard")
        r.Fail("'Mode' is neither standard nor update");
    // Finish has to come after all reads, since a key not yet asked for would be reported as
    // unknown.
    return r.Finish();
}

std::string ReadUninstallEntry(EntryReader &r, Entry &e)
{
    // The mere presence of Path decides the operation, whatever its type; a Path that is not a
    // string then fails in the read below.
    if (r.Has("Path")) {
        e.op = Op::DeleteFile;
        r.String("Path", true, e.path);
        if (r.Has("Source") || r.Has("Destination"))
            r.Fail("'Path' goes alone, without 'Source' or 'Destination'");
        r.String("Source", false, e.source);
        r.String("Destination", false, e.destination);
    } else {
        e.op = Op::UninstallFile;
        // Checked before the two required reads so that an entry with none of the three keys gets
        // this wording. With Destination alone, the reason is that 'Source' is missing.
        if (!r.Has("Source") && !r.Has("Destination"))
            r.Fail("neither 'Path' nor 'Source' and 'Destination'");
        r.String("Source", true, e.source);
        r.String("Destination", true, e.destination);
    }
    return r.Finish();
}

std::string ReadSetVersionsEntry(EntryReader &r, Entry &e)
{
    e.op = Op::SetVersions;
    r.String("Path", true, e.path);
    // What the dictionary holds is not checked here; it goes to SetVersions as it is.
    e.values = r.Dictionary("Values");
    return r.Finish();
}

// "$(NAME)" replaced by the variable's value. False (the reason set) for a variable not set or
// a "$(" without its ")".
bool Substitute(const std::string &in, const std::map<std::string, std::string> &variables,
                std::string &out, std::string &reason)
{
    out.clear();
    // One pass from left to right: an inserted value is not scanned again, so a "$(" inside it
    // stays as text. With NAME set to Foo, "/Library/$(NAME)/x" meets "$(" at 9, closes at 15,
    // adds "Foo" and goes on at 16.
    for (size_t i = 0; i < in.size();) {
        // A '$' without a '(' after it is an ordinary character and is copied.
        if (in.compare(i, 2, "$(") != 0) {
            out += in[i++];
            continue;
        }
        size_t close = in.find(')', i + 2);
        if (close == std::string::npos) {
            reason = "'$(' without ')' in " + in;
            return false;
        }
        std::string name = in.substr(i + 2, close - i - 2);
        auto found = variables.find(name);
        if (found == variables.end()) {
            reason = "the installer variable '" + name + "' is not set";
            return false;
        }
        out += found->second;
        i = close + 1;
    }
    return true;
}

// The host path a Mac path's object lies at now, links resolved as the layer resolves them.
bool HostPathOf(const std::string &path, std::string &out)
{
    std::vector<char> buffer(PATH_MAX * 2);
    if (XPHostPath(path.c_str(), buffer.data(), buffer.size()) != 0)
        return false;
    out = buffer.data();
    return true;
}

// Whether `relative` stays inside `folder`: not absolute, no "..", and no symbolic link on the
// way (at any component that exists) leading out of it.
bool InsideFolder(const std::string &folder, const std::string &relative, std::string &reason)
{
    if (relative[0] == '/') {
        reason = "'Source' is an absolute path: it must lie below the installer folder";
        return false;
    }
    // The folder is resolved as well, so that an installer folder itself reached through a link is
    // compared in the same form as the paths below it.
    std::string folderHost;
    if (!HostPathOf(folder, folderHost)) {
        reason = "the installer folder cannot be resolved";
        return false;
    }
    std::string walked = folder;
    // Takes one component per turn. For "Files/Tool" the slash is at 5, the next turn starts at 6
    // and ends at the length 10, and i = 11 then ends the loop.
    for (size_t i = 0; i <= relative.size();) {
        size_t j = relative.find('/', i);
        if (j == std::string::npos)
            j = relative.size();
        std::string component = relative.substr(i, j - i);
        i = j + 1;
        // Doubled or trailing slashes give empty components; like "." they stay in the same
        // folder.
        if (component.empty() || component == ".")
            continue;
        // Refused by its text alone, even where it would lead back inside, as in "a/../b".
        if (component == "..") {
            reason = "'Source' holds '..': it must lie below the installer folder";
            return false;
        }
        walked += "/" + component;
        struct stat st;
        // Looks at the component itself without following it, so a link whose target is gone still
        // counts as existing and goes on to the check below.
        if (XPLstat(walked.c_str(), &st) != 0)
            return true; // what does not exist cannot lead anywhere; the operation says so
        std::string host;
        // The '/' belongs to the compared prefix: with "/x/App" as the folder, "/x/App/f" passes
        // and "/x/App2/f" does not.
        if (!HostPathOf(walked, host) ||
            host.compare(0, folderHost.size() + 1, folderHost + "/") != 0) {
            reason = "'Source' leads outside the installer folder through a symbolic link";
            return false;
        }
    }
    return true;
}

// Whether every symbolic link inside the Source folder leads somewhere inside the installer
// folder: InstallFile follows them, and would install what lies outside.
bool LinksStayInside(const std::string &folder, const std::string &source, std::string &reason)
{
    std::string folderHost, sourceHost;
    if (!HostPathOf(folder, folderHost) || !HostPathOf(source, sourceHost))
        return true; // what does not exist cannot lead anywhere; the operation says so
    std::error_code ec;
    // The iterator lists links to folders but does not descend into them, so links that form a
    // circle cannot keep the walk going. The error code arguments keep file system errors from
    // being thrown.
    std::filesystem::recursive_directory_iterator it(sourceHost, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (!it->is_symlink(ec))
            continue;
        // Cutting off the host folder leaves a part such as "/sub/link". Put behind the Mac path
        // of the Source, it can be resolved by the same layer that the operations use.
        const std::string inside = it->path().string().substr(sourceHost.size());
        std::string host;
        if (HostPathOf(source + inside, host) &&
            host.compare(0, folderHost.size() + 1, folderHost + "/") != 0) {
            reason = "'Source' holds a symbolic link that leads outside the installer folder: " +
                     source.substr(folder.size() + 1) + inside;
            // ResolveEntry has put the installer folder and a '/' before the Source; dropping both
            // shows the path as the list gives it, with its variables filled in.
            return false;
        }
    }
    return true;
}

// The caller releases the result, which can be null, for instance for bytes that are not valid
// UTF-8; RunEntry turns that into -100.
CFStringRef NewString(const std::string &text)
{
    return CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
}

// An entry's paths with the variables put in and checked: a Source made a path below the installer
// folder. False (the reason set) for what would refuse the entry.
bool ResolveEntry(Entry &e, const std::string &installer,
                  const std::map<std::string, std::string> &variables, std::string &reason,
                  const ListPathGate &gate)
{
    // All work is done on copies and stored at the end, so a refused entry keeps the paths it was
    // read with.
    std::string source, destination, path;
    if (!Substitute(e.source, variables, source, reason) ||
        !Substitute(e.destination, variables, destination, reason) ||
        !Substitute(e.path, variables, path, reason))
        return false;
    // Destinations and installed items are Mac paths: a relative one would name a host path.
    const char *relative = !destination.empty() && destination[0] != '/' ? "Destination"
                           : !path.empty() && path[0] != '/'             ? "Path"
                                                                         : nullptr;
    if (relative != nullptr) {
        reason = std::string("'") + relative + "' is not an absolute Mac path";
        return false;
    }
    // As delete-file, no entry empties a whole volume (InstallObject clears its destination).
    if ((e.op == Op::DeleteFile && IsVolumeRoot(path)) ||
        (e.op == Op::InstallObject && IsVolumeRoot(destination))) {
        reason = std::string(e.op == Op::DeleteFile ? "'Path' " + path
                                                    : "'Destination' " + destination) +
                 " is a volume's root: it is not deleted";
        return false;
    }
    if (gate) {
        // InstallFile and UninstallFile touch an item named after the Source's last component:
        // "Files/Tool.app" with "/Applications" gives "/Applications/Tool.app". Without a '/',
        // find_last_of gives npos, and npos + 1 wraps to 0, so the whole Source is the name.
        const std::string item =
            e.op == Op::InstallFile || e.op == Op::UninstallFile
                ? destination + "/" + source.substr(source.find_last_of('/') + 1)
                : "";
        // The gate is asked about each path that is given and sets the reason itself when it
        // declines one.
        for (const std::string &p : {destination, path, item})
            if (!p.empty() && !gate(p, reason))
                return false;
    }
    if (!source.empty()) {
        // Must run while the Source is still relative, because the next step makes it absolute and
        // InsideFolder refuses absolute paths.
        if (!InsideFolder(installer, source, reason))
            return false;
        source = installer + "/" + source;
        if (e.op == Op::InstallFile && !LinksStayInside(installer, source, reason))
            return false;
    }
    e.source = source;
    e.destination = destination;
    e.path = path;
    return true;
}

// What a resolved entry does, in one line.
std::string EntryWouldDo(const Entry &e)
{
    // Serves both a dry run's report and the reason of a failed entry. It shows the fields as they
    // are, so ResolveEntry has to come first if the final paths are wanted.
    switch (e.op) {
    case Op::InstallFile:
        return "InstallFile " + e.source + " into " + e.destination +
               (e.mode == kInstallStandard ? "" : " (update)");
    case Op::InstallObject:
        return "InstallObject " + e.source + " as " + e.destination;
    case Op::UninstallFile:
        return "UninstallFile " + e.source + " from " + e.destination;
    case Op::DeleteFile:
        return "DeleteFile " + e.path;
    case Op::SetVersions:
        return "SetVersions " + e.path + " (" +
               std::to_string(e.values != nullptr ? CFDictionaryGetCount(e.values) : 0) +
               " values)";
    }
    return "";
}

// Runs a resolved entry of the installer folder `installer`.
SInt32 RunEntry(XCodParamBlock *block, const Entry &e, const std::string &installer)
{
    const std::string &source = e.source, &destination = e.destination, &path = e.path;
    switch (e.op) {
    case Op::InstallFile:
        // The lists' sources may change while the walk runs: each link is checked as followed.
        return InstallFileWithin(block, source.c_str(), destination.c_str(), e.mode,
                                 installer.c_str());
    case Op::InstallObject: {
        CFStringRef s = NewString(source), d = NewString(destination);
        // A string that could not be made gives -100 without calling the operation, and whichever
        // of the two does exist is still released.
        SInt32 result = s != nullptr && d != nullptr ? InstallObject(block, s, d) : -100;
        if (s != nullptr)
            CFRelease(s);
        if (d != nullptr)
            CFRelease(d);
        return result;
    }
    case Op::UninstallFile:
        return UninstallFile(block, source.c_str(), destination.c_str());
    case Op::DeleteFile:
        return DeleteFile(block, path.c_str(), false, nullptr);
    case Op::SetVersions: {
        CFStringRef p = NewString(path);
        SInt32 result = p != nullptr ? SetVersions(block, p, e.values) : -100;
        if (p != nullptr)
            CFRelease(p);
        return result;
    }
    }
    return -100;
}

// Reads every entry of the list; false (the reason set) at the first that is malformed.
bool ReadEntries(CFPropertyListRef list, const ListKind &kind, std::vector<Entry> &entries,
                 std::string &reason)
{
    if (CFGetTypeID(list) != CFArrayGetTypeID()) {
        reason = std::string(kind.file) + ": the top level is not an array";
        return false;
    }
    CFArrayRef array = (CFArrayRef)list;
    // Entries are counted from 0 in messages, the same index that RunSettingsList and
    // ReadSettingsListTargets report.
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
        CFTypeRef item = CFArrayGetValueAtIndex(array, i);
        std::string why;
        Entry e;
        if (CFGetTypeID(item) != CFDictionaryGetTypeID()) {
            why = "not a dictionary";
        } else {
            // The reader is gone after this block. The entry keeps copies of its strings, but its
            // `values` still points into `list`, which must outlive the entries.
            EntryReader reader((CFDictionaryRef)item);
            if (kind.selector == kSettingInstallFilesList)
                why = ReadInstallEntry(reader, e);
            else if (kind.selector == kSettingUninstallFilesList)
                why = ReadUninstallEntry(reader, e);
            else
                why = ReadSetVersionsEntry(reader, e);
        }
        if (!why.empty()) {
            // The entries read before the malformed one remain in the vector, so callers have to
            // heed the return value before using them.
            reason = std::string(kind.file) + ", entry " + std::to_string(i) + ": " + why;
            return false;
        }
        entries.push_back(e);
    }
    return true;
}

} // namespace

bool IsSettingsListName(const std::string &name)
{
    for (const ListKind &kind : kLists)
        if (name == kind.name)
            return true;
    return false;
}

// Reads and checks the form of the whole list before anything runs, then resolves and runs entry
// by entry. It stops at the first refusal or failure; what earlier entries did stays done, and
// later entries are not recorded in `run`.
SInt32 RunSettingsList(XCodParamBlock *block, const std::string &name,
                       const std::vector<std::pair<std::string, std::string>> &variables,
                       ListRun &run, const ListPathGate &gate)
{
    const ListKind *kind = nullptr;
    for (const ListKind &k : kLists)
        if (name == k.name)
            kind = &k;
    if (kind == nullptr) {
        run.reason = "no list named " + name + " (install, uninstall, set-versions)";
        return -100;
    }
    run.list = kind->file;

    char *buffer = ZI_NewPathBuffer();
    if (buffer == nullptr)
        return -100;
    // One buffer serves both calls, so the installer folder is copied out before the second call
    // writes the list's path over it.
    SInt32 result = GetInstallerParentDirPath(block, buffer);
    std::string installer = buffer;
    if (result == noErr)
        result = z_CreateFileListPath(block, kind->selector, buffer);
    std::string listPath = buffer;
    // Released as soon as both paths are copied, so none of the returns below has to think of it.
    ZI_DisposePathBuffer(buffer);
    if (result != noErr) {
        run.reason = std::string(kind->file) + ": the installer folder cannot be found";
        return result;
    }

    CFPropertyListRef list = nullptr;
    if (z_GetPropertyList(listPath.c_str(), &list) != noErr || list == nullptr) {
        // This stat serves the wording alone: it separates a list that is there but cannot be
        // parsed from one that does not exist.
        struct stat st;
        bool there = XPStat(listPath.c_str(), &st) == 0;
        run.reason = listPath + (there ? ": cannot be read as a property list"
                                       : ": No such file or directory (the installer folder " +
                                             installer + " has no such list; see --installer-app)");
        return -100;
    }
    std::vector<Entry> entries;
    // A malformed list does not return here: the result keeps the loop from starting, and control
    // still reaches the release of the list.
    result = ReadEntries(list, *kind, entries, run.reason) ? noErr : -100;

    // For a variable given twice the later value wins: A=1 followed by A=2 leaves 2.
    std::map<std::string, std::string> values;
    for (const auto &[n, v] : variables)
        values[n] = v;
    // Each entry's variables and paths are checked before it runs (a dry run checks them all
    // and runs nothing).
    for (size_t i = 0; result == noErr && i < entries.size(); ++i) {
        std::string why;
        const std::string at = std::string(kind->file) + ", entry " + std::to_string(i) + ": ";
        // Resolved directly before running, so the link checks of an entry see the folders as the
        // entries before it left them. In a dry run nothing has changed in between.
        if (!ResolveEntry(entries[i], installer, values, why, gate)) {
            result = -100;
            run.entries.push_back({i, OpName(entries[i].op), result, "refused: " + why});
            run.reason = at + why;
        } else if (run.dryRun) {
            run.entries.push_back({i, OpName(entries[i].op), noErr, EntryWouldDo(entries[i])});
        } else {
            result = RunEntry(block, entries[i], installer);
            run.entries.push_back({i, OpName(entries[i].op), result, ""});
            // A code without a known cause leaves the reason empty, and the caller then has the
            // result number in the entry's record.
            if (result != noErr && *ResultCause(result) != '\0')
                run.reason = at + EntryWouldDo(entries[i]) + ": " + ResultCause(result);
        }
    }
    CFRelease(list); // the entries' Values are borrowed from it
    return result;
}

// Tells what each entry would act on without running it. Only the variables are put in: the gate,
// the volume root test and the link checks belong to ResolveEntry and are not applied here.
bool ReadSettingsListTargets(XCodParamBlock *block, const std::string &name,
                             const std::vector<std::pair<std::string, std::string>> &variables,
                             std::vector<ListTarget> &targets, std::string &reason)
{
    const ListKind *kind = nullptr;
    for (const ListKind &k : kLists)
        if (name == k.name)
            kind = &k;
    char *buffer = kind != nullptr ? ZI_NewPathBuffer() : nullptr;
    if (buffer == nullptr) {
        reason = "no list named " + name;
        return false;
    }
    SInt32 result = z_CreateFileListPath(block, kind->selector, buffer);
    std::string listPath = buffer;
    ZI_DisposePathBuffer(buffer);
    CFPropertyListRef list = nullptr;
    // The order matters: the list is read only when its path could be made, and the null test
    // comes after the call that fills `list`.
    if (result != noErr || z_GetPropertyList(listPath.c_str(), &list) != noErr || list == nullptr) {
        reason = std::string(kind->file) + ": cannot be read as a property list";
        return false;
    }
    std::vector<Entry> entries;
    bool read = ReadEntries(list, *kind, entries, reason);
    std::map<std::string, std::string> values;
    for (const auto &[n, v] : variables)
        values[n] = v;
    // With a malformed list no targets are added at all, even for the well-formed entries before
    // the bad one, and the list is still released below.
    for (size_t i = 0; read && i < entries.size(); ++i) {
        const Entry &e = entries[i];
        std::string source, destination, path, why;
        std::string target;
        // An entry with an unset variable is still listed, with an empty target; the reason in
        // `why` is not passed on.
        if (Substitute(e.source, values, source, why) &&
            Substitute(e.destination, values, destination, why) &&
            Substitute(e.path, values, path, why)) {
            // Taken after substitution, so a variable may supply the name. "Files/$(APP)" with APP
            // set to Tool.app and the destination "/Applications" gives the target
            // "/Applications/Tool.app".
            std::string name = source.substr(source.find_last_of('/') + 1);
            target = e.op == Op::InstallFile || e.op == Op::UninstallFile ? destination + "/" + name
                     : e.op == Op::InstallObject                          ? destination
                                                                          : path;
        }
        // The Source is given as the list writes it, variables unreplaced, while the target has
        // them filled in. Targets are appended to what the caller's vector already holds.
        targets.push_back({i, OpName(e.op), e.source, target});
    }
    CFRelease(list);
    return read;
}

} // namespace fs
