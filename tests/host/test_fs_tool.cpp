// xcod-fs as a user runs it: the built tool on a scratch root, its report, its exit status and its
// refusals of bad command lines.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <testkit.h>

#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using Json = nlohmann::json;

// When the last line is not JSON, as after a run without --json or a refused command line, report
// holds nlohmann's discarded value. A test may then look only at process.
struct ToolRun {
    testkit::ProcessResult process;
    Json report; // the last line of standard output, when it is JSON
};

ToolRun RunTool(const std::vector<std::string> &args, const std::vector<std::string> &env = {})
{
    std::vector<std::string> argv = {testkit::BuildDir() + "/bin/xcod-fs"};
    argv.insert(argv.end(), args.begin(), args.end());
    ToolRun run;
    run.process = testkit::Run(argv, env);
    std::istringstream out(run.process.out);
    std::string line, last;
    // The tool tells what it does line by line before its report, so just the final line is kept.
    // Empty output leaves last empty, which parses to a discarded value too.
    while (std::getline(out, line))
        last = line;
    // The third argument turns off exceptions, so a plain-text report does not end the test here;
    // the test's own checks on process still run.
    run.report = Json::parse(last, nullptr, false);
    return run;
}

TEST(FsTool, DeleteRemovesATreeAndReportsTheResult)
{
    testkit::ScratchDir root;
    testkit::WriteFile(root / "Library/Victim/a/b/c.txt", "x");
    testkit::WriteFile(root / "Library/Victim/d", "y");
    // With --json the report is alone on standard output; --trace sends the trace to standard
    // error.
    ToolRun run =
        RunTool({"--root", root.path(), "--json", "--trace", "delete", "/Library/Victim"});
    EXPECT_EQ(run.process.status, 0) << run.process.err;
    EXPECT_EQ(run.process.out.find('{'), 0u) << run.process.out;
    EXPECT_EQ(run.process.err, "\nFSDeleteObjects -- Deleting /Library/Victim\n");
    EXPECT_EQ(run.report, Json::parse(R"({"command": "delete", "result": 0,
                                          "resultName": "noErr", "leaks": {}})"));
    EXPECT_FALSE(testkit::Exists(root / "Library/Victim"));
    EXPECT_TRUE(testkit::Exists(root / "Library"));

    // Gone now: the operation's error, exit status 1, and the plain report without --json.
    run = RunTool({"--root", root.path(), "delete", "/Library/Victim"});
    EXPECT_EQ(run.process.status, 1);
    EXPECT_NE(run.process.out.find("delete: result -43 (fnfErr)\nleaks: none\n"), std::string::npos)
        << run.process.out;
}

// A symbolic link named on the command line is what is deleted, as rm does: the tree it points to,
// and a link to a volume's root, stay.
TEST(FsTool, DeleteOfALinkTakesTheLinkAlone)
{
    testkit::ScratchDir root;
    testkit::WriteFile(root / "Library/Target/sub/f", "x");
    testkit::MakeDirs(root / "Library/Links");
    ASSERT_EQ(symlink("../Target", (root / "Library/Links/tree").c_str()), 0);
    ASSERT_EQ(symlink("../Target/sub/f", (root / "Library/Links/file").c_str()), 0);
    ASSERT_EQ(symlink("/", (root / "Library/Links/top").c_str()), 0);
    for (const char *link : {"tree", "file", "top"}) {
        SCOPED_TRACE(link);
        const std::string mac = std::string("/Library/Links/") + link;
        ToolRun run = RunTool({"--root", root.path(), "--json", "delete", mac});
        EXPECT_EQ(run.process.status, 0) << run.process.err;
        EXPECT_EQ(run.report["result"], 0);
        struct stat st;
        EXPECT_NE(lstat((root / ("Library/Links/" + std::string(link))).c_str(), &st), 0);
    }
    EXPECT_EQ(testkit::ReadFile(root / "Library/Target/sub/f"), "x");
}

