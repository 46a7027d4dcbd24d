// Preferences files under failures of the Linux calls that replace them (injected through the
// layer's call table): the old file survives a failed flush or rename, whole, with no temporary
// file left beside it.
#include <CoreFoundation/CoreFoundation.h>
#include <XcodDebug/XcodSysCalls.h>

#include <gtest/gtest.h>
#include <testkit.h>

#include <cerrno>

namespace
{

// A first save gives the baseline bytes; each round then arms one failure, expects the save to
// report false, and compares the file and its folder with that baseline.
TEST(PreferencesFaults, TheOldFileSurvivesAFailedFlushOrRename)
{
    // Declared before the setting that takes its path, so the setting is destroyed first.
    testkit::ScratchDir root;
    testkit::EnvSetting rootSetting{"XCOD_ROOT", root.path().c_str()};
    testkit::EnvSetting login{"XCOD_LOGIN", "tester"};
    testkit::MakeDirs(root / "Users/tester");
    const std::string folder = root / "Users/tester/Library/Preferences";
    const std::string file = folder + "/faults.plist";
    CFPreferencesSetValue(CFSTR("k"), CFSTR("old"), CFSTR("faults"), kCFPreferencesCurrentUser,
                          kCFPreferencesAnyHost);
    ASSERT_TRUE(CFPreferencesSynchronize(CFSTR("faults"), kCFPreferencesCurrentUser,
                                         kCFPreferencesAnyHost));
    const std::string old = testkit::ReadFile(file);
    // Stops the test on an empty or wrong baseline, which would make the later comparisons
    // meaningless.
    ASSERT_NE(old.find("old"), std::string::npos);

    const struct {
        const char *call;
        int err;
    } kFaults[] = {{"fsync", EIO}, {"renameat2", EACCES}, {"pwrite", ENOSPC}, {"listxattr", EIO}};
    for (const auto &fault : kFaults) {
        SCOPED_TRACE(fault.call);
        // Set again each round so that the synchronize has a change to write.
        CFPreferencesSetValue(CFSTR("k"), CFSTR("new"), CFSTR("faults"), kCFPreferencesCurrentUser,
                              kCFPreferencesAnyHost);
        // The 1 picks the first such call after arming, so arming follows the set and directly
        // precedes the synchronize.
        ASSERT_EQ(XcodSysFailNth(fault.call, 1, fault.err), 0);
        EXPECT_FALSE(CFPreferencesSynchronize(CFSTR("faults"), kCFPreferencesCurrentUser,
                                              kCFPreferencesAnyHost));
        // Zero means the armed failure was reached; a save that skipped the call would fail here.
        EXPECT_EQ(XcodSysFailClear(), 0);
        EXPECT_EQ(testkit::ReadFile(file), old);
        // The whole listing is compared, so a leftover under any name fails.
        EXPECT_EQ(testkit::Names(folder), std::vector<std::string>{"faults.plist"});
    }
    // Without a fault the new value lands.
    CFPreferencesSetValue(CFSTR("k"), CFSTR("new"), CFSTR("faults"), kCFPreferencesCurrentUser,
                          kCFPreferencesAnyHost);
    ASSERT_TRUE(CFPreferencesSynchronize(CFSTR("faults"), kCFPreferencesCurrentUser,
                                         kCFPreferencesAnyHost));
    EXPECT_NE(testkit::ReadFile(file).find("new"), std::string::npos);
}

} // namespace
