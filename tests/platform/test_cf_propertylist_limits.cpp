// Property lists from hostile or odd input: what libplist's own fuzzing found, documents that
// hide a second document or expand, nesting a million deep, binary files whose counts, offsets
// and references lie or that share one big string thousands of times, cycles; FIFOs, devices,
// folders and unreadable files in place of a property list; binary lists past 64 KiB and 16 MiB.
#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>
#include <testkit.h>

#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

// The caller owns the result, which is null when the input is refused. The options let a test read
// the same bytes as immutable or as mutable objects.
CFPropertyListRef Parse(const std::string &bytes, CFOptionFlags options = 0)
{
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(bytes.data()),
                                  static_cast<CFIndex>(bytes.size()));
    CFPropertyListRef plist =
        CFPropertyListCreateWithData(nullptr, data, options, nullptr, nullptr);
    CFRelease(data);
    return plist;
}

std::string Write(CFPropertyListRef plist, CFPropertyListFormat format)
{
    CFDataRef data = CFPropertyListCreateData(nullptr, plist, format, 0, nullptr);
    // A refusal to write becomes an empty string. It cannot be confused with a result, because a
    // written list has at least its header.
    if (data == nullptr)
        return "";
    std::string out(reinterpret_cast<const char *>(CFDataGetBytePtr(data)),
                    static_cast<size_t>(CFDataGetLength(data)));
    CFRelease(data);
    return out;
}

void AppendBE(std::string &out, unsigned long long v, int width)
{
    // Most significant byte first: 300 in a width of 2 gives 01 2C. Bytes above the width are
    // dropped, so the caller must pick one that fits. A width above 8 would shift further than the
    // type allows.
    for (int k = width - 1; k >= 0; --k)
        out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

// A binary list of the objects' encodings, with offsets and references of the given widths.
std::string Binary(const std::vector<std::string> &objects, int offsetSize, int refSize,
                   unsigned long long top = 0)
{
    std::string b = "bplist00";
    std::vector<unsigned long long> offsets;
    for (const std::string &o : objects) {
        // Stored before the object is appended, so it is the position of its first byte. Offsets
        // follow the order of the vector, which makes an object's index in it the number that
        // references use.
        offsets.push_back(b.size());
        b += o;
    }
    unsigned long long table = b.size();
    for (unsigned long long o : offsets)
        AppendBE(b, o, offsetSize);
    // From here on come the 32 bytes of the trailer. Counted from the end, the offset width is at
    // 26, the reference width at 25, the last byte of the object count at 17, of the top object at
    // 9 and of the table offset at 1. The tests below patch and read these places by number.
    b += std::string(6, '\0');
    b.push_back(static_cast<char>(offsetSize));
    b.push_back(static_cast<char>(refSize));
    AppendBE(b, objects.size(), 8);
    AppendBE(b, top, 8);
    AppendBE(b, table, 8);
    return b;
}

// An array marker with its count, then the references.
std::string Array(const std::vector<unsigned long long> &refs, int refSize)
{
    std::string a;
    // Up to 14 entries fit in the low half of the marker. The value 15 there says that an integer
    // with the count follows: 3000 entries give AF 12 00 00 0B B8, where 12 announces four bytes.
    if (refs.size() < 15) {
        a.push_back(static_cast<char>(0xA0 | refs.size()));
    } else {
        a += "\xAF\x12";
        AppendBE(a, refs.size(), 4);
    }
    for (unsigned long long r : refs)
        AppendBE(a, r, refSize);
    return a;
}

class PropertyListLimits : public ::testing::Test
{
  protected:
    testkit::ScratchDir dir;
    testkit::LiveCounts before;
    // The counts must be back where they were when the fixture was made, so the refused inputs are
    // also checked for objects left behind.
    void TearDown() override { EXPECT_EQ(before.Describe(), ""); }
};

TEST_F(PropertyListLimits, LibplistFuzzFindingsStayRefused)
{
    std::string root = testkit::SourceDir() + "/tests/fixtures/libplist";
    int files = 0;
    for (const char *folder :
         {"bplist-crashes", "bplist-leaks", "xplist-crashes", "xplist-leaks", "oplist-crashes",
          "oplist-leaks", "jplist-crashes", "jplist-leaks"}) {
        DIR *d = opendir((root + "/" + folder).c_str());
        // A missing folder stops the test here, before readdir is given a null handle.
        ASSERT_NE(d, nullptr) << folder;
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            SCOPED_TRACE(std::string(folder) + "/" + name);
            ++files;
            std::string bytes = testkit::ReadFile(root + "/" + folder + "/" + name);
            // Each file is read twice, since mutable leaves have to be made as separate objects
            // while immutable ones may be shared.
            for (CFOptionFlags options :
                 {kCFPropertyListImmutable, kCFPropertyListMutableContainersAndLeaves}) {
                CFPropertyListRef plist = Parse(bytes, options);
                // One of them is a well-formed list of the integer limits: it reads, exactly.
                if (name == "crash-348c909a0b3532977185f551eb5d2ed04e694883") {
                    // The number checked is 2^64 - 1, which does not fit a signed 64-bit integer;
                    // read as signed it would come out as -1.
                    ASSERT_NE(plist, nullptr);
                    EXPECT_NE(Write(plist, kCFPropertyListXMLFormat_v1_0)
                                  .find("<integer>18446744073709551615</integer>"),
                              std::string::npos);
                } else {
                    EXPECT_EQ(plist, nullptr);
                }
                if (plist != nullptr)
                    CFRelease(plist);
            }
        }
        closedir(d);
    }
    // Without this, empty fixture folders would let the loops pass having tested nothing.
    EXPECT_GT(files, 60);
}

