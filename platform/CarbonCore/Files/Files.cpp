// The File Manager's object calls: references from paths, names and FSSpecs, comparisons,
// creating, renaming, moving and deleting, and the classic parameter-block look-ups. Locked items
// refuse to be deleted, renamed or moved; busy files (Busy.cpp) refuse to be deleted.
#include "FilesInternal.h"
#include <posix/MetaStore.h>

#include <posix/Making.h>
#include <posix/PosixInternal.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace fm
{

namespace
{

// Resolves a reference that has to name an existing folder. On errFSNotAFolder `parent` is already
// filled in, so callers must go by the result and not by the node.
OSErr ParentOf(const FSRef *parentRef, Node *parent)
{
    OSErr err = Resolve(parentRef, parent);
    if (err != noErr)
        return err;
    if (!parent->st.isDir())
        return errFSNotAFolder;
    return noErr;
}

// Reads the id out of a shortened name. For "Report#1A2F.txt" the value grows 1, 26, 418, 6703 and
// the scan stops at the '.'. The id must be followed by the end of the name or by an extension, so
// "a#12 b" gives false and leaves `id` untouched.
bool HexId(const std::string &name, UInt32 *id)
{
    // The last '#' is the one that counts, since the kept part of the real name may hold a '#' of
    // its own.
    size_t hash = name.rfind('#');
    if (hash == std::string::npos)
        return false;
    size_t i = hash + 1;
    UInt32 value = 0;
    size_t digits = 0;
    // Eight hex digits fill a UInt32 exactly, so `value` cannot overflow. A ninth digit ends the
    // loop and then fails the test for '.' or the end of the name.
    while (i < name.size() && isxdigit((unsigned char)name[i]) && digits < 8) {
        char c = name[i];
        // Setting bit 0x20 turns an upper-case letter into lower case, so 'A' and 'a' both give
        // 10.
        value = value * 16 + (UInt32)(isdigit((unsigned char)c) ? c - '0' : (c | 0x20) - 'a' + 10);
        i++;
        digits++;
    }
    if (digits == 0 || (i < name.size() && name[i] != '.'))
        return false;
    *id = value;
    return true;
}

// Item `name` of the folder, also by an FSSpec's shortened "#id" name.
OSErr SpecChild(FSVolumeRefNum vol, const Node &folder, const std::string &name, Node *node)
{
    (void)vol;
    // The name is tried as it stands first, so an item really called "x#1A" is found before the
    // text is taken for an id. Errors other than fnfErr go back unchanged.
    OSErr err = ResolveChild(folder, name, node);
    UInt32 id = 0;
    if (err != fnfErr || !HexId(name, &id))
        return err;
    std::string real;
    if (!NameOfId(folder, id, &real))
        return fnfErr;
    // The id alone is not enough: the short name is built again from the item found and must equal
    // the one given. Otherwise any text ending in a valid "#id" would lead to that item.
    unsigned char shown[64];
    SpecName(real, id, shown);
    std::string shownName;
    if (!PascalToName(shown, &shownName) || shownName != name)
        return fnfErr;
    return ResolveChild(folder, real, node);
}

} // namespace

// Walks from a starting folder through the ':'-separated parts of `name`. A null or empty name
// gives the starting folder itself. When just the last part is missing the answer is fnfErr with
// `parentOut` and `leafOut` filled in, which FSMakeFSSpec relies on; a folder missing earlier
// gives dirNFErr.
OSErr ResolveSpec(FSVolumeRefNum vol, SInt32 dirID, const unsigned char *name, Node *node,
                  Node *parentOut, std::string *leafOut)
{
    if (vol == 0)
        vol = StartupVolume();
    UInt64 dev;
    if (!DeviceOf(vol, &dev))
        return nsvErr;
    // The length byte limits the text to 255 bytes, so each part copied into a 256-byte Pascal
    // buffer below fits with its own length byte.
    std::string raw = name != nullptr ? std::string((const char *)name + 1, name[0]) : "";
    // A full path "Volume:a:b" starts at the root of the named volume.
    bool relative = raw.empty() || raw[0] == ':' || raw.find(':') == std::string::npos;
    std::vector<std::string> comps;
    {
        // A leading ':' marks a relative path and is skipped. ":a:b" gives "a" and "b"; "Disk:"
        // gives "Disk" and an empty part that is dropped; "::" gives two empty parts, of which one
        // stays and climbs one folder.
        size_t i = (!raw.empty() && raw[0] == ':') ? 1 : 0;
        // The test is <= so that the empty part after a final ':' is also collected. An empty name
        // yields one empty part, which is then dropped, leaving no parts at all.
        while (i <= raw.size()) {
            size_t j = raw.find(':', i);
            if (j == std::string::npos)
                j = raw.size();
            comps.push_back(raw.substr(i, j - i));
            i = j + 1;
        }
        if (!comps.empty() && comps.back().empty())
            comps.pop_back(); // a trailing ':' names the folder itself
    }
    Node cur;
    OSErr err = noErr;
    if (!relative) {
        std::string volName;
        unsigned char pascal[256];
        pascal[0] = (unsigned char)comps[0].size();
        memcpy(pascal + 1, comps[0].data(), comps[0].size());
        if (!PascalToName(pascal, &volName) || volName != VolumeName(vol))
            return nsvErr;
        // The volume's name has been used up, so the walk begins with the part after it. For a
        // full path `dirID` plays no part.
        comps.erase(comps.begin());
        if (ResolveId(vol, fsRtDirID, &cur) != noErr)
            return nsvErr;
    } else {
        // A directory id of 0 stands for the root folder of the volume.
        if (dirID == 0)
            dirID = fsRtDirID;
        if (dirID == fsRtParID) {
            // The parent of the root holds only the root, under the volume's name.
            if (comps.empty())
                return fnfErr;
            std::string first;
            unsigned char pascal[256];
            pascal[0] = (unsigned char)comps[0].size();
            memcpy(pascal + 1, comps[0].data(), comps[0].size());
            if (!PascalToName(pascal, &first) || first != VolumeName(vol))
                return fnfErr;
            // Once the volume's name has matched, the rest of the path is walked from the root as
            // if the caller had given the root's id.
            comps.erase(comps.begin());
            dirID = fsRtDirID;
        }
        if (ResolveId(vol, (UInt32)dirID, &cur) != noErr)
            return dirNFErr;
    }
    // The id must lead to a folder on the device of the volume asked for; an id that leads to a
    // file or to another device is refused here.
    if (cur.st.key.dev != dev || !cur.st.isDir())
        return dirNFErr;
    for (size_t k = 0; k < comps.size(); k++) {
        bool last = k + 1 == comps.size();
        Node next;
        if (comps[k].empty()) {
            // "::" climbs to the parent folder.
            if (IsVolumeRoot(cur))
                return dirNFErr;
            err = ResolveParent(cur, &next);
        } else {
            std::string nameUtf8;
            unsigned char pascal[256];
            pascal[0] = (unsigned char)comps[k].size();
            memcpy(pascal + 1, comps[k].data(), comps[k].size());
            // Checked after conversion, because these are the names that would mean something else
            // on disk: "." and ".." would move the walk, and a '/' would make one part into
            // several.
            if (!PascalToName(pascal, &nameUtf8) || nameUtf8.empty() || nameUtf8 == "." ||
                nameUtf8 == ".." || nameUtf8.find('/') != std::string::npos)
                return bdNamErr;
            err = SpecChild(vol, cur, nameUtf8, &next);
            // Here `cur` is still the folder searched, which is what a caller about to create the
            // item needs. Neither output is set for any other failure, so callers can tell the
            // cases apart.
            if (err == fnfErr && last) {
                if (parentOut != nullptr)
                    parentOut->Take(cur);
                if (leafOut != nullptr)
                    *leafOut = nameUtf8;
                return fnfErr;
            }
        }
        // An fnfErr that gets this far concerns a folder on the way and not the item itself, so it
        // is reported as dirNFErr.
        if (err != noErr)
            return err == fnfErr ? (OSErr)dirNFErr : err;
        if (!last && !next.st.isDir())
            return dirNFErr;
        cur.Take(next);
    }
    node->Take(cur);
    return noErr;
}

} // namespace fm

