// The installer settings on a real installer folder in a scratch folder: the folder found four
// levels above the installer's executable, the language folders by code and by index with the
// English fallback, the settings file paths by selector, the bounded path appends at the end of a
// full buffer, and the property-list loader on XML, UTF-16, binary and broken files.
#include "ZI_InstallerSettings.h"
#include "ZI_Paths.h"

#include "fake_installer.h"
#include "testkit.h"

#include <XcodDebug/XcodCounters.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string.h>
#include <string>
#include <vector>

using testkit::WriteFile;

namespace
{

// It starts with a slash because it is joined straight onto a language folder such as "/English",
// giving "/English/InstallerTxt/txt.plist".
const char *const kTextFile = "/InstallerTxt/txt.plist";

// Kept apart from XmlPlist so that a well-formed XML document which is no property list can be
// built on the same head.
const char *const kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";

// The body is placed inside the plist element as it stands, so the caller supplies the complete
// top-level object.
std::string XmlPlist(const std::string &body)
{
    return std::string(kXmlHead) + "<plist version=\"1.0\">" + body + "</plist>\n";
}

// An installer folder with its application bundle, and a parameter block whose installerSpec
// names the application's executable.
class SettingsTest : public testing::Test
{
  protected:
    // Members are built in the order they are declared: the fake installer is made inside the
    // scratch folder, and the two references below are bound from the fake installer. Moving one
    // above what it depends on would use it before it exists.
    testkit::ScratchDir scratch;
    testkit::FakeInstaller fake{scratch / "Ormel Installer"};
    const std::string &installer = fake.realFolder(); // as the File Manager reports it
    XCodParamBlock &block = *fake.block();
    testkit::LiveCounts counts;
    char *path = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(fake.ready());
        path = ZI_NewPathBuffer();
        ASSERT_NE(path, nullptr);
    }

    // The path buffer is given back before the counts are read, so whatever Describe() reports
    // cannot be the fixture's own buffer. A test that forgets to release a list it received fails
    // here, not in its own body.
    void TearDown() override
    {
        ZI_DisposePathBuffer(path);
        EXPECT_EQ(counts.Describe(), "");
    }

    // The folder name brings its own leading slash. Empty content stands for a valid list with an
    // empty dictionary, so this helper cannot be used to write a file of no bytes.
    void WriteText(const std::string &languageFolder, const std::string &content = "")
    {
        WriteFile(installer + languageFolder + kTextFile,
                  content.empty() ? XmlPlist("<dict/>") : content);
    }

    // Asks for the installer text's path through z_CreateFileListPath, which puts the installer
    // folder into the buffer before the language part. The code stays set in the block, so later
    // calls in the same test use it too. The return value is a copy, so it outlives the next
    // change to the buffer.
    std::string LanguageFilePath(UInt32 code, OSStatus *result)
    {
        block.languageCode = code;
        // Clears what an earlier call left, so a path seen afterwards was written by this call.
        memset(path, 0, kZIPathBufferSize);
        *result = z_CreateFileListPath(&block, kSettingInstallerText, path);
        return path;
    }
};

TEST_F(SettingsTest, FindsTheInstallerFolderFourLevelsAboveTheExecutable)
{
    memset(path, 'x', 100); // overwritten, not appended to
    // The executable is "Ormel Installer.app/Contents/MacOS/Ormel Installer" below the folder, so
    // the four steps up are MacOS, Contents, the application bundle and then the installer folder.
    ASSERT_EQ(GetInstallerParentDirPath(&block, path), noErr);
    EXPECT_EQ(std::string(path), installer);

    FSRef folder, expected;
    ASSERT_EQ(GetInstallerParentDirRef(&block.installerSpec, &folder), noErr);
    ASSERT_EQ(FSPathMakeRef((const UInt8 *)installer.c_str(), &expected, nullptr), noErr);
    // References are compared through the File Manager because an FSRef is opaque: its bytes are
    // not meant to be read or compared as a path would be.
    EXPECT_EQ(FSCompareFSRefs(&folder, &expected), noErr);
}

