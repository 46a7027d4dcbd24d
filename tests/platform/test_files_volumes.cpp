// Volumes and folders: the parameters of a local volume, the parameter-block calls that a local
// volume refuses with paramErr, volume information, and the user's Trash found, missing and made.
#include "files_fixture.h"

#include <sys/stat.h>

namespace
{

using namespace files_test;

// Each test hands the fixture's volume Mac paths or reference numbers and checks effects on the
// host side through Host(). Parameter blocks are cleared once and then reused with single fields
// changed, so a later call inherits what the earlier one left in the block. References 0 and -100
// both reach the local volume, while -3000 stands for one that does not exist. The Trash test is
// one long sequence in which each step relies on the folders and files left by the step before.
class Volumes : public Volume
{
};

TEST_F(Volumes, LocalVolumeParameters)
{
    for (SInt16 vol : {(SInt16)0, (SInt16)-100}) {
        SCOPED_TRACE("volume " + std::to_string(vol));
        GetVolParmsInfoBuffer parms;
        // The fill makes the zero checks below mean something: a field the call never wrote would
        // read 0x5A bytes, not 0.
        memset(&parms, 0x5A, sizeof parms);
        HParamBlockRec pb;
        memset(&pb, 0, sizeof pb);
        pb.ioParam.ioVRefNum = vol;
        pb.ioParam.ioBuffer = (Ptr)&parms;
        pb.ioParam.ioReqCount = sizeof parms;
        ASSERT_EQ(PBHGetVolParmsSync(&pb), noErr);
        // The unary plus turns the field into a plain value, so the macro's reference binds to a
        // copy and not to the structure's field.
        EXPECT_EQ(+pb.ioParam.ioResult, noErr);
        EXPECT_EQ(+pb.ioParam.ioActCount, 32);
        EXPECT_EQ(+parms.vMServerAdr, 0);
        EXPECT_EQ(+parms.vMVolumeGrade, 0);
        EXPECT_EQ(parms.vMAttrib & (1 << bHasCopyFile), 0);
        EXPECT_GE(+parms.vMVersion, 3);
    }
    // A short buffer gets only what it asked for.
    unsigned char shortBuf[20];
    memset(shortBuf, 0x77, sizeof shortBuf);
    HParamBlockRec pb;
    memset(&pb, 0, sizeof pb);
    pb.ioParam.ioBuffer = (Ptr)shortBuf;
    // 18 of the 20 bytes are offered, so bytes 18 and 19 must keep 0x77.
    pb.ioParam.ioReqCount = 18;
    ASSERT_EQ(PBHGetVolParmsSync(&pb), noErr);
    EXPECT_EQ(+pb.ioParam.ioActCount, 18);
    EXPECT_EQ(shortBuf[18], 0x77);
    EXPECT_EQ(shortBuf[19], 0x77);
    pb.ioParam.ioVRefNum = -3000;
    EXPECT_EQ(PBHGetVolParmsSync(&pb), nsvErr);
    // The volume is made valid again, so that paramErr can only come from the null buffer.
    pb.ioParam.ioVRefNum = 0;
    pb.ioParam.ioBuffer = nullptr;
    EXPECT_EQ(PBHGetVolParmsSync(&pb), paramErr);
}

TEST_F(Volumes, DirectoryAccessAndServerCopyAreRefused)
{
    FSRef test = Ref("/Library/Test");
    FSSpec spec;
    ASSERT_EQ(FSGetCatalogInfo(&test, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
    HParamBlockRec pb;
    memset(&pb, 0, sizeof pb);
    pb.accessParam.ioNamePtr = spec.name;
    pb.accessParam.ioVRefNum = spec.vRefNum;
    pb.accessParam.ioDirID = spec.parID;
    EXPECT_EQ(PBHGetDirAccessSync(&pb), paramErr);
    EXPECT_EQ(+pb.accessParam.ioResult, paramErr);
    Str missing("missing");
    // A missing name gives fnfErr and not the general refusal, so callers can still tell the two
    // cases apart.
    pb.accessParam.ioNamePtr = missing;
    EXPECT_EQ(PBHGetDirAccessSync(&pb), fnfErr);

    // The source really exists, so the refusal below cannot be mistaken for a missing file.
    testkit::WriteFile(Host("/Library/Test/src"), "x");
    Str src("src"), copy("copy");
    memset(&pb, 0, sizeof pb);
    pb.copyParam.ioVRefNum = spec.vRefNum;
    pb.copyParam.ioDirID = spec.parID;
    pb.copyParam.ioNamePtr = src;
    pb.copyParam.ioDstVRefNum = spec.vRefNum;
    pb.copyParam.ioNewDirID = spec.parID;
    pb.copyParam.ioCopyName = copy;
    EXPECT_EQ(PBHCopyFileSync(&pb), paramErr);
    EXPECT_FALSE(testkit::Exists(Host("/Library/Test/copy")));
}

TEST_F(Volumes, VolumeInformation)
{
    FSVolumeInfo info;
    HFSUniStr255 name;
    FSRef root;
    FSVolumeRefNum actual = 0;
    // Index 1 selects the volume by position, so its real reference number comes back in actual.
    ASSERT_EQ(FSGetVolumeInfo(0, 1, &actual, kFSVolInfoGettableInfo, &info, &name, &root), noErr);
    EXPECT_EQ(actual, -100);
    EXPECT_GT(+info.totalBytes, 0u);
    EXPECT_GT(+info.blockSize, 0u);
    EXPECT_GT(name.length, 0);
    EXPECT_EQ(PathOf(root), "/");
    EXPECT_EQ(FSGetVolumeInfo(-3000, 0, nullptr, kFSVolInfoNone, nullptr, nullptr, nullptr),
              nsvErr);
}

TEST_F(Volumes, TheUsersTrash)
{
    testkit::EnvSetting login("XCOD_LOGIN", "tester");
    FSRef trash;
    EXPECT_EQ(FSFindFolder(kUserDomain, kTrashFolderType, kDontCreateFolder, &trash), fnfErr);
    // Asking for creation makes only the Trash itself; without the home folder above it the call
    // still fails.
    EXPECT_EQ(FSFindFolder(kUserDomain, kTrashFolderType, kCreateFolder, &trash), fnfErr)
        << "the home folder is not made";
    EXPECT_FALSE(testkit::Exists(Host("/Users/tester")));
    testkit::MakeDirs(Host("/Users/tester"));
    EXPECT_EQ(FSFindFolder(kUserDomain, kTrashFolderType, kDontCreateFolder, &trash), fnfErr);
    ASSERT_EQ(FSFindFolder(kUserDomain, kTrashFolderType, kCreateFolder, &trash), noErr);
    EXPECT_EQ(PathOf(trash), "/Users/tester/.Trash");
    struct stat st;
    ASSERT_EQ(stat(Host("/Users/tester/.Trash").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    FSRef again;
    ASSERT_EQ(FSFindFolder(kUserDomain, kTrashFolderType, kDontCreateFolder, &again), noErr);
    EXPECT_EQ(FSCompareFSRefs(&trash, &again), noErr);

    // A busy file goes there the way the uninstaller moves it.
    testkit::WriteFile(Host("/Library/Test/report.pdf"), "pdf");
    FSRef file = Ref("/Library/Test/report.pdf");
    ASSERT_EQ(FSMoveObject(&file, &trash, nullptr), noErr);
    EXPECT_EQ(testkit::ReadFile(Host("/Users/tester/.Trash/report.pdf")), "pdf");
    testkit::WriteFile(Host("/Library/Test/report.pdf"), "second");
    FSRef second = Ref("/Library/Test/report.pdf");
    // A name already in the Trash is refused, not replaced or renamed: the first file's "pdf" must
    // survive.
    EXPECT_EQ(FSMoveObject(&second, &trash, nullptr), dupFNErr);
    EXPECT_EQ(testkit::ReadFile(Host("/Users/tester/.Trash/report.pdf")), "pdf");

    SInt16 vol = 0;
    SInt32 dirID = 0;
    // The older call takes the domain where a volume reference goes and returns the real volume
    // and directory ID; IDs below 16 are reserved on HFS.
    ASSERT_EQ(FindFolder(kUserDomain, kTrashFolderType, kDontCreateFolder, &vol, &dirID), noErr);
    EXPECT_EQ(vol, -100);
    EXPECT_GE(dirID, 16);
    EXPECT_EQ(FSFindFolder(kUserDomain, kTrashFolderType, kDontCreateFolder, nullptr), paramErr);
    FSRef prefs;
    ASSERT_EQ(FSFindFolder(kLocalDomain, kPreferencesFolderType, kCreateFolder, &prefs), noErr);
    EXPECT_EQ(PathOf(prefs), "/Library/Preferences");
}

} // namespace
