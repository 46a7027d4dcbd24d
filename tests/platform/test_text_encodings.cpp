// The text engine: the system encodings as the Mac's tables give them, through CFString and
// through FSSpec names that lead back to their files; the Unicode Converter with exact and loose
// mappings and its limits; the Script Manager's system script and region and the encodings they
// name; name keys for comparing names.
#include "files_fixture.h"

#include <CarbonCore/TextNormalize.h>
#include <Carbon/Carbon.h>
#include <XcodDebug/XcodCounters.h>

#include <string>
#include <unistd.h>

using files_test::Pascal;
using files_test::Uni;

namespace
{

using testkit::Hex;

// Decodes two hex digits at a time, so "8160" gives the bytes 0x81 and 0x60. A leftover odd digit
// is dropped, and std::stoi throws if a pair does not start with a hex digit.
std::string Bytes(const std::string &hex)
{
    std::string out;
    // Adding one to the index, rather than taking one from the size, keeps an empty string from
    // wrapping around to a huge unsigned bound.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back((char)std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The caller owns the string returned and must release it. The length is passed explicitly, so the
// text needs no terminator, and the final false says that the bytes carry no byte order mark.
CFStringRef FromUTF8(const std::string &text)
{
    return CFStringCreateWithBytes(nullptr, (const UInt8 *)text.data(), (CFIndex)text.size(),
                                   kCFStringEncodingUTF8, false);
}

// Borrows the string without releasing it. A failed conversion, or text that does not fit 1024
// bytes with its terminator, gives "FAIL", which shows up as a plain mismatch in the comparison.
std::string ToUTF8(CFStringRef s)
{
    char buffer[1024];
    return CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8) ? buffer : "FAIL";
}

// Two UTF-16 units, where the composed form is one. The unit counts and byte counts expected below
// depend on this difference.
const std::string kDecomposedE = "e\xCC\x81";  // e + U+0301
const std::string kComposedE = "\xC3\xA9";     // U+00E9
const std::string kWaveDash = "\xE3\x80\x9C";  // U+301C
const std::string kCircled1 = "\xE2\x91\xA0";  // U+2460
const std::string kIncrement = "\xE2\x88\x86"; // U+2206
const std::string kApple = "\xEF\xA3\xBF";     // U+F8FF

// A character in a system encoding and its bytes in the Mac's table ("" when it has none there),
// and what the bytes read back as when that is not the character itself.
struct EncodingRow {
    const char *system;
    std::string text;
    std::string hex;
    std::string readsBack;
};

// The same character appears under several encodings to show that each table answers for itself:
// the circled one is 8540 in Mac Japanese, A8E7 in Mac Korean, A2D9 in simplified Chinese and has
// no code in Mac Roman.
const EncodingRow kRows[] = {
    {"macroman", "~", "7E", ""},
    {"macroman", "\\", "5C", ""},
    {"macroman", kIncrement, "C6", ""},
    {"macroman", kApple, "F0", ""},
    {"macroman", "\xCE\xA9", "BD", ""}, // U+03A9
    {"macroman", kComposedE, "8E", ""},
    {"macroman", kDecomposedE, "8E", kComposedE},
    {"macroman", kWaveDash, "", ""},
    {"macroman", kCircled1, "", ""},
    {"macjapanese", "~", "7E", ""},
    {"macjapanese", "\\", "80", ""},
    {"macjapanese", "\xC2\xA5", "5C", ""}, // the yen sign
    {"macjapanese", kWaveDash, "8160", ""},
    {"macjapanese", kCircled1, "8540", ""},
    {"macjapanese", "\xEF\xBD\xB1", "B1", ""}, // half-width katakana U+FF71
    {"macjapanese", "\xEF\xBD\x9E", "", ""},   // U+FF5E, only loosely 0x8160
    {"macjapanese", kIncrement, "", ""},
    {"macjapanese", kDecomposedE, "", ""},
    {"macchinesetrad", "\\", "5C", ""},
    {"macchinesetrad", "\xE6\x97\xA5", "A4E9", ""}, // U+65E5
    {"macchinesetrad", kWaveDash, "", ""},
    {"mackorean", "\xEA\xB0\x80", "B0A1", ""},                         // U+AC00
    {"mackorean", "\xE1\x84\x80\xE1\x85\xA1", "B0A1", "\xEA\xB0\x80"}, // its jamo
    {"mackorean", kCircled1, "A8E7", ""},
    {"mackorean", kWaveDash, "A1AD", ""},
    {"macchinesesimp", "\xE4\xB8\xAD", "D6D0", ""}, // U+4E2D
    {"macchinesesimp", kCircled1, "A2D9", ""},
    {"macchinesesimp", kWaveDash, "A1AB", ""},
};

std::string RowName(const EncodingRow &row)
{
    return std::string(row.system) + " " + row.text;
}

TEST(TextEncodings, CFStringUsesTheMacTables)
{
    for (const EncodingRow &row : kRows) {
        SCOPED_TRACE(RowName(row));
        // The variable has to be set before the system encoding is asked for. The rows switch
        // encodings within one process, so an answer remembered from an earlier row would fail the
        // later ones.
        testkit::EnvSetting env("XCOD_SYSTEM_ENCODING", row.system);
        CFStringEncoding encoding = CFStringGetSystemEncoding();
        // The letters on both sides show that the conversion neither swallows a neighbour nor
        // stops early: a wave dash in Mac Japanese must come out as 61 8160 62.
        CFStringRef s = FromUTF8("a" + row.text + "b");
        ASSERT_NE(s, nullptr);
        char buffer[64];
        bool ok = CFStringGetCString(s, buffer, sizeof buffer, encoding);
        CFRelease(s);
        // Without a code for the character the whole conversion has to fail, with no substitute
        // written. The buffer is not looked at in that case, and the string has already been
        // released on both paths.
        if (row.hex.empty()) {
            EXPECT_FALSE(ok);
            continue;
        }
        ASSERT_TRUE(ok);
        EXPECT_EQ(Hex(buffer), "61" + row.hex + "62");
        CFStringRef back = CFStringCreateWithCString(nullptr, buffer, encoding);
        ASSERT_NE(back, nullptr);
        // The way back need not restore the original spelling. The decomposed e goes out as 8E,
        // and 8E reads back as the single composed character, which is what readsBack holds for
        // that row.
        EXPECT_EQ(ToUTF8(back), "a" + (row.readsBack.empty() ? row.text : row.readsBack) + "b");
        CFRelease(back);
    }
}

TEST(TextEncodings, CFStringLimitsAndLossBytes)
{
    testkit::EnvSetting env("XCOD_SYSTEM_ENCODING", "macjapanese");
    // 255 units make a full Pascal string; one more does not fit.
    CFStringRef full = FromUTF8(std::string(255, 'n'));
    CFStringRef over = FromUTF8(std::string(256, 'n'));
    Str255 pascal;
    // The buffer is 256 bytes, one for the length and 255 for the text. Each n takes one byte, so
    // 255 of them fill it exactly, and a length of 256 could not be stored in the length byte
    // anyway.
    EXPECT_TRUE(CFStringGetPascalString(full, pascal, sizeof pascal, kCFStringEncodingMacJapanese));
    EXPECT_EQ(pascal[0], 255);
    EXPECT_FALSE(
        CFStringGetPascalString(over, pascal, sizeof pascal, kCFStringEncodingMacJapanese));
    CFRelease(full);
    CFRelease(over);

    // A loss byte stands for a character without a code, a decomposed one included; a double-byte
    // character that does not fit whole is left out.
    CFStringRef mixed = FromUTF8("x" + kDecomposedE + kWaveDash);
    UInt8 bytes[8];
    CFIndex used = 0;
    // The range covers four units: x, e, the combining mark and the wave dash. The mark becomes 3F
    // and the wave dash takes two bytes, so four units taken give five bytes written.
    EXPECT_EQ(CFStringGetBytes(mixed, CFRangeMake(0, 4), kCFStringEncodingMacJapanese, '?', false,
                               bytes, sizeof bytes, &used),
              4);
    EXPECT_EQ(Hex(std::string((char *)bytes, (size_t)used)), "78653F8160");
    // With room for four bytes, 78 65 3F leaves one free, and the wave dash needs two. The call
    // therefore reports three units taken and three bytes used, and never writes half of a
    // double-byte character.
    EXPECT_EQ(CFStringGetBytes(mixed, CFRangeMake(0, 4), kCFStringEncodingMacJapanese, '?', false,
                               bytes, 4, &used),
              3);
    EXPECT_EQ(used, 3);
    EXPECT_EQ(CFStringGetBytes(mixed, CFRangeMake(0, 4), kCFStringEncodingMacJapanese, 0, false,
                               bytes, sizeof bytes, &used),
              2); // the letter, then it stops at the mark
    CFRelease(mixed);

    // The backslash is 0x80 in Mac Japanese, so its ASCII bytes are not the string's.
    CFStringRef path = FromUTF8("a\\b");
    // A direct pointer is possible only where the stored bytes are already the encoded ones. In
    // Mac Japanese the text would have to read 61 80 62, so the caller gets null and must convert
    // into a buffer. The pointer for Mac Roman belongs to the string and must be used before the
    // release.
    EXPECT_EQ(CFStringGetCStringPtr(path, kCFStringEncodingMacJapanese), nullptr);
    EXPECT_STREQ(CFStringGetCStringPtr(path, kCFStringEncodingMacRoman), "a\\b");
    CFRelease(path);
}

// Adds nothing to the volume fixture; it gives these tests a suite name of their own.
class SpecNames : public files_test::Volume
{
};

TEST_F(SpecNames, FSSpecNamesLeadBackToTheirFiles)
{
    struct Row {
        const char *system;
        std::string name;
        std::string hex; // the FSSpec's name; "" for a shortened "<...>#<id>" name
    } rows[] = {
        {"macroman", "a~b", "617E62"},
        {"macroman", "a\\b", "615C62"},
        {"macroman", kIncrement, "C6"},
        {"macroman", kApple, "F0"},
        {"macroman", kComposedE, "8E"},
        // Written composed: by the name rules the composed name leads back to it.
        {"macroman", kDecomposedE, "8E"},
        {"macroman", kWaveDash, ""},
        {"macjapanese", "a~b", "617E62"},
        {"macjapanese", "a\\b", "618062"},
        {"macjapanese", "a" + kWaveDash + "b", "61816062"},
        {"macjapanese", kCircled1, "8540"},
        {"macjapanese", kIncrement, ""},
        {"mackorean", kCircled1, "A8E7"},
        {"macroman", std::string(255, 'n'), ""},
    };
    FSRef folder = Ref("/Library/Test");
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.system) + " " + row.name.substr(0, 12));
        // The encoding must stay the same from making the spec to resolving it, because the bytes
        // of the name mean something only in the encoding they were written in.
        testkit::EnvSetting env("XCOD_SYSTEM_ENCODING", row.system);
        FSRef file;
        ASSERT_EQ(CreateFile(folder, row.name, &file), noErr);
        FSSpec spec;
        ASSERT_EQ(FSGetCatalogInfo(&file, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
        if (row.hex.empty()) {
            EXPECT_NE(Pascal(spec.name).find('#'), std::string::npos) << Hex(Pascal(spec.name));
            // The first byte of a Pascal string is its length. A shortened name has to stay within
            // the 31 bytes of a classic HFS file name, even when the real name has 255 characters.
            EXPECT_LE(spec.name[0], 31);
        } else {
            EXPECT_EQ(Hex(Pascal(spec.name)), row.hex);
        }
        FSRef back;
        // The spec is followed back in two ways: straight to a file reference, and then through
        // its separate volume, parent and name, which must build the same spec again. Both have to
        // work for shortened names too.
        ASSERT_EQ(FSpMakeFSRef(&spec, &back), noErr);
        EXPECT_EQ(FSCompareFSRefs(&back, &file), noErr);
        FSSpec again;
        ASSERT_EQ(FSMakeFSSpec(spec.vRefNum, spec.parID, spec.name, &again), noErr);
        EXPECT_TRUE(files_test::SameSpec(again, spec));
        // Deleting the file lets the next row start from an empty folder. Several rows reuse a
        // name under another encoding, and the composed and decomposed e would otherwise meet in
        // one folder.
        ASSERT_EQ(FSDeleteObject(&file), noErr);
    }
}

