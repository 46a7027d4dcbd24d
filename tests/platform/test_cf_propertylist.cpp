// Property lists read from real files (XML in UTF-8 and UTF-16, binary) and written back; broken,
// truncated, wrongly typed and absurdly deep input gives no object, never a crash or a part.
#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>
#include <testkit.h>

#include <string>

namespace
{

// CheckSample holds the values expected from this text, including the count of eight top-level
// keys, so the two must change together. Tests also edit it by searching: the first "UTF-8" must
// be the one in the declaration, and "</plist>" must occur once.
const char kSample[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                       "<plist version=\"1.0\">\n"
                       "<dict>\n"
                       "\t<!-- a comment -->\n"
                       "\t<key>EasyInstallText</key>\n"
                       "\t<string>caf\xC3\xA9 &amp; &lt;more&gt; &#x263A;</string>\n"
                       "\t<key>Count</key>\n"
                       "\t<integer>-42</integer>\n"
                       "\t<key>Ratio</key>\n"
                       "\t<real>0.25</real>\n"
                       "\t<key>On</key>\n"
                       "\t<true/>\n"
                       "\t<key>Bytes</key>\n"
                       "\t<data>AAEC/w==</data>\n"
                       "\t<key>When</key>\n"
                       "\t<date>2001-01-02T00:00:00Z</date>\n"
                       "\t<key>PackageText</key>\n"
                       "\t<dict>\n"
                       "\t\t<key>1</key>\n"
                       "\t\t<dict><key>Name</key><string>Driver</string></dict>\n"
                       "\t</dict>\n"
                       "\t<key>List</key>\n"
                       "\t<array><string>a</string><string></string><string/></array>\n"
                       "</dict>\n"
                       "</plist>\n";

class PropertyListFiles : public ::testing::Test
{
  protected:
    testkit::ScratchDir dir;
    // Asked again in TearDown, where its description must be empty, so the tests release what they
    // parse even when the result is not looked at.
    testkit::LiveCounts before;

    void TearDown() override { EXPECT_EQ(before.Describe(), ""); }

    // Reads a file the way the installer's loader does: URL, data, parse.
    CFPropertyListRef Load(const std::string &path, CFOptionFlags options = 0)
    {
        CFStringRef s = CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
        CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, s, kCFURLPOSIXPathStyle, false);
        CFDataRef data = nullptr;
        SInt32 error = 0;
        CFPropertyListRef plist = nullptr;
        // A missing file or a folder fails here and the parser is not called, so Load gives null
        // both for what cannot be read and for what cannot be parsed.
        if (CFURLCreateDataAndPropertiesFromResource(nullptr, url, &data, nullptr, nullptr,
                                                     &error)) {
            CFStringRef why = nullptr;
            plist = CFPropertyListCreateFromXMLData(nullptr, data, options, &why);
            // The parser has to give either an object or a reason, not both and not neither. This
            // check runs for every file that Load manages to read.
            EXPECT_EQ(plist == nullptr, why != nullptr);
            CFRelease(why);
        }
        CFRelease(data);
        CFRelease(url);
        CFRelease(s);
        return plist;
    }

    // Parses bytes without going through a file. The call accepts binary lists as well as XML,
    // which the truncation and cycle tests use. The caller releases the result.
    CFPropertyListRef Parse(const std::string &bytes)
    {
        CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(bytes.data()),
                                      static_cast<CFIndex>(bytes.size()));
        CFPropertyListRef plist = CFPropertyListCreateFromXMLData(nullptr, data, 0, nullptr);
        CFRelease(data);
        return plist;
    }

