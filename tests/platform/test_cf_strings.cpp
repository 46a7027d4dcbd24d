// CFString: conversions to and from the platform's encodings (exact or failing), Pascal and C
// buffer limits, the system encoding setting, comparison, search and formatting.
#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>
#include <testkit.h>

#include <string>

namespace
{

using testkit::Hex;

// The length is explicit. The last argument says the bytes are not an external representation with
// a byte order mark. Malformed UTF-8 gives null, and the caller releases the result.
CFStringRef FromUTF8(const std::string &text)
{
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8 *>(text.data()),
                                   static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
}

// The C-string conversion of text into encoding, or "FAIL".
std::string Encode(const std::string &utf8, CFStringEncoding encoding)
{
    CFStringRef s = FromUTF8(utf8);
    // Differs from "FAIL" so that a mistyped test string cannot pass for a refused conversion.
    if (s == nullptr)
        return "BAD INPUT";
    // Not initialised, so it is read only when the conversion reports success.
    char buffer[256];
    bool ok = CFStringGetCString(s, buffer, sizeof buffer, encoding);
    CFRelease(s);
    return ok ? Hex(buffer) : "FAIL";
}

TEST(CFStrings, EncodingTable)
{
    // The same text under several encodings shows that the encoding decides the outcome: the euro
    // sign is DB in Mac Roman, 80 in Windows Latin 1, and has no place in ISO Latin 1, where the
    // conversion must fail rather than substitute.
    struct Case {
        const char *text;
        CFStringEncoding encoding;
        const char *hex; // or FAIL
    } cases[] = {
        {"caf\xC3\xA9", kCFStringEncodingUTF8, "636166C3A9"},
        {"caf\xC3\xA9", kCFStringEncodingMacRoman, "6361668E"},
        {"caf\xC3\xA9", kCFStringEncodingISOLatin1, "636166E9"},
        {"caf\xC3\xA9", kCFStringEncodingASCII, "FAIL"},
        {"\xE2\x82\xAC", kCFStringEncodingMacRoman, "DB"},
        {"\xE2\x82\xAC", kCFStringEncodingWindowsLatin1, "80"},
        {"\xE2\x82\xAC", kCFStringEncodingISOLatin1, "FAIL"},
        {"\xE2\x84\xA2", kCFStringEncodingMacRoman, "AA"},
        {"\xE2\x84\xA2", kCFStringEncodingMacJapanese, "FE"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", kCFStringEncodingMacJapanese, "93FA967B"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", kCFStringEncodingMacChineseTrad, "A4E9A5BB"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", kCFStringEncodingMacKorean, "ECEDDCE2"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", kCFStringEncodingMacChineseSimp, "C8D5B1BE"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", kCFStringEncodingMacRoman, "FAIL"},
        {"a/b~c", kCFStringEncodingMacJapanese, "612F627E63"},
        {"\xC3\xA9", kCFStringEncodingMacJapanese, "FAIL"},
        // Mac Japanese writes the yen sign as 0x5C (and the backslash as 0x80).
        {"\xC2\xA5", kCFStringEncodingMacJapanese, "5C"},
    };
    for (const Case &c : cases) {
        // The number is added because the same text appears in several rows.
        SCOPED_TRACE(std::string(c.text) + " in encoding " + std::to_string(c.encoding));
        EXPECT_EQ(Encode(c.text, c.encoding), c.hex);
    }
}

TEST(CFStrings, DecodingIsStrict)
{
    // Malformed input must give no string at all, not a shortened or repaired one: C0 AF is an
    // overlong "/", ED A0 80 spells the surrogate D800, and E6 97 lacks its third byte. A byte
    // order mark is consumed and does not appear in the text.
    struct Case {
        const char *name;
        // A std::string with an explicit length where needed, because the UTF-16 rows contain zero
        // bytes.
        std::string bytes;
        CFStringEncoding encoding;
        const char *utf8; // null: creation fails
    } cases[] = {
        {"mac roman e acute", "caf\x8E", kCFStringEncodingMacRoman, "caf\xC3\xA9"},
        {"shift-jis pair", "\x93\xFA\x96\x7B", kCFStringEncodingMacJapanese,
         "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"mac japanese single bytes", "\xFD\xFE", kCFStringEncodingMacJapanese,
         "\xC2\xA9\xE2\x84\xA2"},
        {"lead byte without trail", "a\x93", kCFStringEncodingMacJapanese, nullptr},
        {"ascii high byte", "a\x80", kCFStringEncodingASCII, nullptr},
        {"overlong utf-8", "\xC0\xAF", kCFStringEncodingUTF8, nullptr},
        {"utf-8 surrogate", "\xED\xA0\x80", kCFStringEncodingUTF8, nullptr},
        {"cut utf-8", "ab\xE6\x97", kCFStringEncodingUTF8, nullptr},
        {"utf-8 with bom", "\xEF\xBB\xBFok", kCFStringEncodingUTF8, "ok"},
        {"utf-16 bom big-endian", std::string("\xFE\xFF\x00h\x00i", 6), kCFStringEncodingUTF16,
         "hi"},
        {"utf-16 odd length", std::string("h\x00i", 3), kCFStringEncodingUTF16LE, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CFStringRef s =
            CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8 *>(c.bytes.data()),
                                    static_cast<CFIndex>(c.bytes.size()), c.encoding, false);
        // For these rows creation itself must fail, so there is nothing to convert or release.
        if (c.utf8 == nullptr) {
            EXPECT_EQ(s, nullptr);
            continue;
        }
        ASSERT_NE(s, nullptr);
        char buffer[64];
        ASSERT_TRUE(CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8));
        EXPECT_STREQ(buffer, c.utf8);
        CFRelease(s);
    }
}

TEST(CFStrings, SystemEncodingFollowsTheSetting)
{
    // A null setting stands for the variable being unset, which must give Mac Roman.
    struct Case {
        const char *setting;
        CFStringEncoding expected;
    } cases[] = {{nullptr, kCFStringEncodingMacRoman},
                 {"macroman", kCFStringEncodingMacRoman},
                 {"macjapanese", kCFStringEncodingMacJapanese},
                 {"macchinesetrad", kCFStringEncodingMacChineseTrad},
                 {"mackorean", kCFStringEncodingMacKorean},
                 {"macchinesesimp", kCFStringEncodingMacChineseSimp}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(unset)");
        // Set anew in each turn within one process, so the encoding has to follow the variable on
        // each call: a value cached in the first turn would fail from "macjapanese" on.
        testkit::EnvSetting env("XCOD_SYSTEM_ENCODING", c.setting);
        EXPECT_EQ(CFStringGetSystemEncoding(), c.expected);
    }
}

TEST(CFStrings, JapaneseTextInTheJapaneseSystemEncoding)
{
    // Must stay alive to the end of the test, because the system encoding is asked for twice, once
    // to write and once to read back.
    testkit::EnvSetting env("XCOD_SYSTEM_ENCODING", "macjapanese");
    // "インストール" (katakana) and an ASCII path.
    CFStringRef s = FromUTF8("\xE3\x82\xA4\xE3\x83\xB3\xE3\x82\xB9\xE3\x83\x88\xE3\x83\xBC\xE3\x83"
                             "\xAB /Library");
    ASSERT_NE(s, nullptr);
    char buffer[64];
    ASSERT_TRUE(CFStringGetCString(s, buffer, sizeof buffer, CFStringGetSystemEncoding()));
    // Six katakana of two bytes and nine ASCII bytes make 21 bytes. Second bytes can fall in the
    // ASCII range, as 5B in 815B, which is "[" on its own, so the text cannot be scanned byte by
    // byte.
    EXPECT_EQ(Hex(buffer), "8343839383588367815B838B202F4C696272617279");
    // The same bytes read back as the same text.
    CFStringRef back = CFStringCreateWithCString(nullptr, buffer, CFStringGetSystemEncoding());
    EXPECT_TRUE(CFEqual(s, back));
    CFRelease(back);
    CFRelease(s);
}

TEST(CFStrings, PascalStringLimits)
{
    // A Pascal string is one length byte and then the text, with no terminator. So 63 bytes fill a
    // buffer of 64 exactly and 64 need 65. The 256-byte row has room in 300 but fails because the
    // length byte ends at 255.
    struct Case {
        const char *name;
        std::string utf8;
        CFIndex bufferSize;
        bool ok;
    } cases[] = {
        {"63 bytes into 64", std::string(63, 'a'), 64, true},
        {"64 bytes into 64", std::string(64, 'a'), 64, false},
        {"255 bytes into 256", std::string(255, 'b'), 256, true},
        {"256 bytes into 300", std::string(256, 'b'), 300, false},
        {"empty", "", 64, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CFStringRef s = FromUTF8(c.utf8);
        // As large as the largest bufferSize in the table; a longer row needs this raised too.
        unsigned char buffer[300];
        // A value no row expects as a length, so the empty string passes only if the length byte
        // is really written as 0.
        buffer[0] = 0xEE;
        EXPECT_EQ(CFStringGetPascalString(s, buffer, c.bufferSize, kCFStringEncodingMacRoman),
                  c.ok);
        if (c.ok) {
            EXPECT_EQ(buffer[0], c.utf8.size());
            // The length byte bounds the text, as no terminator follows it.
            EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer + 1), buffer[0]), c.utf8);
        }
        CFRelease(s);
    }
    // Two-byte characters count as their bytes: 31 kanji and one letter fit, 32 kanji do not.
    testkit::EnvSetting env("XCOD_SYSTEM_ENCODING", "macjapanese");
    std::string kanji;
    for (int i = 0; i < 31; ++i)
        kanji += "\xE6\x97\xA5";
    // The 31 kanji take 62 bytes; the letter makes 63, the most a Str63 holds, and another kanji
    // makes 64.
    for (auto [tail, ok] : {std::pair<const char *, bool>{"a", true}, {"\xE6\x97\xA5", false}}) {
        SCOPED_TRACE(tail);
        CFStringRef s = FromUTF8(kanji + tail);
        // Str63 is an array of 64 bytes, so sizeof counts the length byte as the function expects.
        Str63 name;
        EXPECT_EQ(CFStringGetPascalString(s, name, sizeof name, CFStringGetSystemEncoding()), ok);
        if (ok) {
            EXPECT_EQ(name[0], 63);
        }
        CFRelease(s);
    }
}

