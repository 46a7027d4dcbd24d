// Catalog iterators: the catalog order, batches and errFSNoMoreItems, a listing that deleting its
// items does not disturb, the container-changed flag, a folder that cannot be read (as another
// user: the tests run as root, who reads everything), and the live count of open iterators.
#include "files_fixture.h"

#include <XcodDebug/XcodCounters.h>

#include <atomic>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

using namespace files_test;

// Runs catalog iterators over real files: a test makes them on the host side through Host, takes
// an FSRef of the folder with Ref, opens an iterator, reads it in bulk calls and closes it. The
// two order tests go through List, which walks a whole folder and records how each call ended. The
// others call the iterator functions themselves, because they must delete files, start a thread or
// fork between one call and the next. The listing is fixed at the open, so what a test changes
// afterwards shows only as items passed over and in the changed flag.
class Iterators : public Volume
{
  protected:
    // Every item's name, asking `batch` at a time.
    std::vector<std::string> List(const FSRef &folder, ItemCount batch, std::string *results,
                                  FSIteratorFlags flags = kFSIterateFlat)
    {
        std::vector<std::string> names;
        FSIterator it;
        OSErr err = FSOpenIterator(&folder, flags, &it);
        if (err != noErr) {
            *results = "open " + std::to_string(err);
            // The open's error replaces whatever *results held, while the loop below appends one
            // token per bulk call; a caller that reuses the string clears it first.
            return names;
        }
        // Both buffers hold a full batch and are reused by each call, so only the first n entries
        // belong to the current one.
        std::vector<HFSUniStr255> buf(batch);
        std::vector<FSRef> refs(batch);
        do {
            ItemCount n = 0;
            err = FSGetCatalogInfoBulk(it, batch, &n, nullptr, kFSCatInfoNone, nullptr, refs.data(),
                                       nullptr, buf.data());
            *results += std::to_string(n) + (err == errFSNoMoreItems ? "e " : " ");
            // Items are taken before err is looked at, because the last call may bring items
            // together with errFSNoMoreItems: 12 items asked for 5 at a time end with 2 items and
            // the end in one answer.
            for (ItemCount i = 0; i < n; i++) {
                names.push_back(Utf8(buf[i]));
                // Names and refs come back in separate arrays; comparing the paths shows that the
                // same index means the same item in both.
                EXPECT_EQ(PathOf(refs[i]), PathOf(folder) + "/" + names.back());
            }
        } while (err == noErr);
        // The loop stops at any error, so one that is not the normal end is added to the string,
        // where a comparison of the results shows it.
        if (err != errFSNoMoreItems)
            *results += "error " + std::to_string(err);
        EXPECT_EQ(FSCloseIterator(it), noErr);
        return names;
    }
};

TEST_F(Iterators, CatalogOrderAndBatches)
{
    // "b" is created before "B" but expected after it, so creation order does not decide between
    // names that differ only in case. "10" is expected before "9": digits compare as characters,
    // not as numbers.
    const char *names[] = {"b",      "B",  "a",  "Zeta", "_x",    ".hidden",
                           "éclair", "Éa", "10", "9",    "alpha", "Alpha"};
    for (const char *n : names)
        testkit::WriteFile(Host(std::string("/Library/Test/") + n), "");
    FSRef test = Ref("/Library/Test");
    // As HFS Plus orders names: decomposed, so "É" comes among the e's.
    std::vector<std::string> expected = {".hidden", "10", "9", "_x", "a",      "Alpha",
                                         "alpha",   "B",  "b", "Éa", "éclair", "Zeta"};
    // A batch that is filled exactly answers noErr even when nothing is left, and the end then
    // comes alone: 12 at a time gives "12 0e ". A batch that falls short carries the end itself: 5
    // + 5 + 2 gives "5 5 2e ", and 40 gives "12e ".
    struct Row {
        ItemCount batch;
        const char *results;
    } rows[] = {{1, "1 1 1 1 1 1 1 1 1 1 1 1 0e "}, {5, "5 5 2e "}, {12, "12 0e "}, {40, "12e "}};
    for (const Row &row : rows) {
        SCOPED_TRACE("batch " + std::to_string(row.batch));
        std::string results;
        EXPECT_EQ(List(test, row.batch, &results), expected);
        EXPECT_EQ(results, row.results);
    }
}

