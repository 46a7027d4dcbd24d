// xcod-fs run on the installer's settings lists, black box: a scratch installer whose lists are
// written per case, on a scratch startup volume. Malformed lists are refused with one line naming
// the list and the entry before anything is done; a Source leading outside the installer folder
// or an unset variable fails its entry before anything of it is done, with what came before kept.
#include "testkit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

using testkit::Exists;
using testkit::ReadFile;
using testkit::ScratchDir;
using testkit::WriteFile;

namespace
{

// List() puts this head before a body and adds only the closing plist tag after it, so a case's
// body must hold exactly one top-level value and no plist tags of its own.
const char kHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";

// What one run left behind. When the last output line is not JSON, report holds a discarded value:
// reading it by key then throws, which gtest counts as a failure of the test, so a missing report
// cannot pass unseen.
struct ToolRun {
    int status = -1;
    std::string err;
    nlohmann::json report;
};

// gtest builds a new fixture for each test, so lists, payload and volume never carry over from one
// test to the next. Within a test they do: a case that needs a clean destination has to clear it
// itself.
class FsListsTest : public ::testing::Test
{
  protected:
    // Must stay the first member: root, installer and, through installer, app are built from it in
    // the order of declaration.
    ScratchDir scratch;
    std::string root = scratch / "root";
    std::string installer = scratch / "installer";
    // The app lies beside settings and Payload. A relative Source such as Payload/file.txt is
    // taken from this folder, the one that holds the app, not from inside the bundle.
    std::string app = installer + "/Ormel Installer.app";

    void SetUp() override
    {
        WriteFile(app + "/Contents/MacOS/Ormel Installer", "#!/bin/sh\n");
        WriteFile(installer + "/Payload/file.txt", "payload");
        WriteFile(installer + "/Payload/second.txt", "second");
        // A sibling of the installer folder, so ../outside/secret from there names a file that
        // really exists. A refusal in these tests is therefore about where the file lies, not
        // about a file that is missing.
        WriteFile(scratch / "outside/secret", "secret");
        testkit::MakeDirs(root + "/Library/Printers/Ormel");
    }

    // Writes over the list of the same name, so a loop can call it once per case. The body goes in
    // as it is, malformed or not.
    void List(const std::string &name, const std::string &body)
    {
        WriteFile(installer + "/settings/" + name, kHead + body + "</plist>\n");
    }

