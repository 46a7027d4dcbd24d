// phrasebook's XCodMain on a parameter block made here, as the host makes it (text handles and
// package table filled with a pattern), with text files written into a scratch installer folder:
// the order in which package items end the package step, the exact bytes of every written field,
// the limits of the two text handles, values of the wrong type, a handle that cannot grow, a table
// too small for its entries, and files that give nothing at all.
#include "XCodPlugIn.h"

#include <Carbon/Carbon.h>

#include "fake_installer.h"
#include "testkit.h"

#include <XcodDebug/XcodCounters.h>
#include <XcodDebug/XcodFail.h>

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

using testkit::EnvSetting;
using testkit::WriteFile;

namespace
{

// A field counts as written as soon as one of its bytes differs from this value.
const UInt8 kPattern = 0xA5;
// The size both text handles start with. A longer text has to grow its handle, and a refused one
// must leave these 8 bytes.
const Size kTextPatternSize = 8;

// Fields of the package table: entry n's name at n * 1050, its description 64 bytes further.
enum Field { kName1, kDesc1, kName2, kDesc2, kName3, kDesc3, kFieldCount };
// In the order of the enum, which indexes this array. The case tables use the same words in their
// expected lists.
const char *const kFieldNames[kFieldCount] = {"name 1", "desc 1", "name 2",
                                              "desc 2", "name 3", "desc 3"};
// Even values are names and odd ones descriptions, so the order of the enum matters. For kDesc2,
// value 3, entry 3 / 2 = 1 starts at 1050 and the description at 1050 + 64 = 1114.
Size FieldOffset(int field)
{
    return (field / 2) * kXCodPackageTextSize + (field % 2 ? 64 : 0);
}
// Both sizes include the length byte, which leaves 63 and 255 bytes for text. The last field ends
// at 2 * 1050 + 64 + 256 = 2420.
Size FieldSize(int field)
{
    return field % 2 ? 256 : 64;
}

// Works byte by byte, which is fine for UTF-8: the bytes of a multi-byte character are all above
// 0x7F and cannot be mistaken for one of the three signs.
std::string Escape(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    return out;
}

std::string Str(const std::string &text)
{
    return "<string>" + Escape(text) + "</string>";
}
std::string Key(const std::string &key)
{
    return "<key>" + key + "</key>";
}
std::string Entry(const std::string &name, const std::string &description)
{
    return "<dict>" + Key("Name") + Str(name) + Key("Description") + Str(description) + "</dict>";
}
std::string Plist(const std::string &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body +
           "</plist>\n";
}
// The arguments are property-list values and not plain texts, so a case can put an integer or an
// array where a string belongs.
std::string Texts(const std::string &packageText, const std::string &easy = Str("Easy"),
                  const std::string &uninstall = Str("Uninstall"))
{
    return Plist("<dict>" + Key("EasyInstallText") + easy + Key("PackageText") + packageText +
                 Key("UninstallText") + uninstall + "</dict>");
}

// A kanji that Mac Roman cannot hold and Mac Japanese holds in two bytes.
const std::string kKanji = "\xE5\x8D\xB0"; // U+5370

// Each test writes its text file, calls Run on the parameter block and reads the handles
// afterwards. The pattern in the handles is what tells written from untouched, so a test with
// several cases must call MakeHostRecords before each Run.
class LocalizedTextsTest : public testing::Test
{
  protected:
    testkit::ScratchDir scratch;
    testkit::FakeInstaller fake{scratch / "Installer", "Setup"};
    // This reference and the next point into fake, so fake has to be declared before them and live
    // as long as they do.
    const std::string &installer = fake.realFolder();
    XCodParamBlock &block = *fake.block();

    void SetUp() override
    {
        ASSERT_TRUE(fake.ready());
        block.message = kXCodRunMessage;
        MakeHostRecords(kXCodPackageTableMinSize);
    }

    void TearDown() override
    {
        fake.DisposeTextRecords();
        // Drops a failure that was ordered but not used up, which would otherwise hit the next
        // test.
        XcodFailClear();
    }

