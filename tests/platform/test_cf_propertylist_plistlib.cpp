// The XML writer against another reader: random property lists (every kind of value, nested) are
// written by the layer and read by Python's plistlib in a child process, which must see each value
// exactly as written. A list holding a value XML cannot carry (a string with a NUL, another control
// character, a lone surrogate or a non-character; a date with a fraction of a second or outside the
// years 1 to 9999) is refused by the writer instead.
#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>
#include <testkit.h>

#include <cinttypes>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>

namespace
{

// Seconds from 1970 to 2001, the layer's epoch.
const SInt64 kFrom1970 = 978307200;
// Seconds since 2001 of the first moment of the year 1 and of the year 10000.
const double kYear1 = -63113904000.0, kYear10000 = 252423993600.0;

// Two lower-case digits for each byte, the form Python's bytes.hex() gives, so both sides' texts
// can be compared directly: 0xE9 becomes "e9". The loop variable is unsigned because a negative
// char would index before the table.
std::string Hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A random property list, built as a CF object together with the text plistlib's side prints
// for it (see kReader); `carriable` turns false at any value XML cannot carry.
class Generator
{
  public:
    // The seed fixes every draw, so a failing seed can be run again alone. The standard leaves the
    // distributions' results to the library, so another standard library may build other lists
    // from the same seed.
    explicit Generator(unsigned seed) : random_(seed) {}

    // Returns a reference the caller must release and overwrites `canon` with the matching text.
    // Containers call back in here with depth - 1 and a text of their own for each child.
    CFTypeRef Value(int depth, std::string &canon)
    {
        // Kinds 7 and 8 are the containers. At depth 0 the draw is 0 to 6, so only plain values
        // come out and the recursion ends.
        int kind = Pick(depth > 0 ? 9 : 7);
        switch (kind) {
        case 0:
            return String(canon);
        case 1: {
            SInt64 v = Integer();
            canon = "i" + std::to_string(v);
            return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
        }
        case 2: {
            double d = Real();
            // Reals are compared by their bits, not as decimal text: 0.1 is "r3fb999999999999a",
            // and 0.0 and -0.0 differ in the first digit. The reader packs its float big-endian to
            // get the same sixteen digits.
            UInt64 bits;
            std::memcpy(&bits, &d, sizeof bits);
            char text[24];
            snprintf(text, sizeof text, "r%016" PRIx64, bits);
            canon = text;
            return CFNumberCreate(nullptr, kCFNumberFloat64Type, &d);
        }
        case 3: {
            bool b = Pick(2) == 0;
            canon = b ? "T" : "F";
            // The Boolean constants are shared objects. The retain balances the release that the
            // caller makes for whatever kind it was given.
            return CFRetain(b ? kCFBooleanTrue : kCFBooleanFalse);
        }
        case 4:
            return Date(canon);
        case 5:
        case 6: {
            // The length is 0 to 39, so empty data comes up too. Two of the kinds lead here, which
            // makes data twice as likely as a date.
            std::string bytes(Pick(40), '\0');
            for (char &c : bytes)
                c = (char)Pick(256);
            canon = "x" + Hex(bytes);
            return CFDataCreate(nullptr, (const UInt8 *)bytes.data(), (CFIndex)bytes.size());
        }
        case 7: {
            CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
            canon = "[";
            for (int n = Pick(6), i = 0; i < n; i++) {
                std::string item;
                CFTypeRef v = Value(depth - 1, item);
                CFArrayAppendValue(array, v);
                // The array's callbacks retain the item, so the reference from Value is given up
                // here.
                CFRelease(v);
                canon += (i ? "," : "") + item;
            }
            canon += "]";
            return array;
        }
        default: {
            CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
                nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
            // The keys here are "s" and hex digits. Since '0' to '9' sort before 'a' to 'f', this
            // order is also the byte order of the UTF-8 the reader sorts by.
            std::map<std::string, std::string> items; // by the key's UTF-8, as the reader sorts
            for (int n = Pick(6), i = 0; i < n; i++) {
                std::string key, item;
                CFTypeRef k = String(key);
                CFTypeRef v = Value(depth - 1, item);
                // emplace keeps the first entry of a repeated key text. Setting the dictionary
                // only when it succeeds makes the dictionary keep that first value too; otherwise
                // the later one would replace it there but not in the text.
                if (items.emplace(key, item).second)
                    CFDictionarySetValue(dict, k, v);
                CFRelease(k);
                CFRelease(v);
            }
            canon = "{";
            // The text is longer than the lone "{" from the second item on, which is when a comma
            // is due.
            for (const auto &[key, item] : items)
                canon += (canon.size() > 1 ? "," : "") + key + ":" + item;
            canon += "}";
            return dict;
        }
        }
    }