    // An ASSERT that fails in here returns from this function but not from the calling test, so
    // callers go on to their own release.
    void CheckSample(CFPropertyListRef plist)
    {
        ASSERT_NE(plist, nullptr);
        ASSERT_EQ(CFGetTypeID(plist), CFDictionaryGetTypeID());
        CFDictionaryRef d = static_cast<CFDictionaryRef>(plist);
        EXPECT_EQ(CFDictionaryGetCount(d), 8);
        char text[64];
        ASSERT_TRUE(CFStringGetCString(
            static_cast<CFStringRef>(CFDictionaryGetValue(d, CFSTR("EasyInstallText"))), text,
            sizeof text, kCFStringEncodingUTF8));
        // The entities are decoded: &#x263A; becomes the character U+263A, which is E2 98 BA in
        // UTF-8.
        EXPECT_STREQ(text, "caf\xC3\xA9 & <more> \xE2\x98\xBA");
        SInt32 count = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, CFSTR("Count"))),
                         kCFNumberSInt32Type, &count);
        EXPECT_EQ(count, -42);
        double ratio = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, CFSTR("Ratio"))),
                         kCFNumberDoubleType, &ratio);
        EXPECT_EQ(ratio, 0.25);
        // Booleans are shared constants, so comparing pointers is enough.
        EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("On")), kCFBooleanTrue);
        CFDataRef bytes = static_cast<CFDataRef>(CFDictionaryGetValue(d, CFSTR("Bytes")));
        // "AAEC/w==" decodes to 00 01 02 FF: the first group gives three bytes and the padded one
        // gives the last.
        ASSERT_EQ(CFDataGetLength(bytes), 4);
        EXPECT_EQ(CFDataGetBytePtr(bytes)[3], 0xFF);
        CFDateRef when = static_cast<CFDateRef>(CFDictionaryGetValue(d, CFSTR("When")));
        // Absolute time starts at midnight UTC on 1 January 2001, so the next midnight is 86400
        // seconds.
        EXPECT_EQ(CFDateGetAbsoluteTime(when), 86400.0);
        CFDictionaryRef pkg = static_cast<CFDictionaryRef>(CFDictionaryGetValue(
            static_cast<CFDictionaryRef>(CFDictionaryGetValue(d, CFSTR("PackageText"))),
            CFSTR("1")));
        EXPECT_TRUE(CFEqual(CFDictionaryGetValue(pkg, CFSTR("Name")), CFSTR("Driver")));
        CFArrayRef list = static_cast<CFArrayRef>(CFDictionaryGetValue(d, CFSTR("List")));
        // The second and third entries are the two spellings of an empty string; neither may be
        // dropped.
        ASSERT_EQ(CFArrayGetCount(list), 3);
        EXPECT_EQ(CFStringGetLength(static_cast<CFStringRef>(CFArrayGetValueAtIndex(list, 2))), 0);
    }
};

// Writes a byte order mark and then two bytes for each UTF-16 unit. The character E9 of the sample
// becomes 00 E9 in big-endian order and E9 00 in little-endian order.
std::string ToUTF16(const std::string &utf8, bool bigEndian)
{
    CFStringRef s =
        CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8 *>(utf8.data()),
                                static_cast<CFIndex>(utf8.size()), kCFStringEncodingUTF8, false);
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (CFIndex i = 0; i < CFStringGetLength(s); ++i) {
        UniChar c = CFStringGetCharacterAtIndex(s, i);
        char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
        out.push_back(bigEndian ? hi : lo);
        out.push_back(bigEndian ? lo : hi);
    }
    CFRelease(s);
    return out;
}

// bplist00 { "a" = 1 } made by hand, byte for byte.
std::string SmallBinary()
{
    std::string b = "bplist00";
    b += std::string("\xD1\x01\x02", 3); // object 0 at 8: dictionary, key 1, value 2
    b += std::string("\x51\x61", 2);     // object 1 at 11: "a"
    b += std::string("\x10\x01", 2);     // object 2 at 13: 1
    // One byte per object: 08, 0B and 0D are the starts 8, 11 and 13 noted above. The table itself
    // starts at 15, which is the 0F at the very end.
    b += std::string("\x08\x0B\x0D", 3); // offset table at 15
    // The 32-byte trailer starts here: 6 unused bytes, 2 sizes and three 8-byte big-endian
    // numbers.
    b += std::string(6, '\0');
    b += std::string("\x01\x01", 2);           // offset and reference sizes
    // The length is needed because the text starts with zero bytes and would otherwise be taken as
    // empty.
    b += std::string("\0\0\0\0\0\0\0\x03", 8); // objects
    b += std::string(8, '\0');                 // top object
    b += std::string("\0\0\0\0\0\0\0\x0F", 8); // offset table offset
    return b;
}

