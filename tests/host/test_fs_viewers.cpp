// xcod-fs's viewers on real files: `plist` shows one value the same way from each format the
// layer reads (XML, binary, the old text format), converts between them losing nothing, and puts
// the value in the JSON report; `info` tells a file's Finder information, forks, lock and dates
// and where on Linux each is kept, for metadata in xattrs and in a double file.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <testkit.h>

#include <sys/xattr.h>

namespace
{

using Json = nlohmann::json;

const char kXml[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>Name</key><string>Ormel "ZENT" é</string>
<key>Count</key><integer>-42</integer>
<key>Big</key><integer>9007199254740993</integer>
<key>Ratio</key><real>0.1</real>
<key>On</key><true/>
<key>When</key><date>2012-06-01T12:00:00Z</date>
<key>Blob</key><data>AQID/w==</data>
<key>List</key><array><string>a</string><dict><key>k</key><false/></dict></array>
</dict></plist>
)";

const char kView[] = R"({
  "Big" => 9007199254740993
  "Blob" => {length = 4, bytes = 0x010203ff}
  "Count" => -42
  "List" => [
    0 => "a"
    1 => {
      "k" => false
    }
  ]
  "Name" => "Ormel \"ZENT\" é"
  "On" => true
  "Ratio" => 0.1
  "When" => 2012-06-01 12:00:00 +0000
}
)";