TEST_F(SettingsTest, AMissingInstallerGivesTheFileManagersErrorAndWritesNothing)
{
    struct Case {
        const char *removed; // below the installer folder
        OSStatus result;
    };
    // The rows build on each other. The first removes only the executable, so its parent folder is
    // still there and the error is fnfErr; the second removes the whole bundle, parent folder
    // included, and the error becomes dirNFErr.
    const Case cases[] = {
        {"/Ormel Installer.app/Contents/MacOS/Ormel Installer", fnfErr},
        {"/Ormel Installer.app", dirNFErr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.removed);
        testkit::RemoveTree(installer + c.removed);
        FSRef folder;
        // A recognisable fill lets the byte comparison below catch even a partial write to the
        // output on failure.
        memset(&folder, 0x5A, sizeof folder);
        const FSRef untouched = folder;
        EXPECT_EQ(GetInstallerParentDirRef(&block.installerSpec, &folder), c.result);
        EXPECT_EQ(memcmp(&folder, &untouched, sizeof folder), 0);

        strcpy(path, "/kept");
        EXPECT_EQ(GetInstallerParentDirPath(&block, path), c.result);
        EXPECT_STREQ(path, "/kept");
        // The two calls built on the folder lookup hand its error on unchanged instead of turning
        // it into -100, so a caller can tell a missing installer from a bad argument or an
        // unreadable list.
        EXPECT_EQ(z_CreateFileListPath(&block, kSettingInstallerText, path), c.result);
        EXPECT_STREQ(path, "/kept");
        CFPropertyListRef list = nullptr;
        EXPECT_EQ(GetPropertyListForSetting(&block, kSettingInstallerText, &list), c.result);
        EXPECT_EQ(list, nullptr);
    }
}

TEST_F(SettingsTest, AnInstallerTooCloseToTheRootGivesAnError)
{
    // "/tmp" has only the root above it: there is no fourth parent to be had.
    FSRef ref;
    ASSERT_EQ(FSPathMakeRef((const UInt8 *)"/tmp", &ref, nullptr), noErr);
    // Asks for no catalog fields, only the FSSpec, which replaces the fake executable in the block
    // as the place the search starts from.
    ASSERT_EQ(
        FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &block.installerSpec, nullptr),
        noErr);
    strcpy(path, "/kept");
    // Only failure is required here, not a particular code; the buffer must keep its old text as
    // with a missing installer.
    EXPECT_NE(GetInstallerParentDirPath(&block, path), noErr);
    EXPECT_STREQ(path, "/kept");
}

TEST_F(SettingsTest, MissingArgumentsGiveMinus100)
{
    // These serve as the valid halves of the calls below: each call lacks exactly one argument, so
    // the -100 can be put down to that one.
    FSRef folder;
    CFPropertyListRef list = nullptr;
    EXPECT_EQ(GetInstallerParentDirRef(nullptr, &folder), -100);
    EXPECT_EQ(GetInstallerParentDirRef(&block.installerSpec, nullptr), -100);
    EXPECT_EQ(GetInstallerParentDirPath(&block, nullptr), -100);
    EXPECT_EQ(z_GetLanguageFilePath(&block, nullptr), -100);
    EXPECT_EQ(z_CreateFileListPath(&block, kSettingInstallFilesList, nullptr), -100);
    EXPECT_EQ(GetPropertyListForSetting(&block, kSettingInstallFilesList, nullptr), -100);
    EXPECT_EQ(z_GetPropertyList(nullptr, &list), -100);
    EXPECT_EQ(z_GetPropertyList("/x", nullptr), -100);
    EXPECT_EQ(list, nullptr);
}

