// Launch Services item information on real items: plain files, folders, bundles by their
// extension (case ignored), applications, symbolic links, invisible items, the extension and
// type/creator requests, and the errors for a missing argument or an item that has gone.
#include "testkit.h"

#include <Carbon/Carbon.h>
#include <LaunchServices/LaunchServices.h>
#include <XcodDebug/XcodCounters.h>

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

namespace
{

// The tests make real items in a scratch directory, turn their paths into FSRefs with RefOf and
// compare the record that LSCopyItemInfoForRef fills. The request bits decide which fields are
// answered; the others must come back zero or null. An extension that is returned belongs to the
// caller and has to be released, because TearDown fails the test if any counted object is still
// alive.
constexpr OSType Code(const char (&c)[5])
{
    // The array type admits only four characters and the closing zero. Going through UInt8 keeps a
    // character above 127 from spreading its sign over the higher bytes; "fold" becomes
    // 0x666F6C64.
    return (OSType)(UInt8)c[0] << 24 | (OSType)(UInt8)c[1] << 16 | (OSType)(UInt8)c[2] << 8 |
           (UInt8)c[3];
}

FSRef RefOf(const std::string &path, bool followLeaf = true)
{
    // A failed lookup is only noted, since a function with a return value cannot use ASSERT; the
    // caller then gets whatever the cleared record holds.
    FSRef ref;
    memset(&ref, 0, sizeof ref);
    EXPECT_EQ(FSPathMakeRefWithOptions(reinterpret_cast<const UInt8 *>(path.c_str()),
                                       followLeaf ? kFSPathMakeRefDefaultOptions
                                                  : kFSPathMakeRefDoNotFollowLeafSymlink,
                                       &ref, nullptr),
              noErr)
        << path;
    return ref;
}

std::string Text(CFStringRef s)
{
    char buf[256];
    // A null string, or one that does not fit into 256 bytes, becomes "<null>", so a comparison
    // fails with readable text instead of crashing.
    return s && CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8) ? buf : "<null>";
}

class LSInfoTest : public testing::Test
{
  protected:
    testkit::ScratchDir scratch;
    testkit::LiveCounts counts;
    // This runs after the test body's locals are gone but before the fixture's members are
    // destroyed.
    void TearDown() override { EXPECT_EQ(counts.Describe(), ""); }
};

TEST_F(LSInfoTest, BasicFlagsTellFilesFoldersPackagesAndApplicationsApart)
{
    const LSItemInfoFlags file = kLSItemInfoIsPlainFile;
    const LSItemInfoFlags folder = kLSItemInfoIsContainer;
    const LSItemInfoFlags package = kLSItemInfoIsContainer | kLSItemInfoIsPackage;
    // The flags build on each other: an application is also a package, and a package is also a
    // container.
    const LSItemInfoFlags app = package | kLSItemInfoIsApplication;
    const struct {
        const char *name;
        bool isFolder;
        LSItemInfoFlags expected;
    } cases[] = {
        {"report.pdf", false, file},
        {"Tool.app", false, file}, // a plain file named like a bundle is still a file
        {"Data.old", true, folder},
        {"Plain", true, folder},
        {"Tool.app", true, app},
        {"Tool.APP", true, app},
        {"Driver.plugin", true, package},
        {"Kit.framework", true, package},
        {"Ext.kext", true, package},
        {"Setup.pkg", true, package},
        {"Setup.mpkg", true, package},
        {"Thing.bundle", true, package},
        {"app", true, folder}, // no extension at all
        {".app", true, folder | kLSItemInfoIsInvisible},
        {".profile", false, file | kLSItemInfoIsInvisible},
    };
    // A leading dot starts no extension, so the folder ".app" is merely invisible, while
    // "Tool.APP" counts as an application in spite of its case.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.isFolder ? " (folder)" : " (file)"));
        // Files and folders get separate parents, so that "Tool.app" can exist as both.
        const std::string path = scratch / (std::string(c.isFolder ? "d/" : "f/") + c.name);
        if (c.isFolder)
            testkit::MakeDirs(path);
        else
            testkit::WriteFile(path, "x");
        FSRef ref = RefOf(path);
        LSItemInfoRecord info;
        // The filler shows that the call clears the fields that were not requested, here the
        // extension and the type.
        memset(&info, 0xAB, sizeof info);
        ASSERT_EQ(LSCopyItemInfoForRef(&ref, kLSRequestBasicFlagsOnly, &info), noErr);
        EXPECT_EQ(info.flags, c.expected);
        EXPECT_EQ(info.extension, nullptr);
        EXPECT_EQ(info.filetype, 0u);
    }
}

