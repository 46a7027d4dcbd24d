// Catalog iterators: a folder's listing taken when the iterator opens, in catalog order (names
// compared without regard to case, ties byte-wise), handed out in batches. Items deleted since the
// open are passed over; the container-changed flag tells that the folder's modification or change
// time moved since the open. A folder whose contents may not be seen (unreadable, or refused by a
// server) opens, and its bulk reads answer afpAccessDenied.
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
    FSRef container;
    std::vector<std::string> names;
    size_t next = 0;
    fm::Time mtime, ctime;
    OSErr denied = noErr; // what every bulk read answers when the contents may not be seen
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
    int fd = OpenSelf(folder, O_RDONLY | O_DIRECTORY);
    if (fd < 0 && errno != EACCES)
        return ErrFromErrno(errno);
    DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (fd >= 0 && d == nullptr) {
        close(fd);
        return ErrFromErrno(errno);
    }
    OpaqueFSIterator *it = new (std::nothrow) OpaqueFSIterator;
    if (it == nullptr) {
        if (d != nullptr)
            closedir(d);
        return memFullErr;
    }
    errno = 0;
    while (struct dirent *e = d != nullptr ? readdir(d) : nullptr) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            it->names.push_back(e->d_name);
    }
    int readErr = errno;
    if (d != nullptr)
        closedir(d);
    it->denied = d == nullptr ? (OSErr)afpAccessDenied : ServedAccess(folder, kSeeFiles, false);
    if (it->denied != noErr)
        it->names.clear();
    if (d != nullptr && readErr != 0) {
        delete it;
        return readErr == EACCES ? (OSErr)afpAccessDenied : ErrFromErrno(readErr);
    }
    std::sort(it->names.begin(), it->names.end(), CatalogLess);
    it->mtime = folder.st.mtime;
    it->ctime = folder.st.ctime;
    MakeRef(folder, &it->container);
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
    Node folder;
    OSErr err = Resolve(&iterator->container, &folder);
    if (err != noErr)
        return err;
    if (containerChanged != nullptr)
        *containerChanged = !SameTime(folder.st.mtime, iterator->mtime) ||
                            !SameTime(folder.st.ctime, iterator->ctime);
    ItemCount count = 0;
    while (count < maximumObjects && iterator->next < iterator->names.size()) {
        const std::string &name = iterator->names[iterator->next];
        Node item;
        err = ResolveChild(folder, name, &item);
        if (err == fnfErr) {
            err = noErr;
            iterator->next++; // gone since the listing was taken
            continue;
        }
        if (err != noErr)
            break;
        if (catalogInfos != nullptr && whichInfo != kFSCatInfoNone) {
            err = GetInfo(item, whichInfo, &catalogInfos[count]);
            if (err != noErr)
                break;
        }
        if (refs != nullptr)
            MakeRef(item, &refs[count]);
        else
            MakeRef(item, nullptr);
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
