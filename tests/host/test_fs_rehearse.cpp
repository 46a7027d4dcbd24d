// xcod-fs rehearse, black box: the sample installer's whole life on scratch volumes of each
// system version is clean; copies of it whose uninstall list misses an installed file, removes
// the user's files or whose daemon outlives the uninstall are reported and fail; the lists cannot
// reach outside the scratch volume; the volumes are removed at the end unless kept.
#include "testkit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <filesystem>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using testkit::Exists;
using testkit::ReadFile;
using testkit::ScratchDir;
using testkit::WriteFile;

namespace
{

// Paths as the Mac system sees them, without the volume in front; on the host they follow the
// folder of a kept volume. ZUZOZOVA has to match the InstallDir variable that Rehearse() passes.
const char kDriver[] = "/Library/Printers/Ormel/ZUZOZOVA";
const char kKeeper[] = "/Library/Printers/Ormel/ZUZOZOVA/StatusKeeper/Ormel ZENT StatusKeeper.app";
const char kPpds[] = "/Library/Printers/PPDs/Contents/Resources";

// Rehearse() fills this by position, so the order of the members matters. The report stays null
// for a run that was not asked for JSON.
struct Rehearsal {
    int status = -1;
    std::string out, err;
    nlohmann::json report; // the JSON report, when asked for
};

class FsRehearseTest : public ::testing::Test
{
  protected:
    ScratchDir scratch;
    // A copy of the sample made for each test, so a test may edit its lists and payload without
    // touching the source tree.
    std::string installer = scratch / "installer";
    std::string app = installer + "/Ormel Installer.app";
    std::string tmp = scratch / "tmp"; // the tool's TMPDIR: where its volumes go

    // tmp has to exist before the tool is started, and it must start out empty, since
    // VolumesRemoved() takes anything in it for a volume left behind.
    void SetUp() override
    {
        std::filesystem::copy(testkit::SourceDir() + "/examples/Ormel Installer", installer,
                              std::filesystem::copy_options::recursive);
        testkit::MakeDirs(tmp);
        // Under root the daemon runs as nobody, who has to reach its file in the volume.
        chmod(scratch.path().c_str(), 0755);
        chmod(tmp.c_str(), 0755);
    }

    // Replaces `from` by `to` in one of the installer's files (it must be there).
    void Edit(const std::string &relative, const std::string &from, const std::string &to)
    {
        std::string text = ReadFile(installer + "/" + relative);
        size_t at = text.find(from);
        // A failed assertion returns from this method only: the test is marked as failed, but its
        // caller goes on with the file unchanged.
        ASSERT_NE(at, std::string::npos) << from;
        // Only the first match is replaced. For an entry added before the closing array tag, this
        // means that no entry may hold an array of its own, or the new one would land inside it.
        WriteFile(installer + "/" + relative, text.replace(at, from.size(), to));
    }

    // An entry added at the end of the uninstall list.
    void AddUninstallEntry(const std::string &keys)
    {
        Edit("settings/UninstallFilesList.plist", "</array>", "<dict>" + keys + "</dict></array>");
    }

    // An empty versions list gives no --system-version at all and leaves the choice to the tool.
    // Arguments in extra come after the command, where its own options such as --keep go.
    Rehearsal Rehearse(const std::vector<std::string> &versions, bool json = true,
                       std::vector<std::string> extra = {})
    {
        std::vector<std::string> argv = {testkit::BuildDir() + "/bin/xcod-fs", "--installer-app",
                                         app, "--var", "InstallDir=ZUZOZOVA"};
        if (json)
            argv.push_back("--json");
        for (const std::string &v : versions) {
            argv.push_back("--system-version");
            argv.push_back(v);
        }
        argv.push_back("rehearse");
        argv.push_back("--login");
        argv.push_back("tester");
        argv.insert(argv.end(), extra.begin(), extra.end());
        // TMPDIR sends the volumes into the fixture's tmp. Without it they would be made elsewhere
        // and VolumesRemoved() would see an empty folder whatever the tool left.
        testkit::ProcessResult r = testkit::Run(argv, {"TMPDIR=" + tmp, "XCOD_LOGIN="});
        Rehearsal out{r.status, r.out, r.err, nullptr};
        if (json) {
            std::string text = r.out;
            // The report is the last line, so the newlines after it go first; otherwise the search
            // for the last line break would leave nothing to parse.
            while (!text.empty() && text.back() == '\n')
                text.pop_back();
            out.report = nlohmann::json::parse(text.substr(text.rfind('\n') + 1), nullptr, false);
        }
        return out;
    }