TEST_F(SpecNames, BothSpellingsOnDiskKeepTheirOwnSpecs)
{
    // Made outside the layer, a folder can hold a composed and a decomposed name side by side: the
    // composed Pascal name is the composed file's, the decomposed one's is shortened.
    testkit::EnvSetting env("XCOD_SYSTEM_ENCODING", "macroman");
    testkit::WriteFile(Host("/Library/Test/" + kDecomposedE), "d");
    testkit::WriteFile(Host("/Library/Test/" + kComposedE), "c");
    for (const std::string &name : {kComposedE, kDecomposedE}) {
        SCOPED_TRACE(Hex(name));
        FSRef file = Ref("/Library/Test/" + name);
        FSSpec spec;
        ASSERT_EQ(FSGetCatalogInfo(&file, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
        if (name == kComposedE)
            EXPECT_EQ(Hex(Pascal(spec.name)), "8E");
        else
            EXPECT_NE(Pascal(spec.name).find('#'), std::string::npos) << Hex(Pascal(spec.name));
        FSRef back;
        ASSERT_EQ(FSpMakeFSRef(&spec, &back), noErr);
        EXPECT_EQ(FSCompareFSRefs(&back, &file), noErr);
    }
    // Once the composed file is gone, the composed name leads to the decomposed one.
    ASSERT_EQ(unlink(Host("/Library/Test/" + kComposedE).c_str()), 0);
    FSSpec spec;
    ASSERT_EQ(FSMakeFSSpec(0, fsRtDirID, files_test::Str(":Library:Test:\x8E"), &spec), noErr);
    FSRef byName, file = Ref("/Library/Test/" + kDecomposedE);
    ASSERT_EQ(FSpMakeFSRef(&spec, &byName), noErr);
    EXPECT_EQ(FSCompareFSRefs(&byName, &file), noErr);
    FSSpec shown;
    // The spec is asked for again because the name depends on the neighbours: the decomposed file
    // had a shortened name while the composed one existed, and gets the plain 8E once that is
    // gone.
    ASSERT_EQ(FSGetCatalogInfo(&file, kFSCatInfoNone, nullptr, nullptr, &shown, nullptr), noErr);
    EXPECT_EQ(Hex(Pascal(shown.name)), "8E");
}

TEST_F(SpecNames, PascalNamesAreReadInTheSystemEncoding)
{
    testkit::EnvSetting env("XCOD_SYSTEM_ENCODING", "macjapanese");
    testkit::WriteFile(Host("/Library/Test/x" + kWaveDash + "\\"), "");
    FSRef test = Ref("/Library/Test");
    FSCatalogInfo info;
    // FSMakeFSSpec takes the parent folder as a volume and a directory number, so both are fetched
    // from the folder's reference first. The later calls in this test reuse them.
    ASSERT_EQ(FSGetCatalogInfo(&test, kFSCatInfoNodeID | kFSCatInfoVolume, &info, nullptr, nullptr,
                               nullptr),
              noErr);
    FSSpec spec;
    ASSERT_EQ(
        FSMakeFSSpec(info.volume, (SInt32)info.nodeID, files_test::Str("x\x81\x60\x80"), &spec),
        noErr);
    FSRef ref;
    ASSERT_EQ(FSpMakeFSRef(&spec, &ref), noErr);
    EXPECT_EQ(PathOf(ref), "/Library/Test/x" + kWaveDash + "\\");
    // A missing file keeps the name it was asked for; a code the table lacks is a bad name.
    ASSERT_EQ(FSMakeFSSpec(info.volume, (SInt32)info.nodeID, files_test::Str("y\x81\x60"), &spec),
              fnfErr);
    // The spec is filled in even though the call answers fnfErr, so a caller can go on to create
    // the file from it.
    EXPECT_EQ(Pascal(spec.name), "y\x81\x60");
    // 0x81 opens a double-byte code, but 81 20 is not in the table. The name cannot be read at
    // all, which is told apart from a readable name that has no file.
    EXPECT_EQ(FSMakeFSSpec(info.volume, (SInt32)info.nodeID, files_test::Str("x\x81\x20"), &spec),
              bdNamErr);
}

// --- The Unicode Converter ---

struct Converted {
    OSStatus status;
    ByteCount read;
    std::string hex;
};

// Makes a converter, runs one conversion and disposes of it again. The default room of 255 bytes
// is that of a Pascal string, and a larger value must stay within the 600 bytes of the local
// buffer. If no converter can be made, its error comes back with nothing read or written.
Converted ToText(TextEncodingBase base, const std::string &utf8, OptionBits flags,
                 ByteCount room = 255)
{
    UnicodeMapping mapping = {
        CreateTextEncoding(kTextEncodingUnicodeV2_0, kUnicodeCanonicalDecompVariant,
                           kUnicode16BitFormat),
        CreateTextEncoding(base, kTextEncodingDefaultVariant, kTextEncodingDefaultFormat),
        kUnicodeUseHFSPlusMapping};
    UnicodeToTextInfo info = nullptr;
    OSStatus err = CreateUnicodeToTextInfo(&mapping, &info);
    if (err != noErr)
        return {err, 0, ""};
    std::vector<UniChar> u = Uni(utf8);
    char out[600];
    ByteCount read = 0, written = 0;
    Converted result;
    // The source length is in bytes, hence twice the number of units. The output is kept even when
    // the status is an error, because the tests also check what was converted before the stop.
    result.status = ConvertFromUnicodeToText(info, u.size() * 2, u.data(), flags, 0, nullptr,
                                             nullptr, nullptr, room, &read, &written, out);
    result.read = read;
    result.hex = Hex(std::string(out, written));
    EXPECT_EQ(DisposeUnicodeToTextInfo(&info), noErr);
    // Disposal takes the address of the variable so that it can clear it, which keeps the caller
    // from using the old value by accident.
    EXPECT_EQ(info, nullptr);
    return result;
}

TEST(UnicodeConverter, ExactAndLooseMappings)
{
    const OptionBits loose = kUnicodeLooseMappingsMask;
    const OptionBits fallbacks = kUnicodeUseFallbacksMask;
    std::string kanji255;
    for (int i = 0; i < 255; i++)
        kanji255 += "\xE6\x97\xA5";
    // With no flags, conversion stops in front of the first character without an exact code: a and
    // a full-width tilde give 2 bytes read and 61 written. The loose flag accepts 8160 for the
    // tilde and reports noErr, while the fallback flag writes its substitute but says so in the
    // status. Composition is not loose: the five units of a decomposed café take 10 bytes and give
    // four.
    struct Row {
        const char *what;
        TextEncodingBase base;
        std::string text;
        OptionBits flags;
        OSStatus status;
        ByteCount read; // bytes of UTF-16 taken
        std::string hex;
    } rows[] = {
        {"wave dash", kTextEncodingMacJapanese, kWaveDash, 0, noErr, 2, "8160"},
        {"full-width tilde, exact", kTextEncodingMacJapanese, "a\xEF\xBD\x9E", 0,
         kTECUnmappableElementErr, 2, "61"},
        {"full-width tilde, loose", kTextEncodingMacJapanese, "a\xEF\xBD\x9E", loose, noErr, 4,
         "618160"},
        {"decomposed e, exact", kTextEncodingMacRoman, "caf" + kDecomposedE, 0, noErr, 10,
         "6361668E"},
        {"circled one, exact", kTextEncodingMacRoman, kCircled1, 0, kTECUnmappableElementErr, 0,
         ""},
        {"circled one, loose", kTextEncodingMacRoman, kCircled1, loose, noErr, 2, "31"},
        {"circled one, fallbacks", kTextEncodingMacRoman, kCircled1, fallbacks,
         kTECUsedFallbacksStatus, 2, "31"},
        {"a with macron, loose", kTextEncodingMacRoman, "\xC4\x81", loose, noErr, 2, "61"},
        {"kanji in Mac Roman, loose", kTextEncodingMacRoman, "ab\xE6\x97\xA5", loose,
         kTECUnmappableElementErr, 4, "6162"},
        {"unpaired surrogate", kTextEncodingMacRoman, "a\xED\xA0\x80", 0, kTextMalformedInputErr, 2,
         "61"},
        {"hangul jamo composed", kTextEncodingMacKorean, "\xE1\x84\x80\xE1\x85\xA1", 0, noErr, 4,
         "B0A1"},
        {"255 names units fill the name", kTextEncodingMacRoman, std::string(255, 'n'), 0, noErr,
         510, Hex(std::string(255, 'n'))},
        {"255 kanji do not", kTextEncodingMacJapanese, kanji255, 0, kTECOutputBufferFullStatus, 254,
         ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Converted c = ToText(row.base, row.text, row.flags);
        EXPECT_EQ(c.status, row.status);
        EXPECT_EQ(c.read, row.read);
        // Each kanji takes two bytes, so 127 of them fill 254 of the 255 bytes and the last byte
        // stays unused. Those 127 units are the 254 source bytes read, and the 254 bytes written
        // make 508 hex digits.
        if (row.status != kTECOutputBufferFullStatus)
            EXPECT_EQ(c.hex, row.hex);
        else
            EXPECT_EQ(c.hex.size(), 2u * 254);
    }
}

TEST(UnicodeConverter, ConvertersAreLiveObjectsAndRefuseWhatTheyCannotDo)
{
    // The snapshot has to come before the first converter is made, since Describe reports the
    // change against it and gives an empty string when nothing has changed.
    testkit::LiveCounts before;
    UnicodeMapping mapping = {kTextEncodingUnicodeDefault, kTextEncodingMacJapanese,
                              kUnicodeUseLatestMapping};
    UnicodeToTextInfo a = nullptr, b = nullptr;
    ASSERT_EQ(CreateUnicodeToTextInfo(&mapping, &a), noErr);
    ASSERT_EQ(CreateUnicodeToTextInfoByEncoding(kTextEncodingMacRoman, &b), noErr);
    EXPECT_EQ(before.Describe(), std::string(kXcodCountUnicodeConverters) + ": +2");
    // Disposal clears the variable it is given, so a second one is needed to hold on to the old
    // value and show that a converter already disposed of is refused.
    UnicodeToTextInfo copy = a;
    EXPECT_EQ(DisposeUnicodeToTextInfo(&a), noErr);
    EXPECT_EQ(DisposeUnicodeToTextInfo(&copy), paramErr); // already gone
    ByteCount read, written;
    UniChar x = 'x';
    char out[4];
    EXPECT_EQ(ConvertFromUnicodeToText(copy, 2, &x, 0, 0, nullptr, nullptr, nullptr, sizeof out,
                                       &read, &written, out),
              paramErr);
    EXPECT_EQ(ConvertFromUnicodeToText(b, 1, &x, 0, 0, nullptr, nullptr, nullptr, sizeof out, &read,
                                       &written, out),
              paramErr); // half a character
    EXPECT_EQ(DisposeUnicodeToTextInfo(&b), noErr);
    EXPECT_EQ(DisposeUnicodeToTextInfo(nullptr), paramErr);
    EXPECT_EQ(before.Describe(), "");

    struct Refused {
        const char *what;
        UnicodeMapping mapping;
        OSStatus status;
    } refused[] = {
        {"no Unicode side",
         {kTextEncodingMacRoman, kTextEncodingMacJapanese, -1},
         kTextUnsupportedEncodingErr},
        {"UTF-8 Unicode side",
         {CreateTextEncoding(kTextEncodingUnicodeDefault, 0, kUnicodeUTF8Format),
          kTextEncodingMacRoman, -1},
         kTextUnsupportedEncodingErr},
        {"an encoding the layer lacks",
         {kTextEncodingUnicodeDefault, 7, -1},
         kTECNoConversionPathErr},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.what);
        // Starts as a non-null value that is no converter, so a null afterwards proves that the
        // failing call cleared it. The pointer is never followed.
        UnicodeToTextInfo info = (UnicodeToTextInfo)&mapping;
        EXPECT_EQ(CreateUnicodeToTextInfo(&r.mapping, &info), r.status);
        EXPECT_EQ(info, nullptr);
    }
    EXPECT_EQ(CreateUnicodeToTextInfo(nullptr, &a), paramErr);
    // The refused requests must not leave a half-made converter behind in the count.
    EXPECT_EQ(before.Describe(), "");
}

TEST(UnicodeConverter, TextToUnicode)
{
    struct Row {
        const char *what;
        TextEncodingBase base;
        std::string hex;
        ByteCount room; // bytes of UTF-16
        OSStatus status;
        // Counts only the bytes converted in full. For 61 81 it is 1, because the lone lead byte
        // is left unread and the caller can offer it again together with its second byte.
        ByteCount read;
        std::string utf8;
    } rows[] = {
        {"wave dash", kTextEncodingMacJapanese, "618160", 16, noErr, 3, "a" + kWaveDash},
        {"backslash and yen", kTextEncodingMacJapanese, "805C", 16, noErr, 2, "\\\xC2\xA5"},
        {"lead byte at the end", kTextEncodingMacJapanese, "6181", 16, kTECPartialCharErr, 1, "a"},
        {"code not in the table", kTextEncodingMacJapanese, "618120", 16, kTextUndefinedElementErr,
         1, "a"},
        {"no room", kTextEncodingMacRoman, "C6F0", 2, kTECOutputBufferFullStatus, 1, kIncrement},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        TextToUnicodeInfo info = nullptr;
        ASSERT_EQ(CreateTextToUnicodeInfoByEncoding(row.base, &info), noErr);
        std::string bytes = Bytes(row.hex);
        // Eight units are 16 bytes, the largest room any row gives, so a row with more room needs
        // a larger array here.
        UniChar out[8];
        ByteCount read = 0, written = 0;
        EXPECT_EQ(ConvertFromTextToUnicode(info, bytes.size(), bytes.data(), 0, 0, nullptr, nullptr,
                                           nullptr, row.room, &read, &written, out),
                  row.status);
        EXPECT_EQ(read, row.read);
        std::vector<UniChar> expected = Uni(row.utf8);
        // The converter counts what it wrote in bytes, so half of that is the number of units to
        // compare.
        EXPECT_EQ(std::vector<UniChar>(out, out + written / 2), expected);
        EXPECT_EQ(DisposeTextToUnicodeInfo(&info), noErr);
    }
}

// --- The Script Manager and script information ---

// The encoding the file copy picks for a name: script and region from the Script Manager, the
// region left open when the first answer is paramErr, Mac Roman when nothing answers.
TEST(ScriptManager, SystemScriptAndRegionChooseTheEncoding)
{
    // The region normally follows the encoding, and a number in the variable overrides it even
    // when it does not suit the script. Japanese with region 0 is refused at first and settles on
    // Mac Japanese once the region is left open. A value that is not a number is ignored, so
    // "junk" leaves the Japanese region in place.
    struct Row {
        const char *encoding;
        const char *region; // XCOD_SYSTEM_REGION
        long script;
        long regionCode;
        OSStatus first;
        TextEncodingBase chosen;
    } rows[] = {
        {nullptr, nullptr, smRoman, verUS, noErr, kTextEncodingMacRoman},
        {"macjapanese", nullptr, smJapanese, verJapan, noErr, kTextEncodingMacJapanese},
        {"macchinesetrad", nullptr, smTradChinese, verTaiwan, noErr, kTextEncodingMacChineseTrad},
        {"mackorean", nullptr, smKorean, verKorea, noErr, kTextEncodingMacKorean},
        {"macchinesesimp", nullptr, smSimpChinese, verChina, noErr, kTextEncodingMacChineseSimp},
        {"macjapanese", "0", smJapanese, verUS, paramErr, kTextEncodingMacJapanese},
        {"macroman", "14", smRoman, verJapan, paramErr, kTextEncodingMacRoman},
        {"macjapanese", "999", smJapanese, 999, paramErr, kTextEncodingMacJapanese},
        {"macjapanese", "junk", smJapanese, verJapan, noErr, kTextEncodingMacJapanese},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.encoding ? row.encoding : "(unset)") + " region " +
                     (row.region ? row.region : "(unset)"));
        testkit::EnvSetting encoding("XCOD_SYSTEM_ENCODING", row.encoding);
        testkit::EnvSetting region("XCOD_SYSTEM_REGION", row.region);
        long script = GetScriptManagerVariable(smSysScript);
        long regionCode = GetScriptManagerVariable(smRegionCode);
        EXPECT_EQ(script, row.script);
        EXPECT_EQ(regionCode, row.regionCode);
        TextEncoding chosen = 0xDEAD;
        OSStatus err = UpgradeScriptInfoToTextEncoding((ScriptCode)script, kTextLanguageDontCare,
                                                       (RegionCode)regionCode, nullptr, &chosen);
        EXPECT_EQ(err, row.first);
        // Only paramErr leads to a second try, this time with the script alone. Any other error
        // falls through to the assertion below.
        if (err == paramErr)
            err = UpgradeScriptInfoToTextEncoding((ScriptCode)script, kTextLanguageDontCare,
                                                  kTextRegionDontCare, nullptr, &chosen);
        ASSERT_EQ(err, noErr);
        EXPECT_EQ(GetTextEncodingBase(chosen), row.chosen);
    }
}

