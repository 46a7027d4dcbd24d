// Login items in the loginwindow preferences: appending, counting, reading properties through the
// static buffer, removing by index, finding by path and handing the file back to the real user,
// on real preference files under a scratch XCOD_ROOT.
#include "LoginItems.h"
#include "login_fixture.h"
#include "plist_canon.h"

#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace login_fixture;
using namespace plist_canon;
using testkit::EnvSetting;

namespace
{

// Shared base of the tests below. It pairs each user domain with its preference file, so a test
// can act through the API and then check the file on disk.
class LoginItemsTest : public LoginPrefsTest
{
  protected:
    // The file of a user domain.
    std::string FileOf(CFStringRef user) const
    {
        // Compares by pointer, not by text, and any value other than the current-user constant
        // maps to allFile. Pass one of the two domain constants.
        return user == kCFPreferencesCurrentUser ? userFile : allFile;
    }
};

// A string equal in text to kCFPreferencesCurrentUser but another object: refused.
struct LookAlikeUser {
    // The Create call returns a reference that this struct owns, hence the release in the
    // destructor. A copy of the struct would release the same string twice.
    CFStringRef s = CFStringCreateWithCString(
        kCFAllocatorDefault, Utf8(kCFPreferencesCurrentUser).c_str(), kCFStringEncodingUTF8);
    ~LookAlikeUser() { CFRelease(s); }
};

TEST_F(LoginItemsTest, AddCreatesTheListInEachUserDomain)
{
    for (CFStringRef user : {kCFPreferencesCurrentUser, kCFPreferencesAnyUser}) {
        SCOPED_TRACE(FileOf(user));
        // A domain without a file counts as an empty list, not as an error. This early read must
        // not fix the answer either: after the add the count has to be 1.
        EXPECT_EQ(GetCountOfLoginItems(user), 0);
        ASSERT_TRUE(AddLoginItemWithPropertiesToUser(user, kKeeper, 1));
        EXPECT_EQ(CanonFile(FileOf(user)), CanonLoginWindow({CanonItem(kKeeper, "true")}));
        EXPECT_EQ(GetCountOfLoginItems(user), 1);
    }
}

// An add must read, append and write back the whole dictionary. The unknown AliasData entry, the
// item order and the unrelated top-level keys would all show a rebuild that keeps only Path and
// Hide.
TEST_F(LoginItemsTest, AddKeepsOtherKeysAndOtherItems)
{
    testkit::WriteFile(
        userFile,
        XmlLoginWindow(
            {XmlItem("/Applications/Mail.app", "false", "<key>AliasData</key><data>AAEC</data>"),
             XmlItem("/Applications/iTunes.app/Contents/Helper.app", "true")},
            "<key>GuestEnabled</key><false/><key>RetriesUntilHint</key><integer>3"
            "</integer><key>lastUserName</key><string>tester</string>"));
    ASSERT_TRUE(AddLoginItemWithPropertiesToUser(kCFPreferencesCurrentUser, kKeeper, 0));
    EXPECT_EQ(
        CanonFile(userFile),
        CanonLoginWindow({"{AliasData=<3 bytes>,Hide=false,Path=\"/Applications/Mail.app\"}",
                          CanonItem("/Applications/iTunes.app/Contents/Helper.app", "true"),
                          CanonItem(kKeeper, "false")},
                         {"GuestEnabled=false", "RetriesUntilHint=3", "lastUserName=\"tester\""}));
    // Adding for the current user must not create the file of the other domain.
    EXPECT_EQ(CanonFile(allFile), "missing");
}

TEST_F(LoginItemsTest, AddReadsABinaryFile)
{
    // The system keeps its preference files in the binary format.
    testkit::WriteFile(userFile, XmlLoginWindow({XmlItem("/Applications/Mail.app", "false")},
                                                "<key>GuestEnabled</key><true/>"));
    // The XML text just written is read back, parsed and stored again in binary form under the
    // same name, so the add below starts from the same content in another format.
    std::string xml = testkit::ReadFile(userFile);
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, (const UInt8 *)xml.data(), xml.size());
    CFPropertyListRef plist = CFPropertyListCreateWithData(kCFAllocatorDefault, data,
                                                           kCFPropertyListImmutable, NULL, NULL);
    ASSERT_NE(plist, nullptr);
    CFDataRef binary = CFPropertyListCreateData(kCFAllocatorDefault, plist,
                                                kCFPropertyListBinaryFormat_v1_0, 0, NULL);
    ASSERT_NE(binary, nullptr);
    // The length is passed explicitly because binary data may hold zero bytes. The copy must be
    // made before the releases, since the byte pointer belongs to the data object.
    testkit::WriteFile(
        userFile, std::string((const char *)CFDataGetBytePtr(binary), CFDataGetLength(binary)));
    CFRelease(binary);
    CFRelease(plist);
    CFRelease(data);
    // Guards the test itself: if the file were still XML, the add would succeed without proving
    // anything about binary input.
    ASSERT_EQ(testkit::ReadFile(userFile).substr(0, 6), "bplist");

