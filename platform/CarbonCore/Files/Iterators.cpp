// Catalog iterators: a folder's listing taken when the iterator opens, in catalog order (names
// compared without regard to case, ties byte-wise), or for a delete iterator in the folder's own
// order, handed out in batches. Items deleted since the open are passed over; the
// container-changed flag tells that the folder's modification or change time moved since the
// open. A folder whose contents may not be seen (unreadable, or refused by a server) opens, and
// its bulk reads answer afpAccessDenied. An iterator keeps its folder's descriptor, so its items
// are found from it for as long as it is open. A delete iterator keeps each name's inode and file
// type from the listing too: a bulk read that asks for no more than the node flags of a regular
// file takes them from there rather than reading its status (except on a served volume, or once
// this process has moved or replaced a link since the listing), and passes over a name whose
// listed file this process has deleted since.
#include "FilesInternal.h"

#include <XcodDebug/XcodCounters.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <unistd.h>
#include <unordered_map>
#include <vector>

// What a folder listing tells of an item besides its name.
struct ListedKind {
    UInt64 ino;
    unsigned char type; // DT_REG, DT_DIR, ..., DT_UNKNOWN
};

struct OpaqueFSIterator {
    fm::FolderRef folder; // the container's own descriptor
    std::vector<std::string> names;
    std::vector<ListedKind> kinds; // a delete iterator's, one per name
    fm::Time listedAt;             // read right after the listing
    size_t next = 0;
    fm::Time mtime, ctime;
    OSErr denied = noErr;          // what every bulk read answers when the contents may not be seen
    bool forDelete = false;        // kFSIterateDelete: its items are about to be deleted
    bool fromListing = false;      // a delete iterator off served volumes: files as listed
    bool doubles = true;           // the listing held a "._" name
    unsigned long doublesMade = 0; // SidecarsMade() before the listing was read
    unsigned long linksMoved = 0;  // LinksMoved() before the listing was read
};

namespace
{

std::mutex gLock;
std::set<FSIterator> gIterators;

bool SameTime(const fm::Time &a, const fm::Time &b)
{
    return a.sec == b.sec && a.nsec == b.nsec;
}

// A delete iterator's listing: the names with their inodes and types, double files of the items
// hidden, in the folder's own order (as the file system lists them, which is the order that
// removes them fastest); 0 or an errno.
int ListForDelete(const fm::FolderRef &folder, OpaqueFSIterator *it)
{
    bool any = false;
    int err = fm::EachTypedEntry(folder->fd,
                                 [it, &any](UInt64 ino, unsigned char type, const char *name) {
                                     it->names.push_back(name);
                                     it->kinds.push_back(ListedKind{ino, type});
                                     any = any || (name[0] == '.' && name[1] == '_');
                                     return false;
                                 });
    it->listedAt = fm::WallClock();
    it->doubles = any;
    if (err != 0)
        return err;
    if (any) {
        std::unordered_map<std::string, ListedKind> kindOf;
        for (size_t k = 0; k < it->names.size(); k++)
            kindOf.emplace(it->names[k], it->kinds[k]);
        fm::HideSidecars(folder->fd, &it->names);
        it->kinds.clear();
        for (const std::string &name : it->names)
            it->kinds.push_back(kindOf[name]);
    }
    return 0;
}

// The node flags of a listed regular file: its locked state read now by its name (no descriptor of
// it is opened or kept: the file stays free for other deleters), the forks open here. False when
// the file has gone since the listing.
bool ListedFileFlags(fm::Node &item, UInt16 *flags, int *locked)
{
    *locked = fm::ReadLocked(item);
    if (*locked < 0 && errno == ENOENT)
        return false;
    if (*locked < 0)
        *locked = 0; // no attribute to read: not locked, as a status read says
    *flags = *locked ? kFSNodeLockedMask : 0;
    bool data = false, rsrc = false;
    fm::OpenForksOn(item.st.key, &data, &rsrc);
    if (data)
        *flags |= kFSNodeDataOpenMask | kFSNodeForkOpenMask;
    if (rsrc)
        *flags |= kFSNodeResOpenMask | kFSNodeForkOpenMask;
    return true;
}

} // namespace

