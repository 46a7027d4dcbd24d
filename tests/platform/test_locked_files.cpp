// A locked file is rewritten, replaced or removed by no path of the layer: the File Manager's own
// calls, the writes of Core Foundation (URL resources, preferences) and the posix door.
#include "files_fixture.h"

#include <posix/XcodPosix.h>

#include <functional>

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

} // namespace
