// Every walk of a Mac path held against the kernel on the same paths: the posix door (with
// openat2 and with the user-space walk), the File Manager, host paths and the paths handed to
// children. The kernel's answer comes from a child process whose root is made the emulated root
// with chroot, so that it resolves each Mac path as the Mac would, links that climb out of the
// root included; creations a tool makes are held against the same tool run on a copy of the tree
// by host path, where no link leaves the root and the host path means the same.
#include <XcodDebug/XcodFail.h>
#include <CoreServices/CoreServices.h>
#include <posix/XcodPaths.h>
#include <posix/XcodPosix.h>

#include <gtest/gtest.h>
#include <testkit.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

// What a call answered: 0 and the object, or the errno.
struct Answer {
    int err;
    UInt64 dev;
    UInt64 ino;
    bool operator==(const Answer &o) const
    {
        return err == o.err && (err != 0 || (dev == o.dev && ino == o.ino));
    }
};

std::string Show(const Answer &a)
{
    return a.err != 0 ? std::string(strerror(a.err))
                      : "ino " + std::to_string(a.ino) + " dev " + std::to_string(a.dev);
}

Answer Of(int rc, const struct stat &st)
{
    return rc == 0 ? Answer{0, (UInt64)st.st_dev, (UInt64)st.st_ino} : Answer{errno, 0, 0};
}

enum Call { kLstat, kStat, kOpen, kMkdir, kUnlink, kRmdir, kRenameFrom, kRenameTo };

// The libc call on a path in this process (in the reference child, the root being the tree's).
Answer Libc(Call call, const char *path)
{
    struct stat st;
    errno = 0;
    switch (call) {
    case kLstat:
        return Of(lstat(path, &st), st);
    case kStat:
        return Of(stat(path, &st), st);
    case kOpen: {
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return Answer{errno, 0, 0};
        Answer a = Of(fstat(fd, &st), st);
        close(fd);
        return a;
    }
    case kMkdir:
        return Answer{mkdir(path, 0755) == 0 ? 0 : errno, 0, 0};
    case kUnlink:
        return Answer{unlink(path) == 0 ? 0 : errno, 0, 0};
    case kRmdir:
        return Answer{rmdir(path) == 0 ? 0 : errno, 0, 0};
    case kRenameFrom:
        return Answer{rename(path, "/Library/renamed") == 0 ? 0 : errno, 0, 0};
    case kRenameTo:
        return Answer{rename("/Library/file", path) == 0 ? 0 : errno, 0, 0};
    }
    return Answer{EINVAL, 0, 0};
}

// The same call through the posix door.
Answer Door(Call call, const char *path)
{
    struct stat st;
    errno = 0;
    switch (call) {
    case kLstat:
        return Of(XPLstat(path, &st), st);
    case kStat:
        return Of(XPStat(path, &st), st);
    case kOpen: {
        int fd = XPOpen(path, O_RDONLY, 0);
        if (fd < 0)
            return Answer{errno, 0, 0};
        Answer a = Of(fstat(fd, &st), st);
        close(fd);
        return a;
    }
    case kMkdir:
        return Answer{XPMkdir(path, 0755) == 0 ? 0 : errno, 0, 0};
    case kUnlink:
        return Answer{XPUnlink(path) == 0 ? 0 : errno, 0, 0};
    case kRmdir:
        return Answer{XPRmdir(path) == 0 ? 0 : errno, 0, 0};
    case kRenameFrom:
        return Answer{XPRename(path, "/Library/renamed") == 0 ? 0 : errno, 0, 0};
    case kRenameTo:
        return Answer{XPRename("/Library/file", path) == 0 ? 0 : errno, 0, 0};
    }
    return Answer{EINVAL, 0, 0};
}

struct Row {
    Call call;
    const char *path;
};

// The kernel's answers to `rows` in a child whose root is `root` (made one in a user namespace of
// its own where this process may not chroot). False when no child could take that root.
bool KernelAnswers(const std::string &root, const std::vector<Row> &rows, std::vector<Answer> *out)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        if (chroot(root.c_str()) != 0 && (unshare(CLONE_NEWUSER) != 0 || chroot(root.c_str()) != 0))
            _exit(2);
        if (chdir("/") != 0)
            _exit(2);
        for (const Row &row : rows) {
            Answer a = Libc(row.call, row.path);
            if (write(pipeFds[1], &a, sizeof a) != (ssize_t)sizeof a)
                _exit(3);
        }
        _exit(0);
    }
    close(pipeFds[1]);
    Answer a;
    while (read(pipeFds[0], &a, sizeof a) == (ssize_t)sizeof a)
        out->push_back(a);
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && out->size() == rows.size();
}

