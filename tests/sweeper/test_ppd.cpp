// The PPD removal on a fake installer and an emulated startup volume: counterparts of the
// files in the "PPD" folders of all languages removed, folders left, ".gz" always appended,
// ".DS_Store" treated as a file, busy counterparts moved to the Trash, the last-item rule that
// decides whether a language ends the walk, and symbolic links in a "PPD" folder handled as
// links.
#include "../common/test_uninstall_support.h"

#include "PpdUninstall.h"

#include <XcodDebug/XcodFail.h>

using namespace uninstall_test;

namespace
{

class PpdTest : public InstallerTest
{
  protected:
    PpdTest() : InstallerTest("Ormel") {}

    void Ship(const std::string &language, const std::string &relative)
    {
        WriteFile(installer.PPD(language, relative), "*PPD-Adobe: \"4.3\"\n");
    }
    void Installed(const std::string &relative)
    {
        WriteFile(system.PPDHost(relative), "installed " + relative);
    }
    std::string InstalledMac(const std::string &relative)
    {
        return std::string(kSystemPPDFolder) + "/" + relative;
    }
    SInt32 Run(std::string *out = nullptr)
    {
        SInt32 result = 0;
        std::string printed =
            CaptureStdout([&] { result = PpdDirUninstallProc(installer.block()); });
        if (out)
            *out = printed;
        return result;
    }
};

TEST_F(PpdTest, RemovesCounterpartsOfEveryLanguageAndLeavesFolders)
{
    // The same PPD files in two languages: the first language removes the counterparts, the
    // second finds nothing left and counts as success.
    for (const char *language : {"Japanese", "English"}) {
        Ship(language, "A.ppd");
        Ship(language, "sub/B.ppd");
    }
    Ship("francais", "F.ppd");
    Ship("finnish", "deep/er/Z.ppd");
    Installed("A.ppd.gz");
    Installed("sub/B.ppd.gz");
    Installed("F.ppd.gz");
    Installed("deep/er/Z.ppd.gz");
    Installed("A.ppd");        // not a counterpart
    Installed("other.ppd.gz"); // nothing of ours
    Installed("sub/other.ppd.gz");

    std::string out;
    EXPECT_EQ(Run(&out), 0);
    // Language order: Japanese (index 0), English (1), francais (2), finnish (14); items in
    // catalog order.
    EXPECT_EQ(out, Deleting(InstalledMac("A.ppd.gz")) + Deleting(InstalledMac("sub/B.ppd.gz")) +
                       Deleting(InstalledMac("F.ppd.gz")) +
                       Deleting(InstalledMac("deep/er/Z.ppd.gz")));
    EXPECT_EQ(Names(system.PPDHost("")),
              (std::vector<std::string>{"A.ppd", "deep", "other.ppd.gz", "sub"}));
    EXPECT_EQ(Names(system.PPDHost("sub")), std::vector<std::string>{"other.ppd.gz"});
    EXPECT_EQ(Names(system.PPDHost("deep/er")), std::vector<std::string>{});
    // The installer keeps everything.
    for (const char *language : {"Japanese", "English"}) {
        EXPECT_TRUE(Exists(installer.PPD(language, "A.ppd")));
        EXPECT_TRUE(Exists(installer.PPD(language, "sub/B.ppd")));
    }
}

TEST_F(PpdTest, NothingShippedOrNothingInstalledIsSuccess)
{
    Installed("A.ppd.gz");
    EXPECT_EQ(Run(), 0); // no "PPD" folder at all
    Ship("Japanese", "A.ppd");
    Ship("English", "A.ppd"); // the same name twice: the second finds nothing
    Ship("korean", "never-installed.ppd");
    Ship("korean", "no-such-sub/x.ppd"); // its folder was never installed either
    MakeDirs(installer.PPD("dutch", "empty-sub"));
    std::string out;
    EXPECT_EQ(Run(&out), 0);
    EXPECT_EQ(out, Deleting(InstalledMac("A.ppd.gz")));
    EXPECT_FALSE(Exists(system.PPDHost("A.ppd.gz")));
    EXPECT_EQ(Run(), 0);
}

TEST_F(PpdTest, GzIsAlwaysAppendedAndDSStoreIsAFileLikeAnyOther)
{
    Ship("English", "A.ppd.gz");
    Ship("English", ".DS_Store");
    Installed("A.ppd.gz");
    Installed("A.ppd.gz.gz");
    Installed(".DS_Store");
    Installed(".DS_Store.gz");
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Names(system.PPDHost("")), (std::vector<std::string>{".DS_Store", "A.ppd.gz"}));
}

