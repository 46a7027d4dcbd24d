// Served volumes: folders named by XCOD_SERVED_VOLUMES and the network mounts of the mount table
// are volumes of their own; their parameters, the access rights a server grants (root has no
// exemption; a drop box seen by an unprivileged user), the server-side copy between volumes of
// one server (and one that fails in the kernel, leaving nothing), both forks from a file's
// creation, and bad entries told and passed over.
#include "files_fixture.h"

#include <grp.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace
{

using namespace files_test;

// Entries are separated by semicolons: a folder, "=", an IPv4 address, then options after commas.
// ShareA and ShareB carry one address and so count as one server, but only ShareA has copyfile;
// that lets a test copy A to B and see B to A refused. Other has copyfile on a second server.
const char kShares[] = "/Volumes/ShareA=10.1.2.3,copyfile,grade=-2000000;/Volumes/ShareB=10.1.2.3;"
                       "/Volumes/Other=10.9.9.9,copyfile";

// A folder on another device than the scratch volume (tmpfs), removed at the end.
struct OtherDevice {
    // Stays empty when mkdtemp fails, so a test must check it before use.
    std::string path;
    OtherDevice()
    {
        // A writable array, because mkdtemp replaces the X's in place.
        char pattern[] = "/dev/shm/xcod-served-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            path = pattern;
    }
    ~OtherDevice()
    {
        if (!path.empty())
            testkit::RemoveTree(path);
    }
};

// Fixture for the served-volume tests. The helpers take Mac paths, turn them into refs or FSSpecs
// and fill the parameter blocks; Host() gives the real path of the same file, so a test can
// prepare and inspect it behind the API's back.
class Served : public Volume
{
  protected:
    // As a member it is set before SetUp runs and holds through the test body. A test that needs
    // another list sets the variable again with a local EnvSetting.
    testkit::EnvSetting shares{"XCOD_SERVED_VOLUMES", kShares};

    void SetUp() override
    {
        Volume::SetUp();
        // An entry whose folder does not exist gives no volume, so the three folders are made
        // before a test asks for them.
        for (const char *share : {"/Volumes/ShareA", "/Volumes/ShareB", "/Volumes/Other"})
            testkit::MakeDirs(Host(share));
    }

    // A failing call is recorded against `mac` but does not stop the test; the caller still gets a
    // record, which was zeroed before the call. Pass `spec` to get the FSSpec as well.
    FSCatalogInfo Info(const std::string &mac, FSCatalogInfoBitmap which, FSSpec *spec = nullptr)
    {
        FSRef ref = Ref(mac);
        FSCatalogInfo info;
        memset(&info, 0, sizeof info);
        EXPECT_EQ(FSGetCatalogInfo(&ref, which, &info, nullptr, spec, nullptr), noErr) << mac;
        return info;
    }

    FSVolumeRefNum VolOf(const std::string &mac) { return Info(mac, kFSCatInfoVolume).volume; }

    // `request` is the number of bytes the caller allows to be written at `parms`, so it must not
    // exceed that buffer. `actual` receives the count reported back.
    OSErr VolParms(FSVolumeRefNum vol, SInt32 request, GetVolParmsInfoBuffer *parms, SInt32 *actual)
    {
        HParamBlockRec pb;
        memset(&pb, 0, sizeof pb);
        pb.ioParam.ioVRefNum = vol;
        pb.ioParam.ioBuffer = (Ptr)parms;
        pb.ioParam.ioReqCount = request;
        OSErr err = PBHGetVolParmsSync(&pb);
        *actual = pb.ioParam.ioActCount;
        return err;
    }

    // The server copy as the copy engine asks for it: the source's FSSpec, the destination
    // folder's volume and id, the copy's name (null: the source's).
    // The server copy's block for `src` into `destFolder`, under its own name; the block names the
    // source through `spec`, which must outlive it.
    void CopyBlock(const std::string &src, const std::string &destFolder, FSSpec *spec,
                   HParamBlockRec *pb)
    {
        // No catalog field is wanted here, only the FSSpec, which supplies the volume, parent id
        // and name of the source.
        Info(src, kFSCatInfoNone, spec);
        FSCatalogInfo dest = Info(destFolder, kFSCatInfoVolume | kFSCatInfoNodeID);
        // Zeroing also leaves ioCopyName null, which is what makes the copy keep the source's
        // name; ServerCopy sets it afterwards when it has another name.
        memset(pb, 0, sizeof *pb);
        pb->copyParam.ioVRefNum = spec->vRefNum;
        pb->copyParam.ioDirID = spec->parID;
        pb->copyParam.ioNamePtr = spec->name;
        pb->copyParam.ioDstVRefNum = dest.volume;
        // The folder's own id, not its parent's: the copy goes inside `destFolder`.
        pb->copyParam.ioNewDirID = (SInt32)dest.nodeID;
    }

    OSErr ServerCopy(const std::string &src, const std::string &destFolder, const char *copyName)
    {
        FSSpec spec;
        HParamBlockRec pb;
        CopyBlock(src, destFolder, &spec, &pb);
        // Built even when there is no name, so that the Pascal string lives in this scope until
        // the call is over; a temporary inside the conditional would be gone before the block is
        // used.
        Str name(copyName != nullptr ? copyName : "");
        pb.copyParam.ioCopyName = copyName != nullptr ? (StringPtr)name : nullptr;
        OSErr err = PBHCopyFileSync(&pb);
        // The answer must be the same both ways, as the function's result and in the block.
        EXPECT_EQ(+pb.copyParam.ioResult, err);
        return err;
    }

    // The folder is named by its parent's id and its own name. The name pointer copied into `out`
    // refers to the local FSSpec, so callers may read only the rights and ids.
    OSErr DirAccess(const std::string &mac, AccessParam *out)
    {
        FSSpec spec;
        Info(mac, kFSCatInfoNone, &spec);
        HParamBlockRec pb;
        memset(&pb, 0, sizeof pb);
        pb.accessParam.ioVRefNum = spec.vRefNum;
        pb.accessParam.ioDirID = spec.parID;
        pb.accessParam.ioNamePtr = spec.name;
        OSErr err = PBHGetDirAccessSync(&pb);
        *out = pb.accessParam;
        return err;
    }
};

// Checks that ids are scoped to a volume: both roots have the same id, so only volume and id
// together name a folder.
TEST_F(Served, EachFolderIsAVolumeOfItsOwn)
{
    // Writing the file also brings the folder `sub` into being, whose id is used below.
    testkit::WriteFile(Host("/Volumes/ShareA/sub/f"), "a");
    testkit::WriteFile(Host("/Volumes/ShareB/g"), "b");
    const FSCatalogInfoBitmap ids = kFSCatInfoVolume | kFSCatInfoNodeID | kFSCatInfoParentDirID;
    FSCatalogInfo a = Info("/Volumes/ShareA", ids), b = Info("/Volumes/ShareB", ids);
    FSCatalogInfo startup = Info("/Volumes", ids);
    // The folder /Volumes itself belongs to the startup volume, -100; only the shares beneath it
    // are volumes apart.
    EXPECT_EQ(startup.volume, -100);
    EXPECT_NE(a.volume, -100);
    EXPECT_NE(b.volume, -100);
    EXPECT_NE(a.volume, b.volume);
    for (const FSCatalogInfo &root : {a, b}) {
        EXPECT_EQ(+root.nodeID, (UInt32)fsRtDirID);
        EXPECT_EQ(+root.parentDirID, (UInt32)fsRtParID);
    }
    FSCatalogInfo sub = Info("/Volumes/ShareA/sub", ids);
    EXPECT_EQ(sub.volume, a.volume);
    EXPECT_EQ(+sub.parentDirID, (UInt32)fsRtDirID);

    // FSSpecs lead back into the volume, and only that volume knows its folders.
    FSSpec spec;
    ASSERT_EQ(FSMakeFSSpec(a.volume, (SInt32)sub.nodeID, Str("f"), &spec), noErr);
    EXPECT_EQ(spec.vRefNum, a.volume);
    FSRef back;
    ASSERT_EQ(FSpMakeFSRef(&spec, &back), noErr);
    EXPECT_EQ(PathOf(back), "/Volumes/ShareA/sub/f");
    EXPECT_EQ(FSMakeFSSpec(-100, (SInt32)sub.nodeID, Str("f"), &spec), dirNFErr);
    // A leading colon makes the path relative to the given folder id; without one, as in the next
    // call, the first part is the volume's name and the id 0 plays no part.
    ASSERT_EQ(FSMakeFSSpec(a.volume, fsRtDirID, Str(":sub:f"), &spec), noErr);
    ASSERT_EQ(FSMakeFSSpec(a.volume, 0, Str("ShareA:sub:f"), &spec), noErr) << "a full path";

    FSRef f = Ref("/Volumes/ShareA/sub/f"), g = Ref("/Volumes/ShareB/g");
    FSRef shareB = Ref("/Volumes/ShareB"), shareA = Ref("/Volumes/ShareA");
    EXPECT_EQ(FSCompareFSRefs(&f, &g), diffVolErr);
    // The refused move must leave the file and its ref as they were, since the next line moves the
    // same ref within ShareA.
    EXPECT_EQ(FSMoveObject(&f, &shareB, nullptr), diffVolErr);
    EXPECT_EQ(FSMoveObject(&f, &shareA, nullptr), noErr);

    HFSUniStr255 name;
    FSRef root;
    // Index 0 means the volume is looked up by its reference number; the loop below does the
    // reverse, passing volume 0 and an index that counts from 1 until the call fails.
    ASSERT_EQ(FSGetVolumeInfo(a.volume, 0, nullptr, kFSVolInfoNone, nullptr, &name, &root), noErr);
    EXPECT_EQ(Utf8(name), "ShareA");
    EXPECT_EQ(PathOf(root), "/Volumes/ShareA");
    // The volumes are listed, each once.
    std::vector<FSVolumeRefNum> listed;
    FSVolumeRefNum vol;
    for (ItemCount i = 1; FSGetVolumeInfo(0, i, &vol, 0, nullptr, nullptr, nullptr) == noErr; i++)
        listed.push_back(vol);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), a.volume), 1);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), b.volume), 1);
}

