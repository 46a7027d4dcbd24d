// Double files ("._<name>", a resource fork too large for the attributes) kept in step with their
// file: through the posix door's rename and unlink (the fork goes with its file, a replaced file's
// double file goes with it, a rename onto itself keeps it, an unlinked file leaves no orphan), and
// in the Finder information that other readers of the double file see.
#include "files_fixture.h"
#include "packed_meta.h"
#include "fork_bytes.h"

#include <posix/XcodPosix.h>

#include <sys/xattr.h>
#include <unistd.h>

namespace
{

using namespace files_test;

class DoubleFiles : public Volume
{
  protected:
    const HFSUniStr255 rsrc = []() {
        HFSUniStr255 name;
        FSGetResourceForkName(&name);
        return name;
    }();

    // A file in /Library/Test with a resource fork of `forkBytes` (none when empty).
    void MakeFile(const std::string &leaf, const std::string &forkBytes)
    {
        testkit::WriteFile(Host("/Library/Test/" + leaf), "data of " + leaf);
        if (forkBytes.empty())
            return;
        FSRef ref = Ref("/Library/Test/" + leaf);
        FSIORefNum fork;
        ASSERT_EQ(FSOpenFork(&ref, rsrc.length, rsrc.unicode, fsRdWrPerm, &fork), noErr);
        ASSERT_EQ(FSWriteFork(fork, fsFromStart, 0, forkBytes.size(), forkBytes.data(), nullptr),
                  noErr);
        ASSERT_EQ(FSCloseFork(fork), noErr);
    }

    // The resource fork of the file at the Mac path, as the File Manager reads it.
    std::string Fork(const std::string &mac)
    {
        FSRef ref = Ref(mac);
        return testkit::ForkBytes(ref, rsrc.length, rsrc.unicode);
    }

    bool HasDouble(const std::string &folder, const std::string &leaf)
    {
        return testkit::Exists(Host(folder + "/._" + leaf));
    }
};

TEST_F(DoubleFiles, RenameCarriesTheForkAndUnlinkTakesItAway)
{
    // Beyond any file system's attributes: in the double file.
    const std::string big(70000, 'r'), other(80000, 'o');
    MakeFile("a", big);
    ASSERT_TRUE(HasDouble("/Library/Test", "a"));
    testkit::MakeDirs(Host("/Library/Test/sub"));

    // Moved to another folder under another name: the fork follows.
    ASSERT_EQ(XPRename("/Library/Test/a", "/Library/Test/sub/b"), 0);
    EXPECT_FALSE(HasDouble("/Library/Test", "a"));
    EXPECT_TRUE(HasDouble("/Library/Test/sub", "b"));
    EXPECT_TRUE(Fork("/Library/Test/sub/b") == big);

    // Over a file with a fork of its own: the replaced fork goes, the moved one stays.
    MakeFile("c", other);
    ASSERT_EQ(XPRename("/Library/Test/sub/b", "/Library/Test/c"), 0);
    EXPECT_FALSE(HasDouble("/Library/Test/sub", "b"));
    EXPECT_TRUE(Fork("/Library/Test/c") == big);

    // A file without a double file over one with: the replaced file's fork is not taken over.
    MakeFile("plain", "");
    ASSERT_EQ(XPRename("/Library/Test/plain", "/Library/Test/c"), 0);
    EXPECT_FALSE(HasDouble("/Library/Test", "c"));
    EXPECT_EQ(Fork("/Library/Test/c"), "");

    // Onto itself, by its own name or by another link of it: nothing changes.
    MakeFile("d", other);
    ASSERT_EQ(link(Host("/Library/Test/d").c_str(), Host("/Library/Test/d2").c_str()), 0);
    ASSERT_EQ(XPRename("/Library/Test/d", "/Library/Test/d"), 0);
    ASSERT_EQ(XPRename("/Library/Test/d2", "/Library/Test/d"), 0);
    EXPECT_TRUE(Fork("/Library/Test/d") == other);

    // Unlinked: no orphan double file is left.
    ASSERT_EQ(XPUnlink("/Library/Test/d"), 0);
    EXPECT_FALSE(HasDouble("/Library/Test", "d"));
    EXPECT_FALSE(testkit::Exists(Host("/Library/Test/d")));

    // A failed rename leaves the double file where it was.
    MakeFile("e", big);
    EXPECT_EQ(XPRename("/Library/Test/e", "/Library/Missing/e"), -1);
    EXPECT_TRUE(Fork("/Library/Test/e") == big);
}

TEST_F(DoubleFiles, FinderInformationSetLaterReachesTheDoubleFile)
{
    MakeFile("f", std::string(70000, 'r'));
    ASSERT_TRUE(HasDouble("/Library/Test", "f"));
    // The Finder information entry of the layer's layout: 32 bytes at offset 50.
    auto entry = [&] { return testkit::ReadFile(Host("/Library/Test/._f")).substr(50, 32); };
    ASSERT_EQ(entry(), std::string(32, '\0'));

    FSRef ref = Ref("/Library/Test/f");
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr), 0);
    FileInfo *finder = (FileInfo *)info.finderInfo;
    finder->fileType = 0x54455854;    // 'TEXT'
    finder->fileCreator = 0x74747874; // 'ttxt'
    ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), noErr);
    EXPECT_EQ(entry().substr(0, 8), "TEXTttxt");
    EXPECT_EQ(entry().substr(8), std::string(24, '\0'));
    // The file's attribute, which the layer reads, says the same.
    EXPECT_EQ(testkit::PackedPiece(Host("/Library/Test/f"), "finder"), entry());

    // Through the old calls too; cleared, the entry holds zeros again.
    FSSpec spec;
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
    FInfo old;
    ASSERT_EQ(FSpGetFInfo(&spec, &old), noErr);
    old.fdType = 0x4150504C; // 'APPL'
    ASSERT_EQ(FSpSetFInfo(&spec, &old), noErr);
    EXPECT_EQ(entry().substr(0, 8), "APPLttxt");
    memset(info.finderInfo, 0, sizeof info.finderInfo);
    ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), noErr);
    EXPECT_EQ(entry(), std::string(32, '\0'));
    // The fork is untouched.
    EXPECT_TRUE(Fork("/Library/Test/f") == std::string(70000, 'r'));
}

} // namespace
