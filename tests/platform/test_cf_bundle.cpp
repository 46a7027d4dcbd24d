// Bundles and plug-ins: bundles laid out at run time in scratch folders, the layer's own
// ApplicationServices framework, the main bundle of a program copied into an application bundle,
// and the real installer plug-ins loaded side by side through their factories.
#include <CoreFoundation/CoreFoundation.h>
#include <LaunchServices/LSSharedFileList.h>
#include <XcodDebug/XcodSysCalls.h>

#include <gtest/gtest.h>
#include <testkit.h>

#include <cstdlib>
#include <dlfcn.h>
#include <string>

namespace
{

// Tests depend on these values: the count of three keys, the identifier, and the executable name
// that fixes the path Contents/MacOS/tool.
const char kInfo[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>CFBundleIdentifier</key>
	<string>com.example.tool</string>
	<key>CFBundleExecutable</key>
	<string>tool</string>
	<key>Custom</key>
	<array><string>x</string></array>
</dict>
</plist>
)";

// The caller owns the URL and must release it. The path is marked as a directory without looking
// at the disk, so it may name a plain file or nothing at all.
CFURLRef FolderURL(const std::string &path)
{
    CFStringRef s = CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, s, kCFURLPOSIXPathStyle, true);
    CFRelease(s);
    return url;
}

// Resolves against any base URL, so the result can be compared with an absolute path. A failed
// conversion gives "(none)", which shows up in the mismatch message.
std::string PathOf(CFURLRef url)
{
    char buffer[4096];
    if (!CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8 *>(buffer),
                                          sizeof buffer))
        return "(none)";
    return buffer;
}

// Gives "(null)" for a null string and also for one that does not fit the buffer as UTF-8.
std::string Text(CFStringRef s)
{
    char buffer[1024];
    return s != nullptr && CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8)
               ? buffer
               : "(null)";
}

// Tests release what they get from Create and Copy calls themselves; TearDown then expects no
// difference in the live counts, so a forgotten release fails the test that made it.
class Bundles : public ::testing::Test
{
  protected:
    testkit::ScratchDir dir;
    testkit::LiveCounts before;
    void TearDown() override { EXPECT_EQ(before.Describe(), ""); }
};

// Only Info.plist and one resource are written. The plug-ins folder and the executable do not
// exist, yet their URLs are expected, so these paths are worked out from the layout, while a
// single resource must really be there to be found.
TEST_F(Bundles, ReadsInfoPlistAndNamesItsFolders)
{
    std::string root = dir / "Tool.bundle";
    testkit::WriteFile(root + "/Contents/Info.plist", kInfo);
    testkit::WriteFile(root + "/Contents/Resources/ZI_PlugIn.rsrc", "r");
    CFURLRef url = FolderURL(root);
    CFBundleRef bundle = CFBundleCreate(kCFAllocatorSystemDefault, url);
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(Text(CFBundleGetIdentifier(bundle)), "com.example.tool");
    // The value is borrowed from the bundle's dictionary under the Get rule, so it is not
    // released.
    EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(
                  CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("Custom")))),
              1);
    EXPECT_EQ(CFDictionaryGetCount(CFBundleGetInfoDictionary(bundle)), 3);

    // The initialisers below make the Copy calls, so each row owns its URL until the loop releases
    // it.
    struct Case {
        const char *name;
        CFURLRef url;
        std::string path;
    } cases[] = {
        {"plug-ins", CFBundleCopyBuiltInPlugInsURL(bundle), root + "/Contents/PlugIns"},
        {"resources", CFBundleCopyResourcesDirectoryURL(bundle), root + "/Contents/Resources"},
        {"executable", CFBundleCopyExecutableURL(bundle), root + "/Contents/MacOS/tool"},
        {"resource", CFBundleCopyResourceURL(bundle, CFSTR("ZI_PlugIn"), CFSTR("rsrc"), nullptr),
         root + "/Contents/Resources/ZI_PlugIn.rsrc"},
        {"bundle", CFBundleCopyBundleURL(bundle), root},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PathOf(c.url), c.path);
        CFRelease(c.url);
    }
    EXPECT_EQ(CFBundleCopyResourceURL(bundle, CFSTR("missing"), CFSTR("rsrc"), nullptr), nullptr);

    // One object per folder while it lives.
    CFBundleRef again = CFBundleCreate(nullptr, url);
    // The second create hands back the same object with one more reference, which is why two
    // releases follow.
    EXPECT_EQ(again, bundle);
    CFRelease(again);
    CFRelease(bundle);
    CFRelease(url);
}