    ASSERT_TRUE(AddLoginItemWithPropertiesToUser(kCFPreferencesCurrentUser, kKeeper, 1));
    EXPECT_EQ(CanonFile(userFile), CanonLoginWindow({CanonItem("/Applications/Mail.app", "false"),
                                                     CanonItem(kKeeper, "true")},
                                                    {"GuestEnabled=true"}));
}

// Hide is a test for exactly 1, not for non-zero: 2 and 255 are stored as false.
TEST_F(LoginItemsTest, OnlyHideOneStoresTrue)
{
    const struct {
        UInt8 hide;
        const char *stored;
    } rows[] = {{0, "false"}, {1, "true"}, {2, "false"}, {255, "false"}};
    std::vector<std::string> expected;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.hide);
        std::string path = "/Applications/App" + std::to_string(row.hide) + ".app";
        ASSERT_TRUE(
            AddLoginItemWithPropertiesToUser(kCFPreferencesAnyUser, path.c_str(), row.hide));
        // The expected list grows with each row, so every add is also checked to go to the end and
        // leave earlier items alone. After the third row it holds false, true, false.
        expected.push_back(CanonItem(path, row.stored));
        EXPECT_EQ(CanonFile(allFile), CanonLoginWindow(expected));
    }
}

// Adding does not look for an existing path, so duplicates are kept. The two copies differ in
// Hide, which tells them apart after a removal.
TEST_F(LoginItemsTest, SamePathTwiceGivesTwoItemsAndRemovalTakesOnlyTheIndex)
{
    ASSERT_TRUE(AddLoginItemWithPropertiesToUser(kCFPreferencesCurrentUser, kKeeper, 1));
    ASSERT_TRUE(
        AddLoginItemWithPropertiesToUser(kCFPreferencesCurrentUser, "/Applications/B.app", 0));
    ASSERT_TRUE(AddLoginItemWithPropertiesToUser(kCFPreferencesCurrentUser, kKeeper, 0));
    EXPECT_EQ(GetCountOfLoginItems(kCFPreferencesCurrentUser), 3);

    // Later items move down: B goes from 1 to 0 and the second copy from 2 to 1. That is why the
    // next removal uses index 1, not 2.
    ASSERT_TRUE(RemoveLoginItemAtIndex(kCFPreferencesCurrentUser, 0));
    EXPECT_EQ(CanonFile(userFile), CanonLoginWindow({CanonItem("/Applications/B.app", "false"),
                                                     CanonItem(kKeeper, "false")}));
    ASSERT_TRUE(RemoveLoginItemAtIndex(kCFPreferencesCurrentUser, 1));
    EXPECT_EQ(CanonFile(userFile), CanonLoginWindow({CanonItem("/Applications/B.app", "false")}));
}

