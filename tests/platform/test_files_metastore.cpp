// The metadata store: double files the Mac wrote read whole (Finder information, the attributes
// of their attribute block as named forks, the resource fork), the order in which the places of
// Finder information count and the writes that keep them in step, one resource fork per file,
// the double files the layer writes against the Mac's layout field by field, the volume setting
// that keeps everything in double files, and a "._x" that is no double file staying an item.
#include "files_fixture.h"
#include "fork_bytes.h"
#include "packed_meta.h"

#include <XcodDebug/XcodMetadata.h>
#include <posix/XcodPosix.h>

#include <map>
#include <sstream>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace
{

using namespace files_test;

const char *const kLayerFinder = "user.com.apple.FinderInfo";
const char *const kAfpInfo = "user.DosStream.AFP_AfpInfo:$DATA";
const char *const kNetatalk = "user.org.netatalk.Metadata";
const char *const kLayerFork = "user.com.apple.ResourceFork";

std::string Fixture(const std::string &name)
{
    return testkit::ReadFile(testkit::SourceDir() + "/tests/fixtures/doubles/" + name);
}

UInt32 Be32(const std::string &s, size_t at)
{
    const unsigned char *p = (const unsigned char *)s.data() + at;
    return ((UInt32)p[0] << 24) | ((UInt32)p[1] << 16) | ((UInt32)p[2] << 8) | p[3];
}

UInt16 Be16(const std::string &s, size_t at)
{
    const unsigned char *p = (const unsigned char *)s.data() + at;
    return (UInt16)((p[0] << 8) | p[1]);
}

// 32 bytes of Finder information as on disk: type, creator, flags.
std::string Finder(const char type[5], const char creator[5], UInt16 flags = 0)
{
    std::string raw(32, '\0');
    memcpy(&raw[0], type, 4);
    memcpy(&raw[4], creator, 4);
    raw[8] = (char)(flags >> 8);
    raw[9] = (char)flags;
    return raw;
}

// Samba's AfpInfo record (with the NUL it keeps after it) and netatalk's header, holding `finder`.
std::string AfpInfo(const std::string &finder)
{
    std::string r("AFP\0\0\0\1\0\0\0\0\0\x80\0\0\0", 16);
    return r + finder + std::string(12, '\0') + std::string(1, '\0');
}

std::string Netatalk(const std::string &finder)
{
    // Header, three entries (dates, Finder information, comment), as netatalk lays them.
    std::string h("\0\x05\x16\x07\0\x02\0\0Netatalk        \0\x03", 26);
    auto entry = [](UInt32 id, UInt32 off, UInt32 len) {
        std::string e(12, '\0');
        for (int i = 0; i < 4; i++) {
            e[i] = (char)(id >> (24 - 8 * i));
            e[4 + i] = (char)(off >> (24 - 8 * i));
            e[8 + i] = (char)(len >> (24 - 8 * i));
        }
        return e;
    };
    h += entry(8, 62, 16) + entry(9, 78, 32) + entry(4, 110, 0);
    return h + std::string(16, '\0') + finder;
}

class MetaStore : public Volume
{
  protected:
    const HFSUniStr255 rsrc = []() {
        HFSUniStr255 name;
        FSGetResourceForkName(&name);
        return name;
    }();

    void SetX(const std::string &mac, const char *name, const std::string &value)
    {
        ASSERT_EQ(setxattr(Host(mac).c_str(), name, value.data(), value.size(), 0), 0) << name;
    }
    std::string GetX(const std::string &mac, const char *name)
    {
        char buf[8192];
        ssize_t n = getxattr(Host(mac).c_str(), name, buf, sizeof buf);
        return n < 0 ? "none" : std::string(buf, (size_t)n);
    }

    // Finder information as the layer reads it, back in the on-disk byte order.
    std::string ReadFinder(const std::string &mac)
    {
        FSRef ref = Ref(mac);
        FSCatalogInfo info;
        EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo, &info,
                                   nullptr, nullptr, nullptr),
                  noErr);
        FileInfo *fi = (FileInfo *)info.finderInfo;
        std::string raw(32, '\0');
        for (int i = 0; i < 4; i++) {
            raw[i] = (char)(fi->fileType >> (24 - 8 * i));
            raw[4 + i] = (char)(fi->fileCreator >> (24 - 8 * i));
        }
        raw[8] = (char)(fi->finderFlags >> 8);
        raw[9] = (char)fi->finderFlags;
        memcpy(&raw[10], (const char *)info.finderInfo + 10, 6); // location, folder: zero here
        memcpy(&raw[16], info.extFinderInfo, 16);
        return raw;
    }

    void WriteFinder(const std::string &mac, const char type[5], const char creator[5])
    {
        FSRef ref = Ref(mac);
        FSCatalogInfo info;
        memset(&info, 0, sizeof info);
        FileInfo *fi = (FileInfo *)info.finderInfo;
        fi->fileType = ((UInt32)type[0] << 24) | ((UInt32)type[1] << 16) | (type[2] << 8) | type[3];
        fi->fileCreator = ((UInt32)creator[0] << 24) | ((UInt32)creator[1] << 16) |
                          (creator[2] << 8) | creator[3];
        ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo, &info),
                  noErr);
    }

    // A fork by name ("" the resource fork) as the File Manager reads it; "no fork" when it
    // cannot be opened.
    std::string Fork(const std::string &mac, const std::string &name = "")
    {
        FSRef ref = Ref(mac);
        std::vector<UniChar> u = Uni(name);
        return name.empty() ? testkit::ForkBytes(ref, rsrc.length, rsrc.unicode)
                            : testkit::ForkBytes(ref, u.size(), u.data());
    }

    OSErr WriteFork(const std::string &mac, const std::string &bytes, const std::string &name = "")
    {
        FSRef ref;
        OSStatus found = FSPathMakeRef((const UInt8 *)mac.c_str(), &ref, nullptr);
        if (found != noErr)
            return (OSErr)found;
        std::vector<UniChar> u = Uni(name);
        if (!name.empty()) {
            OSErr made = FSCreateFork(&ref, u.size(), u.data());
            if (made != noErr && made != errFSForkExists)
                return made;
        }
        FSIORefNum fork;
        OSErr err = name.empty() ? FSOpenFork(&ref, rsrc.length, rsrc.unicode, fsRdWrPerm, &fork)
                                 : FSOpenFork(&ref, u.size(), u.data(), fsRdWrPerm, &fork);
        if (err != noErr)
            return err;
        err = FSWriteFork(fork, fsFromStart, 0, bytes.size(), bytes.data(), nullptr);
        if (err == noErr)
            err = FSSetForkSize(fork, fsFromStart, (SInt64)bytes.size());
        OSErr closed = FSCloseFork(fork);
        return err != noErr ? err : closed;
    }

    // Each fork FSIterateForks lists: name (the resource fork "rsrc", the data fork "data") and
    // size.
    std::vector<std::pair<std::string, SInt64>> Forks(const std::string &mac)
    {
        FSRef ref = Ref(mac);
        CatPositionRec pos;
        pos.initialize = 0;
        HFSUniStr255 name;
        SInt64 size = 0;
        std::vector<std::pair<std::string, SInt64>> out;
        while (FSIterateForks(&ref, &pos, &name, &size, nullptr) == noErr) {
            std::string n = Utf8(name);
            out.emplace_back(n.empty() ? "data" : n == "RESOURCE_FORK" ? "rsrc" : n, size);
        }
        return out;
    }

    std::vector<std::string> Listed(const std::string &mac)
    {
        FSRef folder = Ref(mac);
        FSIterator it;
        EXPECT_EQ(FSOpenIterator(&folder, kFSIterateFlat, &it), noErr);
        HFSUniStr255 names[16];
        ItemCount n = 0;
        FSGetCatalogInfoBulk(it, 16, &n, nullptr, 0, nullptr, nullptr, nullptr, names);
        FSCloseIterator(it);
        std::vector<std::string> out;
        for (ItemCount i = 0; i < n; i++)
            out.push_back(Utf8(names[i]));
        std::sort(out.begin(), out.end());
        return out;
    }

    std::string Places(const std::string &mac)
    {
        FSRef ref = Ref(mac);
        char text[1024];
        return XcodMetadataPlaces(&ref, text, sizeof text) < 0 ? "none" : std::string(text);
    }
};