    // Options in extra land before the run command, after the fixed InstallDir variable, so a
    // further --var adds to it. The status, the raw error text and the parsed report come back
    // together, and nothing is checked here: each test decides what counts as success.
    ToolRun Run(const std::string &list, std::vector<std::string> extra = {})
    {
        std::vector<std::string> argv = {testkit::BuildDir() + "/bin/xcod-fs",
                                         "--root",
                                         root,
                                         "--installer-app",
                                         app,
                                         "--json",
                                         "--var",
                                         "InstallDir=ZUZOZOVA"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back("run");
        argv.push_back(list);
        // The qualifier is needed: inside the fixture a plain Run would name this method and not
        // the testkit's.
        testkit::ProcessResult r = testkit::Run(argv);
        ToolRun out;
        out.status = r.status;
        out.err = r.err;
        // The report is the last line.
        std::string text = r.out;
        // The final newline has to go before the search for the last line. With it still there,
        // rfind would stop at the very end and the text to parse would be empty.
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        // With a single line of output rfind gives npos, and npos + 1 wraps to 0, so the whole
        // text is parsed. The last argument turns parse exceptions off; bad text gives a discarded
        // value instead.
        out.report = nlohmann::json::parse(text.substr(text.rfind('\n') + 1), nullptr, false);
        return out;
    }
};

std::string Entry(const std::string &keys)
{
    return "<dict>" + keys + "</dict>";
}

// Nothing is escaped, so a key or value must not hold XML's own characters such as < or &. The
// value is always a string; cases that need an integer or a dictionary write their XML by hand.
std::string Key(const std::string &key, const std::string &value)
{
    return "<key>" + key + "</key><string>" + value + "</string>";
}

// The valid entry that cases put first. It installs "payload" at a known place, so that file's
// content tells whether entry 0 was run: still "installed" or absent means it was not.
// InstallObject takes the Destination as the item's full new name, file.txt included.
const std::string kGood =
    Entry(Key("Source", "Payload/file.txt") +
          Key("Destination", "/Library/Printers/Ormel/file.txt") + Key("Method", "InstallObject"));

// Most cases put the fault in entry 1 behind a valid entry 0. Checking each entry only when its
// turn came would already have run entry 0, so the untouched file proves that the whole list is
// checked first.
TEST_F(FsListsTest, MalformedListsAreRefusedBeforeAnythingIsDone)
{
    // The list member is the word given to the run command, while reason starts with the matching
    // plist's file name; files below joins the two.
    const struct {
        const char *list;
        std::string body;
        std::string reason;
    } cases[] = {
        {"install", "<dict/>", "InstallFilesList.plist: the top level is not an array"},
        {"install", "<array><string>Payload/file.txt</string></array>",
         "InstallFilesList.plist, entry 0: not a dictionary"},
        {"install", "<array>" + kGood + Entry(Key("Destination", "/Library/X")) + "</array>",
         "InstallFilesList.plist, entry 1: 'Source' is missing"},
        {"install",
         "<array>" + kGood +
             Entry("<key>Source</key><integer>3</integer>" + Key("Destination", "/Library/X")) +
             "</array>",
         "InstallFilesList.plist, entry 1: 'Source' is not a string"},
        {"install",
         "<array>" + kGood +
             Entry(Key("Source", "Payload/file.txt") + Key("Destination", "/Library/X") +
                   Key("Method", "Copy")) +
             "</array>",
         "InstallFilesList.plist, entry 1: 'Method' is neither InstallFile nor InstallObject"},
        {"install",
         "<array>" + kGood +
             Entry(Key("Source", "Payload/file.txt") + Key("Destination", "/Library/X") +
                   Key("Mode", "fast")) +
             "</array>",
         "InstallFilesList.plist, entry 1: 'Mode' is neither standard nor update"},
        {"install",
         "<array>" + kGood +
             Entry(Key("Source", "Payload/file.txt") + Key("Destination", "/Library/X") +
                   Key("Method", "InstallObject") + Key("Mode", "update")) +
             "</array>",
         "InstallFilesList.plist, entry 1: 'Mode' is for InstallFile only"},
        {"install",
         "<array>" + kGood +
             Entry(Key("Source", "Payload/file.txt") + Key("Destination", "/Library/X") +
                   Key("Colour", "red")) +
             "</array>",
         "InstallFilesList.plist, entry 1: unknown key 'Colour'"},
        {"install",
         "<array>" + kGood + Entry(Key("Source", "") + Key("Destination", "/L")) + "</array>",
         "InstallFilesList.plist, entry 1: 'Source' is empty"},
        {"uninstall",
         "<array>" + Entry(Key("Path", "/Library/Printers/Ormel/file.txt")) +
             Entry(Key("Path", "/Library/X") + Key("Source", "Payload/file.txt")) + "</array>",
         "UninstallFilesList.plist, entry 1: 'Path' goes alone, without 'Source' or "
         "'Destination'"},
        {"uninstall", "<array>" + Entry(Key("Destination", "/Library/X")) + "</array>",
         "UninstallFilesList.plist, entry 0: 'Source' is missing"},
        {"uninstall", "<array><dict/></array>",
         "UninstallFilesList.plist, entry 0: neither 'Path' nor 'Source' and 'Destination'"},
        {"set-versions",
         "<array>" + Entry(Key("Path", "/Library/X") + Key("Values", "2.4.1")) + "</array>",
         "SetVersionFilesList.plist, entry 0: 'Values' is not a dictionary"},
        {"set-versions", "<array>" + Entry("<key>Values</key><dict/>") + "</array>",
         "SetVersionFilesList.plist, entry 0: 'Path' is missing"},
    };
    const char *const files[] = {"InstallFilesList.plist", "UninstallFilesList.plist",
                                 "SetVersionFilesList.plist"};
    for (const auto &c : cases) {
        // Failures in the loop all come from the same source lines, so the trace is what tells the
        // cases apart.
        SCOPED_TRACE(c.reason);
        // Something that a run would remove, to see that nothing was done.
        WriteFile(root + "/Library/Printers/Ormel/file.txt", "installed");
        // The member is a const char pointer, and comparing it directly with a literal would
        // compare addresses; the std::string makes it a comparison of text.
        const std::string file = std::string(c.list) == "install"     ? files[0]
                                 : std::string(c.list) == "uninstall" ? files[1]
                                                                      : files[2];
        List(file, c.body);
        ToolRun run = Run(c.list);
        EXPECT_EQ(run.status, 1);
        // Compared as a whole and not searched, so a second message or an added line fails the
        // case too.
        EXPECT_EQ(run.err, "xcod-fs: run: " + c.reason + "\n");
        // Two separate numbers: the process ends with 1, while the report carries the operation's
        // own result, -100.
        EXPECT_EQ(run.report["result"], -100);
        // A key that the report lacks reads as null here, which equals neither an empty array nor
        // an empty object. The report must therefore really hold an empty entries list, and below
        // an empty leaks object.
        EXPECT_EQ(run.report["entries"], nlohmann::json::array());
        // A run of the valid install entry would have made this "payload", and the uninstall case
        // that starts with this path would have removed the file.
        EXPECT_EQ(ReadFile(root + "/Library/Printers/Ormel/file.txt"), "installed");
        EXPECT_EQ(run.report["leaks"], nlohmann::json::object());
    }

    // A list that is no property list, and one that is missing.
    WriteFile(installer + "/settings/UninstallFilesList.plist", "<<< not a list");
    // Here the message gives the list's full path and no entry number, since the file could not be
    // parsed into entries at all.
    ToolRun run = Run("uninstall");
    EXPECT_EQ(run.err, "xcod-fs: run: " + installer +
                           "/settings/UninstallFilesList.plist: cannot be read as a "
                           "property list\n");
    EXPECT_EQ(run.status, 1);
    // Takes the unreadable list away so that the next run finds none. For that one only the exit
    // status is checked.
    unlink((installer + "/settings/UninstallFilesList.plist").c_str());
    EXPECT_EQ(Run("uninstall").status, 1);

    // A list name that is none of the three is bad usage.
    EXPECT_EQ(Run("everything").status, 2);
}

// Unlike a malformed list, these faults appear only once the entry's Source is resolved, so entry
// 0 has been carried out by then and stays installed.
TEST_F(FsListsTest, AnEntryLeadingOutsideTheInstallerFolderFailsBeforeItRuns)
{
    ASSERT_EQ(symlink((scratch / "outside").c_str(), (installer + "/Payload/out").c_str()), 0);
    // A link's target is read from the folder that holds the link. From Payload, one .. is the
    // installer folder and two are the scratch folder, so Payload/up/outside/secret ends at the
    // secret file with no .. in the Source itself.
    ASSERT_EQ(symlink("../..", (installer + "/Payload/up").c_str()), 0);
    WriteFile(installer + "/Payload/Real/file.txt", "payload");
    // The counterpart that must work: the Source passes through a link, but the target Real lies
    // in the same Payload folder. It shows that links are judged by where they lead and not
    // refused as such.
    ASSERT_EQ(symlink("Real", (installer + "/Payload/Alias").c_str()), 0); // stays inside
    const struct {
        std::string source;
        std::string reason; // "" for an entry that runs
    } cases[] = {
        {"../outside/secret", "'Source' holds '..': it must lie below the installer folder"},
        {"Payload/../../outside/secret",
         "'Source' holds '..': it must lie below the installer folder"},
        {scratch / "outside/secret",
         "'Source' is an absolute path: it must lie below the installer folder"},
        {"Payload/out/secret",
         "'Source' leads outside the installer folder through a symbolic link"},
        {"Payload/up/outside/secret",
         "'Source' leads outside the installer folder through a symbolic link"},
        {"Payload/$(Nope)/x", "the installer variable 'Nope' is not set"},
        {"Payload/$(InstallDir", "'$(' without ')' in Payload/$(InstallDir"},
        {"Payload/Alias/file.txt", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        // Removes what the previous case installed, so the file.txt read below comes from this
        // run. InstallObject has to make the missing Ormel folder again, as nothing else here
        // does.
        testkit::RemoveTree(root + "/Library/Printers/Ormel");
        // The Destination holds a folder that does not exist yet, ZUZOZOVA once the variable is
        // replaced. Its absence after a failure shows that not even the parent folder was made.
        List("InstallFilesList.plist",
             "<array>" + kGood +
                 Entry(Key("Source", c.source) +
                       Key("Destination", "/Library/Printers/Ormel/$(InstallDir)/secret") +
                       Key("Method", "InstallObject")) +
                 "</array>");
        ToolRun run = Run("install");
        // The entry before it ran; the failing one did nothing.
        EXPECT_EQ(ReadFile(root + "/Library/Printers/Ormel/file.txt"), "payload");
        // The failed entry is recorded too, so there are two records in either outcome. The
        // assertion stops the test before records are read by index.
        ASSERT_EQ(run.report["entries"].size(), 2u) << run.report.dump();
        EXPECT_EQ(run.report["entries"][0]["result"], 0);
        // Only the link that stays inside gets here. Its content must arrive under the
        // Destination's name, secret, although the source file is called file.txt.
        if (c.reason.empty()) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(ReadFile(root + "/Library/Printers/Ormel/ZUZOZOVA/secret"), "payload");
            continue;
        }
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "xcod-fs: run: InstallFilesList.plist, entry 1: " + c.reason + "\n");
        EXPECT_EQ(run.report["entries"][1]["result"], -100);
        EXPECT_FALSE(Exists(root + "/Library/Printers/Ormel/ZUZOZOVA"));
    }
}

// First the tree is installed with a link that stays inside the installer folder, then a link
// leading out is added to the same tree. The only difference between success and refusal is
// therefore that one link.
TEST_F(FsListsTest, AnInstallFileTreeWithALinkLeadingOutsideFailsBeforeItRuns)
{
    // InstallFile follows links inside the tree: one out of the installer folder would install
    // what lies there (with the mark's mode 0755, for anyone to read).
    WriteFile(installer + "/Payload/Tree/sub/own.txt", "own");
    WriteFile(installer + "/Payload/Lib/lib.txt", "lib");
    // From Payload/Tree/sub, ../../Lib is Payload/Lib: outside the Source tree but still inside
    // the installer folder, which is the boundary that counts.
    ASSERT_EQ(symlink("../../Lib", (installer + "/Payload/Tree/sub/lib").c_str()), 0);
    // No Method is given, so the entry runs as InstallFile, which puts Tree into the Destination
    // under its own name and does not rename it.
    const std::string entry = Entry(Key("Source", "Payload/Tree") +
                                    Key("Destination", "/Library/Printers/Ormel/$(InstallDir)"));
    // InstallFile does not make its Destination folder, unlike InstallObject in kGood, so it has
    // to exist before each run.
    testkit::MakeDirs(root + "/Library/Printers/Ormel/ZUZOZOVA");
    List("InstallFilesList.plist", "<array>" + kGood + entry + "</array>");
    ToolRun run = Run("install");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile(root + "/Library/Printers/Ormel/ZUZOZOVA/Tree/sub/own.txt"), "own");
    // Had the link been copied as a link, ../../Lib would point to ZUZOZOVA/Lib, which does not
    // exist. Reading the file here proves that the content was copied.
    EXPECT_EQ(ReadFile(root + "/Library/Printers/Ormel/ZUZOZOVA/Tree/sub/lib/lib.txt"), "lib");

