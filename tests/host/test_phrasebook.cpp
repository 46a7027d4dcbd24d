// phrasebook through xcod-host, black box: a scratch installer (application bundle and language
// folders with "txt.plist") handed to the host with --installer-app, one host run per case, and
// the host's JSON report read for what the plug-in wrote into the handles and the package table.
// The sample installer in examples/ is run the way the demo shows it, in three languages.
#include "testkit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

using nlohmann::json;
using testkit::ScratchDir;

namespace
{

// Neither the key nor the text in Str is XML-escaped, so a case that passes "<" or "&" would
// produce a file that no longer parses.
std::string Key(const std::string &key)
{
    return "<key>" + key + "</key>";
}
std::string Str(const std::string &text)
{
    return "<string>" + text + "</string>";
}
std::string Entry(const std::string &name, const std::string &description)
{
    return "<dict>" + Key("Name") + Str(name) + Key("Description") + Str(description) + "</dict>";
}
std::string NameOnly(const std::string &name)
{
    return "<dict>" + Key("Name") + Str(name) + "</dict>";
}
// The second part of a pair must already be a complete property-list value, as Entry or NameOnly
// returns it. The pairs are written in the order given, and an empty list gives "<dict></dict>", a
// PackageText that is present but names no package.
std::string Packages(const std::vector<std::pair<std::string, std::string>> &entries)
{
    std::string s = "<dict>";
    for (const auto &[key, entry] : entries)
        s += Key(key) + entry;
    return s + "</dict>";
}
// The easy and uninstall arguments are plain texts and get their string element here, while
// packages goes in as ready-made markup. An empty text therefore yields a key with an empty
// string, which is a different case from a key that is absent.
std::string Texts(const std::string &easy, const std::string &packages,
                  const std::string &uninstall)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" +
           Key("EasyInstallText") + Str(easy) + Key("PackageText") + packages +
           Key("UninstallText") + Str(uninstall) + "</dict></plist>\n";
}

struct HostRun {
    // Stays -1 until the result of the finished process is copied in.
    int status = -1;
    std::string err;
    json report;
};

// Runs the host once for the given bundle. The case's options go between the installer path and
// the plug-in path, which stands last on the command line.
HostRun RunHost(const std::string &installerApp, const std::vector<std::string> &options)
{
    std::vector<std::string> argv{testkit::BuildDir() + "/bin/xcod-host", "--json",
                                  "--installer-app", installerApp};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(testkit::BuildDir() + "/plugins/phrasebook.plugin");
    testkit::ProcessResult result = testkit::Run(argv);
    HostRun run;
    run.status = result.status;
    run.err = result.err;
    std::string out = result.out;
    // The trailing newlines have to go first: otherwise rfind below would find the one that ends
    // the report, and the piece after it would be empty.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    size_t at = out.rfind('\n');
    // The last line of the output is taken as the report, so lines printed before it do no harm;
    // with no newline left, the whole output is that line. The final false turns parse exceptions
    // off, and bad text gives a discarded value instead.
    run.report = json::parse(at == std::string::npos ? out : out.substr(at + 1), nullptr, false);
    return run;
}

class PhrasebookHostTest : public testing::Test
{
  protected:
    // Members are initialised in the order they are declared, and installer and app are built from
    // scratch, so these three lines must keep their order.
    ScratchDir scratch;
    std::string installer = scratch / "Ormel Installer";
    std::string app = installer + "/Ormel Installer.app";

    void SetUp() override
    {
        // SetUp makes just the application bundle. The language folders belong to the single
        // tests, which is how one of them can run with no text file left.
        testkit::WriteFile(
            app + "/Contents/Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>CFBundleExecutable</key><string>Ormel Installer</string>"
            "<key>CFBundlePackageType</key><string>APPL</string></dict></plist>\n");
        testkit::WriteFile(app + "/Contents/MacOS/Ormel Installer", "#!/bin/sh\n");
    }

