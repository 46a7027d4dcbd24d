// Catalog information: dates kept to the fraction, the attributes they live in, permissions that
// change the mode bits only, Finder information in the platform's big-endian layout, the locked
// bit, sizes and valence, symbolic links with their made-up Finder information, the turning
// of a file into a symbolic link through FSpSetFInfo, and a non-root owner's writes of mode,
// Finder information and lock together, and a fault sweep over a named pipe made with its mode.
#include "files_fixture.h"
#include "packed_meta.h"

#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace
{

using namespace files_test;

// Adds nothing to Volume; the separate name lets these tests be reported and filtered as Catalog.
class Catalog : public Volume
{
};

// Builds a date of 48-bit seconds since 1904, split into high 16 and low 32 bits, with the
// fraction counted in 1/65536 s. Date(1, 5000, 12345) therefore means 4294967296 + 5000 seconds
// and 12345/65536 of the next one.
UTCDateTime Date(UInt16 high, UInt32 low, UInt16 fraction)
{
    UTCDateTime d;
    d.highSeconds = high;
    d.lowSeconds = low;
    d.fraction = fraction;
    return d;
}

// Compares field by field, not with memcmp, so the answer cannot depend on padding the struct
// might have.
bool Same(const UTCDateTime &a, const UTCDateTime &b)
{
    return a.highSeconds == b.highSeconds && a.lowSeconds == b.lowSeconds &&
           a.fraction == b.fraction;
}

// Gives high:low.fraction in decimal, where the part after the dot is a count of 1/65536 s and not
// a decimal fraction: half a second (0x8000) reads as .32768. Other tests below compare against
// this text, so changing the format changes their expected strings too.
std::string Describe(const UTCDateTime &d)
{
    return std::to_string(d.highSeconds) + ":" + std::to_string(d.lowSeconds) + "." +
           std::to_string(d.fraction);
}

TEST_F(Catalog, DatesRoundTripToTheFraction)
{
    FSRef test = Ref("/Library/Test");
    FSRef file, folder;
    ASSERT_EQ(CreateFile(test, "f", &file), noErr);
    ASSERT_EQ(CreateFolder(test, "d", &folder), noErr);
    // The rows sit at the edges of the format. One 1/65536 s is 15258.79 ns, so a date kept in a
    // nanosecond timestamp, as the modification date is, loses the smallest fraction if it is cut
    // down both ways: 15258 ns times 65536 / 10^9 is 0.99995, which cuts to 0. The last row no
    // longer fits in 32 bits of seconds.
    struct Row {
        const char *label;
        UTCDateTime date;
    } rows[] = {
        {"2008-ish with a fraction", Date(0, 3300000000u, 0x8000)},
        {"smallest fraction", Date(0, 3400000000u, 1)},
        {"largest fraction", Date(0, 3400000001u, 0xFFFF)},
        {"past 2040 (high seconds)", Date(1, 5000, 12345)},
    };
    // File and folder take the same rows, because the dates must survive on both kinds of object.
    // The last row written stays on the file, and the checks after the loops read it.
    for (FSRef *ref : {&file, &folder}) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.label) + (ref == &file ? " (file)" : " (folder)"));
            // The struct is left uninitialised apart from the four dates; that is enough because
            // the bitmap of the set call names just these four.
            FSCatalogInfo in;
            in.createDate = row.date;
            in.contentModDate = row.date;
            in.accessDate = row.date;
            in.backupDate = row.date;
            ASSERT_EQ(FSSetCatalogInfo(ref,
                                       kFSCatInfoCreateDate | kFSCatInfoContentMod |
                                           kFSCatInfoAccessDate | kFSCatInfoBackupDate,
                                       &in),
                      noErr);
            FSCatalogInfo out;
            // Asks for all dates, but the attribute modification date is not compared: it follows
            // the file's ctime, which the kernel moves by itself.
            ASSERT_EQ(FSGetCatalogInfo(ref, kFSCatInfoAllDates, &out, nullptr, nullptr, nullptr),
                      noErr);
            EXPECT_TRUE(Same(out.createDate, row.date)) << Describe(out.createDate);
            EXPECT_TRUE(Same(out.contentModDate, row.date)) << Describe(out.contentModDate);
            EXPECT_TRUE(Same(out.accessDate, row.date)) << Describe(out.accessDate);
            EXPECT_TRUE(Same(out.backupDate, row.date)) << Describe(out.backupDate);
        }
    }
    // Creation date on disk, in the packed attribute: big-endian seconds since 1904 and fraction.
    std::string created = testkit::PackedPiece(Host("/Library/Test/f"), "create");
    // Eight bytes: two of high seconds, four of low seconds, two of fraction. The file still holds
    // the last row, Date(1, 5000, 12345), so bytes 0 and 1 must give 1 and bytes 6 and 7 must give
    // 12345 with the high byte first.
    ASSERT_EQ(created.size(), 8u) << created;
    const unsigned char *raw = (const unsigned char *)created.data();
    EXPECT_EQ(raw[0] << 8 | raw[1], 1);
    EXPECT_EQ(raw[6] << 8 | raw[7], 12345);
    // The modification date is the file's mtime, 1904-based (past 2038: statx, not stat).
    struct statx sx;
    ASSERT_EQ(statx(AT_FDCWD, Host("/Library/Test/f").c_str(), 0, STATX_MTIME, &sx), 0);
    // 2082844800 is the number of seconds from the start of 1904 to the start of 1970. For the
    // last row the mtime is 4294967296 + 5000 - 2082844800 = 2212127496, beyond what a signed
    // 32-bit time can hold.
    EXPECT_EQ(sx.stx_mtime.tv_sec + 2082844800, ((SInt64)1 << 32) + 5000);
}

TEST_F(Catalog, DatesWithoutAttributesComeFromTheFile)
{
    // Written through the host path, so the library has had no chance to store dates of its own
    // for the file.
    testkit::WriteFile(Host("/Library/Test/plain"), "x");
    struct stat st;
    ASSERT_EQ(stat(Host("/Library/Test/plain").c_str(), &st), 0);
    FSRef ref = Ref("/Library/Test/plain");
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoAllDates, &info, nullptr, nullptr, nullptr), noErr);
    // The sum is made in 64 bits and then cut to the low 32, which is the whole value as long as
    // the clock is before 2040, when the high seconds become 1.
    UInt32 mtime1904 = (UInt32)((SInt64)st.st_mtime + 2082844800);
    // gtest takes its arguments by reference; the unary plus hands it a promoted copy instead, so
    // no reference has to bind to a field of a struct that may be packed.
    EXPECT_EQ(+info.contentModDate.lowSeconds, mtime1904);
    // Nanoseconds become 1/65536 s by cutting, not rounding: 500000000 ns gives 32768. The product
    // needs 64 bits, since 999999999 * 65536 is far beyond 32.
    EXPECT_EQ(+info.contentModDate.fraction,
              (UInt16)((UInt64)st.st_mtim.tv_nsec * 65536 / 1000000000));
    // Creation: the birth time (or the modification time) — never after the modification.
    EXPECT_LE(+info.createDate.lowSeconds, mtime1904);
    // The file was made moments ago, so its birth and modification times lie close together; the
    // 60 seconds are only slack, and they rule out a zero or a wrongly based creation date.
    EXPECT_GT(+info.createDate.lowSeconds, mtime1904 - 60);
    // Linux keeps no backup time for a file, so without a stored value the date reads as zero.
    EXPECT_EQ(+info.backupDate.lowSeconds, 0u);
    EXPECT_EQ(+info.attributeModDate.lowSeconds, (UInt32)((SInt64)st.st_ctime + 2082844800));
}