TEST(ScriptManager, TextEncodingsPackTheirParts)
{
    TextEncoding e = CreateTextEncoding(kTextEncodingUnicodeV2_0, kUnicodeCanonicalDecompVariant,
                                        kUnicodeUTF8Format);
    EXPECT_EQ(GetTextEncodingBase(e), (TextEncodingBase)kTextEncodingUnicodeV2_0);
    EXPECT_EQ(GetTextEncodingVariant(e), (TextEncodingVariant)kUnicodeCanonicalDecompVariant);
    EXPECT_EQ(GetTextEncodingFormat(e), (TextEncodingFormat)kUnicodeUTF8Format);
    // The default variant and format add nothing to the packed value, so a bare base constant is
    // already a complete encoding. The converter tests rely on this where they put base constants
    // straight into a mapping.
    EXPECT_EQ(CreateTextEncoding(kTextEncodingMacJapanese, 0, 0), (TextEncoding)1);

    // One known part is enough, so a region or a language alone finds its encoding. Parts that
    // contradict each other, such as the Roman script with Japanese, are refused, as is a request
    // that leaves all three open.
    struct Row {
        ScriptCode script;
        LangCode language;
        RegionCode region;
        OSStatus status;
        TextEncodingBase base;
    } rows[] = {
        {smKorean, langKorean, verKorea, noErr, kTextEncodingMacKorean},
        {kTextScriptDontCare, kTextLanguageDontCare, verChina, noErr, kTextEncodingMacChineseSimp},
        {kTextScriptDontCare, langJapanese, kTextRegionDontCare, noErr, kTextEncodingMacJapanese},
        {smRoman, langJapanese, kTextRegionDontCare, paramErr, 0},
        {kTextScriptDontCare, kTextLanguageDontCare, kTextRegionDontCare, paramErr, 0},
        {77, kTextLanguageDontCare, kTextRegionDontCare, paramErr, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.script) + "/" + std::to_string(row.language) + "/" +
                     std::to_string(row.region));
        TextEncoding out = 0xDEAD;
        EXPECT_EQ(
            UpgradeScriptInfoToTextEncoding(row.script, row.language, row.region, nullptr, &out),
            row.status);
        // A refused request must leave the output as it was, which the marker value set before the
        // call makes visible.
        EXPECT_EQ(out, row.status == noErr ? (TextEncoding)row.base : (TextEncoding)0xDEAD);
    }
    EXPECT_EQ(UpgradeScriptInfoToTextEncoding(smRoman, -128, -128, nullptr, nullptr), paramErr);
}