// A server copy goes ahead only when the source volume has the copy bit and both volumes have the
// same server address. ShareB to ShareA fails on the first condition, Other to ShareA on the
// second.
TEST_F(Served, VolumePairsAndTheirParameters)
{
    OtherDevice other;
    ASSERT_FALSE(other.path.empty());
    testkit::MakeDirs(Host("/Volumes/ShareA/sub"));
    testkit::MakeDirs(Host("/Library/Test/dst"));
    struct Row {
        const char *name;
        std::string from, to;
        SInt32 address, grade;
        bool copyBit;
        OSErr copy;
    } rows[] = {
        {"same local volume", "/Library/Test", "/Library/Test/dst", 0, 0, false, paramErr},
        {"two local volumes", "/Library/Test", other.path, 0, 0, false, paramErr},
        {"one server with server copy", "/Volumes/ShareA", "/Volumes/ShareB", 0x0A010203, -2000000,
         true, noErr},
        {"one served volume onto itself", "/Volumes/ShareA", "/Volumes/ShareA/sub", 0x0A010203,
         -2000000, true, noErr},
        {"one server without server copy", "/Volumes/ShareB", "/Volumes/ShareA", 0x0A010203, 0,
         false, paramErr},
        {"two servers", "/Volumes/Other", "/Volumes/ShareA", 0x0A090909, 0, true, paramErr},
    };
    // The second local volume lies outside the emulated startup volume: its Mac path is its own.
    auto hostOf = [&](const std::string &mac) {
        // Paths under the tmpfs folder are already host paths; Host() would place them inside the
        // scratch volume.
        return mac.compare(0, other.path.size(), other.path) == 0 ? mac : Host(mac);
    };
    // Must iterate by reference: the row's index comes from its address within `rows`.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::string src = row.from + "/f-" + std::to_string(&row - rows);
        testkit::WriteFile(hostOf(src), "payload");
        GetVolParmsInfoBuffer parms;
        SInt32 actual = 0;
        ASSERT_EQ(VolParms(VolOf(row.from), sizeof parms, &parms, &actual), noErr);
        EXPECT_EQ(actual, 32);
        // The unary plus passes a value instead of the field itself. EXPECT_EQ takes references,
        // and these records are packed: vMVolumeGrade, four bytes wide, starts at offset 14.
        EXPECT_EQ(+parms.vMServerAdr, row.address);
        EXPECT_EQ(+parms.vMVolumeGrade, row.grade);
        EXPECT_EQ((parms.vMAttrib & (1 << bHasCopyFile)) != 0, row.copyBit);
        EXPECT_EQ(ServerCopy(src, row.to, "copy"), row.copy);
        std::string copy = hostOf(row.to + "/copy");
        EXPECT_EQ(testkit::ReadFile(copy), row.copy == noErr ? "payload" : "");
        // Keeps the rows independent: a copy left behind could answer dupFNErr to a later row or
        // be read as its result.
        testkit::RemoveTree(copy);
    }

    // The size returned is the size asked for, up to the whole record.
    FSVolumeRefNum a = VolOf("/Volumes/ShareA");
    // The sizes straddle the grade, which fills bytes 14 to 17: a request of 14 stops just before
    // it, 18 just after it, 32 takes the whole record and 64 asks for more than there is.
    for (SInt32 request : {14, 18, 32, 64}) {
        SCOPED_TRACE("request " + std::to_string(request));
        unsigned char bytes[64];
        // The fill pattern shows which bytes the call left alone.
        memset(bytes, 0x5A, sizeof bytes);
        SInt32 actual = 0;
        ASSERT_EQ(VolParms(a, request, (GetVolParmsInfoBuffer *)bytes, &actual), noErr);
        EXPECT_EQ(actual, std::min<SInt32>(request, 32));
        EXPECT_EQ(bytes[actual], 0x5A) << "nothing written past what was returned";
        // Copied out with memcpy because offset 14 is not aligned for a four-byte read. With a
        // request of 14 the fill pattern must still be there, hence 0x5A5A5A5A.
        SInt32 grade;
        memcpy(&grade, bytes + offsetof(GetVolParmsInfoBuffer, vMVolumeGrade), 4);
        EXPECT_EQ(grade, actual >= 18 ? -2000000 : 0x5A5A5A5A);
    }
}

