// Launching applications: a stand-in bundle's executable started as a real, detached process by
// the Process Manager (by FSSpec) and by Launch Services (by FSRef, bound by name from the layer's
// ApplicationServices bundle), the result codes of the situations that fail, and the Pascal
// string copy that the Process Manager's callers use.
#include <Carbon/Carbon.h>
#include <XcodDebug/XcodCounters.h>
#include <posix/XcodPosix.h>

#include <gtest/gtest.h>
#include <testkit.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{

// Two launchers are wrapped in functions of one signature and listed in kLaunchers, so the tests
// run the same situations through both and only the expected codes differ. The fixture points
// XCOD_ROOT at a scratch directory: launchers get Mac paths, while Host() gives the real path of
// the same item. A launched script reports through the file "started", which Noted() waits for,
// and End() must then stop it, since the script loops for ever. The old "started" has to be
// removed before each launch.
const char kApp[] = "/Applications/Stand In.app";
// With 25 characters and spaces this is longer than the 15 characters Linux keeps as a process's
// short name, so a list built from that alone would show it cut.
const char kExecutableName[] = "Stand In Keeper Of Status";

std::string InfoPlist(const std::string &executable)
{
    // An empty name leaves the key out altogether, which is how the row without CFBundleExecutable
    // is made. The name goes in unescaped, so it must hold no XML markup.
    std::string key = executable.empty()
                          ? ""
                          : "<key>CFBundleExecutable</key><string>" + executable + "</string>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + key +
           "</dict></plist>\n";
}

// The process's state letter from /proc ('\0' once it is gone, reaped).
char State(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name in parentheses may itself hold spaces or parentheses, so the search runs from the
    // end. In "42 (a b) S 1" the last ')' is followed by a space and then the state, two
    // characters on. A file that cannot be opened gives an empty text and so '\0'.
    size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '\0' : text[close + 2];
}