TEST(FsTool, CopyReportsTheNewObjectAndTheFilterCalls)
{
    testkit::ScratchDir root;
    testkit::WriteFile(root / "Library/Src/a.txt", "a");
    testkit::MakeDirs(root / "Library/Dest/Src");
    ToolRun run = RunTool({"--root", root.path(), "--json", "--trace", "copy", "/Library/Src",
                           "/Library/Dest", "--dupe=rename", "--want-name", "--filter", "log"});
    EXPECT_EQ(run.process.status, 0) << run.process.err;
    EXPECT_NE(run.process.err.find("\t\t\t\tdupeAction: rename, wantSpec: no, wantName: yes,\n"),
              std::string::npos);
    EXPECT_NE(run.process.err.find("filter -- level: 0, status: 0, containerChanged: no, "
                                   "name: a.txt, spec: no\n"),
              std::string::npos)
        << run.process.err;
    EXPECT_EQ(run.report, Json::parse(R"({"command": "copy", "result": 0, "resultName": "noErr",
        "newObject": "/Library/Dest/Src 1",
        "filterCalls": [
          {"level": 0, "status": 0, "containerChanged": false, "name": "Src 1", "spec": false},
          {"level": 0, "status": 0, "containerChanged": false, "name": "a.txt", "spec": false}],
        "leaks": {}})"));
    EXPECT_EQ(testkit::ReadFile(root / "Library/Dest/Src 1/a.txt"), "a");

    // The filter's answer at its first call ends the copy: exit 1, no new object.
    run = RunTool({"--root", root.path(), "--json", "copy", "/Library/Src", "/Library/Dest",
                   "--name", "Other", "--filter", "fail-at=1:-5555"});
    EXPECT_EQ(run.process.status, 1);
    EXPECT_EQ(run.report["result"], -5555);
    EXPECT_EQ(run.report["resultName"], nullptr);
    EXPECT_EQ(run.report["newObject"], nullptr);
    EXPECT_EQ(run.report["filterCalls"].size(), 1u);
    EXPECT_EQ(run.report["leaks"], Json::object());
    EXPECT_FALSE(testkit::Exists(root / "Library/Dest/Other/a.txt"));
}

TEST(FsTool, BadCommandLinesExitTwoWithOneLine)
{
    testkit::ScratchDir root;
    testkit::WriteFile(root / "Library/Keep", "x");
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"frobnicate", "/Library/Keep"},
        {"delete"},
        {"delete", "/Library/Keep", "/Library/Keep"},
        {"delete", "--bogus", "/Library/Keep"},
        {"--language", "many", "delete", "/Library/Keep"},
        {"copy", "/Library/Keep", "/Library", "--max-levels"},
        {"copy", "/Library/Keep", "/Library", "--dupe", "sometimes"},
        {"copy", "/Library/Keep", "/Library", "--filter", "fail-at=x:1"},
        // An empty path would name the current folder; a volume's root is never emptied.
        {"delete", ""},
        {"delete-file", ""},
        {"size", ""},
        {"copy", "", "/Library"},
        {"delete", "/"},
        {"delete", "/Library/.."},
        {"delete-file", "/"},
    };
    for (const auto &line : lines) {
        // Every line gets the scratch root first, so a delete that was wrongly accepted would work
        // on the scratch folder.
        std::vector<std::string> args = {"--root", root.path()};
        args.insert(args.end(), line.begin(), line.end());
        ToolRun run = RunTool(args);
        SCOPED_TRACE(testing::PrintToString(line));
        // Status 2 is kept apart from status 1, which reports an operation that ran and failed, as
        // in the tests above.
        EXPECT_EQ(run.process.status, 2);
        // Even the "FSDeleteObjects -- Deleting" line must be absent: the refusal comes before the
        // operation begins.
        EXPECT_EQ(run.process.out, "");
        EXPECT_EQ(std::count(run.process.err.begin(), run.process.err.end(), '\n'), 1)
            << run.process.err;
    }
    // Several lines name this file in a delete, so its survival after all of them shows that none
    // did part of its work before being refused.
    EXPECT_EQ(testkit::ReadFile(root / "Library/Keep"), "x");
}

} // namespace