// The paths every walk is held to: links then "..", missing names then "..", a final "/" on a
// file, a link and a folder, "." at the end, links and ".." that climb out of the root.
const char *const kPaths[] = {
    "/",
    "/Library/A/f",
    "/Library/deep/../f",          // a link, then ".." from where it leads
    "/Library/dirlink/../A/f",     // the same from a link to a folder beside
    "/Library/deep/..",            // ".." last after a link
    "/Library/missing/../A/f",     // a missing name, then ".."
    "/Library/missing/..",         //
    "/Library/file/../A/f",        // a file, then ".."
    "/Library/file/",              // a final "/" on a file
    "/Library/A/f/",               //
    "/Library/filelink/",          // on a link to a file
    "/Library/dirlink/",           // on a link to a folder
    "/Library/dangling/",          // on a link to nothing
    "/Library/dir/",               // on a folder
    "/Library/dir/.",              // "." at the end
    "/Library/file/.",             //
    "/Library/dirlink/.",          //
    "/Library/dirlink",            // a final link
    "/Library/dangling",           //
    "/Library/abs/f",              // an absolute link inside the root
    "/Library/out/passwd",         // a link climbing out of the root
    "/Library/outabs/passwd",      // an absolute link to a host folder
    "/Library/../../etc/passwd",   // ".." above the root
    "/Library/slashlink",          // a link whose text ends in "/", to a file
    "/Library/loop",               // a loop of links
    "/Library//A/./sub/../../A/f", // repeated "/", "." and ".." inside
};

class PathWalk : public ::testing::Test
{
  protected:
    testkit::ScratchDir root;
    testkit::EnvSetting setting{"XCOD_ROOT", root.path().c_str()};

    void SetUp() override
    {
        XcodFailClear();
        testkit::WriteFile(root / "Library/A/f", "f");
        testkit::MakeDirs(root / "Library/A/sub");
        testkit::WriteFile(root / "Library/file", "file");
        testkit::MakeDirs(root / "Library/dir");
        testkit::WriteFile(root / "etc/passwd", "emulated");
        const char *const links[][2] = {
            {"dir", "dirlink"}, {"file", "filelink"},   {"nowhere", "dangling"},
            {"A/sub", "deep"},  {"/Library/A", "abs"},  {"../../../../../etc", "out"},
            {"/etc", "outabs"}, {"file/", "slashlink"}, {"loop", "loop"},
        };
        for (const auto &link : links)
            ASSERT_EQ(symlink(link[0], (root / "Library/" + link[1]).c_str()), 0) << link[1];
    }
};

// lstat, stat and open through the posix door answer what the kernel answers, with openat2 and
// with the user-space walk.
TEST_F(PathWalk, ThePosixDoorAnswersAsTheKernel)
{
    std::vector<Row> rows;
    for (const char *path : kPaths)
        for (Call call : {kLstat, kStat, kOpen})
            rows.push_back({call, path});
    std::vector<Answer> kernel;
    ASSERT_TRUE(KernelAnswers(root.path(), rows, &kernel));
    const char *const kNames[] = {"lstat", "stat", "open"};
    for (bool walk : {false, true}) {
        for (size_t i = 0; i < rows.size(); i++) {
            SCOPED_TRACE(std::string(walk ? "user-space walk " : "openat2 ") +
                         kNames[rows[i].call] + " " + rows[i].path);
            if (walk)
                XcodFailNext("openat2", ENOSYS);
            Answer door = Door(rows[i].call, rows[i].path);
            EXPECT_TRUE(door == kernel[i]) << Show(door) << ", the kernel: " << Show(kernel[i]);
            if (walk) {
                EXPECT_EQ(XcodFailClear(), 0) << "the walk was not taken";
            }
        }
    }
}