// The fork bytes a fixture holds, by its header.
std::string ForkOf(const std::string &doubleFile)
{
    for (UInt32 i = 0; i < Be16(doubleFile, 24); i++) {
        size_t e = 26 + 12 * i;
        if (Be32(doubleFile, e) == 2)
            return doubleFile.substr(Be32(doubleFile, e + 4), Be32(doubleFile, e + 8));
    }
    return "";
}

TEST_F(MetaStore, DoubleFilesTheMacWroteReadWhole)
{
    struct Row {
        const char *fixture;
        std::string finder;
        std::vector<std::pair<std::string, std::string>> attrs;
    };
    const std::string tags = Fixture("with-attributes.bin").substr(188, 91);
    const Row rows[] = {
        {"plain.bin", Finder("WAVE", "PTul"), {}},
        {"with-attributes.bin",
         Finder("TEST", "SLOW", 0x0008),
         {{"com.apple.metadata:_kMDItemUserTags", tags}, {"foo:bar", "baz"}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fixture);
        const std::string mac = std::string("/Library/Test/") + row.fixture;
        testkit::WriteFile(Host(mac), "data");
        const std::string doubleFile = Fixture(row.fixture);
        testkit::WriteFile(Host("/Library/Test/._") + row.fixture, doubleFile);
        ASSERT_EQ(ForkOf(doubleFile).size(), 286u);

        EXPECT_EQ(ReadFinder(mac), row.finder);
        EXPECT_TRUE(Fork(mac) == ForkOf(doubleFile));
        std::vector<std::pair<std::string, SInt64>> forks = {{"data", 4}};
        for (const auto &a : row.attrs) {
            forks.emplace_back(a.first, (SInt64)a.second.size());
            EXPECT_TRUE(Fork(mac, a.first) == a.second) << a.first;
        }
        forks.emplace_back("rsrc", 286);
        EXPECT_EQ(Forks(mac), forks);
        FSRef ref = Ref(mac);
        FSCatalogInfo info;
        ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoRsrcSizes, &info, nullptr, nullptr, nullptr),
                  noErr);
        EXPECT_EQ(+info.rsrcLogicalSize, 286u);
    }
    EXPECT_EQ(Listed("/Library/Test"),
              (std::vector<std::string>{"plain.bin", "with-attributes.bin"}));
    EXPECT_EQ(Places("/Library/Test/with-attributes.bin"),
              "finderInfo: double file ._with-attributes.bin, entry 9\n"
              "resourceFork: double file ._with-attributes.bin, entry 2 (286 bytes)\n"
              "attributes: double file ._with-attributes.bin, attribute block (2)\n"
              "createDate: birth time\nbackupDate: none\nlocked: no\n");

    // A folder's double file carries its flags.
    testkit::MakeDirs(Host("/Library/Test/folder"));
    std::string folderDouble = Fixture("plain.bin").substr(0, 82);
    folderDouble.replace(34, 4, std::string(4, '\0')); // an empty fork
    folderDouble.replace(50, 32, std::string("\0\0\0\0\0\0\0\0\x40\0", 10) + std::string(22, '\0'));
    testkit::WriteFile(Host("/Library/Test/._folder"), folderDouble);
    FSRef folder = Ref("/Library/Test/folder");
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&folder, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr),
              noErr);
    EXPECT_EQ(((FolderInfo *)info.finderInfo)->finderFlags, 0x4000);
}

