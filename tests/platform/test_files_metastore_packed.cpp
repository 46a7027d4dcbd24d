// The packed attribute of Finder information and dates: every combination of the pieces round
// trips, each write is one call and an empty piece is never written; the attributes of earlier
// versions are read and keep the pieces they hold (one place each); a value the layer cannot read
// holds nothing; and on ext4 with 256-byte inodes a file with all of them stays inside its inode.
#include "files_fixture.h"
#include "packed_meta.h"

#include <XcodDebug/XcodMetadata.h>

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace
{

using namespace files_test;

const char *const kEarlierFinder = "user.com.apple.FinderInfo";
const char *const kEarlierCreate = "user.xcod.crtime";
const char *const kEarlierBackup = "user.xcod.bkuptime";
const char *const kLocked = "user.xcod.locked";

enum { kFinder = 1, kCreate = 2, kBackup = 4, kLock = 8 };
const FSCatalogInfoBitmap kPieces = kFSCatInfoNodeFlags | kFSCatInfoCreateDate |
                                    kFSCatInfoBackupDate | kFSCatInfoFinderInfo |
                                    kFSCatInfoFinderXInfo;

UTCDateTime Date(UInt16 high, UInt32 low, UInt16 fraction)
{
    UTCDateTime d;
    d.highSeconds = high;
    d.lowSeconds = low;
    d.fraction = fraction;
    return d;
}

bool Same(const UTCDateTime &a, const UTCDateTime &b)
{
    return a.highSeconds == b.highSeconds && a.lowSeconds == b.lowSeconds &&
           a.fraction == b.fraction;
}

// The pieces of `mask` given, the others zero (none).
FSCatalogInfo Pieces(int mask, UInt32 type = 0x54595045 /* 'TYPE' */)
{
    FSCatalogInfo info;
    memset(&info, 0, sizeof info);
    if (mask & kFinder) {
        FileInfo *fi = (FileInfo *)info.finderInfo;
        fi->fileType = type;
        fi->fileCreator = 0x43525452; // 'CRTR'
        fi->finderFlags = kIsInvisible;
        ((ExtendedFileInfo *)info.extFinderInfo)->putAwayFolderID = 0x01020304; // the last bytes
    }
    if (mask & kCreate)
        info.createDate = Date(1, 0x12345678, 0x9ABC);
    if (mask & kBackup)
        info.backupDate = Date(0, 3000000000u, 7);
    if (mask & kLock)
        info.nodeFlags = kFSNodeLockedMask;
    return info;
}

// Pieces()'s Finder information as on disk: type, creator, flags, ..., the put-away folder.
const std::string kFinderOnDisk =
    std::string("TYPECRTR\x40\0", 10) + std::string(18, '\0') + "\x01\x02\x03\x04";

// The bytes a date is kept as: seconds since 1904 (48 bits), fraction, big-endian.
std::string DateBytes(const UTCDateTime &d)
{
    const unsigned char b[8] = {
        (unsigned char)(d.highSeconds >> 8), (unsigned char)d.highSeconds,
        (unsigned char)(d.lowSeconds >> 24), (unsigned char)(d.lowSeconds >> 16),
        (unsigned char)(d.lowSeconds >> 8),  (unsigned char)d.lowSeconds,
        (unsigned char)(d.fraction >> 8),    (unsigned char)d.fraction};
    return std::string((const char *)b, 8);
}

// The file's user attributes, by name, sorted as listed.
std::vector<std::string> Names(const std::string &host)
{
    char list[4096];
    ssize_t n = llistxattr(host.c_str(), list, sizeof list);
    std::vector<std::string> out;
    for (ssize_t at = 0; at < n; at += (ssize_t)strlen(list + at) + 1)
        out.push_back(list + at);
    std::sort(out.begin(), out.end());
    return out;
}

class Packed : public Volume
{
  protected:
    void SetX(const std::string &mac, const char *name, const std::string &value)
    {
        ASSERT_EQ(setxattr(Host(mac).c_str(), name, value.data(), value.size(), 0), 0) << name;
    }
    std::string GetX(const std::string &mac, const char *name)
    {
        char buf[256];
        ssize_t n = getxattr(Host(mac).c_str(), name, buf, sizeof buf);
        return n < 0 ? "none" : std::string(buf, (size_t)n);
    }
    FSCatalogInfo Read(const std::string &mac)
    {
        FSRef ref = Ref(mac);
        FSCatalogInfo info;
        memset(&info, 0, sizeof info);
        EXPECT_EQ(FSGetCatalogInfo(&ref, kPieces, &info, nullptr, nullptr, nullptr), noErr);
        return info;
    }
    // Each piece of `mask` read back as given, the others as none (the creation date then the
    // file's birth time, not the given one).
    void ExpectPieces(const std::string &mac, int mask)
    {
        FSCatalogInfo got = Read(mac), want = Pieces(mask);
        EXPECT_EQ(memcmp(got.finderInfo, want.finderInfo, 16), 0);
        EXPECT_EQ(memcmp(got.extFinderInfo, want.extFinderInfo, 16), 0);
        EXPECT_EQ(Same(got.createDate, Pieces(kCreate).createDate), (mask & kCreate) != 0);
        EXPECT_TRUE(Same(got.backupDate, want.backupDate));
        EXPECT_EQ(got.nodeFlags & kFSNodeLockedMask, want.nodeFlags & kFSNodeLockedMask);
    }
    unsigned long Writes()
    {
        return XcodSysCallCount("setxattrat") + XcodSysCallCount("removexattrat") +
               XcodSysCallCount("setxattr") + XcodSysCallCount("removexattr");
    }
    OSErr Unlock(const std::string &mac)
    {
        FSRef ref = Ref(mac);
        return SetLocked(ref, false);
    }
};

TEST_F(Packed, EveryCombinationRoundTripsInOneValueWrittenOnce)
{
    FSRef test = Ref("/Library/Test");
    for (bool folder : {false, true}) {
        for (int mask = 0; mask < 16; mask++) {
            for (bool atCreation : {false, true}) {
                const std::string name = std::string(folder ? "d" : "f") + std::to_string(mask) +
                                         (atCreation ? "new" : "set");
                const std::string mac = "/Library/Test/" + name, host = Host(mac);
                SCOPED_TRACE(name);
                FSCatalogInfo info = Pieces(mask);
                std::vector<UniChar> u = Uni(name);
                FSRef made;
                unsigned long before = Writes();
                if (atCreation) {
                    ASSERT_EQ(folder ? FSCreateDirectoryUnicode(&test, u.size(), u.data(), kPieces,
                                                                &info, &made, nullptr, nullptr)
                                     : FSCreateFileUnicode(&test, u.size(), u.data(), kPieces,
                                                           &info, &made, nullptr),
                              noErr);
                } else {
                    ASSERT_EQ(folder ? CreateFolder(test, name, &made)
                                     : CreateFile(test, name, &made),
                              noErr);
                    before = Writes();
                    ASSERT_EQ(FSSetCatalogInfo(&made, kPieces, &info), noErr);
                }
                // One write for the packed value when it holds something, one for the lock.
                int values = (mask & (kFinder | kCreate | kBackup)) ? 1 : 0;
                EXPECT_EQ(Writes() - before, (unsigned long)(values + ((mask & kLock) ? 1 : 0)));
                ExpectPieces(mac, mask);
                std::vector<std::string> names;
                if (values)
                    names.push_back("user.xcod");
                if (mask & kLock)
                    names.push_back(kLocked);
                std::sort(names.begin(), names.end());
                EXPECT_EQ(Names(host), names) << "no attribute of earlier versions is made";
                EXPECT_EQ(testkit::PackedPiece(host, "create"),
                          (mask & kCreate) ? DateBytes(info.createDate) : "none");
                EXPECT_EQ(testkit::PackedPiece(host, "backup"),
                          (mask & kBackup) ? DateBytes(info.backupDate) : "none");
                if (!folder) {
                    EXPECT_EQ(testkit::PackedPiece(host, "finder"),
                              (mask & kFinder) ? kFinderOnDisk : "none");
                }

                // Every piece cleared in one call: nothing is left.
                FSCatalogInfo none = Pieces(0);
                ASSERT_EQ(FSSetCatalogInfo(&made, kPieces, &none), noErr);
                ExpectPieces(mac, 0);
                EXPECT_EQ(Names(host), std::vector<std::string>());
            }
        }
    }
}

TEST_F(Packed, OnePieceChangedRewritesTheValueWholeKeepingTheOthers)
{
    testkit::WriteFile(Host("/Library/Test/f"), "x");
    FSRef ref = Ref("/Library/Test/f");
    FSCatalogInfo all = Pieces(kFinder | kCreate | kBackup);
    ASSERT_EQ(FSSetCatalogInfo(&ref, kPieces, &all), noErr);
    char places[1024];
    ASSERT_GT(XcodMetadataPlaces(&ref, places, sizeof places), 0);
    EXPECT_STREQ(places, "finderInfo: attribute user.xcod\nresourceFork: none\nattributes: none\n"
                         "createDate: attribute user.xcod\nbackupDate: attribute user.xcod\n"
                         "locked: no\n");
    // The Finder information's first half alone, then the backup date alone, then Finder
    // information made empty: the rest stays, each in one call.
    FSCatalogInfo change = Pieces(kFinder, 0x4E455754 /* 'NEWT' */);
    unsigned long before = Writes();
    ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &change), noErr);
    change = Pieces(0);
    ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoBackupDate, &change), noErr);
    EXPECT_EQ(Writes() - before, 2u);
    FSCatalogInfo got = Read("/Library/Test/f");
    EXPECT_EQ(((FileInfo *)got.finderInfo)->fileType, 0x4E455754u);
    EXPECT_EQ(((ExtendedFileInfo *)got.extFinderInfo)->putAwayFolderID, 0x01020304u);
    EXPECT_TRUE(Same(got.createDate, all.createDate));
    EXPECT_EQ(testkit::PackedPiece(Host("/Library/Test/f"), "backup"), "none");
    ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo, &change), noErr);
    EXPECT_EQ(testkit::PackedPiece(Host("/Library/Test/f"), "finder"), "none");
    EXPECT_EQ(testkit::PackedPiece(Host("/Library/Test/f"), "create"), DateBytes(all.createDate));
    // The same value again writes nothing.
    before = Writes();
    ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoCreateDate, &all), noErr);
    EXPECT_EQ(Writes() - before, 0u);
}

