// The copy engine into a drop box, as the user it serves: a folder that user may write and search
// but not read. Files and folders go in, a name the box holds answers dupFNErr, also when it is
// spelled in another case, on a local volume and on a served one. Each copy runs in a child that
// has dropped to an unprivileged user.
#include "test_uninstall_support.h"

#include "FSCopyObject.h"

#include <sys/stat.h>

using namespace uninstall_test;

namespace
{

class DropBox : public testing::Test
{
  protected:
    void SetUp() override
    {
        if (!testkit::CanDropPrivileges())
            GTEST_SKIP() << "needs root to drop to another user";
        // The user needs a way down to the volumes.
        ASSERT_EQ(chmod(system.scratch().c_str(), 0755), 0);
        WriteFile(Host("/Library/src/letter.txt"), "letter");
        WriteFile(Host("/Library/src/taken.txt"), "mine");
        WriteFile(Host("/Library/src/odd.txt"), "mine");
        WriteFile(Host("/Library/src/parcel/a.txt"), "a");
        WriteFile(Host("/Library/src/parcel/inner/b.txt"), "b");
        ASSERT_EQ(testkit::Run({"chmod", "-R", "a+rX", Host("/Library/src")}).status, 0);
    }

    // A drop box at `mac` (made by root) that already holds "Taken.txt" and "OdD.txt".
    void MakeBox(const std::string &mac)
    {
        WriteFile(Host(mac + "/Taken.txt"), "theirs");
        WriteFile(Host(mac + "/OdD.txt"), "theirs");
        ASSERT_EQ(chmod(Host(mac).c_str(), 0733), 0);
    }

    // Copies each source (a Mac path below /Library/src) into `box` as the unprivileged user; the
    // answers, one a line.
    std::string CopyAsUser(const std::vector<std::string> &sources, const std::string &box)
    {
        return testkit::AsUser([&]() {
            std::string answers;
            FSRef dest = RefOf(Host(box));
            for (const std::string &source : sources) {
                FSRef from = RefOf(Host("/Library/src/" + source));
                OSErr err = FSCopyObject(&from, &dest, 0, kFSCatInfoNone, kDupeActionStandard,
                                         nullptr, false, false, nullptr, nullptr, nullptr, nullptr);
                answers += source + " " + std::to_string(err) + "\n";
            }
            return answers;
        });
    }

    std::string Host(const std::string &mac) const { return system.Host(mac); }

    System system;
    testkit::EnvSetting shares{"XCOD_SERVED_VOLUMES", "/Volumes/Share=10.1.2.3"};
};

TEST_F(DropBox, TheUserItServesCopiesIntoIt)
{
    for (const std::string box : {"/Library/box", "/Volumes/Share/box"}) {
        SCOPED_TRACE(box);
        MakeBox(box);
        // A file and a folder go in; the name the box holds, exact or in another case, is taken.
        EXPECT_EQ(CopyAsUser({"letter.txt", "parcel", "letter.txt", "taken.txt"}, box),
                  "letter.txt 0\nparcel 0\nletter.txt -48\ntaken.txt -48\n");
        EXPECT_EQ(ReadFile(Host(box + "/letter.txt")), "letter");
        EXPECT_EQ(ReadFile(Host(box + "/parcel/a.txt")), "a");
        EXPECT_EQ(ReadFile(Host(box + "/parcel/inner/b.txt")), "b");
        EXPECT_EQ(ReadFile(Host(box + "/Taken.txt")), "theirs");
        EXPECT_FALSE(Exists(Host(box + "/taken.txt")));
        struct stat st;
        ASSERT_EQ(stat(Host(box + "/parcel/inner/b.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u) << "the user's own copy";
        // The box itself is as it was: root's, and unreadable to the user.
        ASSERT_EQ(stat(Host(box).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0733u);
        EXPECT_EQ(st.st_uid, 0u);
    }
}

// A folder that cannot be read is not listed: only the usual other spellings of a name (all lower
// or upper case, capitalized, either composition) are looked for there, so a clash in a mixed case
// of its own goes unseen and the copy is made beside it.
TEST_F(DropBox, OnlyTheUsualSpellingsAreLookedForInAFolderThatCannotBeRead)
{
    MakeBox("/Library/box");
    EXPECT_EQ(CopyAsUser({"odd.txt"}, "/Library/box"), "odd.txt 0\n");
    EXPECT_EQ(ReadFile(Host("/Library/box/odd.txt")), "mine");
    EXPECT_EQ(ReadFile(Host("/Library/box/OdD.txt")), "theirs");
    // Where the user may read the folder the listing finds it.
    ASSERT_EQ(chmod(Host("/Library/box").c_str(), 0777), 0);
    ASSERT_EQ(unlink(Host("/Library/box/odd.txt").c_str()), 0);
    EXPECT_EQ(CopyAsUser({"odd.txt"}, "/Library/box"), "odd.txt -48\n");
    EXPECT_FALSE(Exists(Host("/Library/box/odd.txt")));
}

} // namespace