    // One target is absolute and names a file, the other is relative and names a folder. Four
    // steps up from Payload/Tree/sub pass Tree, Payload and the installer folder and reach the
    // scratch folder, where outside lies.
    for (const std::string &out :
         {scratch / "outside/secret", std::string("../../../../outside")}) {
        SCOPED_TRACE(out);
        testkit::RemoveTree(root + "/Library/Printers/Ormel");
        testkit::MakeDirs(root + "/Library/Printers/Ormel/ZUZOZOVA");
        const std::string link = installer + "/Payload/Tree/sub/out";
        ASSERT_EQ(symlink(out.c_str(), link.c_str()), 0);
        run = Run("install");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "xcod-fs: run: InstallFilesList.plist, entry 1: 'Source' holds a "
                           "symbolic link that leads outside the installer folder: "
                           "Payload/Tree/sub/out\n");
        ASSERT_EQ(run.report["entries"].size(), 2u) << run.report.dump();
        EXPECT_EQ(run.report["entries"][1]["result"], -100);
        EXPECT_EQ(ReadFile(root + "/Library/Printers/Ormel/file.txt"), "payload");
        // With -mindepth 1 find leaves out the folder itself, so empty output means that nothing
        // was put in it: not Tree, and not the harmless own.txt beside the bad link.
        EXPECT_EQ(
            testkit::Run({"find", root + "/Library/Printers/Ormel/ZUZOZOVA", "-mindepth", "1"}).out,
            "");
        // Both rounds use the same link name, and symlink fails when the name is taken.
        ASSERT_EQ(unlink(link.c_str()), 0);
    }
}