TEST_F(MetaStore, FinderInformationIsReadInAFixedOrderAndWrittenEverywhereItIs)
{
    // Each place alone, then each with those after it: the first in the order counts.
    enum { kAfp = 1, kNeta = 2, kLayer = 4, kDouble = 8 };
    const std::vector<std::pair<int, std::string>> places = {
        {kAfp, "AFPI"}, {kNeta, "NETA"}, {kLayer, "LAYR"}, {kDouble, "DOUB"}};
    int row = 0;
    for (int set = 1; set < 16; set++) {
        const std::string leaf = "f" + std::to_string(row++);
        const std::string mac = "/Library/Test/" + leaf;
        testkit::WriteFile(Host(mac), "x");
        std::string expected;
        for (const auto &p : places) {
            if (!(set & p.first))
                continue;
            std::string raw = Finder(p.second.c_str(), "ttxt");
            if (expected.empty())
                expected = raw;
            if (p.first == kAfp)
                SetX(mac, kAfpInfo, AfpInfo(raw));
            if (p.first == kNeta)
                SetX(mac, kNetatalk, Netatalk(raw));
            if (p.first == kLayer)
                SetX(mac, kLayerFinder, raw);
            if (p.first == kDouble) {
                std::string d = Fixture("plain.bin");
                d.replace(50, 32, raw);
                testkit::WriteFile(Host("/Library/Test/._" + leaf), d);
            }
        }
        SCOPED_TRACE(set);
        EXPECT_EQ(ReadFinder(mac).substr(0, 8), expected.substr(0, 8));

        // Written, every place that held some holds the new value, and the layer reads it.
        WriteFinder(mac, "NEWT", "newc");
        const std::string now = Finder("NEWT", "newc");
        EXPECT_EQ(ReadFinder(mac), now);
        // The layer's own: its attribute of earlier versions where it held some, else the packed
        // value; never both.
        EXPECT_EQ(GetX(mac, kLayerFinder), (set & kLayer) ? now : "none");
        EXPECT_EQ(testkit::PackedPiece(Host(mac), "finder"), (set & kLayer) ? "none" : now);
        if (set & kAfp) {
            EXPECT_EQ(GetX(mac, kAfpInfo), AfpInfo(now));
        }
        if (set & kNeta) {
            EXPECT_EQ(GetX(mac, kNetatalk), Netatalk(now));
        }
        if (set & kDouble) {
            std::string d = testkit::ReadFile(Host("/Library/Test/._" + leaf));
            EXPECT_EQ(d.substr(50, 32), now);
            EXPECT_TRUE(ForkOf(d) == ForkOf(Fixture("plain.bin"))) << "the fork is untouched";
        }
    }
    // A Samba record that is no AfpInfo (another magic) is passed over.
    testkit::WriteFile(Host("/Library/Test/bad"), "x");
    SetX("/Library/Test/bad", kAfpInfo, std::string(61, 'z'));
    SetX("/Library/Test/bad", kLayerFinder, Finder("LAYR", "ttxt"));
    EXPECT_EQ(ReadFinder("/Library/Test/bad").substr(0, 4), "LAYR");
}

TEST_F(MetaStore, AFileHasOneResourceForkTheOneWrittenLast)
{
    // The layer's attribute, then a double file written later (as Samba writes a client's fork).
    testkit::WriteFile(Host("/Library/Test/f"), "x");
    ASSERT_EQ(WriteFork("/Library/Test/f", "old bytes"), noErr);
    ASSERT_EQ(GetX("/Library/Test/f", kLayerFork), "old bytes");
    usleep(20000); // the double file written later
    std::string d = Fixture("plain.bin");
    testkit::WriteFile(Host("/Library/Test/._f"), d);
    EXPECT_TRUE(Fork("/Library/Test/f") == ForkOf(d));
    EXPECT_EQ(Forks("/Library/Test/f").back(), (std::pair<std::string, SInt64>{"rsrc", 286}));
    FSRef ref = Ref("/Library/Test/f");
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoRsrcSizes, &info, nullptr, nullptr, nullptr), noErr);
    EXPECT_EQ(+info.rsrcLogicalSize, 286u);
    // The next write leaves only the double file's.
    ASSERT_EQ(WriteFork("/Library/Test/f", "new bytes"), noErr);
    EXPECT_EQ(GetX("/Library/Test/f", kLayerFork), "none");
    EXPECT_EQ(ForkOf(testkit::ReadFile(Host("/Library/Test/._f"))), "new bytes");
    EXPECT_EQ(Fork("/Library/Test/f"), "new bytes");

    // The other way: the attribute written after the double file counts, and a write empties the
    // double file's fork (its Finder information stays).
    testkit::WriteFile(Host("/Library/Test/g"), "x");
    testkit::WriteFile(Host("/Library/Test/._g"), d);
    usleep(250000); // past the time the double file's writer is given to settle
    SetX("/Library/Test/g", kLayerFork, "attribute bytes");
    EXPECT_EQ(Fork("/Library/Test/g"), "attribute bytes");
    ASSERT_EQ(WriteFork("/Library/Test/g", "written"), noErr);
    EXPECT_EQ(GetX("/Library/Test/g", kLayerFork), "written");
    std::string left = testkit::ReadFile(Host("/Library/Test/._g"));
    EXPECT_EQ(ForkOf(left), "");
    EXPECT_EQ(left.substr(50, 32), d.substr(50, 32));
    EXPECT_EQ(Fork("/Library/Test/g"), "written");
}