TEST(CFStrings, CStringNeedsRoomForItsTerminator)
{
    CFStringRef s = CFSTR("hello");
    // Filled with x so that anything left behind by the failed call would be seen.
    char buffer[8] = "xxxxxxx";
    // Five letters and the terminator need 6 bytes, one more than offered here.
    EXPECT_FALSE(CFStringGetCString(s, buffer, 5, kCFStringEncodingASCII));
    EXPECT_STREQ(buffer, ""); // a failed conversion leaves an empty string, never stray bytes
    EXPECT_TRUE(CFStringGetCString(s, buffer, 6, kCFStringEncodingASCII));
    EXPECT_STREQ(buffer, "hello");
    const char *direct = CFStringGetCStringPtr(s, kCFStringEncodingMacRoman);
    // The direct pointer is optional: CFStringGetCStringPtr may return null for any string, so
    // callers need the copying call as a fallback.
    if (direct != nullptr) {
        EXPECT_STREQ(direct, "hello");
    }
}

TEST(CFStrings, SurrogatePairsRoundTrip)
{
    CFStringRef s = FromUTF8("x\xF0\x9F\x98\x80y");
    ASSERT_NE(s, nullptr);
    // Lengths count UTF-16 units: x, two halves of the pair, and y make 4 for three characters.
    EXPECT_EQ(CFStringGetLength(s), 4);
    char buffer[16];
    ASSERT_TRUE(CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8));
    // The pair must come out as one four-byte sequence, not as two three-byte ones.
    EXPECT_EQ(Hex(buffer), "78F09F988079");
    EXPECT_FALSE(CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingMacRoman));
    // A lone surrogate cannot be written as UTF-8.
    UniChar lone[] = {'a', 0xD800};
    CFStringRef broken = CFStringCreateWithCharacters(nullptr, lone, 2);
    EXPECT_FALSE(CFStringGetCString(broken, buffer, sizeof buffer, kCFStringEncodingUTF8));
    CFRelease(broken);
    CFRelease(s);
}