TEST_F(SettingsTest, LanguageCodesSelectTheirFolders)
{
    const char *const folders[] = {"/English",
                                   "/francais",
                                   "/deutsch",
                                   "/italiano",
                                   "/dutch",
                                   "/swedish",
                                   "/espanol",
                                   "/danish",
                                   "/polish",
                                   "/norwegian",
                                   "/Japanese",
                                   "/finnish",
                                   "/traditional_chinese",
                                   "/korean",
                                   "/simplified_chinese"};
    // Each folder gets its text file because a missing one would fall back to English and hide
    // which folder the code had selected.
    for (const char *folder : folders)
        WriteText(folder);
    // Folders in other spellings that the table must not reach.
    WriteText("/japanese");
    WriteText("/portuguese");

    struct Case {
        UInt32 code;
        const char *folder;
    };
    // Code 0 and the codes without a folder end in the same place, so the other rows are the ones
    // that show the mapping. The gaps matter: 9 and 11 have folders while 10 between them does
    // not, and 34 lies just past the last mapped code. The two huge values must not be used as an
    // index into anything.
    const Case cases[] = {
        {0, "/English"},
        {1, "/francais"},
        {2, "/deutsch"},
        {3, "/italiano"},
        {4, "/dutch"},
        {5, "/swedish"},
        {6, "/espanol"},
        {7, "/danish"},
        {8, "/polish"},
        {9, "/norwegian"},
        {10, "/English"},
        {11, "/Japanese"},
        {12, "/English"},
        {13, "/finnish"},
        {14, "/English"},
        {18, "/English"},
        {19, "/traditional_chinese"},
        {22, "/English"},
        {23, "/korean"},
        {25, "/English"},
        {32, "/English"},
        {33, "/simplified_chinese"},
        {34, "/English"},
        {0x7FFFFFFF, "/English"},
        {0xFFFFFFFF, "/English"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("language code " + std::to_string(c.code));
        OSStatus result = 1;
        EXPECT_EQ(LanguageFilePath(c.code, &result), installer + c.folder + kTextFile);
        EXPECT_EQ(result, noErr);
    }
}

TEST_F(SettingsTest, AMissingLanguageFileFallsBackToEnglishUntested)
{
    WriteText("/francais");
    WriteText("/English");
    OSStatus result = 1;
    EXPECT_EQ(LanguageFilePath(1, &result), installer + "/francais" + kTextFile);
    EXPECT_EQ(result, noErr);

    // Only the file goes and its folder stays, so the fallback depends on the text file itself and
    // not on the language folder.
    std::filesystem::remove(installer + "/francais" + kTextFile);
    EXPECT_EQ(LanguageFilePath(1, &result), installer + "/English" + kTextFile);
    EXPECT_EQ(result, noErr);

    // The English file is not looked at: its absence shows only when it is read.
    std::filesystem::remove(installer + "/English" + kTextFile);
    EXPECT_EQ(LanguageFilePath(1, &result), installer + "/English" + kTextFile);
    EXPECT_EQ(result, noErr);
    CFPropertyListRef list = nullptr;
    // The block still holds code 1 from the helper. The path step succeeds with the English name
    // and the loader then fails to open it, which is where the -100 comes from.
    EXPECT_EQ(GetPropertyListForSetting(&block, kSettingInstallerText, &list), -100);
    EXPECT_EQ(list, nullptr);
}

TEST_F(SettingsTest, TheFallbackClearsTheWholeBufferFirst)
{
    WriteText("/English");
    // No French file is written in this test, so code 1 forces the fallback.
    block.languageCode = 1;
    // z_GetLanguageFilePath appends to what the buffer holds, so the installer folder has to be in
    // place before the call.
    ASSERT_EQ(GetInstallerParentDirPath(&block, path), noErr);
    // The terminator is left intact, so the path itself still reads the same. Appending the 31
    // characters of "/English/InstallerTxt/txt.plist" would overwrite only the first 31 of these
    // bytes and leave 169 behind, which the loop below would find.
    memset(path + strlen(path) + 1, 'z', 200); // stale bytes behind the terminator
    ASSERT_EQ(z_GetLanguageFilePath(&block, path), noErr);
    const std::string expected = installer + "/English" + kTextFile;
    EXPECT_EQ(std::string(path), expected);
    for (size_t i = expected.size(); i < kZIPathBufferSize; ++i)
        ASSERT_EQ(path[i], 0) << "byte " << i;
}

TEST_F(SettingsTest, TheLanguageFileIsAppendedToThePathGiven)
{
    // Whatever folder the buffer names is where the language's file is looked for; only the
    // English fallback goes back to the installer folder.
    const std::string other = std::filesystem::canonical(scratch.path()).string() + "/other";
    WriteFile(other + "/francais" + kTextFile, XmlPlist("<dict/>"));
    block.languageCode = 1;
    strcpy(path, other.c_str());
    ASSERT_EQ(z_GetLanguageFilePath(&block, path), noErr);
    EXPECT_EQ(std::string(path), other + "/francais" + kTextFile);

    // The other folder has no German file, so the fallback replaces the whole path given, not just
    // its language part.
    block.languageCode = 2;
    strcpy(path, other.c_str());
    ASSERT_EQ(z_GetLanguageFilePath(&block, path), noErr);
    EXPECT_EQ(std::string(path), installer + "/English" + kTextFile);
}

TEST_F(SettingsTest, SelectorsNameTheSettingsFiles)
{
    WriteText("/English");
    struct Case {
        UInt32 selector;
        OSStatus result;
        std::string path;
    };
    // The three settings files are not written in this test, so their paths are formed without
    // checking that the files exist. In the refused rows the buffer already holds the installer
    // folder when the selector is turned down: after -100 its content is no usable file path.
    const Case cases[] = {
        {kSettingInstallFilesList, noErr, installer + "/settings/InstallFilesList.plist"},
        {kSettingUninstallFilesList, noErr, installer + "/settings/UninstallFilesList.plist"},
        {kSettingSetVersionFilesList, noErr, installer + "/settings/SetVersionFilesList.plist"},
        {kSettingInstallerText, noErr, installer + "/English" + kTextFile},
        {4, -100, installer},
        {1000, -100, installer},
        {0xFFFFFFFF, -100, installer}, // -1 passed as the unsigned selector
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("selector " + std::to_string(c.selector));
        memset(path, 0, kZIPathBufferSize);
        EXPECT_EQ(z_CreateFileListPath(&block, c.selector, path), c.result);
        EXPECT_EQ(std::string(path), c.path);
    }
}

TEST_F(SettingsTest, LoadsTheSettingsFileTheSelectorNames)
{
    WriteFile(installer + "/settings/UninstallFilesList.plist",
              XmlPlist("<dict><key>Files</key><array><string>/Library/Printers/Ormel</string>"
                       "</array></dict>"));
    CFPropertyListRef list = nullptr;
    ASSERT_EQ(GetPropertyListForSetting(&block, kSettingUninstallFilesList, &list), noErr);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(CFGetTypeID(list), CFDictionaryGetTypeID());
    // The array is borrowed from the dictionary under the Core Foundation Get rule. It is not
    // released on its own and must not be used once the list is released.
    CFArrayRef files = (CFArrayRef)CFDictionaryGetValue((CFDictionaryRef)list, CFSTR("Files"));
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(CFArrayGetCount(files), 1);
    // The loaded list belongs to the caller, who has to release it.
    CFRelease(list);

    // A selector without a file, and a file that is not there: -100, the output left alone.
    const CFPropertyListRef sentinel = (CFPropertyListRef)&list;
    // The sentinel is an address that is only compared, never used as an object. Being non-null,
    // it also shows up a null stored on failure.
    list = sentinel;
    EXPECT_EQ(GetPropertyListForSetting(&block, 4, &list), -100);
    EXPECT_EQ(list, sentinel);
    EXPECT_EQ(GetPropertyListForSetting(&block, kSettingInstallFilesList, &list), -100);
    EXPECT_EQ(list, sentinel);
}

TEST(LanguageDirs, IndexesVisitTheFifteenFoldersAndStopThere)
{
    // This order is separate from the language codes: index 0 is Japanese and index 1 English,
    // while code 0 is English and code 11 Japanese. An index must not be passed where a code is
    // expected, or the other way round.
    const char *const expected[kLanguageDirCount] = {"/Japanese",
                                                     "/English",
                                                     "/francais",
                                                     "/italiano",
                                                     "/deutsch",
                                                     "/espanol",
                                                     "/simplified_chinese",
                                                     "/korean",
                                                     "/traditional_chinese",
                                                     "/dutch",
                                                     "/swedish",
                                                     "/danish",
                                                     "/polish",
                                                     "/norwegian",
                                                     "/finnish"};
    char *path = ZI_NewPathBuffer();
    for (UInt32 index = 0; index < kLanguageDirCount; ++index) {
        SCOPED_TRACE("index " + std::to_string(index));
        strcpy(path, "/Installer");
        AddLanguageDir(path, index);
        EXPECT_EQ(std::string(path), std::string("/Installer") + expected[index]);
    }
    // 15 is the first index past the table and 0xFFFFFFFF is what -1 becomes as an unsigned value.
    // The unchanged path is the only sign that an index was out of range.
    for (UInt32 index : {15u, 16u, 1000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE("index " + std::to_string(index));
        strcpy(path, "/Installer");
        AddLanguageDir(path, index);
        EXPECT_STREQ(path, "/Installer");
    }
    AddLanguageDir(nullptr, 0); // no buffer: nothing happens
    ZI_DisposePathBuffer(path);
}

// A buffer of exactly kZIPathBufferSize bytes holding `length` bytes of path.
std::vector<char> FullBuffer(size_t length)
{
    // The buffer is zeroed throughout, so the path is terminated as long as length is at most
    // 32,767, one less than the buffer size.
    std::vector<char> buffer(kZIPathBufferSize, '\0');
    memset(buffer.data(), 'p', length);
    return buffer;
}

TEST(PathAppends, AFullBufferTakesOnlyWhatFitsAndStaysTerminated)
{
    // 32,760 bytes leave room for 7: "/English" loses its last letter.
    std::vector<char> buffer = FullBuffer(32760);
    AddLanguageDir(buffer.data(), 1);
    EXPECT_EQ(strlen(buffer.data()), 32767u);
    EXPECT_EQ(std::string(buffer.data() + 32760), "/Englis");
    EXPECT_EQ(buffer[kZIPathBufferSize - 1], '\0');

    // The cut field is the expected return value, true when some of the text was lost, and after
    // is the path length expected once the append is done.
    struct Case {
        size_t length;
        const char *text;
        bool cut;
        size_t after;
    };
    // The limit is 32,767 characters plus the terminator. 32,760 and 7 characters reach it exactly
    // and report no cut; with 8 the last is dropped and the result is true. Adding an empty text
    // to a full path loses nothing, so that is false.
    const Case cases[] = {
        {32760, "/abcdef", false, 32767}, // exactly fills the buffer
        {32760, "/abcdefg", true, 32767},
        {32767, "x", true, 32767}, // a full path takes nothing more
        {32767, "", false, 32767},
        {0, "/Library", false, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " + \"" + c.text + "\"");
        // Each row needs a fresh buffer, since the append before it changed the length.
        buffer = FullBuffer(c.length);
        EXPECT_EQ(ZI_AppendPath(buffer.data(), c.text), c.cut);
        EXPECT_EQ(strlen(buffer.data()), c.after);
        EXPECT_EQ(buffer[kZIPathBufferSize - 1], '\0');
    }

    // An unterminated buffer is treated as full and terminated in its last byte.
    buffer.assign(kZIPathBufferSize, 'q');
    EXPECT_TRUE(ZI_AppendPath(buffer.data(), "/x"));
    EXPECT_EQ(buffer[kZIPathBufferSize - 1], '\0');

    // A null buffer or a null text also counts as cut, so true means the text was not appended, or
    // not all of it.
    EXPECT_TRUE(ZI_AppendPath(nullptr, "/x"));
    EXPECT_TRUE(ZI_AppendPath(buffer.data(), nullptr));
}

TEST(PathAppends, ByteAppendsStopAtTheCountOrANul)
{
    char *path = ZI_NewPathBuffer();
    // The append goes straight into a new buffer and so relies on it starting as an empty path.
    // Stopping at the count is what was asked for and is not reported as a cut.
    EXPECT_FALSE(ZI_AppendPathBytes(path, "abcdef", 3));
    EXPECT_STREQ(path, "abc");
    // The count covers the NUL and two letters beyond it. "de" lands in bytes 3 and 4 and the
    // terminator in byte 5; a plain copy of five bytes would have put 'f' into byte 6, which is
    // checked below.
    EXPECT_FALSE(ZI_AppendPathBytes(path, "de\0fg", 5));
    EXPECT_STREQ(path, "abcde");
    EXPECT_STREQ(path + 6, ""); // nothing after the NUL was copied
    // Copying replaces the path where appending would extend it, and the loop below requires zeros
    // from the terminator, where the 'e' of "abcde" stood, to the end of the buffer.
    EXPECT_FALSE(ZI_CopyPath(path, "/new"));
    EXPECT_STREQ(path, "/new");
    for (size_t i = 4; i < kZIPathBufferSize; ++i)
        ASSERT_EQ(path[i], 0) << "byte " << i;
    ZI_DisposePathBuffer(path);
}

// The loader on files written here: each row is a file's bytes and what the loader makes of it.
class LoaderTest : public testing::Test
{
  protected:
    testkit::ScratchDir scratch;
    testkit::LiveCounts counts;
    void TearDown() override { EXPECT_EQ(counts.Describe(), ""); }

    // The same file name is used for each row, so a test has one file at a time and must load it
    // before writing the next.
    std::string Write(const std::string &bytes)
    {
        const std::string file = scratch / "file.plist";
        WriteFile(file, bytes);
        return file;
    }
};

// Works for ASCII only: each character becomes one 16-bit unit whose high byte is zero. 'N' is
// written as 00 4E in big-endian order and 4E 00 in little-endian, after the matching byte-order
// mark.
std::string Utf16(const std::string &ascii, bool bigEndian)
{
    std::string out = bigEndian ? std::string("\xFE\xFF", 2) : std::string("\xFF\xFE", 2);
    for (char c : ascii) {
        if (bigEndian) {
            out += '\0';
            out += c;
        } else {
            out += c;
            out += '\0';
        }
    }
    return out;
}

// bplist00 of {"Name": "Ormel"}, as a standard binary writer lays it out.
const unsigned char kBinaryPlist[] = {
    0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30, 0xd1, 0x01, 0x02, 0x54, 0x4e, 0x61, 0x6d,
    0x65, 0x55, 0x4f, 0x72, 0x6d, 0x65, 0x6c, 0x08, 0x0b, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x16};

std::string Binary()
{
    // The length is given because the data contains zero bytes, and a string built from the
    // pointer alone would end at the first of them.
    return std::string((const char *)kBinaryPlist, sizeof kBinaryPlist);
}

// Returns a marker text instead of failing, so the caller's comparison shows what was wrong. The
// list stays the caller's to release.
std::string NameOf(CFPropertyListRef list)
{
    if (list == nullptr || CFGetTypeID(list) != CFDictionaryGetTypeID())
        return "(no dictionary)";
    CFTypeRef name = CFDictionaryGetValue((CFDictionaryRef)list, CFSTR("Name"));
    char buffer[64] = "";
    // The tests run in this order because CFGetTypeID needs an object and the cast needs a string.
    // A name too long for the 64 bytes also ends as "(no name)", since CFStringGetCString then
    // returns false.
    if (name == nullptr || CFGetTypeID(name) != CFStringGetTypeID() ||
        !CFStringGetCString((CFStringRef)name, buffer, sizeof buffer, kCFStringEncodingUTF8))
        return "(no name)";
    return buffer;
}

TEST_F(LoaderTest, ReadsXmlInUtf8AndUtf16AndBinary)
{
    const std::string dict = "<dict><key>Name</key><string>Ormel</string></dict>";
    struct Case {
        const char *name;
        std::string bytes;
    };
    // The UTF-16 rows carry their own XML declaration, because the shared head names UTF-8 and
    // would contradict the bytes.
    const Case cases[] = {
        {"XML in UTF-8", XmlPlist(dict)},
        {"XML in UTF-16LE with BOM",
         Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist version=\"1.0\">" + dict +
                   "</plist>",
               false)},
        {"XML in UTF-16BE with BOM",
         Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist version=\"1.0\">" + dict +
                   "</plist>",
               true)},
        {"binary", Binary()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CFPropertyListRef list = nullptr;
        // The temporary string from Write lives until the end of this full expression, so its
        // c_str() is valid for the whole call.
        ASSERT_EQ(z_GetPropertyList(Write(c.bytes).c_str(), &list), noErr);
        EXPECT_EQ(NameOf(list), "Ormel");
        if (list != nullptr)
            CFRelease(list);
    }
}

// The loader does not insist on a dictionary, so a caller has to check the type before casting the
// result.
TEST_F(LoaderTest, AnyTopLevelObjectIsReturned)
{
    struct Case {
        const char *body;
        CFTypeID type;
    };
    const Case cases[] = {
        {"<array><string>a</string></array>", CFArrayGetTypeID()},
        {"<string>just text</string>", CFStringGetTypeID()},
        {"<dict/>", CFDictionaryGetTypeID()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        CFPropertyListRef list = nullptr;
        ASSERT_EQ(z_GetPropertyList(Write(XmlPlist(c.body)).c_str(), &list), noErr);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(CFGetTypeID(list), c.type);
        CFRelease(list);
    }
}

TEST_F(LoaderTest, BrokenFilesGiveMinus100AndNoObject)
{
    // Opening and closing tags are balanced, which leaves the depth as the only thing wrong with
    // this list. A parser that recursed without a limit could run out of stack on it.
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<array>";
    for (int i = 0; i < 100000; ++i)
        deep += "</array>";
    const std::string good = XmlPlist("<dict><key>Name</key><string>Ormel</string></dict>");
    struct Case {
        const char *name;
        std::string bytes;
    };
    // The truncated binary loses 10 bytes from its end, which cuts into the 32-byte trailer a
    // reader needs to find the objects. The header-only row has the right signature and nothing to
    // go with it.
    const Case cases[] = {
        {"empty file", ""},
        {"plain text", "EasyInstallText = Install everything\n"},
        {"XML that is no property list", std::string(kXmlHead) + "<html><body/></html>"},
        {"truncated XML", good.substr(0, good.size() / 2)},
        {"truncated binary", Binary().substr(0, sizeof kBinaryPlist - 10)},
        {"binary header only", "bplist00"},
        {"UTF-16 byte-order mark alone", "\xFF\xFE"},
        {"nested 100,000 levels deep", XmlPlist(deep)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CFPropertyListRef list = (CFPropertyListRef)&list; // parsing is attempted: null after
        EXPECT_EQ(z_GetPropertyList(Write(c.bytes).c_str(), &list), -100);
        EXPECT_EQ(list, nullptr);
    }
}

// Both kinds of failure return -100 and differ only in the output: content that cannot be parsed
// sets it to null, while a path that cannot be read leaves it untouched. A caller that starts with
// a null list ends with null in both cases.
TEST_F(LoaderTest, UnreadablePathsGiveMinus100AndLeaveTheOutputAlone)
{
    // A folder with the name of a list file exists as a path but has no bytes to read, unlike the
    // two missing paths.
    testkit::MakeDirs(scratch / "folder.plist");
    const std::string cases[] = {
        scratch / "missing.plist",
        scratch / "folder.plist",
        scratch / "missing/below.plist",
        std::string("/tmp/\xFF\xFE-not-utf-8.plist"),
    };
    for (const std::string &file : cases) {
        SCOPED_TRACE(file);
        // The address of the loop's string serves only as a non-null value to compare with;
        // nothing treats it as a property list.
        const CFPropertyListRef sentinel = (CFPropertyListRef)&file;
        CFPropertyListRef list = sentinel;
        EXPECT_EQ(z_GetPropertyList(file.c_str(), &list), -100);
        EXPECT_EQ(list, sentinel);
    }
}

} // namespace
