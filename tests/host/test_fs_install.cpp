// xcod-fs's install commands, black box: the sample installer of examples/ run through its three
// lists on a scratch startup volume (what is installed, chosen, marked and stamped, and what the
// uninstall list leaves), and the single commands' arguments and reports.
#include "testkit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using testkit::Exists;
using testkit::ReadFile;
using testkit::ScratchDir;
using testkit::WriteFile;

namespace
{

// Paths here are written as the emulated volume sees them. The tool gets them bare, while a check
// on the host puts root in front, as in root + kDriver.
const char kDriver[] = "/Library/Printers/Ormel/ZUZOZOVA";
const char kKeeper[] = "/Library/Printers/Ormel/ZUZOZOVA/StatusKeeper/Ormel ZENT StatusKeeper.app";
const char kPPDs[] = "/Library/Printers/PPDs/Contents/Resources";
// Needs the unsigned type: 3600000000 is above the signed 32-bit limit of 2147483647 but below
// 4294967296. As Unix time it is 3600000000 - 2082844800 = 1517155200.
const uint32_t kStamp = 3600000000u; // local seconds since 1904

// One run's outcome. The status stays -1 until a run fills it in, and report holds the parsed last
// line of standard output, or a discarded JSON value when that line is not JSON, so check status
// before indexing report.
struct ToolRun {
    int status = -1;
    std::string out, err;
    nlohmann::json report;
};

// Each test gets a fresh fixture, so no test sees what another installed. Within one test,
// successive calls of Run work on the same volume and build on each other.
class FsInstallTest : public ::testing::Test
{
  protected:
    // Must stay declared before root, which is initialised from it. The volume is a subfolder, so
    // a test can keep input files in scratch beside it without their showing up in Tree.
    ScratchDir scratch;
    std::string root = scratch / "root";
    std::string sample = testkit::SourceDir() + "/examples/Ormel Installer";

    void SetUp() override
    {
        // A skip in SetUp returns at once and also keeps the test body from running, so nothing
        // below is created for an ordinary user.
        if (geteuid() != 0)
            GTEST_SKIP() << "installing gives items to root: run as root";
        testkit::MakeDirs(root + kPPDs);
        // This file and the next are neighbours of what gets installed: one shares the PPD folder,
        // the other the parent of the driver's folder. Later checks compare their bytes to show
        // that clearing and uninstalling stop at the installer's own items.
        WriteFile(root + kPPDs + "/OtherMaker.ppd.gz", "another maker's");
        WriteFile(root + "/Library/Printers/Ormel/OtherProduct/keep", "another product");
    }

    // Runs the tool with the common options first and args last, so a test may place a further
    // option ahead of its command, as the volume root test does with a second --stamp-date.
    ToolRun Run(std::vector<std::string> args, const std::string &system = "0x1070")
    {
        std::vector<std::string> argv = {testkit::BuildDir() + "/bin/xcod-fs",
                                         "--root",
                                         root,
                                         "--installer-app",
                                         sample + "/Ormel Installer.app",
                                         "--var",
                                         "InstallDir=ZUZOZOVA",
                                         "--stamp-date",
                                         std::to_string(kStamp),
                                         "--system-version",
                                         system,
                                         "--json"};
        argv.insert(argv.end(), args.begin(), args.end());
        // The stamp counts local seconds, so the zone is pinned. Without it the modification time
        // expected after a stamp would shift with the machine's time zone.
        testkit::ProcessResult r = testkit::Run(argv, {"TZ=UTC"});
        ToolRun out{r.status, r.out, r.err, nullptr};
        std::string text = r.out;
        // The final newlines must go first, or rfind would stop at the last one and leave an empty
        // string to parse. For "log\n{}\n" the text becomes "log\n{}" and the part after the last
        // break is "{}". With no break at all, npos + 1 wraps to 0 and the whole text is parsed.
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        // The false argument turns parse exceptions off, so a run that prints no report, such as
        // one refused for its arguments, still returns its status and error text.
        out.report = nlohmann::json::parse(text.substr(text.rfind('\n') + 1), nullptr, false);
        return out;
    }

