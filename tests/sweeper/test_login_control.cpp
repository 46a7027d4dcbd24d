// Login item add and remove by path: the loginwindow preferences of both user domains on every
// system version, the owner hand-back from 10.5 on, the error lines, and the shared file list of
// login items bound by name from the layer's ApplicationServices framework.
#include "LoginItemControl.h"
#include "LoginItems.h"
#include "login_fixture.h"
#include "plist_canon.h"

#include <XcodDebug/XcodCounters.h>
#include <XcodDebug/XcodFail.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace login_fixture;
using namespace plist_canon;
using testkit::EnvSetting;

namespace
{

const char kMail[] = "/Applications/Mail.app";

// The real user id that the process acts for (the effective id stays root's) while it lives.
class RealUser
{
  public:
    // An id of -1 leaves that one unchanged. Because the effective id stays as it was, the
    // destructor still has the right to put the real one back.
    explicit RealUser(uid_t uid) : saved_(getuid()) { EXPECT_EQ(setresuid(uid, -1, -1), 0); }
    ~RealUser() { EXPECT_EQ(setresuid(saved_, -1, -1), 0); }
    RealUser(const RealUser &) = delete;
    RealUser &operator=(const RealUser &) = delete;

  private:
    uid_t saved_;
};

const uid_t kUser = 4242;

class LoginControlTest : public LoginPrefsTest
{
  protected:
    // Calls that take a version are given it as an argument; this setting is for
    // macutil_LoginPrefDelete, which takes none.
    EnvSetting versionSetting{"XCOD_SYSTEM_VERSION", "0x1070"};