testkit::ProcessResult Tool(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {testkit::BuildDir() + "/bin/xcod-fs"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testkit::Run(argv);
}

TEST(FsViewers, PlistShowsEachFormatAlikeAndConvertsExactly)
{
    testkit::ScratchDir dir;
    testkit::WriteFile(dir / "v.plist", kXml);
    testkit::ProcessResult view = Tool({"plist", dir / "v.plist"});
    EXPECT_EQ(view.status, 0) << view.err;
    EXPECT_EQ(view.out, std::string(kView) + "plist: result 0 (noErr)\nformat: xml\nleaks: none\n");

    // To binary and back to XML: each shows the same value.
    testkit::ProcessResult binary = Tool({"plist", dir / "v.plist", "--binary"});
    ASSERT_EQ(binary.status, 0) << binary.err;
    EXPECT_EQ(binary.out.substr(0, 8), "bplist00");
    testkit::WriteFile(dir / "v.bin", binary.out);
    testkit::ProcessResult xml = Tool({"plist", dir / "v.bin", "--xml"});
    ASSERT_EQ(xml.status, 0) << xml.err;
    EXPECT_EQ(xml.out.rfind("<?xml", 0), 0u);
    testkit::WriteFile(dir / "back.plist", xml.out);
    for (const char *file : {"v.bin", "back.plist"}) {
        SCOPED_TRACE(file);
        view = Tool({"plist", dir / file});
        EXPECT_EQ(view.out.substr(0, view.out.find("plist: result")), kView);
    }

    // The JSON report holds the value: dates as text, data in Base64, integers whole.
    view = Tool({"--json", "plist", dir / "v.bin"});
    EXPECT_EQ(Json::parse(view.out), Json::parse(R"({"command": "plist", "result": 0,
        "resultName": "noErr", "format": "binary",
        "value": {"Big": 9007199254740993, "Blob": "AQID/w==", "Count": -42,
                  "List": ["a", {"k": false}], "Name": "Ormel \"ZENT\" é", "On": true,
                  "Ratio": 0.1, "When": "2012-06-01 12:00:00 +0000"},
        "leaks": {}})"));

    // The old text format; a missing file and one that is no property list.
    testkit::WriteFile(dir / "old.txt", "{ Name = x; List = (1, \"t w\"); }");
    view = Tool({"plist", dir / "old.txt"});
    EXPECT_EQ(view.out, "{\n  \"List\" => [\n    0 => \"1\"\n    1 => \"t w\"\n  ]\n"
                        "  \"Name\" => \"x\"\n}\nplist: result 0 (noErr)\nformat: openstep\n"
                        "leaks: none\n");
    view = Tool({"plist", dir / "missing.plist"});
    EXPECT_EQ(view.status, 1);
    EXPECT_EQ(view.err,
              "xcod-fs: plist: " + (dir / "missing.plist") + ": No such file or directory\n");
    testkit::WriteFile(dir / "junk", "<plist><dict><key>a</key></dict>");
    view = Tool({"--json", "plist", dir / "junk"});
    EXPECT_EQ(view.status, 1);
    EXPECT_EQ(view.err.rfind("xcod-fs: plist: " + (dir / "junk") + ": not a property list", 0), 0u)
        << view.err;
    EXPECT_EQ(std::count(view.err.begin(), view.err.end(), '\n'), 1);
    EXPECT_EQ(Tool({"plist", dir / "v.plist", "--xml", "--binary"}).status, 2);
}

TEST(FsViewers, InfoTellsTheMetadataAndWhereItIsKept)
{
    testkit::ScratchDir root;
    const std::string file = root / "Library/D/f";
    testkit::WriteFile(file, "hello\n");
    std::string finder =
        std::string("TEXTttxt") + std::string("\x01\x00", 2) + std::string(22, '\0');
    ASSERT_EQ(setxattr(file.c_str(), "user.com.apple.FinderInfo", finder.data(), finder.size(), 0),
              0);
    const std::string fork(300, 'R');
    ASSERT_EQ(setxattr(file.c_str(), "user.com.apple.ResourceFork", fork.data(), fork.size(), 0),
              0);
    ASSERT_EQ(setxattr(file.c_str(), "user.xcod.locked", "", 0, 0), 0);

    testkit::ProcessResult run = Tool({"--root", root.path(), "--json", "info", "/Library/D/f"});
    ASSERT_EQ(run.status, 0) << run.err;
    Json report = Json::parse(run.out);
    for (const char *date : {"createDate", "contentModDate", "attributeModDate", "accessDate"})
        report.erase(date);
    EXPECT_EQ(report, Json::parse(R"j({"command": "info", "result": 0, "resultName": "noErr",
        "kind": "file", "type": "TEXT", "creator": "ttxt", "finderFlags": "0x0100",
        "nodeFlags": "0x0001", "locked": true, "dataSize": 6, "rsrcSize": 300,
        "backupDate": "none", "mode": "0644",
        "where": {"finderInfo": "attribute user.com.apple.FinderInfo",
                  "resourceFork": "attribute user.com.apple.ResourceFork (300 bytes)",
                  "attributes": "none",
                  "dataFork": "the file's data", "createDate": "birth time",
                  "contentModDate": "mtime", "accessDate": "atime", "attributeModDate": "ctime",
                  "backupDate": "none", "locked": "attribute user.xcod.locked",
                  "host": ")j" + file +
                                  R"("},
        "leaks": {}})"));

    // A double file that the Mac wrote beside the item holds its Finder information and resource
    // fork, and in the other fixture the attributes too.
    testkit::WriteFile(root / "Library/D/g", "x\n");
    testkit::WriteFile(
        root / "Library/D/._g",
        testkit::ReadFile(testkit::SourceDir() + "/tests/fixtures/doubles/plain.bin"));
    run = Tool({"--root", root.path(), "--json", "info", "/Library/D/g"});
    report = Json::parse(run.out);
    EXPECT_EQ(report["type"], "WAVE");
    EXPECT_EQ(report["creator"], "PTul");
    EXPECT_EQ(report["where"]["finderInfo"], "double file ._g, entry 9");
    EXPECT_EQ(report["where"]["resourceFork"], "double file ._g, entry 2 (286 bytes)");
    EXPECT_EQ(report["rsrcSize"], 286);
    EXPECT_EQ(report["dataSize"], 2);
    testkit::WriteFile(
        root / "Library/D/._g",
        testkit::ReadFile(testkit::SourceDir() + "/tests/fixtures/doubles/with-attributes.bin"));
    report = Json::parse(Tool({"--root", root.path(), "--json", "info", "/Library/D/g"}).out);
    EXPECT_EQ(report["type"], "TEST");
    EXPECT_EQ(report["creator"], "SLOW");
    EXPECT_EQ(report["where"]["attributes"].get<std::string>().rfind("double file ._g", 0), 0u)
        << report["where"];

    // The plain report: one line for each, with where it is kept.
    run = Tool({"--root", root.path(), "info", "/Library/D/f"});
    EXPECT_NE(run.out.find("rsrcSize:         300                         "
                           "attribute user.com.apple.ResourceFork (300 bytes)\n"),
              std::string::npos)
        << run.out;
    run = Tool({"--root", root.path(), "info", "/Library/D/none"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "xcod-fs: info: /Library/D/none: No such file or directory\n");
}

} // namespace
