// A URL resource rewritten under failures of the Linux calls that replace it (injected through the
// layer's call table, or a real file-size limit): the old file survives whole, with no temporary
// file beside it; a write that succeeds keeps the old file's owner, mode and attributes, leaves a
// link's target alone and keeps references to the file working.
#include "files_fixture.h"

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace
{

using namespace files_test;

class UrlWrite : public Volume
{
  protected:
    const std::string mac = "/Library/Test/Info.plist";
    const std::string old = "<plist version=\"1.0\"><dict><key>V</key><string>1</string></dict>"
                            "</plist>\n";

    // Writes `bytes` to the file through its URL; the error code through `code`.
    bool Write(const std::string &bytes, SInt32 *code = nullptr, const std::string &path = "")
    {
        const std::string &p = path.empty() ? mac : path;
        CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr, (const UInt8 *)p.c_str(),
                                                               (CFIndex)p.size(), false);
        CFDataRef data = CFDataCreate(nullptr, (const UInt8 *)bytes.data(), (CFIndex)bytes.size());
        bool ok = CFURLWriteDataAndPropertiesToResource(url, data, nullptr, code);
        CFRelease(data);
        CFRelease(url);
        return ok;
    }

    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        if (DIR *d = opendir(Host("/Library/Test").c_str())) {
            while (dirent *e = readdir(d)) {
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    names.push_back(e->d_name);
            }
            closedir(d);
        }
        return names;
    }
};

TEST_F(UrlWrite, TheOldFileSurvivesAFailureAtEachStep)
{
    testkit::WriteFile(Host(mac), old);
    const std::string bigger(20000, 'x');
    const struct {
        const char *name;
        const char *call;
        int nth;
        int err; // 0: a short transfer of 3 bytes
    } kFaults[][2] = {
        {{"write", "pwrite", 1, ENOSPC}, {}},
        // (The second injection counts from the call after the first fired.)
        {{"short write, then no space", "pwrite", 1, 0}, {nullptr, "pwrite", 1, ENOSPC}},
        {{"attribute", "setxattr", 1, ENOSPC}, {}},
        {{"mode", "fchmodat", 1, EIO}, {}},
        {{"flush", "fsync", 1, EIO}, {}},
        {{"rename", "renameat2", 1, EACCES}, {}},
    };
    ASSERT_EQ(setxattr(Host(mac).c_str(), "user.com.apple.FinderInfo", "TEXTttxt", 8, 0), 0);
    for (const auto &faults : kFaults) {
        SCOPED_TRACE(faults[0].name);
        for (const auto &f : faults) {
            if (f.call == nullptr)
                continue;
            ASSERT_EQ(f.err == 0 ? XcodSysShortNth(f.call, f.nth, 3)
                                 : XcodSysFailNth(f.call, f.nth, f.err),
                      0);
        }
        SInt32 code = 0;
        EXPECT_FALSE(Write(bigger, &code));
        EXPECT_NE(code, 0);
        EXPECT_EQ(XcodSysFailClear(), 0);
        EXPECT_TRUE(testkit::ReadFile(Host(mac)) == old);
        EXPECT_EQ(Names(), std::vector<std::string>{"Info.plist"});
    }
    // A short write alone is carried on to the end.
    ASSERT_EQ(XcodSysShortNth("pwrite", 1, 3), 0);
    EXPECT_TRUE(Write(bigger));
    EXPECT_TRUE(testkit::ReadFile(Host(mac)) == bigger);
    EXPECT_EQ(Names(), std::vector<std::string>{"Info.plist"});
}