// One copy is made by the server and then compared piece by piece with its source: data, resource
// fork, Finder information, dates and mode.
TEST_F(Served, TheServerCopiesForksInformationDatesAndMode)
{
    // i * 7 alone would repeat after 256 bytes; adding i / 251 shifts the pattern, so byte 0 is 0
    // and byte 256 is 1. A block copied to the wrong place therefore shows up in the comparison.
    std::string data(300000, '\0');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (char)(i * 7 + i / 251);
    testkit::WriteFile(Host("/Volumes/ShareA/src"), data);
    FSRef src = Ref("/Volumes/ShareA/src");
    HFSUniStr255 rsrc;
    ASSERT_EQ(FSGetResourceForkName(&rsrc), noErr);
    FSIORefNum fork;
    // Opened without creating it first: on a served volume the resource fork is there from the
    // start.
    ASSERT_EQ(FSOpenFork(&src, rsrc.length, rsrc.unicode, fsWrPerm, &fork), noErr);
    std::string resource(70000, 'r'); // beyond any file system's attributes: in the double file
    ASSERT_EQ(FSWriteFork(fork, fsFromStart, 0, resource.size(), resource.data(), nullptr), noErr);
    ASSERT_EQ(FSCloseFork(fork), noErr);
    FSCatalogInfo set;
    memset(&set, 0, sizeof set);
    FileInfo *finder = (FileInfo *)set.finderInfo;
    finder->fileType = 0x54455854;    // 'TEXT'
    finder->fileCreator = 0x74747874; // 'ttxt'
    finder->finderFlags = kHasBundle;
    // Both dates exceed 2147483647, so seconds handled as signed 32-bit numbers would come back
    // wrong. The fraction 0x8000 is half a second and must survive the copy too.
    set.createDate = UTCDateTime{0, 3000000000u, 0x8000};
    set.contentModDate = UTCDateTime{0, 3100000000u, 0};
    ((FSPermissionInfo *)set.permissions)->mode = 0640;
    const FSCatalogInfoBitmap kept =
        kFSCatInfoFinderInfo | kFSCatInfoCreateDate | kFSCatInfoContentMod | kFSCatInfoPermissions;
    // Set after the data and the fork are written, so that those writes cannot change the
    // modification date being tested.
    ASSERT_EQ(FSSetCatalogInfo(&src, kept, &set), noErr);

    std::string trace = scratch / "trace.log";
    {
        // Tracing is confined to this block, so the log holds the copy alone and not the fork
        // calls the test makes before and after it.
        testkit::EnvSetting on("XCOD_FS_TRACE", trace.c_str());
        ASSERT_EQ(ServerCopy("/Volumes/ShareA/src", "/Volumes/ShareB", "copy"), noErr);
    }
    std::string lines = testkit::ReadFile(trace);
    // Finding the copy's own line proves that tracing was on; without it the two absences checked
    // next would mean nothing.
    EXPECT_NE(lines.find("PBHCopyFileSync vol="), std::string::npos) << lines;
    EXPECT_EQ(lines.find("FSOpenFork"), std::string::npos) << "the caller reads no fork";
    EXPECT_EQ(lines.find("FSReadFork"), std::string::npos) << lines;

    EXPECT_EQ(testkit::ReadFile(Host("/Volumes/ShareB/copy")), data);
    EXPECT_TRUE(testkit::Exists(Host("/Volumes/ShareB/._copy")));
    FSRef copy = Ref("/Volumes/ShareB/copy");
    ASSERT_EQ(FSOpenFork(&copy, rsrc.length, rsrc.unicode, fsRdPerm, &fork), noErr);
    // Larger than the 70000 bytes written, so the read must run into the end and answer eofErr,
    // and surplus bytes in the copy would show in `n`.
    std::string readBack(80000, '\0');
    ByteCount n = 0;
    EXPECT_EQ(FSReadFork(fork, fsFromStart, 0, readBack.size(), readBack.data(), &n), eofErr);
    ASSERT_EQ(FSCloseFork(fork), noErr);
    EXPECT_EQ(readBack.substr(0, n), resource);
    FSCatalogInfo got = Info("/Volumes/ShareB/copy", kept);
    EXPECT_EQ(memcmp(got.finderInfo, set.finderInfo, 16), 0);
    EXPECT_EQ(+got.createDate.lowSeconds, +set.createDate.lowSeconds);
    EXPECT_EQ(+got.createDate.fraction, +set.createDate.fraction);
    EXPECT_EQ(+got.contentModDate.lowSeconds, +set.contentModDate.lowSeconds);
    // The mask drops the file type bits and leaves the permission bits.
    EXPECT_EQ(((FSPermissionInfo *)got.permissions)->mode & 07777, 0640);

    // A name taken answers dupFNErr and leaves the file alone; no name keeps the source's.
    testkit::WriteFile(Host("/Volumes/ShareB/taken"), "mine");
    EXPECT_EQ(ServerCopy("/Volumes/ShareA/src", "/Volumes/ShareB", "taken"), dupFNErr);
    EXPECT_EQ(testkit::ReadFile(Host("/Volumes/ShareB/taken")), "mine");
    EXPECT_EQ(ServerCopy("/Volumes/ShareA/src", "/Volumes/ShareB", nullptr), noErr);
    EXPECT_EQ(testkit::ReadFile(Host("/Volumes/ShareB/src")), data);
    // A folder is not a file to copy.
    testkit::MakeDirs(Host("/Volumes/ShareA/folder"));
    EXPECT_EQ(ServerCopy("/Volumes/ShareA/folder", "/Volumes/ShareB", nullptr), notAFileErr);
}

