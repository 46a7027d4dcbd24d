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
    while (std::getline(out, line))
        last = line;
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
        std::vector<std::string> args = {"--root", root.path()};
        args.insert(args.end(), line.begin(), line.end());
        ToolRun run = RunTool(args);
        SCOPED_TRACE(testing::PrintToString(line));
        EXPECT_EQ(run.process.status, 2);
        EXPECT_EQ(run.process.out, "");
        EXPECT_EQ(std::count(run.process.err.begin(), run.process.err.end(), '\n'), 1)
            << run.process.err;
    }
    EXPECT_EQ(testkit::ReadFile(root / "Library/Keep"), "x");
}

} // namespace