TEST_F(FsListsTest, ARelativeDestinationOrPathIsRefusedAndNamesNoHostFile)
{
    // A relative path would be taken from the tool's own folder, outside the emulated root.
    std::string decoy = "xcod-decoy-" + std::to_string(getpid());
    // This lies in the real working folder, not in the scratch folder, because that is where a
    // relative path would lead. The process id in the name keeps test processes running at the
    // same time apart.
    std::string hostDecoy = std::filesystem::current_path() / decoy;
    WriteFile(hostDecoy + "/kept", "mine");
    // Each entry would hit the decoy if its path were used: Path names it directly, and a Source
    // with a Destination names the Source's last part inside the Destination, here the decoy's
    // file kept.
    const struct {
        const char *run;
        const char *list;
        std::string entry;
        const char *reason;
    } cases[] = {
        {"uninstall", "UninstallFilesList.plist", Entry(Key("Path", decoy)),
         "'Path' is not an absolute Mac path"},
        {"uninstall", "UninstallFilesList.plist",
         Entry(Key("Source", "Payload/kept") + Key("Destination", decoy)),
         "'Destination' is not an absolute Mac path"},
        {"install", "InstallFilesList.plist",
         Entry(Key("Source", "Payload/file.txt") + Key("Destination", decoy)),
         "'Destination' is not an absolute Mac path"},
        {"set-versions", "SetVersionFilesList.plist",
         Entry(Key("Path", decoy + "/kept") + "<key>Values</key><dict/>"),
         "'Path' is not an absolute Mac path"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entry);
        List(c.list, "<array>" + c.entry + "</array>");
        ToolRun run = Run(c.run);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err,
                  std::string("xcod-fs: run: ") + c.list + ", entry 0: " + c.reason + "\n");
        EXPECT_EQ(ReadFile(hostDecoy + "/kept"), "mine");
    }
    // The scratch folder's own clean-up does not reach this one. The loop uses only EXPECT checks,
    // which do not leave the test, so a failed case still comes to this line.
    testkit::RemoveTree(hostDecoy);
}