    // The scratch volumes are gone: nothing is left in the tool's TMPDIR.
    bool VolumesRemoved() const { return std::filesystem::is_empty(tmp); }
};

// The pointer leads into the list passed in, so the report has to outlive it. It is null when no
// item has the path, which is why callers assert on it before they use it. Each item must have a
// path key.
const nlohmann::json *Find(const nlohmann::json &list, const std::string &path)
{
    for (const nlohmann::json &item : list)
        if (item["path"] == path)
            return &item;
    return nullptr;
}

// The daemon's session has ended: no process of its group is left, not even one its own child.
bool SessionGone(const nlohmann::json &daemon)
{
    // A report without a daemon or without its process id counts as not gone, so a daemon that was
    // never started cannot pass for one that ended.
    if (!daemon.is_object() || !daemon["pid"].is_number())
        return false;
    // Signal 0 sends nothing and only asks whether the target exists, and the negative number asks
    // for the whole process group. Failure alone is not enough: EPERM would mean that processes
    // are there but belong to someone else, so only ESRCH counts.
    return kill(-daemon["pid"].get<pid_t>(), 0) != 0 && errno == ESRCH;
}

// The reference for the tests below: they change one thing in this sample and expect the change
// alone to show. The counts here, three install entries and five uninstall entries, are also why
// entries appended later are reported as 3 and 5.
TEST_F(FsRehearseTest, TheSampleInstallerLivesACleanLifeOnEachVersion)
{
    Rehearsal r = Rehearse({"0x1068", "0x1070"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(r.report.is_object()) << r.out;
    EXPECT_EQ(r.report["command"], "rehearse");
    EXPECT_EQ(r.report["clean"], true);
    ASSERT_EQ(r.report["rehearsals"].size(), 2u);
    // In the order of the versions asked for: the run on 0x1068 must install the ormd.conf from
    // the first folder, the run on 0x1070 the one from the second.
    const char *variant[] = {"osver_b1069", "osver_l1070"};
    for (size_t i = 0; i < 2; ++i) {
        const nlohmann::json &one = r.report["rehearsals"][i];
        SCOPED_TRACE(one["systemVersion"].dump());
        EXPECT_EQ(one["clean"], true);
        for (const nlohmann::json &stage : one["stages"])
            EXPECT_EQ(stage["ok"], true) << stage.dump();
        // The loop above passes when there are no stages, so the count is needed as well. Stage 0
        // is the install, and stage 4 is the uninstall, whose five entries are checked below.
        ASSERT_EQ(one["stages"].size(), 5u);
        EXPECT_EQ(one["stages"][0]["stage"], "run install");
        EXPECT_EQ(one["stages"][0]["entries"].size(), 3u);
        EXPECT_EQ(one["stages"][4]["entries"].size(), 5u);

        // What the install put down, with where it came from: the version's own ormd.conf.
        const nlohmann::json &installed = one["installed"]["list"];
        const nlohmann::json *conf = Find(installed, std::string(kDriver) + "/ormd.conf");
        ASSERT_NE(conf, nullptr);
        // The installed size is compared with the size of this version's source file, so the two
        // variants in the sample have to differ in length for the check to tell them apart.
        EXPECT_EQ(
            (*conf)["bytes"],
            ReadFile(installer + "/Payload/Ormel/ZUZOZOVA/" + variant[i] + "/ormd.conf").size());
        // The number is the entry's place in the install list, so an entry put in front of the
        // others in the sample changes it.
        EXPECT_EQ((*conf)["from"]["index"], 0);
        EXPECT_EQ((*conf)["mode"], "0755");
        const nlohmann::json *keeper =
            Find(installed, std::string(kKeeper) + "/Contents/Info.plist");
        ASSERT_NE(keeper, nullptr);
        EXPECT_EQ((*keeper)["from"]["operation"], "InstallObject");
        EXPECT_EQ((*keeper)["stampedBy"]["index"], 1);
        EXPECT_NE(Find(installed, std::string(kPpds) + "/Ormel LP-2100.ppd.gz"), nullptr);
        EXPECT_EQ(Find(installed, std::string(kDriver) + "/.DS_Store"), nullptr);
        // The count has to agree with the list it describes, so no installed item is counted
        // without being listed.
        EXPECT_EQ(one["installed"]["items"], installed.size());

        // Left means installed and still there after the uninstall; overreach means changed
        // without having been installed. A clean life has neither.
        EXPECT_EQ(one["left"], nlohmann::json::array());
        EXPECT_EQ(one["overreach"], nlohmann::json::array());
        EXPECT_EQ(one["daemon"]["path"], std::string(kDriver) + "/ORMD/ormd");
        EXPECT_EQ(one["daemon"]["stopped"], true);
        EXPECT_EQ(one["daemon"]["ended"], "exit 0"); // its own end on SIGTERM
        // Asked of the system itself and not only of the report, which could say stopped while a
        // child of the daemon still runs.
        EXPECT_TRUE(SessionGone(one["daemon"]));
        // Compared as a whole array: exactly one login item, under its Mac path and without the
        // volume's folder in front.
        EXPECT_EQ(one["loginItems"]["added"], nlohmann::json::array({kKeeper}));
        EXPECT_EQ(one["loginItems"]["gone"], true);
        EXPECT_EQ(one["kept"], false);
    }
    EXPECT_TRUE(VolumesRemoved());

    // The table, with the volume kept for a look: what the user owned is there, the driver not.
    std::string keep = scratch / "kept";
    // Without JSON this run shows the table. Each kept volume gets a folder named after its
    // version below the one given, here kept/0x1070.
    Rehearsal table = Rehearse({"0x1070"}, false, {"--keep", keep});
    EXPECT_EQ(table.status, 0) << table.out << table.err;
    EXPECT_NE(table.out.find("rehearsal on 0x1070: clean\n"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("left by the uninstall: nothing\n"), std::string::npos);
    EXPECT_NE(table.out.find("touched that the install did not put there: nothing\n"),
              std::string::npos);
    EXPECT_NE(table.out.find("rehearse: result 0 (noErr)\n"), std::string::npos);
    // The scanner's folder lies beside the driver's in the same Ormel folder, so an uninstall that
    // removed the whole of Ormel would be caught here.
    EXPECT_TRUE(Exists(keep + "/0x1070/Library/Printers/Ormel/Scanner/scanner.conf"));
    EXPECT_TRUE(Exists(keep + "/0x1070/Users/tester/Documents/Letter.txt"));
    EXPECT_FALSE(Exists(keep + "/0x1070" + kDriver));
    // Holds with --keep too: the kept volume is in the folder that was asked for, and nothing may
    // stay in TMPDIR.
    EXPECT_TRUE(VolumesRemoved());
}

TEST_F(FsRehearseTest, AnInstalledFileTheUninstallListMissesIsLeftWithNoEntry)
{
    // Without its own entry the LP-2100 PPD goes only where sweeper removes the PPDs: 10.7 on.
    Edit("settings/UninstallFilesList.plist",
         "<dict>\n\t\t<key>Source</key>\n\t\t<string>Payload/PPDs/Resources/Ormel LP-2100.ppd.gz",
         "<dict>\n\t\t<key>Source</key>\n\t\t<string>Payload/PPDs/Resources/Ormel LP-1400.ppd.gz");
    Rehearsal r = Rehearse({"0x1068", "0x1070"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    ASSERT_TRUE(r.report.is_object()) << r.out;
    // One version that is not clean is enough to fail the whole run, although the rehearsal on
    // 0x1070 is clean, as checked below.
    EXPECT_EQ(r.report["clean"], false);
    EXPECT_EQ(r.report["result"], 1);
    const nlohmann::json &older = r.report["rehearsals"][0];
    EXPECT_EQ(older["clean"], false);
    ASSERT_EQ(older["left"].size(), 1u) << older["left"].dump();
    EXPECT_EQ(older["left"][0]["path"], std::string(kPpds) + "/Ormel LP-2100.ppd.gz");
    // Null means that no uninstall entry names the file, which is what the table shows as "no
    // entry". The from member still tells which install entry put it there.
    EXPECT_EQ(older["left"][0]["removedBy"], nullptr);
    EXPECT_EQ(older["left"][0]["from"]["index"], 2);
    EXPECT_EQ(older["overreach"], nlohmann::json::array());
    EXPECT_EQ(r.report["rehearsals"][1]["clean"], true) << r.report["rehearsals"][1].dump();

    Rehearsal table = Rehearse({"0x1068"}, false);
    EXPECT_EQ(table.status, 1);
    size_t line = table.out.find(std::string("  ") + kPpds + "/Ormel LP-2100.ppd.gz  file");
    ASSERT_NE(line, std::string::npos) << table.out;
    // Cuts the row from the path to the end of its line, so the texts looked for next must stand
    // in this file's row and not elsewhere in the table.
    std::string row = table.out.substr(line, table.out.find('\n', line) - line);
    EXPECT_NE(row.find("install entry 2 (InstallFile)"), std::string::npos) << row;
    // The last 8 characters, the length of "no entry". The row starts with the long path that was
    // just found, so it cannot be shorter than that.
    EXPECT_EQ(row.substr(row.size() - 8), "no entry") << row;
    EXPECT_NE(table.out.find("rehearsal on 0x1068: NOT clean\n"), std::string::npos);
    EXPECT_TRUE(VolumesRemoved());
}

TEST_F(FsRehearseTest, AnUninstallListThatRemovesWhatTheUserOwnedOverreaches)
{
    // Three kinds of removal: a single file by its Path, another maker's PPD by Source and
    // Destination, and a whole folder. The sample's own entries stay, so everything installed is
    // still removed and left stays empty.
    AddUninstallEntry("<key>Path</key><string>/Users/tester/Documents/Letter.txt</string>");
    AddUninstallEntry("<key>Source</key><string>Payload/PPDs/Resources/OtherMaker.ppd.gz</string>"
                      "<key>Destination</key><string>/Library/Printers/PPDs/Contents/Resources"
                      "</string>");
    AddUninstallEntry("<key>Path</key><string>/Library/Printers/Ormel/Scanner</string>");
    Rehearsal r = Rehearse({"0x1070"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    ASSERT_TRUE(r.report.is_object()) << r.out;
    const nlohmann::json &one = r.report["rehearsals"][0];
    EXPECT_EQ(one["clean"], false);
    EXPECT_EQ(one["left"], nlohmann::json::array());
    std::vector<std::string> touched;
    for (const nlohmann::json &item : one["overreach"]) {
        EXPECT_EQ(item["change"], "removed") << item.dump();
        touched.push_back(item["path"]);
    }
    // The order is by path and not by entry: the letter was added first and comes last. The
    // removed folder is listed along with the file in it. Comparing the whole vector also rules
    // out further items.
    EXPECT_EQ(touched, (std::vector<std::string>{
                           "/Library/Printers/Ormel/Scanner",
                           "/Library/Printers/Ormel/Scanner/scanner.conf",
                           std::string(kPpds) + "/OtherMaker.ppd.gz",
                           "/Users/tester/Documents/Letter.txt",
                       }));
    EXPECT_TRUE(VolumesRemoved());
}

TEST_F(FsRehearseTest, APreferencesFileChangedBeyondTheLoginItemsOverreaches)
{
    // An uninstall list that puts its own file where all users' loginwindow preferences were.
    WriteFile(installer + "/Payload/loginwindow.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>RetriesUntilHint</key><integer>5</integer></dict></plist>\n");
    // Added at the end of the uninstall list, while the matching install entry below goes in front
    // of the others and becomes entry 0. The install puts its file over the user's, and the
    // uninstall then takes it away.
    Edit("settings/UninstallFilesList.plist", "</array>",
         "<dict><key>Path</key><string>/Library/Preferences/loginwindow.plist</string></dict>"
         "</array>");
    Edit("settings/InstallFilesList.plist", "<array>",
         "<array><dict><key>Source</key><string>Payload/loginwindow.plist</string>"
         "<key>Destination</key><string>/Library/Preferences/loginwindow.plist</string>"
         "<key>Method</key><string>InstallObject</string></dict>");
    Rehearsal r = Rehearse({"0x1070"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    ASSERT_TRUE(r.report.is_object()) << r.out;
    const nlohmann::json &one = r.report["rehearsals"][0];
    // The uninstall removes a file that the install did put there, and still it counts: the user
    // had a file at this path before, and at the end there is none.
    const nlohmann::json *prefs = Find(one["overreach"], "/Library/Preferences/loginwindow.plist");
    ASSERT_NE(prefs, nullptr) << one["overreach"].dump();
    EXPECT_EQ((*prefs)["change"], "removed");
}

TEST_F(FsRehearseTest, ADaemonThatOutlivesTheUninstallIsReportedAndEnded)
{
    // An ignored SIGTERM stays ignored in child processes, so neither the shell nor its sleep ends
    // on it. The loop keeps the daemon running until something stronger than SIGTERM ends it.
    WriteFile(installer + "/Payload/Ormel/ZUZOZOVA/ORMD/ormd",
              "#!/bin/bash\ntrap '' TERM\nwhile :; do sleep 1; done\n");
    // The rehearsal starts this file as a program, so it has to be executable whatever mode the
    // rewrite left.
    chmod((installer + "/Payload/Ormel/ZUZOZOVA/ORMD/ormd").c_str(), 0755);
    Rehearsal r = Rehearse({"0x1070"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    ASSERT_TRUE(r.report.is_object()) << r.out;
    const nlohmann::json &one = r.report["rehearsals"][0];
    EXPECT_EQ(one["clean"], false);
    // Both describe the daemon's answer to the uninstall: it did not stop, so there is no way of
    // ending to report, and ended is null where the sample gives "exit 0".
    EXPECT_EQ(one["daemon"]["stopped"], false);
    EXPECT_EQ(one["daemon"]["ended"], nullptr);
    // The tool still has to end what it started, by other means than the signal that this daemon
    // ignores; otherwise each such run would leave a process on the host.
    EXPECT_TRUE(SessionGone(one["daemon"]));
    // Still busy when the uninstall list ran, the driver's folder went to the user's Trash.
    const nlohmann::json *trashed = Find(one["left"], "/Users/tester/.Trash/ZUZOZOVA");
    ASSERT_NE(trashed, nullptr) << one["left"].dump();
    EXPECT_EQ((*trashed)["inTrash"], true);
    // The daemon's failure must not hide or stop the rest: the login item is removed and the
    // volume is deleted as in a clean life.
    EXPECT_EQ(one["loginItems"]["gone"], true);
    EXPECT_TRUE(VolumesRemoved());

    Rehearsal table = Rehearse({"0x1070"}, false);
    EXPECT_NE(table.out.find("daemon: still running after the uninstall (" + std::string(kDriver) +
                             "/ORMD/ormd)  [error]\n"),
              std::string::npos)
        << table.out;
}

// One line for each item below the folder, with its full path and, for a regular file, its
// content. Two equal listings mean that nothing was added, removed or rewritten; modes and times
// are not seen.
std::string Listing(const std::string &folder)
{
    std::string out;
    for (const auto &e : std::filesystem::recursive_directory_iterator(folder))
        out += e.path().string() + "=" + (e.is_regular_file() ? ReadFile(e.path()) : "") + "\n";
    return out;
}

TEST_F(FsRehearseTest, UnderRootTheDaemonRunsAsNobody)
{
    // Without root the tool cannot change the daemon's user, so there would be nothing to check.
    if (!testkit::CanDropPrivileges())
        GTEST_SKIP() << "only root's rehearsal drops the daemon's privileges";
    // The daemon tells its user by how it ends on SIGTERM.
    WriteFile(installer + "/Payload/Ormel/ZUZOZOVA/ORMD/ormd",
              "#!/bin/sh\ntrap '[ \"$(id -u)\" = 65534 ] && exit 0 || exit 7' TERM\n"
              "while :; do sleep 1 & wait $!; done\n");
    chmod((installer + "/Payload/Ormel/ZUZOZOVA/ORMD/ormd").c_str(), 0755);
    Rehearsal r = Rehearse({"0x1070"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(r.report.is_object()) << r.out;
    EXPECT_EQ(r.report["rehearsals"][0]["daemon"]["ended"], "exit 0");
}

TEST_F(FsRehearseTest, TheListsReachNothingOutsideTheScratchVolume)
{
    // Mac paths outside the system folders are the host's: each of these entries would write or
    // remove a host file outside the volume.
    const std::string outside = scratch / "outside";
    WriteFile(outside + "/secret", "secret");
    WriteFile(outside + "/v.plist", "<plist version=\"1.0\"><dict/></plist>\n");
    // Ends right after the Destination key on purpose: a case adds the string that belongs to it.
    const std::string item =
        "<key>Source</key><string>Payload/Ormel</string><key>Destination</key>";
    // An added entry gets the number after the sample's own, so the reasons name entry 3 for the
    // install list, 2 for the versions list and 5 for the uninstall list. The stage is the place
    // of that list's run among the five.
    const struct {
        const char *list; // the list the entry is added to
        std::string entry;
        size_t stage;       // the stage it fails
        std::string reason; // what the reason says
    } cases[] = {
        {"InstallFilesList",
         "<key>Source</key><string>../outside/secret</string>"
         "<key>Destination</key><string>/Library/Printers</string>",
         0, "entry 3: 'Source' holds '..'"},
        {"InstallFilesList", item + "<string>" + outside + "</string>", 0,
         "entry 3: " + outside + " lies outside the scratch volume"},
        // A name at the top that the volume does not have is the host's.
        {"InstallFilesList",
         "<key>Source</key><string>Payload/Ormel/ZUZOZOVA/Version.plist</string><key>Destination"
         "</key><string>/xcod-rehearse-test-" +
             std::to_string(getpid()) +
             "</string><key>Method"
             "</key><string>InstallObject</string>",
         0, "lies outside the scratch volume"},
        {"SetVersionFilesList",
         "<key>Path</key><string>" + outside +
             "/v.plist</string><key>Values</key><dict>"
             "<key>ProductVersion</key><string>9</string></dict>",
         1, "entry 2: " + outside + "/v.plist lies outside the scratch volume"},
        {"UninstallFilesList", "<key>Path</key><string>" + outside + "/secret</string>", 4,
         "entry 5: " + outside + "/secret lies outside the scratch volume"},
        {"UninstallFilesList",
         "<key>Path</key><string>/../../../../../../../.." + outside + "/secret</string>", 4,
         "entry 5: a Mac path with '..' is not followed"},
        {"UninstallFilesList", "<key>Path</key><string>/</string>", 4,
         "entry 5: 'Path' / is a volume's root"},
    };
    const std::string before = Listing(outside);
    // The same name as in the case above, at the top of the host's real file system. The process
    // id makes it unlikely that such a file exists, and it is the one place here that the scratch
    // folder does not cover.
    const std::string atTop = "/xcod-rehearse-test-" + std::to_string(getpid());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entry);
        const std::string list = std::string("settings/") + c.list + ".plist";
        const std::string saved = ReadFile(installer + "/" + list);
        Edit(list, "</array>", "<dict>" + c.entry + "</dict></array>");
        Rehearsal r = Rehearse({"0x1070"});
        // Put back right after the run and before the checks, so the next case starts from the
        // sample's list and entry numbers do not grow from case to case.
        WriteFile(installer + "/" + list, saved);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        ASSERT_TRUE(r.report.is_object()) << r.out;
        const nlohmann::json &stage = r.report["rehearsals"][0]["stages"][c.stage];
        EXPECT_EQ(stage["result"], -100) << stage.dump();
        // The search runs in the dumped text, so a stage without a reason gives "null" and a plain
        // failed check, where converting it to a string would throw. The reasons looked for hold
        // nothing that JSON would escape.
        EXPECT_NE(stage["reason"].dump().find(c.reason), std::string::npos) << stage.dump();
        EXPECT_NE(r.err.find("xcod-fs: rehearse: 0x1070: run "), std::string::npos) << r.err;
        // Covers both kinds of harm, the secret removed or rewritten and something new written
        // beside it.
        EXPECT_EQ(Listing(outside), before);
        EXPECT_FALSE(Exists(atTop));
        EXPECT_TRUE(VolumesRemoved());
    }
    unlink(atTop.c_str()); // should a case have reached it
}

// Each kind of Linux call the in-process stages make fails in turn: the rehearsal never crashes,
// always ends the daemon and removes its volume, changes nothing of the installer, and is clean
// exactly when every stage answered success and nothing was left or touched (an operation that
// answered success with its work undone would show as a stage done and a life not clean).
TEST_F(FsRehearseTest, AFailingCallInAnyStageIsReportedAndCleanedUp)
{
    const std::string installerBefore = Listing(installer);
    int failures = 0;
    // Fifteen calls with four counts each make 60 rehearsals. The small counts fail early in a run
    // and the larger ones later, so different stages are hit.
    for (const char *name :
         {"openat", "close", "statx", "getdents64", "pread", "pwrite", "renameat2", "unlinkat",
          "mkdirat", "utimensat", "fsync", "fchownat", "fchmodat", "setxattrat", "ftruncate"}) {
        for (int nth : {1, 3, 8, 21}) {
            const std::string fault = std::string(name) + ":" + std::to_string(nth) + ":5";
            SCOPED_TRACE(fault);
            // No system version is given, so the tool takes its own default, and only the first
            // rehearsal of the report is looked at below.
            testkit::ProcessResult p =
                testkit::Run({testkit::BuildDir() + "/bin/xcod-fs", "--installer-app", app, "--var",
                              "InstallDir=ZUZOZOVA", "--json", "rehearse", "--login", "tester"},
                             {"TMPDIR=" + tmp, "XCOD_FS_FAULT=" + fault});
            // Both are allowed because a count may be higher than the number of such calls made,
            // and then nothing fails. Another status would mean a crash or a refused command line.
            ASSERT_TRUE(p.status == 0 || p.status == 1) << p.status << p.err;
            std::string text = p.out;
            while (!text.empty() && text.back() == '\n')
                text.pop_back();
            nlohmann::json report =
                nlohmann::json::parse(text.substr(text.rfind('\n') + 1), nullptr, false);
            ASSERT_TRUE(report.is_object()) << p.out;
            const nlohmann::json &one = report["rehearsals"][0];
            bool stagesOk = true;
            for (const nlohmann::json &stage : one["stages"])
                stagesOk = stagesOk && stage["ok"].get<bool>();
            // Works in both directions: a failed stage must make the life not clean, and a life
            // that is not clean must have a failed stage to explain it.
            EXPECT_EQ(one["clean"], stagesOk)
                << one["stages"].dump() << one["left"].dump() << one["overreach"].dump();
            EXPECT_EQ(p.status == 0, one["clean"].get<bool>());
            // A fault in an early stage can end the life before the daemon is started, and then
            // there is no process id to ask about.
            if (one["daemon"].is_object() && one["daemon"]["pid"].is_number()) {
                EXPECT_TRUE(SessionGone(one["daemon"]));
            }
            EXPECT_TRUE(VolumesRemoved());
            failures += stagesOk ? 0 : 1;
        }
    }
    EXPECT_EQ(Listing(installer), installerBefore);
    // Without this the loop would also pass if the fault setting had no effect and all 60 lives
    // were clean.
    EXPECT_GT(failures, 10); // the faults reached the stages
}

TEST_F(FsRehearseTest, BadUsageIsRefusedBeforeAnyVolumeIsMade)
{
    std::string kept = scratch / "kept";
    // The folder that the default version's volume would take. No version is given in the --keep
    // case, and the refusal names 0x1070, so this has to match the tool's default.
    testkit::MakeDirs(kept + "/0x1070");
    // Each case holds all the arguments after the program's name. Rehearse() cannot be used,
    // because it always adds an installer, a variable and a login, and some cases are about
    // exactly those.
    const struct {
        std::vector<std::string> args;
        const char *reason;
    } cases[] = {
        {{"rehearse"}, "--installer-app names the installer to rehearse"},
        {{"--installer-app", app, "--root", scratch.path(), "rehearse"}, "--root is not taken"},
        {{"--installer-app", app, "--system-version", "10.7", "rehearse"}, "--system-version"},
        {{"--installer-app", app, "--system-version", "0x1070", "--system-version", "0x1070",
          "rehearse"},
         "is given twice"},
        {{"--installer-app", app, "rehearse", "--login", "a/b"}, "not a user's short name: a/b"},
        {{"--installer-app", app, "rehearse", "--login", ".."}, "not a user's short name: .."},
        {{"--installer-app", app, "rehearse", "--keep", kept}, "0x1070 is there already"},
        {{"--installer-app", app, "rehearse", "--keep", ""}, "--keep: an empty path"},
        {{"--installer-app", app, "rehearse", "extra"}, "expected 0 arguments, got 1"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = {testkit::BuildDir() + "/bin/xcod-fs"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        testkit::ProcessResult r = testkit::Run(argv, {"TMPDIR=" + tmp});
        // Status 2 keeps bad usage apart from status 1, a rehearsal that took place and was not
        // clean.
        EXPECT_EQ(r.status, 2) << c.reason << ": " << r.out;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        // No report at all, not even a failed one: the command line is judged before any output is
        // begun.
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(VolumesRemoved());
    // The folder that was there already must stay as it was, neither filled nor removed by the
    // refused run.
    EXPECT_TRUE(std::filesystem::is_empty(kept + "/0x1070"));
}

} // namespace