TEST(CFStrings, GetBytesStopsOrSubstitutes)
{
    // The literal is split because "b" is a hex digit and would otherwise be taken into the escape
    // before it.
    CFStringRef s = FromUTF8("a\xE6\x97\xA5"
                             "b");
    UInt8 buffer[8];
    CFIndex used = 0;
    // A loss byte of 0 means stop at the first character that cannot be converted. The result
    // counts characters, while used counts bytes.
    EXPECT_EQ(CFStringGetBytes(s, CFRangeMake(0, 3), kCFStringEncodingASCII, 0, false, buffer,
                               sizeof buffer, &used),
              1);
    EXPECT_EQ(used, 1);
    // With a loss byte given, the kanji becomes a single "?", so all three characters are
    // consumed.
    EXPECT_EQ(CFStringGetBytes(s, CFRangeMake(0, 3), kCFStringEncodingASCII, '?', false, buffer,
                               sizeof buffer, &used),
              3);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), used), "a?b");
    // After "a" two bytes are left, and a character is written whole or not at all, so conversion
    // stops there even though UTF-8 can express it.
    EXPECT_EQ(
        CFStringGetBytes(s, CFRangeMake(0, 3), kCFStringEncodingUTF8, 0, false, buffer, 3, &used),
        1); // the kanji's three bytes do not fit after "a"
    CFRelease(s);
}

