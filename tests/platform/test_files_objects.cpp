// File Manager objects: references from paths and names, references that follow renames and moves
// made through the layer and fail once their object has gone, creation, names, deletion with its
// locked and busy cases (a fork open here, an advisory lock held by a child process), and the
// FSSpec and parameter-block look-ups.
#include "files_fixture.h"

#include <sys/xattr.h>

#include <XcodDebug/XcodCounters.h>
#include <posix/XcodPosix.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using namespace files_test;

// These tests call the File Manager layer on a scratch volume and check most effects from two
// sides: the error codes and references the calls return, and the host files underneath, reached
// through Host(). The fixture class adds nothing to Volume; it groups the tests and gives them its
// helpers. Several tests change files directly on the host, or from a forked child, to show that
// the layer looks at the real state and does not rely on what it remembers. Within a test the
// order of steps matters, because later checks reuse the names, references and node ids that
// earlier steps left behind.
class Objects : public Volume
{
};

TEST_F(Objects, PathsAndReferencesRoundTrip)
{
    testkit::WriteFile(Host("/Library/Test/a.txt"), "a");
    FSRef ref;
    // Starts as true so that the false checked below must have been written by the call.
    Boolean isDir = true;
    ASSERT_EQ(FSPathMakeRef((const UInt8 *)"/Library/Test/a.txt", &ref, &isDir), noErr);
    EXPECT_FALSE(isDir);
    EXPECT_EQ(PathOf(ref), "/Library/Test/a.txt");
    // The doubled slash, the "." part and the trailing slash all disappear: the path read back is
    // "/Library/Test".
    ASSERT_EQ(FSPathMakeRef((const UInt8 *)"//Library/./Test/", &ref, &isDir), noErr);
    EXPECT_TRUE(isDir);
    EXPECT_EQ(PathOf(ref), "/Library/Test");

    EXPECT_EQ(FSPathMakeRef((const UInt8 *)"/Library/Test/none", &ref, nullptr), fnfErr);
    EXPECT_EQ(FSPathMakeRef(nullptr, &ref, nullptr), paramErr);
    // "/Library/Test/a.txt" needs 19 bytes and a terminator, so 8 bytes cannot hold it, and the
    // call must refuse instead of returning a cut path.
    UInt8 small[8];
    FSRef a = Ref("/Library/Test/a.txt");
    EXPECT_EQ(FSRefMakePath(&a, small, sizeof small), buffersTooSmall);

    // The same object gives the same bytes; two objects compare as different.
    FSRef again = Ref("/Library/Test/a.txt");
    EXPECT_EQ(memcmp(&a, &again, sizeof a), 0);
    FSRef folder = Ref("/Library/Test");
    EXPECT_EQ(FSCompareFSRefs(&a, &again), noErr);
    EXPECT_EQ(FSCompareFSRefs(&a, &folder), errFSRefsDifferent);
    // A zeroed reference is reported as malformed, not merely as different from the valid one.
    FSRef zero;
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(FSCompareFSRefs(&a, &zero), errFSBadFSRef);

    // ".." and absolute links cannot leave the emulated volume.
    testkit::WriteFile(Host("/etc/passwd"), "emulated");
    ASSERT_EQ(symlink("/etc", Host("/Library/Test/etc").c_str()), 0);
    // The first path climbs more levels than it has, the second passes through a link whose target
    // is absolute. Both must end at the emulated file, whose path is expected here in its host
    // form, inside the scratch tree and not in the machine's own /etc.
    for (const char *escape : {"/Library/../../../etc/passwd", "/Library/Test/etc/passwd"}) {
        SCOPED_TRACE(escape);
        FSRef inside = Ref(escape);
        EXPECT_EQ(PathOf(inside), Host("/etc/passwd"));
    }

    // A symbolic link is followed by FSPathMakeRef; the object keeps its own path.
    ASSERT_EQ(symlink("/Library/Test/a.txt", Host("/Library/Test/link").c_str()), 0);
    FSRef viaLink = Ref("/Library/Test/link");
    EXPECT_EQ(FSCompareFSRefs(&viaLink, &a), noErr);
    EXPECT_EQ(PathOf(viaLink), "/Library/Test/a.txt");
    FSRef theLink;
    // With this option the last link is not followed, so the reference stands for the link itself
    // and its path ends in "link", not in "a.txt".
    ASSERT_EQ(FSPathMakeRefWithOptions((const UInt8 *)"/Library/Test/link",
                                       kFSPathMakeRefDoNotFollowLeafSymlink, &theLink, nullptr),
              noErr);
    EXPECT_EQ(PathOf(theLink), "/Library/Test/link");
}

