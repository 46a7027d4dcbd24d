// CFPreferences on real files below a scratch startup volume: domains and their files, values kept
// until synchronised, atomic replacement that keeps other keys, binary files, files that are not
// property lists left alone, and a fresh read whenever the file or XCOD_ROOT changes.
#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>
#include <testkit.h>

#include <dirent.h>
#include <string>
#include <sys/stat.h>

namespace
{

class Preferences : public ::testing::Test
{
  protected:
    testkit::ScratchDir root;
    testkit::EnvSetting rootSetting{"XCOD_ROOT", root.path().c_str()};
    testkit::EnvSetting login{"XCOD_LOGIN", "tester"};
    testkit::LiveCounts before;
    std::string userFile = root / "Users/tester/Library/Preferences/loginwindow.plist";
    std::string allUsersFile = root / "Library/Preferences/loginwindow.plist";

    void SetUp() override { testkit::MakeDirs(root / "Users/tester"); }
    void TearDown() override { EXPECT_EQ(before.Describe(), ""); }

    // The value of key for the current user, as text ("(none)" when absent).
    std::string UserValue(CFStringRef key)
    {
        CFPropertyListRef v = CFPreferencesCopyValue(
            key, CFSTR("loginwindow"), kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
        std::string text = "(none)";
        char buffer[256];
        if (v != nullptr && CFGetTypeID(v) == CFStringGetTypeID() &&
            CFStringGetCString(static_cast<CFStringRef>(v), buffer, sizeof buffer,
                               kCFStringEncodingUTF8))
            text = buffer;
        else if (v != nullptr)
            text = "(not a string)";
        CFRelease(v);
        return text;
    }

    void SetUser(CFStringRef key, CFPropertyListRef value)
    {
        CFPreferencesSetValue(key, value, CFSTR("loginwindow"), kCFPreferencesCurrentUser,
                              kCFPreferencesAnyHost);
    }

    bool SyncUser()
    {
        return CFPreferencesSynchronize(CFSTR("loginwindow"), kCFPreferencesCurrentUser,
                                        kCFPreferencesAnyHost);
    }

    // A dictionary file written without the layer's preferences code.
    void WritePlist(const std::string &path, CFStringRef key, CFStringRef value,
                    CFPropertyListFormat format)
    {
        const void *keys[] = {key};
        const void *values[] = {value};
        CFDictionaryRef d =
            CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                               &kCFTypeDictionaryValueCallBacks);
        CFDataRef data = CFPropertyListCreateData(nullptr, d, format, 0, nullptr);
        testkit::WriteFile(path, std::string(reinterpret_cast<const char *>(CFDataGetBytePtr(data)),
                                             CFDataGetLength(data)));
        CFRelease(data);
        CFRelease(d);
    }

