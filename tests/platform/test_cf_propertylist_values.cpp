// Property-list values kept exactly through both formats (integers of the whole range, reals,
// dates of any year with fractions, strings with NUL and any UTF-16, data, UIDs), XML in the
// encodings its declaration names and UTF-16 without a mark, the old ASCII format and .strings.
#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>
#include <testkit.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

namespace
{

// Copies by length, because binary property lists contain zero bytes. The data stays the caller's
// to release.
std::string Bytes(CFDataRef data)
{
    return std::string(reinterpret_cast<const char *>(CFDataGetBytePtr(data)),
                       static_cast<size_t>(CFDataGetLength(data)));
}

// The bytes read as a property list (null when refused), with the format found.
CFPropertyListRef Parse(const std::string &bytes, CFPropertyListFormat *format = nullptr)
{
    // The data object is needed only during the parse and is released here. What is returned
    // belongs to the caller.
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(bytes.data()),
                                  static_cast<CFIndex>(bytes.size()));
    CFPropertyListRef plist = CFPropertyListCreateWithData(nullptr, data, 0, format, nullptr);
    CFRelease(data);
    return plist;
}

// The encoding of the object, or "" when the format refuses it.
std::string Write(CFPropertyListRef plist, CFPropertyListFormat format)
{
    CFErrorRef error = nullptr;
    CFDataRef data = CFPropertyListCreateData(nullptr, plist, format, 0, &error);
    // Exactly one of data and error must come back, and every call of Write checks this, including
    // those that expect a refusal.
    EXPECT_EQ(data == nullptr, error != nullptr);
    // Empty text can stand for a refusal because neither format has an empty encoding: each starts
    // with a header or markup.
    std::string out = data != nullptr ? Bytes(data) : "";
    if (data != nullptr)
        CFRelease(data);
    if (error != nullptr)
        CFRelease(error);
    return out;
}

// The length travels with the string, so a NUL or a lone surrogate gets into the CF object
// unchanged. The caller releases it.
CFStringRef Chars(std::u16string chars)
{
    return CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar *>(chars.data()),
                                        static_cast<CFIndex>(chars.size()));
}

// Gives the raw UTF-16 units, so a mismatch is seen unit by unit. For an empty string &out[0] is
// still valid and the range is empty.
std::u16string CharsOf(CFTypeRef s)
{
    std::u16string out(static_cast<size_t>(CFStringGetLength(static_cast<CFStringRef>(s))), 0);
    CFStringGetCharacters(static_cast<CFStringRef>(s),
                          CFRangeMake(0, CFStringGetLength(static_cast<CFStringRef>(s))),
                          reinterpret_cast<UniChar *>(&out[0]));
    return out;
}

// Reaches only up to 2^63-1. The rows for larger integers get theirs by parsing XML.
CFTypeRef Number(SInt64 v)
{
    return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
}

// Stored as a 64-bit float, so that Same sees a float type and compares the bits.
CFTypeRef Real(double v)
{
    return CFNumberCreate(nullptr, kCFNumberFloat64Type, &v);
}

// Wraps the element in a bare plist without a declaration. Null means the reader refused it, and
// anything else is the caller's to release.
CFTypeRef XMLValue(const std::string &element)
{
    return Parse("<plist>" + element + "</plist>");
}

// Exact equality: CFEqual, and for reals and dates the same bits (sign of zero, every digit).
bool Same(CFTypeRef a, CFTypeRef b)
{
    // A null on either side counts as different, so a key missing from a dictionary that was read
    // back fails the check instead of reaching CFEqual.
    if (a == nullptr || b == nullptr || !CFEqual(a, b))
        return false;
    // For other types both stay 0, the bytes match, and CFEqual alone has decided.
    double x = 0, y = 0;
    if (CFGetTypeID(a) == CFDateGetTypeID()) {
        x = CFDateGetAbsoluteTime(static_cast<CFDateRef>(a));
        y = CFDateGetAbsoluteTime(static_cast<CFDateRef>(b));
    } else if (CFGetTypeID(a) == CFNumberGetTypeID() &&
               CFNumberIsFloatType(static_cast<CFNumberRef>(a))) {
        CFNumberGetValue(static_cast<CFNumberRef>(a), kCFNumberFloat64Type, &x);
        CFNumberGetValue(static_cast<CFNumberRef>(b), kCFNumberFloat64Type, &y);
    }
    // Compares bytes because == calls 0.0 and -0.0 equal although their sign bits differ.
    return std::memcmp(&x, &y, sizeof x) == 0;
}