using namespace fm;

namespace
{

// Turns a UTC date into the local-time seconds since 1904 that the classic blocks hold. The zone
// offset is the one in force at that date, so summer time follows the date and not today. If the
// date cannot be broken down, the offset stays 0.
UInt32 LocalSeconds(const UTCDateTime &d)
{
    Time t = FromUTC(d);
    time_t when = (time_t)t.sec;
    struct tm parts;
    long offset = 0;
    if (localtime_r(&when, &parts) != nullptr)
        offset = parts.tm_gmtoff;
    // The sum is made in 64 bits so that it can go below zero or past 32 bits before it is
    // limited. 3600 seconds with an offset of -18000 gives -14400, which becomes 0 instead of
    // wrapping to a date far ahead.
    SInt64 local = (((SInt64)d.highSeconds << 32) | d.lowSeconds) + offset;
    if (local < 0)
        return 0;
    return local > 0xFFFFFFFFll ? 0xFFFFFFFFu : (UInt32)local;
}

// The classic length fields are signed 32-bit, so a fork of 3221225472 bytes shows as 2147483647
// and not as a negative length.
SInt32 Clamp32(UInt64 v)
{
    return v > 0x7FFFFFFF ? 0x7FFFFFFF : (SInt32)v;
}

// Fills the classic catalog block for a node; a failed read of its information is the answer.
OSErr FillCatInfo(const Node &node, CInfoPBRec *pb)
{
    // Cleared first so that a field GetInfo leaves alone reads as zero and not as stack contents.
    FSCatalogInfo info;
    memset(&info, 0, sizeof info);
    OSErr err = GetInfo(node, kFSCatInfoGettableInfo, &info);
    if (err != noErr)
        return err;
    // The file and folder forms share the same storage in the block. The attributes set through
    // `f` hold for both, and the directory bit tells the caller which form to read.
    HFileInfo &f = pb->hFileInfo;
    SInt8 attrib = 0;
    if (info.nodeFlags & kFSNodeLockedMask)
        attrib |= kioFlAttribLockedMask;
    if (info.nodeFlags & kFSNodeIsDirectoryMask)
        attrib |= kioFlAttribDirMask;
    if (info.nodeFlags & kFSNodeResOpenMask)
        attrib |= kioFlAttribResOpenMask;
    if (info.nodeFlags & kFSNodeDataOpenMask)
        attrib |= kioFlAttribDataOpenMask;
    // This mask is the top bit of the byte, so it needs the cast to fit a signed SInt8.
    if (info.nodeFlags & kFSNodeForkOpenMask)
        attrib |= (SInt8)kioFlAttribFileOpenMask;
    f.ioFlAttrib = attrib;
    f.ioACUser = (SInt8)info.userPrivileges;
    if (node.st.isDir()) {
        DirInfo &d = pb->dirInfo;
        memcpy(&d.ioDrUsrWds, info.finderInfo, sizeof d.ioDrUsrWds);
        // Overwrites the id the caller passed in. A caller stepping through a folder by index must
        // therefore set the directory id again before the next call; the file form does the same
        // with ioDirID.
        d.ioDrDirID = (SInt32)info.nodeID;
        // The count field has 16 bits: a folder of 70000 items reports 65535 and not the wrapped
        // 4464.
        d.ioDrNmFls = (UInt16)(info.valence > 0xFFFF ? 0xFFFF : info.valence);
        memset(d.filler3, 0, sizeof d.filler3);
        d.ioDrCrDat = LocalSeconds(info.createDate);
        d.ioDrMdDat = LocalSeconds(info.contentModDate);
        d.ioDrBkDat = LocalSeconds(info.backupDate);
        memcpy(&d.ioDrFndrInfo, info.extFinderInfo, sizeof d.ioDrFndrInfo);
        d.ioDrParID = (SInt32)info.parentDirID;
    } else {
        memcpy(&f.ioFlFndrInfo, info.finderInfo, sizeof f.ioFlFndrInfo);
        f.ioDirID = (SInt32)info.nodeID;
        f.ioFlStBlk = 0;
        f.ioFlLgLen = Clamp32(info.dataLogicalSize);
        f.ioFlPyLen = Clamp32(info.dataPhysicalSize);
        f.ioFlRStBlk = 0;
        f.ioFlRLgLen = Clamp32(info.rsrcLogicalSize);
        f.ioFlRPyLen = Clamp32(info.rsrcPhysicalSize);
        f.ioFlCrDat = LocalSeconds(info.createDate);
        f.ioFlMdDat = LocalSeconds(info.contentModDate);
        f.ioFlBkDat = LocalSeconds(info.backupDate);
        memcpy(&f.ioFlXFndrInfo, info.extFinderInfo, sizeof f.ioFlXFndrInfo);
        f.ioFlParID = (SInt32)info.parentDirID;
        f.ioFlClpSiz = 0;
    }
    return noErr;
}

// Makes a file, folder or special file and gives it the attributes asked for. All checks come
// before anything is made; once the item exists, a failure goes through the shared cleanup near
// the end. `newSpec` and `newDirID` may be null.
OSErr CreateItem(const FSRef *parentRef, UniCharCount nameLength, const UniChar *name,
                 FSCatalogInfoBitmap whichInfo, const FSCatalogInfo *catalogInfo, FSRef *newRef,
                 FSSpec *newSpec, UInt32 *newDirID, bool folder)
{
    Node parent;
    OSErr err = ParentOf(parentRef, &parent);
    if (err != noErr)
        return err;
    std::string leaf;
    err = NameFromUnicode(nameLength, name, &leaf);
    if (err != noErr)
        return err;
    // A null `catalogInfo` is fine as long as no settable field is asked for; other bits of
    // `whichInfo` are ignored when creating.
    if ((whichInfo & kFSCatInfoSettableInfo) != 0 && catalogInfo == nullptr)
        return paramErr;
    if ((err = ServedAccess(parent, kMakeChanges, false)) != noErr)
        return err;
    std::string other;
    OSErr unread = noErr;
    // The disk can hold two spellings that are one name to the Mac, so making the item would not
    // fail by itself. The folder has to be searched beforehand.
    if (OtherSpellingResolved(parent, leaf, &other, &unread))
        return dupFNErr; // the same Mac name, spelled otherwise
    if (unread != noErr)
        return unread; // the folder could not be searched for other spellings of the name
    FolderRef dir = OpenFolder(parent);
    if (dir == nullptr)
        return ErrFromErrno(errno);
    // Made with the mode asked for when it leaves the owner write access (the attributes need it),
    // so that setting it afterwards is seldom needed.
    FSCatalogInfoBitmap settable = whichInfo & kFSCatInfoSettableInfo;
    // Starts from the usual modes. Asked for 0644, the item is made with 0644 at once; asked for
    // 0444, which lacks owner write, it is made with 0666 and changed to 0444 after its attributes
    // are written.
    mode_t made = folder ? 0777 : 0666;
    if (settable & kFSCatInfoPermissions) {
        FSPermissionInfo perm;
        memcpy(&perm, catalogInfo->permissions, sizeof perm);
        if (perm.mode & S_IWUSR)
            made = perm.mode & 07777;
    }
    Node node;
    // The node is put together by hand, since there is nothing to resolve yet. `node.dir` is a
    // bare descriptor number, so `node.folder` keeps the folder it belongs to.
    node.folder = dir;
    node.dir = dir->fd;
    node.parent = dir->key;
    node.leaf = leaf;
    int fd = -1;
    FSPermissionInfo asked;
    memset(&asked, 0, sizeof asked);
    if (settable & kFSCatInfoPermissions)
        memcpy(&asked, catalogInfo->permissions, sizeof asked);
    // Without permissions in the request `asked` is all zeros, so the kind is 0 and an ordinary
    // file is made.
    const mode_t kind = asked.mode & S_IFMT;
    bool unnamed = false;
    if (folder) {
        if (xp::MakeFolderAt(dir->fd, leaf, made) != 0)
            return ErrFromErrno(errno);
        // Its information set through a descriptor of the folder made, a folder still (a link put
        // under the name meanwhile is refused).
        if (settable != 0 && ProcFdUsable()) {
            fd = xp::HoldAt(dir->fd, leaf, true);
            node.self = fd;
            node.selfPath = fd >= 0;
        }
        // With descriptors usable, failing to hold the new folder is an error. Falling back to its
        // name could set the attributes on whatever stands there now.
        if (settable != 0 && ProcFdUsable() && fd < 0)
            err = ErrFromErrno(errno);
        else
            err = StatAt(fd >= 0 ? fd : dir->fd, fd >= 0 ? "" : leaf.c_str(), &node.st)
                      ? SetInfo(node, settable, catalogInfo, true)
                      : ErrFromErrno(errno);
    } else if (kind == S_IFIFO || kind == S_IFSOCK || kind == S_IFCHR || kind == S_IFBLK) {
        // A named pipe, a socket or a device node, made what the mode asks for (a device only where
        // the caller may make one). Linux keeps no attributes on them: their dates and mode alone.
        dev_t device = kind == S_IFCHR || kind == S_IFBLK ? DeviceOfNumber(asked.reserved2) : 0;
        if (xp::MakeSpecialAt(dir->fd, leaf, kind | (asked.mode & 07777), device) != 0)
            return ErrFromErrno(errno);
        err = StatAt(dir->fd, leaf.c_str(), &node.st)
                  ? SetInfo(node,
                            settable & (kFSCatInfoContentMod | kFSCatInfoAccessDate |
                                        kFSCatInfoPermissions),
                            catalogInfo, true)
                  : ErrFromErrno(errno);
    } else {
        // A file given attributes shows under its name with them, as the Mac makes its catalog
        // record whole: made unnamed, given them, then linked (a name taken answers dupFNErr).
        // Where the file system makes no unnamed files, it is made under its name at once, and
        // so where its Finder information goes to a double file, which takes the file's name.
        unnamed = (settable & ~kFSCatInfoPermissions) != 0 && !DoubleFilesWanted();
        // `unnamed` goes in as a wish and comes back as what was done. The linking and the cleanup
        // below both depend on the value after this call.
        fd = xp::MakeFileAt(dir->fd, leaf, made, &unnamed);
        if (fd < 0)
            return ErrFromErrno(errno);
        // All but the mode through the new descriptor, the file being as made. Its locked state is
        // not noted: the status read after the writes may already show another's change of it.
        node.self = fd;
        // No status has been read yet, so SetInfo gets the one thing known: an ordinary file with
        // the mode requested at creation.
        node.st.mode = S_IFREG | made;
        err = SetInfo(node, settable & ~kFSCatInfoPermissions, catalogInfo, true);
        if (err == afpAccessDenied && StatAt(fd, "", &node.st)) {
            // The mask took the owner's write access away: lent for the attributes, as to any file.
            err = SetInfo(node, settable, catalogInfo, true);
        } else if (err == noErr && !StatAt(fd, "", &node.st)) {
            err = ErrFromErrno(errno);
        } else if (err == noErr) {
            bool modeMade = true;
            if (settable & kFSCatInfoPermissions) {
                FSPermissionInfo perm;
                memcpy(&perm, catalogInfo->permissions, sizeof perm);
                // Compares with the mode the file really got. If the process mask turned 0664 into
                // 0644, the two differ and the mode is set explicitly; if they agree, that call is
                // saved.
                modeMade = (perm.mode & 07777) == (node.st.mode & 07777);
            }
            if (!modeMade)
                err = SetInfo(node, kFSCatInfoPermissions, catalogInfo, true);
        }
        // Linking comes last, so the name appears with every attribute in place. If it fails, the
        // file has no name and vanishes when its descriptor is closed.
        if (err == noErr && unnamed && xp::LinkUnnamed(fd, dir->fd, leaf) != 0)
            err = ErrFromErrno(errno);
    }
    // The descriptor is about to be closed, so the node must let go of it first. MakeRef, MakeSpec
    // and IdOf below would otherwise see a closed number that may be reused.
    node.self = -1;
    node.selfPath = false;
    if (fd >= 0)
        xp::CloseFile(fd);
    if (err != noErr) {
        if (!unnamed) // an unnamed file goes with its descriptor; the name may be another's
            xp::RemoveMadeAt(dir->fd, leaf, folder);
        return err;
    }
    // A file made just now has no double file of its own, unless its Finder information made one.
    if (!folder && !DoubleFilesWanted())
        NoteNoSidecar(dir, leaf, node.st);
    // Keeps the remembered names of the folder in step, so the next search for other spellings
    // finds this item.
    NameAdded(parent, leaf);
    MakeRef(node, newRef);
    if (newSpec != nullptr)
        MakeSpec(node, newSpec);
    if (newDirID != nullptr)
        *newDirID = IdOf(node);
    return noErr;
}

} // namespace