TEST_F(LoginItemsTest, RemoveOutsideTheListWritesNothing)
{
    std::string original = XmlLoginWindow({XmlItem(kKeeper, "true"), XmlItem("/A.app", "false")});
    testkit::WriteFile(allFile, original);
    // With two items the valid indexes are 0 and 1, so 2 is the first one past the end.
    for (SInt32 index : {2, 3, -1}) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(RemoveLoginItemAtIndex(kCFPreferencesAnyUser, index));
        // Compares raw bytes instead of the canonical form, so a rewrite that kept the content but
        // changed the layout would fail too.
        EXPECT_EQ(testkit::ReadFile(allFile), original);
    }
    EXPECT_FALSE(RemoveLoginItemAtIndex(kCFPreferencesCurrentUser, 0)); // no list there
    EXPECT_EQ(CanonFile(userFile), "missing");
}

TEST_F(LoginItemsTest, PropertiesOfEachKindOfItem)
{
    testkit::WriteFile(
        userFile,
        XmlLoginWindow(
            {XmlItem(kKeeper, "true"), XmlItem("/Applications/Tools/Helper.app/", "false"),
             XmlItem("/", ""), XmlItem("", "true"), "<dict><key>Hide</key><true/></dict>",
             "<dict><key>Path</key><integer>7</integer><key>Hide</key>"
             "<string>true</string></dict>",
             "<string>not an item</string>", XmlItem("/Applications/Caf\xc3\xa9.app", "false"),
             XmlItem("relative//name", "false")}));
    // Rows follow the item order in the file, and the columns stand for properties 1, 2 and 3. An
    // entry that is no dictionary, such as 6, still takes up its index. Values of the wrong type
    // (5) give null without conversion, while an empty path (3) gives an empty text, which is not
    // the same as null. A trailing slash is ignored for the name:
    // "/Applications/Tools/Helper.app/" gives "Helper.app".
    const struct {
        SInt32 index;
        const char *path, *name, *hide; // null: no text
    } rows[] = {
        {0, kKeeper, "Ormel ZENT StatusKeeper.app", "true"},
        {1, "/Applications/Tools/Helper.app/", "Helper.app", "false"},
        {2, "/", nullptr, nullptr},
        {3, "", nullptr, "true"},
        {4, nullptr, nullptr, "true"},
        {5, nullptr, nullptr, nullptr},
        {6, nullptr, nullptr, nullptr},
        {7, nullptr, nullptr, "false"}, // a path that is not ASCII
        {8, "relative//name", "name", "false"},
        {9, nullptr, nullptr, nullptr}, // beyond the end
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.index);
        const char *expected[] = {row.path, row.name, row.hide};
        for (SInt32 property = 1; property <= 3; property++) {
            SCOPED_TRACE(property);
            // A text left from another item must never come back for this one.
            ReturnLoginItemPropertyAtIndex(kCFPreferencesCurrentUser, kLoginItemPropertyPath, 0);
            const char *text =
                ReturnLoginItemPropertyAtIndex(kCFPreferencesCurrentUser, property, row.index);
            // Null needs its own branch, so that a missing text and an empty one cannot be mixed
            // up.
            if (expected[property - 1] == nullptr)
                EXPECT_EQ(text, nullptr) << text;
            else
                EXPECT_STREQ(text, expected[property - 1]);
        }
    }
}

// Properties run from 1 to 3 and the list has one item, so 0, 4, -1 and 1 are the nearest values
// outside each range.
TEST_F(LoginItemsTest, PropertyArgumentsOutsideTheirRangeGiveNull)
{
    testkit::WriteFile(userFile, XmlLoginWindow({XmlItem(kKeeper, "true")}));
    EXPECT_EQ(ReturnLoginItemPropertyAtIndex(kCFPreferencesCurrentUser, 0, 0), nullptr);
    EXPECT_EQ(ReturnLoginItemPropertyAtIndex(kCFPreferencesCurrentUser, 4, 0), nullptr);
    EXPECT_EQ(ReturnLoginItemPropertyAtIndex(kCFPreferencesCurrentUser, 1, -1), nullptr);
    EXPECT_EQ(ReturnLoginItemPropertyAtIndex(kCFPreferencesCurrentUser, 1, 1), nullptr);
    EXPECT_EQ(ReturnLoginItemPropertyAtIndex(kCFPreferencesAnyUser, 1, 0), nullptr); // no file
}