TEST_F(MetaStore, DoubleFilesTheLayerWritesHaveTheMacsLayout)
{
    // Every fork and the Finder information in the double file: the layer's own double files of
    // the two fixtures' contents are the fixtures, byte for byte.
    testkit::EnvSetting doubles("XCOD_DOUBLE_FILES", "1");
    struct Row {
        const char *fixture;
        std::string finder;
        std::vector<std::pair<std::string, std::string>> attrs;
    };
    const std::string mac = Fixture("with-attributes.bin");
    const Row rows[] = {
        {"plain.bin", Finder("WAVE", "PTul"), {}},
        {"with-attributes.bin",
         Finder("TEST", "SLOW", 0x0008),
         {{"com.apple.metadata:_kMDItemUserTags", mac.substr(188, 91)}, {"foo:bar", "baz"}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fixture);
        const std::string path = std::string("/Library/Test/") + row.fixture;
        const std::string expected = Fixture(row.fixture);
        testkit::WriteFile(Host(path), "data");
        WriteFinder(path, row.finder.substr(0, 4).c_str(), row.finder.substr(4, 4).c_str());
        if (row.finder[9] != 0) {
            FSRef ref = Ref(path);
            FSCatalogInfo info;
            ASSERT_EQ(
                FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr),
                noErr);
            ((FileInfo *)info.finderInfo)->finderFlags = (UInt8)row.finder[9];
            ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), noErr);
        }
        for (const auto &a : row.attrs)
            ASSERT_EQ(WriteFork(path, a.second, a.first), noErr);
        ASSERT_EQ(WriteFork(path, ForkOf(expected)), noErr);
        std::string written = testkit::ReadFile(Host("/Library/Test/._") + row.fixture);
        ASSERT_EQ(written.size(), expected.size());
        // Field by field: header, entries, Finder information, then the attribute block.
        EXPECT_EQ(written.substr(0, 26), expected.substr(0, 26));
        for (size_t e = 26; e < 50; e += 4)
            EXPECT_EQ(Be32(written, e), Be32(expected, e)) << "entry field at " << e;
        EXPECT_EQ(written.substr(50, 32), expected.substr(50, 32));
        if (!row.attrs.empty()) {
            for (size_t at = 84; at < 120; at += 4)
                EXPECT_EQ(Be32(written, at), Be32(expected, at)) << "attribute header at " << at;
            EXPECT_EQ(written.substr(120, 67), expected.substr(120, 67)) << "attribute entries";
            EXPECT_EQ(written[187], '\0') << "the last entry's padding";
            EXPECT_EQ(written.substr(188, 94), expected.substr(188, 94)) << "values";
        }
        // The rest is the same, but for the padding byte the Mac left unwiped.
        std::string same = expected;
        if (!row.attrs.empty())
            same[187] = '\0';
        EXPECT_TRUE(written == same);
        // Nothing is kept in the layer's attributes.
        EXPECT_EQ(GetX(path, kLayerFinder), "none");
        EXPECT_EQ(testkit::PackedPiece(Host(path), "finder"), "none");
        EXPECT_EQ(GetX(path, kLayerFork), "none");
        EXPECT_EQ(ReadFinder(path), row.finder);
    }

    // Without the setting: a fork too large for the attributes goes to a double file of the
    // Mac's plain layout; an attribute added later moves the fork in place to 3,810.
    unsetenv("XCOD_DOUBLE_FILES");
    testkit::WriteFile(Host("/Library/Test/big"), "data");
    WriteFinder("/Library/Test/big", "BIGT", "bigc");
    const std::string big(300000, 'b');
    ASSERT_EQ(WriteFork("/Library/Test/big", big), noErr);
    std::string d = testkit::ReadFile(Host("/Library/Test/._big"));
    EXPECT_EQ(d.substr(0, 26), Fixture("plain.bin").substr(0, 26));
    EXPECT_EQ(Be32(d, 26), 2u);
    EXPECT_EQ(Be32(d, 30), 82u);
    EXPECT_EQ(Be32(d, 34), big.size());
    EXPECT_EQ(Be32(d, 38), 9u);
    EXPECT_EQ(Be32(d, 42), 50u);
    EXPECT_EQ(Be32(d, 46), 32u);
    EXPECT_EQ(d.substr(50, 32), Finder("BIGT", "bigc"));
    // The fork held open meanwhile keeps reading and writing its bytes where they went.
    FSRef ref = Ref("/Library/Test/big");
    FSIORefNum open;
    ASSERT_EQ(FSOpenFork(&ref, rsrc.length, rsrc.unicode, fsRdWrPerm, &open), noErr);
    ASSERT_EQ(WriteFork("/Library/Test/big", "baz", "foo:bar"), noErr);
    ASSERT_EQ(FSWriteFork(open, fsFromStart, 0, 3, "BIG", nullptr), noErr);
    ASSERT_EQ(FSCloseFork(open), noErr);
    d = testkit::ReadFile(Host("/Library/Test/._big"));
    EXPECT_EQ(Be32(d, 26), 9u);
    EXPECT_EQ(Be32(d, 34), 3760u);
    EXPECT_EQ(Be32(d, 42), 3810u);
    EXPECT_EQ(d.size(), 3810u + big.size());
    EXPECT_EQ(d.substr(84, 4), "ATTR");
    EXPECT_TRUE(Fork("/Library/Test/big") == "BIG" + big.substr(3));
    EXPECT_EQ(Fork("/Library/Test/big", "foo:bar"), "baz");
    // Taken away again: the plain layout, the fork back at 82.
    FSRef again = Ref("/Library/Test/big");
    std::vector<UniChar> name = Uni("foo:bar");
    ASSERT_EQ(FSDeleteFork(&again, name.size(), name.data()), noErr);
    d = testkit::ReadFile(Host("/Library/Test/._big"));
    EXPECT_EQ(Be32(d, 30), 82u);
    EXPECT_EQ(d.size(), 82u + big.size());
    EXPECT_TRUE(Fork("/Library/Test/big") == "BIG" + big.substr(3));
    EXPECT_EQ(Fork("/Library/Test/big", "foo:bar"), "no fork");
}