// A delete iterator hands the items out as the file system lists the folder, which removes them
// fastest; every other iterator keeps the catalog order (above).
TEST_F(Iterators, ADeleteIteratorListsInTheFoldersOwnOrder)
{
    std::vector<std::string> made;
    // 7 and 40 share no factor, so (i * 7) % 40 gives each number from 0 to 39 once and no name
    // repeats: Item0, item7, item14, Item21 and so on, in no sorted order.
    for (int i = 0; i < 40; i++)
        made.push_back((i % 3 == 0 ? "Item" : "item") + std::to_string((i * 7) % 40));
    made.push_back(".hidden");
    for (const std::string &n : made)
        testkit::WriteFile(Host("/Library/Test/" + n), "");
    std::vector<std::string> own;
    DIR *dir = opendir(Host("/Library/Test").c_str());
    ASSERT_NE(dir, nullptr);
    // This is the reference order, read after the last file is made, since a new file could change
    // it. "." and ".." are left out because the iterator does not hand them out.
    while (const dirent *e = readdir(dir)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            own.push_back(e->d_name);
    }
    closedir(dir);
    FSRef test = Ref("/Library/Test");
    std::string results;
    std::vector<std::string> catalog = List(test, 40, &results);
    ASSERT_EQ(catalog.size(), made.size());
    // With equal orders the check below could not tell a delete iterator from any other, so the
    // test is skipped rather than passed for nothing.
    if (own == catalog)
        GTEST_SKIP() << "this file system lists the folder in catalog order";
    for (ItemCount batch : {1, 7, 100}) {
        SCOPED_TRACE("batch " + std::to_string(batch));
        results.clear();
        EXPECT_EQ(List(test, batch, &results, kFSIterateFlat | kFSIterateDelete), own);
    }
}

TEST_F(Iterators, DeletingReturnedItemsDoesNotDisturbTheListing)
{
    for (int i = 0; i < 25; i++)
        testkit::WriteFile(Host("/Library/Test/item" + std::to_string(100 + i)), "");
    FSRef test = Ref("/Library/Test");
    FSIterator it;
    ASSERT_EQ(FSOpenIterator(&test, kFSIterateFlat | kFSIterateDelete, &it), noErr);
    EXPECT_EQ(counts.Changed()[kXcodCountIterators], 1);
    int deleted = 0;
    Boolean changed = false, everChanged = false;
    OSErr err;
    // Each item is deleted before the next one is asked for, so every later call reads on in a
    // folder that has changed since the open.
    for (;;) {
        ItemCount n = 0;
        FSRef ref;
        FSCatalogInfo info;
        err = FSGetCatalogInfoBulk(it, 1, &n, &changed, kFSCatInfoNodeFlags, &info, &ref, nullptr,
                                   nullptr);
        everChanged = everChanged || changed;
        // Leaving before ref is used loses no item: with a batch of 1 the last file comes with
        // noErr, and the end comes in a call of its own with n at 0.
        if (err != noErr || n != 1)
            break;
        EXPECT_EQ(info.nodeFlags & kFSNodeIsDirectoryMask, 0);
        ASSERT_EQ(FSDeleteObject(&ref), noErr);
        deleted++;
    }
    EXPECT_EQ(err, errFSNoMoreItems);
    EXPECT_EQ(deleted, 25);
    EXPECT_TRUE(everChanged) << "deleting changes the folder";
    EXPECT_EQ(FSCloseIterator(it), noErr);
    // A folder must be empty to be deleted, so this also shows that the walk missed no file.
    EXPECT_EQ(FSDeleteObject(&test), noErr);
}

TEST_F(Iterators, ContainerChangedAndVanishedItems)
{
    testkit::WriteFile(Host("/Library/Test/a"), "");
    testkit::WriteFile(Host("/Library/Test/b"), "");
    testkit::WriteFile(Host("/Library/Test/c"), "");
    FSRef test = Ref("/Library/Test");
    FSIterator it;
    ASSERT_EQ(FSOpenIterator(&test, kFSIterateFlat, &it), noErr);
    ItemCount n = 0;
    // Starts as true, so that finding it false proves the call wrote it.
    Boolean changed = true;
    HFSUniStr255 name;
    ASSERT_EQ(
        FSGetCatalogInfoBulk(it, 1, &n, &changed, kFSCatInfoNone, nullptr, nullptr, nullptr, &name),
        noErr);
    EXPECT_FALSE(changed);
    EXPECT_EQ(Utf8(name), "a");
    usleep(20000);
    ASSERT_EQ(unlink(Host("/Library/Test/b").c_str()), 0); // behind the iterator's back
    testkit::WriteFile(Host("/Library/Test/d"), "");       // not in the listing taken at open
    ASSERT_EQ(FSGetCatalogInfoBulk(it, 10, &n, &changed, kFSCatInfoNone, nullptr, nullptr, nullptr,
                                   &name),
              errFSNoMoreItems);
    EXPECT_TRUE(changed);
    // Of a, b and c listed at the open, a was handed out before and b is gone, which leaves c
    // alone.
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(Utf8(name), "c");
    EXPECT_EQ(FSCloseIterator(it), noErr);
    // A closed iterator is no longer known, so a second close is answered with an error.
    EXPECT_EQ(FSCloseIterator(it), errFSIteratorNotFound);
}

