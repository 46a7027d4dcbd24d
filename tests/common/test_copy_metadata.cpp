// The copy engine and the metadata the Mac keeps in double files: a copy of a file beside a Mac's
// "._name" keeps its Finder information, the attributes of its attribute block and its resource
// fork; with double files wanted the copy's double file is the Mac's own layout again; a "._x"
// that is no double file is copied and deleted as the item it is.
#include "test_uninstall_support.h"
#include "packed_meta.h"

#include "FSCopyObject.h"

#include <sys/xattr.h>

using namespace uninstall_test;

namespace
{

std::string Fixture(const std::string &name)
{
    return ReadFile(testkit::SourceDir() + "/tests/fixtures/doubles/" + name);
}

class CopyMetadata : public testing::Test
{
  protected:
    System system;
    testkit::LiveCounts counts;

    void TearDown() override { EXPECT_EQ(counts.Describe(), "") << "live counts changed"; }

    OSErr Copy(const std::string &source, const std::string &destFolder)
    {
        FSRef src = RefOf(system.Host(source)), dest = RefOf(system.Host(destFolder));
        OSErr err = noErr;
        std::string out = CaptureStdout([&] {
            err = FSCopyObject(&src, &dest, 0, kFSCatInfoNone, kDupeActionStandard, nullptr, false,
                               false, nullptr, nullptr, nullptr, nullptr);
        });
        if (err != noErr)
            ADD_FAILURE() << source << ": " << out;
        return err;
    }

    std::string FinderType(const std::string &mac)
    {
        FSRef ref = RefOf(system.Host(mac));
        FSCatalogInfo info;
        EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr),
                  noErr);
        const FileInfo *fi = (const FileInfo *)info.finderInfo;
        std::string s;
        for (OSType t : {fi->fileType, fi->fileCreator})
            for (int i = 0; i < 4; i++)
                s += (char)(t >> (24 - 8 * i));
        return s + "/" + std::to_string(fi->finderFlags);
    }

    // Each fork of the file: name ("" for the data fork) and bytes.
    std::vector<std::pair<std::string, std::string>> Forks(const std::string &mac)
    {
        FSRef ref = RefOf(system.Host(mac));
        CatPositionRec pos;
        pos.initialize = 0;
        HFSUniStr255 name;
        std::vector<std::pair<std::string, std::string>> out;
        while (FSIterateForks(&ref, &pos, &name, nullptr, nullptr) == noErr) {
            FSIORefNum fork;
            std::string bytes;
            if (FSOpenFork(&ref, name.length, name.unicode, fsRdPerm, &fork) == noErr) {
                SInt64 size = 0;
                FSGetForkSize(fork, &size);
                bytes.resize((size_t)size);
                ByteCount got = 0;
                FSReadFork(fork, fsFromStart, 0, bytes.size(), bytes.data(), &got);
                bytes.resize(got);
                FSCloseFork(fork);
            }
            std::string n;
            for (UniCharCount i = 0; i < name.length; i++)
                n += (char)name.unicode[i];
            out.emplace_back(n, bytes);
        }
        return out;
    }
};

