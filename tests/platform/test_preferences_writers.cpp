// A preferences domain written by several processes at once: every writer's key survives, round
// after round, while a reader only ever sees whole files; the domain's lock file can neither keep
// the domain's writers waiting nor send their writes elsewhere when another user put it there, a
// lock file the super-user makes for a user's domain is the user's and no wider than the domain's
// file, and every Linux call of a write that fails leaves the old file or the new one.
#include <CoreFoundation/CoreFoundation.h>
#include <XcodDebug/XcodSysCalls.h>

#include "at_once.h"

#include <gtest/gtest.h>
#include <testkit.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

const uid_t kUser = 4242;  // the domain's owner
const uid_t kOther = 4343; // another user

// The file's dictionary as "key=value;" pairs in key order (string values), or "unreadable".
std::string Pairs(const std::string &bytes)
{
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(bytes.data()),
                                  static_cast<CFIndex>(bytes.size()));
    CFPropertyListRef plist =
        CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
    CFRelease(data);
    if (plist == nullptr || CFGetTypeID(plist) != CFDictionaryGetTypeID()) {
        if (plist != nullptr)
            CFRelease(plist);
        return "unreadable";
    }
    CFDictionaryRef dict = static_cast<CFDictionaryRef>(plist);
    std::vector<const void *> keys(CFDictionaryGetCount(dict)), values(keys.size());
    CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
    std::vector<std::string> pairs;
    for (size_t i = 0; i < keys.size(); i++) {
        char key[256] = "?", value[256] = "?";
        CFStringGetCString(static_cast<CFStringRef>(keys[i]), key, sizeof key,
                           kCFStringEncodingUTF8);
        if (CFGetTypeID(values[i]) == CFStringGetTypeID())
            CFStringGetCString(static_cast<CFStringRef>(values[i]), value, sizeof value,
                               kCFStringEncodingUTF8);
        pairs.push_back(std::string(key) + "=" + value + ";");
    }
    CFRelease(plist);
    std::sort(pairs.begin(), pairs.end());
    std::string text;
    for (const std::string &p : pairs)
        text += p;
    return text;
}

CFStringRef Text(const std::string &s)
{
    return CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8);
}