TEST_F(Catalog, PermissionsChangeTheModeOnly)
{
    testkit::WriteFile(Host("/Library/Test/p"), "x");
    FSRef ref = Ref("/Library/Test/p");
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoPermissions, &info, nullptr, nullptr, nullptr),
              noErr);
    FSPermissionInfo *perm = (FSPermissionInfo *)info.permissions;
    EXPECT_EQ(perm->userID, getuid());
    EXPECT_EQ(perm->groupID, getgid());
    EXPECT_TRUE(S_ISREG(perm->mode));
    EXPECT_EQ(perm->userAccess & 0x86, 0x86) << "owner, read and write";
    // Keeps the file type bits and replaces the twelve permission bits: 0100644 would become
    // 0104751. The mode includes set-user-ID, which Linux clears when an executable file is
    // chowned, so a mode applied before an ownership change would not come back whole.
    perm->mode = (perm->mode & ~07777) | 04751;
    perm->userID = 12345; // ignored: owners change through chown only
    perm->groupID = 54321;
    ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoPermissions, &info), noErr);
    struct stat st;
    ASSERT_EQ(stat(Host("/Library/Test/p").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 04751u);
    EXPECT_EQ(st.st_uid, getuid());
    EXPECT_EQ(st.st_gid, getgid());
}

TEST_F(Catalog, FinderInformationIsBigEndianOnDisk)
{
    FSRef test = Ref("/Library/Test");
    FSRef file, folder;
    ASSERT_EQ(CreateFile(test, "doc", &file), noErr);
    ASSERT_EQ(CreateFolder(test, "dir", &folder), noErr);
    FSCatalogInfo info;
    memset(&info, 0, sizeof info);
    FileInfo *fi = (FileInfo *)info.finderInfo;
    fi->fileType = 0x50504420;    // 'PPD '
    fi->fileCreator = 0x4F524D4C; // 'ORML'
    // The two flags are 0x4000 and 0x2000, so the flag word is 0x6000. The values in this block
    // are lopsided on purpose of the byte checks: swapping any of these fields the wrong way gives
    // different bytes.
    fi->finderFlags = kIsInvisible | kHasBundle;
    fi->location.v = 0x0102;
    fi->location.h = -2;
    ExtendedFileInfo *xi = (ExtendedFileInfo *)info.extFinderInfo;
    xi->putAwayFolderID = 0x0A0B0C0D;
    ASSERT_EQ(FSSetCatalogInfo(&file, kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo, &info), noErr);
    std::string kept = testkit::PackedPiece(Host("/Library/Test/doc"), "finder");
    ASSERT_EQ(kept.size(), 32u) << kept;
    const unsigned char *raw = (const unsigned char *)kept.data();
    // The file half in field order: type, creator, flags 0x6000, vertical position 0x0102, then
    // horizontal position -2, which is FF FE in two's complement. The last two bytes are still
    // zero from the memset.
    const unsigned char expect[16] = {'P',  'P',  'D',  ' ',  'O',  'R',  'M', 'L',
                                      0x60, 0x00, 0x01, 0x02, 0xFF, 0xFE, 0,   0};
    EXPECT_EQ(memcmp(raw, expect, 16), 0);
    // The extended half starts at byte 16, and the put-away folder is its last four bytes, so
    // 0x0A0B0C0D lies at 28 to 31 with 0x0A first.
    EXPECT_EQ(raw[28], 0x0A);
    EXPECT_EQ(raw[31], 0x0D);

    FSCatalogInfo back;
    ASSERT_EQ(FSGetCatalogInfo(&file, kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo, &back, nullptr,
                               nullptr, nullptr),
              noErr);
    // The read must undo the byte order of the disk: both buffers hold the fields as the host lays
    // them out, so they can be compared as bytes.
    EXPECT_EQ(memcmp(back.finderInfo, info.finderInfo, 16), 0);
    EXPECT_EQ(memcmp(back.extFinderInfo, info.extFinderInfo, 16), 0);

    // Only the half asked for is written.
    FSCatalogInfo other;
    // Both halves of the input are filled with 0xEE while only the extended one is named in the
    // bitmap, so a write that ignored the bitmap would show up as 0xEE in the type and creator
    // read next.
    memset(&other, 0xEE, sizeof other);
    ASSERT_EQ(FSSetCatalogInfo(&file, kFSCatInfoFinderXInfo, &other), noErr);
    ASSERT_EQ(FSGetCatalogInfo(&file, kFSCatInfoFinderInfo, &back, nullptr, nullptr, nullptr),
              noErr);
    EXPECT_EQ(memcmp(back.finderInfo, info.finderInfo, 16), 0);

    // A folder's layout: window bounds are four 16-bit fields.
    memset(&info, 0, sizeof info);
    // The same 16 bytes mean something else for a folder: where a file has two 32-bit codes, a
    // folder has four 16-bit bounds. On a little-endian host, swapping them as 32-bit codes would
    // store 03 04 01 02 instead of 01 02 03 04, so the conversion has to know which kind of object
    // it has.
    FolderInfo *di = (FolderInfo *)info.finderInfo;
    di->windowBounds.top = 0x0102;
    di->windowBounds.left = 0x0304;
    ASSERT_EQ(FSSetCatalogInfo(&folder, kFSCatInfoFinderInfo, &info), noErr);
    kept = testkit::PackedPiece(Host("/Library/Test/dir"), "finder");
    ASSERT_EQ(kept.size(), 32u) << kept;
    raw = (const unsigned char *)kept.data();
    EXPECT_EQ(raw[0], 0x01);
    EXPECT_EQ(raw[1], 0x02);
    EXPECT_EQ(raw[2], 0x03);
    EXPECT_EQ(raw[3], 0x04);

    FInfo finfo;
    FSSpec spec;
    // With kFSCatInfoNone no information is read and the info pointer may be null; the call serves
    // only to turn the reference into the FSSpec that the older calls take.
    ASSERT_EQ(FSGetCatalogInfo(&file, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
    ASSERT_EQ(FSpGetFInfo(&spec, &finfo), noErr);
    EXPECT_EQ(finfo.fdType, 0x50504420u);
    // Changes the creator through the older call and reads it back through the catalog call, which
    // shows that both work on the same stored information.
    finfo.fdCreator = 0x41424344;
    ASSERT_EQ(FSpSetFInfo(&spec, &finfo), noErr);
    ASSERT_EQ(FSGetCatalogInfo(&file, kFSCatInfoFinderInfo, &back, nullptr, nullptr, nullptr),
              noErr);
    EXPECT_EQ(((FileInfo *)back.finderInfo)->fileCreator, 0x41424344u);
}

TEST_F(Catalog, LockedFlagSizesAndValence)
{
    FSRef test = Ref("/Library/Test");
    FSRef file;
    ASSERT_EQ(CreateFile(test, "f", &file), noErr);
    testkit::WriteFile(Host("/Library/Test/f"), std::string(5000, 'z'));
    ASSERT_EQ(CreateFolder(test, "sub"), noErr);
    ASSERT_EQ(SetLocked(file, true), noErr);
    // A null buffer of size zero asks getxattr for the length only. The lock is an attribute with
    // an empty value, so 0 means present and a negative answer means absent; a test for a length
    // above zero would miss it.
    EXPECT_EQ(getxattr(Host("/Library/Test/f").c_str(), "user.xcod.locked", nullptr, 0), 0);
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&file, kFSCatInfoGettableInfo, &info, nullptr, nullptr, nullptr),
              noErr);
    // Compared as a whole and not masked, so any other flag set on this closed, locked file would
    // fail here.
    EXPECT_EQ(+info.nodeFlags, kFSNodeLockedMask);
    EXPECT_EQ(+info.dataLogicalSize, 5000u);
    EXPECT_GE(+info.dataPhysicalSize, 5000u);
    EXPECT_EQ(+info.rsrcLogicalSize, 0u);
    EXPECT_EQ(+info.volume, -100);
    ASSERT_EQ(SetLocked(file, false), noErr);
    EXPECT_LT(getxattr(Host("/Library/Test/f").c_str(), "user.xcod.locked", nullptr, 0), 0);

    ASSERT_EQ(FSGetCatalogInfo(&test, kFSCatInfoGettableInfo, &info, nullptr, nullptr, nullptr),
              noErr);
    EXPECT_EQ(+info.nodeFlags, kFSNodeIsDirectoryMask);
    // The folder holds "f" and "sub" at this point, hence 2. A side file left next to "f" and
    // counted as an item would make it 3.
    EXPECT_EQ(+info.valence, 2u);
    EXPECT_EQ(+info.dataLogicalSize, 0u);

    // Only the fields asked for are written.
    FSCatalogInfo sentinel;
    // Fills the struct with a recognisable pattern first. Fields outside the bitmap must keep it:
    // a 16-bit field then reads 0xABAB and a 32-bit one 0xABABABAB.
    memset(&sentinel, 0xAB, sizeof sentinel);
    ASSERT_EQ(FSGetCatalogInfo(&file, kFSCatInfoNodeFlags, &sentinel, nullptr, nullptr, nullptr),
              noErr);
    EXPECT_EQ(+sentinel.nodeFlags, 0);
    EXPECT_EQ(+sentinel.volume, (SInt16)0xABAB);
    EXPECT_EQ(+sentinel.valence, 0xABABABABu);
    // A null info is an error as soon as the bitmap asks for something; with kFSCatInfoNone it is
    // accepted, as the FSSpec lookups in this suite show.
    EXPECT_EQ(FSSetCatalogInfo(&file, kFSCatInfoNodeFlags, nullptr), paramErr);
    EXPECT_EQ(FSGetCatalogInfo(nullptr, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr),
              paramErr);
}