TEST_F(CopyMetadata, ACopyKeepsWhatTheMacsDoubleFilesHold)
{
    MakeDirs(system.Host("/Library/src"));
    MakeDirs(system.Host("/Library/dest"));
    MakeDirs(system.Host("/Library/doubles"));
    const std::string mac = Fixture("with-attributes.bin");
    const std::string fork = mac.substr(3810, 286), tags = mac.substr(188, 91);
    WriteFile(system.Host("/Library/src/a"), "data a");
    WriteFile(system.Host("/Library/src/._a"), mac);
    WriteFile(system.Host("/Library/src/p"), "data p");
    WriteFile(system.Host("/Library/src/._p"), Fixture("plain.bin"));
    const std::vector<std::pair<std::string, std::string>> aForks = {
        {"", "data a"},
        {"com.apple.metadata:_kMDItemUserTags", tags},
        {"foo:bar", "baz"},
        {"RESOURCE_FORK", fork}};
    ASSERT_EQ(Forks("/Library/src/a"), aForks);

    // The folder's own double file: its flags (invisible), no fork.
    std::string folderDouble = Fixture("plain.bin").substr(0, 82);
    folderDouble.replace(34, 4, std::string(4, '\0'));
    folderDouble[58] = 0x40;
    WriteFile(system.Host("/Library/._src"), folderDouble);

    // A file, then its folder: the copy reads the same, the source unchanged.
    ASSERT_EQ(Copy("/Library/src/a", "/Library/dest"), noErr);
    EXPECT_EQ(FinderType("/Library/dest/a"), "TESTSLOW/8");
    EXPECT_EQ(Forks("/Library/dest/a"), aForks);
    ASSERT_EQ(Copy("/Library/src", "/Library/dest"), noErr);
    FSRef copied = RefOf(system.Host("/Library/dest/src"));
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&copied, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr),
              noErr);
    EXPECT_EQ(((FolderInfo *)info.finderInfo)->finderFlags, 0x4000);
    EXPECT_EQ(FinderType("/Library/dest/src/a"), "TESTSLOW/8");
    EXPECT_EQ(Forks("/Library/dest/src/a"), aForks);
    EXPECT_EQ(FinderType("/Library/dest/src/p"), "WAVEPTul/0");
    EXPECT_EQ(Forks("/Library/dest/src/p"),
              (std::vector<std::pair<std::string, std::string>>{
                  {"", "data p"}, {"RESOURCE_FORK", Fixture("plain.bin").substr(82)}}));
    EXPECT_EQ(ReadFile(system.Host("/Library/src/._a")), mac);

    // With double files wanted the copy's double file is the Mac's layout again, byte for byte
    // but for one padding byte the Mac left unwiped.
    {
        testkit::EnvSetting doubles("XCOD_DOUBLE_FILES", "1");
        ASSERT_EQ(Copy("/Library/src/a", "/Library/doubles"), noErr);
    }
    std::string expected = mac;
    expected[187] = '\0';
    EXPECT_TRUE(ReadFile(system.Host("/Library/doubles/._a")) == expected);
    char raw[64];
    EXPECT_LT(getxattr(system.Host("/Library/doubles/a").c_str(), "user.com.apple.FinderInfo", raw,
                       sizeof raw),
              0);
    EXPECT_EQ(testkit::PackedPiece(system.Host("/Library/doubles/a"), "finder"), "none");
}

TEST_F(CopyMetadata, ADotUnderscoreItemIsCopiedAndDeletedAsAnItem)
{
    MakeDirs(system.Host("/Library/src"));
    MakeDirs(system.Host("/Library/dest"));
    WriteFile(system.Host("/Library/src/x"), "x");
    WriteFile(system.Host("/Library/src/._x"), "the user's own notes");
    ASSERT_EQ(Copy("/Library/src", "/Library/dest"), noErr);
    EXPECT_EQ(ReadFile(system.Host("/Library/dest/src/._x")), "the user's own notes");
    EXPECT_EQ(Forks("/Library/dest/src/x"),
              (std::vector<std::pair<std::string, std::string>>{{"", "x"}}));
    // Deleting x leaves it; deleting the folder takes both.
    FSRef x = RefOf(system.Host("/Library/src/x"));
    ASSERT_EQ(FSDeleteObjects(&x), noErr);
    EXPECT_EQ(ReadFile(system.Host("/Library/src/._x")), "the user's own notes");
    FSRef folder = RefOf(system.Host("/Library/dest/src"));
    ASSERT_EQ(FSDeleteObjects(&folder), noErr);
    EXPECT_FALSE(Exists(system.Host("/Library/dest/src")));
}

} // namespace