TEST_F(Served, AServedFileHasBothForksFromItsCreation)
{
    HFSUniStr255 rsrc;
    ASSERT_EQ(FSGetResourceForkName(&rsrc), noErr);
    // `forks` lists the names in the order expected; the data fork's name is empty. The last two
    // fields are the answers to creating each fork afterwards: a served file already has both,
    // while a local file accepts both calls.
    struct Row {
        const char *folder;
        std::vector<std::string> forks;
        OSErr createData, createRsrc;
    } rows[] = {
        {"/Volumes/ShareA", {"", "RESOURCE_FORK"}, errFSForkExists, errFSForkExists},
        {"/Library/Test", {""}, noErr, noErr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.folder);
        FSRef folder = Ref(row.folder), file;
        ASSERT_EQ(CreateFile(folder, "new", &file), noErr);
        std::vector<std::string> forks;
        CatPositionRec pos;
        // Zero starts the iteration from the first fork.
        pos.initialize = 0;
        HFSUniStr255 name;
        // Starts at -1 so that the first 0 is known to come from the call.
        SInt64 size = -1;
        while (FSIterateForks(&file, &pos, &name, &size, nullptr) == noErr) {
            forks.push_back(Utf8(name));
            EXPECT_EQ(size, 0);
        }
        EXPECT_EQ(forks, row.forks);
        // Forks are created only after the listing, because on the local volume this adds the
        // resource fork that the listing must not show.
        EXPECT_EQ(FSCreateFork(&file, 0, nullptr), row.createData);
        EXPECT_EQ(FSCreateFork(&file, rsrc.length, rsrc.unicode), row.createRsrc);
    }
}