TEST_F(Catalog, SymbolicLinks)
{
    // The target does not have to exist, and this test does not make it; that is why the reference
    // is made with the option not to follow the last link.
    ASSERT_EQ(symlink("../elsewhere/target", Host("/Library/Test/ln").c_str()), 0);
    FSRef link;
    ASSERT_EQ(FSPathMakeRefWithOptions((const UInt8 *)"/Library/Test/ln",
                                       kFSPathMakeRefDoNotFollowLeafSymlink, &link, nullptr),
              noErr);
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&link, kFSCatInfoGettableInfo, &info, nullptr, nullptr, nullptr),
              noErr);
    FileInfo *fi = (FileInfo *)info.finderInfo;
    // The type and creator cannot come from a stored attribute, because Linux does not allow user
    // attributes on symbolic links. The library answers fixed values for any link it is asked
    // about here.
    EXPECT_EQ(fi->fileType, 0x736C6E6Bu);    // 'slnk'
    EXPECT_EQ(fi->fileCreator, 0x72686170u); // 'rhap'
    // The size of a link is the length of its target text, 19 bytes for this one, and not the size
    // of anything it points to.
    EXPECT_EQ(+info.dataLogicalSize, strlen("../elsewhere/target"));
    struct stat st;
    ASSERT_EQ(lstat(Host("/Library/Test/ln").c_str(), &st), 0);
    EXPECT_EQ(+info.contentModDate.lowSeconds, (UInt32)((SInt64)st.st_mtime + 2082844800));

    // Its data fork is its target.
    FSIORefNum fork;
    ASSERT_EQ(FSOpenFork(&link, 0, nullptr, fsRdPerm, &fork), noErr);
    char buf[64];
    ByteCount n = 0;
    // Asks for 64 bytes where only 19 are there, so the answer is eofErr although the bytes before
    // the end are delivered and counted in n. Callers must look at the count even on this error.
    EXPECT_EQ(FSReadFork(fork, fsFromStart, 0, sizeof buf, buf, &n), eofErr);
    EXPECT_EQ(std::string(buf, n), "../elsewhere/target");
    ASSERT_EQ(FSCloseFork(fork), noErr);
    EXPECT_EQ(FSOpenFork(&link, 0, nullptr, fsWrPerm, &fork), permErr);
}