TEST_F(Packed, AttributesOfEarlierVersionsAreReadAndKeepTheirPieces)
{
    const FSCatalogInfo all = Pieces(kFinder | kCreate | kBackup);
    const std::string finder = kFinderOnDisk;
    // Each attribute of earlier versions alone and all together, as rsync -X brings a Mac's
    // Finder information and earlier versions wrote the dates.
    const struct {
        const char *name;
        int pieces;
    } rows[] = {{"finder", kFinder}, {"create", kCreate}, {"backup", kBackup}, {"all", 7}};
    for (const auto &row : rows) {
        const std::string mac = std::string("/Library/Test/") + row.name;
        SCOPED_TRACE(mac);
        testkit::WriteFile(Host(mac), "x");
        if (row.pieces & kFinder)
            SetX(mac, kEarlierFinder, finder);
        if (row.pieces & kCreate)
            SetX(mac, kEarlierCreate, DateBytes(all.createDate));
        if (row.pieces & kBackup)
            SetX(mac, kEarlierBackup, DateBytes(all.backupDate));
        ExpectPieces(mac, row.pieces);
        if (row.pieces == 7) {
            FSRef ref = Ref(mac);
            char places[1024];
            ASSERT_GT(XcodMetadataPlaces(&ref, places, sizeof places), 0);
            EXPECT_STREQ(places, "finderInfo: attribute user.com.apple.FinderInfo\n"
                                 "resourceFork: none\nattributes: none\n"
                                 "createDate: attribute user.xcod.crtime\n"
                                 "backupDate: attribute user.xcod.bkuptime\nlocked: no\n");
        }

        // Written: each piece where it was; the others go into the packed value.
        FSRef ref = Ref(mac);
        FSCatalogInfo next = Pieces(kFinder | kCreate | kBackup, 0x4E455754 /* 'NEWT' */);
        next.createDate = Date(0, 3500000000u, 1);
        next.backupDate = Date(0, 3600000000u, 2);
        ASSERT_EQ(FSSetCatalogInfo(&ref, kPieces, &next), noErr);
        FSCatalogInfo got = Read(mac);
        EXPECT_EQ(((FileInfo *)got.finderInfo)->fileType, 0x4E455754u);
        EXPECT_TRUE(Same(got.createDate, next.createDate));
        EXPECT_TRUE(Same(got.backupDate, next.backupDate));
        const std::string host = Host(mac);
        EXPECT_EQ(GetX(mac, kEarlierFinder).substr(0, 4), (row.pieces & kFinder) ? "NEWT" : "none");
        EXPECT_EQ(testkit::PackedPiece(host, "finder").substr(0, 4),
                  (row.pieces & kFinder) ? "none" : "NEWT");
        EXPECT_EQ(GetX(mac, kEarlierCreate),
                  (row.pieces & kCreate) ? DateBytes(next.createDate) : "none");
        EXPECT_EQ(testkit::PackedPiece(host, "create"),
                  (row.pieces & kCreate) ? "none" : DateBytes(next.createDate));
        EXPECT_EQ(GetX(mac, kEarlierBackup),
                  (row.pieces & kBackup) ? DateBytes(next.backupDate) : "none");
        EXPECT_EQ(testkit::PackedPiece(host, "backup"),
                  (row.pieces & kBackup) ? "none" : DateBytes(next.backupDate));

        // Cleared: the attributes of earlier versions go as before.
        FSCatalogInfo none = Pieces(0);
        ASSERT_EQ(FSSetCatalogInfo(&ref, kPieces, &none), noErr);
        EXPECT_EQ(Names(host), std::vector<std::string>());
    }
}