// Ends a process the test launched and waits until it has ended: gone, or (where the system's
// reaper is slow) a zombie.
bool End(pid_t pid)
{
    kill(pid, SIGKILL);
    // The process is no child of the test, so it cannot be waited for with waitpid; its state is
    // polled instead, for about three seconds (300 times 10 ms).
    for (int i = 0; i < 300; i++) {
        char state = State(pid);
        if (state == '\0' || state == 'Z')
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class Launch : public ::testing::Test
{
  protected:
    testkit::ScratchDir root;
    // This must stay declared after root, because its initializer uses root's path and members are
    // built in order of declaration.
    testkit::EnvSetting setting{"XCOD_ROOT", root.path().c_str()};
    testkit::LiveCounts before;

    std::string Host(const std::string &mac) const { return root.path() + mac; }

    // The stand-in: its executable notes its pid, parent and session, then runs until ended.
    void MakeApp(const std::string &executable = kExecutableName, mode_t mode = 0755,
                 const std::string &body = "")
    {
        testkit::WriteFile(Host(std::string(kApp) + "/Contents/Info.plist"), InfoPlist(executable));
        // Without an executable name only the property list is written.
        if (executable.empty())
            return;
        std::string program = Host(std::string(kApp) + "/Contents/MacOS/" + executable);
        // The script keeps its pid across the shell's start, so $$ is the pid of the launched
        // process. "sid=" prints the session without a header line, and the endless loop keeps the
        // process alive while the test looks at it.
        testkit::WriteFile(program, body.empty() ? "#!/bin/sh\n"
                                                   "echo \"$$ $PPID $(ps -o sid= -p $$)\" > \"" +
                                                       root.path() +
                                                       "/started\"\n"
                                                       "while :; do sleep 1; done\n"
                                                 : body);
        ASSERT_EQ(chmod(program.c_str(), mode), 0);
    }

    // What the stand-in noted: pid, parent, session; empty until it ran.
    std::vector<long> Noted()
    {
        for (int i = 0; i < 300; i++) {
            std::string text = testkit::ReadFile(root / "started");
            // The shell creates the file before echo writes to it, so only a text ending in a
            // newline counts as complete.
            if (!text.empty() && text.back() == '\n') {
                std::vector<long> v(3, 0);
                sscanf(text.c_str(), "%ld %ld %ld", &v[0], &v[1], &v[2]);
                return v;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // After about three seconds the empty result makes the caller's size check fail rather
        // than let it read missing numbers.
        return {};
    }
};

// The two launchers side by side: result, and the launched process's serial number.
OSStatus ByProcessManager(const char *path, ProcessSerialNumber *psn)
{
    // The spec is made by path components from the volume's root, as the Process Manager's
    // callers do.
    FSRef ref;
    FSSpec spec;
    OSStatus err = FSPathMakeRef(reinterpret_cast<const UInt8 *>(path), &ref, nullptr);
    if (err == noErr)
        err = FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr);
    if (err != noErr)
        return err;
    LaunchParamBlockRec block;
    // Fields that are not set below hold 0xEE garbage, so a launch that depended on one of them
    // would show up here.
    memset(&block, 0xEE, sizeof block);
    block.launchBlockID = extendedBlock;
    block.launchEPBLength = extendedBlockLen;
    block.launchFileFlags = 0;
    block.launchControlFlags = launchContinue | launchNoFileFlags | launchDontSwitch;
    block.launchAppSpec = &spec;
    block.launchAppParameters = nullptr;
    err = LaunchApplication(&block);
    *psn = block.launchProcessSN;
    // The serial number is copied whether or not the launch worked, so it means something only
    // together with noErr.
    return err;
}

OSStatus ByLaunchServices(const char *path, ProcessSerialNumber *psn)
{
    CFURLRef url = CFURLCreateWithString(
        nullptr, CFSTR("/System/Library/Frameworks/ApplicationServices.framework"), nullptr);
    CFBundleRef bundle = CFBundleCreate(nullptr, url);
    typedef OSStatus (*Open)(const LSApplicationParameters *, ProcessSerialNumber *);
    Open open = bundle != nullptr ? reinterpret_cast<Open>(CFBundleGetFunctionPointerForName(
                                        bundle, CFSTR("LSOpenApplication")))
                                  : nullptr;
    // The function found by name must be the very one linked into the test. This is EXPECT and not
    // ASSERT because the function returns a value and still has to release its objects.
    EXPECT_EQ(open, &LSOpenApplication);
    FSRef ref;
    OSStatus err = FSPathMakeRef(reinterpret_cast<const UInt8 *>(path), &ref, nullptr);
    if (err == noErr && open != nullptr) {
        LSApplicationParameters params = {
            0, kLSLaunchDefaults | kLSLaunchDontSwitch, &ref, nullptr, nullptr, nullptr, nullptr};
        err = open(&params, psn);
    }
    // The bundle is released only after the call through the pointer obtained from it. CFRelease
    // does not accept null, hence the check.
    if (bundle != nullptr)
        CFRelease(bundle);
    CFRelease(url);
    return err;
}

// The three codes are what each launcher answers in the same situation. Launch Services gives one
// code both for a missing executable and for one that cannot be run.
const struct Launcher {
    const char *name;
    OSStatus (*launch)(const char *, ProcessSerialNumber *);
    OSStatus notApplication, noExecutable, notExecutable;
} kLaunchers[] = {
    {"Process Manager", ByProcessManager, paramErr, fnfErr, permErr},
    {"Launch Services", ByLaunchServices, kLSNotAnApplicationErr, kLSNoExecutableErr,
     kLSNoExecutableErr},
};

TEST_F(Launch, TheBundlesExecutableRunsDetached)
{
    for (const Launcher &launcher : kLaunchers) {
        SCOPED_TRACE(launcher.name);
        // Otherwise the second launcher's turn would read the note left by the first one's
        // process.
        testkit::RemoveTree(root / "started");
        MakeApp();
        long children = XcodEventGet(kXcodEventChildren);
        // The values are only a filler that a successful launch has to overwrite.
        ProcessSerialNumber psn = {9, 9};
        ASSERT_EQ(launcher.launch(kApp, &psn), noErr);
        pid_t pid = 0;
        ASSERT_EQ(GetProcessPID(&psn, &pid), noErr);
        std::vector<long> noted = Noted();
        ASSERT_EQ(noted.size(), 3u);
        EXPECT_EQ(noted[0], pid);
        EXPECT_NE(noted[1], getpid()) << "not our child: the system reaps it";
        // A process whose session number equals its own pid leads that session, so it is cut off
        // from the test's session.
        EXPECT_EQ(noted[2], pid) << "a session of its own";
        EXPECT_EQ(XcodEventGet(kXcodEventChildren), children + 1);

        // The process list shows it by its whole name.
        std::string uid = std::to_string(getuid());
        const char *ps[] = {"ps", "-x", "-c", "-U", uid.c_str(), nullptr};
        XPChild *list = XPPopenRead(ps);
        ASSERT_NE(list, nullptr);
        std::string out;
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, XPChildStream(list))) > 0)
            out.append(buf, n);
        XPPclose(list);
        // The leading space and the closing newline make this match the whole last column: neither
        // a shortened name nor a path ending in the name would pass.
        EXPECT_NE(out.find(std::string(" ") + kExecutableName + "\n"), std::string::npos) << out;

        EXPECT_TRUE(End(pid));
        EXPECT_EQ(before.Describe(), "");
    }
}