TEST_F(PropertyListFiles, ReadsXMLInUTF8AndUTF16WithByteOrderMark)
{
    std::string utf16Decl = kSample;
    // The declaration has to agree with the bytes that ToUTF16 makes. Only the first match is
    // replaced, and that is the declaration's.
    utf16Decl.replace(utf16Decl.find("UTF-8"), 5, "UTF-16");
    struct Case {
        const char *name;
        std::string bytes;
    } cases[] = {{"utf-8", kSample},
                 {"utf-8 with bom", "\xEF\xBB\xBF" + std::string(kSample)},
                 {"utf-16 little-endian", ToUTF16(utf16Decl, false)},
                 {"utf-16 big-endian", ToUTF16(utf16Decl, true)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testkit::WriteFile(dir / "txt.plist", c.bytes);
        CFPropertyListRef plist = Load(dir / "txt.plist");
        CheckSample(plist);
        CFRelease(plist);
    }
}

TEST_F(PropertyListFiles, ReadsBinaryMadeElsewhereAndByItself)
{
    testkit::WriteFile(dir / "small.plist", SmallBinary());
    CFPropertyListRef small = Load(dir / "small.plist");
    ASSERT_NE(small, nullptr);
    SInt32 one = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(
                         CFDictionaryGetValue(static_cast<CFDictionaryRef>(small), CFSTR("a"))),
                     kCFNumberSInt32Type, &one);
    EXPECT_EQ(one, 1);
    CFRelease(small);

    // The second half goes full circle: XML to objects, to binary, through a file and back, and
    // the result must equal the first parse.
    CFPropertyListRef xml = Parse(kSample);
    CFErrorRef error = nullptr;
    CFDataRef binary =
        CFPropertyListCreateData(nullptr, xml, kCFPropertyListBinaryFormat_v1_0, 0, &error);
    ASSERT_NE(binary, nullptr);
    EXPECT_EQ(error, nullptr);
    std::string bytes(reinterpret_cast<const char *>(CFDataGetBytePtr(binary)),
                      CFDataGetLength(binary));
    EXPECT_EQ(bytes.compare(0, 8, "bplist00"), 0);
    testkit::WriteFile(dir / "binary.plist", bytes);
    CFPropertyListRef back = Load(dir / "binary.plist");
    CheckSample(back);
    EXPECT_TRUE(CFEqual(back, xml));
    // Starts as the wrong answer, so the check below shows that the reader really set it.
    CFPropertyListFormat format = kCFPropertyListXMLFormat_v1_0;
    CFPropertyListRef again = CFPropertyListCreateWithData(nullptr, binary, 0, &format, nullptr);
    EXPECT_EQ(format, kCFPropertyListBinaryFormat_v1_0);
    for (CFTypeRef o : {(CFTypeRef)again, (CFTypeRef)back, (CFTypeRef)binary, (CFTypeRef)xml})
        CFRelease(o);
}

TEST_F(PropertyListFiles, RefusesMalformedAndWronglyTypedXML)
{
    // Inputs that break the syntax, the dictionary's alternation of key and value, the text of a
    // typed element or the encoding. The bytes C0 AF are an overlong form of "/", which UTF-8
    // forbids, and nbsp is not among the entities that XML predefines.
    struct Case {
        const char *name;
        const char *xml;
    } cases[] = {
        {"empty", ""},
        {"not xml", "hello world"},
        {"unclosed", "<plist><dict><key>a</key><string>b</string>"},
        {"no closing plist", "<plist version=\"1.0\"><string>a</string>"},
        {"mismatched", "<plist><dict><key>a</key><string>b</dict></plist>"},
        {"key without value", "<plist><dict><key>a</key></dict></plist>"},
        {"value without key", "<plist><dict><string>b</string></dict></plist>"},
        {"integer that is text", "<plist><integer>abc</integer></plist>"},
        {"real that is text", "<plist><real>1.5x</real></plist>"},
        {"broken date", "<plist><date>yesterday</date></plist>"},
        {"broken base64", "<plist><data>a*b=</data></plist>"},
        {"unknown element", "<plist><dict><key>a</key><foo>b</foo></dict></plist>"},
        {"two values", "<plist><string>a</string><string>b</string></plist>"},
        {"junk after the end", "<plist><string>a</string></plist>junk"},
        {"unknown entity", "<plist><string>&nbsp;</string></plist>"},
        {"text in a dictionary", "<plist><dict>text</dict></plist>"},
        {"text in true", "<plist><true>yes</true></plist>"},
        {"unfinished comment", "<plist><string>a</string><!-- </plist>"},
        {"utf-16 bom then odd byte", "\xFF\xFE<"},
        {"bad utf-8 in a string", "<plist><string>\xC0\xAF</string></plist>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testkit::WriteFile(dir / "bad.plist", c.xml);
        EXPECT_EQ(Load(dir / "bad.plist"), nullptr);
    }
    // These two fail while reading, before there is anything to parse.
    EXPECT_EQ(Load(dir / "missing.plist"), nullptr);
    testkit::MakeDirs(dir / "folder.plist");
    EXPECT_EQ(Load(dir / "folder.plist"), nullptr);
}

TEST_F(PropertyListFiles, EveryTruncationOfAFileIsRefused)
{
    std::string xml = kSample;
    size_t end = xml.find("</plist>");
    // The longest piece tried is end + 6 bytes and stops after "</plis", so no piece has a
    // complete closing tag. Cutting just the final newline would leave a valid list.
    for (size_t cut = 0; cut < end + 7; ++cut) {
        SCOPED_TRACE("xml cut at " + std::to_string(cut));
        CFPropertyListRef plist = Parse(xml.substr(0, cut));
        EXPECT_EQ(plist, nullptr);
        CFRelease(plist);
    }
    CFPropertyListRef whole = Parse(xml);
    CFDataRef binary =
        CFPropertyListCreateData(nullptr, whole, kCFPropertyListBinaryFormat_v1_0, 0, nullptr);
    std::string bytes(reinterpret_cast<const char *>(CFDataGetBytePtr(binary)),
                      CFDataGetLength(binary));
    // A binary list is read from its trailer, the last 32 bytes. Any cut shifts that window onto
    // other bytes, and the reader must notice.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        SCOPED_TRACE("binary cut at " + std::to_string(cut));
        CFPropertyListRef plist = Parse(bytes.substr(0, cut));
        EXPECT_EQ(plist, nullptr);
        CFRelease(plist);
    }
    // Any single damaged byte: an object or none, never a crash.
    for (size_t at = 0; at < bytes.size(); ++at) {
        std::string damaged = bytes;
        // The mask is not zero, so the byte always changes; the "b" at the front, 62, becomes C7.
        // The outcome is not checked, since some damage still leaves a readable list, such as
        // another letter in a string.
        damaged[at] = static_cast<char>(damaged[at] ^ 0xA5);
        CFRelease(Parse(damaged));
    }
    CFRelease(binary);
    CFRelease(whole);
}