TEST_F(LSInfoTest, SymbolicLinkIsReportedAsItself)
{
    testkit::MakeDirs(scratch / "Target.app");
    ASSERT_EQ(symlink((scratch / "Target.app").c_str(), (scratch / "link").c_str()), 0);
    FSRef link = RefOf(scratch / "link", false);
    LSItemInfoRecord info;
    ASSERT_EQ(LSCopyItemInfoForRef(&link, kLSRequestBasicFlagsOnly, &info), noErr);
    EXPECT_EQ(info.flags, kLSItemInfoIsPlainFile | kLSItemInfoIsSymlink);
    // The same path, now followed to its end, gives the application folder, so the choice is made
    // when the FSRef is built and not in the information call.
    FSRef target = RefOf(scratch / "link", true);
    ASSERT_EQ(LSCopyItemInfoForRef(&target, kLSRequestBasicFlagsOnly, &info), noErr);
    EXPECT_TRUE(info.flags & kLSItemInfoIsApplication);
}

TEST_F(LSInfoTest, ExtensionAndTypeCreatorWhenAsked)
{
    testkit::WriteFile(scratch / "archive.tar.gz", "x");
    testkit::MakeDirs(scratch / "Tool.app");
    testkit::WriteFile(scratch / "README", "x");

    LSItemInfoRecord info;
    FSRef ref = RefOf(scratch / "archive.tar.gz");
    ASSERT_EQ(LSCopyItemInfoForRef(&ref, kLSRequestExtension | kLSRequestTypeCreator, &info),
              noErr);
    // Only the part after the last dot counts, not "tar.gz".
    EXPECT_EQ(Text(info.extension), "gz");
    EXPECT_EQ(info.flags, 0u); // not asked for
    CFRelease(info.extension);

    ref = RefOf(scratch / "Tool.app");
    ASSERT_EQ(LSCopyItemInfoForRef(&ref, kLSRequestAllInfo, &info), noErr);
    EXPECT_EQ(Text(info.extension), "app");
    // No Finder type was ever set on this folder; "fold" is what the call answers for it.
    EXPECT_EQ(info.filetype, Code("fold"));
    EXPECT_TRUE(info.flags & kLSItemInfoIsApplication);
    CFRelease(info.extension);

    ref = RefOf(scratch / "README");
    ASSERT_EQ(LSCopyItemInfoForRef(&ref, kLSRequestExtension, &info), noErr);
    EXPECT_EQ(info.extension, nullptr);
}

TEST_F(LSInfoTest, ApplicationFileByFinderType)
{
    const std::string path = scratch / "Classic Tool";
    testkit::WriteFile(path, "x");
    FSRef ref = RefOf(path);
    FSCatalogInfo catalog;
    // The Finder information is read first and then changed in place, so that writing it back
    // keeps the fields this test does not set.
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &catalog, nullptr, nullptr, nullptr),
              noErr);
    FileInfo *finder = reinterpret_cast<FileInfo *>(catalog.finderInfo);
    finder->fileType = Code("APPL");
    finder->fileCreator = Code("ToOl");
    ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &catalog), noErr);

    LSItemInfoRecord info;
    ASSERT_EQ(LSCopyItemInfoForRef(&ref, kLSRequestBasicFlagsOnly | kLSRequestTypeCreator, &info),
              noErr);
    // The type APPL alone makes it an application, without an extension. It stays a plain file and
    // gets no package flag.
    EXPECT_EQ(info.flags, kLSItemInfoIsPlainFile | kLSItemInfoIsApplication);
    EXPECT_EQ(info.filetype, Code("APPL"));
    EXPECT_EQ(info.creator, Code("ToOl"));
}

TEST_F(LSInfoTest, ErrorsLeaveTheRecordZero)
{
    testkit::WriteFile(scratch / "gone", "x");
    FSRef ref = RefOf(scratch / "gone");
    LSItemInfoRecord info;
    // Both calls are made while the file still exists, so paramErr can only be due to the null
    // argument.
    EXPECT_EQ(LSCopyItemInfoForRef(nullptr, kLSRequestAllInfo, &info), paramErr);
    EXPECT_EQ(LSCopyItemInfoForRef(&ref, kLSRequestAllInfo, nullptr), paramErr);
    ASSERT_EQ(unlink((scratch / "gone").c_str()), 0);
    // Filled again so that the zeros below prove the record is cleared even when the call fails.
    memset(&info, 0xAB, sizeof info);
    EXPECT_EQ(LSCopyItemInfoForRef(&ref, kLSRequestAllInfo, &info), fnfErr);
    EXPECT_EQ(info.flags, 0u);
    EXPECT_EQ(info.extension, nullptr);
}

} // namespace