// Calls that change a folder honour a final "/" and "." as the kernel does, and what the kernel
// refuses changes nothing.
TEST_F(PathWalk, ChangesHonourTheEndAsTheKernel)
{
    const std::vector<Row> rows = {
        {kMkdir, "/Library/dirlink/"},    {kMkdir, "/Library/file/"},
        {kMkdir, "/Library/dangling/"},   {kMkdir, "/Library/missing/../n"},
        {kMkdir, "/Library/dir/."},       {kUnlink, "/Library/file/"},
        {kUnlink, "/Library/dirlink/"},   {kUnlink, "/Library/dir/."},
        {kRmdir, "/Library/dir/."},       {kRmdir, "/Library/dirlink/"},
        {kRmdir, "/Library/file/"},       {kRmdir, "/Library/deep/.."},
        {kRmdir, "/Library/deep/../"},    {kRmdir, "/Library/dir/./"},
        {kRenameFrom, "/Library/file/"},  {kRenameFrom, "/Library/filelink/"},
        {kRenameTo, "/Library/renamed/"}, {kRenameTo, "/Library/missing/../r"},
    };
    std::vector<Answer> kernel;
    ASSERT_TRUE(KernelAnswers(root.path(), rows, &kernel));
    for (size_t i = 0; i < rows.size(); i++) {
        SCOPED_TRACE(rows[i].path);
        ASSERT_NE(kernel[i].err, 0) << "a row the kernel refuses";
        Answer door = Door(rows[i].call, rows[i].path);
        EXPECT_TRUE(door == kernel[i]) << Show(door) << ", the kernel: " << Show(kernel[i]);
    }
    EXPECT_TRUE(testkit::Exists(root / "Library/dir"));
    EXPECT_TRUE(testkit::Exists(root / "Library/file"));
    EXPECT_TRUE(testkit::Exists(root / "Library/dirlink"));
    EXPECT_FALSE(testkit::Exists(root / "Library/renamed"));
    EXPECT_FALSE(testkit::Exists(root / "Library/n"));
}

// An owner change of the object a path names takes a final "/" or "." as libc's lchown does: the
// folder a final link leads to. No link leaves the root here, so libc on the host path is the
// reference. Root alone may give an object another owner.
TEST_F(PathWalk, OwnerChangesHonourTheEndAsLibc)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving another owner takes root";
    auto owners = [&] {
        struct stat dir, link;
        EXPECT_EQ(lstat((root / "Library/dir").c_str(), &dir), 0);
        EXPECT_EQ(lstat((root / "Library/dirlink").c_str(), &link), 0);
        return std::to_string(dir.st_uid) + " " + std::to_string(link.st_uid);
    };
    auto reset = [&] {
        ASSERT_EQ(lchown((root / "Library/dir").c_str(), 0, 0), 0);
        ASSERT_EQ(lchown((root / "Library/dirlink").c_str(), 0, 0), 0);
    };
    for (const char *path : {"/Library/dirlink", "/Library/dirlink/", "/Library/dirlink/."}) {
        SCOPED_TRACE(path);
        reset();
        errno = 0;
        int libc = lchown((root.path() + path).c_str(), 4242, 4242) == 0 ? 0 : errno;
        std::string want = owners();
        reset();
        errno = 0;
        EXPECT_EQ(XPLchown(path, 4242, 4242) == 0 ? 0 : errno, libc);
        EXPECT_EQ(owners(), want);
    }
    // The change of a regular file's owner refuses what a final "/" names: no file, and a link
    // as ever.
    errno = 0;
    int libc = chown((root / "Library/file/").c_str(), 4242, 4242) == 0 ? 0 : errno;
    ASSERT_EQ(libc, ENOTDIR);
    EXPECT_EQ(XPChownRegularFile("/Library/file/", 4242, 4242), -1);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(XPChownRegularFile("/Library/dirlink/", 4242, 4242), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(XPChownRegularFile("/Library/dir/", 4242, 4242), -1);
    EXPECT_EQ(errno, EINVAL);
    struct stat st;
    ASSERT_EQ(lstat((root / "Library/file").c_str(), &st), 0);
    EXPECT_NE(st.st_uid, 4242u);
}