TEST_F(Objects, ReferencesFollowRenamesAndMovesAndFailWhenGone)
{
    // The reference `file` is taken once and never looked up again. Each later PathOf(file)
    // therefore shows that it is resolved through its folder's current place, first "renamed",
    // then "dest/renamed", then "dest/again".
    FSRef test = Ref("/Library/Test");
    FSRef sub, file, dest;
    ASSERT_EQ(CreateFolder(test, "sub", &sub), noErr);
    ASSERT_EQ(CreateFile(sub, "f.txt", &file), noErr);
    ASSERT_EQ(CreateFolder(test, "dest", &dest), noErr);

    std::vector<UniChar> name = Uni("renamed");
    FSRef renamed;
    ASSERT_EQ(FSRenameUnicode(&sub, name.size(), name.data(), kTextEncodingUnknown, &renamed),
              noErr);
    EXPECT_EQ(PathOf(sub), "/Library/Test/renamed");
    EXPECT_EQ(PathOf(file), "/Library/Test/renamed/f.txt"); // the contents follow
    EXPECT_TRUE(testkit::Exists(Host("/Library/Test/renamed/f.txt")));

    FSRef moved;
    ASSERT_EQ(FSMoveObject(&sub, &dest, &moved), noErr);
    EXPECT_EQ(PathOf(moved), "/Library/Test/dest/renamed");
    EXPECT_EQ(PathOf(file), "/Library/Test/dest/renamed/f.txt");
    // After the move above, `moved` lies inside `dest`, so putting `dest` into it would make a
    // folder its own descendant.
    EXPECT_EQ(FSMoveObject(&dest, &moved, nullptr), badMovErr); // into itself
    EXPECT_EQ(FSMoveObject(&dest, &file, nullptr), errFSNotAFolder);

    // A rename through the posix door is followed too.
    ASSERT_EQ(XPRename("/Library/Test/dest/renamed", "/Library/Test/dest/again"), 0);
    EXPECT_EQ(PathOf(file), "/Library/Test/dest/again/f.txt");
    ASSERT_EQ(XPRename("/Library/Test/dest/again", "/Library/Test/dest/renamed"), 0);

    // Removed behind the layer's back: every use answers fnfErr.
    ASSERT_EQ(unlink(Host("/Library/Test/dest/renamed/f.txt").c_str()), 0);
    FSCatalogInfo info;
    EXPECT_EQ(FSGetCatalogInfo(&file, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr),
              fnfErr);
    EXPECT_EQ(PathOf(file), "error " + std::to_string(fnfErr));
    EXPECT_EQ(FSDeleteObject(&file), fnfErr);
    // Replaced by another object of the same name: still gone.
    testkit::WriteFile(Host("/Library/Test/dest/renamed/f.txt"), "new");
    // The path leads to a file again, but not to the one the reference was made for. A match by
    // path alone would delete the newcomer here.
    EXPECT_EQ(FSDeleteObject(&file), fnfErr);
}

TEST_F(Objects, CreateFindRenameAndTheirErrors)
{
    FSRef test = Ref("/Library/Test");
    FSRef a, found;
    ASSERT_EQ(CreateFile(test, "a", &a), noErr);
    // A name is taken whatever the kind of the object: the file "a" blocks a second file and a
    // folder alike.
    EXPECT_EQ(CreateFile(test, "a"), dupFNErr);
    EXPECT_EQ(CreateFolder(test, "a"), dupFNErr);
    EXPECT_EQ(CreateFile(a, "inside"), errFSNotAFolder);
    EXPECT_EQ(Child(test, "a", &found), noErr);
    EXPECT_EQ(FSCompareFSRefs(&a, &found), noErr);
    EXPECT_EQ(Child(test, "missing", &found), fnfErr);
    EXPECT_EQ(Child(a, "x", &found), errFSNotAFolder);

    ASSERT_EQ(CreateFile(test, "b"), noErr);
    std::vector<UniChar> b = Uni("b");
    // A plain POSIX rename would silently replace "b". Both files are empty, so the content of "b"
    // alone would not reveal that; "a" still being at its old name does.
    EXPECT_EQ(FSRenameUnicode(&a, b.size(), b.data(), kTextEncodingUnknown, nullptr), dupFNErr);
    EXPECT_EQ(testkit::ReadFile(Host("/Library/Test/b")), "");
    EXPECT_TRUE(testkit::Exists(Host("/Library/Test/a")));

    // The lock has to stop rename, move and delete alike. It is taken off again before the last
    // delete, which shows that the lock was the cause of the refusals.
    ASSERT_EQ(SetLocked(a, true), noErr);
    std::vector<UniChar> c = Uni("c");
    EXPECT_EQ(FSRenameUnicode(&a, c.size(), c.data(), kTextEncodingUnknown, nullptr), fLckdErr);
    FSRef sub;
    ASSERT_EQ(CreateFolder(test, "sub", &sub), noErr);
    EXPECT_EQ(FSMoveObject(&a, &sub, nullptr), fLckdErr);
    EXPECT_EQ(FSDeleteObject(&a), fLckdErr);
    EXPECT_TRUE(testkit::Exists(Host("/Library/Test/a")));
    ASSERT_EQ(SetLocked(a, false), noErr);
    EXPECT_EQ(FSDeleteObject(&a), noErr);
    EXPECT_FALSE(testkit::Exists(Host("/Library/Test/a")));
}