TEST(CFStrings, CompareFindAndFormat)
{
    EXPECT_EQ(CFStringCompare(CFSTR("abc"), CFSTR("ABC"), 0), kCFCompareGreaterThan);
    EXPECT_EQ(CFStringCompare(CFSTR("abc"), CFSTR("ABC"), kCFCompareCaseInsensitive),
              kCFCompareEqualTo);
    // By plain character order "file10" would come first, since "1" sorts before "9"; the option
    // compares 9 with 10 as numbers.
    EXPECT_EQ(CFStringCompare(CFSTR("file9"), CFSTR("file10"), kCFCompareNumerically),
              kCFCompareLessThan);
    EXPECT_EQ(CFStringCompare(CFSTR("ab"), CFSTR("abc"), 0), kCFCompareLessThan);

    // Searching backwards finds the last dot, at index 11, not the one at 7. The location still
    // counts from the start of the string.
    CFRange r = CFStringFind(CFSTR("archive.tar.gz"), CFSTR("."), kCFCompareBackwards);
    EXPECT_EQ(r.location, 11);
    EXPECT_EQ(CFStringFind(CFSTR("abc"), CFSTR("x"), 0).location, kCFNotFound);
    EXPECT_TRUE(CFStringHasPrefix(CFSTR("/Library/X"), CFSTR("/Library")));
    EXPECT_TRUE(CFStringHasSuffix(CFSTR("Tool.app"), CFSTR(".app")));
    // The suffix is longer than the string, which must be a plain false.
    EXPECT_FALSE(CFStringHasSuffix(CFSTR("app"), CFSTR(".app")));

    // %@ takes a CF object, and both an argument in the middle of the list and one at its end must
    // line up with the integers between them.
    CFStringRef f = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@ %02d-%02d-%02d%@"),
                                             CFSTR("report"), 14, 5, 9, CFSTR(".pdf"));
    EXPECT_TRUE(CFEqual(f, CFSTR("report 14-05-09.pdf")));
    CFRelease(f);
    // Covers C strings, width, left alignment, precision, a literal percent sign and a long; the L
    // suffix is needed to match %ld.
    CFStringRef g = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%s|%5d|%-3s|%.2f|%%|%ld"),
                                             "c", 42, "x", 1.5, 123456789L);
    EXPECT_TRUE(CFEqual(g, CFSTR("c|   42|x  |1.50|%|123456789")));
    CFRelease(g);

    // A maximum length of 0 means no limit.
    CFMutableStringRef m = CFStringCreateMutable(nullptr, 0);
    // The bytes are decoded as they are appended: 8E becomes one character, which then comes out
    // as the two bytes C3 A9 in UTF-8.
    CFStringAppendCString(m, "caf\x8E", kCFStringEncodingMacRoman);
    CFStringAppend(m, CFSTR("!"));
    char buffer[16];
    ASSERT_TRUE(CFStringGetCString(m, buffer, sizeof buffer, kCFStringEncodingUTF8));
    EXPECT_STREQ(buffer, "caf\xC3\xA9!");
    CFRelease(m);
}

} // namespace
