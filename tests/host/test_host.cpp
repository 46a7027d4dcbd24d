// xcod-host as a user runs it: the built host drives real plug-in bundles as child processes, and
// the tests read its JSON report. The probe bundle (tests/host/probe) shows what the host hands a
// plug-in; sweeper and phrasebook show the frame's answers to each message.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <testkit.h>

#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <ctime>

namespace
{

using Json = nlohmann::json;
namespace fs = std::filesystem;

// The host that RunHost starts unless it is given another; only the test with the damaged alert
// bundle passes the executable of a copied application.
std::string Host()
{
    return testkit::BuildDir() + "/bin/xcod-host";
}

// Takes the name without its suffix and gives a full path, so the host's own search by name plays
// no part; PlugInsAreFoundByName passes bare names to test that search.
std::string PlugIn(const std::string &name)
{
    return testkit::BuildDir() + "/plugins/" + name + ".plugin";
}

// The probe is built under tests/ and not plugins/, so PlugIn("probe") would give the wrong path.
std::string Probe()
{
    return testkit::BuildDir() + "/tests/probe.plugin";
}

// One finished run, taken apart by RunHost. A Json member that was not filled is null, which is
// why tests assert the exit status, or that probe is not null, before they look inside.
struct HostRun {
    testkit::ProcessResult process;
    // Stays null when the exit status is not 0.
    Json report;                    // the last line of standard output
    Json probe;                     // the probe's line, when there is one
    int stderrLines;                // lines on standard error, the host's notes left out
    std::vector<std::string> notes; // the host's notes
};

// Runs the host with --json ahead of the caller's arguments, waits for it, and sorts its output:
// probe lines, the report, the host's notes and the other error lines. It asserts nothing itself,
// so tests of refused options can use it too. The child's environment cannot be set here; tests
// that need that call testkit::Run directly.
HostRun RunHost(const std::vector<std::string> &args, const std::string &host = Host())
{
    std::vector<std::string> argv = {host, "--json"};
    argv.insert(argv.end(), args.begin(), args.end());
    HostRun run;
    run.process = testkit::Run(argv);
    std::istringstream out(run.process.out);
    std::string line, last;
    while (std::getline(out, line)) {
        // The prefix is seven characters long, so substr(7) starts at the JSON. If the probe
        // printed several such lines, the last would be kept.
        if (line.rfind("probe: ", 0) == 0)
            run.probe = Json::parse(line.substr(7));
        // Probe lines pass through here as well, so the report is found only because the host
        // prints it after everything the plug-in wrote.
        last = line;
    }
    // A refused run leaves standard output empty, and Json::parse throws on empty text, which
    // would hide the status and error lines the test wants to compare.
    if (run.process.status == 0)
        run.report = Json::parse(last);
    // The host's own notes (no --installer-app, no console user) are not the plug-in's lines.
    run.stderrLines = 0;
    std::istringstream err(run.process.err);
    while (std::getline(err, line)) {
        // Only the exact prefix makes a note. The host's error lines, such as "xcod-host: cannot
        // load ...", start alike but count in stderrLines, so tests of refused runs expect 1
        // there.
        if (line.rfind("xcod-host: note: ", 0) != 0)
            run.stderrLines++;
        else
            run.notes.push_back(line);
    }
    return run;
}

// Puts the raw output into the failure message, as the parsed members are empty in just the runs
// that went wrong.
std::string Describe(const HostRun &run)
{
    return "status " + std::to_string(run.process.status) + "\nstdout: " + run.process.out +
           "\nstderr: " + run.process.err;
}

// A field left as the host filled it.
void ExpectUntouched(const Json &field)
{
    EXPECT_EQ(field["written"], false) << field.dump();
    EXPECT_EQ(field["text"], "(host pattern)") << field.dump();
}

// Call this only after asserting status 0: operator[] on a const Json does not create a missing
// key, so a null report must not get here.
void ExpectTextsUntouched(const Json &report)
{
    ExpectUntouched(report["easyInstallText"]);
    ExpectUntouched(report["uninstallText"]);
    // ASSERT_EQ leaves this helper only; the calling test goes on after it. It keeps the loop from
    // passing on an empty or shortened list.
    ASSERT_EQ(report["packages"].size(), 3u);
    for (const Json &p : report["packages"]) {
        ExpectUntouched(p["name"]);
        ExpectUntouched(p["description"]);
    }
}

TEST(Host, TheRunMessageReachesThePlugInsOwnWork)
{
    // No --message or --sub-message is given, so the 1000 and 0 expected below are the host's
    // defaults.
    HostRun run = RunHost({"--var", "InstallDir=Ormel ZENT", "--language", "7", "--flags", "0x10",
                           "--stamp-date", "3000000000", Probe()});
    ASSERT_EQ(run.process.status, 0) << Describe(run);
    ASSERT_FALSE(run.probe.is_null()) << Describe(run);
    EXPECT_EQ(run.probe["message"], 1000);
    EXPECT_EQ(run.probe["subMessage"], 0);
    EXPECT_EQ(run.probe["flags"], 0x10);
    EXPECT_EQ(run.probe["languageCode"], 7);
    // 3000000000 is above 2147483647, the largest signed 32-bit number, so a date that went
    // through a signed 32-bit type would come back negative.
    EXPECT_EQ(run.probe["stampDate"], 3000000000u);
    EXPECT_GE(run.probe["packageTableSize"], 2420);
    EXPECT_EQ(run.probe["getVariable"], true);
    // The probe gives a variable's bytes in hex: ten characters make twenty digits, with 20 for
    // the space.
    EXPECT_EQ(run.probe["InstallDir"], "4f726d656c205a454e54"); // "Ormel ZENT"
    EXPECT_TRUE(run.probe["Empty"].is_null()) << "an unset variable leaves the handle null";
    // The default installer is the host's own executable, as the real host does.
    EXPECT_EQ(run.probe["specError"], 0);
    // canonical() resolves links in the expected path and throws if the file is absent. The
    // probe's path is compared as it comes, so the host has to hand out the resolved form.
    EXPECT_EQ(fs::path(run.probe["installerPath"].get<std::string>()),
              fs::canonical(testkit::BuildDir() + "/xcod-host.app/Contents/MacOS/xcod-host"));

    // The flags come back as they were given: bit 0, which marks a refusal, is still clear.
    EXPECT_EQ(run.report["flags"], 0x10);
    EXPECT_EQ(run.report["refused"], false);
    EXPECT_EQ(run.report["beeps"], 0);
    EXPECT_EQ(run.report["alerts"], Json::array());
    EXPECT_EQ(run.report["leaks"], Json::object());
    EXPECT_EQ(run.stderrLines, 0) << run.process.err;
    // Without --installer-app the host says where the plug-in will look for its settings.
    ASSERT_GE(run.notes.size(), 1u) << run.process.err;
    // rfind with position 0 matches only at the start, so this compares a prefix and leaves out
    // the path in the parentheses, which differs between build trees. The installer note has to
    // come before a note on the console user.
    EXPECT_EQ(run.notes[0].rfind("xcod-host: note: no --installer-app: the installer is this "
                                 "host (",
                                 0),
              0u);
}

// Without a console user the host says so; with one, and with an installer, it has no note.
TEST(Host, NotesTellWhatThePlugInWillNotFind)
{
    testkit::ScratchDir dir;
    // The bundle has no Info.plist, so its executable is found by the application's name. It has
    // to exist, because the host exits with 2 for an installer it cannot find.
    testkit::WriteFile(dir / "Inst.app/Contents/MacOS/Inst", "#!/bin/sh\n");
    std::vector<std::string> argv = {Host(), "--installer-app", dir / "Inst.app", Probe()};
    testkit::ProcessResult none = testkit::Run(argv, {"XCOD_LOGIN="});
    testkit::ProcessResult user = testkit::Run(argv, {"XCOD_LOGIN=tester"});
    EXPECT_EQ(user.status, 0) << user.err;
    EXPECT_EQ(user.err.find("xcod-host: note:"), std::string::npos) << user.err;
    // Checked only where getlogin() finds no login name for the test process either, as may happen
    // without a terminal. Where it finds one, the test expects nothing of the run with the empty
    // XCOD_LOGIN.
    if (getlogin() == nullptr) {
        EXPECT_NE(none.err.find("xcod-host: note: no console user (XCOD_LOGIN is not set"),
                  std::string::npos)
            << none.err;
    }
}

// Follows three settings from the command line to what the probe sees, and the system version on
// to the report.
TEST(Host, TheMachineSettingsReachThePlugIn)
{
    testkit::ScratchDir root;
    struct Case {
        std::vector<std::string> args;
        // Signed, because the "fail" row expects the negative result -5551 in place of a version.
        long systemVersion;
        unsigned long systemEncoding;
        std::string root;
    };
    // The first row gives no options and so pins the defaults: version 0x1070, encoding 0 and an
    // empty root. The others check the names macjapanese and mackorean against the numbers 1 and
    // 3.
    const Case cases[] = {
        {{}, 0x1070, 0, ""},
        {{"--system-version", "0x1049", "--system-encoding", "macjapanese", "--root", root.path()},
         0x1049,
         1,
         root.path()},
        {{"--system-version", "fail", "--system-encoding", "mackorean"}, -5551, 3, ""},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(Probe());
        SCOPED_TRACE(testing::PrintToString(args));
        // The host's own environment carries none of the settings.
        testkit::ProcessResult process = testkit::Run(
            [&] {
                // Built here instead of by RunHost, which has no way to pass the environment
                // entries below. Without them, settings in the developer's shell could change the
                // row that tests the defaults.
                std::vector<std::string> argv = {Host(), "--json"};
                argv.insert(argv.end(), args.begin(), args.end());
                return argv;
            }(),
            {"XCOD_ROOT=", "XCOD_SYSTEM_VERSION=", "XCOD_SYSTEM_ENCODING="});
        ASSERT_EQ(process.status, 0) << process.err;
        size_t at = process.out.find("probe: ");
        ASSERT_NE(at, std::string::npos) << process.out;
        // Cuts out the JSON between the prefix and the end of its line. With the prefix at 0 and
        // the newline at 50, that is 50 - 0 - 7 = 43 characters from position 7.
        Json probe = Json::parse(process.out.substr(at + 7, process.out.find('\n', at) - at - 7));
        EXPECT_EQ(probe["systemVersion"], c.systemVersion);
        EXPECT_EQ(probe["systemEncoding"], c.systemEncoding);
        EXPECT_EQ(probe["root"], c.root);
        // The report names the version the plug-in ran with.
        size_t last = process.out.rfind('\n', process.out.size() - 2);
        // The search began at size() - 2 to step over the closing newline, so it found the one
        // before the last line. For "a\nb\n", of size 4, it starts at 2, finds 1, and the report
        // begins at 2. npos means that the output is a single line.
        Json report = Json::parse(process.out.substr(last == std::string::npos ? 0 : last + 1));
        char version[16] = "fail";
        // A negative result keeps the text "fail". Otherwise the spelling counts too, since the
        // report holds text: 0x1049 becomes "0x1049", in capitals and with at least four digits.
        if (c.systemVersion >= 0)
            snprintf(version, sizeof version, "0x%04lX", c.systemVersion);
        EXPECT_EQ(report["systemVersion"], version);
    }
}

TEST(Host, TheStampDateDefaultsToTheBuildDate)
{
    HostRun run = RunHost({Probe()});
    ASSERT_EQ(run.process.status, 0) << Describe(run);
    // The build date is the moment the host's main file was compiled: its object file's time.
    struct stat st;
    // This path follows CMake's layout for the target xcod-host, so renaming the target, its
    // directory or HostMain.cpp means changing it here.
    std::string object = testkit::BuildDir() + "/host/CMakeFiles/xcod-host.dir/HostMain.cpp.o";
    ASSERT_EQ(stat(object.c_str(), &st), 0) << object;
    struct tm local;
    localtime_r(&st.st_mtime, &local);
    // The stamp counts seconds of local time from the start of 1904. The constant is the 24107
    // days from then to 1970, times 86400, and tm_gmtoff adds the zone's offset at the moment of
    // compiling. An object written at Unix time 0 in a zone one hour ahead of UTC would give
    // 2082848400.
    long long compiled = static_cast<long long>(st.st_mtime) + local.tm_gmtoff + 2082844800LL;
    long long stamp = run.probe["stampDate"].get<long long>();
    // The object file is written when compiling ends, so the stamp may lie up to two minutes
    // before its time, but no more than two seconds after.
    EXPECT_LE(stamp, compiled + 2);
    EXPECT_GT(stamp, compiled - 120);
}

TEST(Host, EmptyValuesAndAMissingProcedureEntry)
{
    HostRun run = RunHost({"--var", "Empty=", Probe()});
    ASSERT_EQ(run.process.status, 0) << Describe(run);
    EXPECT_EQ(run.probe["Empty"], "") << "a set but empty variable is an empty handle";

    // The variable is still set, so the null below comes from the missing procedure entry and not
    // from a missing value.
    run = RunHost({"--no-get-variable", "--var", "InstallDir=x", Probe()});
    ASSERT_EQ(run.process.status, 0) << Describe(run);
    EXPECT_EQ(run.probe["getVariable"], false);
    EXPECT_TRUE(run.probe["InstallDir"].is_null());
    EXPECT_EQ(run.report["leaks"], Json::object());
}

TEST(Host, TheInstallerAppNamesItsExecutable)
{
    testkit::ScratchDir dir;
    // One application names its executable in Info.plist, the other is found by its name.
    testkit::WriteFile(dir / "Named.app/Contents/Info.plist",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                       "<key>CFBundleExecutable</key><string>Runner</string></dict></plist>\n");
    // The executable's name differs from the application's, so only a host that reads Info.plist
    // can find it.
    testkit::WriteFile(dir / "Named.app/Contents/MacOS/Runner", "#!/bin/sh\n");
    testkit::WriteFile(dir / "Plain Installer.app/Contents/MacOS/Plain Installer", "#!/bin/sh\n");

    struct Case {
        std::string app, executable;
    };
    for (const Case &c :
         {Case{"Named.app", "Named.app/Contents/MacOS/Runner"},
          Case{"Plain Installer.app", "Plain Installer.app/Contents/MacOS/Plain Installer"}}) {
        SCOPED_TRACE(c.app);
        HostRun run = RunHost({"--installer-app", dir / c.app, Probe()});
        ASSERT_EQ(run.process.status, 0) << Describe(run);
        EXPECT_EQ(run.probe["specError"], 0);
        EXPECT_EQ(run.probe["installerPath"], dir / c.executable);
    }

    // An installer that was named but does not exist is refused; the host does not fall back to
    // itself as it does when the option is left out.
    HostRun missing = RunHost({"--installer-app", dir / "Missing.app", Probe()});
    EXPECT_EQ(missing.process.status, 2) << Describe(missing);
    EXPECT_EQ(missing.stderrLines, 1) << missing.process.err;
}

TEST(Host, TheReportShowsWhatThePlugInWrote)
{
    // The probe copies these variables into the matching output fields. The values are chosen to
    // be hard to report: a byte outside ASCII, bytes given in hex, and characters that JSON must
    // escape.
    HostRun run = RunHost({"--system-encoding", "macroman", "--var", "EasyText=Caf\x8E", "--var",
                           "UninstallHex=c328", // not UTF-8
                           "--var", "Package2Name=Tab\t\"quoted\"", Probe()});
    ASSERT_EQ(run.process.status, 0) << Describe(run);
    const Json &easy = run.report["easyInstallText"];
    EXPECT_EQ(easy["size"], 4);
    // The hex shows the bytes as the plug-in wrote them, with 8e for the é; only the text below is
    // converted, to the UTF-8 pair C3 A9.
    EXPECT_EQ(easy["hex"], "4361668e");
    EXPECT_EQ(easy["text"], "Caf\xC3\xA9") << "decoded in the system encoding";
    EXPECT_EQ(easy["written"], true);

    // This field is read as UTF-8 even though the system encoding is MacRoman, in which both bytes
    // would decode. In UTF-8, c3 needs a following byte from 80 to bf, and 28 is not one.
    const Json &uninstall = run.report["uninstallText"];
    EXPECT_EQ(uninstall["size"], 2);
    EXPECT_EQ(uninstall["hex"], "c328");
    EXPECT_TRUE(uninstall["text"].is_null()) << "bytes that are not UTF-8 do not decode";
    EXPECT_EQ(uninstall["written"], true);

    // Package2Name counts from one, the report's list from zero.
    const Json &name = run.report["packages"][1]["name"];
    // Three letters, the tab, six letters and two quotes make 12; the backslashes exist only in
    // the source.
    EXPECT_EQ(name["length"], 12);
    EXPECT_EQ(name["text"], "Tab\t\"quoted\"");
    EXPECT_EQ(name["written"], true);
    // The neighbouring fields have to keep the host's pattern, so a write that landed in the wrong
    // package or ran over would show.
    ExpectUntouched(run.report["packages"][0]["name"]);
    ExpectUntouched(run.report["packages"][1]["description"]);
    ExpectUntouched(run.report["packages"][2]["name"]);
}

TEST(Host, LeaksAreReported)
{
    HostRun run = RunHost({"--var", "Leak=1", Probe()});
    ASSERT_EQ(run.process.status, 0) << Describe(run);
    // A list of pairs that begin with a string becomes a JSON object, so this is {"handles": 1}.
    // Runs that leave nothing behind report {}.
    EXPECT_EQ(run.report["leaks"], Json({{"handles", 1}}));
}

// Both plug-ins answer message 999 by setting bit 0 of the flags and showing alert 5000, and they
// leave the other bits and the texts alone.
TEST(Host, OtherMessagesShowTheStopAlertAndSetOnlyTheRefusedBit)
{
    struct Case {
        std::string plugIn, flags;
        int expected;
    };
    // Each expected value is the given one with bit 0 added: 0 gives 1, 0x10 gives 0x11, and
    // 0xFFFFFFFE gives 0xFFFFFFFF, written as -1.
    for (const Case &c : {Case{"sweeper", "0", 1}, Case{"phrasebook", "0", 1},
                          Case{"sweeper", "0x10", 0x11}, Case{"phrasebook", "0xFFFFFFFE", -1}}) {
        SCOPED_TRACE(c.plugIn + " flags " + c.flags);
        HostRun run = RunHost(
            {"--message", "999", "--flags", c.flags, "--var", "InstallDir=x", PlugIn(c.plugIn)});
        ASSERT_EQ(run.process.status, 0) << Describe(run);
        // The report holds the flags unsigned, so -1 must become 4294967295 before it is compared.
        EXPECT_EQ(run.report["flags"], static_cast<uint32_t>(c.expected));
        EXPECT_EQ(run.report["refused"], true);
        EXPECT_EQ(run.report["alerts"], Json::array({5000}));
        EXPECT_EQ(run.report["beeps"], 0);
        EXPECT_EQ(run.report["leaks"], Json::object()) << "the alert file is closed again";
        ExpectTextsUntouched(run.report);
        // The one line is the alert itself, which the host writes to standard error.
        EXPECT_EQ(run.stderrLines, 1) << run.process.err;
        EXPECT_NE(run.process.err.find("[stop alert 5000]"), std::string::npos) << run.process.err;
    }
}

// A copy of the host's application bundle with its alert bundle damaged.
TEST(Host, WithoutTheAlertFileTheRefusalBeepsOnce)
{
    // damage is a plain function pointer, so the lambdas below cannot capture; the copy's PlugIns
    // directory reaches them as an argument.
    struct Case {
        const char *what;
        void (*damage)(const std::string &plugIns);
    };
    const Case cases[] = {
        {"no alert bundle", [](const std::string &p) { fs::remove_all(p + "/ZI_PlugIn.bundle"); }},
        {"no resource file",
         [](const std::string &p) {
             fs::remove(p + "/ZI_PlugIn.bundle/Contents/Resources/ZI_PlugIn.rsrc");
         }},
        {"not a resource file",
         [](const std::string &p) {
             testkit::WriteFile(p + "/ZI_PlugIn.bundle/Contents/Resources/ZI_PlugIn.rsrc",
                                "garbage");
         }},
        {"no alert 5000 in it",
         [](const std::string &p) {
             // A valid resource file with no resources: 256-byte data offset, empty map.
             std::string file(256, '\0');
             // Four big-endian numbers: the data starts at 256, the map starts at 256 too, the
             // data is 0 bytes long and the map 30. The map built below has to match that length:
             // 16 for the repeated header, 8 zeros and 6 more bytes.
             const unsigned char header[16] = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 30};
             file.replace(0, 16, reinterpret_cast<const char *>(header), 16);
             std::string map(reinterpret_cast<const char *>(header), 16);
             map += std::string(8, '\0');
             // The type list is at 0x1c = 28 and the name list at 0x1e = 30, counted from the
             // start of the map. The type count is stored less one, so ffff means none. The length
             // 6 is needed because the first byte is zero and would otherwise end the string.
             map += std::string("\x00\x1c\x00\x1e\xff\xff", 6);
             testkit::WriteFile(p + "/ZI_PlugIn.bundle/Contents/Resources/ZI_PlugIn.rsrc",
                                file + map);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testkit::ScratchDir dir;
        std::string app = dir / "xcod-host.app";
        // Each case damages its own copy, so neither the build tree nor the next case sees it.
        // Links are copied as links and not followed.
        fs::copy(testkit::BuildDir() + "/xcod-host.app", app,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        c.damage(app + "/Contents/PlugIns");

        HostRun run =
            RunHost({"--message", "999", PlugIn("phrasebook")}, app + "/Contents/MacOS/xcod-host");
        ASSERT_EQ(run.process.status, 0) << Describe(run);
        // The file opened but holds no alert: nothing is shown, and no step failed to beep for.
        bool fileOpened = c.what == std::string("no alert 5000 in it");
        // The refusal does not depend on the alert: bit 0 is set even where nothing could be
        // shown.
        EXPECT_EQ(run.report["flags"], 1);
        EXPECT_EQ(run.report["refused"], true);
        EXPECT_EQ(run.report["alerts"], Json::array());
        EXPECT_EQ(run.report["beeps"], fileOpened ? 0 : 1);
        EXPECT_EQ(run.report["leaks"], Json::object());
        ExpectTextsUntouched(run.report);
    }
}

TEST(Host, SubMessageSixChangesNothing)
{
    for (const char *plugIn : {"sweeper", "phrasebook"}) {
        SCOPED_TRACE(plugIn);
        HostRun run = RunHost({"--sub-message", "6", "--uninstall", "--var", "InstallDir=x",
                               "--system-version", "0x1070", PlugIn(plugIn)});
        ASSERT_EQ(run.process.status, 0) << Describe(run);
        // No --flags is given; the 0x10 comes from --uninstall and has to come back unchanged.
        EXPECT_EQ(run.report["flags"], 0x10);
        EXPECT_EQ(run.report["refused"], false);
        EXPECT_EQ(run.report["alerts"], Json::array());
        EXPECT_EQ(run.report["beeps"], 0);
        EXPECT_EQ(run.report["leaks"], Json::object());
        ExpectTextsUntouched(run.report);
    }
}

TEST(Host, BadOptionsAndBundlesExitWithTwo)
{
    testkit::ScratchDir dir;
    // Three bundles that fail at different steps: this one names an executable that is not there,
    // NotELF has a file that is no shared object, and Empty has no Contents at all.
    testkit::WriteFile(dir / "NoCode.plugin/Contents/Info.plist",
                       "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                       "<key>CFBundleExecutable</key><string>NoCode</string></dict></plist>");
    testkit::WriteFile(dir / "NotELF.plugin/Contents/Info.plist",
                       "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                       "<key>CFBundleExecutable</key><string>NotELF</string></dict></plist>");
    testkit::WriteFile(dir / "NotELF.plugin/Contents/MacOS/NotELF", "not a shared object");
    testkit::MakeDirs(dir / "Empty.plugin");

    // The number rows cover a missing value, text, a fraction, a sign, trailing letters and values
    // too large: 70000 does not fit in 16 bits, and 0x100000000 needs 33. A system version must be
    // "fail" or hex digits after 0x, so a plain 1070 is refused too.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--message"},
        {"--message", "x", Probe()},
        {"--message", "70000", Probe()},
        {"--sub-message", "1.5", Probe()},
        {"--flags", "-1", Probe()},
        {"--language", "0x100000000", Probe()},
        {"--stamp-date", "12abc", Probe()},
        {"--var", "=value", Probe()},
        {"--var", "novalue", Probe()},
        {"--bogus", Probe()},
        {Probe(), Probe()},
        {"no-such-plugin"},
        {dir / "missing.plugin"},
        {dir / "Empty.plugin"},
        {dir / "NoCode.plugin"},
        {dir / "NotELF.plugin"},
        // The machine's settings: refused rather than run on the host's own / or another version.
        {"--root", "", Probe()},
        {"--root", dir / "nothing", Probe()},
        {"--root", dir / "NotELF.plugin/Contents/MacOS/NotELF", Probe()},
        {"--system-encoding", "latin1", Probe()},
        {"--system-encoding", "", Probe()},
        {"--system-version", "10.7", Probe()},
        {"--system-version", "1070", Probe()},
        {"--system-version", "0x", Probe()},
        {"--system-version", "0x1070z", Probe()},
        {"--system-version", "0x123456789", Probe()},
    };
    for (const auto &args : cases) {
        std::string joined;
        for (const auto &a : args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        // RunHost still adds --json, so the empty first row tests a command line that names no
        // plug-in.
        HostRun run = RunHost(args);
        EXPECT_EQ(run.process.status, 2) << Describe(run);
        // One line of explanation and, below, nothing on standard output, so a script that reads
        // the report never gets half of one.
        EXPECT_EQ(run.stderrLines, 1) << run.process.err;
        EXPECT_EQ(run.process.out, "");
    }
}

TEST(Host, ABundleThatCannotBeLoadedSaysWhy)
{
    testkit::ScratchDir dir;
    // Shared by two bundles, so that the missing file and the unloadable one differ only in
    // whether Contents/MacOS/Code exists.
    const std::string named = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                              "<key>CFBundleExecutable</key><string>Code</string></dict></plist>";
    testkit::MakeDirs(dir / "Empty.plugin/Contents");
    testkit::WriteFile(dir / "Garbled.plugin/Contents/Info.plist", "<plist><dict><key>");
    testkit::WriteFile(dir / "Unnamed.plugin/Contents/Info.plist",
                       "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict></dict></plist>");
    testkit::WriteFile(dir / "NoCode.plugin/Contents/Info.plist", named);
    testkit::WriteFile(dir / "NotELF.plugin/Contents/Info.plist", named);
    testkit::WriteFile(dir / "NotELF.plugin/Contents/MacOS/Code", "not a shared object");
    const struct {
        const char *bundle;
        // A std::string and not a char pointer, because two of the reasons contain the scratch
        // directory's path.
        std::string reason;
    } rows[] = {
        {"Empty.plugin", "no Contents/Info.plist"},
        {"Garbled.plugin", "Contents/Info.plist is not a property list that can be read"},
        {"Unnamed.plugin", "Contents/Info.plist names no CFBundleExecutable"},
        {"NoCode.plugin", "no executable at " + dir.path() + "/NoCode.plugin/Contents/MacOS/Code"},
        // The loader's own words name the file and what is wrong with it.
        {"NotELF.plugin", dir.path() + "/NotELF.plugin/Contents/MacOS/Code: "},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.bundle);
        HostRun run = RunHost({dir / row.bundle});
        EXPECT_EQ(run.process.status, 2) << Describe(run);
        std::string line =
            "xcod-host: cannot load the plug-in bundle " + (dir / row.bundle) + ": " + row.reason;
        // Only the beginning is compared: what follows the file's name in the NotELF row is the
        // loader's wording, which depends on the system.
        EXPECT_EQ(run.process.err.substr(0, line.size()), line);
        EXPECT_EQ(run.stderrLines, 1) << run.process.err;
    }
}

TEST(Host, TheHumanReadableReportAndHelp)
{
    // Run without --json, which RunHost would add. The texts searched for include the padding
    // after the labels, so a change of column width shows up here.
    testkit::ProcessResult run = testkit::Run({Host(), "--message", "999", PlugIn("sweeper")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("flags:             0x00000001 (refused)"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("alerts:            5000"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("leaks:             none"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("system version:    0x1070\n"), std::string::npos) << run.out;

    testkit::ProcessResult help = testkit::Run({Host(), "--help"});
    // Asking for help is a success and prints to standard output, unlike a command line without a
    // plug-in, which exits with 2.
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: xcod-host"), std::string::npos);
}

TEST(Host, PlugInsAreFoundByName)
{
    // The name works with and without the .plugin suffix. Sub-message 6 is used because the
    // plug-ins do nothing for it, so the run needs no variables.
    for (const char *name : {"sweeper", "phrasebook.plugin"}) {
        SCOPED_TRACE(name);
        HostRun run = RunHost({"--sub-message", "6", name});
        EXPECT_EQ(run.process.status, 0) << Describe(run);
    }
}

TEST(Bundles, MyFactoryIsTheOnlyExportedSymbol)
{
    for (const std::string &module : {PlugIn("sweeper") + "/Contents/MacOS/sweeper",
                                      PlugIn("phrasebook") + "/Contents/MacOS/phrasebook"}) {
        SCOPED_TRACE(module);
        // -D lists the dynamic symbol table, which is what a loader can look up, and
        // --defined-only drops the symbols the module imports from elsewhere.
        testkit::ProcessResult nm = testkit::Run({"nm", "-D", "--defined-only", module});
        ASSERT_EQ(nm.status, 0) << nm.err;
        std::istringstream lines(nm.out);
        std::vector<std::string> symbols;
        std::string address, type, name;
        // A defined symbol is printed as address, type and name, so reading three words at a time
        // keeps in step with the lines.
        while (lines >> address >> type >> name)
            symbols.push_back(type + " " + name);
        // T marks a global symbol in the code section. Comparing the whole list makes an extra
        // export fail the test as well as a missing MyFactory.
        EXPECT_EQ(symbols, std::vector<std::string>{"T MyFactory"}) << nm.out;
    }
}

} // namespace