// The counts are taken when the fixture is built, ahead of the test body, and asked for
// differences after it. A test must therefore release all it creates, including a value it got
// where it expected null.
class PropertyListValues : public ::testing::Test
{
  protected:
    testkit::LiveCounts before;
    void TearDown() override { EXPECT_EQ(before.Describe(), ""); }
};

TEST_F(PropertyListValues, EveryKindRoundTripsExactlyThroughBothFormats)
{
    // Each row holds a function rather than an object, so a value is made only when the loop
    // reaches its row and is released in the same pass.
    struct Row {
        const char *name;
        std::function<CFTypeRef()> make;
        bool xml; // XML can carry it (else XML refuses to write it; binary always can): a date
                  // only in whole seconds of the years 1 to 9999
    };
    // The dates sit at the edges of what XML holds. -63113904000 is the first second of the year
    // 1; the date in 2100 is refused only for its .25. Those just before 2001 would turn into 2001
    // itself if the fraction were cut off towards zero. Integers above 2^63-1 do not fit SInt64,
    // so they come from XML.
    const Row rows[] = {
        {"integer -2^63", [] { return Number(INT64_MIN); }, true},
        {"integer 2^63-1", [] { return Number(INT64_MAX); }, true},
        {"integer 2^64-1", [] { return XMLValue("<integer>18446744073709551615</integer>"); },
         true},
        {"integer 2^63", [] { return XMLValue("<integer>9223372036854775808</integer>"); }, true},
        {"integer -1", [] { return Number(-1); }, true},
        {"integer 2^32", [] { return Number(4294967296LL); }, true},
        {"real 0.1", [] { return Real(0.1); }, true},
        {"real -0.0", [] { return Real(-0.0); }, true},
        {"real smallest subnormal", [] { return Real(5e-324); }, true},
        {"real largest", [] { return Real(1.7976931348623157e308); }, true},
        {"real infinity", [] { return Real(-HUGE_VAL); }, true},
        {"date 2001", [] { return CFDateCreate(nullptr, 0); }, true},
        {"date 1900", [] { return CFDateCreate(nullptr, -3187296000.0); }, true},
        {"date 2100 with a fraction", [] { return CFDateCreate(nullptr, 3124137600.25); }, false},
        {"date year 1", [] { return CFDateCreate(nullptr, -63113904000.0); }, true},
        {"date 5000 BC", [] { return CFDateCreate(nullptr, -220898880000.5); }, false},
        {"date year 20000", [] { return CFDateCreate(nullptr, 568116115200.0); }, false},
        {"date a tenth before 2001", [] { return CFDateCreate(nullptr, -0.1); }, false},
        {"date 1e-7 before 2001", [] { return CFDateCreate(nullptr, -1e-7); }, false},
        {"date microseconds", [] { return CFDateCreate(nullptr, 599529600.123456); }, false},
        {"date beyond text", [] { return CFDateCreate(nullptr, 1e300); }, false},
        {"string empty", [] { return Chars(u""); }, true},
        {"string markup and CR", [] { return Chars(u"<a & b>\r\n\t\u00e9\u263a"); }, true},
        {"string pair", [] { return Chars(u"\U0001F600"); }, true},
        {"string a NUL b", [] { return Chars(std::u16string(u"a\0b", 3)); }, false},
        {"string lone high surrogate", [] { return Chars(std::u16string(1, u'\xD800')); }, false},
        {"string lone low surrogate", [] { return Chars(u"x" + std::u16string(1, u'\xDC00')); },
         false},
        {"string U+FFFF", [] { return Chars(std::u16string(1, u'\xFFFF')); }, false},
        {"data every byte",
         [] {
             // Includes byte 0, which is why the size is given as 256 and not taken from a
             // terminator.
             std::string all;
             for (int b = 0; b < 256; ++b)
                 all.push_back(static_cast<char>(b));
             return CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(all.data()), 256);
         },
         true},
        {"data empty", [] { return CFDataCreate(nullptr, nullptr, 0); }, true},
        {"UID 0", [] { return _CFKeyedArchiverUIDCreate(nullptr, 0); }, true},
        {"UID 2^40", [] { return _CFKeyedArchiverUIDCreate(nullptr, 1ULL << 40); }, true},
        {"Boolean", [] { return CFRetain(kCFBooleanFalse); }, true},
        {"empty containers", [] { return XMLValue("<array><dict/><array/></array>"); }, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        CFTypeRef value = row.make();
        ASSERT_NE(value, nullptr);
        // As a dictionary value beside another key, the way preferences keep values.
        const void *keys[] = {CFSTR("v"), CFSTR("other")};
        // The dictionary's callbacks retain the value. The row's own reference lives on for the
        // comparisons and is released last.
        const void *values[] = {value, CFSTR("kept")};
        CFDictionaryRef d =
            CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                               &kCFTypeDictionaryValueCallBacks);
        for (CFPropertyListFormat format :
             {kCFPropertyListBinaryFormat_v1_0, kCFPropertyListXMLFormat_v1_0}) {
            SCOPED_TRACE(format);
            std::string bytes = Write(d, format);
            // Binary must carry every row; for XML the row says.
            bool expected = format == kCFPropertyListBinaryFormat_v1_0 || row.xml;
            EXPECT_EQ(!bytes.empty(), expected);
            // The validity check must give the same answer as the writer for each value and
            // format.
            EXPECT_EQ(CFPropertyListIsValid(d, format), expected);
            // An expected refusal ends only this format's pass. The deep copy further down still
            // runs for the row.
            if (bytes.empty())
                continue;
            // Starts as a format that is not written here, so a parse that left it untouched would
            // fail the comparison with `format`.
            CFPropertyListFormat found = kCFPropertyListOpenStepFormat;
            CFPropertyListRef back = Parse(bytes, &found);
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(found, format);
            // Same checks the value to the bit. CFEqual on the whole then covers the neighbouring
            // key as well.
            EXPECT_TRUE(
                Same(CFDictionaryGetValue(static_cast<CFDictionaryRef>(back), CFSTR("v")), value));
            EXPECT_TRUE(CFEqual(back, d));
            CFRelease(back);
        }
        // With mutable leaves the copy may have to make values anew, so exactness is checked
        // again, also for values XML refuses.
        CFPropertyListRef copy =
            CFPropertyListCreateDeepCopy(nullptr, d, kCFPropertyListMutableContainersAndLeaves);
        EXPECT_TRUE(
            Same(CFDictionaryGetValue(static_cast<CFDictionaryRef>(copy), CFSTR("v")), value));
        CFRelease(copy);
        CFRelease(d);
        CFRelease(value);
    }
}