TEST_F(UrlWrite, AFileSizeLimitReachedMidwayLeavesTheOldFile)
{
    // A real failure of the kernel: past the limit the write answers EFBIG.
    testkit::WriteFile(Host(mac), old);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {16, 16};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(2);
        _exit(Write(std::string(4096, 'y')) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(testkit::ReadFile(Host(mac)), old);
    EXPECT_EQ(Names(), std::vector<std::string>{"Info.plist"});
}

TEST_F(UrlWrite, TheNewFileKeepsOwnerModeAttributesAndReferences)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving the file another owner needs root";
    testkit::WriteFile(Host(mac), old);
    ASSERT_EQ(chown(Host(mac).c_str(), 1234, 5678), 0);
    ASSERT_EQ(chmod(Host(mac).c_str(), 0640), 0);
    ASSERT_EQ(setxattr(Host(mac).c_str(), "user.com.apple.FinderInfo", "TEXTttxt", 8, 0), 0);
    ASSERT_EQ(setxattr(Host(mac).c_str(), "user.other", "v", 1, 0), 0);
    // A value longer than the first buffer the copy tries, where the file system takes one.
    const std::string large(6000, 'L');
    bool hasLarge = setxattr(Host(mac).c_str(), "user.large", large.data(), large.size(), 0) == 0;
    FSRef before = Ref(mac);

    ASSERT_TRUE(Write("new"));
    EXPECT_EQ(testkit::ReadFile(Host(mac)), "new");
    struct stat st;
    ASSERT_EQ(lstat(Host(mac).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    char value[16];
    EXPECT_EQ(getxattr(Host(mac).c_str(), "user.com.apple.FinderInfo", value, sizeof value), 8);
    EXPECT_EQ(std::string(value, 8), "TEXTttxt");
    EXPECT_EQ(getxattr(Host(mac).c_str(), "user.other", value, sizeof value), 1);
    if (hasLarge) {
        std::string back(8000, '\0');
        ssize_t n = getxattr(Host(mac).c_str(), "user.large", back.data(), back.size());
        EXPECT_TRUE(n == (ssize_t)large.size() && back.substr(0, large.size()) == large);
    }
    // A reference made before the write names the new file.
    FSCatalogInfo info;
    EXPECT_EQ(FSGetCatalogInfo(&before, kFSCatInfoDataSizes, &info, nullptr, nullptr, nullptr),
              noErr);
    EXPECT_EQ(info.dataLogicalSize, 3u);
    EXPECT_EQ(Names(), std::vector<std::string>{"Info.plist"});

    // A new file gets 0644 before the file-creation mask.
    mode_t mask = umask(027);
    EXPECT_TRUE(Write("fresh", nullptr, "/Library/Test/New.plist"));
    umask(mask);
    ASSERT_EQ(lstat(Host("/Library/Test/New.plist").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 0u);
}

TEST_F(UrlWrite, AUserRewritesAFileTheFolderKeepsFromThem)
{
    if (!testkit::CanDropPrivileges())
        GTEST_SKIP() << "needs root to drop to another user";
    // A file anyone may write, in folders only root may write: in place, as it stands; in a
    // folder anyone may write: replaced, the new file the user's own.
    ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    testkit::WriteFile(Host(mac), old);
    testkit::WriteFile(Host("/Library/Test/open/Info.plist"), old);
    ASSERT_EQ(chmod(Host("/Library/Test/open").c_str(), 0777), 0);
    for (const char *file : {"/Library/Test/Info.plist", "/Library/Test/open/Info.plist"})
        ASSERT_EQ(chmod(Host(file).c_str(), 0666), 0);
    std::string result = testkit::AsUser([&] {
        return std::string(Write("mine") ? "in place" : "refused") + ", " +
               (Write("ours", nullptr, "/Library/Test/open/Info.plist") ? "replaced" : "refused");
    });
    EXPECT_EQ(result, "in place, replaced");
    EXPECT_EQ(testkit::ReadFile(Host(mac)), "mine");
    EXPECT_EQ(testkit::ReadFile(Host("/Library/Test/open/Info.plist")), "ours");
    struct stat st;
    ASSERT_EQ(lstat(Host(mac).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    ASSERT_EQ(lstat(Host("/Library/Test/open/Info.plist").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Info.plist", "open"}));
}

TEST_F(UrlWrite, ALinkIsReplacedItselfAndWhatItPointsAtIsLeft)
{
    testkit::WriteFile(Host("/Library/Other/target"), old);
    ASSERT_EQ(symlink("/Library/Other/target", Host(mac).c_str()), 0);
    ASSERT_TRUE(Write("new"));
    struct stat st;
    ASSERT_EQ(lstat(Host(mac).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(testkit::ReadFile(Host(mac)), "new");
    EXPECT_EQ(testkit::ReadFile(Host("/Library/Other/target")), old);

    // A folder, or a missing folder on the way, is refused and nothing is made.
    SInt32 code = 0;
    EXPECT_FALSE(Write("x", &code, "/Library/Other"));
    EXPECT_EQ(code, kCFURLImproperArgumentsError);
    EXPECT_FALSE(Write("x", &code, "/Library/Missing/Info.plist"));
    EXPECT_EQ(code, kCFURLResourceNotFoundError);
    EXPECT_EQ(Names(), std::vector<std::string>{"Info.plist"});
}

} // namespace