// --- Name keys ---

TEST(NameKeys, OneNameWhateverItsCompositionOrCase)
{
    struct Row {
        std::string a, b;
        // The first answer is for the default comparison and for the name keys, the second for a
        // comparison where case counts. Composition is ignored in both, so the two spellings of
        // café are equal either way, while CAFÉ matches only when case is ignored.
        bool sameIgnoringCase, sameWithCase;
    } rows[] = {
        {"FOO", "foo", true, false},
        {"caf" + kComposedE, "caf" + kDecomposedE, true, true},
        {"CAF\xC3\x89", "caf" + kDecomposedE, true, false}, // É and e + U+0301
        {"\xCE\xA3", "\xCF\x83", true, false},              // Σ and σ
        {"foo", "fob", false, false},
        {"a" + kWaveDash, "a\xEF\xBD\x9E", false, false}, // variants stay apart
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.a + " / " + row.b);
        std::vector<UniChar> a = Uni(row.a), b = Uni(row.b);
        EXPECT_EQ(xtext::SameName(a.data(), a.size(), b.data(), b.size()), row.sameIgnoringCase);
        EXPECT_EQ(xtext::SameName(a.data(), a.size(), b.data(), b.size(), true), row.sameWithCase);
        // Equal keys must mean the same as a comparison that ignores case, otherwise a lookup by
        // key and a direct comparison would disagree about a name.
        EXPECT_EQ(xtext::NameKeyUTF8(row.a) == xtext::NameKeyUTF8(row.b), row.sameIgnoringCase);
    }
    // An unpaired surrogate stays in the key; the text around it is still folded.
    const UniChar odd[] = {'A', 0xD800, 'B'}, oddLower[] = {'a', 0xD800, 'b'};
    EXPECT_EQ(xtext::NameKey(odd, 3), xtext::NameKey(oddLower, 3));
    // The literal is split because a hex escape takes every hex digit that follows, and the b
    // would otherwise become part of the surrogate's number.
    EXPECT_EQ(xtext::NameKey(odd, 3), std::u16string(u"a\xD800"
                                                     u"b"));
}