// Needs root to hand folders to other owners, and so also proves that root is judged by the same
// owner, group and other classes as anyone else.
TEST_F(Served, AccessRightsAsTheServerGrantsThem)
{
    if (!testkit::CanDropPrivileges())
        GTEST_SKIP() << "giving folders to other owners needs root";
    const uid_t me = geteuid(), someone = 4242;
    const gid_t mine = getegid(), theirs = 4343;
    // `access` holds four bytes of rights, from the top: the caller's, everyone's, the group's,
    // the owner's. Reading gives 3, writing gives 4 but only with search, and 0x80 on top marks
    // the caller as owner. `user` is the inverse of the caller's three bits, plus 0x80 when not
    // the owner: the drop box's 0x04 becomes 0x83.
    struct Row {
        const char *name;
        mode_t mode;
        uid_t owner;
        gid_t group;
        UInt32 access;
        UInt8 user;
    } rows[] = {
        {"own folder", 0755, me, mine, 0x87030307, 0x00},
        {"the group's class", 0750, someone, mine, 0x03000307, 0x84},
        {"a drop box", 0733, someone, theirs, 0x04040407, 0x83},
        {"closed to others, root included", 0700, someone, theirs, 0x00000007, 0x87},
        {"write without search changes nothing", 0722, someone, theirs, 0x00000007, 0x87},
        {"read only", 0744, someone, theirs, 0x03030307, 0x84},
        {"open to all", 0777, someone, theirs, 0x07070707, 0x80},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::string mac = std::string("/Volumes/ShareA/") + std::to_string(&row - rows);
        testkit::MakeDirs(Host(mac));
        ASSERT_EQ(chown(Host(mac).c_str(), row.owner, row.group), 0);
        // Sets the exact mode, whatever umask the folder was made under.
        ASSERT_EQ(chmod(Host(mac).c_str(), row.mode), 0);
        AccessParam a;
        ASSERT_EQ(DirAccess(mac, &a), noErr);
        EXPECT_EQ((UInt32)a.ioACAccess, row.access) << std::hex << (UInt32)a.ioACAccess;
        // The cast to int makes a failure print a number; a UInt8 would print as a character.
        EXPECT_EQ((UInt8)a.ioACUser, row.user) << std::hex << (int)(UInt8)a.ioACUser;
        EXPECT_EQ((uid_t)a.ioACOwnerID, row.owner);
        EXPECT_EQ((gid_t)a.ioACGroupID, row.group);

        // What the server refuses, it refuses root too.
        bool see = (row.access >> 24) & 0x03, change = (row.access >> 24) & 0x04;
        FSRef folder = Ref(mac);
        FSIterator it;
        // Opening the iterator succeeds even on a folder that may not be read; the refusal comes
        // with the first request for items.
        ASSERT_EQ(FSOpenIterator(&folder, kFSIterateFlat, &it), noErr);
        ItemCount n = 0;
        EXPECT_EQ(FSGetCatalogInfoBulk(it, 4, &n, nullptr, 0, nullptr, nullptr, nullptr, nullptr),
                  see ? (OSErr)errFSNoMoreItems : (OSErr)afpAccessDenied);
        EXPECT_EQ(FSCloseIterator(it), noErr);
        // Done after the listing, which expects an empty folder and would otherwise find this
        // file. For the drop box the caller's byte is 4: listing is refused, yet the file is made.
        EXPECT_EQ(CreateFile(folder, "made"), change ? (OSErr)noErr : (OSErr)afpAccessDenied);
    }
    // A local volume keeps no such rights.
    AccessParam a;
    // The block is well formed; it is refused because the folder lies on a volume with no server.
    EXPECT_EQ(DirAccess("/Library/Test", &a), paramErr);
}

