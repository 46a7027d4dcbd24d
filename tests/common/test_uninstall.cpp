// Uninstalling files on a real emulated volume: counterparts removed whatever their dates,
// newer items kept on request, busy items moved to the user's Trash under their own or a
// time-stamped name (base name and extension split for files, packages and applications only),
// the failures that leave an item where it is, and symbolic links removed as links.
#include "test_uninstall_support.h"

#include "ZI_FileUtils.h"
#include "ZI_Uninstall.h"

#include <XcodDebug/XcodFail.h>

#include <regex>

using namespace uninstall_test;

namespace
{

class UninstallTest : public InstallerTest
{
  protected:
    UninstallTest() : InstallerTest("installer") {}

    testkit::EnvSetting tz{"TZ", "Asia/Tokyo"};
    const std::string folderMac = "/Library/Printers/Ormel/Test";
    const std::string folder = system.Host(folderMac);

    void SetUp() override { MakeDirs(folder); }
    void TearDown() override
    {
        EXPECT_EQ(XcodFailClear(), 0) << "failure injections never used";
        InstallerTest::TearDown();
    }

    SInt32 Uninstall(const std::string &name, std::string *out = nullptr)
    {
        SInt32 result = 0;
        std::string printed = CaptureStdout([&] {
            result = UninstallFile(installer.block(), ("/ship/" + name).c_str(), folderMac.c_str());
        });
        if (out)
            *out = printed;
        return result;
    }
    SInt32 Delete(const std::string &name, Boolean keepNewer, Boolean *keptNewer,
                  std::string *out = nullptr)
    {
        SInt32 result = 0;
        std::string printed = CaptureStdout([&] {
            result = DeleteFile(installer.block(), (folderMac + "/" + name).c_str(), keepNewer,
                                keptNewer);
        });
        if (out)
            *out = printed;
        return result;
    }
    void SetCreateDateToStampPlus(const std::string &path, long delta)
    {
        UInt32 stampLocal = 3400000000u;
        installer.SetStampDate(stampLocal);
        FSRef ref = RefOf(path);
        FSCatalogInfo info;
        ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoCreateDate, &info, nullptr, nullptr, nullptr),
                  noErr);
        info.createDate.lowSeconds = (UInt32)(zGetLocalTime(stampLocal) + delta);
        ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoCreateDate, &info), noErr);
    }
};

TEST_F(UninstallTest, RemovesTheCounterpartAndPrintsTheDeleteTrace)
{
    WriteFile(folder + "/file.txt", "x");
    WriteFile(folder + "/Tree/a/b", "x");
    Lock(folder + "/Tree/a/b");
    std::string out;
    EXPECT_EQ(Uninstall("file.txt", &out), 0);
    EXPECT_EQ(out, Deleting(folderMac + "/file.txt"));
    EXPECT_EQ(Uninstall("Tree", &out), 0);
    EXPECT_EQ(out, Deleting(folderMac + "/Tree"));
    EXPECT_EQ(Names(folder), std::vector<std::string>{});
}