    void MakeHostRecords(Size tableSize)
    {
        fake.MakeTextRecords(tableSize, kPattern, kTextPatternSize);
    }

    // The language comes with its own leading slash, as it is put straight behind the installer
    // path.
    void WriteText(const std::string &content, const std::string &language = "/English")
    {
        WriteFile(installer + language + "/InstallerTxt/txt.plist", content);
    }

    // Runs XCodMain and checks that it leaves nothing behind.
    void Run()
    {
        // Taken after the host's records exist, so these are part of the starting count and only
        // what the call itself leaves behind is reported.
        testkit::LiveCounts before;
        XCodMain(&block);
        EXPECT_EQ(before.Describe(), "");
    }

    static bool IsPattern(const UInt8 *p, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            if (p[i] != kPattern)
                return false;
        return true;
    }

    // The handle is followed anew on each call because a handle's block can move when it is
    // resized; the pointer should not be kept across a Run.
    const UInt8 *Table() const { return (const UInt8 *)*block.packageTexts; }

    // Reads the whole field, so the table must reach to its end. The test with smaller tables
    // checks the bounds itself.
    bool Written(int field) const
    {
        return !IsPattern(Table() + FieldOffset(field), (size_t)FieldSize(field));
    }

    std::string WrittenFields() const
    {
        std::string s;
        for (int f = 0; f < kFieldCount; ++f)
            if (Written(f))
                s += std::string(s.empty() ? "" : ", ") + kFieldNames[f];
        return s;
    }

    // The Pascal string of a field as bytes.
    std::string FieldText(int field) const
    {
        // The first byte is the length: 06 followed by "Driver" gives a text of 6 bytes.
        const UInt8 *p = Table() + FieldOffset(field);
        return std::string((const char *)p + 1, p[0]);
    }

    // The size of the handle is the length of the text, as there is no end mark. An empty handle
    // gives an empty string.
    static std::string HandleText(Handle h) { return std::string(*h, (size_t)GetHandleSize(h)); }