// A returned pointer is not the caller's own memory. It keeps its text only until the next call
// that yields one, so callers must copy what they want to keep.
TEST_F(LoginItemsTest, TextsShareOneBufferThatTheNextCallOverwrites)
{
    testkit::WriteFile(userFile,
                       XmlLoginWindow({XmlItem(kKeeper, "true"),
                                       "<dict><key>Name</key><string>x</string></dict>"}));
    char *path =
        ReturnLoginItemPropertyAtIndex(kCFPreferencesCurrentUser, kLoginItemPropertyPath, 0);
    ASSERT_STREQ(path, kKeeper);
    // A call that gives no text leaves the last one alone.
    for (SInt32 property = 1; property <= 3; property++)
        EXPECT_EQ(ReturnLoginItemPropertyAtIndex(kCFPreferencesCurrentUser, property, 1), nullptr);
    EXPECT_STREQ(path, kKeeper);
    char *hide =
        ReturnLoginItemPropertyAtIndex(kCFPreferencesCurrentUser, kLoginItemPropertyHide, 0);
    // Both properties return the start of the same buffer, so the older pointer now reads "true".
    EXPECT_EQ(hide, path);
    EXPECT_STREQ(path, "true");
    // The name is cut out of the path in place: the buffer no longer holds the whole path.
    char *name =
        ReturnLoginItemPropertyAtIndex(kCFPreferencesCurrentUser, kLoginItemPropertyName, 0);
    EXPECT_STREQ(name, "Ormel ZENT StatusKeeper.app");
    EXPECT_GT(name, path);
    // 1025 bytes hold the longest accepted path, 1024 characters, and its terminator. The name
    // must point inside that range.
    EXPECT_LT(name, path + 1025);
    // The cut leaves a terminator at the start of the buffer, so the older path pointer reads as
    // empty.
    EXPECT_STREQ(path, "");
}

TEST_F(LoginItemsTest, PathsOfUpTo1024CharactersComeBackWhole)
{
    // The slash counts: 1 + 1023 gives 1024 characters, the limit, and the next line gives 1025,
    // one too many.
    std::string longest = "/" + std::string(1023, 'x');
    std::string tooLong = "/" + std::string(1024, 'y');
    testkit::WriteFile(allFile,
                       XmlLoginWindow({XmlItem(longest, "true"), XmlItem(tooLong, "true")}));
    EXPECT_STREQ(ReturnLoginItemPropertyAtIndex(kCFPreferencesAnyUser, 1, 0), longest.c_str());
    // A path over the limit gives null instead of a shortened text, which could be mistaken for
    // another item's path.
    EXPECT_EQ(ReturnLoginItemPropertyAtIndex(kCFPreferencesAnyUser, 1, 1), nullptr);
    // The check needs the item's path as text, so it cannot find this item even when asked for the
    // identical path.
    EXPECT_EQ(z_LoginPrefCheck(0x1070, tooLong.c_str(), kCFPreferencesAnyUser), -1);
}