TEST_F(Launch, ResultCodesOfWhatGoesWrong)
{
    for (const Launcher &launcher : kLaunchers) {
        SCOPED_TRACE(launcher.name);
        const struct {
            const char *situation;
            std::function<void()> make;
            const char *path;
            OSStatus result;
        } rows[] = {
            {"nothing there", [] {}, "/Applications/Missing.app", fnfErr},
            {"a plain file", [&] { testkit::WriteFile(Host("/Applications/file"), "x"); },
             "/Applications/file", launcher.notApplication},
            {"no CFBundleExecutable", [&] { MakeApp(""); }, kApp, launcher.notApplication},
            {"executable outside Contents/MacOS", [&] { MakeApp("../Info.plist"); }, kApp,
             launcher.notApplication},
            {"executable missing",
             [&] {
                 MakeApp();
                 unlink(Host(std::string(kApp) + "/Contents/MacOS/" + kExecutableName).c_str());
             },
             kApp, launcher.noExecutable},
            {"not executable", [&] { MakeApp(kExecutableName, 0644); }, kApp,
             launcher.notExecutable},
            {"not a program",
             [&] {
                 // The text is split because a hex escape takes as many hex digits as follow, and
                 // the E of "ELF" would be read as one. The execute bits are set, so the refusal
                 // has to come from the content.
                 MakeApp(kExecutableName, 0755,
                         "\x7f"
                         "ELF garbage");
             },
             kApp, launcher.notExecutable},
        };
        for (const auto &row : rows) {
            SCOPED_TRACE(row.situation);
            // Every row starts without a bundle, so nothing made by an earlier row can change its
            // result.
            testkit::RemoveTree(Host(kApp));
            row.make();
            ProcessSerialNumber psn = {0, 0};
            EXPECT_EQ(launcher.launch(row.path, &psn), row.result);
        }
        EXPECT_EQ(before.Describe(), "");
    }

    // Parameter blocks that are refused.
    LaunchParamBlockRec block = {};
    EXPECT_EQ(LaunchApplication(nullptr), paramErr);
    block.launchBlockID = 0x1234;
    // The length is right here, so the block ID alone is the reason for the refusal.
    block.launchEPBLength = extendedBlockLen;
    EXPECT_EQ(LaunchApplication(&block), paramErr) << "not the extended block";
    block.launchBlockID = extendedBlock;
    EXPECT_EQ(LaunchApplication(&block), paramErr) << "no spec";
    LSApplicationParameters params = {1, 0, nullptr, nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(LSOpenApplication(&params, nullptr), paramErr);
    ProcessSerialNumber gone = {0, 0x7FFFFFF0};
    pid_t pid = 0;
    EXPECT_EQ(GetProcessPID(&gone, &pid), procNotFound);
}

TEST(PascalStrings, CopyCStringToPascal)
{
    const struct {
        std::string c;
        size_t length;
    } rows[] = {
        {"", 0}, {"Ormel ZENT", 10}, {std::string(255, 'a'), 255}, {std::string(300, 'b'), 255}};
    // The length byte holds 255 at most, so the 300 characters are cut to their first 255.
    for (const auto &row : rows) {
        Str255 out;
        memset(out, 0xEE, sizeof out);
        CopyCStringToPascal(row.c.c_str(), out);
        EXPECT_EQ(out[0], row.length);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out + 1), out[0]),
                  row.c.substr(0, row.length));

        // In place, as callers convert a buffer they own.
        char buffer[512] = {};
        memcpy(buffer, row.c.c_str(), row.c.size());
        // Source and destination overlap by all but one byte: the text moves up by one to make
        // room for the length, and a plain forward copy would repeat the first character
        // throughout.
        CopyCStringToPascal(buffer, reinterpret_cast<unsigned char *>(buffer));
        // As a signed char, a length of 255 would compare as -1.
        EXPECT_EQ(static_cast<unsigned char>(buffer[0]), row.length);
        EXPECT_EQ(std::string(buffer + 1, row.length), row.c.substr(0, row.length));
    }
}

} // namespace
