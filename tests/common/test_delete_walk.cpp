// The recursive delete on a real tree against what the Mac refuses or survives: files held busy by
// other processes (each kind of holder a real child), by this process, a tree deeper than
// PATH_MAX, a folder swapped for a link to the outside while the walk runs, the lock table
// as the only witness when no lease can be taken, and what a delete walk takes from its own
// listing and bulk reads (double files, the items' status) against changes made since.
#include "../platform/files_fixture.h"

#include "FSCopyObject.h"

#include <XcodDebug/XcodSysCalls.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace files_test;

namespace
{

enum Hold {
    kFlockShared,
    kFlockExclusive,
    kPosixRead,
    kPosixWrite,
    kOfd,
    kOpenRead,
    kOpenWrite,
    kMappedClosed
};

const struct {
    Hold hold;
    const char *name;
    bool locks; // visible in the lock table too
} kHolds[] = {
    {kFlockShared, "shared flock", true},
    {kFlockExclusive, "exclusive flock", true},
    {kPosixRead, "POSIX read lock", true},
    {kPosixWrite, "POSIX write lock", true},
    {kOfd, "OFD lock", true},
    {kOpenRead, "open for reading", false},
    {kOpenWrite, "open for writing", false},
    {kMappedClosed, "mapped and closed", false},
};

// A child process holding `path` the given way until the object goes.
class Holder
{
  public:
    Holder(const std::string &path, Hold hold)
    {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release_) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            // Nothing of the parent's stays open here: another holder's pipe would keep it alive.
            for (int fd = 3; fd < 1024; fd++) {
                if (fd != ready[1] && fd != release_[0])
                    close(fd);
            }
            bool write = hold == kPosixWrite || hold == kOpenWrite || hold == kOfd;
            int fd = open(path.c_str(), write ? O_RDWR : O_RDONLY);
            bool ok = fd >= 0;
            struct flock fl = {};
            fl.l_whence = SEEK_SET;
            switch (hold) {
            case kFlockShared:
                ok = ok && flock(fd, LOCK_SH) == 0;
                break;
            case kFlockExclusive:
                ok = ok && flock(fd, LOCK_EX) == 0;
                break;
            case kPosixRead:
                fl.l_type = F_RDLCK;
                ok = ok && fcntl(fd, F_SETLK, &fl) == 0;
                break;
            case kPosixWrite:
                fl.l_type = F_WRLCK;
                ok = ok && fcntl(fd, F_SETLK, &fl) == 0;
                break;
            case kOfd:
                fl.l_type = F_WRLCK;
                ok = ok && fcntl(fd, F_OFD_SETLK, &fl) == 0;
                break;
            case kMappedClosed: {
                void *map = ok ? mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
                ok = map != MAP_FAILED;
                close(fd);
                break;
            }
            default:
                break;
            }
            char c = ok ? 'y' : 'n';
            (void)!::write(ready[1], &c, 1);
            (void)!read(release_[0], &c, 1);
            _exit(0);
        }
        close(ready[1]);
        close(release_[0]);
        char c = 'n';
        ok_ = read(ready[0], &c, 1) == 1 && c == 'y';
        close(ready[0]);
    }
    ~Holder() { Release(); }
    bool ok() const { return ok_; }
    void Release()
    {
        if (pid_ <= 0)
            return;
        close(release_[1]);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    bool ok_ = false;
};

OSErr DeleteTree(const FSRef &ref)
{
    testing::internal::CaptureStdout();
    OSErr err = FSDeleteObjects(&ref);
    testing::internal::GetCapturedStdout();
    return err;
}

class DeleteWalk : public Volume
{
  protected:
    // The next item of a delete walk's bulk read, one at a time.
    static bool NextItem(FSIterator it, FSRef *item)
    {
        ItemCount n = 0;
        FSCatalogInfo info;
        return FSGetCatalogInfoBulk(it, 1, &n, nullptr, kFSCatInfoNodeFlags, &info, item, nullptr,
                                    nullptr) == noErr &&
               n == 1;
    }
};

