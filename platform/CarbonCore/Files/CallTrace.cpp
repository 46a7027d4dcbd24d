// The File Manager's call trace (opt-in): when XCOD_FS_TRACE names a file, every traced call that
// the layer's callers make appends one line to it:
//
//     <call> <key>=<value> ... -> <result>
//
// A value is written bare when it holds no space, quote, backslash or control character, else in
// double quotes with \" \\ \t \n \r and \xHH escapes. References show the object's Mac path ("?"
// when it does not resolve, "null" for none), names their UTF-8 form. Calls that the layer makes
// from inside a traced call are not traced again. The README lists the keys of each call; they
// stay stable, new keys being added only at the end of a line, before the result.
#include "FilesInternal.h"

#include <XcodDebug/XcodCounters.h>
#include <posix/Settings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>

// Wraps File Manager calls in recorders that format the arguments, run the real call through Run
// and append one line with its result. A recorder builds a Trace, adds keys for the inputs, makes
// the call, adds keys for the outputs and ends with End, which hands the result back. Inputs are
// formatted before the call because the call may move, delete or overwrite what they describe. Two
// maps under gLock carry what is known of open forks and iterators from the opening call to later
// ones. This per-thread flag is raised by Run just before the real function is entered; constinit
// rules out run-time initialisation, and initial-exec reaches it without a lookup call.
constinit thread_local bool fm::trace::tRunning __attribute__((tls_model("initial-exec"))) = false;

namespace
{

const char kResourceForkName[] = "RESOURCE_FORK";

// What the trace knows of each open fork and iterator, kept whatever the setting, so that a trace
// begun later still names them.
struct ForkRecord {
    // The reference is kept rather than a path, so each later line resolves it afresh and shows
    // where the file is at that moment, even after a move or rename.
    FSRef ref;
    // The text that ForkKind produced at open time, because the caller's name buffer need not
    // outlive the open call.
    std::string fork;
};
// Guards both maps below. It is held while they are read or changed and released before RefPath or
// the real call runs, so no file system work waits on it.
std::mutex gLock;
// Filled when FSOpenFork succeeds and emptied by FSCloseFork. Assignment by key replaces a
// leftover entry if a number is handed out again. The ordered map also gives OpenForks its sorted
// list.
std::map<FSIORefNum, ForkRecord> gForks;
// Maps an open iterator to the directory it walks, since the later calls receive nothing but the
// iterator. FSOpenIterator adds the entry and a successful FSCloseIterator removes it.
std::map<FSIterator, FSRef> gIterators;

std::string ForkKind(UniCharCount length, const UniChar *name)
{
    // An empty name denotes the data fork, so length is tested before the pointer and a null name
    // with length 0 is still "data".
    if (length == 0)
        return "data";
    // sizeof counts the terminating NUL, hence the minus one: the array takes 14 bytes and the
    // name to match has 13 characters.
    if (name != nullptr && length == sizeof kResourceForkName - 1) {
        bool rsrc = true;
        for (UniCharCount i = 0; i < length && rsrc; i++)
            rsrc = name[i] == (UniChar)kResourceForkName[i];
        if (rsrc)
            return "rsrc";
    }
    // Other forks appear under their own name. A null pointer with a nonzero length ends here as
    // "?", whereas Uni writes "null" for the same input.
    std::string utf8;
    if (name == nullptr || fm::NameFromUnicode(length, name, &utf8) != noErr)
        return "?";
    return utf8;
}

std::string RefPath(const FSRef *ref)
{
    if (ref == nullptr)
        return "null";
    fm::Node node;
    // Resolving happens when the key is added, so a key added before the real call shows the path
    // as it was before that call.
    if (fm::Resolve(ref, &node) != noErr)
        return "?";
    std::string path = fm::PathOf(node);
    return path.empty() ? "?" : path;
}

void Quote(const std::string &value, std::string *out)
{
    // An empty value is never bare: it is written as "" so that the key is still visibly followed
    // by a value.
    bool bare = !value.empty();
    // Bytes are taken as unsigned so that UTF-8 bytes of 0x80 and above pass the test against
    // 0x20; as negative chars they would force quoting. A name with accents but no space therefore
    // stays bare.
    for (unsigned char c : value)
        bare = bare && c > 0x20 && c != 0x7F && c != '"' && c != '\\';
    if (bare) {
        *out += value;
        return;
    }
    *out += '"';
    // The value is escaped byte by byte. For example, the five bytes a, space, b, quote, c come
    // out as "a b\"c", and an embedded newline can't split the trace line.
    for (unsigned char c : value) {
        switch (c) {
        case '"':
            *out += "\\\"";
            break;
        case '\\':
            *out += "\\\\";
            break;
        case '\t':
            *out += "\\t";
            break;
        case '\n':
            *out += "\\n";
            break;
        case '\r':
            *out += "\\r";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                // Room for a backslash, x, two hex digits and the NUL: byte 0x1B gives \x1B, which
                // is four characters.
                char hex[5];
                snprintf(hex, sizeof hex, "\\x%02X", c);
                *out += hex;
            } else {
                *out += (char)c;
            }
        }
    }
    *out += '"';
}