// The user is recognised by object identity. With a comparison by text, the look-alike would reach
// the current user's file and the add would change it.
TEST_F(LoginItemsTest, RefusedUserTouchesNothing)
{
    testkit::WriteFile(userFile, XmlLoginWindow({XmlItem(kKeeper, "true")}));
    std::string original = testkit::ReadFile(userFile);
    LookAlikeUser lookAlike;
    CFStringRef refused[] = {lookAlike.s, kCFPreferencesAnyHost, CFSTR("tester")};
    for (CFStringRef user : refused) {
        SCOPED_TRACE(Utf8(user));
        testing::internal::CaptureStderr();
        EXPECT_FALSE(AddLoginItemWithPropertiesToUser(user, kKeeper, 1));
        EXPECT_EQ(GetCountOfLoginItems(user), 0);
        EXPECT_EQ(ReturnLoginItemPropertyAtIndex(user, kLoginItemPropertyPath, 0), nullptr);
        EXPECT_FALSE(RemoveLoginItemAtIndex(user, 0));
        EXPECT_EQ(z_LoginPrefCheck(0x1070, kKeeper, user), -1);
        // A refused user fails without any message, unlike a null user, for which z_LoginPrefCheck
        // prints an error.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    EXPECT_EQ(testkit::ReadFile(userFile), original);
    EXPECT_EQ(CanonFile(allFile), "missing");
}

TEST_F(LoginItemsTest, FilesThatHoldNoListAreLeftAsTheyWere)
{
    const struct {
        const char *what;
        std::string content;
    } rows[] = {
        {"not a property list", "this is not a property list\n"},
        {"list key holds a string", Xml("<dict><key>AutoLaunchedApplicationDictionary</key>"
                                        "<string>" +
                                        std::string(kKeeper) + "</string></dict>")},
        {"top level is an array", Xml("<array><string>x</string></array>")},
    };
    int n = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // A user of its own for each row: a failed write stays pending in its domain.
        std::string login = "tester" + std::to_string(n++);
        // The preference file follows XCOD_LOGIN: the first row works on Users/tester0, the next
        // on Users/tester1. The variable is named so that it lives until the end of the row.
        EnvSetting loginOfRow("XCOD_LOGIN", login.c_str());
        std::string file = root / ("Users/" + login + "/Library/Preferences/loginwindow.plist");
        testkit::WriteFile(file, row.content);
        EXPECT_EQ(GetCountOfLoginItems(kCFPreferencesCurrentUser), 0);
        EXPECT_EQ(z_LoginPrefCheck(0x1070, kKeeper, kCFPreferencesCurrentUser), -1);
        EXPECT_FALSE(RemoveLoginItemAtIndex(kCFPreferencesCurrentUser, 0));
        // The add comes last because its failed write stays pending in the domain and could affect
        // the reads and the removal before it.
        EXPECT_FALSE(AddLoginItemWithPropertiesToUser(kCFPreferencesCurrentUser, kKeeper, 1));
        EXPECT_EQ(testkit::ReadFile(file), row.content);
    }
}

// Case, a trailing slash and length all count: neither "/Applications/A" nor
// "/Applications/A.apps" matches "/Applications/A.app". That path is stored at 0 and 4, and the
// first match wins. The item without a path at 2 is passed over but still counted, so the slashed
// one is found at 3.
TEST_F(LoginItemsTest, CheckMatchesTheWholePathExactly)
{
    testkit::WriteFile(
        allFile,
        XmlLoginWindow({XmlItem("/Applications/A.app", ""), XmlItem("/applications/a.app", ""),
                        "<dict><key>Hide</key><true/></dict>", XmlItem("/Applications/A.app/", ""),
                        XmlItem("/Applications/A.app", "")}));
    const struct {
        const char *path;
        SInt32 index;
    } rows[] = {{"/Applications/A.app", 0},   {"/applications/a.app", 1},
                {"/Applications/A.app/", 3},  {"/Applications/A", -1},
                {"/Applications/A.apps", -1}, {"", -1}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(z_LoginPrefCheck(0, row.path, kCFPreferencesAnyUser), row.index);
    }
}

// Both null arguments return -1, the same as "not found", and print the same line. Only the
// message separates misuse from a plain miss.
TEST_F(LoginItemsTest, CheckWithoutPathOrUserSaysSo)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(z_LoginPrefCheck(0x1070, nullptr, kCFPreferencesCurrentUser), -1);
    EXPECT_EQ(z_LoginPrefCheck(0x1070, kKeeper, nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: api = z_LoginPrefCheck, line = 1, err = 0\n"
              "ERROR: api = z_LoginPrefCheck, line = 1, err = 0\n");
}