TEST_F(DeleteWalk, FilesHeldByOtherProcessesAreBusyAloneAndInAWalk)
{
    for (const auto &row : kHolds) {
        SCOPED_TRACE(row.name);
        testkit::WriteFile(Host("/Library/Test/one/busy"), "held");
        testkit::WriteFile(Host("/Library/Test/walk/a"), "a");
        testkit::WriteFile(Host("/Library/Test/walk/sub/busy"), "held");
        Holder single(Host("/Library/Test/one/busy"), row.hold);
        Holder walk(Host("/Library/Test/walk/sub/busy"), row.hold);
        ASSERT_TRUE(single.ok() && walk.ok());

        FSRef file = Ref("/Library/Test/one/busy");
        EXPECT_EQ(FSDeleteObject(&file), fBsyErr);
        EXPECT_TRUE(testkit::Exists(Host("/Library/Test/one/busy")));
        EXPECT_EQ(DeleteTree(Ref("/Library/Test/walk")), fBsyErr);
        EXPECT_TRUE(testkit::Exists(Host("/Library/Test/walk/sub/busy")));

        single.Release();
        walk.Release();
        EXPECT_EQ(FSDeleteObject(&file), noErr);
        EXPECT_EQ(DeleteTree(Ref("/Library/Test/walk")), noErr);
        EXPECT_FALSE(testkit::Exists(Host("/Library/Test/walk")));
    }
}