// A new file's first fork opened for writing is judged as any opener: the file changed behind the
// layer's back since its creation, another user, and the calls that follow see it as a file
// nobody holds open.
TEST_F(Objects, ANewFilesFirstOpenerIsJudgedAsAnyOpener)
{
    HFSUniStr255 rsrc;
    ASSERT_EQ(FSGetResourceForkName(&rsrc), noErr);
    FSRef test = Ref("/Library/Test");
    struct Row {
        const char *label;
        bool rsrcFork;
        OSErr open;
    } rows[] = {{"the data fork", false, noErr}, {"the resource fork", true, noErr}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        FSRef made;
        // Both rows use the same name, so the delete at the end of the loop body is needed:
        // without it the second creation would fail with dupFNErr.
        ASSERT_EQ(CreateFile(test, "made", &made), noErr);
        FSIORefNum fork = 0;
        ASSERT_EQ(FSOpenFork(&made, row.rsrcFork ? rsrc.length : 0,
                             row.rsrcFork ? rsrc.unicode : nullptr, fsWrPerm, &fork),
                  row.open);
        ASSERT_EQ(FSWriteFork(fork, fsFromStart, 0, 4, "abcd", nullptr), noErr);
        ASSERT_EQ(FSCloseFork(fork), noErr);
        std::string host = Host("/Library/Test/made");
        if (row.rsrcFork) {
            char bytes[8] = {};
            // The resource fork is kept in an extended attribute of the host file. The call
            // returns the number of bytes stored, 4, and the zeroed buffer of 8 leaves a
            // terminator after them for the string comparison.
            EXPECT_EQ(getxattr(host.c_str(), "user.com.apple.ResourceFork", bytes, sizeof bytes),
                      4);
            EXPECT_EQ(std::string(bytes), "abcd");
        } else {
            EXPECT_EQ(testkit::ReadFile(host), "abcd");
        }
        EXPECT_EQ(FSDeleteObject(&made), noErr);
    }

    // Deleted, renamed or locked right after its creation: nothing of the creation holds it.
    FSRef made;
    ASSERT_EQ(CreateFile(test, "gone", &made), noErr);
    EXPECT_EQ(FSDeleteObject(&made), noErr);
    EXPECT_FALSE(testkit::Exists(Host("/Library/Test/gone")));
    ASSERT_EQ(CreateFile(test, "locked", &made), noErr);
    // The lock is set straight on the host file and not through SetLocked, so the open must notice
    // a change made after the creation.
    ASSERT_EQ(setxattr(Host("/Library/Test/locked").c_str(), "user.xcod.locked", "", 0, 0), 0);
    FSIORefNum fork = 0;
    EXPECT_EQ(FSOpenFork(&made, 0, nullptr, fsWrPerm, &fork), permErr);
    ASSERT_EQ(removexattr(Host("/Library/Test/locked").c_str(), "user.xcod.locked"), 0);
    ASSERT_EQ(CreateFile(test, "replaced", &made), noErr);
    ASSERT_EQ(unlink(Host("/Library/Test/replaced").c_str()), 0);
    testkit::WriteFile(Host("/Library/Test/replaced"), "theirs");
    // The name now belongs to a different file. The open has to fail rather than hand out a fork
    // on it, and the check that follows shows that its content was left alone.
    EXPECT_EQ(FSOpenFork(&made, 0, nullptr, fsWrPerm, &fork), fnfErr);
    EXPECT_EQ(testkit::ReadFile(Host("/Library/Test/replaced")), "theirs");

    // The remaining cases act as another user. Where the process cannot do that, the test ends
    // here and counts with the checks made so far.
    if (!testkit::CanDropPrivileges())
        return;
    // Made by root, opened by a user who may not write it (in a child process that inherited
    // everything).
    ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    ASSERT_EQ(CreateFile(test, "roots", &made), noErr);
    // The result crosses from the child process as text, which is why error codes are compared as
    // strings here and below.
    std::string got = testkit::AsUser([&] {
        FSIORefNum f = 0;
        return std::to_string(FSOpenFork(&made, 0, nullptr, fsWrPerm, &f));
    });
    EXPECT_EQ(got, std::to_string(afpAccessDenied));
    // Made by a user and changed to read only behind the layer's back before the open.
    const std::string open = Host("/Library/Test/open");
    testkit::MakeDirs(open);
    // Open to everyone, so that the unprivileged user can create a file in it.
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    got = testkit::AsUser([&] {
        FSRef folder, file;
        if (FSPathMakeRef((const UInt8 *)"/Library/Test/open", &folder, nullptr) != noErr)
            return std::string("no folder");
        OSErr err = CreateFile(folder, "mine", &file);
        if (err != noErr)
            return "create " + std::to_string(err);
        // The user owns the file and has just created it, yet mode 0444 denies writing. An open
        // that relied on the rights at creation would wrongly succeed.
        if (chmod((open + "/mine").c_str(), 0444) != 0)
            return std::string("chmod failed");
        FSIORefNum f = 0;
        return std::to_string(FSOpenFork(&file, 0, nullptr, fsWrPerm, &f));
    });
    EXPECT_EQ(got, std::to_string(afpAccessDenied));
}

