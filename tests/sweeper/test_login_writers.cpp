// Login items changed by many processes at one moment: the loginwindow preferences and the shared
// file list each keep every item added and lose only the items removed, round after round, so
// that an update lost to another process's write shows.
#include "LoginItemControl.h"
#include "at_once.h"
#include "login_fixture.h"
#include "plist_canon.h"

#include <XcodDebug/XcodSysCalls.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

using namespace login_fixture;
using testkit::EnvSetting;

namespace
{

// The "Path" of every item under `key` in the property-list file, in order; "unreadable" alone
// when the file is not a dictionary holding an array there.
std::vector<std::string> Paths(const std::string &hostPath, const char *key)
{
    std::string bytes = testkit::ReadFile(hostPath);
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(bytes.data()),
                                  static_cast<CFIndex>(bytes.size()));
    CFPropertyListRef plist =
        CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
    CFRelease(data);
    std::vector<std::string> paths;
    CFStringRef name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFTypeRef list = plist != nullptr && CFGetTypeID(plist) == CFDictionaryGetTypeID()
                         ? CFDictionaryGetValue(static_cast<CFDictionaryRef>(plist), name)
                         : nullptr;
    CFRelease(name);
    if (list == nullptr || CFGetTypeID(list) != CFArrayGetTypeID()) {
        paths.push_back("unreadable");
    } else {
        for (CFIndex i = 0; i < CFArrayGetCount(static_cast<CFArrayRef>(list)); i++) {
            CFTypeRef item = CFArrayGetValueAtIndex(static_cast<CFArrayRef>(list), i);
            CFTypeRef path =
                CFGetTypeID(item) == CFDictionaryGetTypeID()
                    ? CFDictionaryGetValue(static_cast<CFDictionaryRef>(item), CFSTR("Path"))
                    : nullptr;
            char text[1024] = "?";
            if (path != nullptr && CFGetTypeID(path) == CFStringGetTypeID())
                CFStringGetCString(static_cast<CFStringRef>(path), text, sizeof text,
                                   kCFStringEncodingUTF8);
            paths.push_back(text);
        }
    }
    if (plist != nullptr)
        CFRelease(plist);
    return paths;
}

std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

std::string App(const char *kind, int i)
{
    return std::string("/Applications/") + kind + " " + std::to_string(i) + ".app";
}

// The two stores of login items, each with its add and remove by path.
struct Store {
    const char *name;
    const char *file; // below the user's Preferences folder
    const char *key;
    bool (*add)(const std::string &path);
    bool (*remove)(const std::string &path);
};

const Store kStores[] = {
    {"loginwindow preferences", "loginwindow.plist", "AutoLaunchedApplicationDictionary",
     [](const std::string &p) -> bool {
         return z_AddLoginItem(0x1070, p.c_str(), kCFPreferencesCurrentUser, 0);
     },
     [](const std::string &p) -> bool {
         return z_RemoveLoginItem(0x1070, p.c_str(), kCFPreferencesCurrentUser);
     }},
    {"shared file list", "com.xcod.sharedfilelist.loginitems.plist", "Items",
     [](const std::string &p) -> bool { return z_AddLoginItem_AfterLeopard(p.c_str()); },
     [](const std::string &p) -> bool { return z_RemoveLoginItem_AfterLeopard(p.c_str()); }},
};

class LoginWritersTest : public LoginPrefsTest
{
  protected:
    EnvSetting versionSetting{"XCOD_SYSTEM_VERSION", "0x1070"};
    const std::string prefs = root / "Users/tester/Library/Preferences";

    // The applications exist: the shared file list names items by reference.
    void MakeApps(const char *kind, int count)
    {
        for (int i = 0; i < count; i++)
            testkit::MakeDirs(root / App(kind, i).substr(1));
    }
};