// A missing, truncated or non-dictionary Info.plist still gives a bundle, with an empty dictionary
// rather than a null one. Only a path that is not a folder gives none.
TEST_F(Bundles, AnyFolderIsABundleInfoPlistOrNot)
{
    testkit::MakeDirs(dir / "Bare.bundle");
    testkit::WriteFile(dir / "Bare.bundle/Contents/Resources/ZI_PlugIn.rsrc", "r");
    testkit::MakeDirs(dir / "Empty.bundle/Contents");
    testkit::WriteFile(dir / "Array.bundle/Contents/Info.plist",
                       "<plist><array><string>x</string></array></plist>");
    testkit::WriteFile(dir / "Broken.bundle/Contents/Info.plist", "<plist><dict>");
    testkit::WriteFile(dir / "File.bundle", "not a folder");
    struct Row {
        const char *name;
        bool bundle;
    } rows[] = {{"Bare.bundle", true},   {"Empty.bundle", true}, {"Array.bundle", true},
                {"Broken.bundle", true}, {"File.bundle", false}, {"Missing.bundle", false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        CFURLRef url = FolderURL(dir / row.name);
        CFBundleRef bundle = CFBundleCreate(nullptr, url);
        EXPECT_EQ(bundle != nullptr, row.bundle);
        if (bundle != nullptr) {
            EXPECT_EQ(CFDictionaryGetCount(CFBundleGetInfoDictionary(bundle)), 0);
            EXPECT_EQ(CFBundleGetIdentifier(bundle), nullptr);
            CFURLRef resources = CFBundleCopyResourcesDirectoryURL(bundle);
            // The slash operator binds tighter than plus, so the row's name is joined to the
            // scratch folder first and the suffix is added after. The path is expected even for
            // rows that have no Resources folder.
            EXPECT_EQ(PathOf(resources), dir / row.name + "/Contents/Resources");
            CFRelease(resources);
            CFRelease(bundle);
        }
        // Without an executable there is no plug-in to load.
        EXPECT_EQ(CFPlugInCreate(nullptr, url), nullptr);
        CFRelease(url);
    }
}

// The executable named by Info.plist exists but is a shell script, which the dynamic loader
// rejects. The bundle can still be created; loading it reports false and a symbol lookup gives
// null.
TEST_F(Bundles, AnExecutableThatCannotBeLoadedGivesNoPlugIn)
{
    std::string root = dir / "Fake.plugin";
    testkit::WriteFile(root + "/Contents/Info.plist", kInfo);
    testkit::WriteFile(root + "/Contents/MacOS/tool", "#!/bin/sh\necho not a library\n");
    CFURLRef url = FolderURL(root);
    EXPECT_EQ(CFPlugInCreate(nullptr, url), nullptr);
    CFBundleRef bundle = CFBundleCreate(nullptr, url);
    ASSERT_NE(bundle, nullptr);
    EXPECT_FALSE(CFBundleLoadExecutable(bundle));
    EXPECT_EQ(CFBundleGetFunctionPointerForName(bundle, CFSTR("MyFactory")), nullptr);
    CFRelease(bundle);
    CFRelease(url);
}

TEST_F(Bundles, TheLayersApplicationServicesFrameworkAnswersItsOwnSymbols)
{
    testkit::EnvSetting root("XCOD_ROOT", dir.path().c_str()); // nothing of it on disk
    // This string is parsed as a URL with neither scheme nor base, unlike the file system paths
    // that FolderURL takes.
    CFURLRef url = CFURLCreateWithString(
        nullptr, CFSTR("/System/Library/Frameworks/ApplicationServices.framework"), nullptr);
    ASSERT_NE(url, nullptr);
    CFBundleRef bundle = CFBundleCreate(kCFAllocatorSystemDefault, url);
    ASSERT_NE(bundle, nullptr);
    // The framework has no file under the scratch root, so the answer must be the address this
    // program itself is linked against.
    EXPECT_EQ(CFBundleGetFunctionPointerForName(bundle, CFSTR("LSSharedFileListCreate")),
              reinterpret_cast<void *>(&LSSharedFileListCreate));
    EXPECT_EQ(CFBundleGetFunctionPointerForName(bundle, CFSTR("LSSharedFileListItemRemove")),
              reinterpret_cast<void *>(&LSSharedFileListItemRemove));
    // A data lookup gives the address of the variable, not its value, so it has to be dereferenced
    // once to reach the string.
    auto *type = static_cast<CFStringRef *>(
        CFBundleGetDataPointerForName(bundle, CFSTR("kLSSharedFileListSessionLoginItems")));
    ASSERT_NE(type, nullptr);
    // The global symbol search must find the same variable; a copy with equal contents would not
    // pass.
    EXPECT_EQ(static_cast<void *>(type), dlsym(RTLD_DEFAULT, "kLSSharedFileListSessionLoginItems"));
    EXPECT_EQ(CFGetTypeID(*type), CFStringGetTypeID());
    EXPECT_NE(CFBundleGetDataPointerForName(bundle, CFSTR("kLSSharedFileListItemLast")), nullptr);
    // Only the layer's own exports: not libc's, not unknown names.
    EXPECT_EQ(CFBundleGetFunctionPointerForName(bundle, CFSTR("printf")), nullptr);
    EXPECT_EQ(CFBundleGetFunctionPointerForName(bundle, CFSTR("LSNoSuchFunction")), nullptr);
    CFRelease(bundle);
    CFRelease(url);
}

TEST_F(Bundles, AProgramOutsideAnApplicationBundleHasNoMainBundle)
{
    // The test program normally runs from outside any application bundle, so there is no main
    // bundle, and the URL call below must accept the null it is then given.
    EXPECT_EQ(CFBundleGetMainBundle(), nullptr);
    EXPECT_EQ(CFBundleCopyBuiltInPlugInsURL(CFBundleGetMainBundle()), nullptr);
}

// Runs only inside the copy made by the next test.
TEST(BundlesChild, PrintsTheMainBundle)
{
    // The variable is set only by the parent test, so an ordinary run of the whole program skips
    // this one.
    if (getenv("XCOD_CF_MAIN_BUNDLE_CHILD") == nullptr)
        GTEST_SKIP() << "runs inside an application bundle only";
    // This is a plain TEST without the Bundles fixture, so it keeps its own counts and checks them
    // at the end.
    testkit::LiveCounts before;
    // The program's own path comes through the call table: when it cannot be read, no bundle.
    ASSERT_EQ(XcodSysFailNth("readlinkat", 1, EIO), 0);
    EXPECT_EQ(CFBundleGetMainBundle(), nullptr);
    // Zero left over shows that the failed call above really used the injection.
    EXPECT_EQ(XcodSysFailClear(), 0);
    // The earlier failure must not be remembered: with the path readable again, the same call now
    // finds the bundle.
    CFBundleRef main = CFBundleGetMainBundle();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(CFBundleGetMainBundle(), main);
    CFURLRef plugIns = CFBundleCopyBuiltInPlugInsURL(main);
    // The parent searches the output for this exact line, so its format must change in both places
    // together.
    printf("MAIN %s|%s\n", Text(CFBundleGetIdentifier(main)).c_str(), PathOf(plugIns).c_str());
    CFRelease(plugIns);
    CFRelease(main); // borrowed: releasing it changes nothing
    EXPECT_NE(CFBundleGetIdentifier(main), nullptr);
    EXPECT_EQ(before.Describe(), "");
}

// The main bundle depends on where the running program lies, so the test copies its own executable
// into an application bundle and runs the child test there as a separate process.
TEST_F(Bundles, TheMainBundleIsTheApplicationHoldingTheProgram)
{
    std::string app = dir / "Host.app";
    testkit::WriteFile(app + "/Contents/Info.plist", kInfo);
    testkit::MakeDirs(app + "/Contents/MacOS");
    char self[4096];
    // The call does not terminate what it writes, so one byte is kept back for the zero added
    // below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    // A real copy is needed, since a symbolic link would resolve back to the original program. It
    // is named host although Info.plist names tool, so the bundle has to be found from the
    // program's location.
    testkit::ProcessResult copy = testkit::Run({"cp", self, app + "/Contents/MacOS/host"});
    ASSERT_EQ(copy.status, 0) << copy.err;
    // The filter limits the copy to the child test; without it the copy would run this test too
    // and start further copies.
    testkit::ProcessResult r =
        testkit::Run({app + "/Contents/MacOS/host", "--gtest_filter=BundlesChild.*"},
                     {"XCOD_CF_MAIN_BUNDLE_CHILD=1"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The newline in the expected text makes sure that the path ends there and has nothing after
    // it.
    EXPECT_NE(r.out.find("MAIN com.example.tool|" + app + "/Contents/PlugIns\n"), std::string::npos)
        << r.out;
}

// --- The installer plug-ins of the build ---

CFUUIDRef PlugInType()
{
    // These bytes must equal the type under which the plug-ins register their factories, or no
    // factory is found. A constant UUID is not released by its callers.
    return CFUUIDGetConstantUUIDWithBytes(nullptr, 0x5C, 0xD9, 0x48, 0x4B, 0x4A, 0x86, 0x4C, 0xA2,
                                          0xA7, 0x9A, 0x15, 0x25, 0xA3, 0xB5, 0xF6, 0xE8);
}

bool Loaded(const std::string &file)
{
    // With RTLD_NOLOAD the call succeeds only for a library already in memory, but it still adds a
    // reference. Without the dlclose below, the check itself would keep the library loaded.
    void *h = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h != nullptr)
        dlclose(h);
    return h != nullptr;
}

// Follows the plug-ins from loading, through finding and calling their factories, to unloading.
// The later checks rely on the order of the releases, so steps should not be moved around.
TEST_F(Bundles, BothInstallerPlugInsLoadSideBySideAndUnloadWhenReleased)
{
    std::string plugins = testkit::BuildDir() + "/plugins";
    std::string files[2] = {plugins + "/sweeper.plugin/Contents/MacOS/sweeper",
                            plugins + "/phrasebook.plugin/Contents/MacOS/phrasebook"};
    if (!testkit::Exists(files[0]) || !testkit::Exists(files[1]))
        GTEST_SKIP() << "the plug-ins are not built";
    CFURLRef urls[2] = {FolderURL(plugins + "/sweeper.plugin"),
                        FolderURL(plugins + "/phrasebook.plugin")};
    CFPlugInRef plugIns[2];
    for (int i = 0; i < 2; ++i) {
        plugIns[i] = CFPlugInCreate(nullptr, urls[i]);
        ASSERT_NE(plugIns[i], nullptr);
        // A plug-in and its bundle are one object here, so a single release per plug-in is enough.
        EXPECT_EQ(CFPlugInGetBundle(plugIns[i]), plugIns[i]);
        EXPECT_TRUE(Loaded(files[i]));
    }
    CFArrayRef all = CFPlugInFindFactoriesForPlugInType(PlugInType());
    EXPECT_EQ(CFArrayGetCount(all), 2);
    CFRelease(all);

    CFUUIDRef factories[2];
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(files[i]);
        CFArrayRef own = CFPlugInFindFactoriesForPlugInTypeInPlugIn(PlugInType(), plugIns[i]);
        ASSERT_EQ(CFArrayGetCount(own), 1);
        // The array holds the identifier, so it is retained before the array goes. It is needed
        // again after the plug-ins themselves have been released.
        factories[i] = static_cast<CFUUIDRef>(CFRetain(CFArrayGetValueAtIndex(own, 0)));
        CFRelease(own);
        // The factory answers the type with an instance whose table starts with IUnknown's calls.
        void *instance = CFPlugInInstanceCreate(nullptr, factories[i], PlugInType());
        ASSERT_NE(instance, nullptr);
        // An instance pointer leads to a pointer to the function table, hence the two levels of
        // indirection.
        IUnknownVTbl **iunknown = static_cast<IUnknownVTbl **>(instance);
        EXPECT_EQ((*iunknown)->_reserved, nullptr);
        // A result of zero means that this was the last reference, so the instance does not
        // outlive the loop.
        EXPECT_EQ((*iunknown)->Release(instance), 0u);
        // Any other type: the factory itself refuses.
        EXPECT_EQ(CFPlugInInstanceCreate(nullptr, factories[i], factories[i]), nullptr);
    }
    // With equal identifiers the two plug-ins could not be told apart, and the checks below count
    // on factories[0] belonging to the first one alone.
    EXPECT_FALSE(CFEqual(factories[0], factories[1]));

    // An instance counted for a factory keeps its plug-in loaded after the caller's release.
    CFPlugInAddInstanceForFactory(factories[0]);
    // Exactly one, so the instances created and released in the loop left no count behind.
    EXPECT_EQ(XcodCFPlugInInstanceCountForFactory(factories[0]), 1);
    for (int i = 0; i < 2; ++i)
        CFRelease(plugIns[i]);
    // Both plug-ins have had their caller's release, and only the counted instance tells them
    // apart: the first stays in memory and the second goes.
    EXPECT_TRUE(Loaded(files[0]));
    EXPECT_FALSE(Loaded(files[1]));
    // Takes the count back to zero. Unloading is checked only after one more plug-in call, so that
    // call must stay ahead of the check.
    CFPlugInRemoveInstanceForFactory(factories[0]);
    CFRelease(CFPlugInFindFactoriesForPlugInType(PlugInType())); // the next plug-in call
    EXPECT_FALSE(Loaded(files[0]));
    // With no factory registered the search gives null, not an empty array.
    EXPECT_EQ(CFPlugInFindFactoriesForPlugInType(PlugInType()), nullptr);
    // The retained identifier is still a valid object, but it no longer names a registered
    // factory, so no instance is made.
    EXPECT_EQ(CFPlugInInstanceCreate(nullptr, factories[0], PlugInType()), nullptr);
    for (int i = 0; i < 2; ++i) {
        CFRelease(factories[i]);
        CFRelease(urls[i]);
    }
}

} // namespace