TEST_F(LoginItemsTest, AnUnconvertiblePathNeverMatchesThroughAnEarlierText)
{
    // The first check leaves kKeeper in the shared buffer; the item in the other domain whose
    // path cannot be converted must not be taken for it.
    testkit::WriteFile(userFile, XmlLoginWindow({XmlItem(kKeeper, "true")}));
    testkit::WriteFile(allFile, XmlLoginWindow({XmlItem("/Applications/\xc3\x9c.app", "true"),
                                                XmlItem("/Applications/B.app", "true")}));
    // Must run before the check below, as it fills the buffer. If the null for the unconvertible
    // path were ignored, the next check would compare the old text and return 0.
    ASSERT_EQ(z_LoginPrefCheck(0x1070, kKeeper, kCFPreferencesCurrentUser), 0);
    EXPECT_EQ(z_LoginPrefCheck(0x1070, kKeeper, kCFPreferencesAnyUser), -1);
}

// Starts each test with the preference file owned by someone else, so that a change of owner can
// be seen. Setting that up takes root.
class ChangeModeTest : public LoginItemsTest
{
  protected:
    // Must differ from getuid(), which is 0 when these tests run, or a handover would look the
    // same as no change.
    static constexpr uid_t kOtherOwner = 4242;
    static constexpr gid_t kOtherGroup = 4343;

    void SetUp() override
    {
        LoginItemsTest::SetUp();
        // The skip also returns from SetUp, so chown is not tried without the rights for it, and
        // the test body does not run.
        if (getuid() != 0)
            GTEST_SKIP() << "needs root to give the file another owner";
        testkit::WriteFile(userFile, XmlLoginWindow({XmlItem(kKeeper, "true")}));
        ASSERT_EQ(chown(userFile.c_str(), kOtherOwner, kOtherGroup), 0);
    }
    uid_t Owner() const
    {
        struct stat st;
        // A failed stat gives (uid_t)-1, which differs from the owners the tests expect, so a
        // vanished file fails the comparison.
        return stat(userFile.c_str(), &st) == 0 ? st.st_uid : (uid_t)-1;
    }
    gid_t Group() const
    {
        struct stat st;
        return stat(userFile.c_str(), &st) == 0 ? st.st_gid : (gid_t)-1;
    }
};