TEST_F(MetaStore, WithDoubleFilesWantedSmallForksAndFinderInformationGoThere)
{
    testkit::EnvSetting doubles("XCOD_DOUBLE_FILES", "1");
    // Finder information alone: a double file with an empty fork.
    testkit::WriteFile(Host("/Library/Test/a"), "x");
    WriteFinder("/Library/Test/a", "TEXT", "ttxt");
    std::string d = testkit::ReadFile(Host("/Library/Test/._a"));
    EXPECT_EQ(d.size(), 82u);
    EXPECT_EQ(d.substr(50, 8), "TEXTttxt");
    EXPECT_EQ(ReadFinder("/Library/Test/a").substr(0, 8), "TEXTttxt");
    // A fork of every size, among them the empty one made by FSCreateFork.
    for (size_t size : {0, 1, 100, 3000, 70000}) {
        SCOPED_TRACE(size);
        const std::string leaf = "s" + std::to_string(size);
        testkit::WriteFile(Host("/Library/Test/" + leaf), "x");
        FSRef ref = Ref("/Library/Test/" + leaf);
        ASSERT_EQ(FSCreateFork(&ref, rsrc.length, rsrc.unicode), noErr);
        const std::string bytes(size, 'r');
        ASSERT_EQ(WriteFork("/Library/Test/" + leaf, bytes), noErr);
        EXPECT_EQ(GetX("/Library/Test/" + leaf, kLayerFork), "none");
        EXPECT_TRUE(ForkOf(testkit::ReadFile(Host("/Library/Test/._" + leaf))) == bytes);
        EXPECT_TRUE(Fork("/Library/Test/" + leaf) == bytes);
    }
    // A file the layer had kept in its attributes moves there at its next write.
    unsetenv("XCOD_DOUBLE_FILES");
    testkit::WriteFile(Host("/Library/Test/b"), "x");
    WriteFinder("/Library/Test/b", "OLDT", "oldc");
    ASSERT_EQ(WriteFork("/Library/Test/b", "small"), noErr);
    setenv("XCOD_DOUBLE_FILES", "1", 1);
    ASSERT_EQ(WriteFork("/Library/Test/b", "small too"), noErr);
    WriteFinder("/Library/Test/b", "NEWT", "newc");
    EXPECT_EQ(GetX("/Library/Test/b", kLayerFork), "none");
    EXPECT_EQ(GetX("/Library/Test/b", kLayerFinder), "none");
    EXPECT_EQ(testkit::PackedPiece(Host("/Library/Test/b"), "finder"), "none");
    d = testkit::ReadFile(Host("/Library/Test/._b"));
    EXPECT_EQ(ForkOf(d), "small too");
    EXPECT_EQ(d.substr(50, 8), "NEWTnewc");
    const std::string places = "finderInfo: double file ._b, entry 9\n"
                               "resourceFork: double file ._b, entry 2 (9 bytes)\n";
    EXPECT_EQ(Places("/Library/Test/b").substr(0, places.size()), places);

    // Where the name holds an item of its own, the attributes keep both, and the item stays.
    testkit::WriteFile(Host("/Library/Test/c"), "x");
    testkit::WriteFile(Host("/Library/Test/._c"), "mine");
    WriteFinder("/Library/Test/c", "TEXT", "ttxt");
    ASSERT_EQ(WriteFork("/Library/Test/c", "small"), noErr);
    EXPECT_EQ(testkit::ReadFile(Host("/Library/Test/._c")), "mine");
    EXPECT_EQ(GetX("/Library/Test/c", kLayerFork), "small");
    EXPECT_EQ(ReadFinder("/Library/Test/c").substr(0, 8), "TEXTttxt");
}

TEST_F(MetaStore, ADotUnderscoreNameThatIsNoDoubleFileIsAnItem)
{
    // Not a double file: too short, another magic, an entry past the end, a folder, a link.
    std::string pastEnd = Fixture("plain.bin");
    pastEnd[35] = '\x7f'; // the fork's length
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"short", "._"}, {"magic", std::string(400, 'm')}, {"past", pastEnd}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.first);
        testkit::WriteFile(Host("/Library/Test/" + row.first), "item");
        testkit::WriteFile(Host("/Library/Test/._" + row.first), row.second);
        EXPECT_EQ(Fork("/Library/Test/" + row.first), "");
    }
    testkit::WriteFile(Host("/Library/Test/dir"), "item");
    testkit::MakeDirs(Host("/Library/Test/._dir"));
    testkit::WriteFile(Host("/Library/Test/lnk"), "item");
    ASSERT_EQ(symlink("lnk", Host("/Library/Test/._lnk").c_str()), 0);
    EXPECT_EQ(Listed("/Library/Test"),
              (std::vector<std::string>{"._dir", "._lnk", "._magic", "._past", "._short", "dir",
                                        "lnk", "magic", "past", "short"}));
    // Renamed, moved and deleted, the file leaves the user's own file where it was.
    FSRef f = Ref("/Library/Test/short");
    std::vector<UniChar> renamed = Uni("renamed");
    ASSERT_EQ(FSRenameUnicode(&f, renamed.size(), renamed.data(), kTextEncodingUnknown, &f), noErr);
    EXPECT_EQ(testkit::ReadFile(Host("/Library/Test/._short")), "._");
    EXPECT_FALSE(testkit::Exists(Host("/Library/Test/._renamed")));
    ASSERT_EQ(FSDeleteObject(&f), noErr);
    EXPECT_EQ(testkit::ReadFile(Host("/Library/Test/._short")), "._");
    ASSERT_EQ(XPUnlink("/Library/Test/magic"), 0);
    EXPECT_TRUE(testkit::Exists(Host("/Library/Test/._magic")));
    ASSERT_EQ(XPRename("/Library/Test/past", "/Library/Test/moved"), 0);
    EXPECT_TRUE(testkit::Exists(Host("/Library/Test/._past")));
    // A valid double file moving onto the user's own item does not replace it.
    testkit::WriteFile(Host("/Library/Test/v"), "x");
    testkit::WriteFile(Host("/Library/Test/._v"), Fixture("plain.bin"));
    testkit::WriteFile(Host("/Library/Test/._w"), "mine");
    ASSERT_EQ(XPRename("/Library/Test/v", "/Library/Test/w"), 0);
    EXPECT_EQ(testkit::ReadFile(Host("/Library/Test/._w")), "mine");
    // Its own item, deleted by name, is deleted alone.
    FSRef own = Ref("/Library/Test/._dir");
    ASSERT_EQ(FSDeleteObject(&own), noErr);
    EXPECT_TRUE(testkit::Exists(Host("/Library/Test/dir")));
}