// The File Manager's walk (following the last link, and not), the host path of what a path
// names, and a child's look at the path it is handed find what stat and lstat find in the kernel.
TEST_F(PathWalk, TheFileManagerHostPathsAndChildrenFindWhatTheKernelFinds)
{
    std::vector<Row> rows;
    for (const char *path : kPaths)
        for (Call call : {kLstat, kStat})
            rows.push_back({call, path});
    std::vector<Answer> kernel;
    ASSERT_TRUE(KernelAnswers(root.path(), rows, &kernel));
    for (size_t i = 0; i < rows.size(); i++) {
        const char *path = rows[i].path;
        bool follow = rows[i].call == kStat;
        SCOPED_TRACE(std::string(follow ? "following " : "not following ") + path);
        const Answer &want = kernel[i];
        // The File Manager: the object its reference names.
        FSRef ref;
        OSStatus err = FSPathMakeRefWithOptions(
            (const UInt8 *)path, follow ? 0 : kFSPathMakeRefDoNotFollowLeafSymlink, &ref, nullptr);
        Answer fm{err == noErr ? 0 : -1, 0, 0};
        if (err == noErr) {
            UInt8 mac[PATH_MAX];
            struct stat st;
            ASSERT_EQ(FSRefMakePath(&ref, mac, sizeof mac), noErr);
            fm = Of(XPLstat((const char *)mac, &st), st);
        }
        if (want.err == 0) {
            EXPECT_TRUE(fm == want) << "FSPathMakeRef " << err << ", the kernel: " << Show(want);
        } else {
            EXPECT_NE(err, noErr) << "the kernel: " << Show(want);
            if (want.err == ENOENT) {
                EXPECT_EQ(err, fnfErr);
            }
            if (want.err == ENOTDIR) {
                EXPECT_EQ(err, dirNFErr);
            }
        }
        if (!follow)
            continue;
        // The host path, looked at on the host.
        char host[PATH_MAX];
        struct stat st;
        Answer named = XPHostPath(path, host, sizeof host) == 0 ? Of(lstat(host, &st), st)
                                                                : Answer{errno, 0, 0};
        EXPECT_TRUE(named == want)
            << "host path: " << Show(named) << ", the kernel: " << Show(want);
        // A child handed the path: stat's answer in it, the inode or a failure.
        const char *argv[] = {"stat", "-L", "-c", "%d %i", path, nullptr};
        std::string out;
        XPChild *child = XPPopenRead(argv);
        int status = -1;
        if (child != nullptr) {
            char buf[128];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, XPChildStream(child))) > 0)
                out.append(buf, n);
            status = XPPclose(child);
        }
        bool found = child != nullptr && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        EXPECT_EQ(found, want.err == 0) << "the child said: " << out;
        if (found && want.err == 0) {
            EXPECT_EQ(out, std::to_string(want.dev) + " " + std::to_string(want.ino) + "\n");
        }
    }
}

// The folders below a tree, as relative paths.
std::set<std::string> FoldersBelow(const std::string &top)
{
    std::set<std::string> out;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(top)) {
        if (!entry.is_symlink() && entry.is_directory())
            out.insert(entry.path().string().substr(top.size()));
    }
    return out;
}

// What a tool makes of a path it is handed is what it makes of the same path on the host, where
// the kernel decides what a missing name followed by ".." means: mkdir -p makes every folder
// named. No link leaves these trees, so the host's own path is the sound comparison.
TEST_F(PathWalk, AChildMakesWhatItMakesOnTheHost)
{
    testkit::ScratchDir copy;
    testkit::MakeDirs(copy / "Library/dir");
    const char *const kMade[] = {
        "/Library/new/../B",  "/Library/n1/n2/../../C",  "/Library/dir/../D",
        "/Library/x/../../E", "/Library/dirlink/y/../F", "/Library/file2/../G/",
    };
    ASSERT_EQ(symlink("dir", (copy / "Library/dirlink").c_str()), 0);
    for (const char *mac : kMade) {
        SCOPED_TRACE(mac);
        const char *inRoot[] = {"mkdir", "-p", mac, nullptr};
        std::string onHost = copy.path() + mac;
        const char *hosted[] = {"mkdir", "-p", onHost.c_str(), nullptr};
        int a = XPRun(inRoot);
        int b = XPRun(hosted);
        EXPECT_EQ(a, b);
    }
    std::set<std::string> here = FoldersBelow(root.path());
    std::set<std::string> there = FoldersBelow(copy.path());
    here.erase("/etc");
    for (const char *gone : {"/Library/A", "/Library/A/sub"})
        here.erase(gone);
    EXPECT_EQ(here, there);
    EXPECT_TRUE(testkit::Exists(root / "Library/new"));
    EXPECT_TRUE(testkit::Exists(root / "Library/B"));
}

} // namespace