namespace
{

// Every failure, and every run that did nothing, says what and why on one line of standard error
// naming the path; the JSON report carries the same line as its reason.
TEST(FsTool, FailuresAndRunsThatDidNothingSayWhy)
{
    testkit::ScratchDir root;
    ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
    testkit::WriteFile(root / "Library/Src/f", "x");
    testkit::WriteFile(root / "Library/v.plist",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                       "<key>A</key><string>x</string></dict></plist>\n");
    testkit::MakeDirs(root / "Library/Closed");
    ASSERT_EQ(chmod((root / "Library/Closed").c_str(), 0555), 0);
    const std::string plist = testkit::ReadFile(root / "Library/v.plist");
    const struct {
        std::vector<std::string> args;
        int status;
        std::string reason; // the line after "xcod-fs: COMMAND: "
        bool asNobody = false;
    } rows[] = {
        {{"install", "/Library/Src", "/Library/Missing"},
         1,
         "/Library/Missing: No such file or directory"},
        {{"install", "/Library/Gone", "/Library"}, 1, "/Library/Gone: No such file or directory"},
        {{"mark", "/Library/Missing"}, 1, "/Library/Missing: No such file or directory"},
        {{"delete", "/Library/Missing"}, 1, "/Library/Missing: No such file or directory"},
        {{"size", "/Library/Missing"},
         0,
         "/Library/Missing: No such file or directory: nothing measured (size 0)"},
        {{"delete-file", "/Library/Missing"},
         0,
         "/Library/Missing: No such file or directory: nothing deleted"},
        {{"uninstall", "/Library/Src", "/Library/Missing"},
         0,
         "/Library/Missing/Src: No such file or directory: nothing removed"},
        {{"--stamp-date=3421396800", "set-versions", "/Library/v.plist", "A=B"},
         0,
         "/Library/v.plist: nothing written: its creation date is not the stamp date 3421396800 "
         "(2012-06-01 12:00:00 local time; the build's date unless --stamp-date gives one)"},
        {{"set-versions", "/Library/none.plist", "A=B"},
         0,
         "/Library/none.plist: No such file or directory: nothing written"},
        {{"install", "/Library/Src", "/Library/Closed"},
         1,
         "/Library/Closed: Permission denied (the operation answered -43)",
         true},
        {{"mark", "/Library/v.plist"}, 1, "/Library/v.plist: Permission denied", true},
    };
    // The unprivileged runs take an installed copy: the build folder's may lie in a checkout that
    // only root can enter.
    testkit::ScratchDir installed;
    ASSERT_EQ(chmod(installed.path().c_str(), 0755), 0);
    if (getuid() == 0) {
        testkit::ProcessResult install =
            testkit::Run({"cmake", "--install", testkit::BuildDir(), "--prefix", installed.path()});
        ASSERT_EQ(install.status, 0) << install.out << install.err;
    }
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.args));
        if (row.asNobody && getuid() != 0)
            continue;
        std::vector<std::string> argv = {row.asNobody ? installed / "bin/xcod-fs"
                                                      : testkit::BuildDir() + "/bin/xcod-fs",
                                         "--root", root.path(), "--json"};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        if (row.asNobody)
            argv.insert(argv.begin(),
                        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
        testkit::ProcessResult run = testkit::Run(argv);
        EXPECT_EQ(run.status, row.status) << run.err;
        std::string command;
        for (const std::string &arg : row.args)
            command = command.empty() && arg[0] != '-' ? arg : command;
        EXPECT_EQ(run.err, "xcod-fs: " + command + ": " + row.reason + "\n");
        Json report = Json::parse(run.out, nullptr, false);
        EXPECT_EQ(report["reason"], row.reason) << run.out;
    }
    EXPECT_EQ(testkit::ReadFile(root / "Library/v.plist"), plist);
    EXPECT_FALSE(testkit::Exists(root / "Library/Closed/Src"));
}

} // namespace

namespace
{

// --version, COMMAND --help, --opt=value, -v/--verbose, and the environment in --help.
TEST(FsTool, GnuConventions)
{
    testkit::ScratchDir root;
    testkit::WriteFile(root / "Library/S p/x/a b", "a");
    testkit::MakeDirs(root / "Library/D");

    ToolRun run = RunTool({"--version"});
    EXPECT_EQ(run.process.status, 0);
    EXPECT_EQ(run.process.out.rfind("xcod-fs (xcod) ", 0), 0u) << run.process.out;
    run = RunTool({"copy", "--help"});
    EXPECT_EQ(run.process.status, 0);
    EXPECT_EQ(run.process.out.rfind("usage: xcod-fs [options] copy SOURCE DEST_FOLDER", 0), 0u);
    EXPECT_NE(run.process.out.find("DELETES the object already there"), std::string::npos);
    run = RunTool({"--help"});
    for (const char *name :
         {"XCOD_ROOT", "XCOD_LOGIN", "XCOD_LAUNCHCTL", "--verbose", "plist", "info", "--dry-run"})
        EXPECT_NE(run.process.out.find(name), std::string::npos) << name;

    // -v lists each item created, in order, on standard output; --root=DIR is --root DIR.
    run = RunTool(
        {"--root=" + root.path(), "-v", "--no-trace", "copy", "/Library/S p", "/Library/D"});
    EXPECT_EQ(run.process.status, 0) << run.process.err;
    EXPECT_EQ(run.process.out.substr(0, run.process.out.find("copy: result")),
              "created /Library/D/S p/\ncreated /Library/D/S p/x/\ncreated /Library/D/S p/x/a b\n");

    // With --json the items go to standard error and the report is alone on standard output.
    run = RunTool({"--root", root.path(), "--json", "--verbose", "delete", "/Library/D/S p"});
    EXPECT_EQ(run.process.status, 0) << run.process.err;
    EXPECT_EQ(run.process.err, "deleted /Library/D/S p/x/a b\ndeleted /Library/D/S p/x\n"
                               "deleted /Library/D/S p\n");
    EXPECT_EQ(run.process.out.find('\n'), run.process.out.size() - 1) << run.process.out;
    EXPECT_EQ(run.report["result"], 0);
}

} // namespace