TEST_F(Packed, WhereBothHoldAPieceThePackedValueCounts)
{
    // A hand-made mix: the packed value and the attribute of earlier versions hold different
    // Finder information and creation dates. The packed value is read and written; the other
    // stays as it was.
    const std::string mac = "/Library/Test/mixed", host = Host(mac);
    testkit::WriteFile(host, "x");
    FSRef ref = Ref(mac);
    FSCatalogInfo ours = Pieces(kFinder | kCreate);
    ASSERT_EQ(FSSetCatalogInfo(&ref, kPieces, &ours), noErr);
    SetX(mac, kEarlierFinder, std::string("OLDToldc") + std::string(24, '\0'));
    SetX(mac, kEarlierCreate, DateBytes(Date(0, 1000, 0)));
    ExpectPieces(mac, kFinder | kCreate);
    FSCatalogInfo next = Pieces(kFinder, 0x4E455754 /* 'NEWT' */);
    ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &next), noErr);
    EXPECT_EQ(((FileInfo *)Read(mac).finderInfo)->fileType, 0x4E455754u);
    EXPECT_EQ(testkit::PackedPiece(host, "finder").substr(0, 4), "NEWT");
    EXPECT_EQ(GetX(mac, kEarlierFinder).substr(0, 4), "OLDT");
    EXPECT_EQ(GetX(mac, kEarlierCreate), DateBytes(Date(0, 1000, 0)));
    // Cleared, the pieces read as none: not as the other place's older value.
    FSCatalogInfo none = Pieces(0);
    ASSERT_EQ(FSSetCatalogInfo(&ref, kPieces, &none), noErr);
    ExpectPieces(mac, 0);
    EXPECT_EQ(Names(host), std::vector<std::string>());
}