TEST_F(FsListsTest, AnEntryThatWouldClearAVolumesRootIsRefused)
{
    // As delete-file refuses it: the entry would empty the whole emulated volume (InstallObject
    // clears its destination first; the stamp date is after every item's creation).
    WriteFile(root + "/Library/Printers/Ormel/file.txt", "installed");
    // Two entries hide the .. in a variable, so the check has to see the path after replacement:
    // /Library/Printers/$(Up)/$(Up) becomes /Library/Printers/../.. and that is the root.
    const struct {
        const char *run, *list;
        std::string entry, key;
    } cases[] = {
        {"uninstall", "UninstallFilesList.plist", Entry(Key("Path", "/Library/..")), "Path"},
        {"uninstall", "UninstallFilesList.plist",
         Entry(Key("Path", "/Library/Printers/$(Up)/$(Up)")), "Path"},
        {"install", "InstallFilesList.plist",
         Entry(Key("Source", "Payload/file.txt") + Key("Destination", "/Library/$(Up)") +
               Key("Method", "InstallObject")),
         "Destination"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entry);
        List(c.list, "<array>" + c.entry + "</array>");
        ToolRun run = Run(c.run, {"--var", "Up=..", "--stamp-date", "4000000000"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.report["result"], -100);
        // The message is matched in two pieces, its start with list, entry and key, and its end,
        // so the path printed between them is left open.
        EXPECT_NE(run.err.find(std::string(c.list) + ", entry 0: '" + c.key + "' "),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("is a volume's root: it is not deleted"), std::string::npos)
            << run.err;
        EXPECT_EQ(ReadFile(root + "/Library/Printers/Ormel/file.txt"), "installed");
    }
}

TEST_F(FsListsTest, TheFirstFailingEntryEndsTheRun)
{
    // The second entry's copy fails (its source does not exist); the third is never run.
    List("InstallFilesList.plist",
         "<array>" + kGood +
             Entry(Key("Source", "Payload/missing") +
                   Key("Destination", "/Library/Printers/Ormel/missing") +
                   Key("Method", "InstallObject")) +
             Entry(Key("Source", "Payload/second.txt") +
                   Key("Destination", "/Library/Printers/Ormel/second.txt") +
                   Key("Method", "InstallObject")) +
             "</array>");
    // This list is well formed, so it passes the check made before the run; the missing source
    // shows only when entry 1 is carried out.
    ToolRun run = Run("install");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Payload/missing"), std::string::npos) << run.err; // the tool's own
    EXPECT_EQ(run.report["result"], -100);
    // The whole array is compared, so a record for the third entry, even one marked as skipped,
    // would fail the test.
    EXPECT_EQ(run.report["entries"],
              nlohmann::json::parse(R"([{"index": 0, "operation": "InstallObject", "result": 0},
                                        {"index": 1, "operation": "InstallObject", "result": -100}])"));
    EXPECT_TRUE(Exists(root + "/Library/Printers/Ormel/file.txt"));
    EXPECT_FALSE(Exists(root + "/Library/Printers/Ormel/second.txt"));

    // The uninstall list's two forms, and a set-versions entry on a file that is not there.
    List("UninstallFilesList.plist",
         "<array>" +
             Entry(Key("Source", "Payload/file.txt") +
                   Key("Destination", "/Library/Printers/Ormel")) +
             Entry(Key("Path", "/Library/Printers/Ormel/$(InstallDir)")) + "</array>");
    // The ORMD folder inside makes ZUZOZOVA non-empty, so the Path entry has to delete a tree and
    // not just an empty folder.
    testkit::MakeDirs(root + "/Library/Printers/Ormel/ZUZOZOVA/ORMD");
    run = Run("uninstall");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.report["entries"].size(), 2u);
    EXPECT_FALSE(Exists(root + "/Library/Printers/Ormel/file.txt"));
    EXPECT_FALSE(Exists(root + "/Library/Printers/Ormel/ZUZOZOVA"));
}

} // namespace