// Tries the last integer that fits, then values just past the limits, in XML and in binary.
TEST_F(PropertyListValues, IntegersBeyond64BitsAndBadNumbersAreRefused)
{
    // 2^64-1 stays itself, and is no SInt64.
    CFTypeRef big = XMLValue("<integer>0xFFFFFFFFFFFFFFFF</integer>");
    ASSERT_NE(big, nullptr);
    SInt64 v = 0;
    // 2^64-1 has no SInt64 value, so the conversion must report failure and not hand out a wrapped
    // -1 as good.
    EXPECT_FALSE(CFNumberGetValue(static_cast<CFNumberRef>(big), kCFNumberSInt64Type, &v));
    EXPECT_NE(Write(big, kCFPropertyListXMLFormat_v1_0).find("18446744073709551615"),
              std::string::npos);
    CFRelease(big);
    // The first two are 2^64 and -2^63-1, each one step outside the range. 2001 is no leap year,
    // so its February has no 29th. The others have an empty element, a wrong separator, a missing
    // time, an hour of 24, a year that is too large, misplaced padding or text inside a Boolean.
    for (const char *bad :
         {"<integer>18446744073709551616</integer>", "<integer>-9223372036854775809</integer>",
          "<integer></integer>", "<integer>1.5</integer>", "<real>1,5</real>", "<real></real>",
          "<date>2001-02-29T00:00:00Z</date>", "<date>2001-01-01</date>",
          "<date>2001-01-01T24:00:00Z</date>", "<date>100000000000-01-01T00:00:00Z</date>",
          "<data>A=B</data>", "<true>x</true>"}) {
        SCOPED_TRACE(bad);
        CFTypeRef value = XMLValue(bad);
        EXPECT_EQ(value, nullptr);
        if (value != nullptr)
            CFRelease(value);
    }
    // A binary 16-byte integer beyond 64 bits.
    std::string b = "bplist00";
    // The low four bits give the size as a power of two: 2^4 is 16 bytes.
    b += '\x14';
    // Big-endian, with 1 in the upper eight bytes and 0 in the lower, so the value is 2^64. The
    // lengths are spelled out because a literal with NULs would otherwise stop at the first.
    b += std::string("\x00\x00\x00\x00\x00\x00\x00\x01", 8) + std::string(8, '\0');
    // The offset table: its single entry places the object at byte 8, right after the header.
    b += '\x08';
    // The trailer: one-byte offsets and references, one object, object 0 on top, and the table at
    // 0x19, which is 8 header bytes, 1 marker and 16 value bytes, 25 in all. These must be right,
    // or the parse would fail for another reason than the integer.
    b += std::string(6, '\0') + "\x01\x01" + std::string("\0\0\0\0\0\0\0\x01", 8) +
         std::string(8, '\0') + std::string("\0\0\0\0\0\0\0\x19", 8);
    EXPECT_EQ(Parse(b), nullptr);
}