TEST_F(PpdTest, PPDThatIsAFileIsPassedOver)
{
    WriteFile(installer.folder() + "/Japanese/PPD", "not a folder");
    Ship("English", "A.ppd");
    Installed("A.ppd.gz");
    EXPECT_EQ(Run(), 0);
    EXPECT_FALSE(Exists(system.PPDHost("A.ppd.gz")));
}

TEST_F(PpdTest, BusyCounterpartGoesToTheTrashUnderATimeStampedName)
{
    system.MakeTrash();
    WriteFile(system.Trash() + "/A.ppd.gz", "an older one");
    Ship("English", "A.ppd");
    Ship("English", "B.ppd");
    Installed("A.ppd.gz");
    Installed("B.ppd.gz");
    BusyFile busy(system.PPDHost("A.ppd.gz"));
    ASSERT_TRUE(busy.locked());

    CFAbsoluteTime from = CFAbsoluteTimeGetCurrent();
    std::string out;
    EXPECT_EQ(Run(&out), 0);
    CFAbsoluteTime to = CFAbsoluteTimeGetCurrent();
    EXPECT_EQ(out, Deleting(InstalledMac("A.ppd.gz")) + DiagObjects(-47) +
                       Deleting(InstalledMac("B.ppd.gz")));
    EXPECT_EQ(Names(system.PPDHost("")), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(system.Trash() + "/A.ppd.gz"), "an older one");
    int arrived = 0;
    for (const auto &t : TimesBetween(from, to))
        arrived += ReadFile(system.Trash() + "/A.ppd " + t + ".gz") == "installed A.ppd.gz";
    EXPECT_EQ(arrived, 1) << testing::PrintToString(Names(system.Trash()));
}

TEST_F(PpdTest, LastItemOfAFailingLanguageDecidesWhetherTheWalkGoesOn)
{
    // No Trash, so a busy counterpart fails with the Folder Manager's fnfErr.
    Ship("Japanese", "a.ppd");
    Ship("Japanese", "z.ppd");
    Ship("English", "e.ppd");
    Installed("a.ppd.gz");
    Installed("z.ppd.gz");
    Installed("e.ppd.gz");

    {
        // The last Japanese item fails: the walk ends there, English is not read.
        BusyFile busy(system.PPDHost("z.ppd.gz"));
        ASSERT_TRUE(busy.locked());
        std::string out;
        EXPECT_EQ(Run(&out), fnfErr);
        EXPECT_EQ(out, Deleting(InstalledMac("a.ppd.gz")) + Deleting(InstalledMac("z.ppd.gz")) +
                           DiagObjects(-47));
        EXPECT_EQ(Names(system.PPDHost("")), (std::vector<std::string>{"e.ppd.gz", "z.ppd.gz"}));
    }
    {
        // An earlier Japanese item fails and the last one succeeds: English follows.
        Installed("a.ppd.gz");
        BusyFile busy(system.PPDHost("a.ppd.gz"));
        ASSERT_TRUE(busy.locked());
        EXPECT_EQ(Run(), 0);
        EXPECT_EQ(Names(system.PPDHost("")), std::vector<std::string>{"a.ppd.gz"});
    }
}

TEST_F(PpdTest, LastItemRuleHoldsInsideSubFolders)
{
    // The failure of sub/a is replaced by the success of sub/b, and the folder's outcome is
    // that of its last item.
    Ship("Japanese", "sub/a.ppd");
    Ship("Japanese", "sub/b.ppd");
    Ship("English", "e.ppd");
    Installed("sub/a.ppd.gz");
    Installed("sub/b.ppd.gz");
    Installed("e.ppd.gz");
    BusyFile busy(system.PPDHost("sub/a.ppd.gz"));
    ASSERT_TRUE(busy.locked());
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Names(system.PPDHost("sub")), std::vector<std::string>{"a.ppd.gz"});
    EXPECT_FALSE(Exists(system.PPDHost("e.ppd.gz")));
}