TEST_F(DeleteWalk, ThisProcesssOwnDescriptorsAndForksMakeAFileBusy)
{
    testkit::WriteFile(Host("/Library/Test/mine"), "x");
    FSRef file = Ref("/Library/Test/mine");
    int fd = open(Host("/Library/Test/mine").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(FSDeleteObject(&file), fBsyErr);
    close(fd);
    FSIORefNum fork;
    ASSERT_EQ(FSOpenFork(&file, 0, nullptr, fsRdPerm, &fork), noErr);
    EXPECT_EQ(FSDeleteObject(&file), fBsyErr);
    ASSERT_EQ(FSCloseFork(fork), noErr);
    EXPECT_EQ(FSDeleteObject(&file), noErr);
    EXPECT_FALSE(testkit::Exists(Host("/Library/Test/mine")));
}

// Without a lease (the caller owns no file here), advisory locks still show, through the lock
// table read once for the whole folder rather than once per file.
TEST_F(DeleteWalk, WithoutALeaseTheLockTableIsReadOncePerFolder)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to another user";
    chmod(scratch.path().c_str(), 0755);
    testkit::WriteFile(Host("/Library/Test/drop/locked"), "held");
    for (int i = 0; i < 40; i++)
        testkit::WriteFile(Host("/Library/Test/drop/f" + std::to_string(i)), "x");
    for (const char *dir : {"/Library", "/Library/Test", "/Library/Test/drop"})
        chmod(Host(dir).c_str(), 0777);
    Holder holder(Host("/Library/Test/drop/locked"), kFlockExclusive);
    ASSERT_TRUE(holder.ok());
    FSRef folder = Ref("/Library/Test/drop");
    // The walk takes the files in its iterator's order and stops at the locked one.
    std::vector<std::string> before, after;
    {
        FSIterator it;
        ASSERT_EQ(FSOpenIterator(&folder, kFSIterateFlat + kFSIterateDelete, &it), noErr);
        ItemCount n = 0;
        HFSUniStr255 name;
        bool past = false;
        while (FSGetCatalogInfoBulk(it, 1, &n, nullptr, kFSCatInfoNone, nullptr, nullptr, nullptr,
                                    &name) == noErr &&
               n == 1) {
            if (Utf8(name) == "locked")
                past = true;
            else
                (past ? after : before).push_back(Host("/Library/Test/drop/" + Utf8(name)));
        }
        ASSERT_EQ(FSCloseIterator(it), noErr);
        ASSERT_EQ(before.size() + after.size(), 40u);
    }
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(10);
        // The table takes a read per page or so: as many as it has pages now, with others' locks.
        size_t bytes = 0;
        if (FILE *table = fopen("/proc/locks", "r")) {
            char chunk[4096];
            for (size_t n; (n = fread(chunk, 1, sizeof chunk, table)) > 0;)
                bytes += n;
            fclose(table);
        }
        unsigned long pages = 1 + bytes / 4000;
        unsigned long reads = XcodSysCallCount("read");
        testing::internal::CaptureStdout();
        OSErr err = FSDeleteObjects(&folder);
        testing::internal::GetCapturedStdout();
        unsigned long tableReads = XcodSysCallCount("read") - reads;
        bool asWalked = access(Host("/Library/Test/drop/locked").c_str(), F_OK) == 0;
        for (const std::string &gone : before)
            asWalked = asWalked && access(gone.c_str(), F_OK) != 0;
        for (const std::string &kept : after)
            asWalked = asWalked && access(kept.c_str(), F_OK) == 0;
        _exit(err == fBsyErr && asWalked && tableReads <= 2 * pages + 2 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(DeleteWalk, ATreeDeeperThanPathMaxIsDeleted)
{
    const std::string name(200, 'd');
    int fd = open(Host("/Library/Test").c_str(), O_PATH | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::string mac = "/Library/Test";
    for (int level = 0; level < 30; level++) {
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
        int file = openat(fd, "file", O_CREAT | O_WRONLY, 0644);
        close(file);
        int next = openat(fd, name.c_str(), O_PATH | O_DIRECTORY);
        close(fd);
        fd = next;
        mac += "/" + name;
    }
    close(fd);
    ASSERT_GT(mac.size(), (size_t)PATH_MAX);

    // References reach the bottom one folder at a time, and give its whole path back.
    FSRef cur = Ref("/Library/Test");
    for (int level = 0; level < 30; level++) {
        FSRef next;
        ASSERT_EQ(Child(cur, name, &next), noErr) << level;
        cur = next;
    }
    std::vector<UInt8> path(mac.size() + 1);
    ASSERT_EQ(FSRefMakePath(&cur, path.data(), (UInt32)path.size()), noErr);
    EXPECT_EQ(std::string((const char *)path.data()), mac);
    EXPECT_EQ(FSRefMakePath(&cur, path.data(), 4096), buffersTooSmall);

    EXPECT_EQ(DeleteTree(Ref("/Library/Test/" + name)), noErr);
    EXPECT_FALSE(testkit::Exists(Host("/Library/Test/" + name)));
    EXPECT_EQ(FSGetCatalogInfo(&cur, kFSCatInfoNone, nullptr, nullptr, nullptr, nullptr), fnfErr);
}

// A folder in the tree is swapped, again and again, for a link to a tree outside the root while
// the walk runs: whatever the walk meets, nothing outside is ever touched.
TEST_F(DeleteWalk, AFolderSwappedForALinkNeverLeadsTheWalkOutside)
{
    testkit::ScratchDir outside;
    for (int i = 0; i < 8; i++)
        testkit::WriteFile(outside / ("keep" + std::to_string(i)), "outside");
    const std::string race = Host("/Library/Test/race");
    for (int run = 0; run < 300; run++) {
        for (int i = 0; i < 8; i++) {
            testkit::WriteFile(race + "/sub/f" + std::to_string(i), "inside");
            testkit::WriteFile(race + "/sub/deeper/g" + std::to_string(i), "inside");
        }
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            const std::string sub = race + "/sub", kept = race + "/sub.real";
            while (!stop) {
                if (rename(sub.c_str(), kept.c_str()) != 0)
                    continue;
                symlink(outside.path().c_str(), sub.c_str());
                std::this_thread::yield();
                unlink(sub.c_str());
                rename(kept.c_str(), sub.c_str());
            }
        });
        FSRef ref;
        if (FSPathMakeRef((const UInt8 *)"/Library/Test/race", &ref, nullptr) == noErr)
            DeleteTree(ref);
        stop = true;
        swapper.join();
        for (int i = 0; i < 8; i++)
            ASSERT_EQ(testkit::ReadFile(outside / ("keep" + std::to_string(i))), "outside")
                << "run " << run;
        testkit::RemoveTree(race);
    }
}

// A resource fork too large for the attributes, so kept in the double file "._<name>".
void WriteLargeResourceFork(const FSRef &file)
{
    HFSUniStr255 rsrc;
    ASSERT_EQ(FSGetResourceForkName(&rsrc), noErr);
    ASSERT_EQ(FSCreateFork(&file, rsrc.length, rsrc.unicode), noErr);
    FSIORefNum fork;
    ASSERT_EQ(FSOpenFork(&file, rsrc.length, rsrc.unicode, fsRdWrPerm, &fork), noErr);
    std::string bytes(70000, 'r'); // beyond any file system's attribute size
    ASSERT_EQ(FSWriteFork(fork, fsFromStart, 0, bytes.size(), bytes.data(), nullptr), noErr);
    ASSERT_EQ(FSCloseFork(fork), noErr);
}

// A walk tries no double file where its folder's listing showed none, and still removes the ones
// it listed and the ones made through this process after the listing was read.
TEST_F(DeleteWalk, DoubleFilesGoWithTheirFilesWhetherListedOrMadeSince)
{
    for (int i = 0; i < 5; i++)
        testkit::WriteFile(Host("/Library/Test/plain/f" + std::to_string(i)), "x");
    unsigned long unlinks = XcodSysCallCount("unlinkat");
    EXPECT_EQ(DeleteTree(Ref("/Library/Test/plain")), noErr);
    EXPECT_EQ(XcodSysCallCount("unlinkat") - unlinks, 6u) << "five files and their folder";
    EXPECT_FALSE(testkit::Exists(Host("/Library/Test/plain")));

    testkit::WriteFile(Host("/Library/Test/listed/a"), "a");
    testkit::WriteFile(Host("/Library/Test/listed/b"), "b");
    WriteLargeResourceFork(Ref("/Library/Test/listed/b"));
    ASSERT_TRUE(testkit::Exists(Host("/Library/Test/listed/._b")));
    EXPECT_EQ(DeleteTree(Ref("/Library/Test/listed")), noErr);
    EXPECT_FALSE(testkit::Exists(Host("/Library/Test/listed")));

    testkit::WriteFile(Host("/Library/Test/later/c"), "c");
    FSRef folder = Ref("/Library/Test/later");
    FSIterator it;
    ASSERT_EQ(FSOpenIterator(&folder, kFSIterateFlat + kFSIterateDelete, &it), noErr);
    WriteLargeResourceFork(Ref("/Library/Test/later/c"));
    ASSERT_TRUE(testkit::Exists(Host("/Library/Test/later/._c")));
    FSRef item;
    ASSERT_TRUE(NextItem(it, &item));
    EXPECT_EQ(FSDeleteObject(&item), noErr);
    EXPECT_FALSE(testkit::Exists(Host("/Library/Test/later/._c")));
    ASSERT_EQ(FSCloseIterator(it), noErr);
    EXPECT_EQ(FSDeleteObject(&folder), noErr);
}

// The status a delete iterator's bulk read found serves the delete right after it, and nothing
// later: a reference whose name this process has since given to another file still names its
// own file.
TEST_F(DeleteWalk, AnItemChangedHereAfterItsBulkReadIsFoundAgain)
{
    testkit::WriteFile(Host("/Library/Test/moved/a"), "old");
    FSRef folder = Ref("/Library/Test/moved");
    FSIterator it;
    ASSERT_EQ(FSOpenIterator(&folder, kFSIterateFlat + kFSIterateDelete, &it), noErr);
    FSRef item;
    ASSERT_TRUE(NextItem(it, &item));
    std::vector<UniChar> b = Uni("b");
    ASSERT_EQ(FSRenameUnicode(&item, b.size(), b.data(), kTextEncodingUnknown, nullptr), noErr);
    ASSERT_EQ(CreateFile(folder, "a"), noErr);
    EXPECT_EQ(FSDeleteObject(&item), noErr);
    EXPECT_TRUE(testkit::Exists(Host("/Library/Test/moved/a"))) << "the new file stays";
    EXPECT_FALSE(testkit::Exists(Host("/Library/Test/moved/b")));
    ASSERT_EQ(FSCloseIterator(it), noErr);
}

// A name whose listed file this process moved away or deleted after the listing, and then gave to
// a new file, is handed out as that new file: its reference names it (not the one listed, nor where
// that one went), and the delete of it leaves the moved one alone.
TEST_F(DeleteWalk, ANameGivenHereToANewFileSinceTheListingIsReadAsItIs)
{
    for (bool moved : {true, false}) {
        SCOPED_TRACE(moved ? "moved away" : "deleted");
        const std::string path = moved ? "/Library/Test/moved" : "/Library/Test/deleted";
        testkit::WriteFile(Host(path + "/a"), "old");
        FSRef folder = Ref(path);
        FSIterator it;
        ASSERT_EQ(FSOpenIterator(&folder, kFSIterateFlat + kFSIterateDelete, &it), noErr);
        FSRef old = Ref(path + "/a");
        if (moved) {
            std::vector<UniChar> x = Uni("x");
            ASSERT_EQ(FSRenameUnicode(&old, x.size(), x.data(), kTextEncodingUnknown, nullptr),
                      noErr);
        } else {
            ASSERT_EQ(FSDeleteObject(&old), noErr);
        }
        ASSERT_EQ(CreateFile(folder, "a"), noErr);
        FSRef item;
        ASSERT_TRUE(NextItem(it, &item));
        EXPECT_EQ(FSGetCatalogInfo(&item, kFSCatInfoNone, nullptr, nullptr, nullptr, nullptr),
                  noErr);
        EXPECT_EQ(PathOf(item), path + "/a");
        EXPECT_EQ(FSDeleteObject(&item), noErr);
        EXPECT_FALSE(testkit::Exists(Host(path + "/a")));
        if (moved) {
            EXPECT_EQ(testkit::ReadFile(Host(path + "/x")), "old");
        }
        ASSERT_EQ(FSCloseIterator(it), noErr);
    }
}

// Waits until a file made now is stamped born later than the time of the call (the file system
// stamps births at its clock's tick); false where it keeps no birth times.
bool BirthClockHasPassed(const std::string &probe)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    for (int tries = 0; tries < 1000; tries++) {
        testkit::WriteFile(probe, "p");
        struct statx sx;
        bool ok = statx(AT_FDCWD, probe.c_str(), 0, STATX_BTIME, &sx) == 0 &&
                  (sx.stx_mask & STATX_BTIME) != 0;
        unlink(probe.c_str());
        if (!ok)
            return false;
        if (sx.stx_btime.tv_sec > now.tv_sec ||
            (sx.stx_btime.tv_sec == now.tv_sec && sx.stx_btime.tv_nsec > (UInt32)now.tv_nsec))
            return true;
        usleep(500);
    }
    return false;
}

