// xcod-fs commands of the copy engine: copy (FSCopyObject) and delete (FSDeleteObjects).
#include "FsCommands.h"

#include "FSCopyObject.h"

#include <CarbonCore/TextNormalize.h>
#include <CoreFoundation/CoreFoundation.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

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
    std::string path = MacPathArgument(arguments[0]);
    if (!NotAVolumeRoot(run, path))
        return false;
    FSRef ref;
    run.result = RefFromPath(path, ref, false);
    if (run.result != noErr) {
        run.reason =
            arguments[0] + ": " +
            (*ResultCause(run.result) != '\0' ? ResultCause(run.result) : "no object there");
        return true;
    }
    run.result = FSDeleteObjects(&ref);
    return true;
}

// UTF-16 to UTF-8, a lone surrogate as U+FFFD.
std::string Utf8(const HFSUniStr255 &name)
{
    std::string out;
    for (UInt16 i = 0; i < name.length; ++i) {
        UInt32 c = name.unicode[i];
        // A high surrogate counts as half of a pair only if a low one follows. The length test
        // comes first so that the last unit does not read past the name.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < name.length && name.unicode[i + 1] >= 0xDC00 &&
            name.unicode[i + 1] < 0xE000) {
            // Each half gives ten bits, and ++i consumes the low one. D83D DE00 becomes 0x10000 +
            // 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (name.unicode[++i] - 0xDC00);
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        // The ranges set the number of bytes, with six bits in each byte after the first: U+00E9
        // takes two, C3 A9, and U+1F600 takes four, F0 9F 98 80.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// UTF-8 to an HFSUniStr255; false for text that is not UTF-8 or longer than 255 units.
bool UniName(const std::string &text, HFSUniStr255 &name)
{
    CFStringRef string =
        CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8 *>(text.data()),
                                static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
    if (string == nullptr)
        return false;
    CFIndex length = CFStringGetLength(string);
    // The limit is in UTF-16 units, so a character outside the basic plane uses two of the 255. It
    // is tested before the copy because name.unicode has no room for more.
    bool fits = length <= 255;
    if (fits) {
        name.length = static_cast<UInt16>(length);
        CFStringGetCharacters(string, CFRangeMake(0, length), name.unicode);
    }
    // Released for a name that is too long as well, since the string is owned here either way.
    CFRelease(string);
    return fits;
}

// The signal (SIGINT or SIGTERM) that asked the running copy to stop; 0 while none has.
volatile sig_atomic_t gStopSignal = 0;

void NoteStopSignal(int signo)
{
    gStopSignal = signo;
}

// SIGINT and SIGTERM noted rather than ending the process while a copy runs, so that the copy
// ends through its own failure path; the former handlers come back when the object goes.
class StopSignals
{
  public:
    StopSignals()
    {
        gStopSignal = 0;
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = NoteStopSignal;
        sigemptyset(&action.sa_mask);
        // The layer's calls go on; the copy ends at its next object.
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, &oldInt_);
        sigaction(SIGTERM, &action, &oldTerm_);
    }
    ~StopSignals()
    {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
    }
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

  private:
    struct sigaction oldInt_, oldTerm_;
};

// A result code in plain words, for the line that names a failed item.
std::string Cause(OSErr err)
{
    static const struct {
        OSErr code;
        const char *text;
    } kCauses[] = {
        {dskFulErr, "No space left on device"},
        {ioErr, "Input/output error"},
        {fnfErr, "No such file or folder"},
        {dirNFErr, "No such folder"},
        {dupFNErr, "An object of that name is there already"},
        {permErr, "Operation not permitted"},
        {afpAccessDenied, "Permission denied"},
        {wrPermErr, "Permission denied"},
        {fLckdErr, "The object is locked"},
        {fBsyErr, "The object is busy"},
        {memFullErr, "Out of memory"},
        {errFSQuotaExceeded, "Disk quota exceeded"},
        {errFSNameTooLong, "The name is too long"},
        {userCanceledErr, "Canceled"},
        {unimpErr, "Not supported for an object of this kind"},
    };
    std::string text = "error " + std::to_string(err);
    for (const auto &cause : kCauses) {
        if (cause.code == err) {
            text = cause.text;
            break;
        }
    }
    const char *name = ResultName(err);
    return text + " (" + (*name != '\0' ? name : std::to_string(err)) + ")";
}

// What an object is when it is neither a file nor a folder: "" for those.
std::string SpecialKind(const FSRef &ref)
{
    FSCatalogInfo info;
    if (FSGetCatalogInfo(&ref, kFSCatInfoPermissions, &info, nullptr, nullptr, nullptr) != noErr)
        return "";
    switch (reinterpret_cast<const FSPermissionInfo *>(info.permissions)->mode & S_IFMT) {
    case S_IFIFO:
        return "named pipe: ";
    case S_IFSOCK:
        return "socket: ";
    case S_IFCHR:
        return "character device: ";
    case S_IFBLK:
        return "block device: ";
    default:
        return "";
    }
}

// Each object the copy failed to make, named on standard error with its cause as it happens.
void NameFailedItem(const FSRef *source, OSErr err, void *)
{
    if (err == userCanceledErr)
        return;
    std::string path = PathOfRef(*source);
    fprintf(stderr, "xcod-fs: copy: %s: %s%s\n", path.empty() ? "(an object)" : path.c_str(),
            SpecialKind(*source).c_str(), Cause(err).c_str());
}

// Without a filter a signal ends the copy here: userCanceledErr once one asked it to stop.
OSErr CancelOnSignal(void *)
{
    return gStopSignal != 0 ? static_cast<OSErr>(userCanceledErr) : static_cast<OSErr>(noErr);
}

// The copy's filter, given only when --filter asks for it: it logs each call (--filter log) and
// answers the status it was given (so that a failed item ends the copy with its failure), or the
// code of --filter fail-at=N:CODE at its Nth call, or userCanceledErr once a signal asked the copy
// to stop.
struct FilterState {
    // Controls printing only. Calls are recorded in any case, because their number drives failAt.
    bool log = false;
    long failAt = 0; // 0: never
    OSErr failCode = noErr;
    Json calls = Json::array();
};

OSErr ToolFilter(Boolean containerChanged, UInt32 currentLevel, SInt32 currentOSErr,
                 const FSCatalogInfo *, const FSRef *, const FSSpec *spec, const HFSUniStr255 *name,
                 void *yourDataPtr)
{
    FilterState &state = *static_cast<FilterState *>(yourDataPtr);
    if (gStopSignal != 0)
        return userCanceledErr;
    Json call = Json::object();
    call["level"] = currentLevel;
    call["status"] = currentOSErr;
    call["containerChanged"] = containerChanged != 0;
    call["name"] = name != nullptr ? Json(Utf8(*name)) : Json(nullptr);
    call["spec"] = spec != nullptr;
    state.calls.push_back(call);
    if (state.log)
        printf("filter -- level: %u, status: %d, containerChanged: %s, name: %s, spec: %s\n",
               static_cast<unsigned>(currentLevel), static_cast<int>(currentOSErr),
               containerChanged ? "yes" : "no", name != nullptr ? Utf8(*name).c_str() : "(none)",
               spec != nullptr ? "yes" : "no");
    if (state.failAt != 0 && static_cast<long>(state.calls.size()) == state.failAt)
        return state.failCode;
    return static_cast<OSErr>(currentOSErr);
}

bool CopyCommand(Invocation &run)
{
    std::map<std::string, std::vector<std::string>> options;
    std::vector<std::string> arguments;
    if (!ParseCommandArgs(run,
                          {{"--dupe", true},
                           {"--name", true},
                           {"--max-levels", true},
                           {"--which-info", true},
                           {"--want-spec", false},
                           {"--want-name", false},
                           {"--filter", true}},
                          2, options, arguments))
        return false;
    auto last = [&](const char *name) -> const std::string * {
        auto it = options.find(name);
        return it == options.end() ? nullptr : &it->second.back();
    };

    SInt32 dupeAction = kDupeActionStandard;
    if (const std::string *dupe = last("--dupe")) {
        if (*dupe == "replace")
            dupeAction = kDupeActionReplace;
        else if (*dupe == "rename")
            dupeAction = kDupeActionRename;
        else if (*dupe != "standard") {
            run.usageError = "--dupe: standard, replace or rename, not " + *dupe;
            return false;
        }
    }
    HFSUniStr255 newName;
    const std::string *nameText = last("--name");
    if (nameText != nullptr && !UniName(*nameText, newName)) {
        run.usageError = "--name: not UTF-8 or longer than 255 characters: " + *nameText;
        return false;
    }
    long long maxLevels = 0, whichInfo = 0;
    if (const std::string *text = last("--max-levels");
        text != nullptr && !ParseWholeNumber(*text, 0, 0xFFFFFFFFLL, maxLevels)) {
        run.usageError = "--max-levels: not a number in range: " + *text;
        return false;
    }
    if (const std::string *text = last("--which-info");
        text != nullptr && !ParseWholeNumber(*text, 0, 0xFFFFFFFFLL, whichInfo)) {
        run.usageError = "--which-info: not a number in range: " + *text;
        return false;
    }
    FilterState state;
    bool filter = false;
    if (auto it = options.find("--filter"); it != options.end()) {
        for (const std::string &kind : it->second) {
            long long n = 0, code = 0;
            size_t colon = kind.find(':');
            if (kind == "log") {
                state.log = true;
            } else if (kind.rfind("fail-at=", 0) == 0 && colon != std::string::npos &&
                       ParseWholeNumber(kind.substr(8, colon - 8), 1, 0x7FFFFFFF, n) &&
                       ParseWholeNumber(kind.substr(colon + 1), -32768, 32767, code)) {
                state.failAt = static_cast<long>(n);
                state.failCode = static_cast<OSErr>(code);
            } else {
                run.usageError = "--filter: log or fail-at=N:CODE, not " + kind;
                return false;
            }
            filter = true;
        }
    }

    run.outputs["newObject"] = nullptr;
    FSRef source, destDir;
    for (size_t i = 0; i < 2; ++i) {
        run.result = RefFromPath(MacPathArgument(arguments[i]), i == 0 ? source : destDir);
        if (run.result != noErr) {
            fprintf(stderr, "xcod-fs: copy: no object at %s\n", arguments[i].c_str());
            return true;
        }
    }
    // Where the copy goes, for the line that says what a signal left.
    HFSUniStr255 sourceName;
    if (nameText == nullptr &&
        FSGetCatalogInfo(&source, kFSCatInfoNone, nullptr, &sourceName, nullptr, nullptr) != noErr)
        sourceName.length = 0;
    // The name as the folder will hold it (bytes that are not UTF-8 included).
    std::string onDisk;
    if (nameText == nullptr && !xtext::NameToBytes(sourceName.unicode, sourceName.length, &onDisk))
        onDisk = Utf8(sourceName);
    const std::string target =
        PathOfRef(destDir) + "/" + (nameText != nullptr ? *nameText : onDisk);

    FSRef newObject;
    {
        StopSignals signals;
        SetCopyFailureProc(NameFailedItem, nullptr);
        SetCopyCancelProc(CancelOnSignal, nullptr);
        run.result = FSCopyObject(&source, &destDir, static_cast<UInt32>(maxLevels),
                                  static_cast<FSCatalogInfoBitmap>(whichInfo), dupeAction,
                                  nameText != nullptr ? &newName : nullptr,
                                  options.count("--want-spec") != 0,
                                  options.count("--want-name") != 0, filter ? ToolFilter : nullptr,
                                  filter ? &state : nullptr, &newObject, nullptr);
        SetCopyCancelProc(nullptr, nullptr);
        SetCopyFailureProc(nullptr, nullptr);
    }
    if (run.result == noErr)
        run.outputs["newObject"] = PathOfRef(newObject);
    if (filter)
        run.filterCalls = state.calls;
    if (gStopSignal != 0) {
        fflush(stdout);
        FSRef left;
        bool there = RefFromPath(target, left, false) == noErr;
        // "rename" may have numbered the name: the folder is all that is known then.
        const bool numbered = dupeAction == kDupeActionRename && run.result != noErr;
        const char *what = run.result == noErr ? "the copy was complete, at"
                           : numbered          ? "what was copied so far is left in"
                           : !there            ? "nothing was left at"
                           : dupeAction == kDupeActionReplace
                               ? "the object that was there is back, as it was, at"
                               : "what was copied so far is left at";
        fprintf(stderr, "xcod-fs: copy: stopped by %s: %s %s\n",
                gStopSignal == SIGINT ? "SIGINT" : "SIGTERM", what,
                numbered ? PathOfRef(destDir).c_str() : target.c_str());
        FSRef setAside;
        if (RefFromPath(PathOfRef(destDir) + "/.DeleteMe", setAside, false) == noErr)
            fprintf(stderr, "xcod-fs: copy: %s/.DeleteMe is left too\n",
                    PathOfRef(destDir).c_str());
        run.exitStatus = 128 + static_cast<int>(gStopSignal);
    }
    return true;
}

const Command kCommands[] = {
    {"copy", CopyCommand,
     "SOURCE DEST_FOLDER [--dupe standard|replace|rename] [--name NAME] [--max-levels N] "
     "[--which-info MASK] [--want-spec] [--want-name] [--filter log|fail-at=N:CODE]"},
    {"delete", DeleteCommand, "PATH"},
};

} // namespace

// The count follows from the array's size, so a new row in kCommands needs no other change here.
// The extern declaration in the header gives this constant external linkage, which a const at
// namespace scope lacks by default.
const CommandTable kCopyCommands = {kCommands, sizeof kCommands / sizeof kCommands[0]};

} // namespace fs
