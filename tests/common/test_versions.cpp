// Version stamping and sizes on real files: SetVersions rewrites only the installer's own
// property lists (stamped, dictionary at the top) in the XML format and marks them again;
// GetObjectSize adds up file lengths without following links or counting ".DS_Store", wrapping
// at 2^32.
#include "test_install_support.h"

#include "ZI_InstallerSettings.h"
#include "ZI_Versions.h"

#include <XcodDebug/XcodFail.h>

#include <fcntl.h>

using namespace install_test;

namespace
{

const char kPlistHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";

std::string Plist(const std::string &body)
{
    return kPlistHead + body + "</plist>\n";
}

CFStringRef String(const std::string &text)
{
    return CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
}

// A dictionary of string keys and values; the caller releases it.
CFDictionaryRef Values(const std::vector<std::pair<std::string, std::string>> &pairs)
{
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    for (const auto &[key, value] : pairs) {
        CFStringRef k = String(key), v = String(value);
        CFDictionarySetValue(dict, k, v);
        CFRelease(k);
        CFRelease(v);
    }
    return dict;
}

// The string value of a key in the file's dictionary, "<none>" when absent, "<unreadable>" when
// the file is no dictionary.
std::string ValueIn(const std::string &path, const std::string &key)
{
    CFPropertyListRef list = nullptr;
    if (z_GetPropertyList(path.c_str(), &list) != noErr ||
        CFGetTypeID(list) != CFDictionaryGetTypeID()) {
        if (list)
            CFRelease(list);
        return "<unreadable>";
    }
    CFStringRef k = String(key);
    CFTypeRef value = CFDictionaryGetValue((CFDictionaryRef)list, k);
    CFRelease(k);
    std::string text = "<none>";
    char buffer[256];
    if (value != nullptr) {
        text = CFGetTypeID(value) == CFStringGetTypeID() &&
                       CFStringGetCString((CFStringRef)value, buffer, sizeof buffer,
                                          kCFStringEncodingUTF8)
                   ? buffer
                   : "<not a string>";
    }
    CFRelease(list);
    return text;
}

class VersionsTest : public InstallTest
{
  protected:
    const std::string mac = "/Library/Printers/Ormel/Versions";
    const std::string host = system.Host(mac);

    void SetUp() override { MakeDirs(host); }
    void TearDown() override
    {
        XcodFailClear();
        InstallTest::TearDown();
    }