TEST_F(Objects, NamesAreCheckedAndNeverCut)
{
    FSRef test = Ref("/Library/Test");
    struct Row {
        const char *label;
        std::vector<UniChar> name;
        OSErr err;
        std::string onDisk;
    };
    // 0xD800 must be followed by a low surrogate and 'b' is not one. These names are spelled out
    // as units because they are not valid text, or hold a zero that would end a C string.
    std::vector<UniChar> unpaired = {'a', 0xD800, 'b'};
    std::vector<UniChar> lowAlone = {0xDC00};
    std::vector<UniChar> nul = {'a', 0, 'b'};
    // Slash and colon trade places on disk: "a/b" is stored as "a:b", so a colon in the given name
    // is refused. The length is limited twice: at 255 units, and by the host's 255 bytes, which
    // 255 times 0xE9 exceeds because each takes two bytes in UTF-8, 510 in all. The disk name of a
    // refused row is not used.
    std::vector<Row> rows = {
        {"ascii", Uni("report.pdf"), noErr, "report.pdf"},
        {"accents", Uni("Ré sumé"), noErr, "Ré sumé"},
        {"astral", Uni("note \xF0\x9F\x8E\xB5"), noErr, "note \xF0\x9F\x8E\xB5"},
        {"slash becomes colon", Uni("a/b"), noErr, "a:b"},
        {"255 units", std::vector<UniChar>(255, 'x'), noErr, std::string(255, 'x')},
        {"256 units", std::vector<UniChar>(256, 'y'), errFSNameTooLong, ""},
        {"255 units, too long in UTF-8", std::vector<UniChar>(255, 0xE9), errFSNameTooLong, ""},
        {"unpaired high surrogate", unpaired, bdNamErr, ""},
        {"lone low surrogate", lowAlone, bdNamErr, ""},
        {"NUL", nul, bdNamErr, ""},
        {"colon", Uni("a:b"), bdNamErr, ""},
        {"dot dot", Uni(".."), bdNamErr, ""},
        {"empty", {}, bdNamErr, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        FSRef made;
        OSErr err = FSCreateFileUnicode(&test, row.name.size(), row.name.data(), kFSCatInfoNone,
                                        nullptr, &made, nullptr);
        ASSERT_EQ(err, row.err);
        if (err != noErr)
            continue;
        EXPECT_TRUE(testkit::Exists(Host("/Library/Test/" + row.onDisk)));
        HFSUniStr255 back;
        ASSERT_EQ(FSGetCatalogInfo(&made, kFSCatInfoNone, nullptr, &back, nullptr, nullptr), noErr);
        // The name must come back unit for unit as it was given, so the row stored as "a:b" has to
        // read "a/b" again.
        EXPECT_EQ(std::vector<UniChar>(back.unicode, back.unicode + back.length), row.name);
        // Each accepted file is removed, so that anything found in the folder after the loop could
        // only come from a refused name.
        EXPECT_EQ(FSDeleteObject(&made), noErr);
    }
    // Nothing half-made was left by the refused names.
    FSIterator it;
    ASSERT_EQ(FSOpenIterator(&test, kFSIterateFlat, &it), noErr);
    // Starts at a value other than zero, so that the 0 checked below must have been written by the
    // call.
    ItemCount n = 9;
    EXPECT_EQ(FSGetCatalogInfoBulk(it, 10, &n, nullptr, kFSCatInfoNone, nullptr, nullptr, nullptr,
                                   nullptr),
              errFSNoMoreItems);
    EXPECT_EQ(n, 0u);
    FSCloseIterator(it);
}

// A child process that takes an advisory lock on the file and holds it until told to go.
class LockHolder
{
  public:
    LockHolder(const std::string &path, bool useFlock)
    {
        // The child reports over `ready` whether it got the lock; `go` carries no data, and
        // closing its write end is the signal to stop. The constructor returns only after the
        // report, so the lock is already held when ok() is true.
        int ready[2], go[2];
        if (pipe(ready) != 0 || pipe(go) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            // Without this the child would keep a write end of `go` open itself, and its read
            // would never see the end of the pipe after the parent closed its own.
            close(go[1]);
            int fd = open(path.c_str(), O_RDWR);
            bool locked;
            if (useFlock) {
                locked = flock(fd, LOCK_EX) == 0;
            } else {
                // Start and length stay zero, which for fcntl covers the whole file. F_SETLK does
                // not wait: a conflict is reported as 'n' at once.
                struct flock fl;
                memset(&fl, 0, sizeof fl);
                fl.l_type = F_WRLCK;
                fl.l_whence = SEEK_SET;
                locked = fcntl(fd, F_SETLK, &fl) == 0;
            }
            char c = locked ? 'y' : 'n';
            (void)!write(ready[1], &c, 1);
            (void)!read(go[0], &c, 1);
            // Leaves without running the destructors and exit handlers inherited from the test
            // process. The end of the process also drops the lock.
            _exit(0);
        }
        // With the parent's copy closed, a child that dies before reporting makes the read return
        // 0, so `ok_` stays false instead of the test hanging.
        close(ready[1]);
        close(go[0]);
        go_ = go[1];
        char c = 0;
        ok_ = read(ready[0], &c, 1) == 1 && c == 'y';
        close(ready[0]);
    }
    ~LockHolder() { Release(); }
    bool ok() const { return ok_; }
    // Closing the pipe wakes the child, and waiting for its exit guarantees that the lock is gone
    // on return. Setting `pid_` to -1 makes a second call, such as the destructor's, do nothing.
    void Release()
    {
        if (pid_ <= 0)
            return;
        close(go_);
        int status;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int go_ = -1;
    bool ok_ = false;
};

TEST_F(Objects, BusyFilesAndFoldersAreNotDeleted)
{
    FSRef test = Ref("/Library/Test");
    for (bool useFlock : {true, false}) {
        SCOPED_TRACE(useFlock ? "flock" : "fcntl");
        testkit::WriteFile(Host("/Library/Test/held"), "data");
        FSRef held = Ref("/Library/Test/held");
        // The holder has to be another process, because fcntl locks do not conflict within the
        // process that owns them.
        LockHolder holder(Host("/Library/Test/held"), useFlock);
        ASSERT_TRUE(holder.ok());
        EXPECT_EQ(FSDeleteObject(&held), fBsyErr);
        EXPECT_TRUE(testkit::Exists(Host("/Library/Test/held")));
        holder.Release();
        EXPECT_EQ(FSDeleteObject(&held), noErr);
    }

    // A fork open through the layer.
    FSRef open;
    ASSERT_EQ(CreateFile(test, "open", &open), noErr);
    FSIORefNum fork;
    // Opening for reading only is already enough to make the file busy.
    ASSERT_EQ(FSOpenFork(&open, 0, nullptr, fsRdPerm, &fork), noErr);
    EXPECT_EQ(FSDeleteObject(&open), fBsyErr);
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&open, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr),
              noErr);
    EXPECT_EQ(info.nodeFlags & (kFSNodeForkOpenMask | kFSNodeDataOpenMask),
              kFSNodeForkOpenMask | kFSNodeDataOpenMask);
    ASSERT_EQ(FSCloseFork(fork), noErr);
    EXPECT_EQ(FSDeleteObject(&open), noErr);

    // The volume's root is never deleted.
    FSRef root = Ref("/");
    EXPECT_EQ(FSDeleteObject(&root), fBsyErr);

    // A folder that is not empty.
    FSRef folder;
    ASSERT_EQ(CreateFolder(test, "full", &folder), noErr);
    ASSERT_EQ(CreateFile(folder, "item"), noErr);
    EXPECT_EQ(FSDeleteObject(&folder), fBsyErr);
    EXPECT_TRUE(testkit::Exists(Host("/Library/Test/full/item")));

    // A failure made on purpose leaves everything in place.
    FSRef item;
    ASSERT_EQ(Child(folder, "item", &item), noErr);
    // Arms a single failure: the next delete answers fBsyErr without touching the file, and the
    // one after it succeeds.
    XcodFailNext("FSDeleteObject", fBsyErr);
    EXPECT_EQ(FSDeleteObject(&item), fBsyErr);
    EXPECT_TRUE(testkit::Exists(Host("/Library/Test/full/item")));
    EXPECT_EQ(FSDeleteObject(&item), noErr);
}