TEST_F(ChangeModeTest, GivesTheFileToTheRealUserFrom10_5On)
{
    // The limit is 0x1050, and 0x104F is the last value below it. Below the limit the call still
    // returns 0: having nothing to do is a success.
    const struct {
        SInt32 osVersion;
        uid_t owner;
    } rows[] = {{0, kOtherOwner},
                {0x1049, kOtherOwner},
                {0x104F, kOtherOwner},
                {0x1050, getuid()},
                {0x1070, getuid()}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.osVersion);
        // Resets the owner for each row. Otherwise the 0x1050 row would leave the file with
        // getuid() and the 0x1070 row would pass without any change being made.
        ASSERT_EQ(chown(userFile.c_str(), kOtherOwner, kOtherGroup), 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(z_LoginPrefChangeMode(row.osVersion), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(Owner(), row.owner);
        // Only the owner changes; the group stays as it was.
        EXPECT_EQ(Group(), kOtherGroup);
    }
    EXPECT_EQ(CanonFile(userFile), CanonLoginWindow({CanonItem(kKeeper, "true")}));
}

TEST_F(ChangeModeTest, OnlyARegularFileIsHandedOver)
{
    // Something else put in the file's place: links to a file of another owner (by a relative
    // and by an absolute path, which lies inside the emulated root), and a folder.
    const std::string victim = root / "Library/Preferences/victim";
    const struct {
        const char *name;
        const char *link; // null: a folder
    } rows[] = {
        {"a relative link", "../../../../Library/Preferences/victim"},
        {"an absolute link", "/Library/Preferences/victim"},
        {"a folder", nullptr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Clears what the previous row put there, since symlink fails when the name already
        // exists.
        testkit::RemoveTree(userFile);
        testkit::WriteFile(victim, "not the user's");
        ASSERT_EQ(chown(victim.c_str(), kOtherOwner, kOtherGroup), 0);
        if (row.link != nullptr) {
            ASSERT_EQ(symlink(row.link, userFile.c_str()), 0);
        } else {
            testkit::MakeDirs(userFile);
        }
        // lchown changes the link itself. Plain chown would follow it and leave the link with its
        // creator, so the last check could not tell whether the link was handed over.
        ASSERT_EQ(lchown(userFile.c_str(), kOtherOwner, kOtherGroup), 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(z_LoginPrefChangeMode(0x1070), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        struct stat st;
        // lstat does not follow links, so the victim and the object in the file's place are
        // checked separately. Neither may change owner, although the call reports success.
        ASSERT_EQ(lstat(victim.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kOtherOwner);
        ASSERT_EQ(lstat(userFile.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kOtherOwner);
    }
}

TEST_F(ChangeModeTest, AFileReachedThroughALinkedFolderOrAHardLinkIsNotHandedOver)
{
    // The user's own folders of the path put as links to folders of the all-users file: that
    // file is not the user's, whichever folder leads to it, nor is it when it is given the user
    // file's name as well.
    const struct {
        const char *name;
        const char *folder; // below the user's home, made a link
        const char *target;
    } rows[] = {
        {"Preferences, absolute", "Library/Preferences", "/Library/Preferences"},
        {"Library, relative", "Library", "../../Library"},
    };
    const std::string home = root / "Users/tester";
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        testkit::RemoveTree(home + "/Library");
        testkit::MakeDirs(home);
        testkit::WriteFile(allFile, XmlLoginWindow({XmlItem(kKeeper, "true")}));
        ASSERT_EQ(chown(allFile.c_str(), kOtherOwner, kOtherGroup), 0);
        if (std::string(row.folder) != "Library")
            testkit::MakeDirs(home + "/Library");
        ASSERT_EQ(symlink(row.target, (home + "/" + row.folder).c_str()), 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(z_LoginPrefChangeMode(0x1070), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        struct stat st;
        ASSERT_EQ(lstat(allFile.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kOtherOwner);
    }

    // The user's file made another name of the all-users file (a hard link).
    testkit::RemoveTree(home + "/Library");
    testkit::MakeDirs(home + "/Library/Preferences");
    ASSERT_EQ(link(allFile.c_str(), userFile.c_str()), 0);
    EXPECT_EQ(z_LoginPrefChangeMode(0x1070), 0);
    EXPECT_EQ(Owner(), kOtherOwner);

    // The root itself reached through a link is no link of the path: the user's file goes back.
    testkit::RemoveTree(home + "/Library");
    testkit::WriteFile(userFile, XmlLoginWindow({}));
    ASSERT_EQ(chown(userFile.c_str(), kOtherOwner, kOtherGroup), 0);
    testkit::ScratchDir links;
    ASSERT_EQ(symlink(root.path().c_str(), (links / "root").c_str()), 0);
    EnvSetting linkedRoot("XCOD_ROOT", (links / "root").c_str());
    EXPECT_EQ(z_LoginPrefChangeMode(0x1070), 0);
    EXPECT_EQ(Owner(), getuid());
}

TEST_F(ChangeModeTest, WithoutALoginNameChangesNothingAndSaysSo)
{
    // The login name becomes a folder name under Users. An empty one names no user, and
    // "../tester" would lead out of that folder, so both are refused with -1 and a message.
    for (const char *login : {"", "../tester"}) {
        SCOPED_TRACE(login);
        EnvSetting noLogin("XCOD_LOGIN", login);
        testing::internal::CaptureStderr();
        EXPECT_EQ(z_LoginPrefChangeMode(0x1070), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "ERROR: api = z_LoginPrefChangeMode, line = 2, err = 0\n");
        EXPECT_EQ(Owner(), kOtherOwner);
    }
}

// A user without login items may have no file yet, so the call returns 0 without a message and
// must not create one.
TEST_F(ChangeModeTest, AMissingFileIsNoError)
{
    testkit::RemoveTree(userFile);
    testing::internal::CaptureStderr();
    EXPECT_EQ(z_LoginPrefChangeMode(0x1070), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(testkit::Exists(userFile));
}

} // namespace