TEST_F(MetaStore, AnUnprivilegedUserWritesTheDoubleFilesOfTheFilesTheyMayWrite)
{
    if (!testkit::CanDropPrivileges())
        GTEST_SKIP() << "needs root to drop to another user";
    const unsigned user = 65534;
    ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(Host("/Library/Test").c_str(), 0777), 0);
    // One file of the user's, one of root's that the user may only read, both with a Mac's double
    // file (the user's own double file too).
    for (const char *leaf : {"mine", "theirs"}) {
        testkit::WriteFile(Host(std::string("/Library/Test/") + leaf), "data");
        testkit::WriteFile(Host(std::string("/Library/Test/._") + leaf),
                           Fixture("with-attributes.bin"));
    }
    for (const char *path : {"/Library/Test/mine", "/Library/Test/._mine"})
        ASSERT_EQ(chown(Host(path).c_str(), user, user), 0);
    for (const char *path : {"/Library/Test/theirs", "/Library/Test/._theirs"})
        ASSERT_EQ(chmod(Host(path).c_str(), 0644), 0);
    std::string got = testkit::AsUser(
        [&]() {
            std::string out;
            for (const char *leaf : {"mine", "theirs"}) {
                std::string mac = std::string("/Library/Test/") + leaf;
                out += std::string(leaf) + ": " + std::to_string(WriteFork(mac, "qux", "foo:bar"));
                out += " " + Fork(mac, "foo:bar");
                out += " " + std::to_string(WriteFork(mac, "new"));
                out += " " + std::to_string(Fork(mac).size()) + "; ";
            }
            return out;
        },
        user);
    // The user's own: both written (the fork moves into the double file, which Samba serves);
    // root's: refused, read as it was.
    EXPECT_EQ(got, "mine: 0 qux 0 3; theirs: -5000 baz -5000 286; ");
    EXPECT_TRUE(testkit::ReadFile(Host("/Library/Test/._theirs")) ==
                Fixture("with-attributes.bin"));
}

// Each Linux call of each kind that `op` makes fails in turn (EIO; ENOSPC for the calls that
// write or make room), each time from a fresh `setup`; `check` judges every run by its answer.
template <typename Setup, typename Op, typename Check> void Sweep(Setup setup, Op op, Check check)
{
    static const char *const kCalls[] = {
        "openat",        "close",       "statx",    "getxattrat", "setxattrat",
        "removexattrat", "listxattrat", "getxattr", "setxattr",   "removexattr",
        "listxattr",     "pread",       "pwrite",   "renameat2",  "unlinkat",
        "fdatasync",     "ftruncate",   "fchownat", "fchmodat",   "getdents64"};
    std::map<std::string, unsigned long> counts;
    setup();
    for (const char *c : kCalls)
        counts[c] = XcodSysCallCount(c);
    ASSERT_EQ(op(), noErr);
    check(noErr);
    for (const char *c : kCalls)
        counts[c] = XcodSysCallCount(c) - counts[c];
    for (const auto &kv : counts) {
        bool writes = kv.first == "pwrite" || kv.first == "setxattrat" || kv.first == "setxattr" ||
                      kv.first == "ftruncate";
        for (unsigned long nth = 1; nth <= kv.second; nth++) {
            SCOPED_TRACE(kv.first + " #" + std::to_string(nth));
            setup();
            ASSERT_EQ(XcodSysFailNth(kv.first.c_str(), (int)nth, writes ? ENOSPC : EIO), 0);
            OSErr err = op();
            XcodSysFailClear();
            check(err);
        }
    }
}