// A file made here and opened by nobody is not busy: another process deletes it while this one
// makes no further call (it waits for that process, as an installer waits for its tools).
TEST_F(Objects, AFileMadeHereAndNotOpenIsNotBusyForAnotherProcess)
{
    FSRef test = Ref("/Library/Test"), file;
    for (bool walk : {false, true}) {
        SCOPED_TRACE(walk ? "a delete walk" : "a delete");
        std::string leaf = walk ? "walked" : "deleted";
        ASSERT_EQ(CreateFile(test, leaf, &file), noErr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            OSErr err = walk ? (OSErr)noErr : FSDeleteObject(&file);
            if (walk) {
                FSIterator it;
                err = FSOpenIterator(&test, kFSIterateFlat | kFSIterateDelete, &it);
                ItemCount n = 0;
                FSRef item;
                FSCatalogInfo info;
                // Takes one item at a time and deletes it before asking for the next. The end of
                // the folder stops the loop with `err` still noErr, while a failed delete stops it
                // with its own code and skips closing the iterator.
                while (err == noErr &&
                       FSGetCatalogInfoBulk(it, 1, &n, nullptr, kFSCatInfoNodeFlags, &info, &item,
                                            nullptr, nullptr) == noErr &&
                       n == 1)
                    err = FSDeleteObject(&item);
                if (err == noErr)
                    err = FSCloseIterator(it);
            }
            // Only a small exit status reaches the parent, so the outcome is reduced to 0 for
            // success, 2 for a busy file and 1 for any other error.
            _exit(err == noErr ? 0 : (err == fBsyErr ? 2 : 1));
        }
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "child's delete: " << (WEXITSTATUS(status) == 2 ? "fBsyErr" : "failed");
        EXPECT_FALSE(testkit::Exists(Host("/Library/Test/" + leaf)));
    }
}