// One line of the trace, built while the call runs and written when it ends.
class Trace
{
  public:
    explicit Trace(const char *call)
    {
        // A Trace built while another scope is already open stays off, which keeps nested calls
        // out of the trace. The adders and End then do nothing but pass through.
        if (!scope_.Outermost())
            return;
        const char *file = xp::Setting(xp::kSettingTrace);
        if (file == nullptr || *file == '\0')
            return;
        // The name is copied, so Write doesn't depend on the setting's storage still being there
        // when the call ends.
        file_ = file;
        on_ = true;
        line_ = call;
    }
    Trace(const Trace &) = delete;
    Trace &operator=(const Trace &) = delete;

    // For recorders that want to skip a whole group of keys; the adders test the flag themselves.
    bool on() const { return on_; }

    Trace &Str(const char *key, const std::string &value)
    {
        // Keys land in the line in the order the adders are called, so reordering calls in a
        // recorder changes the line format that readers of the trace rely on.
        if (on_) {
            line_ += ' ';
            line_ += key;
            line_ += '=';
            Quote(value, &line_);
        }
        return *this;
    }
    Trace &Int(const char *key, long long value)
    {
        // The test comes before the conversion so that an untraced call doesn't pay for building
        // the text. Ref and Fork do the same, which spares them a path lookup or a name
        // conversion.
        return on_ ? Str(key, std::to_string(value)) : *this;
    }
    Trace &Hex(const char *key, unsigned long long value)
    {
        if (!on_)
            return *this;
        // The longest value needs 19 bytes: "0x", sixteen digits and the NUL.
        char text[24];
        snprintf(text, sizeof text, "0x%llX", value);
        return Str(key, text);
    }
    Trace &Ref(const char *key, const FSRef *ref) { return on_ ? Str(key, RefPath(ref)) : *this; }
    Trace &Uni(const char *key, UniCharCount length, const UniChar *name)
    {
        if (!on_)
            return *this;
        std::string utf8;
        // Null with a nonzero length is told apart from a name that can't be converted, which
        // shows as "?".
        if (name == nullptr && length > 0)
            return Str(key, "null");
        // A conversion failure counts only when there were characters to convert, so an empty name
        // isn't reported as "?".
        if (fm::NameFromUnicode(length, name, &utf8) != noErr && length > 0)
            return Str(key, "?");
        return Str(key, utf8);
    }
    Trace &Pascal(const char *key, const unsigned char *name)
    {
        if (!on_)
            return *this;
        if (name == nullptr)
            return Str(key, "null");
        std::string utf8;
        // When the conversion fails, the raw bytes are used instead. The first byte is the length
        // and no NUL follows the text, so bytes 3, a, b, c give "abc".
        if (!fm::PascalToName(name, &utf8))
            utf8.assign((const char *)name + 1, name[0]);
        return Str(key, utf8);
    }
    Trace &Fork(UniCharCount length, const UniChar *name)
    {
        return on_ ? Str("fork", ForkKind(length, name)) : *this;
    }
    // refnum=, path= and fork= of an open fork.
    Trace &Refnum(FSIORefNum refNum)
    {
        if (!on_)
            return *this;
        Int("refnum", refNum);
        // The record is copied out under the lock and resolved after it is released, so another
        // thread closing the fork meanwhile can't pull it away.
        ForkRecord record;
        bool known;
        {
            std::lock_guard<std::mutex> hold(gLock);
            auto it = gForks.find(refNum);
            known = it != gForks.end();
            if (known)
                record = it->second;
        }
        // A number that isn't in the map still gets both keys, each as "?", so the line keeps its
        // shape.
        Str("path", known ? RefPath(&record.ref) : "?");
        return Str("fork", known ? record.fork : "?");
    }
    // open=: the reference numbers of every fork open now, in increasing order.
    Trace &OpenForks()
    {
        if (!on_)
            return *this;
        std::string list;
        {
            // The lock covers the whole walk, so the list is one consistent state. Forks 3 and 7
            // give open=3,7, and an empty map gives open=none.
            std::lock_guard<std::mutex> hold(gLock);
            for (auto &kv : gForks)
                list += (list.empty() ? "" : ",") + std::to_string(kv.first);
        }
        return Str("open", list.empty() ? "none" : list);
    }
    Trace &Container(FSIterator iterator)
    {
        if (!on_)
            return *this;
        // Left unset until the iterator is found; it is read below only when known is true.
        FSRef ref;
        bool known;
        {
            std::lock_guard<std::mutex> hold(gLock);
            auto it = gIterators.find(iterator);
            known = it != gIterators.end();
            if (known)
                ref = it->second;
        }
        return Str("container", known ? RefPath(&ref) : "?");
    }
    // mode=: the permissions' mode bits, in octal.
    Trace &Mode(const FSCatalogInfo &info)
    {
        if (!on_)
            return *this;
        FSPermissionInfo perm;
        // The catalog record holds the permissions as an untyped block, so they are copied into
        // the structure instead of being read through a cast pointer.
        memcpy(&perm, info.permissions, sizeof perm);
        char mode[16];
        // The mask drops the file type bits and keeps the permission, set-id and sticky bits:
        // octal 100644 is written as 0644.
        snprintf(mode, sizeof mode, "0%o", perm.mode & 07777);
        return Str("mode", mode);
    }
    Trace &Spec(SInt16 vol, SInt32 dir, const unsigned char *name)
    {
        return Int("vol", vol).Int("dir", dir).Pascal("name", name);
    }