TEST_F(MetaStore, WritesOfTheDoubleFilesFailWhole)
{
    const std::string big(70000, 'b'), tmp = Host("/Library/Test/sweep");
    auto items = [&] {
        std::vector<std::string> names;
        std::string out = testkit::Run({"ls", "-A", tmp}).out;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            names.push_back(line);
        return names;
    };
    auto fresh = [&] {
        testkit::Run({"rm", "-rf", tmp});
        testkit::MakeDirs(tmp);
        testkit::WriteFile(tmp + "/f", "data");
    };
    const std::vector<std::string> both = {"._f", "f"};

    // An attribute that moves a large fork: the double file is replaced whole or not at all.
    Sweep(
        [&] {
            fresh();
            ASSERT_EQ(WriteFork("/Library/Test/sweep/f", big), noErr);
        },
        [&] { return WriteFork("/Library/Test/sweep/f", "baz", "foo:bar"); },
        [&](OSErr err) {
            EXPECT_EQ(items(), both) << "no temporary file is left";
            EXPECT_TRUE(Fork("/Library/Test/sweep/f") == big);
            std::string named = Fork("/Library/Test/sweep/f", "foo:bar");
            if (err == noErr)
                EXPECT_EQ(named, "baz");
            else // (a close that failed after the write answers its error)
                EXPECT_TRUE(named == "no fork" || named == "" || named == "baz") << named;
        });

    // Finder information kept in step in every place that holds some: Samba's and netatalk's
    // first, so that a failed write leaves what is read old or new, never answered done.
    const std::string mac = "/Library/Test/sweep/f", old = Finder("OLDT", "oldc");
    Sweep(
        [&] {
            fresh();
            SetX(mac, kAfpInfo, AfpInfo(old));
            SetX(mac, kNetatalk, Netatalk(old));
            SetX(mac, kLayerFinder, old);
            std::string d = Fixture("plain.bin");
            d.replace(50, 32, old);
            testkit::WriteFile(tmp + "/._f", d);
        },
        [&] {
            FSRef ref;
            OSStatus found = FSPathMakeRef((const UInt8 *)mac.c_str(), &ref, nullptr);
            if (found != noErr)
                return (OSErr)found;
            FSCatalogInfo info;
            memset(&info, 0, sizeof info);
            ((FileInfo *)info.finderInfo)->fileType = 0x4E455754;    // 'NEWT'
            ((FileInfo *)info.finderInfo)->fileCreator = 0x6E657763; // 'newc'
            return FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo, &info);
        },
        [&](OSErr err) {
            const std::string now = Finder("NEWT", "newc"), read = ReadFinder(mac);
            if (err == noErr) {
                EXPECT_EQ(read, now);
                EXPECT_EQ(GetX(mac, kAfpInfo), AfpInfo(now));
                EXPECT_EQ(GetX(mac, kNetatalk), Netatalk(now));
                EXPECT_EQ(GetX(mac, kLayerFinder), now);
                EXPECT_EQ(testkit::ReadFile(tmp + "/._f").substr(50, 32), now);
            } else {
                EXPECT_TRUE(read == old || read == now);
            }
            EXPECT_EQ(items(), both);
        });

    // With double files wanted: Finder information alone, then a small fork the attribute held.
    testkit::EnvSetting doubles("XCOD_DOUBLE_FILES", "1");
    Sweep(
        fresh,
        [&] {
            FSRef ref;
            OSStatus found = FSPathMakeRef((const UInt8 *)"/Library/Test/sweep/f", &ref, nullptr);
            if (found != noErr)
                return (OSErr)found;
            FSCatalogInfo info;
            memset(&info, 0, sizeof info);
            ((FileInfo *)info.finderInfo)->fileType = 0x54455854; // 'TEXT'
            return FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info);
        },
        [&](OSErr err) {
            std::string type = ReadFinder("/Library/Test/sweep/f").substr(0, 4);
            if (err == noErr) {
                EXPECT_EQ(type, "TEXT");
                EXPECT_EQ(items(), both);
            } else {
                EXPECT_TRUE(type == "TEXT" || type == std::string(4, '\0'));
                EXPECT_TRUE(items() == both || items() == std::vector<std::string>{"f"});
            }
        });
    // A mode changed: the double file follows the file's, or the change answers its failure.
    auto modeOf = [](const std::string &path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? (int)(st.st_mode & 07777) : -1;
    };
    Sweep(
        [&] {
            fresh();
            testkit::WriteFile(tmp + "/._f", Fixture("plain.bin"));
            ASSERT_EQ(chmod((tmp + "/f").c_str(), 0644), 0);
            ASSERT_EQ(chmod((tmp + "/._f").c_str(), 0644), 0);
        },
        [&] {
            FSRef ref;
            OSStatus found = FSPathMakeRef((const UInt8 *)"/Library/Test/sweep/f", &ref, nullptr);
            if (found != noErr)
                return (OSErr)found;
            FSCatalogInfo info;
            OSErr err =
                FSGetCatalogInfo(&ref, kFSCatInfoPermissions, &info, nullptr, nullptr, nullptr);
            if (err != noErr)
                return err;
            FSPermissionInfo *perm = (FSPermissionInfo *)info.permissions;
            perm->mode = (perm->mode & ~07777) | 0600;
            return FSSetCatalogInfo(&ref, kFSCatInfoPermissions, &info);
        },
        [&](OSErr err) {
            int file = modeOf(tmp + "/f"), side = modeOf(tmp + "/._f");
            if (err == noErr) {
                EXPECT_EQ(file, 0600);
                EXPECT_EQ(side, 0600);
            } else {
                EXPECT_TRUE(file == 0644 || file == 0600) << file;
                EXPECT_TRUE(side == 0644 || side == 0600) << side;
            }
            EXPECT_EQ(items(), both);
        });
    Sweep(
        [&] {
            fresh();
            ASSERT_EQ(setxattr((tmp + "/f").c_str(), kLayerFork, "old", 3, 0), 0);
        },
        [&] { return WriteFork("/Library/Test/sweep/f", "new bytes"); },
        [&](OSErr err) {
            std::string fork = Fork("/Library/Test/sweep/f");
            if (err == noErr) {
                EXPECT_EQ(fork, "new bytes");
                EXPECT_EQ(GetX("/Library/Test/sweep/f", kLayerFork), "none");
            } else {
                EXPECT_TRUE(fork == "old" || fork == "new bytes") << fork;
            }
        });
}