TEST_F(Iterators, VanishedLastItemsEndTheListing)
{
    for (const char *n : {"a", "b", "c", "d"})
        testkit::WriteFile(Host(std::string("/Library/Test/") + n), "");
    FSRef test = Ref("/Library/Test");
    FSIterator it;
    ASSERT_EQ(FSOpenIterator(&test, kFSIterateFlat, &it), noErr);
    ASSERT_EQ(unlink(Host("/Library/Test/c").c_str()), 0);
    ASSERT_EQ(unlink(Host("/Library/Test/d").c_str()), 0);
    ItemCount n = 0;
    HFSUniStr255 names[2];
    // The two files still there fill the batch exactly, so this call answers noErr although only
    // deleted items remain in the listing.
    ASSERT_EQ(
        FSGetCatalogInfoBulk(it, 2, &n, nullptr, kFSCatInfoNone, nullptr, nullptr, nullptr, names),
        noErr);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(Utf8(names[1]), "b");
    // Only gone items are left: the listing ends, it does not fail.
    EXPECT_EQ(
        FSGetCatalogInfoBulk(it, 2, &n, nullptr, kFSCatInfoNone, nullptr, nullptr, nullptr, names),
        errFSNoMoreItems);
    // n still held 2 from the call before, so 0 shows that the count is written at the end too.
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(FSCloseIterator(it), noErr);
}

TEST_F(Iterators, ClosingWhileAnotherThreadReadsIsSafe)
{
    for (int i = 0; i < 50; i++)
        testkit::WriteFile(Host("/Library/Test/f" + std::to_string(i)), "");
    FSRef test = Ref("/Library/Test");
    // Where the close meets the reader differs from run to run; many rounds, each with a new
    // iterator, give it the chance to land at different points.
    for (int round = 0; round < 40; round++) {
        FSIterator it;
        ASSERT_EQ(FSOpenIterator(&test, kFSIterateFlat, &it), noErr);
        std::atomic<bool> started{false};
        // Not atomic: the reader writes it, and this thread looks at it only after join, which
        // orders the two.
        OSErr last = noErr;
        std::thread reader([&] {
            started = true;
            for (;;) {
                ItemCount n = 0;
                FSCatalogInfo info;
                last = FSGetCatalogInfoBulk(it, 1, &n, nullptr, kFSCatInfoNodeFlags, &info, nullptr,
                                            nullptr, nullptr);
                if (last != noErr)
                    break;
            }
        });
        // Without this wait the close could be over before the reader had even started.
        while (!started)
            std::this_thread::yield();
        EXPECT_EQ(FSCloseIterator(it), noErr);
        reader.join();
        // Either the close cut the reader off, or the reader got through all 50 files first; both
        // are right.
        EXPECT_TRUE(last == errFSIteratorNotFound || last == errFSNoMoreItems) << last;
    }
}

// What a delete iterator's bulk read hands out is not held open: the file it names is not busy for
// another thread's or another process's delete while the walk's caller looks at it.
TEST_F(Iterators, AFileADeleteWalkHandedOutIsNotBusyForOthers)
{
    for (bool process : {false, true}) {
        SCOPED_TRACE(process ? "another process" : "another thread");
        std::string walk = process ? "/Library/Test/walk" : "/Library/Test/walk2";
        testkit::MakeDirs(Host(walk));
        testkit::WriteFile(Host(walk + "/file"), "data");
        FSRef folder = Ref(walk);
        FSIterator it;
        ASSERT_EQ(FSOpenIterator(&folder, kFSIterateFlat | kFSIterateDelete, &it), noErr);
        ItemCount n = 0;
        FSCatalogInfo info;
        FSRef item;
        ASSERT_EQ(FSGetCatalogInfoBulk(it, 1, &n, nullptr, kFSCatInfoNodeFlags, &info, &item,
                                       nullptr, nullptr),
                  noErr);
        ASSERT_EQ(n, 1u);
        EXPECT_EQ(info.nodeFlags & kFSNodeForkOpenMask, 0) << "no fork of it is open";
        OSErr theirs = -1;
        if (process) {
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) { // a program of its own: it looks the file up before deleting it
                FSCatalogInfo own;
                FSGetCatalogInfo(&item, kFSCatInfoNodeFlags, &own, nullptr, nullptr, nullptr);
                // _exit skips the exit handlers and buffered output the child inherited from the
                // test process; the status tells only whether the delete worked.
                _exit(FSDeleteObject(&item) == noErr ? 0 : 1);
            }
            int status = -1;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            // The child's status cannot carry an OSErr, so fBsyErr is used for whatever went wrong
            // there.
            theirs = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? (OSErr)noErr : (OSErr)fBsyErr;
        } else {
            std::thread([&] { theirs = FSDeleteObject(&item); }).join();
        }
        // The iterator is still open here, so the delete succeeded in the middle of the walk.
        EXPECT_EQ(theirs, noErr);
        EXPECT_FALSE(testkit::Exists(Host(walk + "/file")));
        ASSERT_EQ(FSCloseIterator(it), noErr);
    }
}