TEST_F(LoginWritersTest, FiftyProcessesAddingAtOnceKeepEveryItem)
{
    const int kAdders = 50;
    MakeApps("Added", kAdders);
    std::vector<std::string> expected;
    for (int i = 0; i < kAdders; i++)
        expected.push_back(App("Added", i));
    for (const Store &store : kStores) {
        SCOPED_TRACE(store.name);
        const std::string file = prefs + "/" + store.file;
        for (int round = 0; round < 6; round++) {
            SCOPED_TRACE("round " + std::to_string(round));
            for (const Store &each : kStores)
                testkit::RemoveTree(prefs + "/" + each.file);
            EXPECT_EQ(
                at_once::Run(kAdders, [&](int i) { return store.add(App("Added", i)) ? 0 : 1; }),
                "");
            EXPECT_EQ(Sorted(Paths(file, store.key)), Sorted(expected));
            EXPECT_EQ(testkit::Names(prefs), Sorted({store.file}));
            if (HasFailure())
                break;
        }
    }
}

TEST_F(LoginWritersTest, RemovalsAmongAdditionsTakeOnlyTheirOwnItems)
{
    // Items that stay come first and last; the removed ones lie between them.
    const int kEach = 20;
    MakeApps("Kept", 4);
    MakeApps("Removed", kEach);
    MakeApps("Added", kEach);
    for (const Store &store : kStores) {
        SCOPED_TRACE(store.name);
        const std::string file = prefs + "/" + store.file;
        for (int round = 0; round < 5; round++) {
            SCOPED_TRACE("round " + std::to_string(round));
            for (const Store &each : kStores)
                testkit::RemoveTree(prefs + "/" + each.file);
            std::vector<std::string> kept = {App("Kept", 0), App("Kept", 1)};
            for (const std::string &p : kept)
                ASSERT_TRUE(store.add(p));
            for (int i = 0; i < kEach; i++)
                ASSERT_TRUE(store.add(App("Removed", i)));
            for (const std::string &p : {App("Kept", 2), App("Kept", 3)}) {
                ASSERT_TRUE(store.add(p));
                kept.push_back(p);
            }
            EXPECT_EQ(at_once::Run(2 * kEach,
                                   [&](int i) {
                                       bool ok = i % 2 ? store.add(App("Added", i / 2))
                                                       : store.remove(App("Removed", i / 2));
                                       return ok ? 0 : 1;
                                   }),
                      "");
            std::vector<std::string> paths = Paths(file, store.key);
            // The items kept stay in their order; the additions follow them in any order.
            std::vector<std::string> first(paths.begin(),
                                           paths.begin() + std::min(paths.size(), kept.size()));
            EXPECT_EQ(first, kept);
            std::vector<std::string> expected = kept;
            for (int i = 0; i < kEach; i++)
                expected.push_back(App("Added", i));
            EXPECT_EQ(Sorted(paths), Sorted(expected));
            EXPECT_EQ(testkit::Names(prefs), Sorted({store.file}));
            if (HasFailure())
                break;
        }
    }
}

TEST_F(LoginWritersTest, AnUpdateThatCannotHoldTheDomainChangesNothingAndSaysSo)
{
    using plist_canon::XmlItem;
    using plist_canon::XmlLoginWindow;
    const std::string file = prefs + "/loginwindow.plist";
    testkit::WriteFile(file, XmlLoginWindow({XmlItem(kKeeper, "true")}));
    const std::string before = testkit::ReadFile(file);
    const struct {
        const char *name;
        bool (*run)();
        const char *line;
    } kCases[] = {
        {"add",
         [] {
             return (bool)z_AddLoginItem(0x1070, "/Applications/Mail.app",
                                         kCFPreferencesCurrentUser, 0);
         },
         "ERROR: api = z_AddLoginItem, line = 2, err = 0\n"},
        {"removal",
         [] { return (bool)z_RemoveLoginItem(0x1070, kKeeper, kCFPreferencesCurrentUser); },
         "ERROR: api = z_RemoveLoginItem, line = 5, err = 0\n"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        // The lock is the first the update asks for.
        ASSERT_EQ(XcodSysFailNth("fcntl", 1, ENOLCK), 0);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(c.run());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(XcodSysFailClear(), 0);
        EXPECT_EQ(testkit::ReadFile(file), before);
        EXPECT_EQ(testkit::Names(prefs), Sorted({"loginwindow.plist"}));
    }
}

} // namespace
