// The shared file list of login items: list creation, insertion at each kind of position, removal
// and its errors, on the list's real property-list file under a scratch XCOD_ROOT, and the
// functions and data found by name through the layer's ApplicationServices framework bundle.
#include <Carbon/Carbon.h>

#include "../sweeper/plist_canon.h"
#include "testkit.h"

#include <gtest/gtest.h>

using plist_canon::CanonFile;
using testkit::EnvSetting;
using testkit::ScratchDir;

namespace
{

// Gives each test a scratch root with three applications, a login and an open list. Members are
// built in the order they are declared: the root comes before the settings and the path made from
// it, and the live counts are taken before SetUp creates the list.
class SharedFileListTest : public ::testing::Test
{
  protected:
    ScratchDir root;
    EnvSetting rootSetting{"XCOD_ROOT", root.path().c_str()};
    EnvSetting loginSetting{"XCOD_LOGIN", "tester"};
    // The layer keeps the list below XCOD_ROOT in the home folder of XCOD_LOGIN, so the tests can
    // read the file itself and need not ask the list.
    std::string listFile =
        root / "Users/tester/Library/Preferences/com.xcod.sharedfilelist.loginitems.plist";
    testkit::LiveCounts counts;
    LSSharedFileListRef list = nullptr;

    void SetUp() override
    {
        // The applications must exist, as FSPathMakeRef makes a reference only for something that
        // is there.
        for (const char *app : {"A.app", "B.app", "C.app"})
            testkit::MakeDirs(root / (std::string("Applications/") + app));
        testkit::MakeDirs(root / "Users/tester/Library/Preferences");
        list = LSSharedFileListCreate(kCFAllocatorDefault, kLSSharedFileListSessionLoginItems,
                                      nullptr);
        ASSERT_NE(list, nullptr);
    }
    void TearDown() override
    {
        // Null if an ASSERT in SetUp failed, because TearDown runs even then.
        if (list != nullptr)
            CFRelease(list);
        // Comes after the release, or the list itself would count as left over. A test that keeps
        // an item must release it before it ends for the same reason.
        EXPECT_EQ(counts.Describe(), "");
    }