    // Every item below the root, with its mode, as "mode path", sorted.
    std::vector<std::string> Tree()
    {
        // %m prints the octal mode and %P the path relative to root; -mindepth 1 leaves out root
        // itself.
        std::string listing =
            testkit::Run({"find", root, "-mindepth", "1", "-printf", "%m %P\n"}).out;
        std::vector<std::string> lines;
        std::istringstream in(listing);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        // Compares from the first space on, which leaves the mode out of the order: a "775" folder
        // stays among its "755" siblings. The order is by bytes, so "Version.plist" comes before
        // "ormd.conf", and the expected list must follow it.
        std::sort(lines.begin(), lines.end(), [](const std::string &a, const std::string &b) {
            return a.substr(a.find(' ')) < b.substr(b.find(' '));
        });
        return lines;
    }
};

// The three lists run in order on one volume, each needing what the one before left. That is why
// the exit statuses are asserted and end the test on failure.
TEST_F(FsInstallTest, TheSampleInstallerFromInstallToUninstall)
{
    ToolRun run = Run({"run", "install"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.report["entries"].size(), 3u);
    EXPECT_EQ(run.report["leaks"], nlohmann::json::object());

    // The Lion variant of the osver_ pair, no .DS_Store, the StatusKeeper's own folder made with
    // mode 775, everything copied carrying 0755.
    const std::string s = "Library/Printers/Ormel/ZUZOZOVA/StatusKeeper";
    const std::string k = s + "/Ormel ZENT StatusKeeper.app/Contents";
    const std::vector<std::string> installed = {
        "755 Library",
        "755 Library/Printers",
        "755 Library/Printers/Ormel",
        "755 Library/Printers/Ormel/OtherProduct",
        "644 Library/Printers/Ormel/OtherProduct/keep",
        "755 Library/Printers/Ormel/ZUZOZOVA",
        "755 Library/Printers/Ormel/ZUZOZOVA/ORMD",
        "755 Library/Printers/Ormel/ZUZOZOVA/ORMD/ormd",
        "775 " + s,
        "755 " + s + "/Ormel ZENT StatusKeeper.app",
        "755 " + k,
        "755 " + k + "/Info.plist",
        "755 " + k + "/MacOS",
        "755 " + k + "/MacOS/Ormel ZENT StatusKeeper",
        "755 " + k + "/PkgInfo",
        "755 " + k + "/Resources",
        "755 " + k + "/Resources/Localizable.strings",
        "755 Library/Printers/Ormel/ZUZOZOVA/Version.plist",
        "755 Library/Printers/Ormel/ZUZOZOVA/ormd.conf",
        "755 Library/Printers/PPDs",
        "755 Library/Printers/PPDs/Contents",
        "755 Library/Printers/PPDs/Contents/Resources",
        "755 Library/Printers/PPDs/Contents/Resources/Color",
        "755 Library/Printers/PPDs/Contents/Resources/Color/Ormel CL-7700.ppd.gz",
        "755 Library/Printers/PPDs/Contents/Resources/Ormel LP-1400.ppd.gz",
        "755 Library/Printers/PPDs/Contents/Resources/Ormel LP-2100.ppd.gz",
        "644 Library/Printers/PPDs/Contents/Resources/OtherMaker.ppd.gz",
    };
    // Compares the whole volume, so an unexpected extra item fails just as a missing one or a
    // wrong mode does. The two neighbours must still have mode 644.
    EXPECT_EQ(Tree(), installed);
    EXPECT_NE(ReadFile(root + kDriver + "/ormd.conf").find("10.7 and later"), std::string::npos);

    // The versions are stamped into the installer's own files only.
    WriteFile(root + kDriver + "/Version.plist.user", "untouched");
    run = Run({"run", "set-versions"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(ReadFile(root + kDriver + "/Version.plist").find("<string>2.4.1</string>"),
              std::string::npos);
    const std::string info = ReadFile(root + kKeeper + "/Contents/Info.plist");
    // The search text includes the line break and tab between key and value, which ties 241 to
    // this key and not to some other entry.
    EXPECT_NE(info.find("<key>CFBundleVersion</key>\n\t<string>241</string>"), std::string::npos)
        << info;
    // Re-marked: the stamp date (1904 seconds in UTC) is the file's modification time again.
    struct stat st;
    ASSERT_EQ(stat((root + kDriver + "/Version.plist").c_str(), &st), 0);
    // 2082844800 is the number of seconds from 1904 to 1970. Writing the new version into the file
    // would by itself have left a current modification time.
    EXPECT_EQ((uint32_t)st.st_mtime + 2082844800u, kStamp);

    // The uninstall list takes the driver's folder and its PPDs (sweeper takes those too, on
    // 10.7 and later); what was there before stays.
    run = Run({"run", "uninstall"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(Exists(root + kDriver));
    // The -A option lists hidden entries too, so the exact match also proves that the Color
    // subfolder is gone.
    EXPECT_EQ(testkit::Run({"ls", "-A", root + kPPDs}).out, "OtherMaker.ppd.gz\n");
    EXPECT_EQ(ReadFile(root + "/Library/Printers/Ormel/OtherProduct/keep"), "another product");
    EXPECT_EQ(ReadFile(root + kPPDs + "/OtherMaker.ppd.gz"), "another maker's");
}

TEST_F(FsInstallTest, OnAnOlderSystemTheOtherVariantIsInstalled)
{
    // The version is read as hex digits: 0x1068 is 10.6.8, while the default 0x1070 is 10.7.0.
    ToolRun run = Run({"run", "install"}, "0x1068");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(ReadFile(root + kDriver + "/ormd.conf").find("10.6 and earlier"), std::string::npos);
}

// The cases share one volume and depend on their order: the first install supplies the files that
// size, set-versions, mark and delete-file work on, and uninstall comes after them.
TEST_F(FsInstallTest, TheSingleCommandsAndTheirReports)
{
    const std::string payload = sample + "/Payload";
    const std::string app = "Payload/StatusKeeper/Ormel ZENT StatusKeeper.app";
    // Both is given here and again on the command line, where the pair is expected to win;
    // FromFile comes from this file alone.
    WriteFile(scratch / "values.plist", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                        "<key>FromFile</key><string>f</string>"
                                        "<key>Both</key><string>file</string></dict></plist>");
    WriteFile(scratch / "tree/file", "tree");
    const struct {
        std::vector<std::string> args;
        int status;
        nlohmann::json outputs; // keys of the report that must hold these values
    } cases[] = {
        {{"install", payload + "/Ormel", "/Library/Printers"}, 0, {{"result", 0}}},
        {{"install", payload + "/PPDs/Resources", "/Library/Printers/PPDs/Contents", "--update"},
         0,
         {{"result", 0}}},
        {{"size", std::string(kDriver) + "/ORMD/ormd"}, 0, {{"size", 180}}},
        {{"size", "/Library/Nothing"}, 0, {{"size", 0}}},
        {{"install-object", sample + "/" + app, std::string(kKeeper)}, 0, {{"result", 0}}},
        {{"set-versions", std::string(kKeeper) + "/Contents/Info.plist", "CFBundleVersion=9",
          "Both=pair", "--values", scratch / "values.plist"},
         0,
         {{"result", 0}}},
        {{"mark", kDriver}, 0, {{"result", 0}}},
        {{"delete-file", std::string(kDriver) + "/ormd.conf", "--keep-newer"},
         0,
         {{"keptNewer", false}}},
        {{"uninstall", payload + "/Ormel/ZUZOZOVA", "/Library/Printers/Ormel"}, 0, {{"result", 0}}},
        {{"install", payload + "/Missing", "/Library/Printers"},
         1,
         {{"result", -43}, {"resultName", "fnfErr"}}},
        // The engine's own codes have names too.
        {{"install-object", scratch / "missing", "/Library/Printers/Missing"},
         1,
         {{"result", -100}, {"resultName", "installErr"}}},
        {{"install-object", scratch / "tree", scratch / "tree/inner"},
         1,
         {{"result", -1234}, {"resultName", "kFSCopyDestInsideSourceErr"}}},
        {{"set-versions", "/Library/X.plist", "novalue"}, 2, nullptr},
        {{"set-versions"}, 2, nullptr},
        {{"install", payload}, 2, nullptr},
        {{"delete-file", "/Library/X", "--keep-older"}, 2, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(nlohmann::json(c.args).dump());
        ToolRun run = Run(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        // Cases with null outputs are the usage errors with status 2. They have no report to look
        // into, so the leak check is passed over as well.
        if (c.outputs.is_null())
            continue;
        // Compares just the listed keys; other keys in the report are ignored.
        for (const auto &[key, value] : c.outputs.items())
            EXPECT_EQ(run.report[key], value) << key;
        EXPECT_EQ(run.report["leaks"], nlohmann::json::object());
        // The two malformed set-versions cases have already left the loop body, so this reads the
        // plist after the successful one.
        if (c.args[0] == "set-versions") {
            const std::string info = ReadFile(root + kKeeper + "/Contents/Info.plist");
            for (const char *expected :
                 {"<key>CFBundleVersion</key>\n\t<string>9</string>",
                  "<key>Both</key>\n\t<string>pair</string>", "<key>FromFile</key>"})
                EXPECT_NE(info.find(expected), std::string::npos) << expected << "\n" << info;
        }
    }
    // Holds because of the uninstall case; a case added after it must not put the driver's folder
    // back.
    EXPECT_FALSE(Exists(root + kDriver));
}

TEST_F(FsInstallTest, InstallObjectRefusesAVolumesRootForDestination)
{
    // The destination is cleared before the copy: with a stamp date after every item's creation,
    // the whole emulated volume would go.
    WriteFile(scratch / "file", "payload");
    // Both spellings climb back to the volume's root, by one level and by two, so comparing the
    // text with "/" would not catch them.
    for (const char *dest : {"/Library/..", "/Library/Printers/../.."}) {
        SCOPED_TRACE(dest);
        ToolRun run = Run({"--stamp-date", "4000000000", "install-object", scratch / "file", dest});
        EXPECT_EQ(run.status, 2);
        // Refusal must come before any work: no report on standard output, a single line on
        // standard error, and the neighbour's file intact.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(ReadFile(root + "/Library/Printers/Ormel/OtherProduct/keep"), "another product");
    }
}

TEST_F(FsInstallTest, AnErrnoResultIsNamed)
{
    // An unprivileged user's mark cannot give the file to root: chown answers EPERM, which the
    // report names.
    const std::string file = root + "/Library/Mine";
    WriteFile(file, "mine");
    // The other user needs search permission on every folder down to the file, or the run would
    // fail on the path before reaching chown.
    for (const std::string &folder : {scratch.path(), root, root + "/Library"})
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    // The user owns the file, so what fails is giving it away to root and not access to it.
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    const std::string tool = testkit::BuildDir() + "/bin/xcod-fs";
    std::string reached =
        testkit::AsUser([&] { return access(tool.c_str(), X_OK) == 0 ? "y" : "n"; });
    if (reached != "y")
        GTEST_SKIP() << "the build folder is closed to other users";
    std::string report = testkit::AsUser([&] {
        // The report crosses back from the other user's run as text, so it is dumped here and
        // parsed again below.
        return Run({"mark", "/Library/Mine"}).report.dump();
    });
    nlohmann::json json = nlohmann::json::parse(report, nullptr, false);
    // An errno value is positive, unlike the Mac result codes such as -43, and the name lookup has
    // to cover both kinds.
    EXPECT_EQ(json["result"], EPERM) << report;
    EXPECT_EQ(json["resultName"], "EPERM") << report;
}

} // namespace