    std::vector<std::string> FolderNames(const std::string &folder)
    {
        std::vector<std::string> names;
        DIR *d = opendir(folder.c_str());
        if (d == nullptr)
            return names;
        while (dirent *e = readdir(d)) {
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        }
        closedir(d);
        return names;
    }
};

TEST_F(Preferences, SetThenSynchroniseWritesTheUsersFile)
{
    EXPECT_EQ(UserValue(CFSTR("Key")), "(none)");
    SetUser(CFSTR("Key"), CFSTR("value"));
    EXPECT_EQ(UserValue(CFSTR("Key")), "value"); // pending changes are answered
    EXPECT_FALSE(testkit::Exists(userFile));
    ASSERT_TRUE(SyncUser());
    std::string xml = testkit::ReadFile(userFile);
    EXPECT_NE(xml.find("<?xml"), std::string::npos);
    EXPECT_NE(xml.find("<key>Key</key>"), std::string::npos);
    EXPECT_EQ(UserValue(CFSTR("Key")), "value");
    EXPECT_EQ(FolderNames(root / "Users/tester/Library/Preferences"),
              std::vector<std::string>{"loginwindow.plist"}); // no temporary file left

    SetUser(CFSTR("Key"), nullptr);
    ASSERT_TRUE(SyncUser());
    EXPECT_EQ(UserValue(CFSTR("Key")), "(none)");
    EXPECT_EQ(testkit::ReadFile(userFile).find("<key>Key</key>"), std::string::npos);
}

TEST_F(Preferences, AllUsersDomainLivesInTheLibraryFolder)
{
    testkit::MakeDirs(root / "Library");
    CFPreferencesSetValue(CFSTR("AutoLaunchedApplicationDictionary"), CFSTR("x"),
                          CFSTR("loginwindow"), kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
    ASSERT_TRUE(CFPreferencesSynchronize(CFSTR("loginwindow"), kCFPreferencesAnyUser,
                                         kCFPreferencesCurrentHost));
    EXPECT_TRUE(testkit::Exists(allUsersFile));
    EXPECT_FALSE(testkit::Exists(userFile));
    EXPECT_EQ(UserValue(CFSTR("AutoLaunchedApplicationDictionary")), "(none)");

    // The other pairs are kept in this process only.
    CFPreferencesSetValue(CFSTR("K"), CFSTR("v"), CFSTR("other"), kCFPreferencesCurrentUser,
                          kCFPreferencesCurrentHost);
    EXPECT_TRUE(CFPreferencesSynchronize(CFSTR("other"), kCFPreferencesCurrentUser,
                                         kCFPreferencesCurrentHost));
    CFPropertyListRef v = CFPreferencesCopyValue(
        CFSTR("K"), CFSTR("other"), kCFPreferencesCurrentUser, kCFPreferencesCurrentHost);
    EXPECT_TRUE(CFEqual(v, CFSTR("v")));
    CFRelease(v);
    CFPreferencesSetValue(CFSTR("K"), nullptr, CFSTR("other"), kCFPreferencesCurrentUser,
                          kCFPreferencesCurrentHost);
    EXPECT_FALSE(testkit::Exists(root / "Users/tester/Library/Preferences/other.plist"));
}

TEST_F(Preferences, KeysTheCallerDidNotTouchSurviveAndTheFileIsReplacedWhole)
{
    WritePlist(userFile, CFSTR("Other"), CFSTR("kept"), kCFPropertyListBinaryFormat_v1_0);
    chmod(userFile.c_str(), 0600);
    struct stat old;
    ASSERT_EQ(stat(userFile.c_str(), &old), 0);
    EXPECT_EQ(UserValue(CFSTR("Other")), "kept"); // binary files are read

    SetUser(CFSTR("Key"), CFSTR("new"));
    ASSERT_TRUE(SyncUser());
    struct stat now;
    ASSERT_EQ(stat(userFile.c_str(), &now), 0);
    EXPECT_NE(now.st_ino, old.st_ino); // a new file renamed into place
    EXPECT_EQ(now.st_mode & 0777, 0600u);
    EXPECT_EQ(UserValue(CFSTR("Other")), "kept");
    EXPECT_EQ(UserValue(CFSTR("Key")), "new");
    EXPECT_EQ(testkit::ReadFile(userFile).compare(0, 8, "bplist00"), 0); // binary stays binary
}

TEST_F(Preferences, ChangesOnDiskAreSeenAtOnce)
{
    WritePlist(userFile, CFSTR("Key"), CFSTR("first"), kCFPropertyListXMLFormat_v1_0);
    EXPECT_EQ(UserValue(CFSTR("Key")), "first");
    WritePlist(userFile, CFSTR("Key"), CFSTR("second"), kCFPropertyListXMLFormat_v1_0);
    EXPECT_EQ(UserValue(CFSTR("Key")), "second");

    // Another startup volume: another file.
    testkit::ScratchDir other;
    testkit::MakeDirs(other / "Users/tester");
    {
        testkit::EnvSetting switched("XCOD_ROOT", other.path().c_str());
        EXPECT_EQ(UserValue(CFSTR("Key")), "(none)");
        SetUser(CFSTR("Key"), CFSTR("elsewhere"));
        ASSERT_TRUE(SyncUser());
    }
    EXPECT_EQ(UserValue(CFSTR("Key")), "second");
    EXPECT_TRUE(testkit::Exists(other / "Users/tester/Library/Preferences/loginwindow.plist"));
}

TEST_F(Preferences, AFileThatIsNotAPropertyListIsNeverOverwritten)
{
    const std::string junk = "this is not a property list\n";
    testkit::WriteFile(userFile, junk);
    EXPECT_EQ(UserValue(CFSTR("Key")), "(none)");
    // With nothing pending, synchronising still reads the file back and says it cannot.
    EXPECT_FALSE(SyncUser());
    SetUser(CFSTR("Key"), CFSTR("value"));
    EXPECT_FALSE(SyncUser());
    EXPECT_EQ(testkit::ReadFile(userFile), junk);
    EXPECT_EQ(FolderNames(root / "Users/tester/Library/Preferences"),
              std::vector<std::string>{"loginwindow.plist"});
    // A top level that is not a dictionary is refused the same way.
    WritePlist(userFile, CFSTR("a"), CFSTR("b"), kCFPropertyListXMLFormat_v1_0);
    std::string arrayFile = "<plist><array><string>x</string></array></plist>";
    testkit::WriteFile(userFile, arrayFile);
    EXPECT_FALSE(SyncUser());
    EXPECT_EQ(testkit::ReadFile(userFile), arrayFile);
    // The change was kept and goes out once the file can be read again.
    testkit::RemoveTree(userFile);
    EXPECT_TRUE(SyncUser());
    EXPECT_EQ(UserValue(CFSTR("Key")), "value");
}

TEST_F(Preferences, NoHomeFolderMeansNoWrite)
{
    testkit::EnvSetting nobody("XCOD_LOGIN", "nobody-here");
    SetUser(CFSTR("Key"), CFSTR("value"));
    EXPECT_FALSE(SyncUser());
    EXPECT_FALSE(testkit::Exists(root / "Users/nobody-here"));
    SetUser(CFSTR("Key"), nullptr);
    EXPECT_FALSE(SyncUser()); // the removal is pending too, and cannot be written either
}

TEST_F(Preferences, ArraysOfDictionariesRoundTrip)
{
    CFMutableDictionaryRef item = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(item, CFSTR("Path"), CFSTR("/Applications/Tool.app"));
    CFDictionarySetValue(item, CFSTR("Hide"), kCFBooleanFalse);
    CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFArrayAppendValue(list, item);
    SetUser(CFSTR("AutoLaunchedApplicationDictionary"), list);
    CFArrayAppendValue(list, item); // changes after SetValue do not reach the preferences
    ASSERT_TRUE(SyncUser());
    CFPropertyListRef back =
        CFPreferencesCopyValue(CFSTR("AutoLaunchedApplicationDictionary"), CFSTR("loginwindow"),
                               kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(back)), 1);
    EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(back), 0), item));
    CFRelease(back);
    CFRelease(list);
    CFRelease(item);
}

} // namespace