TEST_F(PpdTest, SymbolicLinksInAPPDFolderAreItemsNotDoors)
{
    // Links to a folder outside, to a file, and to nowhere: each is an item of its own name.
    const std::string outside = system.scratch() + "/elsewhere";
    WriteFile(outside + "/X.ppd", "elsewhere");
    MakeDirs(installer.folder() + "/English/PPD");
    ASSERT_EQ(symlink(outside.c_str(), installer.PPD("English", "linked").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/X.ppd").c_str(), installer.PPD("English", "L.ppd").c_str()), 0);
    ASSERT_EQ(symlink("/no/such/place", installer.PPD("English", "dangling").c_str()), 0);
    Installed("linked.gz");
    Installed("linked/X.ppd.gz");
    Installed("X.ppd.gz");
    Installed("L.ppd.gz");
    Installed("dangling.gz");

    std::string out;
    EXPECT_EQ(Run(&out), 0);
    EXPECT_EQ(out, Deleting(InstalledMac("dangling.gz")) + Deleting(InstalledMac("L.ppd.gz")) +
                       Deleting(InstalledMac("linked.gz")));
    EXPECT_EQ(Names(system.PPDHost("")), (std::vector<std::string>{"X.ppd.gz", "linked"}));
    EXPECT_EQ(Names(system.PPDHost("linked")), std::vector<std::string>{"X.ppd.gz"});
    EXPECT_EQ(ReadFile(outside + "/X.ppd"), "elsewhere");
}

TEST_F(PpdTest, AFolderNamedLikeACounterpartIsNoPPDFileAndStays)
{
    // Folders of the counterparts' names, one holding files and one empty, beside a link to a
    // folder (an item of its own, removed as the link) and a counterpart that is a file.
    const std::string outside = system.scratch() + "/elsewhere";
    WriteFile(outside + "/kept", "elsewhere");
    Ship("English", "A.ppd");
    Ship("English", "sub/B.ppd");
    Ship("English", "L.ppd");
    Ship("English", "F.ppd");
    WriteFile(system.PPDHost("A.ppd.gz/data"), "someone's");
    MakeDirs(system.PPDHost("sub/B.ppd.gz"));
    ASSERT_EQ(symlink(outside.c_str(), system.PPDHost("L.ppd.gz").c_str()), 0);
    Installed("F.ppd.gz");

    std::string out;
    EXPECT_EQ(Run(&out), 0);
    EXPECT_EQ(out, Deleting(InstalledMac("F.ppd.gz")) + Deleting(InstalledMac("L.ppd.gz")));
    EXPECT_EQ(Names(system.PPDHost("")), (std::vector<std::string>{"A.ppd.gz", "sub"}));
    EXPECT_EQ(ReadFile(system.PPDHost("A.ppd.gz/data")), "someone's");
    EXPECT_EQ(Names(system.PPDHost("sub")), std::vector<std::string>{"B.ppd.gz"});
    EXPECT_EQ(ReadFile(outside + "/kept"), "elsewhere");
}

TEST_F(PpdTest, MissingInstallerFolderEndsTheWalkAtOnce)
{
    Installed("A.ppd.gz");
    XCodParamBlock block = *installer.block();
    block.installerSpec.parID = 0x7ffffff0; // a folder that does not exist
    SInt32 result = 0;
    std::string out = CaptureStdout([&] { result = PpdDirUninstallProc(&block); });
    EXPECT_NE(result, 0);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(Exists(system.PPDHost("A.ppd.gz")));
}

TEST_F(PpdTest, APPDPathThatCannotBeResolvedEndsTheWalk)
{
    // "Japanese" is a file, so its "PPD" is not absent but unreachable: that is an error.
    WriteFile(installer.folder() + "/Japanese", "not a folder");
    Ship("English", "e.ppd");
    Installed("e.ppd.gz");
    std::string out;
    EXPECT_EQ(Run(&out), dirNFErr);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(Exists(system.PPDHost("e.ppd.gz")));
}

TEST_F(PpdTest, FailuresOfTheWalkAtEachLevel)
{
    // Japanese ships one sub-folder with one file, English one file. The calls are counted from
    // the start of the walk: the first listing is that of the Japanese "PPD" folder, the second
    // that of its sub-folder; the first path made is the installer folder's, the second that of
    // the sub-folder, the third that of the file in it.
    const struct {
        const char *call;
        int nth;
        SInt32 result;
        bool englishRemoved;
    } rows[] = {
        {"FSOpenIterator", 1, noErr, true},  // the "PPD" folder: passed over
        {"FSOpenIterator", 2, ioErr, false}, // a sub-folder: its error ends the walk
        {"FSRefMakePath", 2, noErr, true},   // an item of "PPD": passed over
        {"FSRefMakePath", 3, ioErr, false},  // an item of a sub-folder: its error
    };
    Ship("Japanese", "sub/a.ppd");
    Ship("English", "e.ppd");
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.call) + " " + std::to_string(row.nth));
        Installed("sub/a.ppd.gz");
        Installed("e.ppd.gz");
        XcodFailNth(row.call, row.nth, ioErr);
        EXPECT_EQ(Run(), row.result);
        XcodFailClear();
        // Every failure stands on the way to sub/a.ppd.
        EXPECT_TRUE(Exists(system.PPDHost("sub/a.ppd.gz")));
        EXPECT_EQ(Exists(system.PPDHost("e.ppd.gz")), !row.englishRemoved);
    }
}

} // namespace