TEST_F(PropertyListFiles, DeepNestingIsRefusedBeforeParsing)
{
    // Builds depth arrays inside one another, so nested(2) is a plist element around two opening
    // and two closing array tags.
    auto nested = [](int depth) {
        std::string xml = "<plist>";
        for (int i = 0; i < depth; ++i)
            xml += "<array>";
        for (int i = 0; i < depth; ++i)
            xml += "</array>";
        return xml + "</plist>";
    };
    CFPropertyListRef ok = Parse(nested(kXcodPropertyListMaxDepth));
    ASSERT_NE(ok, nullptr);
    // The deepest list a reader gives is compared and described whole (both walk it level by
    // level, so the readers' limit is what bounds them).
    CFPropertyListRef again = Parse(nested(kXcodPropertyListMaxDepth));
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(CFEqual(ok, again));
    CFStringRef text = CFCopyDescription(ok);
    // An empty array inside others adds one opening and one closing character per level, hence
    // twice the depth.
    EXPECT_EQ(CFStringGetLength(text), 2 * kXcodPropertyListMaxDepth);
    CFRelease(text);
    CFRelease(again);
    CFRelease(ok);
    // One level more than the list accepted above, which pins the limit exactly.
    EXPECT_EQ(Parse(nested(kXcodPropertyListMaxDepth + 1)), nullptr);
    // Far deeper than the limit: a parser that recursed first and counted afterwards could run out
    // of stack.
    testkit::WriteFile(dir / "deep.plist", nested(100000));
    EXPECT_EQ(Load(dir / "deep.plist"), nullptr);

    // Binary: a chain of 100,000 arrays, each holding the next; and an array holding itself.
    const UInt32 count = 100000;
    std::string b = "bplist00";
    std::string table;
    for (UInt32 i = 0; i < count; ++i) {
        // The object's start is noted before its bytes are added. An array with one entry takes 5
        // bytes, a marker and a 4-byte reference, so object i starts at 8 + 5 * i and the last one
        // at 500003.
        UInt32 at = static_cast<UInt32>(b.size());
        for (int k = 3; k >= 0; --k)
            table.push_back(static_cast<char>((at >> (8 * k)) & 0xFF));
        if (i + 1 < count) {
            // A1 marks an array with one entry and A0 an empty one. References are 4 bytes wide
            // because numbers up to 99999 do not fit into two.
            b.push_back('\xA1');
            UInt32 next = i + 1;
            for (int k = 3; k >= 0; --k)
                b.push_back(static_cast<char>((next >> (8 * k)) & 0xFF));
        } else {
            b.push_back('\xA0');
        }
    }
    // Appends the offset table and the trailer to a body of objects. The table's position is taken
    // before it is appended, since that is where the body ends.
    auto finish = [](std::string body, const std::string &offsets, UInt32 objects) {
        UInt32 tableAt = static_cast<UInt32>(body.size());
        body += offsets;
        body += std::string(6, '\0');
        // Offsets and references are both 4 bytes wide, which has to match how the callers build
        // their table and objects.
        body += std::string("\x04\x04", 2);
        std::string n(8, '\0'), t(8, '\0');
        // Fills the low four bytes of two 8-byte big-endian fields, the lowest byte going into
        // index 7. The upper four stay zero.
        for (int k = 0; k < 4; ++k) {
            n[7 - k] = static_cast<char>((objects >> (8 * k)) & 0xFF);
            t[7 - k] = static_cast<char>((tableAt >> (8 * k)) & 0xFF);
        }
        // The eight zero bytes in the middle make object 0 the top one, the outermost array of the
        // chain.
        return body + n + std::string(8, '\0') + t;
    };
    testkit::WriteFile(dir / "deep.bplist", finish(b, table, count));
    EXPECT_EQ(Load(dir / "deep.bplist"), nullptr);
    std::string cycle = "bplist00";
    // Object 0, at offset 8, is an array whose single entry is object 0. Following it would never
    // end, so the reader has to refuse it.
    cycle += std::string("\xA1\0\0\0\0", 5);
    EXPECT_EQ(Parse(finish(cycle, std::string("\0\0\0\x08", 4), 1)), nullptr);
}