    // Completes and writes the line, then returns err unchanged so that a recorder can return it
    // directly. It must be called once, after the last key; a path that returns without it leaves
    // no line.
    OSErr End(OSErr err)
    {
        if (!on_)
            return err;
        line_ += " -> " + std::to_string(err) + "\n";
        Write();
        return err;
    }

  private:
    // Outside the call table: the trace only watches, and its own opens and writes must neither
    // count as the cost of the call it records nor take a failure injected for that call.
    void Write()
    {
        // The result is an errno value, 0 on success. A failed append is reported on stderr but
        // doesn't alter what the traced call returns.
        int err = xp::AppendUncounted(file_.c_str(), line_);
        // Shared by all Trace objects, so an unwritable file doesn't produce a message per call.
        static bool warned = false;
        if (err != 0 && !warned) {
            warned = true;
            fprintf(stderr, "xcod: cannot append the File Manager trace to %s: %s\n", file_.c_str(),
                    strerror(err));
        }
    }

    // As a member it stays open until the recorder returns, and it is opened even when tracing is
    // off.
    xp::SettingsScope scope_; // the settings this call and those under it see
    bool on_ = false;
    std::string file_;
    std::string line_;
};

// The call itself, entered from its recorder: its FM_TRACE line lets it through to its body.
template <class Call> Call *Run(Call *call)
{
    // Call this directly in front of the real call, after the arguments have been formatted, with
    // no other File Manager call in between. Pass the function with its leading "::"; inside
    // fm::trace the plain name would find the recorder and call itself again.
    fm::trace::tRunning = true;
    return call;
}