extern "C" {

// The item must exist, and an empty path answers fnfErr. A symbolic link at the end is followed
// unless the option bit forbids it; `isDirectory` then describes the item reached. On failure
// neither output is written.
OSStatus FSPathMakeRefWithOptions(const UInt8 *path, OptionBits options, FSRef *ref,
                                  Boolean *isDirectory)
{
    FM_TRACE(FSPathMakeRefWithOptions, path, options, ref, isDirectory);
    FM_INJECT("FSPathMakeRef");
    if (path == nullptr || ref == nullptr)
        return paramErr;
    if (path[0] == '\0')
        return fnfErr;
    Node node;
    OSErr err = ResolvePath((const char *)path,
                            (options & kFSPathMakeRefDoNotFollowLeafSymlink) == 0, &node);
    if (err != noErr)
        return err;
    MakeRef(node, ref);
    if (isDirectory != nullptr)
        *isDirectory = node.st.isDir();
    return noErr;
}

OSStatus FSPathMakeRef(const UInt8 *path, FSRef *ref, Boolean *isDirectory)
{
    FM_TRACE(FSPathMakeRef, path, ref, isDirectory);
    return FSPathMakeRefWithOptions(path, kFSPathMakeRefDefaultOptions, ref, isDirectory);
}

// The path is built from what is known of the item's folders, and an empty result means they are
// no longer known.
OSStatus FSRefMakePath(const FSRef *ref, UInt8 *path, UInt32 maxPathSize)
{
    FM_TRACE(FSRefMakePath, ref, path, maxPathSize);
    FM_INJECT("FSRefMakePath");
    if (path == nullptr || maxPathSize == 0)
        return paramErr;
    Node node;
    OSErr err = Resolve(ref, &node);
    if (err != noErr)
        return err;
    std::string text = PathOf(node);
    if (text.empty())
        return fnfErr;
    // The closing zero byte counts: a path of 10 bytes needs a buffer of 11. Nothing is written
    // when it does not fit, so the caller can retry with a larger one.
    if (text.size() + 1 > maxPathSize)
        return buffersTooSmall;
    memcpy(path, text.c_str(), text.size() + 1);
    return noErr;
}

OSErr FSMakeFSRefUnicode(const FSRef *parentRef, UniCharCount nameLength, const UniChar *name,
                         TextEncoding textEncodingHint, FSRef *newRef)
{
    FM_TRACE(FSMakeFSRefUnicode, parentRef, nameLength, name, textEncodingHint, newRef);
    (void)textEncodingHint;
    FM_INJECT("FSMakeFSRefUnicode");
    if (newRef == nullptr)
        return paramErr;
    Node parent;
    OSErr err = ParentOf(parentRef, &parent);
    if (err != noErr)
        return err;
    std::string leaf;
    err = NameFromUnicode(nameLength, name, &leaf);
    if (err != noErr)
        return err;
    Node node;
    // The item has to exist already; unlike FSMakeFSSpec, this call has no way to describe a
    // missing one.
    err = ResolveChild(parent, leaf, &node);
    if (err != noErr)
        return err;
    MakeRef(node, newRef);
    return noErr;
}

// noErr means the same object. Both references must still resolve, so comparing with a deleted
// item gives its error and not errFSRefsDifferent.
OSErr FSCompareFSRefs(const FSRef *ref1, const FSRef *ref2)
{
    FM_TRACE(FSCompareFSRefs, ref1, ref2);
    FM_INJECT("FSCompareFSRefs");
    if (ref1 == nullptr || ref2 == nullptr)
        return paramErr;
    Node a, b;
    OSErr err = Resolve(ref1, &a);
    if (err == noErr)
        err = Resolve(ref2, &b);
    if (err != noErr)
        return err;
    // Objects are compared by device and inode, not by name or path, so two hard links to one file
    // count as the same.
    if (a.st.key == b.st.key)
        return noErr;
    return VolumeOfNode(a) != VolumeOfNode(b) ? diffVolErr : errFSRefsDifferent;
}

OSErr FSCreateFileUnicode(const FSRef *parentRef, UniCharCount nameLength, const UniChar *name,
                          FSCatalogInfoBitmap whichInfo, const FSCatalogInfo *catalogInfo,
                          FSRef *newRef, FSSpec *newSpec)
{
    FM_TRACE(FSCreateFileUnicode, parentRef, nameLength, name, whichInfo, catalogInfo, newRef,
             newSpec);
    FM_INJECT("FSCreateFileUnicode");
    return CreateItem(parentRef, nameLength, name, whichInfo, catalogInfo, newRef, newSpec, nullptr,
                      false);
}

OSErr FSCreateDirectoryUnicode(const FSRef *parentRef, UniCharCount nameLength, const UniChar *name,
                               FSCatalogInfoBitmap whichInfo, const FSCatalogInfo *catalogInfo,
                               FSRef *newRef, FSSpec *newSpec, UInt32 *newDirID)
{
    FM_TRACE(FSCreateDirectoryUnicode, parentRef, nameLength, name, whichInfo, catalogInfo, newRef,
             newSpec, newDirID);
    FM_INJECT("FSCreateDirectoryUnicode");
    return CreateItem(parentRef, nameLength, name, whichInfo, catalogInfo, newRef, newSpec,
                      newDirID, true);
}

OSErr FSRenameUnicode(const FSRef *ref, UniCharCount nameLength, const UniChar *name,
                      TextEncoding textEncodingHint, FSRef *newRef)
{
    FM_TRACE(FSRenameUnicode, ref, nameLength, name, textEncodingHint, newRef);
    (void)textEncodingHint;
    FM_INJECT("FSRenameUnicode");
    Node node;
    OSErr err = Resolve(ref, &node);
    if (err != noErr)
        return err;
    std::string leaf;
    err = NameFromUnicode(nameLength, name, &leaf);
    if (err != noErr)
        return err;
    // The root's name is the volume's name and not an entry in a folder that could be renamed
    // here.
    if (IsVolumeRoot(node))
        return paramErr;
    if (IsLocked(node))
        return fLckdErr;
    if ((err = ServedAccess(node, kMakeChanges, true)) != noErr)
        return err;
    Node parent;
    std::string other;
    OSErr unread = noErr;
    // Changing "readme" to "README" finds "readme" as another spelling, but that is the item
    // itself and so is allowed. A hit on a different item is refused.
    if (leaf != node.leaf && ResolveParent(node, &parent) == noErr &&
        OtherSpelling(parent, leaf, &other, &unread) && other != node.leaf)
        return dupFNErr; // the same Mac name as another item's (a new case of its own is fine)
    if (unread != noErr)
        return unread; // the folder could not be read for other spellings of the name
    // The item's present name is accepted without touching the disk, and `newRef` is still
    // written.
    if (leaf != node.leaf) {
        if (xp::MoveNamed(node.dir, node.leaf, node.dir, leaf) != 0)
            return ErrFromErrno(errno);
        // `parent` was filled in only if it could be resolved above; otherwise there is no folder
        // node whose remembered names could be updated.
        if (parent.dir >= 0) {
            NameRemoved(parent, node.leaf);
            NameAdded(parent, leaf);
        }
        // Told while `node` still carries the old name, since the registry has to find the entry
        // it changes. The new name goes into the node afterwards, for MakeRef.
        Moved(node, node.parent, leaf);
        node.leaf = leaf;
    }
    if (newRef != nullptr)
        MakeRef(node, newRef);
    return noErr;
}

OSErr FSMoveObject(const FSRef *ref, const FSRef *destDirectory, FSRef *newRef)
{
    FM_TRACE(FSMoveObject, ref, destDirectory, newRef);
    FM_INJECT("FSMoveObject");
    Node node, dest;
    OSErr err = Resolve(ref, &node);
    if (err != noErr)
        return err;
    err = ParentOf(destDirectory, &dest);
    if (err != noErr)
        return err;
    if (VolumeOfNode(node) != VolumeOfNode(dest))
        return diffVolErr;
    if (IsVolumeRoot(node))
        return paramErr;
    // Tested before the lock, so moving a locked item to the folder it is already in succeeds and
    // changes nothing.
    if (node.parent == dest.st.key) {
        if (newRef != nullptr)
            MakeRef(node, newRef);
        return noErr; // already there
    }
    if (IsLocked(node))
        return fLckdErr;
    // Moving a folder into itself is caught here by its key; a destination deeper inside it is
    // left to the kernel's EINVAL.
    if (node.st.key == dest.st.key)
        return badMovErr;
    if ((err = ServedAccess(node, kMakeChanges, true)) != noErr ||
        (err = ServedAccess(dest, kMakeChanges, false)) != noErr)
        return err;
    std::string other;
    OSErr unread = noErr;
    if (OtherSpelling(dest, node.leaf, &other, &unread))
        return dupFNErr;
    if (unread != noErr)
        return unread; // the folder could not be read for other spellings of the name
    FolderRef destFd = OpenFolder(dest);
    if (destFd == nullptr)
        return ErrFromErrno(errno);
    // The kernel refuses to move a folder into itself (EINVAL).
    if (xp::MoveNamed(node.dir, node.leaf, destFd->fd, node.leaf) != 0)
        return errno == EINVAL ? (OSErr)badMovErr : ErrFromErrno(errno);
    Node from;
    // `node` still names the old folder after the move, so its parent resolves to where the item
    // came from.
    if (ResolveParent(node, &from) == noErr)
        NameRemoved(from, node.leaf);
    NameAdded(dest, node.leaf);
    Moved(node, dest.st.key, node.leaf);
    if (newRef != nullptr) {
        Node moved;
        // `node` describes the place the item has left, so the new reference comes from a fresh
        // look-up in the destination.
        if (ResolveChild(dest, node.leaf, &moved) == noErr)
            MakeRef(moved, newRef);
    }
    return noErr;
}

OSErr FSDeleteObject(const FSRef *ref)
{
    FM_TRACE(FSDeleteObject, ref);
    FM_INJECT("FSDeleteObject");
    Node node;
    // The file a delete walk has just been handed is taken as its bulk read found it.
    bool mayHaveDouble = true;
    // -1 means the lock state is not known from the listing, and IsLocked is asked; 0 or more is
    // taken as the answer, which saves a read per file.
    int locked = -1;
    OSErr err =
        TakeListed(ref, &node, &mayHaveDouble, &locked) ? (OSErr)noErr : Resolve(ref, &node);
    if (err == noErr && IsVolumeRoot(node))
        err = fBsyErr;
    else if (err == noErr && (locked >= 0 ? locked != 0 : IsLocked(node)))
        err = fLckdErr;
    else if (err == noErr)
        err = ServedAccess(node, kMakeChanges, true);
    if (err != noErr)
        return err;
    if (node.st.isDir()) {
        if ((err = xp::RemoveFolder(node)) != noErr)
            return err;
        FolderGone(node);
    } else {
        bool data = false, rsrc = false;
        // The file's status goes along so that forks left open on a deleted file with the same
        // inode number do not make this one look busy.
        OpenForksOn(node.st.key, &data, &rsrc, &node.st);
        err = DeleteFile(node, data || rsrc);
        if (err != noErr)
            return err;
        // The double file goes after the file itself, so a refused delete leaves both. The step is
        // skipped when the listing showed there was none.
        if (mayHaveDouble)
            RemoveSidecar(node.dir, node.leaf);
    }
    // Resolving the parent has a cost, so it is done only where names of that folder are being
    // remembered.
    if (NameIndexKept(node.parent)) {
        Node parent;
        if (ResolveParent(node, &parent) == noErr)
            NameRemoved(parent, node.leaf);
    }
    // Reached only once the item is gone, so a refused delete leaves everything known about it in
    // place.
    NoteDeleted(node);
    Forget(node);
    return noErr;
}

OSErr FSMakeFSSpec(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param fileName, FSSpec *spec)
{
    FM_TRACE(FSMakeFSSpec, vRefNum, dirID, fileName, spec);
    FM_INJECT("FSMakeFSSpec");
    if (spec == nullptr)
        return paramErr;
    Node node, parent;
    std::string leaf;
    OSErr err = ResolveSpec(vRefNum, dirID, fileName, &node, &parent, &leaf);
    if (err == noErr)
        return MakeSpec(node, spec);
    // fnfErr is a useful answer here: the spec is filled in so that the caller can create the
    // item. `parent.dir` tells this apart from an fnfErr given before any folder was reached,
    // where the spec stays untouched.
    if (err == fnfErr && parent.dir >= 0) {
        spec->vRefNum = VolumeOfNode(parent);
        spec->parID = (SInt32)IdOf(parent);
        // An FSSpec name holds at most 63 characters. A missing item has no id to shorten its name
        // with, so a longer one gives bdNamErr.
        if (!NameToPascal(leaf, spec->name, 63))
            return bdNamErr;
    }
    return err;
}

OSErr FSpMakeFSRef(const FSSpec *source, FSRef *newRef)
{
    FM_TRACE(FSpMakeFSRef, source, newRef);
    FM_INJECT("FSpMakeFSRef");
    if (source == nullptr || newRef == nullptr)
        return paramErr;
    Node node;
    // Shortened "#id" names, as MakeSpec may have stored them, are understood by this look-up, so
    // such a spec leads back to its item.
    OSErr err = ResolveSpec(source->vRefNum, source->parID, source->name, &node, nullptr, nullptr);
    if (err != noErr)
        return err;
    MakeRef(node, newRef);
    return noErr;
}

OSErr PBMakeFSRefSync(FSRefParam *pb)
{
    FM_TRACE(PBMakeFSRefSync, pb);
    if (pb == nullptr)
        return paramErr;
    OSErr err;
    // FM_INJECT would return at once and leave ioResult unset. Here an injected error takes the
    // same way out as a real one, so the block and the return value agree.
    if (!fm::Injected("PBMakeFSRefSync", &err)) {
        Node node;
        err = pb->newRef == nullptr
                  ? (OSErr)paramErr
                  : ResolveSpec(pb->ioVRefNum, pb->ioDirID, pb->ioNamePtr, &node, nullptr, nullptr);
        if (err == noErr)
            MakeRef(node, pb->newRef);
    }
    pb->ioResult = err;
    return err;
}

// The index chooses the item: 0 looks up the name given, a negative one takes the folder `ioDirID`
// itself, and a positive one takes the nth item in it. With 0 ioNamePtr is input; otherwise it
// receives the name and may be null.
OSErr PBGetCatInfoSync(CInfoPBRec *pb)
{
    FM_TRACE(PBGetCatInfoSync, pb);
    if (pb == nullptr)
        return paramErr;
    OSErr err;
    if (fm::Injected("PBGetCatInfoSync", &err)) {
        pb->hFileInfo.ioResult = err;
        return err;
    }
    HFileInfo &f = pb->hFileInfo;
    Node node;
    SInt16 index = f.ioFDirIndex;
    if (index == 0) {
        err = ResolveSpec(f.ioVRefNum, f.ioDirID, f.ioNamePtr, &node, nullptr, nullptr);
    } else {
        err = ResolveSpec(f.ioVRefNum, f.ioDirID, nullptr, &node, nullptr, nullptr);
        if (err == noErr && index > 0) {
            // The nth item of the folder, in catalog order.
            Node folder;
            // The folder needs a node of its own, because `node` is about to receive the item
            // found in it.
            folder.Take(node);
            std::vector<std::string> names;
            int e = ListNames(folder, &names);
            // fnfErr is set beforehand as the answer for an index past the end. A caller counting
            // up from 1 can stop there.
            err = e != 0 ? ErrFromErrno(e) : (OSErr)fnfErr;
            if (e == 0) {
                // Listing gives no fixed order, so sorting is what makes an index mean the same
                // item from call to call. With "b", "A" and "c", index 2 gives "b".
                CatalogSort(&names);
                if ((size_t)index <= names.size())
                    err = ResolveChild(folder, names[(size_t)index - 1], &node);
            }
        }
        if (err == noErr && f.ioNamePtr != nullptr) {
            unsigned char name[64];
            SpecName(CatalogName(node), IdOf(node), name, node.dir);
            // Copies the length byte and up to 63 characters, so the caller's buffer needs 64
            // bytes.
            memcpy(f.ioNamePtr, name, (size_t)name[0] + 1);
        }
    }
    if (err == noErr)
        err = FillCatInfo(node, pb);
    f.ioResult = err;
    return err;
}

} // extern "C"