TEST_F(PropertyListFiles, MutabilityOptions)
{
    testkit::WriteFile(dir / "txt.plist", kSample);
    CFPropertyListRef fixed = Load(dir / "txt.plist", kCFPropertyListImmutable);
    // The cast lets the test try to change a list that was read as immutable. The call must have
    // no effect, so the count stays at 8.
    CFDictionarySetValue(static_cast<CFMutableDictionaryRef>(const_cast<void *>(fixed)),
                         CFSTR("New"), kCFBooleanTrue);
    EXPECT_EQ(CFDictionaryGetCount(static_cast<CFDictionaryRef>(fixed)), 8);
    // With mutable containers the same call has to work, and the new key makes nine.
    CFPropertyListRef open = Load(dir / "txt.plist", kCFPropertyListMutableContainers);
    CFDictionarySetValue(static_cast<CFMutableDictionaryRef>(const_cast<void *>(open)),
                         CFSTR("New"), kCFBooleanTrue);
    EXPECT_EQ(CFDictionaryGetCount(static_cast<CFDictionaryRef>(open)), 9);
    CFRelease(open);
    CFRelease(fixed);
}

TEST_F(PropertyListFiles, WritesXMLThatReadsBackTheSame)
{
    CFPropertyListRef original = Parse(kSample);
    CFMutableDictionaryRef copy =
        CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(original));
    CFDictionarySetValue(copy, CFSTR("AVersion"), CFSTR("2.0"));
    CFDataRef xml = CFPropertyListCreateXMLData(nullptr, copy);
    ASSERT_NE(xml, nullptr);
    std::string text(reinterpret_cast<const char *>(CFDataGetBytePtr(xml)), CFDataGetLength(xml));
    EXPECT_NE(text.find("<?xml"), std::string::npos);
    // AVersion was added last, so insertion order would not put it first. A missing AVersion fails
    // as well, because npos is not less than the position of Bytes.
    EXPECT_LT(text.find("<key>AVersion</key>"), text.find("<key>Bytes</key>")); // sorted keys

    CFStringRef path =
        CFStringCreateWithCString(nullptr, (dir / "out.plist").c_str(), kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, false);
    CFRelease(path);
    SInt32 error = 0;
    // Writes through the URL calls, so that Load below reads back a real file and not the data in
    // memory.
    ASSERT_TRUE(CFURLWriteDataAndPropertiesToResource(url, xml, nullptr, &error));
    CFPropertyListRef back = Load(dir / "out.plist");
    EXPECT_TRUE(CFEqual(back, copy));
    for (CFTypeRef o :
         {(CFTypeRef)back, (CFTypeRef)url, (CFTypeRef)xml, (CFTypeRef)copy, (CFTypeRef)original})
        CFRelease(o);
}