    // Size and bytes must both be the host's, so a handle that was resized and not filled does not
    // pass either.
    static bool HandleUntouched(Handle h)
    {
        return GetHandleSize(h) == kTextPatternSize &&
               IsPattern((const UInt8 *)*h, kTextPatternSize);
    }
};

TEST_F(LocalizedTextsTest, PackagesAreFilledInOrderUntilTheFirstGap)
{
    const std::string a = Entry("Driver", "The driver");
    const std::string b = Entry("Keeper", "The keeper");
    const std::string c = Entry("PPDs", "The PPD files");
    struct Case {
        const char *name;
        std::string packageText;
        const char *written;
    };
    // The entries are not treated alike. Without a usable Name the step ends at that entry.
    // Without a usable Description it ends after the name in entry 1, while entry 2 merely loses
    // that field and entry 3 is still filled. Absent, too long, not convertible and of the wrong
    // type come to the same thing where they are tried, and keys must match in case.
    const Case cases[] = {
        {"all three", "<dict>" + Key("1") + a + Key("2") + b + Key("3") + c + "</dict>",
         "name 1, desc 1, name 2, desc 2, name 3, desc 3"},
        {"entries 1 and 3 only", "<dict>" + Key("1") + a + Key("3") + c + "</dict>",
         "name 1, desc 1"},
        {"entry 1 without Description",
         "<dict>" + Key("1") + "<dict>" + Key("Name") + Str("Driver") + "</dict>" + Key("2") + b +
             Key("3") + c + "</dict>",
         "name 1"},
        {"entry 1 without Name",
         "<dict>" + Key("1") + "<dict>" + Key("Description") + Str("x") + "</dict>" + Key("2") + b +
             Key("3") + c + "</dict>",
         ""},
        {"entry 2 without Description",
         "<dict>" + Key("1") + a + Key("2") + "<dict>" + Key("Name") + Str("Keeper") + "</dict>" +
             Key("3") + c + "</dict>",
         "name 1, desc 1, name 2, name 3, desc 3"},
        {"entry 2 with an unconvertible Description",
         "<dict>" + Key("1") + a + Key("2") + Entry("Keeper", kKanji) + Key("3") + c + "</dict>",
         "name 1, desc 1, name 2, name 3, desc 3"},
        {"entry 2 with an unconvertible Name",
         "<dict>" + Key("1") + a + Key("2") + Entry(kKanji, "x") + Key("3") + c + "</dict>",
         "name 1, desc 1"},
        {"entry 3 without Description",
         "<dict>" + Key("1") + a + Key("2") + b + Key("3") + "<dict>" + Key("Name") + Str("PPDs") +
             "</dict></dict>",
         "name 1, desc 1, name 2, desc 2, name 3"},
        {"Name of 63 bytes", "<dict>" + Key("1") + Entry(std::string(63, 'n'), "d") + "</dict>",
         "name 1, desc 1"},
        {"Name of 64 bytes",
         "<dict>" + Key("1") + Entry(std::string(64, 'n'), "d") + Key("2") + b + "</dict>", ""},
        {"Description of 255 bytes",
         "<dict>" + Key("1") + Entry("n", std::string(255, 'd')) + Key("2") + b + "</dict>",
         "name 1, desc 1, name 2, desc 2"},
        {"Description of 256 bytes",
         "<dict>" + Key("1") + Entry("n", std::string(256, 'd')) + Key("2") + b + "</dict>",
         "name 1"},
        {"PackageText of the wrong type", "<array>" + a + "</array>", ""},
        {"entry 1 of the wrong type", "<dict>" + Key("1") + Str("Driver") + "</dict>", ""},
        {"Name of the wrong type",
         "<dict>" + Key("1") + "<dict>" + Key("Name") + "<integer>7</integer>" +
             Key("Description") + Str("d") + "</dict></dict>",
         ""},
        {"Description of the wrong type in entry 2",
         "<dict>" + Key("1") + a + Key("2") + "<dict>" + Key("Name") + Str("Keeper") +
             Key("Description") + "<true/></dict>" + Key("3") + c + "</dict>",
         "name 1, desc 1, name 2, name 3, desc 3"},
        {"keys in another case",
         "<dict>" + Key("1") + "<dict><key>name</key>" + Str("x") + "<key>description</key>" +
             Str("y") + "</dict></dict>",
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without the fresh pattern, fields filled by the case before would count as written in
        // this one.
        MakeHostRecords(kXCodPackageTableMinSize);
        WriteText(Texts(c.packageText));
        Run();
        EXPECT_EQ(WrittenFields(), c.written);
        // The texts around the package step are written whatever it does.
        EXPECT_EQ(HandleText(block.easyInstallText), "Easy");
        EXPECT_EQ(HandleText(block.uninstallText), "Uninstall");
    }
}

TEST_F(LocalizedTextsTest, WrittenFieldsHoldThePascalStringAndNoStaleBytes)
{
    // A long description first, then shorter texts: no byte of an earlier conversion may follow
    // a later one into the table.
    WriteText(Texts("<dict>" + Key("1") + Entry(std::string(63, 'N'), std::string(255, 'D')) +
                    Key("2") + Entry("Keeper", "Menu bar") + Key("3") + Entry("", "Caf\xC3\xA9") +
                    "</dict>"));
    Run();
    EXPECT_EQ(FieldText(kName1), std::string(63, 'N'));
    EXPECT_EQ(FieldText(kDesc1), std::string(255, 'D'));
    EXPECT_EQ(FieldText(kName2), "Keeper");
    EXPECT_EQ(FieldText(kDesc2), "Menu bar");
    // An empty Name is still a valid name: its length byte is 0 and the step goes on to the
    // description.
    EXPECT_EQ(FieldText(kName3), "");
    EXPECT_EQ(FieldText(kDesc3), "Caf\x8E"); // é in Mac Roman
    for (int f = 0; f < kFieldCount; ++f) {
        SCOPED_TRACE(kFieldNames[f]);
        const UInt8 *p = Table() + FieldOffset(f);
        // Checks the field from the end of its text on: for "Keeper" these are bytes 7 to 63. A
        // description of 255 bytes fills its field and leaves nothing to check.
        for (Size i = 1 + p[0]; i < FieldSize(f); ++i)
            ASSERT_EQ(p[i], 0) << "byte " << i;
    }
    // The host's part of each entry is never touched.
    for (int entry = 0; entry < 2; ++entry) // entry 3's part lies beyond a 2,420-byte table
        EXPECT_TRUE(IsPattern(Table() + entry * kXCodPackageTextSize + 320, 730));
}

TEST_F(LocalizedTextsTest, TextHandlesTakeUpTo2047BytesAndKeepTheHostsOtherwise)
{
    const std::string e2 = "\xC3\xA9"; // é: one byte in Mac Roman, two in UTF-8
    struct Case {
        const char *name;
        std::string easy;      // property-list value
        std::string uninstall; // property-list value
        bool easyWritten;
        std::string easyBytes;
        bool uninstallWritten;
        std::string uninstallBytes;
    };
    // The limit applies to the bytes that are written, not to those in the file. 2,047 é are 4,094
    // bytes of UTF-8 but 2,047 in Mac Roman, and fit the easy text; the uninstall text stays
    // UTF-8, so there 2,045 letters and one é make 2,047. For the same reason a kanji stops the
    // first and not the second.
    const Case cases[] = {
        {"2,047 bytes", Str(std::string(2047, 'e')), Str(std::string(2047, 'u')), true,
         std::string(2047, 'e'), true, std::string(2047, 'u')},
        {"2,048 bytes", Str(std::string(2048, 'e')), Str(std::string(2048, 'u')), false, "", false,
         ""},
        {"2,047 characters, 4,094 UTF-8 bytes", Str([&] {
             // Repeats the two-byte sequence as a whole, which the string constructor for a
             // repeated char cannot do.
             std::string s;
             for (int i = 0; i < 2047; ++i)
                 s += e2;
             return s;
         }()),
         Str(std::string(2045, 'u') + e2), true, std::string(2047, '\x8E'), true,
         std::string(2045, 'u') + e2},
        {"empty texts", Str(""), Str(""), true, "", true, ""},
        {"not expressible in the system encoding", Str("Print " + kKanji), Str("Print " + kKanji),
         false, "", true, "Print " + kKanji},
        {"values of the wrong type", "<integer>12</integer>", "<array/>", false, "", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MakeHostRecords(kXCodPackageTableMinSize);
        // An empty PackageText keeps the package step out of this test.
        WriteText(Texts("<dict/>", c.easy, c.uninstall));
        Run();
        if (c.easyWritten)
            EXPECT_EQ(HandleText(block.easyInstallText), c.easyBytes);
        else
            EXPECT_TRUE(HandleUntouched(block.easyInstallText));
        if (c.uninstallWritten)
            EXPECT_EQ(HandleText(block.uninstallText), c.uninstallBytes);
        else
            EXPECT_TRUE(HandleUntouched(block.uninstallText));
    }
}

TEST_F(LocalizedTextsTest, AHandleThatCannotGrowIsLeftAsTheHostGaveIt)
{
    // Both texts are longer than the 8 bytes the handles start with, so each of them needs its
    // handle to grow.
    WriteText(Texts("<dict>" + Key("1") + Entry("Driver", "The driver") + "</dict>",
                    Str("An easy-install text longer than the host's eight bytes"),
                    Str("An uninstall text longer than eight bytes")));
    // The failure is good for one call. The uninstall text comes later and grows its handle
    // normally, as the last line expects.
    XcodFailNext("SetHandleSize", memFullErr); // the first growth: the easy-install text
    Run();
    EXPECT_TRUE(HandleUntouched(block.easyInstallText));
    // A text that could not be stored does not stop the steps after it.
    EXPECT_EQ(WrittenFields(), "name 1, desc 1");
    EXPECT_EQ(HandleText(block.uninstallText), "An uninstall text longer than eight bytes");
}

TEST_F(LocalizedTextsTest, ATableTooSmallForAFieldEndsThePackageStep)
{
    const std::string all = "<dict>" + Key("1") + Entry("A", "a") + Key("2") + Entry("B", "b") +
                            Key("3") + Entry("C", "c") + "</dict>";
    struct Case {
        Size size;
        const char *written;
    };
    // One byte below the minimum, the last description no longer fits, as it would end at 2,420.
    // With 1,000 bytes entry 1 is complete at 320, but the name of entry 2 would start at 1,050.
    const Case cases[] = {
        {kXCodPackageTableMinSize, "name 1, desc 1, name 2, desc 2, name 3, desc 3"},
        {kXCodPackageTableMinSize - 1, "name 1, desc 1, name 2, desc 2, name 3"},
        {1000, "name 1, desc 1"},
        {0, ""},
    };
    WriteText(Texts(all));
    for (const Case &c : cases) {
        SCOPED_TRACE("table of " + std::to_string(c.size) + " bytes");
        MakeHostRecords(c.size);
        Run();
        // The table keeps the size the host gave it; what does not fit is left out and not made
        // room for.
        ASSERT_EQ(GetHandleSize(block.packageTexts), c.size);
        // Compare against a table large enough to show every field, with what fits copied in.
        std::string written;
        for (int f = 0; f < kFieldCount; ++f) {
            // A field that reaches past the end of the table cannot be read and counts as not
            // written. For 2,419 bytes this is the last description, at 2,164 + 256 = 2,420.
            if (FieldOffset(f) + FieldSize(f) > c.size)
                continue;
            if (!IsPattern(Table() + FieldOffset(f), (size_t)FieldSize(f)))
                written += std::string(written.empty() ? "" : ", ") + kFieldNames[f];
        }
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(HandleText(block.uninstallText), "Uninstall");
    }
}

TEST_F(LocalizedTextsTest, MissingHandlesAreSkipped)
{
    WriteText(Texts("<dict>" + Key("1") + Entry("A", "a") + "</dict>"));
    DisposeHandle(block.easyInstallText);
    // Set to null after disposal, so that neither the call nor TearDown is handed a handle that no
    // longer exists.
    block.easyInstallText = nullptr;
    DisposeHandle(block.packageTexts);
    block.packageTexts = nullptr;
    Run();
    // The uninstall text is written although both handles that come before it are null.
    EXPECT_EQ(HandleText(block.uninstallText), "Uninstall");
}

TEST_F(LocalizedTextsTest, FilesThatGiveNothingWriteNothing)
{
    struct Case {
        const char *name;
        std::string english; // "" for none
    };
    // In the truncated case the first 80 bytes end inside the name of the first key, after
    // "EasyInsta", so the file breaks off before a single value. The last two are valid property
    // lists whose top level is not a dictionary.
    const Case cases[] = {
        {"no text file at all", ""},
        {"not a property list", "EasyInstallText = Hello"},
        {"truncated", Texts("<dict/>").substr(0, 80)},
        {"an array at the top", Plist("<array>" + Str("Easy") + "</array>")},
        {"a string at the top", Plist(Str("Easy"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removed in each round, since the case without a file would otherwise find that of an
        // earlier one.
        testkit::RemoveTree(installer + "/English");
        if (!c.english.empty())
            WriteText(c.english);
        MakeHostRecords(kXCodPackageTableMinSize);
        Run();
        EXPECT_TRUE(HandleUntouched(block.easyInstallText));
        EXPECT_TRUE(HandleUntouched(block.uninstallText));
        EXPECT_EQ(WrittenFields(), "");
    }
}

TEST_F(LocalizedTextsTest, SubMessage6AndOtherMessagesDoNoTextWork)
{
    WriteText(Texts("<dict>" + Key("1") + Entry("A", "a") + "</dict>"));
    // Two bits are set beforehand to show that the call keeps what is already in the flags.
    const UInt32 flags = 0x10 | 0x100;
    struct Case {
        SInt16 message, subMessage;
        UInt32 flagsAfter;
    };
    // Sub-message 6 belongs to a known message and leaves the flags as they are; the unknown
    // message 999 gets the refused bit added to them.
    const Case cases[] = {{kXCodRunMessage, 6, flags}, {999, 0, flags | kXCodFlagRefused}};
    for (const Case &c : cases) {
        SCOPED_TRACE("message " + std::to_string(c.message) + "/" + std::to_string(c.subMessage));
        MakeHostRecords(kXCodPackageTableMinSize);
        block.message = c.message;
        block.subMessage = c.subMessage;
        // Set again for each case, because a refused call changes the flags.
        block.flags = flags;
        Run();
        EXPECT_EQ(block.flags, c.flagsAfter);
        EXPECT_TRUE(HandleUntouched(block.easyInstallText));
        EXPECT_TRUE(HandleUntouched(block.uninstallText));
        EXPECT_EQ(WrittenFields(), "");
    }
}

TEST_F(LocalizedTextsTest, TheSystemEncodingDecidesWhatFits)
{
    // 31 kanji take 62 bytes in Mac Japanese: a name; 32 take 64: too long.
    std::string k31, k32;
    for (int i = 0; i < 31; ++i)
        k31 += kKanji;
    k32 = k31 + kKanji;
    // Entry 1 has a name of 62 bytes and is written. The name of entry 2 would take 64, more than
    // the 63 that fit, so the step ends there. In UTF-8 even the shorter name would be 93 bytes,
    // which shows that the converted length is what counts.
    WriteText(
        Texts("<dict>" + Key("1") + Entry(k31, kKanji) + Key("2") + Entry(k32, "x") + "</dict>",
              Str(kKanji + "A"), Str(kKanji)),
        "/Japanese");
    // Code 11 selects the "Japanese" folder, the only one written in this test.
    block.languageCode = 11;
    // A named object, so that the setting lasts through Run until the end of the test.
    EnvSetting encoding("XCOD_SYSTEM_ENCODING", "macjapanese");
    Run();
    EXPECT_EQ(WrittenFields(), "name 1, desc 1");
    EXPECT_EQ(FieldText(kName1).size(), 62u);
    EXPECT_EQ(FieldText(kDesc1), "\x88\xF3"); // U+5370 in Mac Japanese
    // Split because the "A" would otherwise be read as another digit of the hex escape \xF3.
    EXPECT_EQ(HandleText(block.easyInstallText), "\x88\xF3"
                                                 "A");
    // The uninstall text stays in UTF-8 whatever the system encoding is, here 3 bytes for the one
    // kanji.
    EXPECT_EQ(HandleText(block.uninstallText), kKanji);
}

TEST_F(LocalizedTextsTest, JapaneseTextsKeepTheWaveDashAndTheBackslash)
{
    const std::string waveDash = "\xE3\x80\x9C"; // U+301C, 0x8160 in Mac Japanese
    WriteText(Texts("<dict>" + Key("1") + Entry("A" + waveDash + "B", "C:\\" + kKanji) + "</dict>",
                    Str("1" + waveDash + "2"), Str(waveDash)),
              "/Japanese");
    block.languageCode = 11;
    EnvSetting encoding("XCOD_SYSTEM_ENCODING", "macjapanese");
    Run();
    // The character must arrive as the two bytes 81 60 between the digits. The literal is split so
    // that the "2" is not taken into the escape \x60.
    EXPECT_EQ(HandleText(block.easyInstallText), "1\x81\x60"
                                                 "2");
    EXPECT_EQ(WrittenFields(), "name 1, desc 1");
    EXPECT_EQ(FieldText(kName1), "A\x81\x60"
                                 "B");
    // The backslash becomes the single byte 0x80 in Mac Japanese, followed by 88 F3 for the kanji.
    EXPECT_EQ(FieldText(kDesc1), "C:\x80\x88\xF3");
    EXPECT_EQ(HandleText(block.uninstallText), waveDash);
}

} // namespace