// Sets key=value in the user's domain "dom" and synchronizes it.
bool Write(const std::string &key, const std::string &value)
{
    CFStringRef k = Text(key), v = Text(value);
    CFPreferencesSetValue(k, v, CFSTR("dom"), kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    CFRelease(k);
    CFRelease(v);
    return CFPreferencesSynchronize(CFSTR("dom"), kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
}

class PreferencesWriters : public ::testing::Test
{
  protected:
    testkit::ScratchDir root;
    testkit::EnvSetting rootSetting{"XCOD_ROOT", root.path().c_str()};
    testkit::EnvSetting login{"XCOD_LOGIN", "tester"};
    const std::string folder = root / "Users/tester/Library/Preferences";
    const std::string file = folder + "/dom.plist";
    const std::string lock = folder + "/.dom.plist.lock";

    void SetUp() override { testkit::MakeDirs(folder); }

    // The user's home and preferences are the user's own, as on a real machine.
    void GiveHomeTo(uid_t uid)
    {
        for (const char *p : {"", "Users"})
            ASSERT_EQ(chmod((root / p).c_str(), 0755), 0);
        for (const char *p :
             {"Users/tester", "Users/tester/Library", "Users/tester/Library/Preferences"})
            ASSERT_EQ(chown((root / p).c_str(), uid, uid), 0);
    }
};

TEST_F(PreferencesWriters, WritersOfOtherKeysAtOnceEachKeepTheirKey)
{
    const int kWriters = 16;
    for (CFPropertyListFormat format :
         {kCFPropertyListXMLFormat_v1_0, kCFPropertyListBinaryFormat_v1_0}) {
        SCOPED_TRACE(format == kCFPropertyListXMLFormat_v1_0 ? "XML" : "binary");
        const void *key = CFSTR("kept"), *value = CFSTR("yes");
        CFDictionaryRef start =
            CFDictionaryCreate(nullptr, &key, &value, 1, &kCFTypeDictionaryKeyCallBacks,
                               &kCFTypeDictionaryValueCallBacks);
        CFDataRef bytes = CFPropertyListCreateData(nullptr, start, format, 0, nullptr);
        testkit::WriteFile(file,
                           std::string(reinterpret_cast<const char *>(CFDataGetBytePtr(bytes)),
                                       static_cast<size_t>(CFDataGetLength(bytes))));
        CFRelease(bytes);
        CFRelease(start);
        ASSERT_EQ(Pairs(testkit::ReadFile(file)), "kept=yes;");
        for (int round = 0; round < 8; round++) {
            SCOPED_TRACE("round " + std::to_string(round));
            std::string value = "r" + std::to_string(round);
            // The last one reads the file throughout: always whole, never a part of one.
            EXPECT_EQ(at_once::Run(kWriters + 1,
                                   [&](int i) {
                                       if (i < kWriters)
                                           return Write("w" + std::to_string(i), value) ? 0 : 1;
                                       for (int n = 0; n < 200; n++) {
                                           if (Pairs(testkit::ReadFile(file)) == "unreadable")
                                               return 2;
                                       }
                                       return 0;
                                   }),
                      "");
            std::string expected = "kept=yes;";
            std::vector<std::string> pairs;
            for (int i = 0; i < kWriters; i++)
                pairs.push_back("w" + std::to_string(i) + "=" + value + ";");
            std::sort(pairs.begin(), pairs.end());
            for (const std::string &p : pairs)
                expected += p;
            std::string bytes = testkit::ReadFile(file);
            EXPECT_EQ(Pairs(bytes), expected);
            EXPECT_EQ(bytes.compare(0, 6, "bplist") == 0,
                      format == kCFPropertyListBinaryFormat_v1_0);
            EXPECT_EQ(testkit::Names(folder), std::vector<std::string>{"dom.plist"});
            if (HasFailure())
                break;
        }
    }
}

TEST_F(PreferencesWriters, AnotherUsersLockFileNeitherBlocksNorRedirects)
{
    if (!testkit::CanDropPrivileges())
        GTEST_SKIP() << "needs root to act as two users";
    GiveHomeTo(kUser);
    testkit::WriteFile(file, "<plist><dict><key>a</key><string>1</string></dict></plist>");
    ASSERT_EQ(chown(file.c_str(), kUser, kUser), 0);

    // A link at the lock file's name: followed nowhere, and the write goes on.
    const std::string elsewhere = root / "elsewhere";
    ASSERT_EQ(symlink(elsewhere.c_str(), lock.c_str()), 0);
    EXPECT_EQ(testkit::AsUser([&] { return Write("b", "2") ? "written" : "refused"; }, kUser),
              "written");
    EXPECT_FALSE(testkit::Exists(elsewhere));
    EXPECT_EQ(Pairs(testkit::ReadFile(file)), "a=1;b=2;");
    ASSERT_EQ(unlink(lock.c_str()), 0);

    // A lock file of another user's, held by them: the user's write does not wait for it.
    int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchown(fd, kOther, kOther), 0);
    close(fd);
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        char byte = 0;
        if (setresgid(kOther, kOther, kOther) != 0 || setresuid(kOther, kOther, kOther) != 0)
            _exit(2);
        int held = open(lock.c_str(), O_RDWR);
        struct flock whole = {};
        whole.l_type = F_WRLCK;
        if (held < 0 || fcntl(held, F_OFD_SETLK, &whole) != 0)
            _exit(3);
        if (write(ready[1], "r", 1) != 1 || read(done[0], &byte, 1) < 0)
            _exit(4);
        _exit(0);
    }
    close(ready[1]); // a holder that could not hold ends the wait
    close(done[0]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    EXPECT_EQ(testkit::AsUser(
                  [&] {
                      alarm(20); // a write that waited on it would never end
                      return Write("c", "3") ? "written" : "refused";
                  },
                  kUser),
              "written");
    ASSERT_EQ(write(done[1], "d", 1), 1);
    int status = -1;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_EQ(status, 0);
    close(ready[0]);
    close(done[1]);
    EXPECT_EQ(Pairs(testkit::ReadFile(file)), "a=1;b=2;c=3;");
    // The other user's file is theirs to remove.
    EXPECT_TRUE(testkit::Exists(lock));
}

TEST_F(PreferencesWriters, TheSuperUsersLockFileOfAUsersDomainIsTheUsersAndHoldsTheUser)
{
    if (!testkit::CanDropPrivileges())
        GTEST_SKIP() << "needs root to write a user's domain";
    GiveHomeTo(kUser);
    testkit::WriteFile(file, "<plist><dict><key>a</key><string>1</string></dict></plist>");
    ASSERT_EQ(chown(file.c_str(), kUser, kUser), 0);
    const struct {
        mode_t file, lock;
    } kModes[] = {{0644, 0600}, {0600, 0600}, {0664, 0660}, {0646, 0606}, {0444, 0600}};
    for (const auto &row : kModes) {
        SCOPED_TRACE(row.file);
        ASSERT_EQ(chmod(file.c_str(), row.file), 0);
        ASSERT_TRUE(XcodPreferencesBeginUpdate(CFSTR("dom"), kCFPreferencesCurrentUser,
                                               kCFPreferencesAnyHost));
        struct stat st;
        ASSERT_EQ(lstat(lock.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, kUser);
        EXPECT_EQ(st.st_mode & 07777, row.lock);
        XcodPreferencesEndUpdate(CFSTR("dom"), kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
        EXPECT_FALSE(testkit::Exists(lock));
    }
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);

    // The user's own write waits while the super-user's update holds the domain, then keeps
    // what the update wrote.
    ASSERT_TRUE(
        XcodPreferencesBeginUpdate(CFSTR("dom"), kCFPreferencesCurrentUser, kCFPreferencesAnyHost));
    pid_t user = fork();
    ASSERT_GE(user, 0);
    if (user == 0) {
        alarm(20);
        if (setresgid(kUser, kUser, kUser) != 0 || setresuid(kUser, kUser, kUser) != 0)
            _exit(2);
        _exit(Write("user", "u") ? 0 : 1);
    }
    int status = -1;
    pid_t ended = 0;
    for (int i = 0; i < 30 && ended == 0; i++) {
        usleep(10000);
        ended = waitpid(user, &status, WNOHANG);
    }
    EXPECT_EQ(ended, 0) << "the user's write did not wait";
    EXPECT_TRUE(Write("root", "r"));
    EXPECT_EQ(Pairs(testkit::ReadFile(file)), "a=1;root=r;");
    XcodPreferencesEndUpdate(CFSTR("dom"), kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    if (ended == 0) {
        ASSERT_EQ(waitpid(user, &status, 0), user);
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Pairs(testkit::ReadFile(file)), "a=1;root=r;user=u;");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kUser);
    EXPECT_EQ(testkit::Names(folder), std::vector<std::string>{"dom.plist"});
}

TEST_F(PreferencesWriters, EachFailingCallOfALockedWriteLeavesTheOldFileOrTheNew)
{
    // The user's file written by the user itself, and by the super-user (who makes the lock file
    // the user's).
    for (uid_t owner : {getuid(), kUser}) {
        SCOPED_TRACE("owner " + std::to_string(owner));
        if (owner != getuid() && !testkit::CanDropPrivileges())
            continue;
        GiveHomeTo(owner);
        testkit::WriteFile(file, "<plist><dict><key>k</key><string>old</string></dict></plist>");
        ASSERT_EQ(chown(file.c_str(), owner, owner), 0);
        const std::string old = testkit::ReadFile(file);
        const char *kCalls[] = {"openat", "statx",    "fcntl",    "unlinkat", "close",
                                "linkat", "fchownat", "fchmodat", "renameat2"};
        // How many of each a write makes.
        std::vector<unsigned long> before;
        for (const char *call : kCalls)
            before.push_back(XcodSysCallCount(call));
        ASSERT_TRUE(Write("k", "clean"));
        std::vector<unsigned long> counts;
        for (size_t c = 0; c < std::size(kCalls); c++)
            counts.push_back(XcodSysCallCount(kCalls[c]) - before[c]);
        testkit::WriteFile(file, old);
        ASSERT_EQ(chown(file.c_str(), owner, owner), 0);
        for (size_t c = 0; c < std::size(kCalls); c++) {
            for (unsigned long nth = 1; nth <= counts[c]; nth++) {
                SCOPED_TRACE(std::string(kCalls[c]) + " #" + std::to_string(nth));
                ASSERT_EQ(XcodSysFailNth(kCalls[c], (int)nth, EIO), 0);
                bool ok = Write("k", "new");
                EXPECT_EQ(XcodSysFailClear(), 0);
                EXPECT_EQ(Pairs(testkit::ReadFile(file)), ok ? "k=new;" : "k=old;");
                struct stat st;
                ASSERT_EQ(stat(file.c_str(), &st), 0);
                EXPECT_EQ(st.st_uid, owner);
                // Nothing is left beside the file, but the lock file where its own removal failed
                // (under its name, or the one it was made under), until the next write.
                std::vector<std::string> names = testkit::Names(folder);
                if (std::string(kCalls[c]) == "unlinkat")
                    names.erase(std::remove_if(names.begin(), names.end(),
                                               [](const std::string &n) {
                                                   return n == ".dom.plist.lock" ||
                                                          n == ".dom.plist.xcod-" +
                                                                   std::to_string(getpid()) +
                                                                   "-lock";
                                               }),
                                names.end());
                EXPECT_EQ(names, std::vector<std::string>{"dom.plist"});
                EXPECT_TRUE(Write("k", "new"));
                EXPECT_EQ(Pairs(testkit::ReadFile(file)), "k=new;");
                EXPECT_EQ(testkit::Names(folder), std::vector<std::string>{"dom.plist"});
                testkit::WriteFile(file, old);
                ASSERT_EQ(chown(file.c_str(), owner, owner), 0);
            }
        }
        // The pending change of the last failure lands with the next write.
        EXPECT_TRUE(Write("k", "last"));
        EXPECT_EQ(Pairs(testkit::ReadFile(file)), "k=last;");
    }
}

} // namespace
