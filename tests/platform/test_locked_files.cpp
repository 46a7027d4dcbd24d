// A locked file is rewritten, replaced or removed by no path of the layer: the File Manager's own
// calls, the writes of Core Foundation (URL resources, preferences) and the posix door; nor one
// locked by another thread while this one was making its resource fork.
#include "files_fixture.h"

#include <posix/XcodPosix.h>

#include <fcntl.h>
#include <functional>
#include <signal.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace
{

using namespace files_test;

class Locked : public Volume
{
};

CFURLRef FileURL(const char *path)
{
    return CFURLCreateFromFileSystemRepresentation(nullptr, (const UInt8 *)path,
                                                   (CFIndex)strlen(path), false);
}

TEST_F(Locked, NoPathOfTheLayerRewritesALockedFile)
{
    const char *file = "/Library/Preferences/com.example.locked.plist";
    const std::string original = "<plist version=\"1.0\"><dict/></plist>\n";
    struct Row {
        const char *name;
        std::function<bool()> attempt; // true when the layer reported success
    } rows[] = {
        {"FSOpenFork for writing",
         [&] {
             FSRef ref = Ref(file);
             FSIORefNum fork;
             bool opened = FSOpenFork(&ref, 0, nullptr, fsRdWrPerm, &fork) == noErr;
             if (opened)
                 FSCloseFork(fork);
             return opened;
         }},
        {"FSDeleteObject",
         [&] {
             FSRef ref = Ref(file);
             return FSDeleteObject(&ref) == noErr;
         }},
        {"CFURLWriteDataAndPropertiesToResource",
         [&] {
             CFURLRef url = FileURL(file);
             CFDataRef data = CFDataCreate(nullptr, (const UInt8 *)"new", 3);
             SInt32 code = 0;
             bool written = CFURLWriteDataAndPropertiesToResource(url, data, nullptr, &code);
             EXPECT_EQ(code, written ? 0 : kCFURLResourceAccessViolationError);
             CFRelease(data);
             CFRelease(url);
             return written;
         }},
        {"CFPreferencesSynchronize",
         [&] {
             CFPreferencesSetValue(CFSTR("Key"), CFSTR("value"), CFSTR("com.example.locked"),
                                   kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
             bool synced = CFPreferencesSynchronize(
                 CFSTR("com.example.locked"), kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
             CFPreferencesSetValue(CFSTR("Key"), nullptr, CFSTR("com.example.locked"),
                                   kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
             return synced;
         }},
        {"XPUnlink", [&] { return XPUnlink(file) == 0 || errno != EPERM; }},
        {"XPRename of it", [&] { return XPRename(file, "/Library/Test/moved") == 0; }},
        {"XPRename over it",
         [&] {
             testkit::WriteFile(Host("/Library/Test/other"), "other");
             return XPRename("/Library/Test/other", file) == 0 || errno != EPERM;
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        testkit::WriteFile(Host(file), original);
        FSRef ref = Ref(file);
        ASSERT_EQ(SetLocked(ref, true), noErr);
        EXPECT_FALSE(row.attempt());
        EXPECT_EQ(testkit::ReadFile(Host(file)), original);
        FSRef again;
        ASSERT_EQ(FSPathMakeRef((const UInt8 *)file, &again, nullptr), noErr);
        ASSERT_EQ(SetLocked(again, false), noErr);
    }
    // Unlocked, the same paths write again.
    CFURLRef url = FileURL(file);
    CFDataRef data = CFDataCreate(nullptr, (const UInt8 *)"new", 3);
    EXPECT_TRUE(CFURLWriteDataAndPropertiesToResource(url, data, nullptr, nullptr));
    EXPECT_EQ(testkit::ReadFile(Host(file)), "new");
    CFRelease(data);
    CFRelease(url);
    EXPECT_EQ(XPUnlink(file), 0);
}

// A lock set by another thread while FSCreateFork runs is seen by the creating thread afterwards:
// it shows the file locked and does not delete it. The first thread is held in its look for the
// double file, whose open waits on a lease the other thread holds on "._f" (a regular file that
// is no double file); the other locks the file while it waits, then lets the lease go. The file
// is another program's (one this process made just now has no double file to look for).
TEST_F(Locked, ALockSetWhileAForkIsCreatedIsSeen)
{
    testkit::WriteFile(Host("/Library/Test/f"), "");
    FSRef file = Ref("/Library/Test/f");
    testkit::WriteFile(Host("/Library/Test/._f"), "no double file");
    // The lease's break is told by a signal that would end the process.
    struct sigaction ignore, before;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGIO, &ignore, &before), 0);
    struct Restore {
        struct sigaction *was;
        ~Restore() { sigaction(SIGIO, was, nullptr); }
    } restore{&before};
    int leased = open(Host("/Library/Test/._f").c_str(), O_RDONLY);
    ASSERT_GE(leased, 0);
    ASSERT_EQ(fcntl(leased, F_SETLEASE, F_WRLCK), 0) << strerror(errno);
    HFSUniStr255 rsrc;
    ASSERT_EQ(FSGetResourceForkName(&rsrc), noErr);

    OSErr lockErr = 1;
    bool broken = false;
    std::thread other([&] {
        // The lease is being broken once an open of "._f" waits on it.
        for (int i = 0; i < 5000 && !broken; i++) {
            broken = fcntl(leased, F_GETLEASE) != F_WRLCK;
            if (!broken)
                usleep(1000);
        }
        FSCatalogInfo info;
        memset(&info, 0, sizeof info);
        info.nodeFlags = kFSNodeLockedMask;
        lockErr = FSSetCatalogInfo(&file, kFSCatInfoNodeFlags, &info);
        fcntl(leased, F_SETLEASE, F_UNLCK);
    });
    OSErr created = FSCreateFork(&file, rsrc.length, rsrc.unicode);
    other.join();
    close(leased);
    ASSERT_TRUE(broken) << "the fork's creation did not look for the double file";
    ASSERT_EQ(lockErr, noErr);
    ASSERT_EQ(created, noErr);
    ASSERT_GE(getxattr(Host("/Library/Test/f").c_str(), "user.xcod.locked", nullptr, 0), 0);

    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&file, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr),
              noErr);
    EXPECT_NE(info.nodeFlags & kFSNodeLockedMask, 0);
    EXPECT_EQ(FSDeleteObject(&file), fLckdErr);
    EXPECT_TRUE(testkit::Exists(Host("/Library/Test/f")));
}

} // namespace