// The HFS Plus rules: a frozen one-to-one case table, ignorable units, and no decomposition in the
// ranges HFS Plus keeps whole. Each pair as an HFS Plus volume takes it, then on a case-sensitive
// volume, which only decomposes.
TEST(NameKeys, AsAnHfsPlusVolumeComparesNames)
{
    struct Row {
        std::u16string a, b;
        bool sameIgnoringCase, sameWithCase;
    } rows[] = {
        // Two names on HFS Plus that full case folding or compatibility forms would make one.
        {u"\u00DF", u"ss", false, false},     // sharp s
        {u"\u03C2", u"\u03C3", false, false}, // final sigma, sigma
        {u"\u00B5", u"\u03BC", false, false}, // micro sign, mu
        {u"\u017F", u"s", false, false},      // long s
        {u"\uFB01", u"fi", false, false},     // the ligature fi
        {u"\u212A", u"K", false, false},      // Kelvin sign
        {u"\u212A", u"k", false, false},
        {u"\u2126", u"\u03A9", false, false}, // Ohm sign, Omega
        {u"\u2126", u"\u03C9", false, false},
        {u"\u212B", u"\u00C5", false, false}, // Angstrom sign, A with ring
        {u"\u212B", u"a\u030A", false, false},
        {u"\uF900", u"\u8C48", false, false}, // a compatibility ideograph kept whole
        {u"\u2000", u"\u2002", false, false}, // en quad, en space
        // One name on HFS Plus where today's folding keeps two.
        {u"\u10A0", u"\u10D0", true, false},     // Georgian capital and small an
        {u"a\u200Db", u"ab", true, false},       // a zero-width joiner is ignored
        {u"\uFEFFab\u202A", u"ab", true, false}, // so are the byte-order mark and embeddings
        // What stays one name: composition, and case through the table.
        {u"\u00C5", u"a\u030A", true, false},
        {u"\u00E5", u"a\u030A", true, true},
        {u"\uAC00", u"\u1100\u1161", true, true}, // a Hangul syllable and its jamo
        {u"\u03A3", u"\u03C3", true, false},
        {u"\uFF21", u"\uFF41", true, false}, // fullwidth A and a
        {u"\u0130", u"i", false, false},     // capital I with dot keeps its own value
        {u"\u0131", u"i", false, false},     // as does dotless i
        {u"\u0130", u"I\u0307", true, true}, // but decomposes
    };
    for (const Row &row : rows) {
        auto hex = [](const std::u16string &text) {
            std::string out;
            char unit[8];
            for (char16_t c : text) {
                snprintf(unit, sizeof unit, " %04X", (unsigned)c);
                out += unit;
            }
            return out;
        };
        SCOPED_TRACE(hex(row.a) + " /" + hex(row.b));
        const UniChar *a = (const UniChar *)row.a.data(), *b = (const UniChar *)row.b.data();
        EXPECT_EQ(xtext::SameName(a, row.a.size(), b, row.b.size()), row.sameIgnoringCase);
        EXPECT_EQ(xtext::SameName(a, row.a.size(), b, row.b.size(), true), row.sameWithCase);
    }
    // A NUL compares as U+FFFF does, after every other unit.
    const UniChar nul[] = {'a', 0}, last[] = {'a', 0xFFFF};
    EXPECT_TRUE(xtext::SameName(nul, 2, last, 2));
}

