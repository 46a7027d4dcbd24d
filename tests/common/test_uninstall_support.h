// Shared by the delete, uninstall and PPD tests: an emulated startup volume in a scratch folder
// (XCOD_ROOT, a login name, the user's Trash, the system PPD folder), the fake installer with its
// stamp record and a fixture holding both, a file held busy by a child process, standard-output
// capture and the expected diagnostic lines of the copy engine.
#ifndef XCOD_TEST_UNINSTALL_SUPPORT_H
#define XCOD_TEST_UNINSTALL_SUPPORT_H

#include "fake_installer.h"
#include "testkit.h"

#include <Carbon/Carbon.h>
#include <XcodDebug/XcodCounters.h>
#include "XCodParamBlock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace uninstall_test
{

using testkit::Exists;
using testkit::MakeDirs;
using testkit::ReadFile;
using testkit::WriteFile;

constexpr const char *kLogin = "tester";
constexpr const char *kSystemPPDFolder = "/Library/Printers/PPDs/Contents/Resources";

// A scratch folder that is the emulated startup volume, with a login name.
class System
{
  public:
    System()
        : root_(scratch_ / "root"), rootSetting_("XCOD_ROOT", root_.c_str()),
          loginSetting_("XCOD_LOGIN", kLogin)
    {
        testkit::MakeDirs(root_ + kSystemPPDFolder);
        testkit::MakeDirs(root_ + "/Users/" + kLogin);
    }
    const std::string &scratch() const { return scratch_.path(); }
    const std::string &root() const { return root_; }
    // Host path of a Mac path on the emulated volume.
    std::string Host(const std::string &macPath) const { return root_ + macPath; }
    std::string TrashMac() const { return std::string("/Users/") + kLogin + "/.Trash"; }
    std::string Trash() const { return Host(TrashMac()); }
    void MakeTrash() const { testkit::MakeDirs(Trash()); }
    std::string PPDHost(const std::string &relative) const
    {
        return Host(std::string(kSystemPPDFolder) + "/" + relative);
    }

  private:
    testkit::ScratchDir scratch_;
    std::string root_;
    testkit::EnvSetting rootSetting_;
    testkit::EnvSetting loginSetting_;
};

// The items of a host folder, sorted.
inline std::vector<std::string> Names(const std::string &folder)
{
    std::vector<std::string> names;
    std::string listing = testkit::Run({"ls", "-A", folder}).out;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);)
        names.push_back(line);
    std::sort(names.begin(), names.end());
    return names;
}

inline FSRef RefOf(const std::string &path)
{
    FSRef ref;
    memset(&ref, 0, sizeof ref);
    OSStatus err = FSPathMakeRef(reinterpret_cast<const UInt8 *>(path.c_str()), &ref, nullptr);
    EXPECT_EQ(err, noErr) << path;
    return ref;
}

// Writes the file's resource fork through the layer.
inline void SetResourceFork(const std::string &path, const std::string &bytes)
{
    HFSUniStr255 fork;
    FSGetResourceForkName(&fork);
    FSRef ref = RefOf(path);
    ASSERT_EQ(FSCreateFork(&ref, fork.length, fork.unicode), noErr);
    FSIORefNum refNum = 0;
    ASSERT_EQ(FSOpenFork(&ref, fork.length, fork.unicode, fsWrPerm, &refNum), noErr);
    EXPECT_EQ(FSWriteFork(refNum, fsFromStart, 0, bytes.size(), bytes.data(), nullptr), noErr);
    EXPECT_EQ(FSCloseFork(refNum), noErr);
}

// Sets the locked bit through the layer.
inline void Lock(const std::string &path)
{
    FSRef ref = RefOf(path);
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr), noErr);
    info.nodeFlags |= kFSNodeLockedMask;
    ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoNodeFlags, &info), noErr) << path;
}

// The fake installer with its stamp record (the date at byte 66, zero unless given), and the
// "PPD" folders of its languages.
class Installer : public testkit::FakeInstaller
{
  public:
    explicit Installer(const std::string &folder, UInt32 stampDate = 0) : FakeInstaller(folder)
    {
        SetStampDate(stampDate);
    }
    // Host path of a file in the "PPD" folder of a language folder ("English", "Japanese", ...).
    std::string PPD(const std::string &language, const std::string &relative) const
    {
        return folder() + "/" + language + "/PPD/" + relative;
    }
};