    // String and Date clear this and nothing sets it again, so a Generator serves for one list
    // only.
    bool carriable = true;

  private:
    // Gives 0 to n - 1, the distribution's bounds being inclusive. n must be at least 1, as 0
    // would wrap to the largest unsigned value.
    unsigned Pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random_); }

    // Builds the string twice side by side: UTF-16 units for the CF object and UTF-8 for the
    // expected text. The UTF-8 is encoded here by hand, so the expected text does not depend on
    // the layer's own conversion.
    CFTypeRef String(std::string &canon)
    {
        std::u16string units;
        std::string utf8;
        // Appends one code point to both forms. U+1F600 leaves 0xF600 after the subtraction,
        // giving the units D83D DE00, and becomes F0 9F 98 80 in UTF-8.
        auto add = [&](char32_t cp) {
            if (cp >= 0x10000) {
                units.push_back((char16_t)(0xD800 + ((cp - 0x10000) >> 10)));
                units.push_back((char16_t)(0xDC00 + ((cp - 0x10000) & 0x3FF)));
            } else {
                units.push_back((char16_t)cp);
            }
            if (cp < 0x80) {
                utf8 += (char)cp;
            } else if (cp < 0x800) {
                utf8 += (char)(0xC0 | (cp >> 6));
                utf8 += (char)(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                utf8 += (char)(0xE0 | (cp >> 12));
                utf8 += (char)(0x80 | ((cp >> 6) & 0x3F));
                utf8 += (char)(0x80 | (cp & 0x3F));
            } else {
                utf8 += (char)(0xF0 | (cp >> 18));
                utf8 += (char)(0x80 | ((cp >> 12) & 0x3F));
                utf8 += (char)(0x80 | ((cp >> 6) & 0x3F));
                utf8 += (char)(0x80 | (cp & 0x3F));
            }
        };
        // Characters that markup gives a meaning to, or that an XML reader may change: a bare CR
        // in a file is read as LF, for example, so it survives only if the writer escapes it.
        static const char32_t kMarkup[] = {'<', '>', '&', '"', '\'', '\t', '\n', '\r', ' ', ']'};
        for (int n = Pick(12), i = 0; i < n; i++) {
            // Only 2 of 40 draws are uncarriable, so with at most 11 characters to a string a good
            // share of the lists can still be written.
            switch (Pick(40)) {
            case 0:
                // Goes into the units alone, since UTF-8 has no form for it. The text then lacks
                // it, which does not matter for a list that is expected to be refused.
                units.push_back(Pick(2) ? 0xD800 : 0xDC00); // a lone surrogate
                carriable = false;
                break;
            case 1: {
                static const char32_t kRefused[] = {0, 1, 0x1F, 0xFFFE, 0xFFFF};
                add(kRefused[Pick(5)]);
                carriable = false;
                break;
            }
            default:
                switch (Pick(5)) {
                case 0:
                    add(0x20 + Pick(0x5F));
                    break;
                case 1:
                    add(kMarkup[Pick(10)]);
                    break;
                case 2:
                    // U+00A0 to U+209F, which covers both two-byte and three-byte UTF-8.
                    add(0xA0 + Pick(0x2000));
                    break;
                case 3: {
                    char32_t cp = 0x3000 + Pick(0xA000);
                    add(cp >= 0xD800 && cp <= 0xDFFF ? cp - 0x1000 : cp);
                    break;
                }
                default:
                    // U+1F300 to U+1F5FF, each a surrogate pair in UTF-16 and four bytes in UTF-8.
                    add(0x1F300 + Pick(0x300));
                    break;
                }
            }
        }
        canon = "s" + Hex(utf8);
        // The length is passed along, so a NUL among the units does not end the string.
        return CFStringCreateWithCharacters(nullptr, (const UniChar *)units.data(),
                                            (CFIndex)units.size());
    }

    SInt64 Integer()
    {
        switch (Pick(4)) {
        case 0:
            // The cast comes before the subtraction because Pick is unsigned: 3 - 50 would wrap to
            // 4294967249 instead of giving -47.
            return (SInt64)Pick(100) - 50;
        case 1:
            return std::uniform_int_distribution<SInt64>(INT64_MIN, INT64_MAX)(random_);
        case 2:
            // A uniform draw over the whole range would practically never hit the two ends, so
            // they get a case of their own.
            return Pick(2) ? INT64_MAX : INT64_MIN;
        default:
            return std::uniform_int_distribution<SInt64>(-(1LL << 40), 1LL << 40)(random_);
        }
    }

    double Real()
    {
        switch (Pick(5)) {
        case 0: {
            static const double kSpecial[] = {0.0, -0.0, HUGE_VAL, -HUGE_VAL, 5e-324, 0.1};
            return kSpecial[Pick(6)];
        }
        case 1:
            return std::uniform_real_distribution<double>(-1e6, 1e6)(random_);
        default: {
            // Random bits reach every exponent, including subnormals, where a uniform draw would
            // stay near its upper bound. NaN is drawn again because its bits cannot be expected to
            // come back from text.
            double d;
            do {
                UInt64 bits = std::uniform_int_distribution<UInt64>()(random_);
                std::memcpy(&d, &bits, sizeof d);
            } while (std::isnan(d));
            return d;
        }
        }
    }

    CFTypeRef Date(std::string &canon)
    {
        double at;
        switch (Pick(6)) {
        case 0: // with a fraction
            // A whole second plus 0.001 to 0.999, so the fraction is never zero and the date can
            // never pass as carriable.
            at = std::floor(std::uniform_real_distribution<double>(-1e9, 1e9)(random_)) +
                 (1 + Pick(999)) / 1000.0;
            carriable = false;
            break;
        case 1: // before the year 1, or from the year 10000 on
            at = Pick(2) ? kYear1 - 1 - Pick(1000000) : kYear10000 + Pick(1000000);
            carriable = false;
            break;
        case 2: // the first or last second the XML form holds
            // 0001-01-01 00:00:00 and 9999-12-31 23:59:59, one second inside the dates of the case
            // above.
            at = Pick(2) ? kYear1 : kYear10000 - 1;
            break;
        default:
            at = (double)std::uniform_int_distribution<SInt64>((SInt64)kYear1,
                                                               (SInt64)kYear10000 - 1)(random_);
            break;
        }
        // The text counts from 1970 as the reader does: the first second of the year 1 is
        // "d-62135596800". The cast drops a fraction, which only dates that must be refused have.
        canon = "d" + std::to_string((SInt64)at + kFrom1970);
        return CFDateCreate(nullptr, at);
    }

    // All draws come from this one engine in turn, so adding, removing or reordering a draw
    // changes the lists of every seed.
    std::mt19937_64 random_;
};