namespace
{

// --dry-run tells what each entry would do and does nothing; a variable that is not set in a
// later entry refuses the dry run, which has installed nothing before it.
TEST_F(FsListsTest, ADryRunChecksEveryEntryAndDoesNothing)
{
    // Mode belongs to InstallFile only, and with no Method given the entry is one, so it is valid.
    const std::string second =
        Entry(Key("Source", "Payload/second.txt") +
              Key("Destination", "/Library/Printers/Ormel/$(InstallDir)") + Key("Mode", "update"));
    List("InstallFilesList.plist", "<array>" + kGood + second + "</array>");
    const std::string tool = testkit::BuildDir() + "/bin/xcod-fs";
    // Called without the fixture's Run, which always asks for JSON and sets InstallDir; here the
    // plain text is wanted, and further down a run without the variable.
    testkit::ProcessResult dry =
        testkit::Run({tool, "--root", root, "--installer-app=" + app, "--var",
                      "InstallDir=ZUZOZOVA", "run", "install", "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    // Only the part before the closing result line is compared. The Destination is shown as the
    // Mac path with its variable replaced, the source as the host path.
    EXPECT_EQ(dry.out.substr(0, dry.out.find("run: result")),
              "entry 0: InstallObject " + installer +
                  "/Payload/file.txt as /Library/Printers/Ormel/file.txt\n"
                  "entry 1: InstallFile " +
                  installer +
                  "/Payload/second.txt into /Library/Printers/Ormel/ZUZOZOVA (update)\n");
    EXPECT_FALSE(Exists(root + "/Library/Printers/Ormel/file.txt"));

    dry = testkit::Run(
        {tool, "--root", root, "--installer-app", app, "--json", "run", "install", "--dry-run"});
    EXPECT_EQ(dry.status, 1);
    EXPECT_EQ(dry.err, "xcod-fs: run: InstallFilesList.plist, entry 1: the installer variable "
                       "'InstallDir' is not set\n");
    // Drops the one newline that ends the report, so that the search for the last line works.
    // Parsing is strict here, so text that is not JSON throws and fails the test.
    std::string text = dry.out.substr(0, dry.out.size() - 1);
    nlohmann::json report = nlohmann::json::parse(text.substr(text.rfind('\n') + 1));
    // The entry's own text has no list name or number, while the report's reason, like the error
    // line, carries both.
    EXPECT_EQ(report["entries"][1]["wouldDo"],
              "refused: the installer variable 'InstallDir' is not set");
    EXPECT_EQ(report["reason"],
              "InstallFilesList.plist, entry 1: the installer variable 'InstallDir' is not set");
    EXPECT_EQ(report["dryRun"], true);
    EXPECT_FALSE(Exists(root + "/Library/Printers/Ormel/file.txt"));

    // The real run does what the dry run told, into a folder that must exist.
    ToolRun run = Run("install");
    // The dry run answered 0 for the same list and variables although ZUZOZOVA was missing: it
    // does not foresee a Destination folder that is not there.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "xcod-fs: run: InstallFilesList.plist, entry 1: InstallFile " + installer +
                           "/Payload/second.txt into /Library/Printers/Ormel/ZUZOZOVA (update): "
                           "No such file or directory\n");
    testkit::MakeDirs(root + "/Library/Printers/Ormel/ZUZOZOVA");
    // Entry 0 was installed by the failed run and is installed again over its own result, so a
    // list can be run once more after its cause of failure is mended.
    run = Run("install");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile(root + "/Library/Printers/Ormel/file.txt"), "payload");
    EXPECT_EQ(ReadFile(root + "/Library/Printers/Ormel/ZUZOZOVA/second.txt"), "second");
}

} // namespace
