// The startup volume's system folders spelled in another case ("/library/..."): on the default,
// case-insensitive volume they are the same folders, through the posix door and the File Manager
// alike; on a case-sensitive volume they are other names inside the root. Either way such a path
// stays inside the emulated root.
#include <CoreServices/CoreServices.h>
#include <posix/XcodPaths.h>
#include <posix/XcodPosix.h>

#include <gtest/gtest.h>
#include <testkit.h>

#include <cerrno>
#include <sys/stat.h>

namespace
{

using testkit::EnvSetting;

TEST(SystemFolderCase, AnotherCaseNamesTheSameFolderInsideTheRoot)
{
    testkit::ScratchDir scratch;
    EnvSetting root{"XCOD_ROOT", scratch.path().c_str()};
    EnvSetting insensitive{"XCOD_CASE_SENSITIVE", nullptr};
    testkit::WriteFile(scratch / "Library/Printers/f", "x");
    struct stat exact, other;
    ASSERT_EQ(XPStat("/Library/Printers/f", &exact), 0);

    for (const char *path :
         {"/library/Printers/f", "/LIBRARY/Printers/f", "/libRary//Printers/f"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(XPIsOnStartupVolume(path));
        ASSERT_EQ(XPStat(path, &other), 0);
        EXPECT_EQ(other.st_ino, exact.st_ino);
        FSRef ref;
        ASSERT_EQ(FSPathMakeRef((const UInt8 *)path, &ref, nullptr), noErr);
        char back[1024];
        ASSERT_EQ(FSRefMakePath(&ref, (UInt8 *)back, sizeof back), noErr);
        EXPECT_STREQ(back, "/Library/Printers/f");
    }
    testkit::MakeDirs(scratch / "Users");
    ASSERT_EQ(XPMkdir("/users/Shared", 0755), 0);
    EXPECT_TRUE(testkit::Exists(scratch / "Users/Shared"));
    char mapped[1024];
    ASSERT_EQ(XPMapPath("/SYSTEM/x", mapped, sizeof mapped), 0);
    EXPECT_EQ(std::string(mapped), scratch.path() + "/System/x");
    // Only the whole folder name: these are host paths.
    for (const char *path : {"/Libraryx", "/librar", "/tmp/Library"})
        EXPECT_FALSE(XPIsOnStartupVolume(path)) << path;
}

TEST(SystemFolderCase, OnACaseSensitiveVolumeTheyAreOtherNamesInTheRoot)
{
    testkit::ScratchDir scratch;
    EnvSetting root{"XCOD_ROOT", scratch.path().c_str()};
    EnvSetting sensitive{"XCOD_CASE_SENSITIVE", "1"};
    testkit::WriteFile(scratch / "Library/Printers/f", "x");
    testkit::WriteFile(scratch / "library/own", "y");
    struct stat st;
    EXPECT_EQ(XPStat("/library/Printers/f", &st), -1);
    EXPECT_EQ(errno, ENOENT);
    FSRef ref;
    EXPECT_EQ(FSPathMakeRef((const UInt8 *)"/library/Printers/f", &ref, nullptr), fnfErr);
    // What it names lies inside the root.
    EXPECT_EQ(XPStat("/library/own", &st), 0);
    ASSERT_EQ(FSPathMakeRef((const UInt8 *)"/library/own", &ref, nullptr), noErr);
}

} // namespace