// Reads every file of the folder with plistlib and prints "NAME TEXT" for each, TEXT made as the
// generator makes it (or "ERROR ..." when plistlib refuses the file).
const char *kReader = R"(
import datetime, os, plistlib, struct, sys
EPOCH = datetime.datetime(1970, 1, 1)
def text(v):
    if isinstance(v, bool): return 'T' if v else 'F'
    if isinstance(v, int): return 'i%d' % v
    if isinstance(v, float): return 'r' + struct.pack('>d', v).hex()
    if isinstance(v, str): return 's' + v.encode('utf-8').hex()
    if isinstance(v, bytes): return 'x' + v.hex()
    if isinstance(v, datetime.datetime):
        return 'd%d' % ((v - EPOCH) // datetime.timedelta(seconds=1))
    if isinstance(v, list): return '[' + ','.join(text(x) for x in v) + ']'
    if isinstance(v, dict):
        items = sorted(v.items(), key=lambda kv: kv[0].encode('utf-8'))
        return '{' + ','.join('s' + k.encode('utf-8').hex() + ':' + text(x) for k, x in items) + '}'
    return '?' + type(v).__name__
for name in sorted(os.listdir(sys.argv[1])):
    try:
        with open(os.path.join(sys.argv[1], name), 'rb') as f:
            print(name, text(plistlib.load(f, fmt=plistlib.FMT_XML)))
    except Exception as e:
        print(name, 'ERROR', type(e).__name__, str(e).replace('\n', ' '))
)";