OSErr MakeItem(const char *call, const FSRef *parentRef, UniCharCount nameLength,
               const UniChar *name, FSCatalogInfoBitmap whichInfo, const FSCatalogInfo *info,
               FSRef *newRef, FSSpec *newSpec, UInt32 *newDirID, bool folder)
{
    Trace t(call);
    t.Ref("parent", parentRef).Uni("name", nameLength, name).Hex("which", whichInfo);
    // The permissions are read only when the bitmap selects them, since the other fields of the
    // record may be unset.
    if (info != nullptr && (whichInfo & kFSCatInfoPermissions))
        t.Mode(*info);
    OSErr err = folder ? Run(::FSCreateDirectoryUnicode)(parentRef, nameLength, name, whichInfo,
                                                         info, newRef, newSpec, newDirID)
                       : Run(::FSCreateFileUnicode)(parentRef, nameLength, name, whichInfo, info,
                                                    newRef, newSpec);
    // Counted whether or not tracing is on, so the recorder has to be on the path of a create call
    // even when no trace file is set.
    if (err == noErr)
        XcodTallyAdd(kXcodTallyItemsCreated, 1); // the progress line's count
    return t.End(err);
}

} // namespace

// The recorders, one per traced call.
namespace fm::trace
{

// --- References and objects ---

OSStatus FSPathMakeRefWithOptions(const UInt8 *path, OptionBits options, FSRef *ref,
                                  Boolean *isDirectory)
{
    Trace t("FSPathMakeRefWithOptions");
    t.Str("path", path != nullptr ? (const char *)path : "null").Hex("options", options);
    // End takes a 16-bit OSErr, so the OSStatus is narrowed on the way; File Manager codes such as
    // -43 fit.
    return t.End((OSErr)Run(::FSPathMakeRefWithOptions)(path, options, ref, isDirectory));
}

OSStatus FSPathMakeRef(const UInt8 *path, FSRef *ref, Boolean *isDirectory)
{
    Trace t("FSPathMakeRef");
    t.Str("path", path != nullptr ? (const char *)path : "null");
    return t.End((OSErr)Run(::FSPathMakeRef)(path, ref, isDirectory));
}

OSStatus FSRefMakePath(const FSRef *ref, UInt8 *path, UInt32 maxPathSize)
{
    Trace t("FSRefMakePath");
    t.Ref("ref", ref).Int("size", maxPathSize);
    return t.End((OSErr)Run(::FSRefMakePath)(ref, path, maxPathSize));
}

OSErr FSMakeFSRefUnicode(const FSRef *parentRef, UniCharCount nameLength, const UniChar *name,
                         TextEncoding textEncodingHint, FSRef *newRef)
{
    Trace t("FSMakeFSRefUnicode");
    t.Ref("parent", parentRef).Uni("name", nameLength, name);
    return t.End(Run(::FSMakeFSRefUnicode)(parentRef, nameLength, name, textEncodingHint, newRef));
}

OSErr FSCompareFSRefs(const FSRef *ref1, const FSRef *ref2)
{
    Trace t("FSCompareFSRefs");
    t.Ref("ref1", ref1).Ref("ref2", ref2);
    return t.End(Run(::FSCompareFSRefs)(ref1, ref2));
}

OSErr FSCreateFileUnicode(const FSRef *parentRef, UniCharCount nameLength, const UniChar *name,
                          FSCatalogInfoBitmap whichInfo, const FSCatalogInfo *catalogInfo,
                          FSRef *newRef, FSSpec *newSpec)
{
    return MakeItem("FSCreateFileUnicode", parentRef, nameLength, name, whichInfo, catalogInfo,
                    newRef, newSpec, nullptr, false);
}

OSErr FSCreateDirectoryUnicode(const FSRef *parentRef, UniCharCount nameLength, const UniChar *name,
                               FSCatalogInfoBitmap whichInfo, const FSCatalogInfo *catalogInfo,
                               FSRef *newRef, FSSpec *newSpec, UInt32 *newDirID)
{
    return MakeItem("FSCreateDirectoryUnicode", parentRef, nameLength, name, whichInfo, catalogInfo,
                    newRef, newSpec, newDirID, true);
}

OSErr FSRenameUnicode(const FSRef *ref, UniCharCount nameLength, const UniChar *name,
                      TextEncoding textEncodingHint, FSRef *newRef)
{
    Trace t("FSRenameUnicode");
    // The reference is resolved before the rename, so the line pairs the old path with the new
    // name.
    t.Ref("ref", ref).Uni("name", nameLength, name);
    return t.End(Run(::FSRenameUnicode)(ref, nameLength, name, textEncodingHint, newRef));
}

OSErr FSMoveObject(const FSRef *ref, const FSRef *destDirectory, FSRef *newRef)
{
    Trace t("FSMoveObject");
    // Both paths are those before the move: the object at its old place and the directory it is
    // going to.
    t.Ref("ref", ref).Ref("dest", destDirectory);
    return t.End(Run(::FSMoveObject)(ref, destDirectory, newRef));
}

OSErr FSDeleteObject(const FSRef *ref)
{
    Trace t("FSDeleteObject");
    // This has to precede the call: once the object is deleted, its path could no longer be found.
    t.Ref("ref", ref);
    OSErr err = Run(::FSDeleteObject)(ref);
    if (err == noErr)
        XcodTallyAdd(kXcodTallyItemsDeleted, 1); // the progress line's count
    return t.End(err);
}

OSErr FSMakeFSSpec(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param fileName, FSSpec *spec)
{
    Trace t("FSMakeFSSpec");
    t.Spec(vRefNum, dirID, fileName);
    return t.End(Run(::FSMakeFSSpec)(vRefNum, dirID, fileName, spec));
}

OSErr FSpMakeFSRef(const FSSpec *source, FSRef *newRef)
{
    Trace t("FSpMakeFSRef");
    // A null spec leaves out the three keys, and the call is still made so that its own error is
    // what gets recorded.
    if (source != nullptr)
        t.Spec(source->vRefNum, source->parID, source->name);
    return t.End(Run(::FSpMakeFSRef)(source, newRef));
}

OSErr PBMakeFSRefSync(FSRefParam *pb)
{
    Trace t("PBMakeFSRefSync");
    if (pb != nullptr)
        t.Spec(pb->ioVRefNum, pb->ioDirID, pb->ioNamePtr);
    return t.End(Run(::PBMakeFSRefSync)(pb));
}

OSErr PBGetCatInfoSync(CInfoPBRec *pb)
{
    Trace t("PBGetCatInfoSync");
    if (pb != nullptr) {
        // The block serves for both input and output, so the inputs are read here, before the call
        // overwrites them. A directory's block shares these leading fields.
        HFileInfo &f = pb->hFileInfo;
        t.Int("vol", f.ioVRefNum).Int("dir", f.ioDirID).Int("index", f.ioFDirIndex);
        // With index 0 the name is an input. With other values the name pointer is a place for the
        // result, and its contents before the call mean nothing.
        if (f.ioFDirIndex == 0)
            t.Pascal("name", f.ioNamePtr);
    }
    return t.End(Run(::PBGetCatInfoSync)(pb));
}

// --- Catalog information ---

OSErr FSGetCatalogInfo(const FSRef *ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo *catalogInfo,
                       HFSUniStr255 *outName, FSSpec *fsSpec, FSRef *parentRef)
{
    Trace t("FSGetCatalogInfo");
    t.Ref("ref", ref).Hex("which", whichInfo);
    return t.End(Run(::FSGetCatalogInfo)(ref, whichInfo, catalogInfo, outName, fsSpec, parentRef));
}

OSErr FSSetCatalogInfo(const FSRef *ref, FSCatalogInfoBitmap whichInfo,
                       const FSCatalogInfo *catalogInfo)
{
    Trace t("FSSetCatalogInfo");
    t.Ref("ref", ref).Hex("which", whichInfo);
    // Only fields that the bitmap selects are read, as the rest may not have been filled in by the
    // caller.
    if (t.on() && catalogInfo != nullptr) {
        if (whichInfo & kFSCatInfoNodeFlags)
            t.Hex("flags", catalogInfo->nodeFlags);
        if (whichInfo & kFSCatInfoPermissions)
            t.Mode(*catalogInfo);
    }
    return t.End(Run(::FSSetCatalogInfo)(ref, whichInfo, catalogInfo));
}

OSErr FSpGetFInfo(const FSSpec *spec, FInfo *fndrInfo)
{
    Trace t("FSpGetFInfo");
    if (spec != nullptr)
        t.Spec(spec->vRefNum, spec->parID, spec->name);
    return t.End(Run(::FSpGetFInfo)(spec, fndrInfo));
}

OSErr FSpSetFInfo(const FSSpec *spec, const FInfo *fndrInfo)
{
    Trace t("FSpSetFInfo");
    if (spec != nullptr)
        t.Spec(spec->vRefNum, spec->parID, spec->name);
    // Type and creator are four-character codes shown as numbers, so 'TEXT' is written as
    // 0x54455854.
    if (fndrInfo != nullptr)
        t.Hex("type", fndrInfo->fdType).Hex("creator", fndrInfo->fdCreator);
    return t.End(Run(::FSpSetFInfo)(spec, fndrInfo));
}

// --- Iterators ---

OSErr FSOpenIterator(const FSRef *container, FSIteratorFlags iteratorFlags, FSIterator *iterator)
{
    Trace t("FSOpenIterator");
    t.Ref("container", container).Hex("flags", iteratorFlags);
    OSErr err = Run(::FSOpenIterator)(container, iteratorFlags, iterator);
    // Recorded on success alone, since otherwise *iterator may not have been set. This is done
    // with tracing off too.
    if (err == noErr) {
        std::lock_guard<std::mutex> hold(gLock);
        gIterators[*iterator] = *container;
    }
    return t.End(err);
}

OSErr FSCloseIterator(FSIterator iterator)
{
    Trace t("FSCloseIterator");
    // Looked up before the call, because the entry is erased below once the close succeeds.
    t.Container(iterator);
    OSErr err = Run(::FSCloseIterator)(iterator);
    if (err == noErr) {
        std::lock_guard<std::mutex> hold(gLock);
        gIterators.erase(iterator);
    }
    return t.End(err);
}

OSErr FSGetCatalogInfoBulk(FSIterator iterator, ItemCount maximumObjects, ItemCount *actualObjects,
                           Boolean *containerChanged, FSCatalogInfoBitmap whichInfo,
                           FSCatalogInfo *catalogInfos, FSRef *refs, FSSpec *specs,
                           HFSUniStr255 *names)
{
    Trace t("FSGetCatalogInfoBulk");
    t.Container(iterator).Int("max", (long long)maximumObjects).Hex("which", whichInfo);
    OSErr err =
        Run(::FSGetCatalogInfoBulk)(iterator, maximumObjects, actualObjects, containerChanged,
                                    whichInfo, catalogInfos, refs, specs, names);
    // Read after the call whatever its result, so items delivered together with an end-of-list
    // code are still shown. A null count pointer appears as 0.
    t.Int("actual", actualObjects != nullptr ? (long long)*actualObjects : 0);
    return t.End(err);
}

// --- Forks ---

OSErr FSIterateForks(const FSRef *ref, CatPositionRec *forkIterator, HFSUniStr255 *forkName,
                     SInt64 *forkSize, UInt64 *forkPhysicalSize)
{
    Trace t("FSIterateForks");
    t.Ref("ref", ref);
    // Local copies let the trace show the fork's name and size even when the caller passes null
    // for either. They are copied to the caller on success only, so a failed call leaves its
    // buffers alone.
    HFSUniStr255 name;
    SInt64 size = 0;
    OSErr err = Run(::FSIterateForks)(ref, forkIterator, &name, &size, forkPhysicalSize);
    if (err == noErr) {
        t.Fork(name.length, name.unicode).Int("size", size);
        if (forkName != nullptr)
            *forkName = name;
        if (forkSize != nullptr)
            *forkSize = size;
    }
    return t.End(err);
}

OSErr FSCreateFork(const FSRef *ref, UniCharCount forkNameLength, const UniChar *forkName)
{
    Trace t("FSCreateFork");
    t.Ref("ref", ref).Fork(forkNameLength, forkName);
    return t.End(Run(::FSCreateFork)(ref, forkNameLength, forkName));
}

OSErr FSDeleteFork(const FSRef *ref, UniCharCount forkNameLength, const UniChar *forkName)
{
    Trace t("FSDeleteFork");
    t.Ref("ref", ref).Fork(forkNameLength, forkName);
    return t.End(Run(::FSDeleteFork)(ref, forkNameLength, forkName));
}

OSErr FSOpenFork(const FSRef *ref, UniCharCount forkNameLength, const UniChar *forkName,
                 SInt8 permissions, FSIORefNum *forkRefNum)
{
    Trace t("FSOpenFork");
    t.Ref("ref", ref).Fork(forkNameLength, forkName).Int("perm", permissions);
    OSErr err = Run(::FSOpenFork)(ref, forkNameLength, forkName, permissions, forkRefNum);
    if (err == noErr) {
        std::lock_guard<std::mutex> hold(gLock);
        // Reference and fork kind are stored by value, since the caller's pointers may be gone by
        // the time the fork is read or closed.
        gForks[*forkRefNum] = ForkRecord{*ref, ForkKind(forkNameLength, forkName)};
    }
    // On failure the caller's variable may hold anything, so 0 is written instead of reading it.
    t.Int("refnum", err == noErr ? *forkRefNum : 0);
    return t.End(err);
}

OSErr FSReadFork(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset,
                 ByteCount requestCount, void *buffer, ByteCount *actualCount)
{
    Trace t("FSReadFork");
    t.Refnum(forkRefNum).Hex("mode", positionMode).Int("offset", positionOffset);
    t.Int("request", (long long)requestCount);
    // The count goes to a local first, so that it can be traced when the caller passes null. It is
    // handed over on errors as well: a request of 100 that stops after 40 at the end of the fork
    // gives request=100 actual=40 -> -39.
    ByteCount done = 0;
    OSErr err =
        Run(::FSReadFork)(forkRefNum, positionMode, positionOffset, requestCount, buffer, &done);
    if (actualCount != nullptr)
        *actualCount = done;
    t.Int("actual", (long long)done);
    return t.End(err);
}

OSErr FSWriteFork(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset,
                  ByteCount requestCount, const void *buffer, ByteCount *actualCount)
{
    Trace t("FSWriteFork");
    t.Refnum(forkRefNum).Hex("mode", positionMode).Int("offset", positionOffset);
    t.Int("request", (long long)requestCount);
    ByteCount done = 0;
    OSErr err =
        Run(::FSWriteFork)(forkRefNum, positionMode, positionOffset, requestCount, buffer, &done);
    if (actualCount != nullptr)
        *actualCount = done;
    // Added on failure too, so the bytes of a write that stopped partway are counted, and
    // independently of the trace setting.
    XcodTallyAdd(kXcodTallyBytesWritten, (SInt64)done); // the progress line's count
    // The open forks are listed after the write, as they stand when the line is finished.
    t.Int("actual", (long long)done).OpenForks();
    return t.End(err);
}

OSErr FSGetForkPosition(FSIORefNum forkRefNum, SInt64 *position)
{
    Trace t("FSGetForkPosition");
    t.Refnum(forkRefNum);
    OSErr err = Run(::FSGetForkPosition)(forkRefNum, position);
    // The output is read only after success; a failed call gives a line without this key.
    if (err == noErr)
        t.Int("position", *position);
    return t.End(err);
}

OSErr FSSetForkPosition(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset)
{
    Trace t("FSSetForkPosition");
    t.Refnum(forkRefNum).Hex("mode", positionMode).Int("offset", positionOffset);
    return t.End(Run(::FSSetForkPosition)(forkRefNum, positionMode, positionOffset));
}

OSErr FSGetForkSize(FSIORefNum forkRefNum, SInt64 *forkSize)
{
    Trace t("FSGetForkSize");
    t.Refnum(forkRefNum);
    OSErr err = Run(::FSGetForkSize)(forkRefNum, forkSize);
    if (err == noErr)
        t.Int("size", *forkSize);
    return t.End(err);
}

OSErr FSSetForkSize(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset)
{
    Trace t("FSSetForkSize");
    t.Refnum(forkRefNum).Hex("mode", positionMode).Int("offset", positionOffset);
    return t.End(Run(::FSSetForkSize)(forkRefNum, positionMode, positionOffset));
}

OSErr FSAllocateFork(FSIORefNum forkRefNum, FSAllocationFlags flags, UInt16 positionMode,
                     SInt64 positionOffset, UInt64 requestCount, UInt64 *actualCount)
{
    Trace t("FSAllocateFork");
    t.Refnum(forkRefNum).Hex("flags", flags).Hex("mode", positionMode);
    t.Int("offset", positionOffset).Int("request", (long long)requestCount);
    // Works as in FSReadFork: the local makes the count traceable without a caller's pointer, and
    // it is passed on even when the call fails.
    UInt64 done = 0;
    OSErr err =
        Run(::FSAllocateFork)(forkRefNum, flags, positionMode, positionOffset, requestCount, &done);
    if (actualCount != nullptr)
        *actualCount = done;
    t.Int("actual", (long long)done);
    return t.End(err);
}

OSErr FSFlushFork(FSIORefNum forkRefNum)
{
    Trace t("FSFlushFork");
    t.Refnum(forkRefNum);
    return t.End(Run(::FSFlushFork)(forkRefNum));
}

OSErr FSCloseFork(FSIORefNum forkRefNum)
{
    Trace t("FSCloseFork");
    // The path and fork keys need the map entry, so they are added before the close removes it.
    t.Refnum(forkRefNum);
    OSErr err = Run(::FSCloseFork)(forkRefNum);
    // rfNumErr means the number refers to no open fork, so its entry is dropped as well; otherwise
    // open= would go on listing it. After other errors the entry stays.
    if (err == noErr || err == rfNumErr) {
        std::lock_guard<std::mutex> hold(gLock);
        gForks.erase(forkRefNum);
    }
    return t.End(err);
}

// --- Volumes ---

OSErr PBHGetVolParmsSync(HParmBlkPtr pb)
{
    Trace t("PBHGetVolParmsSync");
    // The request count is taken before the call and the actual count after it, both from the same
    // block. The second read relies on success implying a non-null block.
    if (pb != nullptr)
        t.Int("vol", pb->ioParam.ioVRefNum).Int("request", pb->ioParam.ioReqCount);
    OSErr err = Run(::PBHGetVolParmsSync)(pb);
    if (err == noErr)
        t.Int("actual", pb->ioParam.ioActCount);
    return t.End(err);
}

OSErr PBHGetDirAccessSync(HParmBlkPtr pb)
{
    Trace t("PBHGetDirAccessSync");
    if (pb != nullptr)
        t.Spec(pb->accessParam.ioVRefNum, pb->accessParam.ioDirID, pb->accessParam.ioNamePtr);
    OSErr err = Run(::PBHGetDirAccessSync)(pb);
    // The cast stops sign extension when the value is widened to 64 bits: with the top bit set,
    // 0x87000007 would otherwise be written as 0xFFFFFFFF87000007.
    if (err == noErr)
        t.Hex("access", (UInt32)pb->accessParam.ioACAccess);
    return t.End(err);
}

OSErr PBHCopyFileSync(HParmBlkPtr pb)
{
    Trace t("PBHCopyFileSync");
    if (pb != nullptr) {
        CopyParam &c = pb->copyParam;
        t.Spec(c.ioVRefNum, c.ioDirID, c.ioNamePtr);
        t.Int("dstvol", c.ioDstVRefNum).Int("dstdir", c.ioNewDirID);
        // Either name may be absent; Pascal writes a null pointer as "null", so both keys are
        // present in the line.
        t.Pascal("dstname", c.ioNewName).Pascal("copyname", c.ioCopyName);
    }
    return t.End(Run(::PBHCopyFileSync)(pb));
}

OSErr FSGetVolumeInfo(FSVolumeRefNum volume, ItemCount volumeIndex, FSVolumeRefNum *actualVolume,
                      FSVolumeInfoBitmap whichInfo, FSVolumeInfo *info, HFSUniStr255 *volumeName,
                      FSRef *rootDirectory)
{
    Trace t("FSGetVolumeInfo");
    // Volume and index are both inputs that select the volume, so both are shown; the volume
    // actually found is returned to the caller but isn't traced.
    t.Int("vol", volume).Int("index", (long long)volumeIndex).Hex("which", whichInfo);
    return t.End(Run(::FSGetVolumeInfo)(volume, volumeIndex, actualVolume, whichInfo, info,
                                        volumeName, rootDirectory));
}

} // namespace fm::trace
