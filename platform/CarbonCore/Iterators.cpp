// Catalog iterators: a folder's listing taken when the iterator opens, in catalog order (names
// compared without regard to case, ties byte-wise), handed out in batches. Items deleted since the
// open are passed over; the container-changed flag tells that the folder's modification or change
// time moved since the open. A folder whose contents may not be seen (unreadable, or refused by a
// server) opens, and its bulk reads answer afpAccessDenied. An iterator keeps its folder's
// descriptor, so its items are found from it for as long as it is open.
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
#include <vector>

struct OpaqueFSIterator {
    fm::FolderRef folder; // the container's own descriptor
    std::vector<std::string> names;
    size_t next = 0;
    fm::Time mtime, ctime;
    OSErr denied = noErr;          // what every bulk read answers when the contents may not be seen
    bool forDelete = false;        // kFSIterateDelete: its items are about to be deleted
    bool doubles = true;           // the listing held a "._" name
    unsigned long doublesMade = 0; // SidecarsMade() before the listing was read
};

namespace
{

std::mutex gLock;
std::set<FSIterator> gIterators;

bool SameTime(const fm::Time &a, const fm::Time &b)
{
    return a.sec == b.sec && a.nsec == b.nsec;
}

} // namespace

using namespace fm;

extern "C" {

OSErr FM_IMPL(FSOpenIterator)(const FSRef *container, FSIteratorFlags iteratorFlags,
                              FSIterator *iterator)
{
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
    it->doublesMade = SidecarsMade();
    int readErr = it->folder == nullptr ? errno : ListNames(folder, &it->names, &it->doubles);
    // A folder whose contents may not be seen opens; its bulk reads answer afpAccessDenied.
    it->denied = readErr == EACCES && it->folder != nullptr
                     ? (OSErr)afpAccessDenied
                     : ServedAccess(folder, kSeeFiles, false);
    if (it->denied != noErr) {
        readErr = 0;
        it->names.clear();
    }
    if (readErr != 0) {
        delete it;
        return readErr == EACCES ? (OSErr)afpAccessDenied : ErrFromErrno(readErr);
    }
    CatalogSort(&it->names);
    it->mtime = folder.st.mtime;
    it->ctime = folder.st.ctime;
    WalkBegan(it->folder->key);
    {
        std::lock_guard<std::mutex> hold(gLock);
        gIterators.insert(it);
    }
    XcodLiveAdd(kXcodCountIterators, 1);
    *iterator = it;
    return noErr;
}

OSErr FM_IMPL(FSCloseIterator)(FSIterator iterator)
{
    FM_INJECT("FSCloseIterator");
    {
        std::lock_guard<std::mutex> hold(gLock);
        if (iterator == nullptr || gIterators.erase(iterator) == 0)
            return errFSIteratorNotFound;
    }
    WalkEnded(iterator->folder->key);
    if (iterator->forDelete)
        ForgetListed();
    delete iterator;
    XcodLiveAdd(kXcodCountIterators, -1);
    return noErr;
}

OSErr FM_IMPL(FSGetCatalogInfoBulk)(FSIterator iterator, ItemCount maximumObjects,
                                    ItemCount *actualObjects, Boolean *containerChanged,
                                    FSCatalogInfoBitmap whichInfo, FSCatalogInfo *catalogInfos,
                                    FSRef *refs, FSSpec *specs, HFSUniStr255 *names)
{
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
    while (count < maximumObjects && iterator->next < iterator->names.size()) {
        const std::string &name = iterator->names[iterator->next];
        Node item;
        if (!StatAt(folder->fd, name.c_str(), &item.st)) {
            if (errno == ENOENT) {
                iterator->next++; // gone since the listing was taken
                continue;
            }
            err = ErrFromErrno(errno);
            break;
        }
        item.folder = folder;
        item.dir = folder->fd;
        item.parent = folder->key;
        item.leaf = name;
        if (catalogInfos != nullptr && whichInfo != kFSCatInfoNone) {
            err = GetInfo(item, whichInfo, &catalogInfos[count]);
            if (err != noErr)
                break;
        }
        if (refs != nullptr) {
            MakeRef(item, &refs[count]);
            if (iterator->forDelete && item.st.isFile())
                NoteListedForDelete(item, refs[count],
                                    iterator->doubles || SidecarsMade() != iterator->doublesMade);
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