// Writes all the lists first, then starts Python once for the whole folder and compares its lines
// by file name.
TEST(PropertyListsForPlistlib, RandomListsReadTheSameInPython)
{
    if (testkit::Run({"python3", "-c", "import plistlib"}).status != 0)
        GTEST_SKIP() << "no python3 with plistlib";
    testkit::ScratchDir dir;
    std::map<std::string, std::string> expected; // file name -> text
    int refused = 0;
    for (unsigned seed = 1; seed <= 400; seed++) {
        Generator gen(seed);
        std::string canon;
        // The depth runs from 1 to 4 with the seed: seed 4 gives 1 and seed 7 gives 4. At least 1
        // means the top value may be a container for every seed.
        CFTypeRef list = gen.Value(1 + (int)(seed % 4), canon);
        CFDataRef xml =
            CFPropertyListCreateData(nullptr, list, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
        // Checks both directions: a carriable list must be written, and one with an uncarriable
        // value anywhere in it must not.
        EXPECT_EQ(xml != nullptr, gen.carriable) << "seed " << seed << ": " << canon;
        if (xml != nullptr) {
            // The layer reads its own file back as the same list too.
            CFPropertyListRef back = CFPropertyListCreateWithData(
                nullptr, xml, kCFPropertyListImmutable, nullptr, nullptr);
            EXPECT_TRUE(back != nullptr && CFEqual(back, list)) << "seed " << seed;
            if (back != nullptr)
                CFRelease(back);
            char name[16];
            // The name must hold no space, because the reader's lines are split at the first one.
            snprintf(name, sizeof name, "%04u.plist", seed);
            testkit::WriteFile(dir / name, std::string((const char *)CFDataGetBytePtr(xml),
                                                       (size_t)CFDataGetLength(xml)));
            expected[name] = canon;
            CFRelease(xml);
        } else {
            refused++;
        }
        CFRelease(list);
    }
    // Both kinds of list came up often enough to mean something.
    EXPECT_GT(expected.size(), 100u);
    EXPECT_GT(refused, 20);

    testkit::ProcessResult python = testkit::Run({"python3", "-c", kReader, dir.path()});
    ASSERT_EQ(python.status, 0) << python.err;
    std::map<std::string, std::string> read;
    std::istringstream lines(python.out);
    for (std::string line; std::getline(lines, line);) {
        // Only the first space separates, so the spaces inside an "ERROR ..." text stay in it and
        // show up in the failure message.
        size_t space = line.find(' ');
        read[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
    }
    // Must come before the loop, where read[name] would quietly add an empty entry for a missing
    // file.
    ASSERT_EQ(read.size(), expected.size());
    for (const auto &[name, canon] : expected) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read[name], canon);
    }
}

} // namespace