    // The language is a folder name and lands beside the bundle, not inside it: "English" gives
    // "Ormel Installer/English/InstallerTxt/txt.plist".
    void WriteText(const std::string &language, const std::string &content)
    {
        testkit::WriteFile(installer + "/" + language + "/InstallerTxt/txt.plist", content);
    }

    HostRun Run(const std::vector<std::string> &options = {}) const
    {
        return RunHost(app, options);
    }

    // The call was made and nothing leaked.
    static void ExpectClean(const HostRun &run)
    {
        // A failed ASSERT leaves this helper but not the test that called it. A caller that goes
        // on to read the report must be prepared for a discarded one.
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_FALSE(run.report.is_discarded()) << "no JSON report";
        // Compared with an empty object, so a leak of whatever kind fails the test and its entry
        // is shown in the message.
        EXPECT_EQ(run.report["leaks"], json::object());
        EXPECT_EQ(run.report["refused"], false);
    }

    // Which package fields were written, as "name 1, desc 1, ...".
    static std::string WrittenFields(const json &report)
    {
        // Package by package, name before description: if both fields of package 1 and the name of
        // package 2 were written, the result is "name 1, desc 1, name 2". The case tables hold
        // their expectations in this form.
        std::string s;
        for (int i = 0; i < 3; ++i) {
            for (const char *field : {"name", "description"}) {
                if (report["packages"][i][field]["written"] != true)
                    continue;
                if (!s.empty())
                    s += ", ";
                s += std::string(field[0] == 'n' ? "name " : "desc ") + std::to_string(i + 1);
            }
        }
        return s;
    }
};