    // Writes the file and gives it a creation date `delta` seconds from the stamp date.
    void Place(const std::string &name, const std::string &content, long delta)
    {
        WriteFile(host + "/" + name, content);
        SetDates(mac + "/" + name, {(UInt32)(stampUTC + delta), 1000, 1000});
    }
    SInt32 Set(const std::string &name,
               const std::vector<std::pair<std::string, std::string>> &pairs)
    {
        CFStringRef path = String(mac + "/" + name);
        CFDictionaryRef values = Values(pairs);
        SInt32 result = SetVersions(installer.block(), path, values);
        CFRelease(values);
        CFRelease(path);
        return result;
    }
};

const std::string kInfo = Plist("<dict><key>CFBundleVersion</key><string>1.0</string>"
                                "<key>Keep</key><integer>7</integer></dict>");

TEST_F(VersionsTest, AStampedDictionaryIsUpdatedRewrittenAsXMLAndMarkedAgain)
{
    Place("Info.plist", kInfo, 0);
    EXPECT_EQ(Set("Info.plist", {{"CFBundleVersion", "2.4.1"}, {"Added", "yes"}}), 0);
    const std::string file = host + "/Info.plist";
    EXPECT_EQ(DatesOf(mac + "/Info.plist"), (Dates{stampUTC, stampUTC, stampUTC}));
    if (geteuid() == 0) {
        EXPECT_EQ(MarkOf(mac + "/Info.plist", file), Marked(HostStat(file).st_gid));
    }
    EXPECT_EQ(ValueIn(file, "CFBundleVersion"), "2.4.1");
    EXPECT_EQ(ValueIn(file, "Added"), "yes");
    EXPECT_EQ(ValueIn(file, "Keep"), "<not a string>"); // still there, still the integer
    EXPECT_NE(ReadFile(file).find("<integer>7</integer>"), std::string::npos) << ReadFile(file);

    // Still the installer's file: a second call updates it again.
    EXPECT_EQ(Set("Info.plist", {{"CFBundleVersion", "2.5"}}), 0);
    EXPECT_EQ(ValueIn(file, "CFBundleVersion"), "2.5");
    EXPECT_EQ(ValueIn(file, "Added"), "yes");
}

TEST_F(VersionsTest, AnEmptyDictionaryRewritesTheSameContentInXML)
{
    // A binary list comes back as XML with the same values.
    const std::string file = host + "/Binary.plist";
    WriteFile(host + "/source.plist", kInfo);
    ASSERT_EQ(testkit::Run({"python3", "-c",
                            "import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb'));"
                            "plistlib.dump(d, open(sys.argv[2],'wb'), fmt=plistlib.FMT_BINARY)",
                            host + "/source.plist", file})
                  .status,
              0);
    ASSERT_EQ(ReadFile(file).substr(0, 6), "bplist");
    SetDates(mac + "/Binary.plist", {stampUTC, 1000, 1000});
    EXPECT_EQ(Set("Binary.plist", {}), 0);
    EXPECT_EQ(ReadFile(file).substr(0, 5), "<?xml");
    EXPECT_EQ(ValueIn(file, "CFBundleVersion"), "1.0");
    EXPECT_EQ(DatesOf(mac + "/Binary.plist").modify, stampUTC);
}

TEST_F(VersionsTest, FilesThatAreNotTheInstallersOwnAreLeftAlone)
{
    const struct {
        const char *name;
        std::string content;
        long delta;
        SInt32 expected;
    } cases[] = {
        {"newer.plist", kInfo, 1, 0},
        {"older.plist", kInfo, -1, 0},
        {"array.plist", Plist("<array><string>1.0</string></array>"), 0, -100},
        {"text.plist", "CFBundleVersion = 1.0 but no list at all <<<", 0, -100},
        {"empty.plist", "", 0, -100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Place(c.name, c.content, c.delta);
        const Dates before = DatesOf(mac + "/" + c.name);
        EXPECT_EQ(Set(c.name, {{"CFBundleVersion", "2.4.1"}}), c.expected);
        Dates after = DatesOf(mac + "/" + c.name);
        after.access = before.access; // reading the file may update it
        EXPECT_EQ(after, before);
        EXPECT_EQ(ReadFile(host + "/" + c.name), c.content);
    }

    EXPECT_EQ(Set("missing.plist", {{"CFBundleVersion", "2.4.1"}}), 0);
    EXPECT_FALSE(Exists(host + "/missing.plist"));

    // An unreadable creation date counts as not the stamp.
    Place("unread.plist", kInfo, 0);
    XcodFailNext("FSGetCatalogInfo", ioErr);
    EXPECT_EQ(Set("unread.plist", {{"CFBundleVersion", "2.4.1"}}), 0);
    EXPECT_EQ(ReadFile(host + "/unread.plist"), kInfo);
}

TEST_F(VersionsTest, ALinkNamedLeadsToTheFileItPointsAtWhichIsWrittenAndMarked)
{
    Place("Real.plist", kInfo, 0);
    Place("Newer.plist", kInfo, 1);
    ASSERT_EQ(symlink("Real.plist", (host + "/Link.plist").c_str()), 0);
    ASSERT_EQ(symlink((mac + "/Newer.plist").c_str(), (host + "/NewerLink.plist").c_str()), 0);
    for (const char *version : {"3.0", "3.1"}) {
        SCOPED_TRACE(version);
        EXPECT_EQ(Set("Link.plist", {{"CFBundleVersion", version}}), 0);
        EXPECT_TRUE(S_ISLNK(HostStat(host + "/Link.plist").st_mode));
        EXPECT_EQ(DatesOf(mac + "/Real.plist"), (Dates{stampUTC, stampUTC, stampUTC}));
        EXPECT_EQ(ValueIn(host + "/Real.plist", "CFBundleVersion"), version);
    }
    // A link to a file that is not the installer's leaves both as they are.
    EXPECT_EQ(Set("NewerLink.plist", {{"CFBundleVersion", "3.0"}}), 0);
    EXPECT_TRUE(S_ISLNK(HostStat(host + "/NewerLink.plist").st_mode));
    EXPECT_EQ(ReadFile(host + "/Newer.plist"), kInfo);
}

TEST_F(VersionsTest, MissingArgumentsAndFailedWrites)
{
    CFStringRef path = String(mac + "/Info.plist");
    CFDictionaryRef values = Values({{"A", "b"}});
    EXPECT_EQ(SetVersions(installer.block(), nullptr, values), -100);
    EXPECT_EQ(SetVersions(installer.block(), path, nullptr), -100);

    // A path that does not fit a path buffer does not convert.
    CFStringRef longPath = String("/Library/" + std::string(0x8000, 'p'));
    EXPECT_EQ(SetVersions(installer.block(), longPath, values), -100);
    CFRelease(longPath);

    // The marking's failure is returned; the file holds its new value.
    Place("Info.plist", kInfo, 0);
    XcodFailNth("FSGetCatalogInfo", 2, ioErr); // after the date comparison: the marking's read
    EXPECT_EQ(SetVersions(installer.block(), path, values), ioErr);
    EXPECT_EQ(ValueIn(host + "/Info.plist", "A"), "b");
    CFRelease(values);
    CFRelease(path);
}

class SizeTest : public VersionsTest
{
  protected:
    SInt32 Size(const std::string &name) { return GetObjectSize((mac + "/" + name).c_str()); }
};

TEST_F(SizeTest, FilesFoldersLinksAndWhatCountsNothing)
{
    WriteFile(host + "/file", std::string(1000, 'x'));
    WriteFile(host + "/Folder/file", std::string(1000, 'x'));
    WriteFile(host + "/Folder/.DS_Store", std::string(5000, 'd'));
    MakeDirs(host + "/Folder/Empty");
    WriteFile(host + "/.DS_Store", std::string(77, 'd'));
    // A link to a large file is the link itself: the length of the path it holds.
    const std::string target = host + "/large";
    int fd = open(target.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 100 << 20), 0);
    close(fd);
    ASSERT_EQ(symlink(target.c_str(), (host + "/link").c_str()), 0);
    ASSERT_EQ(symlink((host + "/Folder").c_str(), (host + "/folderLink").c_str()), 0);

    const struct {
        const char *name;
        SInt32 expected;
    } cases[] = {
        {"file", 1000},
        {"Folder", 1000},
        {"Folder/Empty", 0},
        {".DS_Store", 0},
        {"link", (SInt32)target.size()},
        {"folderLink", (SInt32)(host + "/Folder").size()},
        {"missing", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Size(c.name), c.expected);
    }
    EXPECT_EQ(GetObjectSize(nullptr), 0);

    // A folder whose listing fails measures 0.
    XcodFailNext("FSOpenIterator", ioErr);
    EXPECT_EQ(Size("Folder"), 0);
}

TEST_F(SizeTest, TheSumWrapsAt4GiB)
{
    // Sparse files: 3 GiB + 1.5 GiB + 1 byte.
    const struct {
        const char *name;
        off_t size;
    } files[] = {{"Big/a", 3LL << 30}, {"Big/sub/b", 3LL << 29}, {"Big/sub/c", 1}};
    for (const auto &f : files) {
        WriteFile(host + "/" + f.name, "");
        ASSERT_EQ(truncate((host + "/" + f.name).c_str(), f.size), 0);
    }
    EXPECT_EQ(Size("Big/a"), (SInt32)(UInt32)(3LL << 30)); // negative: between 2 and 4 GiB
    EXPECT_LT(Size("Big/a"), 0);
    EXPECT_EQ(Size("Big"), (SInt32)(UInt32)((3LL << 30) + (3LL << 29) + 1));
    EXPECT_EQ(Size("Big"), (SInt32)((1LL << 29) + 1));
}

} // namespace