    bool CanChown() const { return getuid() == 0; }
    void GiveAway(const std::string &file) const
    {
        if (CanChown()) {
            ASSERT_EQ(chown(file.c_str(), 4242, 4343), 0);
        }
    }
    uid_t Owner(const std::string &file) const
    {
        struct stat st;
        // The value for a failed stat is no real owner, so a missing file cannot pass for root's.
        return stat(file.c_str(), &st) == 0 ? st.st_uid : (uid_t)-1;
    }
};

TEST_F(LoginControlTest, AddAppendsOnlyWhatIsNotThere)
{
    testkit::WriteFile(
        userFile, XmlLoginWindow({XmlItem(kMail, "false")}, "<key>GuestEnabled</key><false/>"));
    // The last argument becomes the Hide value, 1 giving true. The new item goes after the one
    // already listed, and the unrelated key has to survive the rewrite.
    ASSERT_TRUE(z_AddLoginItem(0x1070, kKeeper, kCFPreferencesCurrentUser, 1));
    std::string after = testkit::ReadFile(userFile);
    EXPECT_EQ(CanonFile(userFile),
              CanonLoginWindow({CanonItem(kMail, "false"), CanonItem(kKeeper, "true")},
                               {"GuestEnabled=false"}));

    // Already there: true, and the file is not written again (its Hide stays).
    EXPECT_TRUE(z_AddLoginItem(0x1070, kKeeper, kCFPreferencesCurrentUser, 0));
    // Bytes are compared, not canonical text, so that even a rewrite with equal content would
    // show.
    EXPECT_EQ(testkit::ReadFile(userFile), after);
    EXPECT_EQ(CanonFile(allFile), "missing");
}

TEST_F(LoginControlTest, AddFailsWhereTheListCannotBeWritten)
{
    testkit::WriteFile(userFile, "not a property list");
    EXPECT_FALSE(z_AddLoginItem(0x1070, kKeeper, kCFPreferencesCurrentUser, 1));
    // A file that cannot be parsed must not be replaced by a fresh list, which would destroy
    // whatever the user had there.
    EXPECT_EQ(testkit::ReadFile(userFile), "not a property list");
}

TEST_F(LoginControlTest, NullArgumentsAreRefusedWithAnErrorLine)
{
    // The lambdas capture nothing, so they convert to plain function pointers. Each row's call
    // gives false for a refusal; macutil_LoginPrefDelete reports success as 0, so its row compares
    // with 0 to fit the same check.
    const struct {
        const char *what;
        bool (*call)();
        const char *line;
    } rows[] = {
        {"add without path",
         [] { return (bool)z_AddLoginItem(0x1070, nullptr, kCFPreferencesCurrentUser, 1); },
         "ERROR: api = z_AddLoginItem, line = 1, err = 0\n"},
        {"add without user", [] { return (bool)z_AddLoginItem(0x1070, kKeeper, nullptr, 1); },
         "ERROR: api = z_AddLoginItem, line = 1, err = 0\n"},
        {"remove without path",
         [] { return (bool)z_RemoveLoginItem(0x1070, nullptr, kCFPreferencesAnyUser); },
         "ERROR: api = z_RemoveLoginItem, line = 1, err = 0\n"},
        {"remove without user", [] { return (bool)z_RemoveLoginItem(0x1070, kKeeper, nullptr); },
         "ERROR: api = z_RemoveLoginItem, line = 1, err = 0\n"},
        {"delete without path", [] { return macutil_LoginPrefDelete(nullptr) == 0; },
         "ERROR: api = macutil_LoginPrefDelete, line = 1, err = 0\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // Captured anew for each row, so that a line is compared alone. Only one capture can be
        // open at a time, so it must be collected before the next row starts.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(row.call());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.line);
    }
    EXPECT_EQ(CanonFile(userFile), "missing");
    EXPECT_EQ(CanonFile(allFile), "missing");
}

TEST_F(LoginControlTest, AUserDomainThatIsRefusedHasNothingToRemove)
{
    testkit::WriteFile(userFile, XmlLoginWindow({XmlItem(kKeeper, "true")}));
    std::string original = testkit::ReadFile(userFile);
    testing::internal::CaptureStderr();
    // A host constant and a plain login name are neither of the two user constants that the other
    // tests pass. The removal still returns true and prints nothing, although the user's file does
    // hold the item, so true alone does not prove that an item was taken out.
    EXPECT_TRUE(z_RemoveLoginItem(0x1070, kKeeper, kCFPreferencesAnyHost));
    EXPECT_TRUE(z_RemoveLoginItem(0x1070, kKeeper, CFSTR("tester")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testkit::ReadFile(userFile), original);
    EXPECT_EQ(CanonFile(allFile), "missing");
}

TEST_F(LoginControlTest, RemoveTakesTheFirstItemWithThePathAndKeepsTheRest)
{
    // The second and fourth items share the path, and their differing Hide values tell which one
    // went. The third ends in a slash and counts as another path. Of Mail, keeper (true), keeper
    // with slash and keeper (false), just the second is taken out.
    testkit::WriteFile(allFile, XmlLoginWindow({XmlItem(kMail, "false"), XmlItem(kKeeper, "true"),
                                                XmlItem(kKeeper + std::string("/"), "true"),
                                                XmlItem(kKeeper, "false")},
                                               "<key>autoLoginUser</key><string>tester</string>"));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(z_RemoveLoginItem(0x1070, kKeeper, kCFPreferencesAnyUser));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(CanonFile(allFile), CanonLoginWindow({CanonItem(kMail, "false"),
                                                    CanonItem(kKeeper + std::string("/"), "true"),
                                                    CanonItem(kKeeper, "false")},
                                                   {"autoLoginUser=\"tester\""}));
}

TEST_F(LoginControlTest, RemovingWhatIsNotThereWritesNothing)
{
    testkit::WriteFile(userFile, XmlLoginWindow({XmlItem(kMail, "false")}));
    // Under root the file now belongs to someone other than the process's real user, so an
    // unwanted hand-back to that user would show as a changed owner.
    GiveAway(userFile);
    std::string original = testkit::ReadFile(userFile);
    // Read back, not assumed: without root GiveAway does nothing and the file keeps the owner it
    // had.
    uid_t owner = Owner(userFile);
    EXPECT_TRUE(z_RemoveLoginItem(0x1070, kKeeper, kCFPreferencesCurrentUser));
    EXPECT_EQ(testkit::ReadFile(userFile), original);
    EXPECT_EQ(Owner(userFile), owner); // the owner hand-back does not run
    EXPECT_TRUE(z_RemoveLoginItem(0x1070, kKeeper, kCFPreferencesAnyUser)); // no file at all
    EXPECT_EQ(CanonFile(allFile), "missing");
}

TEST_F(LoginControlTest, RemovalHandsTheFileBackOnlyFrom10_5On)
{
    if (!CanChown())
        GTEST_SKIP() << "needs root to act for another real user";
    // The installer runs with root's rights for a user: the rewritten file belongs to root
    // until it is handed back to the real user.
    RealUser user(kUser);
    // The change lies between 0x104F, the highest value below 0x1050, and 0x1050 itself. Below it
    // the owner stays 0, the effective id that wrote the file. A version of 0 counts as old.
    const struct {
        SInt32 osVersion;
        uid_t owner;
    } rows[] = {{0, 0}, {0x1049, 0}, {0x104F, 0}, {0x1050, kUser}, {0x1068, kUser}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.osVersion);
        // WriteFile empties an existing file without making a new one, so the owner carries over
        // from the row before. The rows that expect root come first, where no earlier hand-back
        // can have changed it.
        testkit::WriteFile(userFile,
                           XmlLoginWindow({XmlItem(kKeeper, "true"), XmlItem(kMail, "false")}));
        ASSERT_TRUE(z_RemoveLoginItem(row.osVersion, kKeeper, kCFPreferencesCurrentUser));
        EXPECT_EQ(CanonFile(userFile), CanonLoginWindow({CanonItem(kMail, "false")}));
        EXPECT_EQ(Owner(userFile), row.owner);
    }
}

TEST_F(LoginControlTest, ARemovalThatCannotBeWrittenFails)
{
    if (!CanChown())
        GTEST_SKIP() << "needs root to run the removal as a user without write rights";
    testkit::WriteFile(userFile,
                       XmlLoginWindow({XmlItem(kKeeper, "true"), XmlItem(kMail, "false")}));
    std::string original = testkit::ReadFile(userFile);
    // The user may read the file, but neither it nor its folder belong to the user.
    for (std::filesystem::path folder = std::filesystem::path(userFile).parent_path();
         folder.string().size() >= root.path().size(); folder = folder.parent_path())
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    // Done in a child because giving up all three ids cannot be undone, and the parent needs its
    // rights afterwards to clear the scratch folder.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group ids are changed while the process is still root; after setresuid it would no
        // longer be allowed to.
        if (setresgid(kUser, kUser, kUser) != 0 || setresuid(kUser, kUser, kUser) != 0)
            _exit(2);
        // The exit code carries the result: 0 when the removal failed as it should, 1 when it
        // claimed success, 2 when the ids could not be changed. _exit also keeps the child from
        // running the fixture's destructors, which would delete the parent's scratch folder.
        _exit(z_RemoveLoginItem(0x1070, kKeeper, kCFPreferencesCurrentUser) ? 1 : 0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Checked first, because the exit code has a meaning only for a child that ended by itself.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the removal was reported as done";
    EXPECT_EQ(testkit::ReadFile(userFile), original);
}

TEST_F(LoginControlTest, AFailedHandBackIsReportedAndTheRemovalStands)
{
    // No login name: the current user's domain is the password entry's user, and there is no
    // login whose file could be handed back.
    EnvSetting noLogin("XCOD_LOGIN", "");
    // The file of all users is used because its place does not depend on the login name, so the
    // removal itself can work and only the step after it fails.
    testkit::WriteFile(allFile, XmlLoginWindow({XmlItem(kKeeper, "true")}));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(z_RemoveLoginItem(0x1070, kKeeper, kCFPreferencesAnyUser));
    // The inner function reports first, then its caller with the -1 it got. The result is still
    // true, since by then the item is already out of the file, so a caller learns of the failed
    // hand-back only from these lines.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: api = z_LoginPrefChangeMode, line = 2, err = 0\n"
              "ERROR: api = z_RemoveLoginItem, line = 2, err = -1\n");
    // Removing the last item leaves the key with an empty array; the key itself is not dropped.
    EXPECT_EQ(CanonFile(allFile), CanonLoginWindow({}));
}

TEST_F(LoginControlTest, AFileThatIsNotAPropertyListIsLeftAsItWas)
{
    // Its login items cannot be read: the removal fails and says so, and nothing is written.
    testkit::WriteFile(userFile, "{ this is not a property list");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(z_RemoveLoginItem(0x1070, kKeeper, kCFPreferencesCurrentUser));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: api = z_RemoveLoginItem, line = 3, err = 0\n");
    EXPECT_EQ(testkit::ReadFile(userFile), "{ this is not a property list");

    // A missing file is an empty list: nothing to remove is a success.
    testkit::RemoveTree(userFile);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(z_RemoveLoginItem(0x1070, kKeeper, kCFPreferencesCurrentUser));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The empty list must not be written out, or a removal with nothing to do would create a file.
    EXPECT_FALSE(testkit::Exists(userFile));
}

TEST_F(LoginControlTest, DeleteTakesOneItemOutOfEachUserDomain)
{
    const struct {
        const char *version;
        bool handedBack;
    } rows[] = {{"0x1070", true}, {"0x1050", true}, {"0x1049", false}, {"fail", false}};
    // Without root the process asks for the real id it already has, which needs no special right.
    RealUser user(CanChown() ? kUser : getuid());
    for (const auto &row : rows) {
        SCOPED_TRACE(row.version);
        // Lives for one pass of the loop; its destructor puts the fixture's own value back before
        // the next row sets another.
        EnvSetting version("XCOD_SYSTEM_VERSION", row.version);
        testkit::WriteFile(userFile,
                           XmlLoginWindow({XmlItem(kKeeper, "true"), XmlItem(kMail, "false"),
                                           XmlItem(kKeeper, "false")},
                                          "<key>GuestEnabled</key><true/>"));
        // The two files hold the same two keeper items in opposite order, so a removal that chose
        // by Hide and not by position would leave the wrong one in one of them.
        testkit::WriteFile(allFile,
                           XmlLoginWindow({XmlItem(kKeeper, "false"), XmlItem(kKeeper, "true")}));
        testing::internal::CaptureStderr();
        // One call takes one match from each file. The user's list goes from keeper (true), Mail,
        // keeper (false) to Mail, keeper (false), and the shared one from false, true to just
        // true.
        EXPECT_EQ(macutil_LoginPrefDelete(kKeeper), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(CanonFile(userFile),
                  CanonLoginWindow({CanonItem(kMail, "false"), CanonItem(kKeeper, "false")},
                                   {"GuestEnabled=true"}));
        EXPECT_EQ(CanonFile(allFile), CanonLoginWindow({CanonItem(kKeeper, "true")}));
        if (CanChown()) {
            EXPECT_EQ(Owner(userFile), row.handedBack ? kUser : 0u);
        }
    }
}

TEST_F(LoginControlTest, DeleteGoesOnWhenOneDomainFails)
{
    testkit::WriteFile(userFile, "garbage");
    testkit::WriteFile(allFile, XmlLoginWindow({XmlItem(kKeeper, "true")}));
    // The result is 0 even though the user's file could not be read, so it does not tell whether
    // both domains were handled. What counts here is that the second domain is still reached.
    EXPECT_EQ(macutil_LoginPrefDelete(kKeeper), 0);
    EXPECT_EQ(testkit::ReadFile(userFile), "garbage");
    EXPECT_EQ(CanonFile(allFile), CanonLoginWindow({}));
    // A path listed nowhere is a success too.
    EXPECT_EQ(macutil_LoginPrefDelete("/Applications/Nothing.app"), 0);
}

// The shared file list of login items, kept by the layer for the current user.
class SharedListTest : public LoginControlTest
{
  protected:
    // This initializer uses root, which is ready because the base class's members are made before
    // those of this class.
    std::string listFile =
        root / "Users/tester/Library/Preferences/com.xcod.sharedfilelist.loginitems.plist";
    const std::string mail = "/Applications/Mail.app";

    void SetUp() override
    {
        LoginControlTest::SetUp();
        // Adding one skips the leading slash of the path, since the scratch folder's operator puts
        // in its own. The folders are needed because the shared list refuses a path with nothing
        // behind it.
        testkit::MakeDirs(root / (std::string(kKeeper + 1)));
        testkit::MakeDirs(root / "Applications/Mail.app");
    }
    // Builds the text CanonFile gives for the list: two paths a and b become
    // {Items=[{Path="a"},{Path="b"}]}, and no paths give {Items=[]}. The order of the paths
    // matters.
    std::string Listed(const std::vector<std::string> &paths) const
    {
        std::string text = "{Items=[";
        for (size_t i = 0; i < paths.size(); i++)
            text += (i ? ",{Path=\"" : "{Path=\"") + paths[i] + "\"}";
        return text + "]}";
    }
};

TEST_F(SharedListTest, AddInsertsAtTheEndAndMovesWhatIsThere)
{
    ASSERT_TRUE(z_AddLoginItem_AfterLeopard(kKeeper));
    EXPECT_EQ(CanonFile(listFile), Listed({kKeeper}));
    ASSERT_TRUE(z_AddLoginItem_AfterLeopard(mail.c_str()));
    EXPECT_EQ(CanonFile(listFile), Listed({kKeeper, mail}));
    // Adding a listed item again turns keeper, Mail into Mail, keeper, without a duplicate. This
    // differs from z_AddLoginItem, which leaves a list that already has the path untouched.
    ASSERT_TRUE(z_AddLoginItem_AfterLeopard(kKeeper));
    EXPECT_EQ(CanonFile(listFile), Listed({mail, kKeeper}));
    // The loginwindow preferences are another store.
    EXPECT_EQ(CanonFile(userFile), "missing");
}

TEST_F(SharedListTest, RemoveTakesTheItemOut)
{
    ASSERT_TRUE(z_AddLoginItem_AfterLeopard(kKeeper));
    ASSERT_TRUE(z_AddLoginItem_AfterLeopard(mail.c_str()));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(z_RemoveLoginItem_AfterLeopard(kKeeper));
    EXPECT_EQ(CanonFile(listFile), Listed({mail}));
    // An item that is not there is found by inserting it, and so removed as well.
    EXPECT_TRUE(z_RemoveLoginItem_AfterLeopard(kKeeper));
    // The same list as before the second removal: the item inserted for the search must not stay
    // behind.
    EXPECT_EQ(CanonFile(listFile), Listed({mail}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(SharedListTest, AnObjectThatDoesNotExistIsNeitherAddedNorRemoved)
{
    testing::internal::CaptureStderr();
    EXPECT_FALSE(z_AddLoginItem_AfterLeopard("/Applications/Gone.app"));
    EXPECT_FALSE(z_RemoveLoginItem_AfterLeopard("/Applications/Gone.app"));
    // A null path is refused silently here, where z_AddLoginItem prints an error line.
    EXPECT_FALSE(z_AddLoginItem_AfterLeopard(nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Not even an empty list file may come out of a refused add or removal.
    EXPECT_EQ(CanonFile(listFile), "missing");
}

TEST_F(SharedListTest, AListFileThatCannotBeReadIsLeftAlone)
{
    testkit::WriteFile(listFile, "not a list");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(z_AddLoginItem_AfterLeopard(kKeeper));
    // The list is bound and created without trouble, so the failure shows only at the insertion,
    // which has a line number of its own, apart from those of the earlier steps.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: api = z_AddLoginItem_AfterLeopard, line = 4, err = 0\n");
    EXPECT_FALSE(z_RemoveLoginItem_AfterLeopard(kKeeper));
    // Neither the failed add nor the failed removal may replace content they could not read.
    EXPECT_EQ(testkit::ReadFile(listFile), "not a list");
}

TEST_F(SharedListTest, EachStepThatFailsHasItsErrorLineAndChangesNothing)
{
    // The bundle, each of the four names the add binds (two functions, two data values), the
    // list. The removal binds a third function and writes no error lines.
    const struct {
        const char *call;
        int nth;
        int line; // of the add
        int removeNth;
    } rows[] = {
        {"CFBundleCreate", 1, 1, 1},
        {"CFBundleGetFunctionPointerForName", 1, 2, 1},
        {"CFBundleGetFunctionPointerForName", 2, 2, 2},
        {"CFBundleGetFunctionPointerForName", 3, 2, 3},
        {"CFBundleGetFunctionPointerForName", 4, 2, 5},
        {"LSSharedFileListCreate", 1, 3, 1},
    };
    // One item is put in before any failure is armed. The removal then has something it could
    // wrongly take out, and the comparison of the file's bytes has real content to work on.
    ASSERT_TRUE(z_AddLoginItem_AfterLeopard(mail.c_str()));
    const std::string before = testkit::ReadFile(listFile);
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.call) + " " + std::to_string(row.nth));
        XcodFailNth(row.call, row.nth, -1);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(z_AddLoginItem_AfterLeopard(kKeeper));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "ERROR: api = z_AddLoginItem_AfterLeopard, line = " + std::to_string(row.line) +
                      ", err = 0\n");
        EXPECT_EQ(testkit::ReadFile(listFile), before);

        // Armed a second time because the add has used up the first injection.
        XcodFailNth(row.call, row.removeNth, -1);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(z_RemoveLoginItem_AfterLeopard(mail.c_str()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(testkit::ReadFile(listFile), before);
        // Nothing armed may remain, or it would strike a call of the next row and blame the wrong
        // step.
        EXPECT_EQ(XcodFailClear(), 0);
    }
}

TEST_F(LoginControlTest, APreferencesFileThatCannotBeWrittenIsAFailedRemoval)
{
    const std::string text = XmlLoginWindow({XmlItem(kMail, "false"), XmlItem(kKeeper, "true")});
    testkit::WriteFile(userFile, text);
    // The item is found and the new list is set, but storing it fails. Unlike a file that cannot
    // be parsed, this prints no error line, so the false result is the only sign.
    XcodFailNext("CFPreferencesSynchronize", -1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(z_RemoveLoginItem(0x1070, kKeeper, kCFPreferencesCurrentUser));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The old bytes must stay whole, with no half-written list in their place.
    EXPECT_EQ(testkit::ReadFile(userFile), text);
    EXPECT_EQ(XcodFailClear(), 0);
}

} // namespace

namespace
{

TEST_F(LoginControlTest, TwoThousandItemsAreReadOnceNotOncePerIndex)
{
    // 2,000 other items, the keeper's last, in both formats; one with a UID the item must keep.
    for (bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "XML");
        std::vector<std::string> items, canon;
        for (int k = 0; k < 2000; ++k) {
            std::string path = "/Applications/App " + std::to_string(k) + ".app";
            if (k == 0) {
                // The parser turns this inner dictionary into a UID object, a type Canon has no
                // case for and writes as "?". Had the rewrite made it an ordinary dictionary, its
                // key and number would appear in the text instead.
                items.push_back(XmlItem(path, "false",
                                        "<key>Alias</key><dict><key>CF$UID</key><integer>3"
                                        "</integer></dict>"));
                canon.push_back("{Alias=?,Hide=false,Path=\"" + path + "\"}");
                continue;
            }
            // Hide alternates with the index, so a mix-up between neighbouring items changes more
            // than their paths.
            items.push_back(XmlItem(path, k % 2 ? "true" : "false"));
            canon.push_back(CanonItem(path, k % 2 ? "true" : "false"));
        }
        items.push_back(XmlItem(kKeeper, "false"));
        std::string xml = XmlLoginWindow(items);
        if (binary) {
            // The binary form is made from the same XML by parsing it and writing it out again, so
            // both passes start from equal content. All three objects come from Create functions
            // and are released here, after the bytes have been copied into the string.
            CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(xml.data()),
                                          static_cast<CFIndex>(xml.size()));
            CFPropertyListRef plist =
                CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
            CFDataRef bytes = CFPropertyListCreateData(
                nullptr, plist, kCFPropertyListBinaryFormat_v1_0, 0, nullptr);
            xml.assign(reinterpret_cast<const char *>(CFDataGetBytePtr(bytes)),
                       static_cast<size_t>(CFDataGetLength(bytes)));
            CFRelease(bytes);
            CFRelease(plist);
            CFRelease(data);
        }
        testkit::WriteFile(userFile, xml);
        // The counter is a running total, so the removal's share is the difference between two
        // readings.
        long reads = XcodEventGet(kXcodEventPropertyListReads);
        ASSERT_TRUE(z_RemoveLoginItem(0x1070, kKeeper, kCFPreferencesCurrentUser));
        // The file itself once, and what the removal set once more: never once per index.
        EXPECT_LE(XcodEventGet(kXcodEventPropertyListReads) - reads, 4);
        EXPECT_EQ(CanonFile(userFile), CanonLoginWindow(canon));
        // The first eight bytes tell the formats apart. The comparison has to equal the flag, so a
        // binary file must stay binary and an XML one must not become binary.
        EXPECT_EQ(testkit::ReadFile(userFile).compare(0, 8, "bplist00") == 0, binary);
        // The binary domain is past 64 KiB: a later add in the same process keeps every item.
        EXPECT_GT(testkit::ReadFile(userFile).size(), 64u << 10);
        // The removed item had Hide false and the added one has true, so the expected text ends in
        // a different item from the one the test began with.
        ASSERT_TRUE(z_AddLoginItem(0x1070, kKeeper, kCFPreferencesCurrentUser, 1));
        canon.push_back(CanonItem(kKeeper, "true"));
        EXPECT_EQ(CanonFile(userFile), CanonLoginWindow(canon));
    }
}

} // namespace