TEST_F(Objects, SecondVolume)
{
    // Volumes are told apart by device, so the test needs a folder on a device other than the
    // scratch folder's.
    struct stat shm, here;
    if (stat("/dev/shm", &shm) != 0 || stat(scratch.path().c_str(), &here) != 0 ||
        shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no second device at /dev/shm";
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
    // characters.
    char pattern[] = "/dev/shm/xcod-fm-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string other = pattern;
    FSRef far = Ref(other);
    FSRef test = Ref("/Library/Test");
    FSRef file;
    ASSERT_EQ(CreateFile(test, "f", &file), noErr);
    EXPECT_EQ(FSCompareFSRefs(&far, &test), diffVolErr);
    EXPECT_EQ(FSMoveObject(&file, &far, nullptr), diffVolErr);
    EXPECT_TRUE(testkit::Exists(Host("/Library/Test/f")));
    FSCatalogInfo a, b;
    ASSERT_EQ(FSGetCatalogInfo(&test, kFSCatInfoVolume, &a, nullptr, nullptr, nullptr), noErr);
    ASSERT_EQ(FSGetCatalogInfo(&far, kFSCatInfoVolume, &b, nullptr, nullptr, nullptr), noErr);
    // The unary plus makes a plain value of the field, so gtest binds its reference to a temporary
    // and not to the struct's member.
    EXPECT_EQ(+a.volume, -100);
    EXPECT_LE(+b.volume, -101);
    testkit::RemoveTree(other);
}

TEST_F(Objects, SpecsAndParameterBlocks)
{
    testkit::WriteFile(Host("/Library/Test/doc.txt"), "x");
    FSRef test = Ref("/Library/Test");
    FSRef doc = Ref("/Library/Test/doc.txt");
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&test, kFSCatInfoNodeID | kFSCatInfoVolume, &info, nullptr, nullptr,
                               nullptr),
              noErr);
    EXPECT_GE(+info.nodeID, 16u);

    FSSpec spec;
    ASSERT_EQ(FSGetCatalogInfo(&doc, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
    EXPECT_EQ(+spec.vRefNum, -100);
    // A spec is a volume, a parent folder id and a name, so the parent id must equal the node id
    // read from Test above.
    EXPECT_EQ((UInt32)spec.parID, info.nodeID);
    EXPECT_EQ(Pascal(spec.name), "doc.txt");
    FSRef back;
    ASSERT_EQ(FSpMakeFSRef(&spec, &back), noErr);
    EXPECT_EQ(FSCompareFSRefs(&back, &doc), noErr);

    // FSMakeFSSpec: present, absent (filled all the same), absent folder, partial path.
    FSSpec made;
    // Volume 0 stands for the default one; the spec that comes back carries -100, as the
    // comparison with `spec` shows.
    ASSERT_EQ(FSMakeFSSpec(0, (SInt32)info.nodeID, Str("doc.txt"), &made), noErr);
    EXPECT_TRUE(SameSpec(made, spec));
    ASSERT_EQ(FSMakeFSSpec(0, (SInt32)info.nodeID, Str("new"), &made), fnfErr);
    EXPECT_EQ((UInt32)made.parID, info.nodeID);
    EXPECT_EQ(Pascal(made.name), "new");
    EXPECT_EQ(FSpMakeFSRef(&made, &back), fnfErr);
    // Without a leading colon the first part is a volume name, and no volume is called "Library".
    // With one, the path is relative to the folder given, and the missing "None" in the middle
    // gives dirNFErr instead of fnfErr.
    EXPECT_EQ(FSMakeFSSpec(0, 2, Str("Library:None"), &made), nsvErr);
    EXPECT_EQ(FSMakeFSSpec(0, 2, Str(":Library:None:x"), &made), dirNFErr);
    ASSERT_EQ(FSMakeFSSpec(0, 2, Str(":Library:Test:doc.txt"), &made), noErr);
    EXPECT_TRUE(SameSpec(made, spec));
    EXPECT_EQ(FSMakeFSSpec(-5, 2, Str("x"), &made), nsvErr);
    // "." and ".." are names no folder holds: they never climb out of the volume.
    for (const char *name : {"..", ".", ":..", ":Library:..:..", "Startup:.."}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(FSMakeFSSpec(0, fsRtDirID, Str(name), &made), bdNamErr);
    }

    // Walking from the root by names, as a path resolver does.
    FSSpec lib;
    ASSERT_EQ(FSMakeFSSpec(0, fsRtDirID, Str("Library"), &lib), noErr);
    CInfoPBRec pb;
    memset(&pb, 0, sizeof pb);
    // The index stays 0 from the memset, so this looks the item up by name. The request is filled
    // in through hFileInfo, and the answer for a folder is read through dirInfo, the other view of
    // the same block.
    pb.hFileInfo.ioNamePtr = lib.name;
    pb.hFileInfo.ioVRefNum = lib.vRefNum;
    pb.hFileInfo.ioDirID = lib.parID;
    ASSERT_EQ(PBGetCatInfoSync(&pb), noErr);
    EXPECT_TRUE(pb.hFileInfo.ioFlAttrib & kioFlAttribDirMask);
    EXPECT_EQ(+pb.dirInfo.ioDrParID, fsRtDirID);
    SInt32 libID = pb.dirInfo.ioDrDirID;
    Str255 name;
    memset(&pb, 0, sizeof pb);
    pb.hFileInfo.ioNamePtr = name;
    pb.hFileInfo.ioVRefNum = 0;
    pb.hFileInfo.ioDirID = (SInt32)info.nodeID;
    // With a positive index the name buffer is output only: it receives the name of the item
    // found.
    pb.hFileInfo.ioFDirIndex = 1; // the first item of Test
    ASSERT_EQ(PBGetCatInfoSync(&pb), noErr);
    EXPECT_EQ(Pascal(name), "doc.txt");
    EXPECT_EQ(+pb.hFileInfo.ioFlLgLen, 1);
    EXPECT_EQ((UInt32)pb.hFileInfo.ioFlParID, info.nodeID);
    pb.hFileInfo.ioFDirIndex = -1; // the folder itself
    // Set again because the call above may have replaced the folder's id with that of the item it
    // found.
    pb.hFileInfo.ioDirID = (SInt32)info.nodeID;
    ASSERT_EQ(PBGetCatInfoSync(&pb), noErr);
    EXPECT_EQ(Pascal(name), "Test");
    EXPECT_EQ(+pb.dirInfo.ioDrParID, libID);
    EXPECT_EQ(+pb.dirInfo.ioDrNmFls, 1);

    FSRefParam rp;
    memset(&rp, 0, sizeof rp);
    FSRef viaPB;
    Str docName("doc.txt"), noneName("none");
    rp.ioNamePtr = docName;
    rp.ioVRefNum = -100;
    rp.ioDirID = (SInt32)info.nodeID;
    rp.newRef = &viaPB;
    ASSERT_EQ(PBMakeFSRefSync(&rp), noErr);
    EXPECT_EQ(+rp.ioResult, noErr);
    EXPECT_EQ(FSCompareFSRefs(&viaPB, &doc), noErr);
    // Only the name changes, so the failure can come from nothing else. The code must appear both
    // as the return value and in ioResult.
    rp.ioNamePtr = noneName;
    EXPECT_EQ(PBMakeFSRefSync(&rp), fnfErr);
    EXPECT_EQ(+rp.ioResult, fnfErr);
}

TEST_F(Objects, WalkByNamesFromTheRootAlone)
{
    // Nothing on the way was met before: each folder id must lead back to its folder.
    testkit::MakeDirs(Host("/Applications/Tools/Tool.app/Contents"));
    // The walk starts with nothing but the default volume and the root's id. Each round feeds the
    // id it gets into the next one: the id of "Applications" is the only thing used to find
    // "Tools".
    SInt16 vol = 0;
    SInt32 dir = fsRtDirID;
    FSSpec spec;
    for (const char *name : {"Applications", "Tools", "Tool.app", "Contents"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(FSMakeFSSpec(vol, dir, Str(name), &spec), noErr);
        vol = spec.vRefNum;
        CInfoPBRec pb;
        memset(&pb, 0, sizeof pb);
        pb.hFileInfo.ioNamePtr = spec.name;
        pb.hFileInfo.ioVRefNum = spec.vRefNum;
        pb.hFileInfo.ioDirID = spec.parID;
        ASSERT_EQ(PBGetCatInfoSync(&pb), noErr);
        dir = pb.dirInfo.ioDrDirID;
    }
    FSRef ref;
    ASSERT_EQ(FSpMakeFSRef(&spec, &ref), noErr);
    EXPECT_EQ(PathOf(ref), "/Applications/Tools/Tool.app/Contents");
}

TEST_F(Objects, LongNamesGetShortSpecNamesThatResolve)
{
    // 80 letters and ".txt" make 84 characters, far above the 31 checked below for a spec's name.
    std::string longName(80, 'L');
    longName += ".txt";
    testkit::WriteFile(Host("/Library/Test/" + longName), "x");
    FSRef ref = Ref("/Library/Test/" + longName);
    FSSpec spec;
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
    std::string shortName = Pascal(spec.name);
    EXPECT_LE(shortName.size(), 31u);
    EXPECT_NE(shortName.find('#'), std::string::npos);
    EXPECT_EQ(shortName.substr(shortName.size() - 4), ".txt");
    FSRef back;
    ASSERT_EQ(FSpMakeFSRef(&spec, &back), noErr);
    // The short name does not exist on disk, so getting the same object back shows that the layer
    // maps it to the long one.
    EXPECT_EQ(FSCompareFSRefs(&back, &ref), noErr);
}

TEST_F(Objects, ParentsUpToTheRoot)
{
    testkit::MakeDirs(Host("/Library/Test/a/b"));
    FSRef ref = Ref("/Library/Test/a/b");
    std::vector<std::string> seen;
    // Four steps lead from "/Library/Test/a/b" to the root: "a", "Test", "Library" and "/".
    for (int i = 0; i < 4; i++) {
        FSCatalogInfo info;
        ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoParentDirID | kFSCatInfoNodeID, &info, nullptr,
                                   nullptr, &ref), // the parent replaces the reference itself
                  noErr);
        seen.push_back(PathOf(ref));
    }
    EXPECT_EQ(seen,
              (std::vector<std::string>{"/Library/Test/a", "/Library/Test", "/Library", "/"}));
    FSCatalogInfo root;
    HFSUniStr255 name;
    // At the root no parent reference is asked for; its parent is known only as the id fsRtParID.
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoParentDirID | kFSCatInfoNodeID, &root, &name,
                               nullptr, nullptr),
              noErr);
    EXPECT_EQ(+root.nodeID, (UInt32)fsRtDirID);
    EXPECT_EQ(+root.parentDirID, (UInt32)fsRtParID);
}

} // namespace