TEST_F(UninstallTest, NothingToDoIsSuccessWithoutOutput)
{
    WriteFile(folder + "/.DS_Store", "finder");
    std::string out;
    EXPECT_EQ(Uninstall(".DS_Store", &out), 0); // skipped, the installed one stays
    EXPECT_EQ(out, "");
    EXPECT_TRUE(Exists(folder + "/.DS_Store"));
    EXPECT_EQ(Uninstall("never-installed.ppd", &out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(UninstallFile(installer.block(), "/ship/x", "/Library/NoSuchFolder/deeper"), 0);
}

TEST_F(UninstallTest, MissingArgumentsAreTheLibrarysOwnError)
{
    Boolean kept = true;
    EXPECT_EQ(UninstallFile(installer.block(), nullptr, folderMac.c_str()), -100);
    EXPECT_EQ(UninstallFile(installer.block(), "/ship/x", nullptr), -100);
    EXPECT_EQ(DeleteFile(installer.block(), nullptr, true, &kept), -100);
    EXPECT_FALSE(kept);
}

TEST_F(UninstallTest, NewerItemsStayOnlyWhenAsked)
{
    WriteFile(folder + "/newer", "x");
    SetCreateDateToStampPlus(folder + "/newer", 1);

    Boolean kept = false;
    EXPECT_EQ(Delete("newer", true, &kept), 0);
    EXPECT_TRUE(kept);
    EXPECT_TRUE(Exists(folder + "/newer"));
    EXPECT_EQ(Delete("newer", true, nullptr), 0);
    EXPECT_TRUE(Exists(folder + "/newer"));

    // Same date, or older: removed even with keepNewer.
    for (long delta : {0L, -1L}) {
        SCOPED_TRACE(delta);
        WriteFile(folder + "/stamped", "x");
        SetCreateDateToStampPlus(folder + "/stamped", delta);
        kept = true;
        EXPECT_EQ(Delete("stamped", true, &kept), 0);
        EXPECT_FALSE(kept);
        EXPECT_FALSE(Exists(folder + "/stamped"));
    }

    // Uninstalling ignores the dates.
    EXPECT_EQ(Uninstall("newer"), 0);
    EXPECT_FALSE(Exists(folder + "/newer"));
}

TEST_F(UninstallTest, UnreadableCreationDateDoesNotKeepTheItem)
{
    WriteFile(folder + "/newer", "x");
    SetCreateDateToStampPlus(folder + "/newer", 100);
    Boolean kept = true;
    XcodFailNext("FSGetCatalogInfo", ioErr); // the date read of the comparison
    EXPECT_EQ(Delete("newer", true, &kept), 0);
    EXPECT_FALSE(kept);
    EXPECT_FALSE(Exists(folder + "/newer"));
}

TEST_F(UninstallTest, BusyFileGoesToTheTrashUnderItsOwnName)
{
    system.MakeTrash();
    WriteFile(folder + "/report.pdf", "busy report");
    BusyFile busy(folder + "/report.pdf");
    ASSERT_TRUE(busy.locked());
    std::string out;
    EXPECT_EQ(Uninstall("report.pdf", &out), 0);
    EXPECT_EQ(out, Deleting(folderMac + "/report.pdf") + DiagObjects(-47));
    EXPECT_FALSE(Exists(folder + "/report.pdf"));
    EXPECT_EQ(ReadFile(system.Trash() + "/report.pdf"), "busy report");
}

TEST_F(UninstallTest, NameTakenInTheTrashGivesTimeStampedNamesWithCounters)
{
    system.MakeTrash();
    WriteFile(system.Trash() + "/report.pdf", "older one");
    std::vector<std::string> arrived;
    // Three busy files of the same name, one after the other.
    CFAbsoluteTime from = CFAbsoluteTimeGetCurrent();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        WriteFile(folder + "/report.pdf", "busy " + std::to_string(i));
        BusyFile busy(folder + "/report.pdf");
        ASSERT_TRUE(busy.locked());
        EXPECT_EQ(Uninstall("report.pdf"), 0);
        EXPECT_FALSE(Exists(folder + "/report.pdf"));
    }
    CFAbsoluteTime to = CFAbsoluteTimeGetCurrent();
    EXPECT_EQ(ReadFile(system.Trash() + "/report.pdf"), "older one");

    std::vector<std::string> names = Names(system.Trash());
    ASSERT_EQ(names.size(), 4u);
    std::set<std::string> times = TimesBetween(from, to);
    std::smatch m;
    std::map<std::string, std::string> contentByName;
    for (const auto &name : names)
        contentByName[name] = ReadFile(system.Trash() + "/" + name);
    // Each arrival took the first free name: the plain time, then counters from 1 on, all with
    // the same clock reading when they run in the same second.
    int plain = 0, counted = 0;
    for (const auto &name : names) {
        if (name == "report.pdf")
            continue;
        ASSERT_TRUE(
            std::regex_match(name, m, std::regex("report (\\d\\d-\\d\\d-\\d\\d)( \\d+)?\\.pdf")))
            << name;
        EXPECT_TRUE(times.count(m[1].str())) << name;
        if (m[2].matched)
            ++counted;
        else
            ++plain;
    }
    EXPECT_GE(plain, 1);
    if (times.size() == 1) {
        // One second for all three: "report T.pdf", "report T 1.pdf", "report T 2.pdf".
        const std::string t = *times.begin();
        EXPECT_EQ(contentByName["report " + t + ".pdf"], "busy 0");
        EXPECT_EQ(contentByName["report " + t + " 1.pdf"], "busy 1");
        EXPECT_EQ(contentByName["report " + t + " 2.pdf"], "busy 2");
    }
}

TEST_F(UninstallTest, NameTakenBesideTheItemEndsTheFirstRenameButNotTheCounters)
{
    // The names the next half-minute can give, made beforehand where a rename or a move would
    // meet them.
    system.MakeTrash();
    const CFAbsoluteTime from = CFAbsoluteTimeGetCurrent();
    const std::set<std::string> times = TimesBetween(from, from + 30);
    WriteFile(system.Trash() + "/report.pdf", "taken");
    for (const auto &t : times) {
        WriteFile(folder + "/report " + t + " 1.pdf", "beside");
        WriteFile(system.Trash() + "/report " + t + ".pdf", "taken");
    }

    // The first candidate's name is free, the move meets it in the Trash; counter 1 is taken
    // beside the item, so counter 2 is the one that arrives.
    WriteFile(folder + "/report.pdf", "busy");
    {
        BusyFile busy(folder + "/report.pdf");
        ASSERT_TRUE(busy.locked());
        EXPECT_EQ(Uninstall("report.pdf"), 0);
    }
    const CFAbsoluteTime to = CFAbsoluteTimeGetCurrent();
    ASSERT_LT(to, from + 30);
    bool arrived = false;
    for (const auto &t : TimesBetween(from, to))
        arrived = arrived || Exists(system.Trash() + "/report " + t + " 2.pdf");
    EXPECT_TRUE(arrived) << testing::PrintToString(Names(system.Trash()));
    EXPECT_EQ(Names(folder).size(), times.size());

    // A first candidate taken beside the item: its rename fails, and that ends it.
    for (const auto &t : times)
        WriteFile(folder + "/report " + t + ".pdf", "beside");
    WriteFile(folder + "/report.pdf", "busy");
    BusyFile busy(folder + "/report.pdf");
    ASSERT_TRUE(busy.locked());
    EXPECT_EQ(Uninstall("report.pdf"), dupFNErr);
    EXPECT_EQ(ReadFile(folder + "/report.pdf"), "busy");
    EXPECT_EQ(Names(folder).size(), 2 * times.size() + 1);
}

TEST_F(UninstallTest, BaseNameAndExtensionOfTimeStampedNames)
{
    system.MakeTrash();
    struct Case {
        const char *name;
        bool folder;
        const char *before; // the new name is before + " HH-MM-SS" + after
        const char *after;
    };
    const Case cases[] = {
        {"archive.tar.gz", false, "archive.tar", ".gz"},
        {"README", false, "README", ""},
        {".profile", false, "", ".profile"},
        {"Data.old", true, "Data.old", ""},
        {"Tool.app", true, "Tool", ".app"},
        {"Driver.plugin", true, "Driver", ".plugin"},
        {"Bundle.PKG", true, "Bundle", ".PKG"},
        {"Caf\xc3\xa9.d\xc3\xa9j\xc3\xa0", false, "Caf\xc3\xa9", ".d\xc3\xa9j\xc3\xa0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string item = folder + "/" + c.name;
        const std::string busyPath = c.folder ? item + "/Contents/busy" : item;
        if (c.folder) {
            WriteFile(item + "/Contents/a-first", "goes");
            WriteFile(busyPath, "busy inside");
        } else {
            WriteFile(item, "busy");
        }
        WriteFile(system.Trash() + "/" + c.name + (c.folder ? "/x" : ""), "taken");
        BusyFile busy(busyPath);
        ASSERT_TRUE(busy.locked());

        CFAbsoluteTime from = CFAbsoluteTimeGetCurrent();
        EXPECT_EQ(Uninstall(c.name), 0);
        CFAbsoluteTime to = CFAbsoluteTimeGetCurrent();
        EXPECT_FALSE(Exists(item));
        bool found = false;
        for (const auto &t : TimesBetween(from, to)) {
            const std::string arrived = system.Trash() + "/" + c.before + " " + t + c.after;
            if (Exists(arrived)) {
                found = true;
                if (c.folder) {
                    // What the delete could not take travels with its folder.
                    EXPECT_EQ(ReadFile(arrived + "/Contents/busy"), "busy inside");
                    EXPECT_FALSE(Exists(arrived + "/Contents/a-first"));
                }
            }
        }
        EXPECT_TRUE(found) << "in the Trash: " << testing::PrintToString(Names(system.Trash()));
        busy.Release();
        testkit::RemoveTree(system.Trash());
        system.MakeTrash();
    }
}

TEST_F(UninstallTest, BusyItemStaysWhereItIsWhenItCannotGo)
{
    WriteFile(folder + "/report.pdf", "busy");
    BusyFile busy(folder + "/report.pdf");
    ASSERT_TRUE(busy.locked());

    // No Trash: the Folder Manager's answer.
    EXPECT_EQ(Uninstall("report.pdf"), fnfErr);
    EXPECT_TRUE(Exists(folder + "/report.pdf"));

    // A time-stamped name longer than the file system allows.
    system.MakeTrash();
    const std::string longName = std::string(248, 'n') + ".pdf";
    WriteFile(folder + "/" + longName, "busy");
    WriteFile(system.Trash() + "/" + longName, "taken");
    BusyFile busyLong(folder + "/" + longName);
    ASSERT_TRUE(busyLong.locked());
    EXPECT_EQ(Uninstall(longName), errFSNameTooLong);
    EXPECT_TRUE(Exists(folder + "/" + longName));
    EXPECT_EQ(Names(system.Trash()), std::vector<std::string>{longName});
}

TEST_F(UninstallTest, FailedMoveAfterTheRenameLeavesTheNewName)
{
    system.MakeTrash();
    WriteFile(folder + "/report.pdf", "busy");
    WriteFile(system.Trash() + "/report.pdf", "taken");
    BusyFile busy(folder + "/report.pdf");
    ASSERT_TRUE(busy.locked());
    XcodFailNth("FSMoveObject", 2, ioErr); // the move under the time-stamped name
    CFAbsoluteTime from = CFAbsoluteTimeGetCurrent();
    EXPECT_EQ(Uninstall("report.pdf"), ioErr);
    CFAbsoluteTime to = CFAbsoluteTimeGetCurrent();
    std::vector<std::string> left = Names(folder);
    ASSERT_EQ(left.size(), 1u);
    bool stamped = false;
    for (const auto &t : TimesBetween(from, to))
        stamped = stamped || left[0] == "report " + t + ".pdf";
    EXPECT_TRUE(stamped) << left[0];
}

TEST_F(UninstallTest, SymbolicLinkIsRemovedNotItsTarget)
{
    const std::string target = system.scratch() + "/precious";
    WriteFile(target + "/data", "keep");
    WriteFile(system.scratch() + "/precious.txt", "keep");
    ASSERT_EQ(symlink(target.c_str(), (folder + "/to-folder").c_str()), 0);
    ASSERT_EQ(symlink((system.scratch() + "/precious.txt").c_str(), (folder + "/to-file").c_str()),
              0);
    std::string out;
    EXPECT_EQ(Uninstall("to-folder", &out), 0);
    EXPECT_EQ(out, Deleting(folderMac + "/to-folder"));
    EXPECT_EQ(Uninstall("to-file"), 0);
    EXPECT_EQ(Names(folder), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(target + "/data"), "keep");
    EXPECT_EQ(ReadFile(system.scratch() + "/precious.txt"), "keep");
}

TEST_F(UninstallTest, PathThatWouldNotFitRemovesNothing)
{
    // The install folder with the source's name would pass 0x7fff bytes: no shorter path is
    // ever tried in its place.
    WriteFile(folder + "/x", "stays");
    // Slashes count as one in a look-up, so a cut path would name this very folder.
    std::string longFolder = folderMac + std::string(0x7ffe - folderMac.size(), '/');
    EXPECT_EQ(UninstallFile(installer.block(), "/ship/x", longFolder.c_str()), errFSNameTooLong);
    EXPECT_TRUE(Exists(folder + "/x"));
}

TEST_F(UninstallTest, ALastComponentThatNamesNoItemIsRefused)
{
    // Taken over, these would name the install folder itself or its parent.
    WriteFile(folder + "/x", "stays");
    WriteFile(system.Host("/Library/Printers/Ormel/beside"), "stays");
    for (const char *source : {"/ship/", "/ship/.", "/ship/..", "", ".", ".."}) {
        SCOPED_TRACE(source);
        std::string out;
        SInt32 result = 0;
        out = CaptureStdout(
            [&] { result = UninstallFile(installer.block(), source, folderMac.c_str()); });
        EXPECT_EQ(result, bdNamErr);
        EXPECT_EQ(out, "");
        EXPECT_EQ(ReadFile(folder + "/x"), "stays");
        EXPECT_EQ(ReadFile(system.Host("/Library/Printers/Ormel/beside")), "stays");
    }
    // A name that merely starts with dots is a name.
    WriteFile(folder + "/..x", "goes");
    EXPECT_EQ(Uninstall("..x"), 0);
    EXPECT_FALSE(Exists(folder + "/..x"));
}

} // namespace