// Catalog writes reach the object the reference names: a file whose name now holds a link is gone
// for its reference (nothing is written through the link), and a link's reference changes the
// link itself, never what it points to.
TEST_F(Catalog, WritesReachTheReferencedObjectOnly)
{
    testkit::WriteFile(Host("/Library/Test/target"), "target");
    // A mode unlike the 0666 written below, so that a chmod passed on through the link would be
    // visible.
    ASSERT_EQ(chmod(Host("/Library/Test/target").c_str(), 0600), 0);
    testkit::WriteFile(Host("/Library/Test/file"), "file");
    struct stat target;
    ASSERT_EQ(stat(Host("/Library/Test/target").c_str(), &target), 0);
    FSRef file = Ref("/Library/Test/file");
    FSCatalogInfo info;
    // Reads the settable fields first, so that info starts from the file's own values and only
    // mode, modification date and type are changed afterwards.
    ASSERT_EQ(FSGetCatalogInfo(&file, kFSCatInfoSettableInfo, &info, nullptr, nullptr, nullptr),
              noErr);
    ((FSPermissionInfo *)info.permissions)->mode = 0666;
    info.contentModDate = {0, 3000000000u, 0};
    ((FileInfo *)info.finderInfo)->fileType = 0x54455854; // 'TEXT'
    const FSCatalogInfoBitmap which =
        kFSCatInfoPermissions | kFSCatInfoContentMod | kFSCatInfoFinderInfo | kFSCatInfoCreateDate;

    // The file keeps its inode under the name "aside" while a link takes over the old name. The
    // reference must neither follow the link nor accept it as its object, so the write answers
    // fnfErr.
    ASSERT_EQ(rename(Host("/Library/Test/file").c_str(), Host("/Library/Test/aside").c_str()), 0);
    ASSERT_EQ(symlink("target", Host("/Library/Test/file").c_str()), 0);
    EXPECT_EQ(FSSetCatalogInfo(&file, which, &info), fnfErr);

    ASSERT_EQ(unlink(Host("/Library/Test/file").c_str()), 0);
    ASSERT_EQ(symlink("target", Host("/Library/Test/ln").c_str()), 0);
    FSRef link;
    ASSERT_EQ(FSPathMakeRefWithOptions((const UInt8 *)"/Library/Test/ln",
                                       kFSPathMakeRefDoNotFollowLeafSymlink, &link, nullptr),
              noErr);
    // The Finder information is left out for the link, which cannot carry user attributes. Mode
    // and creation date stay in the request, and the call must still answer noErr; the
    // modification date is the one then looked for on the link.
    EXPECT_EQ(FSSetCatalogInfo(&link, which & ~kFSCatInfoFinderInfo, &info), noErr);
    struct stat st;
    ASSERT_EQ(lstat(Host("/Library/Test/ln").c_str(), &st), 0);
    // lstat looks at the link itself. The date 3000000000 corresponds to an mtime of 917155200.
    EXPECT_EQ((SInt64)st.st_mtime + 2082844800, 3000000000);

    struct stat after;
    ASSERT_EQ(stat(Host("/Library/Test/target").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, target.st_mode);
    EXPECT_EQ(after.st_mtim.tv_sec, target.st_mtim.tv_sec);
    // The change time moves on a chmod, a time change or an attribute write, even when the value
    // written equals the old one. An unchanged ctime therefore says more than the mode and mtime
    // compared above.
    EXPECT_TRUE(after.st_ctim.tv_sec == target.st_ctim.tv_sec &&
                after.st_ctim.tv_nsec == target.st_ctim.tv_nsec)
        << "the target was changed";
    EXPECT_EQ(getxattr(Host("/Library/Test/target").c_str(), "user.xcod.crtime", nullptr, 0), -1);
    EXPECT_EQ(getxattr(Host("/Library/Test/target").c_str(), "user.xcod", nullptr, 0), -1);
    ASSERT_EQ(stat(Host("/Library/Test/aside").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 07777, 0666u) << "the file moved away was changed";
    EXPECT_NE((SInt64)st.st_mtime + 2082844800, 3000000000) << "the file moved away was changed";
}

TEST_F(Catalog, FinderTypeSlnkTurnsAFileIntoALink)
{
    FSRef test = Ref("/Library/Test");
    FSRef file;
    ASSERT_EQ(CreateFile(test, "copy", &file), noErr);
    FSIORefNum fork;
    ASSERT_EQ(FSOpenFork(&file, 0, nullptr, fsWrPerm, &fork), noErr);
    const char target[] = "/Library/Printers/real";
    // The data of the file becomes the target of the link. The length is strlen and not sizeof, so
    // the terminating zero byte does not end up in the file.
    ASSERT_EQ(FSWriteFork(fork, fsFromStart, 0, strlen(target), target, nullptr), noErr);
    FSSpec spec;
    ASSERT_EQ(FSGetCatalogInfo(&file, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
    FInfo finfo;
    memset(&finfo, 0, sizeof finfo);
    finfo.fdType = 0x736C6E6B;
    finfo.fdCreator = 0x72686170;
    EXPECT_EQ(FSpSetFInfo(&spec, &finfo), fBsyErr); // the fork is still open
    ASSERT_EQ(FSCloseFork(fork), noErr);
    // A locked file is not replaced by a link.
    ASSERT_EQ(SetLocked(file, true), noErr);
    // The fork is closed by now, so the lock is the only thing left to refuse the change. The
    // lstat below confirms that the refusal came before the file was replaced.
    EXPECT_EQ(FSpSetFInfo(&spec, &finfo), fLckdErr);
    struct stat st;
    ASSERT_EQ(lstat(Host("/Library/Test/copy").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    ASSERT_EQ(SetLocked(file, false), noErr);
    ASSERT_EQ(FSpSetFInfo(&spec, &finfo), noErr);
    char buf[256];
    ssize_t n = readlink(Host("/Library/Test/copy").c_str(), buf, sizeof buf);
    ASSERT_GT(n, 0);
    // The link's target must be exactly the bytes the file contained, with nothing appended or
    // resolved.
    EXPECT_EQ(std::string(buf, (size_t)n), target);
    // The old reference names the link now.
    FSCatalogInfo info;
    // A file cannot become a link in place, so a new object now has the name. The reference made
    // before still resolves, unlike in the test above, where the swap was done behind the
    // library's back and the answer was fnfErr.
    ASSERT_EQ(FSGetCatalogInfo(&file, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr),
              noErr);
    EXPECT_EQ(((FileInfo *)info.finderInfo)->fileType, 0x736C6E6Bu);
    // Deleting through the old reference takes away the link itself; the name is free afterwards.
    EXPECT_EQ(FSDeleteObject(&file), noErr);
    EXPECT_FALSE(testkit::Exists(Host("/Library/Test/copy")));
}

TEST_F(Catalog, AnOwnerSetsModeFinderInformationAndLockTogether)
{
    if (!testkit::CanDropPrivileges())
        GTEST_SKIP() << "needs root to drop to another user";
    const unsigned user = 65534;
    // The other user has to pass through the scratch folder to reach the files, so it is opened
    // for search by everyone.
    ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    // Linux lets a non-root owner write user attributes only while the mode grants write. In the
    // first row the attributes have to be written before the new mode takes write away; in the
    // second the mode must still be 0444 at the end; in the third neither the lock nor the type
    // can be written until write is given.
    struct Row {
        const char *name;
        mode_t before;
        bool lockedBefore;
        FSCatalogInfoBitmap which;
        mode_t mode;
        bool lock;
        mode_t after;
    } rows[] = {
        {"the new mode takes write away", 0644, false,
         kFSCatInfoPermissions | kFSCatInfoFinderInfo | kFSCatInfoNodeFlags, 0444, true, 0444},
        {"no write to begin with, mode unchanged", 0444, false,
         kFSCatInfoFinderInfo | kFSCatInfoNodeFlags, 0, true, 0444},
        {"unlocked and given write back", 0444, true,
         kFSCatInfoPermissions | kFSCatInfoFinderInfo | kFSCatInfoNodeFlags, 0664, false, 0664},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The difference of the two pointers is the row's index, so the files are named owned-0,
        // owned-1 and owned-2 and do not meet each other.
        std::string mac = "/Library/Test/owned-" + std::to_string(&row - rows);
        testkit::WriteFile(Host(mac), "data");
        if (row.lockedBefore) {
            ASSERT_EQ(setxattr(Host(mac).c_str(), "user.xcod.locked", "", 0, 0), 0);
        }
        ASSERT_EQ(chown(Host(mac).c_str(), user, user), 0);
        ASSERT_EQ(chmod(Host(mac).c_str(), row.before), 0);
        // The body reports its result as text and makes no assertions of its own; the comparison
        // happens outside, back under the original user.
        std::string got = testkit::AsUser(
            [&]() {
                FSRef ref;
                OSStatus err = FSPathMakeRef((const UInt8 *)mac.c_str(), &ref, nullptr);
                if (err != noErr)
                    return "FSPathMakeRef " + std::to_string(err);
                FSCatalogInfo info;
                memset(&info, 0, sizeof info);
                ((FSPermissionInfo *)info.permissions)->mode = (UInt16)row.mode;
                ((FileInfo *)info.finderInfo)->fileType = 0x627A7920; // 'bzy '
                info.nodeFlags = row.lock ? kFSNodeLockedMask : 0;
                std::ostringstream out;
                // The error code goes first into the text. The read afterwards starts from a
                // cleared struct, so a type or lock that was not stored shows up as 0 and not as
                // the value that was passed in.
                out << FSSetCatalogInfo(&ref, row.which, &info);
                memset(&info, 0, sizeof info);
                FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo | kFSCatInfoNodeFlags, &info, nullptr,
                                 nullptr, nullptr);
                out << " type " << std::hex << ((FileInfo *)info.finderInfo)->fileType;
                out << " locked " << (info.nodeFlags & kFSNodeLockedMask);
                return out.str();
            },
            user);
        // For the first row the text must be "0 type 627a7920 locked 1": no error, then the type
        // in hexadecimal, then the lock bit, whose mask has the value 1.
        EXPECT_EQ(got, std::string("0 type 627a7920 locked ") + (row.lock ? "1" : "0"));
        struct stat st;
        ASSERT_EQ(stat(Host(mac).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, row.after);
    }
}

// What a new item reads back: every field given at its creation, whatever the process's mask and
// whether or not the mode asked for lets its owner write (for root and for another user).
TEST_F(Catalog, ANewItemHasEveryFieldGivenWhateverTheMask)
{
    // The masks are chosen to spoil the mode at creation: 0755 under 077 leaves 0700, 0644 under
    // 0222 leaves 0444, and 0644 under 0277 leaves 0400. The exact mode then needs a separate
    // change, and with the write bit gone the attributes of a non-root owner need care as well,
    // which the rows run as another user bring out.
    struct Row {
        mode_t mask, mode;
        bool locked, asUser;
    } rows[] = {
        {022, 0744, false, false}, {077, 0755, false, false},  {0, 0640, true, false},
        {022, 0444, false, false}, {0222, 0644, false, false}, {022, 04755, false, false},
        {022, 0644, false, true},  {0277, 0644, false, true},  {022, 0444, true, true},
    };
    const bool canDrop = testkit::CanDropPrivileges();
    ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    for (const Row &row : rows) {
        // Rows that need another user are passed over where that is impossible; the others still
        // run, so the test is not skipped as a whole.
        if (row.asUser && !canDrop)
            continue;
        for (bool folder : {false, true}) {
            const std::string name =
                std::string(folder ? "dir-" : "file-") + std::to_string(&row - rows);
            SCOPED_TRACE(name);
            const std::string mac = "/Library/Test/" + name;
            if (row.asUser) {
                // The other user can create items only in a folder it may write to, so the parent
                // is handed over for this round and given back to root at its end.
                ASSERT_EQ(chown(Host("/Library/Test").c_str(), 65534, 65534), 0);
            }
            // Holds the whole sequence of create, open and read back, so that exactly the same
            // steps run either in this process or as the other user, with a text as their result.
            auto body = [&]() {
                FSRef test, made;
                OSStatus err = FSPathMakeRef((const UInt8 *)"/Library/Test", &test, nullptr);
                if (err != noErr)
                    return "FSPathMakeRef " + std::to_string(err);
                FSCatalogInfo info;
                memset(&info, 0, sizeof info);
                ((FSPermissionInfo *)info.permissions)->mode = (UInt16)row.mode;
                ((FileInfo *)info.finderInfo)->fileType = 0x54455854; // 'TEXT'
                info.extFinderInfo[0] = 0x11;
                info.createDate = Date(0, 3000000000u, 0x8000);
                info.contentModDate = Date(0, 3100000000u, 0x4000);
                info.accessDate = Date(0, 3200000000u, 0);
                info.nodeFlags = row.locked ? kFSNodeLockedMask : 0;
                std::vector<UniChar> u = Uni(name);
                // The mask belongs to the whole process. It is set just around the creation and
                // put back before the error is looked at, so an early return cannot leave it
                // changed.
                mode_t old = umask(row.mask);
                err = folder ? FSCreateDirectoryUnicode(&test, u.size(), u.data(),
                                                        kFSCatInfoSettableInfo, &info, &made,
                                                        nullptr, nullptr)
                             : FSCreateFileUnicode(&test, u.size(), u.data(),
                                                   kFSCatInfoSettableInfo, &info, &made, nullptr);
                umask(old);
                if (err != noErr)
                    return "create " + std::to_string(err);
                std::ostringstream out;
                if (!folder) {
                    // A lock given at the creation holds from the first call on.
                    FSIORefNum fork = 0;
                    err = FSOpenFork(&made, 0, nullptr, fsWrPerm, &fork);
                    out << "write " << err << " ";
                    if (err == noErr)
                        FSCloseFork(fork);
                }
                memset(&info, 0, sizeof info);
                err = FSGetCatalogInfo(&made, kFSCatInfoGettableInfo, &info, nullptr, nullptr,
                                       nullptr);
                out << err << std::hex << " type " << ((FileInfo *)info.finderInfo)->fileType
                    << " ext " << (int)info.extFinderInfo[0] << std::dec << " created "
                    << Describe(info.createDate) << " modified " << Describe(info.contentModDate)
                    << " accessed " << Describe(info.accessDate) << " locked "
                    << (info.nodeFlags & kFSNodeLockedMask ? 1 : 0);
                return out.str();
            };
            std::string got = row.asUser ? testkit::AsUser(body) : body();
            // A folder has no "write" part. A locked file must refuse the open with permErr,
            // another must answer 0. The fractions 0x8000 and 0x4000 appear as 32768 and 16384.
            // The dates are read after the fork was opened and closed, so opening without writing
            // must leave them alone.
            std::string want = std::string(folder       ? ""
                                           : row.locked ? "write " + std::to_string(permErr) + " "
                                                        : "write 0 ") +
                               std::string("0 type 54455854 ext 11 created 0:3000000000.32768 "
                                           "modified 0:3100000000.16384 accessed 0:3200000000.0 "
                                           "locked ") +
                               (row.locked ? "1" : "0");
            EXPECT_EQ(got, want);
            struct stat st;
            ASSERT_EQ(lstat(Host(mac).c_str(), &st), 0);
            // All twelve permission bits must match, including set-user-ID in the 04755 row,
            // whatever the mask took away at first.
            EXPECT_EQ(st.st_mode & 07777, row.mode);
            if (row.asUser) {
                EXPECT_EQ(st.st_uid, 65534u);
                ASSERT_EQ(chown(Host("/Library/Test").c_str(), 0, 0), 0);
            }
            // Takes the lock off from outside the library. An item that was not locked answers
            // ENODATA, which is accepted; any other error fails the test.
            ASSERT_EQ(lremovexattr(Host(mac).c_str(), "user.xcod.locked") == 0 || errno == ENODATA,
                      true);
        }
    }
}

// A locked state this process knows from an earlier call (a bulk read, a creation) gives way to
// the lock another process sets since.
// Catalog information is written through a descriptor of the object: a file opened for reading, or
// where it may not be read (or is no file) one that only names it; either way the same result.
TEST_F(Catalog, InformationIsSetOnFilesTheCallerMayNotReadAndOnPipes)
{
    const FSCatalogInfoBitmap times = kFSCatInfoContentMod | kFSCatInfoPermissions;
    // Sets date and mode, and the Finder type if asked, on one object and answers the error code
    // as text, so that it can be run directly or as another user. "no ref" keeps a failed lookup
    // apart from an error of the catalog calls.
    auto set = [](const char *mac, FSCatalogInfoBitmap which) {
        FSRef ref;
        if (FSPathMakeRef((const UInt8 *)mac, &ref, nullptr) != noErr)
            return std::string("no ref");
        FSCatalogInfo info;
        memset(&info, 0, sizeof info);
        // Reads the mode first because the write must keep the file type bits: they are combined
        // with 0620, so a pipe stays marked as a pipe.
        OSErr err = FSGetCatalogInfo(&ref, kFSCatInfoPermissions, &info, nullptr, nullptr, nullptr);
        ((FileInfo *)info.finderInfo)->fileType = 0x54455854; // 'TEXT'
        info.contentModDate = UTCDateTime{0, 0xB0000000u, 0};
        FSPermissionInfo perm;
        // The permissions are copied out to a real struct and back, which avoids relying on the
        // alignment of the field inside the info.
        memcpy(&perm, info.permissions, sizeof perm);
        perm.mode = (UInt16)((perm.mode & S_IFMT) | 0620);
        memcpy(info.permissions, &perm, sizeof perm);
        if (err == noErr)
            err = FSSetCatalogInfo(&ref, which, &info);
        return std::to_string(err);
    };
    // 0xB0000000 is 2952790016 seconds since 1904, which is an mtime of 869945216.
    const time_t modified = (time_t)(0xB0000000u - 2082844800u);
    const std::string pipe = Host("/Library/Test/pipe");
    // An ordinary open of a pipe for reading waits until a writer comes, so the library must reach
    // it without one. Only times and mode are set, since Linux does not allow user attributes on a
    // pipe.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    EXPECT_EQ(set("/Library/Test/pipe", times), "0");
    struct stat st;
    ASSERT_EQ(lstat(pipe.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0620u);
    EXPECT_EQ(st.st_mtime, modified);

    // Returns instead of skipping, because the pipe half of the test has already run and counts.
    if (!testkit::CanDropPrivileges())
        return;
    ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    const std::string file = Host("/Library/Test/unreadable");
    testkit::WriteFile(file, "x");
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    // Mode 0200 lets the owner write but not read, so opening the file for reading is refused even
    // to its owner. The mode set by the call, 0620, must nevertheless arrive.
    ASSERT_EQ(chmod(file.c_str(), 0200), 0);
    EXPECT_EQ(testkit::AsUser([&] { return set("/Library/Test/unreadable", times); }), "0");
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0620u);
    EXPECT_EQ(st.st_mtime, modified);
    // A readable one gets its Finder information through the same descriptor.
    EXPECT_EQ(set("/Library/Test/unreadable", times | kFSCatInfoFinderInfo), "0");
    EXPECT_EQ(testkit::PackedPiece(file, "finder").substr(0, 4), "TEXT");
}

TEST_F(Catalog, ALockSetByOthersAfterACallIsSeen)
{
    FSRef test = Ref("/Library/Test"), made;
    // One file is known to the library from its creation, the other from the bulk read below; both
    // were unlocked when it last saw them. The loop then treats them alike.
    ASSERT_EQ(CreateFile(test, "made", &made), noErr);
    testkit::WriteFile(Host("/Library/Test/listed"), "data");
    FSIterator it;
    ASSERT_EQ(FSOpenIterator(&test, kFSIterateFlat, &it), noErr);
    FSCatalogInfo infos[4];
    FSRef refs[4];
    ItemCount n = 0;
    // Room for four items and only two there: the call answers errFSNoMoreItems and still delivers
    // both, so n has to be checked and not just the error.
    EXPECT_EQ(FSGetCatalogInfoBulk(it, 4, &n, nullptr, kFSCatInfoSettableInfo, infos, refs, nullptr,
                                   nullptr),
              errFSNoMoreItems);
    ASSERT_EQ(n, 2u);
    ASSERT_EQ(FSCloseIterator(it), noErr);
    for (const char *name : {"made", "listed"}) {
        SCOPED_TRACE(name);
        // Sets the lock directly on the host file, as another process would, so nothing tells the
        // library about it. A remembered unlocked state would let the open and the delete below
        // succeed.
        ASSERT_EQ(setxattr(Host(std::string("/Library/Test/") + name).c_str(), "user.xcod.locked",
                           "", 0, 0),
                  0);
        FSRef ref = Ref(std::string("/Library/Test/") + name);
        FSIORefNum fork = 0;
        EXPECT_EQ(FSOpenFork(&ref, 0, nullptr, fsWrPerm, &fork), permErr);
        EXPECT_EQ(FSDeleteObject(&ref), fLckdErr);
        // The way back is checked too: once the attribute is gone, the delete must work at once
        // and not stay refused by a remembered lock.
        ASSERT_EQ(
            removexattr(Host(std::string("/Library/Test/") + name).c_str(), "user.xcod.locked"), 0);
        EXPECT_EQ(FSDeleteObject(&ref), noErr);
    }
}

// A new file is made whole or not at all: a write that fails takes the file away again; a kernel
// without the attribute calls on descriptors still gets the attributes written.
TEST_F(Catalog, ANewFileUnderFaultsIsMadeWholeOrNotAtAll)
{
    // ENOSYS stands for a kernel that lacks the call, so another way must be found and the result
    // is noErr. EIO is a real failure, which must come back as ioErr with no file left behind.
    struct Row {
        const char *call;
        int nth, err;
        OSErr result;
    } rows[] = {
        {"setxattrat", 1, ENOSYS, noErr},
        {"setxattrat", 1, EIO, ioErr},
        {"utimensat", 1, EIO, ioErr},
        {"fchmodat", 1, EIO, ioErr},
    };
    FSRef test = Ref("/Library/Test");
    for (const Row &row : rows) {
        // The index is part of the name because setxattrat appears in two rows.
        const std::string name = std::string(row.call) + "-" + std::to_string(&row - rows);
        SCOPED_TRACE(name);
        FSCatalogInfo info;
        memset(&info, 0, sizeof info);
        ((FSPermissionInfo *)info.permissions)->mode = 0751; // the mask (077) needs a change
        ((FileInfo *)info.finderInfo)->fileType = 0x54455854;
        info.createDate = Date(0, 3000000000u, 0);
        info.contentModDate = Date(0, 3100000000u, 0);
        std::vector<UniChar> u = Uni(name);
        ASSERT_EQ(XcodSysFailNth(row.call, row.nth, row.err), 0);
        mode_t old = umask(077);
        FSRef made;
        OSErr err = FSCreateFileUnicode(&test, u.size(), u.data(), kFSCatInfoSettableInfo, &info,
                                        &made, nullptr);
        umask(old);
        // Returns the number of injections not used up. Zero shows that the creation really made
        // the call named in the row; the mode 0751 under mask 077 starts as 0700, which is what
        // makes the fchmodat row fire.
        EXPECT_EQ(XcodSysFailClear(), 0);
        EXPECT_EQ(err, row.result);
        const std::string host = Host("/Library/Test/" + name);
        if (row.result != noErr) {
            EXPECT_FALSE(testkit::Exists(host));
            continue;
        }
        // Only the row with ENOSYS gets this far, so this reads back what was stored without the
        // missing call.
        memset(&info, 0, sizeof info);
        ASSERT_EQ(FSGetCatalogInfo(
                      &made, kFSCatInfoFinderInfo | kFSCatInfoCreateDate | kFSCatInfoContentMod,
                      &info, nullptr, nullptr, nullptr),
                  noErr);
        EXPECT_EQ(((FileInfo *)info.finderInfo)->fileType, 0x54455854u);
        EXPECT_EQ(Describe(info.createDate), "0:3000000000.0");
        EXPECT_EQ(Describe(info.contentModDate), "0:3100000000.0");
        struct stat st;
        ASSERT_EQ(stat(host.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0751u);
    }
}

// Half of the Finder information set with the lock: the other half is kept (or zeros where there
// was none), the lock set by another process is seen and taken away, and a file whose resource
// fork the double file holds gets the new information there too.
TEST_F(Catalog, LockAndHalfTheFinderInformationTogether)
{
    HFSUniStr255 rsrc;
    FSGetResourceForkName(&rsrc);
    // The fork size decides where the resource fork lives, and with it whether the Finder
    // information has a second place to be kept up to date.
    struct Row {
        const char *name;
        bool hadFinder;
        size_t fork; // resource fork bytes: a small one lives in the attributes
    } rows[] = {
        {"kept", true, 0},
        {"none", false, 0},
        {"small-fork", true, 100},
        {"big-fork", true, 70000}, // beyond any file system's attributes
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string mac = std::string("/Library/Test/") + row.name;
        testkit::WriteFile(Host(mac), "data");
        FSRef ref = Ref(mac);
        if (row.fork > 0) {
            FSIORefNum fork;
            ASSERT_EQ(FSOpenFork(&ref, rsrc.length, rsrc.unicode, fsRdWrPerm, &fork), noErr);
            std::string bytes(row.fork, 'r');
            ASSERT_EQ(FSWriteFork(fork, fsFromStart, 0, bytes.size(), bytes.data(), nullptr),
                      noErr);
            ASSERT_EQ(FSCloseFork(fork), noErr);
        }
        FSCatalogInfo info;
        memset(&info, 0, sizeof info);
        if (row.hadFinder) {
            // Marks the extended half with 0x22 through a call of its own. The later write names
            // only the other half, while its buffer holds zeros here, so a write of the full 32
            // bytes would lose the mark.
            info.extFinderInfo[0] = 0x22;
            ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderXInfo, &info), noErr);
        }
        // Locked by another process since.
        ASSERT_EQ(setxattr(Host(mac).c_str(), "user.xcod.locked", "", 0, 0), 0);
        memset(&info, 0, sizeof info);
        ((FileInfo *)info.finderInfo)->fileType = 0x54455854;
        info.nodeFlags = 0;
        // Unlocking and writing the type in one call: the lock set from outside must not make this
        // call fail, and must be gone after it.
        ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoNodeFlags | kFSCatInfoFinderInfo, &info), noErr);
        memset(&info, 0, sizeof info);
        ASSERT_EQ(FSGetCatalogInfo(
                      &ref, kFSCatInfoNodeFlags | kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo,
                      &info, nullptr, nullptr, nullptr),
                  noErr);
        EXPECT_EQ(info.nodeFlags & kFSNodeLockedMask, 0);
        EXPECT_EQ(((FileInfo *)info.finderInfo)->fileType, 0x54455854u);
        EXPECT_EQ(info.extFinderInfo[0], row.hadFinder ? 0x22 : 0);
        const std::string side = Host(std::string("/Library/Test/._") + row.name);
        // Linux limits an attribute value to 65536 bytes, so the 70000-byte fork needs the side
        // file, while forks of 0 and 100 bytes must not create one.
        EXPECT_EQ(testkit::Exists(side), row.fork > 65536);
        if (testkit::Exists(side)) {
            // The Finder information entry of the double file: 32 bytes at offset 50.
            EXPECT_EQ(testkit::ReadFile(side).substr(50, 4), "TEXT");
        }
        EXPECT_EQ(FSDeleteObject(&ref), noErr);
    }
}

// A named pipe made with its mode and date: each Linux call it makes fails in turn, and a run that
// fails leaves no pipe under the name; one that answers done made it whole.
TEST_F(Catalog, APipeMadeFailsWhole)
{
    FSRef test = Ref("/Library/Test");
    const std::string host = Host("/Library/Test/pipe");
    const UTCDateTime date = Date(0, 3300000000u, 0);
    // The S_IFIFO type bits in the mode make the file creation call produce a named pipe instead
    // of a regular file. No reference is asked for, so the last pointer is null.
    auto make = [&] {
        FSCatalogInfo info;
        memset(&info, 0, sizeof info);
        ((FSPermissionInfo *)info.permissions)->mode = S_IFIFO | 0600;
        info.contentModDate = date;
        std::vector<UniChar> u = Uni("pipe");
        return FSCreateFileUnicode(&test, u.size(), u.data(),
                                   kFSCatInfoPermissions | kFSCatInfoContentMod, &info, nullptr,
                                   nullptr);
    };
    // Ties the answer to the state on disk: noErr needs a complete pipe with type, mode and date,
    // any error needs an empty name. It then frees the name, since the next run creates the same
    // pipe again.
    auto check = [&](OSErr err) {
        struct stat st;
        bool there = lstat(host.c_str(), &st) == 0;
        if (err == noErr) {
            ASSERT_TRUE(there);
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            EXPECT_EQ(st.st_mtim.tv_sec, (time_t)(3300000000u - 2082844800u));
        } else {
            EXPECT_FALSE(there) << "a failed make leaves nothing";
        }
        unlink(host.c_str());
    };
    static const char *const kCalls[] = {"mknodat", "statx", "utimensat", "fchmodat",
                                         "openat",  "close", "unlinkat"};
    // Counters are noted before a run without faults, whose calls show how many positions there
    // are to fail. The array has one place for each of the seven names above.
    unsigned long before[7];
    for (size_t i = 0; i < 7; i++)
        before[i] = XcodSysCallCount(kCalls[i]);
    ASSERT_EQ(make(), noErr);
    check(noErr);
    for (size_t i = 0; i < 7; i++) {
        // Counts the calls since the counters were noted, earlier runs of the sweep included. If
        // nth lies beyond the calls a run makes, the injection does not fire, is cleared, and that
        // run must simply succeed.
        unsigned long n = XcodSysCallCount(kCalls[i]) - before[i];
        for (unsigned long nth = 1; nth <= n; nth++) {
            SCOPED_TRACE(std::string(kCalls[i]) + " #" + std::to_string(nth));
            ASSERT_EQ(XcodSysFailNth(kCalls[i], (int)nth, EIO), 0);
            OSErr err = make();
            XcodSysFailClear();
            // Either answer is allowed, because some failures can be overcome; what matters is
            // that the answer and the disk agree.
            check(err);
        }
    }
}

} // namespace

namespace
{

// Each read call of the classic catalog read and of the volume information failing in turn: the
// call answers an error, or what it gives is what a clean read gives (a failed read of the
// attributes used to answer noErr with the dates and Finder information as zeros).
TEST_F(Catalog, AClassicReadWhoseReadsFailAnswersTheFailure)
{
    FSRef test = Ref("/Library/Test"), file;
    ASSERT_EQ(CreateFile(test, "doc", &file), noErr);
    FSCatalogInfo set;
    memset(&set, 0, sizeof set);
    // Gives both dates and the Finder information distinct nonzero values, so that zeros from a
    // failed read cannot pass for the real ones.
    set.createDate = Date(0, 3300000000u, 0);
    set.backupDate = Date(0, 3300000500u, 0);
    memcpy(set.finderInfo, "TEXTttxt", 8);
    ASSERT_EQ(FSSetCatalogInfo(
                  &file, kFSCatInfoCreateDate | kFSCatInfoBackupDate | kFSCatInfoFinderInfo, &set),
              noErr);
    FSCatalogInfo folder;
    ASSERT_EQ(FSGetCatalogInfo(&test, kFSCatInfoNodeID, &folder, nullptr, nullptr, nullptr), noErr);
    // A Pascal string: the length byte 3, then the name. The literal is split because "d" is a
    // hexadecimal digit, and "\x03doc" would be read as the escape \x03d followed by "oc".
    unsigned char name[] = "\x03"
                           "doc";
    // Looks the file up by name in the folder with the given ID. The block is cleared each time,
    // which leaves the index field at 0, the value that selects a lookup by name, and keeps
    // results of an earlier call from hiding a failed read.
    auto classic = [&](CInfoPBRec *pb) {
        memset(pb, 0, sizeof *pb);
        pb->hFileInfo.ioNamePtr = name;
        pb->hFileInfo.ioDirID = (SInt32)folder.nodeID;
        return PBGetCatInfoSync(pb);
    };
    auto volume = [&](FSVolumeInfo *info) {
        memset(info, 0, sizeof *info);
        return FSGetVolumeInfo(-100, 0, nullptr, kFSVolInfoCreateDate | kFSVolInfoBackupDate, info,
                               nullptr, nullptr);
    };
    CInfoPBRec clean;
    ASSERT_EQ(classic(&clean), noErr);
    // Makes sure that the reference values themselves are nonzero. Otherwise a read that silently
    // gave zeros would agree with them.
    ASSERT_NE(clean.hFileInfo.ioFlBkDat, 0u);
    ASSERT_EQ(memcmp(&clean.hFileInfo.ioFlFndrInfo, "TEXTttxt", 8), 0);
    FSVolumeInfo cleanVolume;
    ASSERT_EQ(volume(&cleanVolume), noErr);
    static const char *const kCalls[] = {"statx", "getxattrat", "listxattrat", "openat", "pread"};
    int failures = 0;
    for (const char *call : kCalls) {
        // Round 0 is the classic file call, round 1 the volume call; both go through the same
        // sweep.
        for (int which = 0; which < 2; which++) {
            // Counts over a fresh run without faults, for this one call and this one reader, so n
            // is how often that run made it. If it made none, the inner loop does not run.
            unsigned long before = XcodSysCallCount(call);
            CInfoPBRec pb;
            FSVolumeInfo info;
            ASSERT_EQ(which == 0 ? classic(&pb) : volume(&info), noErr);
            unsigned long n = XcodSysCallCount(call) - before;
            for (unsigned long nth = 1; nth <= n; nth++) {
                SCOPED_TRACE(std::string(which == 0 ? "PBGetCatInfoSync " : "FSGetVolumeInfo ") +
                             call + " #" + std::to_string(nth));
                ASSERT_EQ(XcodSysFailNth(call, (int)nth, EIO), 0);
                OSErr err = which == 0 ? classic(&pb) : volume(&info);
                XcodSysFailClear();
                // An error is a correct answer to a failed read and is only counted. The
                // comparisons below are for runs that claim success, which must deliver the same
                // values as the clean run.
                if (err != noErr) {
                    failures++;
                    continue;
                }
                if (which == 0) {
                    EXPECT_EQ(pb.hFileInfo.ioFlCrDat, clean.hFileInfo.ioFlCrDat);
                    EXPECT_EQ(pb.hFileInfo.ioFlBkDat, clean.hFileInfo.ioFlBkDat);
                    EXPECT_EQ(memcmp(&pb.hFileInfo.ioFlFndrInfo, &clean.hFileInfo.ioFlFndrInfo,
                                     sizeof pb.hFileInfo.ioFlFndrInfo),
                              0);
                } else {
                    EXPECT_TRUE(Same(info.createDate, cleanVolume.createDate));
                    EXPECT_TRUE(Same(info.backupDate, cleanVolume.backupDate));
                }
            }
        }
    }
    // At least one injected fault must have reached the caller. Without this, a sweep whose
    // injections had no effect would pass by comparing clean reads with each other.
    EXPECT_GT(failures, 0);
}

} // namespace