TEST_F(PhrasebookHostTest, PackageStepsAndTextsAsTheHostSeesThem)
{
    // These lengths lie on either side of the limit: a name field has 64 bytes and the first holds
    // the length, which leaves 63 for text.
    const std::string name63(63, 'N'), name64(64, 'N');
    WriteText("English", Texts("Easy", Packages({}), "Uninstall"));
    // A run with sub-message 6 writes nothing, so its easyInstallText object shows the handle just
    // as the host prepared it. The last case below compares against it.
    const json untouched = Run({"--sub-message", "6"}).report;
    ASSERT_EQ(untouched["easyInstallText"]["written"], false);
    struct Case {
        const char *name;
        std::string packages;
        std::string easy;
        const char *written;
        // Looks at details beyond the list of written fields. A case with nullptr has an empty
        // function, which the loop tests for before calling.
        std::function<void(const json &)> check;
    };
    // The rows differ in what stops the package step. A gap at entry 2 or a name that is too long
    // ends it, so entry 3 stays unwritten even though it is complete; a lacking Description in
    // entry 2 costs that one field and the step goes on.
    const Case cases[] = {
        {"packages 1 and 3 only",
         Packages({{"1", Entry("Driver", "The driver")}, {"3", Entry("PPDs", "PPD files")}}),
         "Easy", "name 1, desc 1",
         [](const json &r) {
             EXPECT_EQ(r["packages"][0]["name"]["text"], "Driver");
             EXPECT_EQ(r["packages"][0]["description"]["text"], "The driver");
         }},
        {"a name of exactly 63 bytes",
         Packages({{"1", Entry(name63, "d")}, {"2", Entry("Keeper", "k")}}), "Easy",
         "name 1, desc 1, name 2, desc 2",
         [&](const json &r) {
             EXPECT_EQ(r["packages"][0]["name"]["length"], 63);
             EXPECT_EQ(r["packages"][0]["name"]["text"], name63);
         }},
        {"a name of 64 bytes ends the package step",
         Packages(
             {{"1", Entry("Driver", "d")}, {"2", Entry(name64, "k")}, {"3", Entry("PPDs", "p")}}),
         "Easy", "name 1, desc 1", nullptr},
        {"entry 2 without Description",
         Packages(
             {{"1", Entry("Driver", "d")}, {"2", NameOnly("Keeper")}, {"3", Entry("PPDs", "p")}}),
         "Easy", "name 1, desc 1, name 2, name 3, desc 3",
         [](const json &r) {
             EXPECT_EQ(r["packages"][1]["name"]["text"], "Keeper");
             EXPECT_EQ(r["packages"][2]["description"]["text"], "p");
         }},
        {"an empty EasyInstallText", Packages({}), "", "",
         [](const json &r) {
             // An empty text counts as written: the handle shrinks to 0 bytes, in contrast to the
             // 2,048-byte case, where it keeps the host's bytes.
             EXPECT_EQ(r["easyInstallText"]["size"], 0);
             EXPECT_EQ(r["easyInstallText"]["written"], true);
         }},
        {"an EasyInstallText of 2,048 bytes is left out", Packages({}), std::string(2048, 'e'), "",
         [&](const json &r) {
             EXPECT_EQ(r["easyInstallText"]["written"], false);
             // Size and bytes as the host gave them: as a run that writes nothing leaves them.
             EXPECT_EQ(r["easyInstallText"], untouched["easyInstallText"]);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The same file is written anew for each case, so no case sees the texts of the one
        // before.
        WriteText("English", Texts(c.easy, c.packages, "Uninstall"));
        HostRun run = Run();
        ExpectClean(run);
        // ExpectClean has already recorded this failure. Looking up keys in a discarded value
        // would throw and take the remaining cases with it.
        if (run.report.is_discarded())
            continue;
        EXPECT_EQ(WrittenFields(run.report), c.written);
        // Holds in every row, also where the package step ended early: the uninstall text does not
        // depend on it.
        EXPECT_EQ(run.report["uninstallText"]["text"], "Uninstall");
        if (c.check)
            c.check(run.report);
    }
}

TEST_F(PhrasebookHostTest, TheEasyTextIsInTheSystemEncodingTheUninstallTextInUtf8)
{
    const std::string text = "R\xC3\xA9glages"; // "Réglages"
    // One text goes into all four places, so a difference between the written bytes can come from
    // the encoding alone.
    WriteText("English", Texts(text, Packages({{"1", Entry(text, text)}}), text));
    HostRun run = Run();
    ExpectClean(run);
    const json &r = run.report;
    EXPECT_EQ(r["easyInstallText"]["hex"], "528e676c61676573"); // "R\x8Eglages": Mac Roman
    // Package fields follow the easy-install text: 8 bytes in Mac Roman, where the UTF-8 form
    // below takes 9.
    EXPECT_EQ(r["packages"][0]["name"]["hex"], "528e676c61676573");
    EXPECT_EQ(r["uninstallText"]["hex"], "52c3a9676c61676573"); // UTF-8
    EXPECT_EQ(r["easyInstallText"]["text"], text);              // both decode to the same text
    EXPECT_EQ(r["uninstallText"]["text"], text);
}

TEST_F(PhrasebookHostTest, TheHostsLanguageFallsBackToEnglish)
{
    WriteText("English", Texts("English text", Packages({}), "English uninstall"));
    // The literal is split after \xA7 because a hex escape takes in every hex digit that follows,
    // and the "a" of "ais" is one.
    WriteText("francais", Texts("Texte fran\xC3\xA7"
                                "ais",
                                Packages({}), "D\xC3\xA9sinstaller"));
    struct Case {
        const char *language;
        const char *easy;
    };
    // Code 1 finds the "francais" folder. The other rows have no folder to match and must come
    // back with the English text, up to the largest 32-bit unsigned value.
    const Case cases[] = {
        {"1", "Texte fran\xC3\xA7"
              "ais"},
        {"2", "English text"}, // no "deutsch" folder
        {"25", "English text"},
        {"4294967295", "English text"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("language ") + c.language);
        HostRun run = Run({"--language", c.language});
        ExpectClean(run);
        EXPECT_EQ(run.report["easyInstallText"]["text"], c.easy);
    }
}

TEST_F(PhrasebookHostTest, SubMessage6AndAMissingFileWriteNothing)
{
    WriteText("English", Texts("Easy", Packages({{"1", Entry("A", "a")}}), "Uninstall"));
    struct Case {
        const char *name;
        std::vector<std::string> options;
        bool removeFile;
    };
    // The case that removes the folder has to be last, since the loop does not write the file
    // again. The two before it show that a readable file is left unused.
    const Case cases[] = {
        {"sub-message 6", {"--sub-message", "6"}, false},
        {"sub-message 6 of an uninstall run", {"--sub-message", "6", "--uninstall"}, false},
        {"no text file at all", {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.removeFile)
            testkit::RemoveTree(installer + "/English");
        HostRun run = Run(c.options);
        ExpectClean(run);
        EXPECT_EQ(run.report["easyInstallText"]["written"], false);
        EXPECT_EQ(run.report["uninstallText"]["written"], false);
        EXPECT_EQ(WrittenFields(run.report), "");
    }
}

TEST_F(PhrasebookHostTest, TheUninstallFlagMakesNoDifference)
{
    WriteText("English", Texts("Easy", Packages({{"1", Entry("A", "a")}}), "Uninstall"));
    HostRun install = Run();
    HostRun uninstall = Run({"--uninstall"});
    ExpectClean(install);
    ExpectClean(uninstall);
    EXPECT_EQ(install.report["flags"], 0);
    // The bit shows that the option reached the parameter block, so the equal texts below cannot
    // come from a flag that got lost on the way.
    EXPECT_EQ(uninstall.report["flags"], 0x10);
    // Whole JSON objects are compared, sizes and written marks included, not just the decoded
    // texts.
    for (const char *field : {"easyInstallText", "packages", "uninstallText"})
        EXPECT_EQ(install.report[field], uninstall.report[field]) << field;
}

TEST(PhrasebookSampleInstaller, ShowsItsTextsInEnglishFrenchAndJapanese)
{
    const std::string app = testkit::SourceDir() + "/examples/Ormel Installer/Ormel Installer.app";
    struct Case {
        std::vector<std::string> options;
        const char *easyStart;
        const char *name1;
    };
    // The row without options expects English. Japanese also needs the system encoding switched,
    // because Mac Roman has no kana or kanji and the easy text and names would not convert.
    const Case cases[] = {
        {{}, "Easy Install puts everything", "Ormel Printer Driver"},
        {{"--language", "1"},
         "L\xE2\x80\x99installation standard",
         "Pilote d\xE2\x80\x99imprimante Ormel"},
        {{"--language", "11", "--system-encoding", "macjapanese"},
         "\xE7\xB0\xA1\xE6\x98\x93\xE3\x82\xA4\xE3\x83\xB3\xE3\x82\xB9\xE3\x83\x88\xE3\x83\xBC"
         "\xE3\x83\xAB", // 簡易インストール
         "Ormel \xE3\x83\x97\xE3\x83\xAA\xE3\x83\xB3\xE3\x82\xBF\xE3\x83\x89\xE3\x83\xA9\xE3\x82"
         "\xA4\xE3\x83\x90"}, // Ormel プリンタドライバ
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name1);
        HostRun run = RunHost(app, c.options);
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_FALSE(run.report.is_discarded());
        const json &r = run.report;
        EXPECT_EQ(r["leaks"], json::object());
        // get<std::string> throws on a value that is not a string, so the type is settled first.
        ASSERT_TRUE(r["easyInstallText"]["text"].is_string());
        // With start position 0, rfind can match at the very beginning only, which makes this a
        // test for a prefix: the sample's text may go on after it.
        EXPECT_EQ(r["easyInstallText"]["text"].get<std::string>().rfind(c.easyStart, 0), 0u);
        EXPECT_EQ(r["packages"][0]["name"]["text"], c.name1);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(r["packages"][i]["name"]["written"], true) << "package " << i + 1;
            EXPECT_EQ(r["packages"][i]["description"]["written"], true) << "package " << i + 1;
        }
        EXPECT_EQ(r["uninstallText"]["written"], true);
    }
}

} // namespace