    // Inserts the application after `after`; the item (to be released) or null.
    LSSharedFileListItemRef Insert(const char *app, LSSharedFileListItemRef after)
    {
        FSRef ref;
        // The path is written without the scratch root; the layer looks it up below XCOD_ROOT,
        // where SetUp made the folders.
        std::string path = std::string("/Applications/") + app;
        if (FSPathMakeRef((const UInt8 *)path.c_str(), &ref, nullptr) != noErr)
            return nullptr;
        // `after` is either an item of the list or one of the position constants for the first and
        // last place.
        return LSSharedFileListInsertItemFSRef(list, after, nullptr, nullptr, &ref, nullptr,
                                               nullptr);
    }
    // For tests that care only about the order in the file. The item comes back owned, so it is
    // released at once; the list keeps its entry.
    void InsertAndRelease(const char *app, LSSharedFileListItemRef after)
    {
        LSSharedFileListItemRef item = Insert(app, after);
        ASSERT_NE(item, nullptr) << app;
        CFRelease(item);
    }
    // Builds the text CanonFile gives for a list of these applications in this order: A.app alone
    // gives {Items=[{Path="/Applications/A.app"}]}.
    std::string Listed(const std::vector<std::string> &apps) const
    {
        std::string text = "{Items=[";
        for (size_t i = 0; i < apps.size(); i++)
            text += (i ? "," : "") + std::string("{Path=\"/Applications/") + apps[i] + "\"}";
        return text + "]}";
    }
};

TEST_F(SharedFileListTest, OnlyTheLoginItemsListIsKnown)
{
    // Three refusals: a list type that is not supported, no type at all, and list options where
    // only null is taken.
    EXPECT_EQ(LSSharedFileListCreate(nullptr, CFSTR("com.xcod.sharedfilelist.favorites"), nullptr),
              nullptr);
    EXPECT_EQ(LSSharedFileListCreate(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(LSSharedFileListCreate(nullptr, kLSSharedFileListSessionLoginItems, kCFBooleanTrue),
              nullptr);
    // Neither the refused calls nor the list created in SetUp write a file; the first insertion
    // does.
    EXPECT_EQ(CanonFile(listFile), "missing");
}

TEST_F(SharedFileListTest, ItemsGoWhereTheyAreAsked)
{
    InsertAndRelease("A.app", kLSSharedFileListItemLast);
    InsertAndRelease("B.app", kLSSharedFileListItemLast);
    EXPECT_EQ(CanonFile(listFile), Listed({"A.app", "B.app"}));
    // Goes in front of what is there, so A, B becomes C, A, B.
    InsertAndRelease("C.app", kLSSharedFileListItemBeforeFirst);
    EXPECT_EQ(CanonFile(listFile), Listed({"C.app", "A.app", "B.app"}));

    // After an item of the list; an item already there moves and is not doubled.
    LSSharedFileListItemRef a = Insert("A.app", kLSSharedFileListItemLast);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(CanonFile(listFile), Listed({"C.app", "B.app", "A.app"}));
    // The reference `a` is still good as a position after the move. C leaves the front and lands
    // behind A.
    InsertAndRelease("C.app", a);
    EXPECT_EQ(CanonFile(listFile), Listed({"B.app", "A.app", "C.app"}));
    InsertAndRelease("A.app", a); // after itself: it stays
    EXPECT_EQ(CanonFile(listFile), Listed({"B.app", "A.app", "C.app"}));

    // After an item that has left the list: nothing is inserted.
    ASSERT_EQ(LSSharedFileListItemRemove(list, a), noErr);
    // B.app is already listed and must keep its place: a refused insertion may not take the old
    // entry out first.
    EXPECT_EQ(Insert("B.app", a), nullptr);
    EXPECT_EQ(CanonFile(listFile), Listed({"B.app", "C.app"}));
    CFRelease(a);
}

TEST_F(SharedFileListTest, RemovalErrors)
{
    LSSharedFileListItemRef a = Insert("A.app", kLSSharedFileListItemLast);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(LSSharedFileListItemRemove(list, a), noErr);
    // The reference is valid but its item has gone, which is a different error from a bad
    // argument.
    EXPECT_EQ(LSSharedFileListItemRemove(list, a), fnfErr);
    EXPECT_EQ(LSSharedFileListItemRemove(list, nullptr), paramErr);
    EXPECT_EQ(LSSharedFileListItemRemove(nullptr, a), paramErr);
    // An item passed as the list is recognised by its kind and refused.
    EXPECT_EQ(LSSharedFileListItemRemove((LSSharedFileListRef)(void *)a, a), paramErr);
    // The position constants are accepted for insertion only; they stand for no item that could be
    // removed.
    EXPECT_EQ(LSSharedFileListItemRemove(list, kLSSharedFileListItemLast), paramErr);
    // Removing the last item leaves a file with an empty array, not a missing file.
    EXPECT_EQ(CanonFile(listFile), "{Items=[]}");
    CFRelease(a);
}

TEST_F(SharedFileListTest, AFileThatIsNoListIsLeftAsItWas)
{
    // Each row fails one level deeper: no property list, Items that is not an array, and an array
    // whose element is not a dictionary.
    const char *contents[] = {
        "not a property list",
        "<plist version=\"1.0\"><dict><key>Items</key><string>x</string></dict></plist>",
        "<plist version=\"1.0\"><dict><key>Items</key><array><integer>1</integer></array>"
        "</dict></plist>"};
    int n = 0;
    for (const char *content : contents) {
        SCOPED_TRACE(content);
        // A user of its own for each row: a failed write stays pending in its domain.
        std::string login = "user" + std::to_string(n++);
        // The list was created in SetUp for another login, so the login has to be looked up at the
        // insertion for the row's file to be used.
        EnvSetting loginOfRow("XCOD_LOGIN", login.c_str());
        std::string file = root / ("Users/" + login +
                                   "/Library/Preferences/com.xcod.sharedfilelist.loginitems.plist");
        testkit::WriteFile(file, content);
        EXPECT_EQ(Insert("A.app", kLSSharedFileListItemLast), nullptr);
        // Compared byte for byte, as rewriting the file with a fresh list would lose what the user
        // had there.
        EXPECT_EQ(testkit::ReadFile(file), content);
    }
}

TEST_F(SharedFileListTest, TheFrameworkBundleAnswersTheNames)
{
    CFURLRef url = CFURLCreateWithString(
        nullptr, CFSTR("/System/Library/Frameworks/ApplicationServices.framework"), nullptr);
    ASSERT_NE(url, nullptr);
    CFBundleRef bundle = CFBundleCreate(nullptr, url);
    ASSERT_NE(bundle, nullptr);
    // The name must lead to the very function this test is linked with, so that both ways of
    // calling work on the same list.
    EXPECT_EQ(CFBundleGetFunctionPointerForName(bundle, CFSTR("LSSharedFileListCreate")),
              (void *)&LSSharedFileListCreate);
    EXPECT_EQ(CFBundleGetFunctionPointerForName(bundle, CFSTR("LSSharedFileListInsertItemFSRef")),
              (void *)&LSSharedFileListInsertItemFSRef);
    EXPECT_EQ(CFBundleGetFunctionPointerForName(bundle, CFSTR("LSSharedFileListItemRemove")),
              (void *)&LSSharedFileListItemRemove);
    // A data pointer is the address of the variable, not its value, so the checks below read
    // through it once to get the constant.
    void *type = CFBundleGetDataPointerForName(bundle, CFSTR("kLSSharedFileListSessionLoginItems"));
    void *last = CFBundleGetDataPointerForName(bundle, CFSTR("kLSSharedFileListItemLast"));
    ASSERT_NE(type, nullptr);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(*(CFStringRef *)type, kLSSharedFileListSessionLoginItems);
    EXPECT_EQ(*(LSSharedFileListItemRef *)last, kLSSharedFileListItemLast);
    CFRelease(bundle);
    CFRelease(url);
}

} // namespace