// A test on the emulated volume with the fake installer in a folder of the scratch folder; the
// layer's live counts must be back where they began when it ends.
class InstallerTest : public testing::Test
{
  protected:
    explicit InstallerTest(const std::string &installerFolder)
        : installer(system.scratch() + "/" + installerFolder)
    {
    }
    void TearDown() override { EXPECT_EQ(counts.Describe(), ""); }

    System system;
    Installer installer;
    testkit::LiveCounts counts;
};

// A file held busy by a child process that keeps an advisory lock on it (both a flock lock and
// a record lock) until the object goes.
class BusyFile
{
  public:
    explicit BusyFile(const std::string &path)
    {
        int ready[2], hold[2];
        if (pipe(ready) != 0 || pipe(hold) != 0)
            throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(hold[1]);
            int fd = open(path.c_str(), O_RDWR);
            struct flock lock;
            memset(&lock, 0, sizeof lock);
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            char ok =
                (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 && fcntl(fd, F_SETLK, &lock) == 0)
                    ? '1'
                    : '0';
            if (write(ready[1], &ok, 1) != 1)
                _exit(1);
            char c;
            while (read(hold[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        hold_ = hold[1];
        char ok = '0';
        if (pid_ < 0 || read(ready[0], &ok, 1) != 1)
            ok = '0';
        close(ready[0]);
        locked_ = ok == '1';
    }
    ~BusyFile() { Release(); }
    BusyFile(const BusyFile &) = delete;
    BusyFile &operator=(const BusyFile &) = delete;
    bool locked() const { return locked_; }
    void Release()
    {
        if (hold_ >= 0) {
            close(hold_);
            hold_ = -1;
        }
        if (pid_ > 0) {
            int status;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    int hold_ = -1;
    bool locked_ = false;
};

// Standard output written while `body` runs.
template <typename Body> std::string CaptureStdout(Body body)
{
    fflush(stdout);
    testing::internal::CaptureStdout();
    body();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// The copy engine's source as the build knows it, without its extension.
inline std::string EngineFile()
{
    return testkit::SourceDir() + "/ZI_common/ZI_source/FSCopyObject";
}

// The line of the engine's source that holds `needle`; it must stand there exactly once.
inline int EngineLine(const std::string &needle)
{
    std::ifstream in(EngineFile() + ".cpp");
    int found = 0, count = 0, number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.find(needle) != std::string::npos) {
            found = number;
            ++count;
        }
    }
    EXPECT_EQ(count, 1) << needle;
    return found;
}

// A diagnostic line of the copy engine.
inline std::string Diag(const std::string &expr, const std::string &function, int line, int err)
{
    return expr + " != noErr in File: " + EngineFile() + ", Function: " + function +
           ", Line: " + std::to_string(line) + ", Error: " + std::to_string(err) + "\n";
}

// The checks of the recursive delete, by the text that stands in the source.
inline std::string DiagLevel(int err)
{
    return Diag("theGlobals->result", "FSDeleteFolderLevel",
                EngineLine("mycheck_noerr(theGlobals->result, \"FSDeleteFolderLevel\")"), err);
}
inline std::string DiagFolder(int err)
{
    return Diag("theGlobals.result", "FSDeleteFolder",
                EngineLine("mycheck_noerr(theGlobals.result, \"FSDeleteFolder\")"), err);
}
inline std::string DiagObjects(int err)
{
    return Diag("err", "FSDeleteObjects", EngineLine("mycheck_noerr(err, \"FSDeleteObjects\")"),
                err);
}
inline std::string DiagPath(int err)
{
    return Diag("(FSRefMakePath( source, (unsigned char*)path, 1024 ))", "FSDeleteObjects",
                EngineLine("mycheck_noerr((FSRefMakePath( source, (unsigned char*)path, 1024 )), "
                           "\"FSDeleteObjects\")"),
                err);
}
inline std::string Deleting(const std::string &path)
{
    return "\nFSDeleteObjects -- Deleting " + path + "\n";
}

// The "HH-MM-SS" texts of the machine's zone between two moments (both included).
inline std::set<std::string> TimesBetween(CFAbsoluteTime from, CFAbsoluteTime to)
{
    std::set<std::string> texts;
    CFTimeZoneRef zone = CFTimeZoneCopySystem();
    for (CFAbsoluteTime t = from;; t += 0.1) {
        if (t > to)
            t = to;
        CFGregorianDate d = CFAbsoluteTimeGetGregorianDate(t, zone);
        char text[16];
        snprintf(text, sizeof text, "%02d-%02d-%02d", d.hour, d.minute, (int)d.second % 60);
        texts.insert(text);
        if (t >= to)
            break;
    }
    CFRelease(zone);
    return texts;
}

} // namespace uninstall_test

#endif