// The packed value's writes under faults: several pieces in it change in one call, so a run
// that fails leaves all of them old or all new, and one that answers success has all new; on a
// file whose Finder information is under its earlier name, each piece is old or new and stays
// in its one place.
TEST_F(MetaStore, PackedWritesUnderFaultsChangeWholeOrNothing)
{
    const std::string mac = "/Library/Test/sweep/f", tmp = Host("/Library/Test/sweep");
    auto date = [](UInt32 low) {
        UTCDateTime d;
        d.highSeconds = 0;
        d.lowSeconds = low;
        d.fraction = 0;
        return d;
    };
    auto set = [&](const char type[5], UInt32 created, UInt32 backedUp, FSCatalogInfoBitmap which) {
        FSRef ref;
        OSStatus found = FSPathMakeRef((const UInt8 *)mac.c_str(), &ref, nullptr);
        if (found != noErr)
            return (OSErr)found;
        FSCatalogInfo info;
        memset(&info, 0, sizeof info);
        ((FileInfo *)info.finderInfo)->fileType =
            ((UInt32)type[0] << 24) | ((UInt32)type[1] << 16) | (type[2] << 8) | type[3];
        info.createDate = date(created);
        info.backupDate = date(backedUp);
        return FSSetCatalogInfo(&ref, which, &info);
    };
    // What the layer reads: type, creation and backup dates (seconds), one line.
    auto now = [&] {
        FSRef ref = Ref(mac);
        FSCatalogInfo info;
        EXPECT_EQ(FSGetCatalogInfo(
                      &ref, kFSCatInfoFinderInfo | kFSCatInfoCreateDate | kFSCatInfoBackupDate,
                      &info, nullptr, nullptr, nullptr),
                  noErr);
        return ReadFinder(mac).substr(0, 4) + " " + std::to_string(info.createDate.lowSeconds) +
               " " + std::to_string(info.backupDate.lowSeconds);
    };
    const FSCatalogInfoBitmap pieces =
        kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo | kFSCatInfoCreateDate | kFSCatInfoBackupDate;
    auto fresh = [&] {
        testkit::Run({"rm", "-rf", tmp});
        testkit::MakeDirs(tmp);
        testkit::WriteFile(tmp + "/f", "data");
    };
    Sweep(
        [&] {
            fresh();
            ASSERT_EQ(set("OLDT", 3000000000u, 0, pieces), noErr);
        },
        [&] { return set("NEWT", 3100000000u, 3200000000u, pieces); },
        [&](OSErr err) {
            const std::string read = now();
            if (err == noErr)
                EXPECT_EQ(read, "NEWT 3100000000 3200000000");
            else
                EXPECT_TRUE(read == "OLDT 3000000000 0" || read == "NEWT 3100000000 3200000000")
                    << read;
            EXPECT_EQ(GetX(mac, kLayerFinder), "none");
        });
    // Finder information a Mac's rsync -X brought, a creation date the layer packed.
    Sweep(
        [&] {
            fresh();
            SetX(mac, kLayerFinder, Finder("OLDT", "ttxt"));
            ASSERT_EQ(set("OLDT", 3000000000u, 0, kFSCatInfoCreateDate), noErr);
        },
        [&] { return set("NEWT", 3100000000u, 0, pieces); },
        [&](OSErr err) {
            const std::string read = now();
            if (err == noErr) {
                EXPECT_EQ(read, "NEWT 3100000000 0");
            } else {
                EXPECT_TRUE(read == "OLDT 3000000000 0" || read == "NEWT 3000000000 0" ||
                            read == "NEWT 3100000000 0")
                    << read;
            }
            EXPECT_EQ(GetX(mac, kLayerFinder).substr(0, 4), read.substr(0, 4));
            EXPECT_EQ(testkit::PackedPiece(Host(mac), "finder"), "none");
        });
    // Finder information that both the packed value and its earlier name hold, cleared: the
    // earlier name's older value never shows through.
    Sweep(
        [&] {
            fresh();
            ASSERT_EQ(set("OLDT", 3000000000u, 0, pieces), noErr);
            SetX(mac, kLayerFinder, Finder("STAL", "ttxt"));
        },
        [&] { return set("\0\0\0\0", 3000000000u, 0, pieces); },
        [&](OSErr err) {
            const std::string read = now();
            if (err == noErr)
                EXPECT_EQ(read, std::string(4, '\0') + " 3000000000 0");
            else
                EXPECT_TRUE(read == "OLDT 3000000000 0" ||
                            read == std::string(4, '\0') + " 3000000000 0")
                    << read;
        });
    // Double files wanted since the packed value took Finder information and a creation date:
    // the Finder information moves to the double file, and the date stays whatever fails.
    Sweep(
        [&] {
            fresh();
            ASSERT_EQ(set("OLDT", 3000000000u, 0, pieces), noErr);
        },
        [&] {
            testkit::EnvSetting doubles("XCOD_DOUBLE_FILES", "1");
            return set("NEWT", 0, 0, kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo);
        },
        [&](OSErr err) {
            const std::string read = now();
            if (err == noErr) {
                EXPECT_EQ(read, "NEWT 3000000000 0");
                EXPECT_EQ(testkit::PackedPiece(Host(mac), "finder"), "none");
                EXPECT_EQ(testkit::ReadFile(tmp + "/._f").substr(50, 4), "NEWT");
            } else {
                EXPECT_TRUE(read == "OLDT 3000000000 0" || read == "NEWT 3000000000 0") << read;
            }
            EXPECT_EQ(GetX(mac, kLayerFinder), "none");
        });
    // Half of the Finder information given (by the catalog call, and as the older call's FInfo):
    // the other half is read back to be kept, and a read that fails is the write's failure, not
    // zeros written over that half.
    std::string extended;
    auto setFInfo = [&] {
        FSRef ref;
        FSSpec spec;
        FInfo finfo;
        OSErr err = (OSErr)FSPathMakeRef((const UInt8 *)mac.c_str(), &ref, nullptr);
        if (err == noErr)
            err = FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr);
        if (err == noErr)
            err = FSpGetFInfo(&spec, &finfo);
        if (err != noErr)
            return err;
        finfo.fdType = 0x4E455754; // 'NEWT'
        return FSpSetFInfo(&spec, &finfo);
    };
    for (int call = 0; call < 2; call++)
        Sweep(
            [&] {
                fresh();
                FSRef ref = Ref(mac);
                FSCatalogInfo info;
                memset(&info, 0, sizeof info);
                ((FileInfo *)info.finderInfo)->fileType = 0x4F4C4454; // 'OLDT'
                ((ExtendedFileInfo *)info.extFinderInfo)->putAwayFolderID = 0x01020304;
                ASSERT_EQ(FSSetCatalogInfo(&ref, pieces, &info), noErr);
                extended = ReadFinder(mac).substr(16);
            },
            [&] { return call == 0 ? set("NEWT", 0, 0, kFSCatInfoFinderInfo) : setFInfo(); },
            [&](OSErr err) {
                SCOPED_TRACE(call == 0 ? "FSSetCatalogInfo" : "FSpSetFInfo");
                const std::string read = ReadFinder(mac);
                EXPECT_EQ(read.substr(0, 4), err == noErr ? "NEWT" : read.substr(0, 4));
                EXPECT_TRUE(read.substr(0, 4) == "OLDT" || read.substr(0, 4) == "NEWT");
                EXPECT_EQ(read.substr(16), extended);
            });
}

} // namespace