using namespace fm;

extern "C" {

OSErr FSOpenIterator(const FSRef *container, FSIteratorFlags iteratorFlags, FSIterator *iterator)
{
    FM_TRACE(FSOpenIterator, container, iteratorFlags, iterator);
    FM_INJECT("FSOpenIterator");
    if (iterator == nullptr)
        return paramErr;
    if (iteratorFlags & kFSIterateReserved)
        return errFSBadIteratorFlags;
    if (iteratorFlags & kFSIterateSubtree)
        return errFSIteratorNotSupported;
    Node folder;
    OSErr err = Resolve(container, &folder);
    if (err != noErr)
        return err;
    if (!folder.st.isDir())
        return errFSNotAFolder;
    OpaqueFSIterator *it = new (std::nothrow) OpaqueFSIterator;
    if (it == nullptr)
        return memFullErr;
    it->folder = OpenFolder(folder);
    it->forDelete = (iteratorFlags & kFSIterateDelete) != 0;
    // On a served volume the server's clock stamps birth times, so the listing's time, taken by
    // ours, cannot stand in for them.
    it->fromListing = it->forDelete && !ServedVolumeOf(folder, nullptr);
    it->doublesMade = SidecarsMade();
    it->linksMoved = LinksMoved();
    int readErr = it->folder == nullptr ? errno
                  : it->forDelete       ? ListForDelete(it->folder, it)
                                        : ListNames(folder, &it->names, &it->doubles);
    // A folder whose contents may not be seen opens; its bulk reads answer afpAccessDenied.
    it->denied = readErr == EACCES && it->folder != nullptr
                     ? (OSErr)afpAccessDenied
                     : ServedAccess(folder, kSeeFiles, false);
    if (it->denied != noErr) {
        readErr = 0;
        it->names.clear();
        it->kinds.clear();
    }
    if (readErr != 0) {
        delete it;
        return readErr == EACCES ? (OSErr)afpAccessDenied : ErrFromErrno(readErr);
    }
    if (!it->forDelete)
        CatalogSort(&it->names);
    it->mtime = folder.st.mtime;
    it->ctime = folder.st.ctime;
    WalkBegan(it->folder->key);
    if (!it->doubles && it->denied == noErr)
        NoteListedWithoutDoubles(it->folder, it->doublesMade);
    {
        std::lock_guard<std::mutex> hold(gLock);
        gIterators.insert(it);
    }
    XcodLiveAdd(kXcodCountIterators, 1);
    *iterator = it;
    return noErr;
}

OSErr FSCloseIterator(FSIterator iterator)
{
    FM_TRACE(FSCloseIterator, iterator);
    FM_INJECT("FSCloseIterator");
    {
        std::lock_guard<std::mutex> hold(gLock);
        if (iterator == nullptr || gIterators.erase(iterator) == 0)
            return errFSIteratorNotFound;
    }
    WalkEnded(iterator->folder->key);
    if (!iterator->doubles && iterator->denied == noErr)
        ListingClosed(iterator->folder);
    if (iterator->forDelete)
        ForgetListed();
    delete iterator;
    XcodLiveAdd(kXcodCountIterators, -1);
    return noErr;
}

OSErr FSGetCatalogInfoBulk(FSIterator iterator, ItemCount maximumObjects, ItemCount *actualObjects,
                           Boolean *containerChanged, FSCatalogInfoBitmap whichInfo,
                           FSCatalogInfo *catalogInfos, FSRef *refs, FSSpec *specs,
                           HFSUniStr255 *names)
{
    FM_TRACE(FSGetCatalogInfoBulk, iterator, maximumObjects, actualObjects, containerChanged,
             whichInfo, catalogInfos, refs, specs, names);
    if (actualObjects != nullptr)
        *actualObjects = 0;
    if (containerChanged != nullptr)
        *containerChanged = false;
    FM_INJECT("FSGetCatalogInfoBulk");
    // Held to the end, so that a close from another thread waits for this call.
    std::lock_guard<std::mutex> hold(gLock);
    if (gIterators.count(iterator) == 0)
        return errFSIteratorNotFound;
    if (actualObjects == nullptr)
        return paramErr;
    if (maximumObjects == 0)
        return errFSBadItemCount;
    if (whichInfo != kFSCatInfoNone && catalogInfos == nullptr)
        return paramErr;
    if (iterator->denied != noErr)
        return iterator->denied;
    const FolderRef &folder = iterator->folder;
    if (containerChanged != nullptr) {
        Stat now;
        if (!StatAt(folder->fd, "", &now))
            return ErrFromErrno(errno);
        *containerChanged =
            !SameTime(now.mtime, iterator->mtime) || !SameTime(now.ctime, iterator->ctime);
    }
    OSErr err = noErr;
    ItemCount count = 0;
    CallerIds ids; // each item's access rights need them
    // Node flags alone, and no FSSpec (its name may need the status): a listed regular file is
    // taken as the listing showed it.
    bool fromListing =
        iterator->fromListing && whichInfo == kFSCatInfoNodeFlags && specs == nullptr;
    // A name this process has moved or replaced since the listing may hold another file now: the
    // listing no longer tells what it is.
    fromListing = fromListing && LinksMoved() == iterator->linksMoved;
    while (count < maximumObjects && iterator->next < iterator->names.size()) {
        const std::string &name = iterator->names[iterator->next];
        Node item;
        item.folder = folder;
        item.dir = folder->fd;
        item.parent = folder->key;
        item.leaf = name;
        int locked = -1; // as read here, for the delete that follows
        const ListedKind *kind = fromListing ? &iterator->kinds[iterator->next] : nullptr;
        // A listed file this process has deleted since: whatever has the name now is newer, and
        // is read as it is.
        if (kind != nullptr &&
            (kind->type != DT_REG ||
             DeletedSince(Key{folder->key.dev, kind->ino}, folder->key, name, iterator->listedAt)))
            kind = nullptr;
        if (kind != nullptr) {
            item.st.key = Key{folder->key.dev, kind->ino};
            item.st.devMajor = (UInt32)(folder->key.dev >> 32);
            item.st.devMinor = (UInt32)folder->key.dev;
            item.st.mode = S_IFREG;
            item.st.listed = true;
            item.st.listedAt = iterator->listedAt;
            if (!ListedFileFlags(item, &catalogInfos[count].nodeFlags, &locked)) {
                iterator->next++; // gone since the listing was taken
                continue;
            }
        } else {
            if (!StatAt(folder->fd, name.c_str(), &item.st)) {
                if (errno == ENOENT) {
                    iterator->next++; // gone since the listing was taken
                    continue;
                }
                err = ErrFromErrno(errno);
                break;
            }
            if (catalogInfos != nullptr && whichInfo != kFSCatInfoNone) {
                err = GetInfo(item, whichInfo, &catalogInfos[count]);
                if (err != noErr)
                    break;
                if (whichInfo & kFSCatInfoNodeFlags)
                    locked = (catalogInfos[count].nodeFlags & kFSNodeLockedMask) != 0;
            }
        }
        if (refs != nullptr) {
            MakeRef(item, &refs[count]);
            if (iterator->forDelete && item.st.isFile())
                NoteListedForDelete(item, refs[count],
                                    iterator->doubles || SidecarsMade() != iterator->doublesMade,
                                    locked);
        } else {
            MakeRef(item, nullptr);
        }
        if (specs != nullptr)
            MakeSpec(item, &specs[count]);
        if (names != nullptr)
            NameToUnicode(item.leaf, &names[count]);
        iterator->next++;
        count++;
    }
    *actualObjects = count;
    if (err != noErr)
        return err;
    if (iterator->next >= iterator->names.size() && count < maximumObjects)
        return errFSNoMoreItems;
    return noErr;
}

} // extern "C"