// Makes `path` (gone) again as a file until the file system gives it the inode number `ino`
// back, keeping the ones made with another number aside so that it moves on; false when it never
// does.
bool RemadeWithInode(const std::string &path, ino_t ino)
{
    for (int tries = 0; tries < 50; tries++) {
        struct stat now;
        testkit::WriteFile(path, "newer");
        if (stat(path.c_str(), &now) == 0 && now.st_ino == ino)
            return true;
        if (rename(path.c_str(), (path + std::to_string(tries)).c_str()) != 0)
            return false;
    }
    return false;
}

// A delete walk's bulk read takes a file's identity from the folder's listing rather than from its
// status: a file gone since the listing is passed over, and a reference it hands out names that
// file only, never a newer one under the same name and inode number (made a clock tick or more
// after the listing: within one, births cannot be told apart, as two objects born in one tick
// cannot by their birth times).
TEST_F(DeleteWalk, AListedFileIsTakenFromTheListingYetNeverForANewerOne)
{
    for (const char *name : {"a", "b", "c"})
        testkit::WriteFile(Host("/Library/Test/listed/") + name, name);
    FSRef folder = Ref("/Library/Test/listed");
    FSIterator it;
    ASSERT_EQ(FSOpenIterator(&folder, kFSIterateFlat + kFSIterateDelete, &it), noErr);
    ASSERT_EQ(unlink(Host("/Library/Test/listed/a").c_str()), 0);
    unsigned long stats = XcodSysCallCount("statx");
    FSRef b, c;
    ASSERT_TRUE(NextItem(it, &b));
    EXPECT_EQ(XcodSysCallCount("statx"), stats) << "taken from the listing";
    ASSERT_TRUE(NextItem(it, &c));
    EXPECT_FALSE(NextItem(it, nullptr));
    ASSERT_EQ(FSCloseIterator(it), noErr);
    EXPECT_EQ(PathOf(b), "/Library/Test/listed/b") << "a is gone";
    EXPECT_EQ(PathOf(c), "/Library/Test/listed/c");

    // c, unchanged, is found again as itself; deleted here and made again at once under its inode
    // number (within the clock's tick, as like as not), it is not.
    struct stat was;
    const std::string hostC = Host("/Library/Test/listed/c");
    ASSERT_EQ(stat(hostC.c_str(), &was), 0);
    EXPECT_EQ(FSGetCatalogInfo(&c, kFSCatInfoNone, nullptr, nullptr, nullptr, nullptr), noErr);
    EXPECT_EQ(FSDeleteObject(&c), noErr);
    EXPECT_FALSE(testkit::Exists(hostC));
    if (RemadeWithInode(hostC, was.st_ino)) {
        EXPECT_EQ(FSGetCatalogInfo(&c, kFSCatInfoNone, nullptr, nullptr, nullptr, nullptr), fnfErr);
        EXPECT_EQ(testkit::ReadFile(hostC), "newer");
    }
    // b replaced by another process with a file that got b's inode number back (the ones that
    // got another number are kept aside, so that the file system moves on to the next).
    if (!BirthClockHasPassed(Host("/Library/Test/probe")))
        GTEST_SKIP() << "the file system keeps no birth times";
    const std::string host = Host("/Library/Test/listed/b");
    ASSERT_EQ(stat(host.c_str(), &was), 0);
    ASSERT_EQ(unlink(host.c_str()), 0);
    bool reused = RemadeWithInode(host, was.st_ino);
    if (reused) {
        EXPECT_EQ(FSGetCatalogInfo(&b, kFSCatInfoNone, nullptr, nullptr, nullptr, nullptr), fnfErr);
        EXPECT_EQ(FSDeleteObject(&b), fnfErr);
        EXPECT_EQ(testkit::ReadFile(host), "newer");
    }
    if (!reused)
        GTEST_SKIP() << "the file system gave no inode number back";
}

} // namespace