// XML carries dates as the Mac writes them, whole seconds of four-digit years: a date with a
// fraction, even one just below a second, or of another year, is refused there and kept by binary.
TEST_F(PropertyListFiles, XMLCarriesDatesInWholeSecondsOfFourDigitYears)
{
    // The limits are checked on both sides. Year 1 begins 730485 days before 2001, which is
    // -63113904000 seconds, and one second less falls into year 0. At the other end 252423993599
    // is the last second of 9999.
    const struct {
        double at;
        const char *xml; // null: XML refuses it
    } dates[] = {
        {10.9999999, nullptr},
        {-0.0000001, nullptr},
        {86400.25, nullptr},
        {86400.0, "<date>2001-01-02T00:00:00Z</date>"},
        {-63113904000.0, "<date>0001-01-01T00:00:00Z</date>"},
        {-63113904001.0, nullptr}, // the last second of the year 0
        {252423993599.0, "<date>9999-12-31T23:59:59Z</date>"},
        {252423993600.0, nullptr}, // the year 10000
    };
    for (const auto &date : dates) {
        SCOPED_TRACE(std::to_string(date.at));
        CFDateRef value = CFDateCreate(nullptr, date.at);
        CFDataRef xml =
            CFPropertyListCreateData(nullptr, value, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
        // The writer and the validity check are held to the same answer, so a caller that asks
        // first is not surprised by a null result.
        EXPECT_EQ(xml != nullptr, date.xml != nullptr);
        EXPECT_EQ(CFPropertyListIsValid(value, kCFPropertyListXMLFormat_v1_0), date.xml != nullptr);
        if (xml != nullptr) {
            std::string text(reinterpret_cast<const char *>(CFDataGetBytePtr(xml)),
                             static_cast<size_t>(CFDataGetLength(xml)));
            EXPECT_NE(text.find(date.xml), std::string::npos) << text;
            CFRelease(xml);
        }
        CFDataRef binary =
            CFPropertyListCreateData(nullptr, value, kCFPropertyListBinaryFormat_v1_0, 0, nullptr);
        ASSERT_NE(binary, nullptr);
        CFPropertyListRef back = CFPropertyListCreateWithData(
            nullptr, binary, kCFPropertyListImmutable, nullptr, nullptr);
        ASSERT_NE(back, nullptr);
        // Binary stores the time as a double, so exact equality is right even for 10.9999999 and
        // for the years that XML refuses.
        EXPECT_EQ(CFDateGetAbsoluteTime(static_cast<CFDateRef>(back)), date.at);
        for (CFTypeRef o : {(CFTypeRef)back, (CFTypeRef)binary, (CFTypeRef)value})
            CFRelease(o);
    }
}

TEST_F(PropertyListFiles, RefusesToWriteWhatIsNotAPropertyList)
{
    CFURLRef url =
        CFURLCreateWithFileSystemPath(nullptr, CFSTR("/tmp"), kCFURLPOSIXPathStyle, true);
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    // A URL is a proper object but not one of the property list types. It is tried first as a
    // value and then as a key.
    CFDictionarySetValue(d, CFSTR("url"), url);
    EXPECT_EQ(CFPropertyListCreateXMLData(nullptr, d), nullptr);
    EXPECT_FALSE(CFPropertyListIsValid(d, kCFPropertyListXMLFormat_v1_0));
    // Takes the bad value out first, so that the next refusal can only come from the key.
    CFDictionaryRemoveValue(d, CFSTR("url"));
    CFDictionarySetValue(d, url, CFSTR("key that is not a string"));
    EXPECT_EQ(CFPropertyListCreateXMLData(nullptr, d), nullptr);
    CFRelease(d);

    // Nested deeper than can be read back.
    CFMutableArrayRef outer = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFMutableArrayRef inner = outer;
    for (int i = 0; i < kXcodPropertyListMaxDepth + 10; ++i) {
        CFMutableArrayRef next = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        CFArrayAppendValue(inner, next);
        // The containing array keeps its entry alive, so next can be released here and still be
        // used as inner in the following round.
        CFRelease(next);
        inner = next;
    }
    // Writing such a list would produce a file that the reader's own depth limit then refuses.
    EXPECT_EQ(CFPropertyListCreateXMLData(nullptr, outer), nullptr);
    // Releases the whole chain, since each inner array is held only by the one around it.
    CFRelease(outer);
    CFRelease(url);
}

} // namespace