TEST_F(PropertyListLimits, HostileXMLIsReadAsExpatReadsItOrRefused)
{
    // There is no plist element and no closing tag, so this can only be refused. What counts is
    // that a million open elements are given up in an orderly way.
    std::string deep;
    for (int k = 0; k < 1000000; ++k)
        deep += "<array>";
    // Each entity repeats the one before ten times: 10, 100, then 1000 characters, 4000 in the
    // string. That is little beside the 4 million characters accepted at the end of this test, so
    // it is not the length that gets it refused.
    std::string laughs = "<!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\">"
                         "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
                         "<plist><string>&c;&c;&c;&c;</string></plist>";
    // The two rows that do give a value hide a closing sequence where it does not count, in a
    // quoted default and in a comment. A reader that merely searched for "]>" or "?>" would go on
    // from the wrong place and could find "hidden".
    const struct {
        const char *name;
        std::string bytes;
        const char *text; // the one string read, or null when refused
    } rows[] = {
        {"entity expansion", laughs, nullptr},
        {"external entity",
         "<!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><plist><string>&x;"
         "</string></plist>",
         nullptr},
        {"parameter entity",
         "<!DOCTYPE plist [<!ENTITY % p \"\">%p;]><plist><string>x</string>"
         "</plist>",
         nullptr},
        {"]> inside a quoted default of the DTD",
         "<!DOCTYPE plist [<!ATTLIST plist v CDATA \"]> string hidden ]>\">]>"
         "<plist><string>real</string></plist>",
         "real"},
        {"?> inside a comment",
         "<?xml version=\"1.0\"?><!-- ?> <plist><string>hidden</string></plist> -->"
         "<plist><string>real</string></plist>",
         "real"},
        {"a million levels", deep, nullptr},
        {"two top values", "<plist><string>a</string><string>b</string></plist>", nullptr},
        {"value inside a string", "<plist><string>a<string>b</string></string></plist>", nullptr},
        {"unknown element", "<plist><strong>a</strong></plist>", nullptr},
        {"text between values", "<plist><array>x<string>a</string></array></plist>", nullptr},
        {"key without value", "<plist><dict><key>a</key></dict></plist>", nullptr},
        {"value without key", "<plist><dict><string>a</string></dict></plist>", nullptr},
        {"key twice", "<plist><dict><key>a</key><true/><key>a</key><false/></dict></plist>",
         nullptr},
        {"no value", "<plist></plist>", nullptr},
        {"cut short", "<plist><string>a</string>", nullptr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        CFPropertyListRef plist = Parse(row.bytes);
        if (row.text == nullptr) {
            EXPECT_EQ(plist, nullptr);
        } else {
            ASSERT_NE(plist, nullptr);
            // Starts empty, so a failed conversion shows up as a mismatch and not as leftover
            // bytes.
            char text[64] = "";
            CFStringGetCString(static_cast<CFStringRef>(plist), text, sizeof text,
                               kCFStringEncodingUTF8);
            EXPECT_STREQ(text, row.text);
        }
        if (plist != nullptr)
            CFRelease(plist);
    }
    // 20 MB of "&amp;" is 4 million ampersands, read at expat's pace.
    std::string amps;
    // Four million entities of 5 bytes are 20,000,000, plus 32 for the tags around them.
    amps.reserve(20000100);
    amps = "<plist><string>";
    for (int k = 0; k < 4000000; ++k)
        amps += "&amp;";
    amps += "</string></plist>";
    CFPropertyListRef s = Parse(amps);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(CFStringGetLength(static_cast<CFStringRef>(s)), 4000000);
    // The last index is checked as well as the length, so the end of the text is known to have
    // been decoded too.
    EXPECT_EQ(CFStringGetCharacterAtIndex(static_cast<CFStringRef>(s), 3999999), '&');
    CFRelease(s);
}

TEST_F(PropertyListLimits, BinaryCountsOffsetsAndReferencesAreChecked)
{
    // The first object is A2 01 01 at offset 8, an array that names the string twice; the string
    // is at 11 and the table at 13. With the trailer that is 47 bytes.
    std::string good = Binary({Array({1, 1}, 1), "\x51x"}, 1, 1);
    // The undamaged list must be readable, or the rows built from it would be refused for some
    // reason other than the byte they change.
    CFPropertyListRef ok = Parse(good);
    ASSERT_NE(ok, nullptr);
    CFRelease(ok);
    // Works on a copy, with positions counted from the end as laid out in Binary.
    auto withTrailerByte = [&](size_t fromEnd, char value) {
        std::string b = good;
        b[b.size() - fromEnd] = value;
        return b;
    };
    // Each row has one lie. A count of 3 goes with a table of two entries, top object 2 with
    // objects 0 and 1, and a table at 127 with a file of 47 bytes. The long string claims
    // 0x7FFFFFFFFFFFFFFF bytes, so adding that to its position in signed arithmetic would
    // overflow; a bounds check has to compare with what remains.
    const struct {
        const char *name;
        std::string bytes;
    } rows[] = {
        {"offset width 0", withTrailerByte(26, 0)},
        {"offset width 9", withTrailerByte(26, 9)},
        {"reference width 0", withTrailerByte(25, 0)},
        {"more objects than the table", withTrailerByte(17, 3)},
        {"top object beyond the objects", withTrailerByte(9, 2)},
        {"table beyond the file", withTrailerByte(1, 0x7F)},
        {"offset into the trailer", Binary({Array({1}, 1), "\x51x"}, 1, 1).replace(12, 1, "\x30")},
        {"reference beyond the objects", Binary({Array({1, 7}, 1), "\x51x"}, 1, 1)},
        {"count beyond the file", Binary({"\xAF\x10\xFF", "\x51x"}, 1, 1)},
        {"string longer than the file", Binary({"\x5F\x13\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF"}, 1, 1)},
        {"array that holds itself", Binary({Array({0}, 1)}, 1, 1)},
        {"cycle through two arrays", Binary({Array({1}, 1), Array({0}, 1)}, 1, 1)},
        {"key that is not a string", Binary({"\xD1\x01\x01", "\x10\x01"}, 1, 1)},
        {"set", Binary({"\xC1\x01", "\x10\x01"}, 1, 1)},
        {"null object", Binary({"\x00"}, 1, 1)},
        {"version 01", std::string("bplist01") + good.substr(8)},
        {"cut to the magic", "bplist0"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // A refusal must not depend on the options, so each row is read both ways.
        for (CFOptionFlags options :
             {kCFPropertyListImmutable, kCFPropertyListMutableContainersAndLeaves}) {
            CFPropertyListRef plist = Parse(row.bytes, options);
            EXPECT_EQ(plist, nullptr);
            if (plist != nullptr)
                CFRelease(plist);
        }
    }
    // A million arrays each holding the next: refused, no stack overflow either way.
    const int kLevels = 1000000;
    std::string deep = "bplist00";
    std::vector<unsigned long long> offsets;
    for (int k = 0; k < kLevels; ++k) {
        offsets.push_back(deep.size());
        // Object numbers up to 999,999 fit in 3 bytes, whose limit is 16,777,215. The last array
        // briefly refers to itself, which gives its record the same form as the others until it is
        // patched below.
        deep += Array({static_cast<unsigned long long>(k + 1 < kLevels ? k + 1 : k)}, 3);
    }
    deep[offsets.back()] = '\xA0'; // the last one is empty
    // Removes the 3 reference bytes the empty array no longer has. The table offset is taken only
    // after this, because the table begins right behind that marker.
    deep.resize(offsets.back() + 1);
    unsigned long long table = deep.size();
    for (unsigned long long o : offsets)
        AppendBE(deep, o, 4);
    deep += std::string(6, '\0') + "\x04\x03";
    AppendBE(deep, kLevels, 8);
    AppendBE(deep, 0, 8);
    AppendBE(deep, table, 8);
    EXPECT_EQ(Parse(deep), nullptr);
}

TEST_F(PropertyListLimits, ASharedStringIsSharedNotCopied)
{
    // One 1 MiB string referenced 3,000 times: 1 MB of file, 3 GB if every reference were a copy.
    std::string big(1 << 20, 'x');
    std::string string = "\x5F\x12";
    AppendBE(string, big.size(), 4);
    string += big;
    std::vector<unsigned long long> refs(3000, 1);
    // Object 0 is the array and object 1 the string, so every reference is 1. Single-byte
    // references add just 3,000 bytes.
    std::string bytes = Binary({Array(refs, 1), string}, 4, 1);
    ASSERT_LT(bytes.size(), 1100000u);

    CFPropertyListRef shared = Parse(bytes);
    ASSERT_NE(shared, nullptr);
    CFArrayRef a = static_cast<CFArrayRef>(shared);
    ASSERT_EQ(CFArrayGetCount(a), 3000);
    // The same pointer at both ends of the array: one object, not two equal ones.
    EXPECT_EQ(CFArrayGetValueAtIndex(a, 0), CFArrayGetValueAtIndex(a, 2999));
    // Written back, it is shared again; XML would have to spell it out 3,000 times: refused.
    EXPECT_LT(Write(shared, kCFPropertyListBinaryFormat_v1_0).size(), bytes.size());
    // Spelled out, the text would be 3,000 times 1,048,576 bytes, over 3 GB. Write reports the
    // refusal as an empty string.
    EXPECT_EQ(Write(shared, kCFPropertyListXMLFormat_v1_0), "");
    // Mutable leaves are a copy each: past the limit on what one read may make, refused.
    EXPECT_EQ(Parse(bytes, kCFPropertyListMutableContainersAndLeaves), nullptr);
    // Copying an existing list in memory comes under the same kind of limit as reading one, so it
    // is no way round it.
    EXPECT_EQ(
        CFPropertyListCreateDeepCopy(nullptr, shared, kCFPropertyListMutableContainersAndLeaves),
        nullptr);
    CFRelease(shared);
}

TEST_F(PropertyListLimits, DeeplyNestedObjectsAreFreedWithoutRecursion)
{
    // Built by hand, deeper than any reader allows; the last release frees them all.
    CFMutableArrayRef top = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFMutableArrayRef inner = top;
    for (int k = 0; k < 1000000; ++k) {
        CFMutableArrayRef next = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        CFArrayAppendValue(inner, next);
        // The array that holds it is now the only owner, so inner stays valid just as long as top
        // does.
        CFRelease(next);
        inner = next;
    }
    // Both checks have to give up on the depth without following it down one call per level.
    EXPECT_FALSE(CFPropertyListIsValid(top, kCFPropertyListBinaryFormat_v1_0));
    EXPECT_EQ(Write(top, kCFPropertyListXMLFormat_v1_0), "");
    CFRelease(top);
}

TEST_F(PropertyListLimits, ListsPast64KiBAnd16MiBAreWrittenAndReadBack)
{
    for (size_t items : {700u, 17500u}) {
        SCOPED_TRACE(items);
        // The sizes are chosen to pass the largest offset that 2 and 3 bytes can hold, 65,535 and
        // 16,777,215.
        bool small = items == 700u;
        CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        for (size_t k = 0; k < items; ++k) {
            // The number makes each string different, so the writer cannot save space by storing
            // equal ones once, and the file really reaches its size.
            std::string path = "/Applications/Item " + std::to_string(k) + ".app" +
                               std::string(small ? 80 : 1000, 'p');
            CFStringRef s = CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
            CFArrayAppendValue(list, s);
            CFRelease(s);
        }
        std::string bytes = Write(list, kCFPropertyListBinaryFormat_v1_0);
        ASSERT_FALSE(bytes.empty());
        // 70 KiB needs offsets of 3 bytes, 17 MiB of 4.
        EXPECT_GT(bytes.size(), small ? 70u << 10 : 17u << 20);
        // The offset width stands 26 bytes from the end. It is read directly because a list with
        // an unexpected width could still read back correctly.
        EXPECT_EQ(bytes[bytes.size() - 26], small ? 3 : 4);
        CFPropertyListRef back = Parse(bytes);
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(CFEqual(back, list));
        CFRelease(back);
        CFRelease(list);
    }
}

TEST_F(PropertyListLimits, OnlyRegularFilesAreRead)
{
    testkit::WriteFile(dir / "plain.plist", "<plist><string>x</string></plist>");
    // No one ever opens the other end, so a plain blocking open for reading would hang the test
    // here.
    ASSERT_EQ(mkfifo((dir / "fifo.plist").c_str(), 0644), 0);
    // The device behind this link never reports an end, so reading until the end of the file would
    // not finish.
    ASSERT_EQ(symlink("/dev/zero", (dir / "zero.plist").c_str()), 0);
    testkit::MakeDirs(dir / "folder.plist");
    testkit::WriteFile(dir / "locked.plist", "<plist><string>x</string></plist>");
    // Takes away all permissions. The folder is opened up next so that the child, under another
    // user id, can reach the file and is stopped by the file itself.
    chmod((dir / "locked.plist").c_str(), 0);
    chmod(dir.path().c_str(), 0755);

    // Read as the installer's loader reads txt.plist: URL, data; each answers at once.
    auto load = [](const std::string &path, SInt32 *error) {
        CFStringRef s = CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
        CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, s, kCFURLPOSIXPathStyle, false);
        CFDataRef data = nullptr;
        Boolean ok =
            CFURLCreateDataAndPropertiesFromResource(nullptr, url, &data, nullptr, nullptr, error);
        // Success needs both the return value and actual data.
        bool read = ok && data != nullptr;
        if (data != nullptr)
            CFRelease(data);
        CFRelease(url);
        CFRelease(s);
        return read;
    };
    SInt32 error = 0;
    // The ordinary file shows that the loader works at all, which gives the refusals below their
    // meaning.
    EXPECT_TRUE(load(dir / "plain.plist", &error));
    for (const char *name : {"fifo.plist", "zero.plist", "folder.plist"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(load(dir / name, &error));
        EXPECT_NE(error, 0);
    }
    // Unreadable for a user who is not its owner (root reads anything).
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the user id is given up, so is the right to change the group.
        // The process needs that right to begin with; without it the child ends with 3.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        SInt32 e = 0;
        // Status 0 means refused with an access violation, 1 that the file was read, 2 that
        // another error came back. _exit skips exit handlers and destructors, so the child leaves
        // the parent's scratch folder and buffered output alone.
        _exit(load(dir / "locked.plist", &e) ? 1
                                             : (e == kCFURLResourceAccessViolationError ? 0 : 2));
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal has no exit status, so this is checked separately from the value.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