TEST_F(Packed, AValueTheLayerCannotReadHoldsNothingAndIsReplaced)
{
    const FSCatalogInfo all = Pieces(kFinder | kCreate | kBackup);
    const std::string create = DateBytes(all.createDate), backup = DateBytes(all.backupDate);
    // Layout 1 by hand: version, pieces (1 creation, 2 backup, 4 Finder), Finder length, 0.
    const std::string good =
        std::string("\x01\x07\x0A\x00", 4) + create + backup + std::string("TYPECRTR\x40\x00", 10);
    const struct {
        const char *label;
        std::string value;
        int pieces; // what the layer reads of it
    } rows[] = {
        {"layout 1", good, kFinder | kCreate | kBackup},
        {"dates only", std::string("\x01\x03\x00\x00", 4) + create + backup, kCreate | kBackup},
        {"another version", std::string("\x02") + good.substr(1), 0},
        {"a byte short", good.substr(0, good.size() - 1), 0},
        {"a byte long", good + "x", 0},
        {"an unknown piece", std::string("\x01\x0F", 2) + good.substr(2), 0},
        {"Finder information without its length", std::string("\x01\x04\x00\x00", 4), 0},
        {"Finder information too long", std::string("\x01\x04\x21\x00", 4) + std::string(33, 'f'),
         0},
        {"empty", "", 0},
    };
    int row = 0;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.label);
        const std::string mac = "/Library/Test/v" + std::to_string(row++);
        testkit::WriteFile(Host(mac), "x");
        SetX(mac, "user.xcod", r.value);
        FSCatalogInfo got = Read(mac);
        EXPECT_EQ(((FileInfo *)got.finderInfo)->fileType, (r.pieces & kFinder) ? 0x54595045u : 0u);
        EXPECT_EQ(((FileInfo *)got.finderInfo)->finderFlags,
                  (r.pieces & kFinder) ? kIsInvisible : 0);
        EXPECT_EQ(((ExtendedFileInfo *)got.extFinderInfo)->putAwayFolderID, 0u);
        EXPECT_EQ(Same(got.createDate, all.createDate), (r.pieces & kCreate) != 0);
        EXPECT_EQ(Same(got.backupDate, all.backupDate), (r.pieces & kBackup) != 0);
        // A write replaces what it could not read with a value of its own.
        FSRef ref = Ref(mac);
        FSCatalogInfo date = Pieces(kCreate);
        ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoCreateDate, &date), noErr);
        EXPECT_EQ(testkit::PackedPiece(Host(mac), "create"), create);
        EXPECT_EQ(Same(Read(mac).backupDate, all.backupDate), (r.pieces & kBackup) != 0);
    }
}