TEST_F(Served, ADropBoxSeenByAnUnprivilegedUser)
{
    if (!testkit::CanDropPrivileges())
        GTEST_SKIP() << "needs root to drop to another user";
    // The other user must be able to pass through the scratch folder to reach the share.
    ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    testkit::MakeDirs(Host("/Volumes/ShareA/drop"));
    ASSERT_EQ(chmod(Host("/Volumes/ShareA/drop").c_str(), 0733), 0);
    // The calls made as the other user stream their result codes into one string, which is
    // compared after AsUser returns.
    std::string got = testkit::AsUser([this]() {
        std::ostringstream out;
        AccessParam a;
        // The top byte holds the caller's own rights; 4 means write only.
        out << DirAccess("/Volumes/ShareA/drop", &a) << " " << ((UInt32)a.ioACAccess >> 24);
        FSRef drop = Ref("/Volumes/ShareA/drop"), file;
        out << " create " << CreateFile(drop, "letter", &file);
        HFSUniStr255 rsrc;
        FSGetResourceForkName(&rsrc);
        out << " fork " << FSCreateFork(&file, rsrc.length, rsrc.unicode);
        FSIORefNum fork = 0;
        out << " write " << FSOpenFork(&file, 0, nullptr, fsWrPerm, &fork);
        out << " " << FSWriteFork(fork, fsFromStart, 0, 5, "hello", nullptr);
        out << " " << FSCloseFork(fork);
        out << " read " << FSOpenFork(&file, 0, nullptr, fsRdPerm, &fork);
        FSIterator it;
        ItemCount n = 0;
        out << " list " << FSOpenIterator(&drop, kFSIterateFlat, &it);
        out << " "
            << FSGetCatalogInfoBulk(it, 4, &n, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
        out << " " << FSCloseIterator(it);
        return out.str();
    });
    // -5000 is afpAccessDenied. Creating the file, then opening it for writing, writing and
    // closing all succeed; adding a fork, opening for reading and listing the items are refused.
    // The iterator itself opens and closes without error.
    EXPECT_EQ(got, "0 4 create 0 fork -5000 write 0 0 0 read -5000 list 0 -5000 0");
    EXPECT_EQ(testkit::ReadFile(Host("/Volumes/ShareA/drop/letter")), "hello");
    struct stat st;
    ASSERT_EQ(stat(Host("/Volumes/ShareA/drop/letter").c_str(), &st), 0);
    // The file belongs to the user who dropped it, not to root, who owns the folder.
    EXPECT_EQ(st.st_uid, 65534u);
}

// The server copy under failures of the kernel's calls (injected through the call table): the
// error is answered and no half-made copy, nor its double file, stays.
TEST_F(Served, AServerCopyThatFailsLeavesNoCopy)
{
    testkit::WriteFile(Host("/Volumes/ShareA/src"), std::string(100000, 's'));
    // With a double file, which the copy takes along.
    testkit::WriteFile(
        Host("/Volumes/ShareA/._src"),
        testkit::ReadFile(testkit::SourceDir() + "/tests/fixtures/doubles/plain.bin"));
    // Each row makes one kernel call fail with `err` and gives the Mac error the copy must answer:
    // ENOSPC becomes dskFulErr, EIO becomes ioErr.
    const struct {
        const char *call;
        int err;
        OSErr answer;
    } kFaults[] = {
        {"copy_file_range", ENOSPC, dskFulErr},
        {"listxattr", EIO, ioErr},
        // The destination folder not read for a name spelled otherwise: no copy goes ahead.
        {"openat", EIO, ioErr},
        // The copy's dates, set once its data and double file are there.
        {"utimensat", EIO, ioErr},
    };
    for (const auto &fault : kFaults) {
        SCOPED_TRACE(fault.call);
        // The source's FSSpec and the destination's id first: the failure is the copy's.
        FSSpec spec;
        HParamBlockRec pb;
        CopyBlock("/Volumes/ShareA/src", "/Volumes/ShareB", &spec, &pb);
        // Arms the failure for the first call of that name from here on.
        ASSERT_EQ(XcodSysFailNth(fault.call, 1, fault.err), 0);
        EXPECT_EQ(PBHCopyFileSync(&pb), fault.answer);
        EXPECT_EQ(XcodSysFailClear(), 0) << "the failure reached the copy";
        EXPECT_FALSE(testkit::Exists(Host("/Volumes/ShareB/src")));
        EXPECT_FALSE(testkit::Exists(Host("/Volumes/ShareB/._src")));
    }
    // The same copy under the same name now succeeds; a leftover from a failed round would answer
    // dupFNErr.
    EXPECT_EQ(ServerCopy("/Volumes/ShareA/src", "/Volumes/ShareB", nullptr), noErr);
    EXPECT_EQ(testkit::ReadFile(Host("/Volumes/ShareB/src")), std::string(100000, 's'));
}

TEST_F(Served, NetworkMountsOfTheMountTable)
{
    // A null value takes the list away, so the mount table is the only source of served volumes
    // here.
    testkit::EnvSetting none("XCOD_SERVED_VOLUMES", nullptr);
    for (const char *dir : {"/Volumes/Nfs", "/Volumes/Smb Share", "/Volumes/Ssh", "/Volumes/Disk"})
        testkit::MakeDirs(Host(dir));
    std::string s = scratch.path();
    // The address is found in a different place for each type: nfs4 names its host and gives the
    // number in addr=, cifs has it after the slashes of its source, sshfs after the "@". The space
    // in "Smb Share" is written as the octal escape \040. Some lines carry a shared: field before
    // the dash and some do not.
    std::string table = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
                        "100 22 0:50 / " +
                        s +
                        "/Volumes/Nfs rw,relatime shared:7 - nfs4 files:/export "
                        "rw,vers=4.2,addr=10.9.8.7\n"
                        "101 22 0:51 / " +
                        s +
                        "/Volumes/Smb\\040Share rw - cifs //10.5.5.5/share rw,vers=3.0\n"
                        "102 22 0:52 / " +
                        s +
                        "/Volumes/Ssh rw - fuse.sshfs me@10.6.6.6:/home/me rw,user_id=0\n"
                        "103 22 8:17 / " +
                        s + "/Volumes/Disk rw - ext4 /dev/sdb1 rw\n";
    testkit::WriteFile(scratch / "mountinfo", table);
    testkit::EnvSetting mounts("XCOD_MOUNT_TABLE", (scratch / "mountinfo").c_str());
    // Address 0 marks the ext4 disk, which is a mount but has no server.
    struct Row {
        const char *folder;
        SInt32 address;
    } rows[] = {
        {"/Volumes/Nfs", 0x0A090807},
        {"/Volumes/Smb Share", 0x0A050505},
        {"/Volumes/Ssh", 0x0A060606},
        {"/Volumes/Disk", 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.folder);
        FSCatalogInfo info = Info(row.folder, kFSCatInfoVolume | kFSCatInfoNodeID);
        // Compares two conditions, so one line serves both cases: a folder with a server must be
        // off the startup volume and be a root, and the disk must be neither.
        EXPECT_EQ(info.volume == -100, row.address == 0);
        EXPECT_EQ(info.nodeID == (UInt32)fsRtDirID, row.address != 0);
        GetVolParmsInfoBuffer parms;
        SInt32 actual;
        ASSERT_EQ(VolParms(info.volume, sizeof parms, &parms, &actual), noErr);
        EXPECT_EQ(+parms.vMServerAdr, row.address);
    }
}

TEST_F(Served, BadEntriesAreToldAndPassedOver)
{
    // In order: a good entry, a host name where an IPv4 address belongs, a folder that is not an
    // absolute path, an unknown option, and a good entry whose folder does not exist yet.
    testkit::EnvSetting bad("XCOD_SERVED_VOLUMES",
                            "/Volumes/ShareA=10.1.2.3;/Volumes/ShareB=fileserver;"
                            "Other=10.9.9.9;/Volumes/Other=10.9.9.9,sometimes;"
                            "/Volumes/Missing=10.1.1.1");
    // Capturing starts before the first lookup, since that lookup reports the bad entries of the
    // whole list.
    testing::internal::CaptureStderr();
    FSVolumeRefNum a = VolOf("/Volumes/ShareA");
    std::string told = testing::internal::GetCapturedStderr();
    EXPECT_NE(a, -100);
    // A rejected entry leaves its folder an ordinary one on the startup volume.
    EXPECT_EQ(VolOf("/Volumes/ShareB"), -100);
    EXPECT_EQ(VolOf("/Volumes/Other"), -100);
    EXPECT_NE(told.find("\"/Volumes/ShareB=fileserver\" ignored: the address is not an IPv4"),
              std::string::npos)
        << told;
    EXPECT_NE(told.find("\"Other=10.9.9.9\" ignored"), std::string::npos) << told;
    EXPECT_NE(told.find("\"/Volumes/Other=10.9.9.9,sometimes\" ignored: unknown option"),
              std::string::npos)
        << told;
    EXPECT_EQ(told.find("Missing"), std::string::npos) << "a folder not made yet is no error";
    // The folder made later becomes the volume.
    testkit::MakeDirs(Host("/Volumes/Missing"));
    // The setting has not changed since the first lookup, so a folder found missing once must be
    // looked for again.
    EXPECT_NE(VolOf("/Volumes/Missing"), -100);
}

} // namespace