TEST_F(Iterators, RefusedOpensAndCalls)
{
    testkit::WriteFile(Host("/Library/Test/file"), "");
    FSRef file = Ref("/Library/Test/file");
    FSRef test = Ref("/Library/Test");
    FSIterator it = nullptr;
    // Each of these four opens differs from the accepted one below in a single argument, so each
    // error has one cause.
    EXPECT_EQ(FSOpenIterator(&file, kFSIterateFlat, &it), errFSNotAFolder);
    EXPECT_EQ(FSOpenIterator(&test, kFSIterateSubtree, &it), errFSIteratorNotSupported);
    EXPECT_EQ(FSOpenIterator(&test, 0x100, &it), errFSBadIteratorFlags);
    EXPECT_EQ(FSOpenIterator(&test, kFSIterateFlat, nullptr), paramErr);
    ASSERT_EQ(FSOpenIterator(&test, kFSIterateFlat, &it), noErr);
    ItemCount n;
    EXPECT_EQ(FSGetCatalogInfoBulk(it, 0, &n, nullptr, kFSCatInfoNone, nullptr, nullptr, nullptr,
                                   nullptr),
              errFSBadItemCount);
    XcodFailNext("FSGetCatalogInfoBulk", ioErr);
    EXPECT_EQ(FSGetCatalogInfoBulk(it, 1, &n, nullptr, kFSCatInfoNone, nullptr, nullptr, nullptr,
                                   nullptr),
              ioErr);
    // Neither the refused count nor the injected failure ended the iterator: it can still be
    // closed.
    EXPECT_EQ(FSCloseIterator(it), noErr);
}

TEST_F(Iterators, UnreadableFolderOpensAndItsBulkReadAnswersAccessDenied)
{
    testkit::MakeDirs(Host("/Library/Test/closed"));
    testkit::WriteFile(Host("/Library/Test/closed/secret"), "");
    // The file had to be written first, as mode 0 shuts out even the owner unless that is root.
    ASSERT_EQ(chmod(Host("/Library/Test/closed").c_str(), 0), 0);
    // The other user must reach the folder through the scratch tree.
    ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    // Each step that fails returns from its own range, so the number tells which one it was; if
    // all goes as expected, the bulk read's error comes back negated.
    auto attempt = []() -> int {
        FSRef closed;
        OSStatus err = FSPathMakeRef((const UInt8 *)"/Library/Test/closed", &closed, nullptr);
        if (err != noErr)
            return 1000 + (int)-err;
        FSIterator it;
        err = FSOpenIterator(&closed, kFSIterateFlat, &it);
        if (err != noErr)
            return 2000 + (int)-err;
        // A value other than 0, so that the check below proves a failing call still writes the
        // count.
        ItemCount n = 7;
        err = FSGetCatalogInfoBulk(it, 4, &n, nullptr, kFSCatInfoNone, nullptr, nullptr, nullptr,
                                   nullptr);
        if (n != 0)
            return 3000;
        OSErr closeErr = FSCloseIterator(it);
        return closeErr != noErr ? 4000 : (int)-err;
    };
    int result;
    if (geteuid() != 0) {
        result = attempt();
    } else {
        // Root reads every folder: ask as the unprivileged user in a child process.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The group goes first: once setuid has given up root, setgid would be refused.
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(200);
            // An exit status keeps only 8 bits, so 5000 arrives as 136 (5000 - 19 * 256).
            _exit(attempt() & 0xFF);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // A child killed by a signal has no exit status to read.
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 200) << "could not drop privileges";
        result = WEXITSTATUS(status);
    }
    EXPECT_EQ(result, (-afpAccessDenied) & 0xFF)
        << "expected the open to succeed and the bulk read to answer afpAccessDenied (-5000)";
    // With mode 0 an owner who is not root could not empty the folder when the tree is removed.
    chmod(Host("/Library/Test/closed").c_str(), 0700);
}

} // namespace