// A file its owner may write but not read (Linux then refuses to read its attributes): one
// piece written either keeps the others or fails, never replaces the packed value it could not
// read with one holding that piece alone; without a packed value the write is done.
TEST_F(Packed, APieceWrittenToAFileItsOwnerCannotReadLosesNoOther)
{
    if (!testkit::CanDropPrivileges())
        GTEST_SKIP() << "needs root to drop to another user";
    const unsigned user = 65534;
    ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    const FSCatalogInfo all = Pieces(kFinder | kCreate | kBackup);
    const UTCDateTime created = Date(0, 3500000000u, 1);
    const struct {
        mode_t mode;
        bool pieces; // the packed value holds all of them
        OSErr want;
    } rows[] = {{0200, true, afpAccessDenied}, {0, true, afpAccessDenied}, {0200, false, noErr}};
    for (const auto &row : rows) {
        const std::string mac = "/Library/Test/w" + std::to_string(&row - rows), host = Host(mac);
        SCOPED_TRACE(mac);
        testkit::WriteFile(host, "x");
        if (row.pieces) {
            FSRef ref = Ref(mac);
            ASSERT_EQ(FSSetCatalogInfo(&ref, kPieces, &all), noErr);
        }
        ASSERT_EQ(chown(host.c_str(), user, user), 0);
        ASSERT_EQ(chmod(host.c_str(), row.mode), 0);
        std::string got = testkit::AsUser(
            [&]() {
                FSRef mine;
                OSStatus err = FSPathMakeRef((const UInt8 *)mac.c_str(), &mine, nullptr);
                if (err != noErr)
                    return "FSPathMakeRef " + std::to_string(err);
                FSCatalogInfo date = Pieces(0);
                date.createDate = created;
                return std::to_string(FSSetCatalogInfo(&mine, kFSCatInfoCreateDate, &date));
            },
            user);
        EXPECT_EQ(got, std::to_string(row.want));
        EXPECT_EQ(testkit::PackedPiece(host, "finder"), row.pieces ? kFinderOnDisk : "none");
        EXPECT_EQ(testkit::PackedPiece(host, "backup"),
                  row.pieces ? DateBytes(all.backupDate) : "none");
        EXPECT_EQ(testkit::PackedPiece(host, "create"),
                  DateBytes(row.pieces ? all.createDate : created));
        struct stat st;
        ASSERT_EQ(stat(host.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, row.mode) << "the write lent for the call is taken back";
    }
}

// On ext4 with 256-byte inodes, the attributes a file can hold beside its data without a block
// of their own: a file with every piece and the lock takes no more room than one without any,
// where the same pieces under the names of earlier versions take a block.
TEST_F(Packed, AFileWithEveryPieceStaysInsideItsInodeOnExt4)
{
    struct statfs fs;
    ASSERT_EQ(statfs(scratch.path().c_str(), &fs), 0);
    if (fs.f_type != 0xEF53)
        GTEST_SKIP() << "the scratch folder is not on ext4";
    // (ext4 counts the blocks reserved for data not yet written out too: no sync is needed.)
    auto blocks = [&](const std::string &mac) {
        struct stat st;
        EXPECT_EQ(stat(Host(mac).c_str(), &st), 0);
        return (long)st.st_blocks;
    };
    const std::string data(20, 'd');
    testkit::WriteFile(Host("/Library/Test/plain"), data);
    testkit::WriteFile(Host("/Library/Test/earlier"), data);
    SetX("/Library/Test/earlier", kEarlierFinder, std::string("TYPECRTR") + std::string(24, '\0'));
    long plain = blocks("/Library/Test/plain");
    if (blocks("/Library/Test/earlier") != plain)
        GTEST_SKIP() << "the inodes here hold no 32-byte attribute (smaller than 256 bytes)";
    SetX("/Library/Test/earlier", kEarlierCreate, std::string(8, '\1'));
    if (blocks("/Library/Test/earlier") == plain)
        GTEST_SKIP() << "the inodes here are larger than 256 bytes: nothing to tell apart";

    FSRef test = Ref("/Library/Test");
    const struct {
        const char *name;
        int pieces;
        bool fullFinder; // all 32 bytes of Finder information used
    } rows[] = {{"all", kFinder | kCreate | kBackup, true},
                {"locked", kFinder | kCreate | kBackup | kLock, false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        FSCatalogInfo info = Pieces(row.pieces);
        if (!row.fullFinder)
            memset(info.extFinderInfo, 0, sizeof info.extFinderInfo);
        std::vector<UniChar> u = Uni(row.name);
        FSRef made;
        ASSERT_EQ(FSCreateFileUnicode(&test, u.size(), u.data(), kPieces, &info, &made, nullptr),
                  noErr);
        const std::string mac = std::string("/Library/Test/") + row.name;
        testkit::WriteFile(Host(mac), data);
        EXPECT_EQ(blocks(mac), plain);
        FSCatalogInfo got = Read(mac);
        EXPECT_EQ(memcmp(got.finderInfo, info.finderInfo, 16), 0);
        EXPECT_EQ(memcmp(got.extFinderInfo, info.extFinderInfo, 16), 0);
        EXPECT_TRUE(Same(got.createDate, info.createDate));
        EXPECT_TRUE(Same(got.backupDate, info.backupDate));
        if (row.pieces & kLock) {
            ASSERT_EQ(Unlock(mac), noErr);
        }
    }
}

} // namespace