// On-disk names and catalog names: valid UTF-8 both ways, each byte outside it as U+DC80-U+DCFF,
// and back to the same bytes; a catalog name that stands for no bytes, or for bytes that read back
// as other text, is refused.
TEST(NameKeys, NamesThatAreNotUtf8KeepTheirBytes)
{
    struct Row {
        std::string bytes;
        std::u16string units;
    } rows[] = {
        {"a\xFF", u"a\xDCFF"},
        {"a\xFE", u"a\xDCFE"},
        {"a\xEF\xBF\xBD", u"a\xFFFD"},
        {"\xC3\xA9\xC3", u"\xE9\xDCC3"},                   // a sequence cut short
        {"\xC0\xAF", u"\xDCC0\xDCAF"},                     // an overlong "/"
        {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},           // an encoded surrogate
        {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},             // a character beyond the first plane
        {"\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"}, // beyond U+10FFFF
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.bytes));
        EXPECT_EQ(xtext::NameFromBytes(row.bytes), row.units);
        std::string back;
        ASSERT_TRUE(xtext::NameToBytes((const UniChar *)row.units.data(), row.units.size(), &back));
        EXPECT_EQ(back, row.bytes);
    }
    for (const std::u16string &refused : {std::u16string(u"a\xD800"), std::u16string(u"a\xDC41"),
                                          std::u16string(u"\xDCC3\xDCA9")}) {
        std::string back;
        EXPECT_FALSE(xtext::NameToBytes((const UniChar *)refused.data(), refused.size(), &back));
    }
    // Three names that one replacement character would make one stay three, in either case.
    EXPECT_NE(xtext::NameKeyUTF8("a\xFF"), xtext::NameKeyUTF8("a\xFE"));
    EXPECT_NE(xtext::NameKeyUTF8("a\xFF"), xtext::NameKeyUTF8("a\xEF\xBF\xBD"));
    EXPECT_EQ(xtext::NameKeyUTF8("A\xFF"), xtext::NameKeyUTF8("a\xFF"));
    EXPECT_NE(xtext::NameKeyUTF8("A\xFF", true), xtext::NameKeyUTF8("a\xFF", true));
}

} // namespace