TEST_F(PropertyListValues, XMLInTheEncodingItsDeclarationNames)
{
    // `text` is put in as raw bytes of the named encoding, while the markup around it is plain
    // ASCII.
    auto doc = [](const std::string &encoding, const std::string &text) {
        return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\n<plist><string>" + text +
               "</string></plist>";
    };
    // Widens each byte with a zero before or after it, which is right for ASCII only. That is why
    // the document used with it writes its accented letter as &#xE9;.
    auto utf16 = [](const std::string &ascii, bool big) {
        std::string out;
        for (char c : ascii) {
            out.push_back(big ? '\0' : c);
            out.push_back(big ? c : '\0');
        }
        return out;
    };
    // Names no encoding, so for UTF-16 without a mark the reader has only the bytes to go by: 00
    // 3C or 3C 00 for the first "<".
    std::string plain = "<?xml version=\"1.0\"?><plist><string>caf&#xE9;</string></plist>";
    // Each text holds bytes that mean something else in another encoding. In the Shift_JIS row, 93
    // FA and 96 7B are two-byte characters and B1 is a half-width one of a single byte, so three
    // characters come from five bytes.
    const struct {
        const char *name;
        std::string bytes;
        std::u16string text;
    } rows[] = {
        {"ISO-8859-1", doc("ISO-8859-1", "caf\xE9"), u"caf\u00e9"},
        {"macintosh", doc("macintosh", "caf\x8E \xA5"), u"caf\u00e9 \u2022"},
        {"Shift_JIS", doc("Shift_JIS", "\x93\xFA\x96\x7B\xB1"), u"\u65e5\u672c\uff71"},
        {"UTF-8 with a mark", "\xEF\xBB\xBF" + doc("UTF-8", "caf\xC3\xA9"), u"caf\u00e9"},
        {"UTF-16 big-endian without a mark", utf16(plain, true), u"caf\u00e9"},
        {"UTF-16 little-endian without a mark", utf16(plain, false), u"caf\u00e9"},
        {"UTF-16 with a mark", "\xFF\xFE" + utf16(plain, false), u"caf\u00e9"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        CFPropertyListFormat format = kCFPropertyListOpenStepFormat;
        CFPropertyListRef s = Parse(row.bytes, &format);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(format, kCFPropertyListXMLFormat_v1_0);
        // The root is a bare string, and its units are compared with the literal directly.
        EXPECT_EQ(CharsOf(s), row.text);
        CFRelease(s);
    }
    // A name nobody knows, and bytes that are not in the named encoding.
    EXPECT_EQ(Parse(doc("x-no-such-encoding", "a")), nullptr);
    // 0x81 begins a two-byte character, but the "<" of the closing tag follows, which cannot be
    // its second byte.
    EXPECT_EQ(Parse(doc("Shift_JIS", "\x81")), nullptr);
    EXPECT_EQ(Parse(doc("UTF-8", "\xFF")), nullptr);
}

TEST_F(PropertyListValues, OldASCIIFormatAndStringsFiles)
{
    // FF FE marks little-endian, so the low byte comes first. Like the helper of the previous
    // test, it takes ASCII only.
    auto utf16WithMark = [](const std::string &ascii) {
        std::string out = "\xFF\xFE";
        for (char c : ascii) {
            out.push_back(c);
            out.push_back('\0');
        }
        return out;
    };
    // Some expected values worked out: \101 is octal for 65, "A"; \U263a is E2 98 BA in UTF-8; <00
    // 01ff> is three bytes, AAH/ in base64. A key without a value, "OK";, stands for itself. A
    // quoted string may be the whole file, but a bare word may not.
    const struct {
        const char *name;
        std::string bytes;
        const char *xml; // the same object in XML, or null when refused
    } rows[] = {
        {"dictionary with every kind",
         "// a comment\n{ name = \"Ormel \\\"Setup\\\"\"; list = ( a, 'b c', <00 01ff>, ( ) ,); "
         "/* block */ empty = {}; path = /Library/Printers; }",
         "<dict><key>name</key><string>Ormel \"Setup\"</string><key>list</key><array>"
         "<string>a</string><string>b c</string><data>AAH/</data><array/></array>"
         "<key>empty</key><dict/><key>path</key><string>/Library/Printers</string></dict>"},
        {"escapes", "( \"\\n\\t\\101\\U263a\\\\\" )",
         "<array><string>\n\tA\xE2\x98\xBA\\</string></array>"},
        {".strings in UTF-16", utf16WithMark("/* menu */\n\"Open\" = \"Ouvrir\";\n\"OK\";\n"),
         "<dict><key>Open</key><string>Ouvrir</string><key>OK</key><string>OK</string></dict>"},
        {".strings in UTF-8", "\"caf\xC3\xA9\" = \"x\";",
         "<dict><key>caf\xC3\xA9</key><string>x</string></dict>"},
        {".strings in the system encoding", "\"caf\x8E\" = \"x\";",
         "<dict><key>caf\xC3\xA9</key><string>x</string></dict>"},
        {"quoted string alone", "\"text\"", "<string>text</string>"},
        {"bare word alone", "3", nullptr},
        {"missing semicolon", "{ a = b }", nullptr},
        {"key without value", "{ a = ; }", nullptr},
        {"unterminated string", "{ a = \"b; }", nullptr},
        {"unterminated comment", "{ a = b; } /* ", nullptr},
        {"half a byte", "<0f1>", nullptr},
        {"text after the object", "( a ) b", nullptr},
        {"key twice", "{ a = b; a = c; }", nullptr},
        {"array without commas", "( a b )", nullptr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Starts as XML, so the check for the old format passes only if the parse has set it.
        CFPropertyListFormat format = kCFPropertyListXMLFormat_v1_0;
        CFPropertyListRef plist = Parse(row.bytes, &format);
        if (row.xml == nullptr) {
            EXPECT_EQ(plist, nullptr);
            if (plist != nullptr)
                CFRelease(plist);
            continue;
        }
        ASSERT_NE(plist, nullptr);
        EXPECT_EQ(format, kCFPropertyListOpenStepFormat);
        // The expected object comes from the XML reader, so a row can fail through that reader as
        // well; a null here points to it.
        CFPropertyListRef expected = XMLValue(row.xml);
        ASSERT_NE(expected, nullptr);
        EXPECT_TRUE(CFEqual(plist, expected));
        CFRelease(expected);
        CFRelease(plist);
    }
    // The old format is read, never written.
    CFPropertyListRef d = Parse("{ a = b; }");
    // Write also checks that an error came with the refusal.
    EXPECT_EQ(Write(d, kCFPropertyListOpenStepFormat), "");
    CFRelease(d);
}

} // namespace
