// The install engine against what it does not control: an unprivileged user who owns the
// destination's folder or the installer's folder and swaps links and folders there in a loop while
// installs run (nothing outside the root or the named item may change, nothing of theirs may be
// installed), installs killed at a range of moments and then run again (every installed file whole
// and equal to what the installer ships), and each Linux call of each kind failing in turn (never
// success with an item missing or half written, never an item of the payload's owner or with
// wider rights than the mark).
#include "test_install_support.h"

#include "FSCopyObject.h"
#include "ZI_Install.h"
#include "ZI_InstallObject.h"

#include <XcodDebug/XcodFail.h>
#include <XcodDebug/XcodSysCalls.h>

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <filesystem>
#include <grp.h>
#include <sys/mman.h>
#include <thread>

using namespace install_test;

namespace
{

constexpr uid_t kUser = 65534; // the unprivileged user who owns the folders that are raced

// Every item below a host folder: relative path, type, owner, mode and, for a file, its content.
std::map<std::string, std::string> Tree(const std::string &folder)
{
    std::map<std::string, std::string> all;
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        struct stat st;
        if (lstat(it->path().c_str(), &st) != 0)
            continue;
        const char type = S_ISDIR(st.st_mode)   ? 'd'
                          : S_ISREG(st.st_mode) ? 'f'
                          : S_ISLNK(st.st_mode) ? 'l'
                                                : 'o';
        char mode[8];
        snprintf(mode, sizeof mode, "%o", (unsigned)(st.st_mode & 07777));
        std::string what = std::string(1, type) + " " + std::to_string(st.st_uid) + ":" +
                           std::to_string(st.st_gid) + " " + mode;
        if (type == 'f')
            what += " " + ReadFile(it->path());
        all[it->path().string().substr(folder.size() + 1)] = what;
    }
    return all;
}

// A child that has dropped to kUser and repeats `step` until it is stopped. It counts its rounds,
// and those in which `step` changed something (it answers true), in memory shared with the test,
// so the test can see that it raced at all.
class Racer
{
  public:
    explicit Racer(const std::function<bool()> &step)
    {
        rounds_ = static_cast<std::atomic<long> *>(mmap(nullptr, 2 * sizeof(std::atomic<long>),
                                                        PROT_READ | PROT_WRITE,
                                                        MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        new (rounds_) std::atomic<long>(0);
        new (rounds_ + 1) std::atomic<long>(0);
        pid_ = fork();
        if (pid_ == 0) {
            gid_t group = kUser;
            if (setgroups(1, &group) != 0 || setresgid(kUser, kUser, kUser) != 0 ||
                setresuid(kUser, kUser, kUser) != 0)
                _exit(3);
            for (;;) {
                if (step())
                    rounds_[1].fetch_add(1);
                rounds_->fetch_add(1);
            }
        }
        // Started: it has run a round before the installs begin.
        for (int i = 0; i < 2000 && pid_ > 0 && rounds_->load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Racer() { Stop(); }
    Racer(const Racer &) = delete;
    Racer &operator=(const Racer &) = delete;
    // Ends the child; its rounds.
    long Stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        return rounds_ != nullptr ? rounds_->load() : 0;
    }
    long Changes() const { return rounds_ != nullptr ? rounds_[1].load() : 0; }

  private:
    pid_t pid_ = -1;
    std::atomic<long> *rounds_ = nullptr;
};

class InstallRaceTest : public InstallTest
{
  protected:
    const std::string ship = installer.folder() + "/Payload"; // host paths, outside the root
    const std::string target = "/Library/Printers/Ormel";
    const std::string hostTarget = system.Host(target);
    // Outside the root: what no install may change.
    const std::string outside = system.scratch() + "/outside";
    const std::string secret = outside + "/secret/ormd";

    void SetUp() override
    {
        if (!testkit::CanDropPrivileges())
            GTEST_SKIP() << "the races run as another user: run as root";
        MakeDirs(hostTarget);
        MakeDirs(ship);
        WriteFile(secret, "root's own");
        ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
        MakeDirs(outside + "/vault");
        // The user can reach the folders on the way.
        for (const std::string &folder :
             {system.scratch(), system.root(), system.Host("/Library"),
              system.Host("/Library/Printers"), hostTarget, installer.folder(), ship})
            ASSERT_EQ(chmod(folder.c_str(), 0755), 0) << folder;
    }
    void TearDown() override
    {
        XcodFailClear();
        XcodSysFailClear();
        InstallTest::TearDown();
    }
    SInt32 InstallObjectAt(const std::string &source, const std::string &dest)
    {
        CFStringRef s = CFStringCreateWithCString(nullptr, source.c_str(), kCFStringEncodingUTF8);
        CFStringRef d = CFStringCreateWithCString(nullptr, dest.c_str(), kCFStringEncodingUTF8);
        SInt32 result = 0;
        CaptureStdout([&] { result = InstallObject(installer.block(), s, d); });
        CFRelease(s);
        CFRelease(d);
        return result;
    }
    SInt32 InstallFileAt(const std::string &source, SInt32 mode, const char *within = nullptr)
    {
        SInt32 result = 0;
        CaptureStdout([&] {
            result =
                InstallFileWithin(installer.block(), source.c_str(), target.c_str(), mode, within);
        });
        return result;
    }
};

TEST_F(InstallRaceTest, LinksPlantedAtTheDestinationLeadTheCopyToolNowhere)
{
    WriteFile(ship + "/ormd", "the daemon");
    WriteFile(ship + "/App/Contents/Info", "info");
    WriteFile(ship + "/App/Contents/MacOS/app", "app");
    ASSERT_EQ(chown(hostTarget.c_str(), kUser, kUser), 0);
    const auto outsideBefore = Tree(outside);
    const auto printersBefore = Tree(system.Host("/Library/Printers/PPDs"));

    // The user plants links where the destinations and the tool's private folders are, moving
    // each private folder away first.
    const std::string vault = outside + "/vault", dir = hostTarget;
    // The links look older than the stamp date, so that the install clears them and copies.
    const struct timespec old[2] = {{946684800, 0}, {946684800, 0}};
    Racer racer([&] {
        bool changed = false;
        for (const char *name : {"/ormd", "/App"}) {
            if (symlink(name[1] == 'o' ? secret.c_str() : vault.c_str(), (dir + name).c_str()) == 0)
                utimensat(AT_FDCWD, (dir + name).c_str(), old, AT_SYMLINK_NOFOLLOW);
        }
        if (DIR *d = opendir(dir.c_str())) {
            static long moved = 0;
            while (dirent *e = readdir(d)) {
                std::string name = e->d_name;
                if (name.rfind(".xcod-install-", 0) != 0)
                    continue;
                std::string away = dir + "/.moved-" + std::to_string(++moved);
                if (e->d_type == DT_DIR && rename((dir + "/" + name).c_str(), away.c_str()) == 0)
                    changed = symlink(vault.c_str(), (dir + "/" + name).c_str()) == 0;
            }
            closedir(d);
        }
        sched_yield();
        for (const char *name : {"/ormd", "/App"}) {
            struct stat st;
            if (lstat((dir + name).c_str(), &st) == 0 && S_ISLNK(st.st_mode))
                unlink((dir + name).c_str());
        }
        usleep(100);
        return changed;
    });
    for (int round = 0; round < 150; ++round) {
        (void)InstallObjectAt(ship + "/ormd", target + "/ormd");
        (void)InstallObjectAt(ship + "/App", target + "/App");
    }
    EXPECT_GT(racer.Stop(), 0);
    EXPECT_GT(racer.Changes(), 0) << "no private folder was ever moved away";
    EXPECT_EQ(Tree(outside), outsideBefore);
    EXPECT_EQ(Tree(system.Host("/Library/Printers/PPDs")), printersBefore);
    // Whatever stands at the destinations is the user's link or the installer's marked copy.
    for (const auto &[path, what] : Tree(hostTarget)) {
        if (path.rfind(".moved-", 0) == 0 || what[0] == 'l')
            continue;
        EXPECT_EQ(what.substr(0, what.find(' ', 2)), what[0] == 'd' ? "d 0:4321" : "f 0:4321")
            << path;
        EXPECT_NE(what.find(" 755"), std::string::npos) << path << " " << what;
    }
    // Without the user (and the links the user left), both install whole.
    unlink((hostTarget + "/ormd").c_str());
    unlink((hostTarget + "/App").c_str());
    EXPECT_EQ(InstallObjectAt(ship + "/ormd", target + "/ormd"), noErr);
    EXPECT_EQ(InstallObjectAt(ship + "/App", target + "/App"), noErr);
    EXPECT_EQ(ReadFile(hostTarget + "/App/Contents/MacOS/app"), "app");
}

TEST_F(InstallRaceTest, AFolderSwappedForALinkOutOfTheInstallerInstallsNothingOfWhatItLeadsTo)
{
    // The user owns the payload and swaps a folder of it for a link to root-only files of the
    // same names, and back, while the lists' walk runs.
    for (const char *name : {"a", "b", "c", "d"}) {
        WriteFile(ship + "/Driver/Lib/" + name, "shipped");
        WriteFile(outside + "/secret/" + name, "root's own");
        ASSERT_EQ(chmod((outside + "/secret/" + name).c_str(), 0600), 0);
    }
    WriteFile(ship + "/Driver/conf", "conf");
    ASSERT_EQ(testkit::Run({"chown", "-R", "65534:65534", ship}).status, 0);
    const auto outsideBefore = Tree(outside);
    const std::string lib = ship + "/Driver/Lib", secrets = outside + "/secret";
    Racer racer([&] {
        if (rename(lib.c_str(), (lib + ".real").c_str()) != 0)
            return false;
        symlink(secrets.c_str(), lib.c_str());
        sched_yield();
        unlink(lib.c_str());
        rename((lib + ".real").c_str(), lib.c_str());
        return true;
    });
    for (int round = 0; round < 200; ++round) {
        (void)InstallFileAt(ship + "/Driver", kInstallStandard, installer.folder().c_str());
        for (const auto &[path, what] : Tree(hostTarget))
            ASSERT_EQ(what.find("root's own"), std::string::npos) << path << " in round " << round;
    }
    EXPECT_GT(racer.Stop(), 0);
    EXPECT_GT(racer.Changes(), 0);
    EXPECT_EQ(Tree(outside), outsideBefore);
    // The folder back in its place, as the user may have been stopped midway.
    if (Exists(lib + ".real")) {
        unlink(lib.c_str());
        ASSERT_EQ(rename((lib + ".real").c_str(), lib.c_str()), 0);
    }
    EXPECT_EQ(InstallFileAt(ship + "/Driver", kInstallStandard, installer.folder().c_str()), noErr);
    EXPECT_EQ(ReadFile(hostTarget + "/Driver/Lib/a"), "shipped");
}

// The shipped driver: a large daemon and a few smaller files, older than the stamp date.
class KillSweepTest : public InstallRaceTest
{
  protected:
    std::map<std::string, std::string> shipped;

    void SetUp() override
    {
        InstallRaceTest::SetUp();
        if (IsSkipped())
            return;
        shipped = {{"ormd", std::string(12 << 20, 'd')},
                   {"conf", "settings"},
                   {"Lib/a.ppd", std::string(1 << 20, 'a')},
                   {"Lib/b.ppd", std::string(1 << 20, 'b')},
                   {"Lib/Sub/c.ppd", std::string(300000, 'c')}};
        for (const auto &[path, content] : shipped) {
            WriteFile(ship + "/Driver/" + path, content);
            SetDates(ship + "/Driver/" + path, {stampUTC - 200, stampUTC - 100, stampUTC - 100});
        }
    }
    // An older driver installed: same names, other content, older dates.
    void InstallOlder()
    {
        testkit::RemoveTree(hostTarget + "/Driver");
        for (const auto &[path, content] : shipped) {
            WriteFile(hostTarget + "/Driver/" + path, "older " + path);
            SetDates(target + "/Driver/" + path, {stampUTC - 500, stampUTC - 500, 0});
        }
    }
    // Runs the install in a child; killed after `delay` when it is given. How long it took.
    std::chrono::microseconds RunInChild(SInt32 mode, std::chrono::microseconds delay)
    {
        auto start = std::chrono::steady_clock::now();
        pid_t pid = fork();
        if (pid == 0)
            _exit(InstallFileAt(ship + "/Driver", mode) == noErr ? 0 : 1);
        if (delay.count() >= 0) {
            std::this_thread::sleep_for(delay);
            kill(pid, SIGKILL);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (delay.count() < 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        return std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
    }
};

TEST_F(KillSweepTest, AKilledInstallIsMadeWholeByTheNextOne)
{
    int cut = 0; // kills that left a file cut short or missing
    for (SInt32 mode : {kInstallStandard, kInstallUpdate}) {
        SCOPED_TRACE(mode == kInstallUpdate ? "update" : "standard");
        InstallOlder();
        const auto whole = RunInChild(mode, std::chrono::microseconds(-1));
        const int kills = 16;
        for (int k = 0; k < kills; ++k) {
            SCOPED_TRACE("killed at " + std::to_string(k) + "/" + std::to_string(kills));
            InstallOlder();
            RunInChild(mode, whole * k / kills);
            for (const auto &[path, content] : shipped) {
                std::string now = ReadFile(hostTarget + "/Driver/" + path);
                cut += now != content && now != "older " + path;
            }
            EXPECT_EQ(InstallFileAt(ship + "/Driver", mode), noErr);
            // Whole, root's, and no wider open than the mark (a copy whole but killed before
            // the update mode's mark keeps the source's narrower mode: its dates are the
            // source's, so it is as new as the source).
            const mode_t mark = mode == kInstallUpdate ? 0775 : 0755;
            for (const auto &[path, content] : shipped) {
                EXPECT_TRUE(ReadFile(hostTarget + "/Driver/" + path) == content) << path;
                const struct stat st = HostStat(hostTarget + "/Driver/" + path);
                EXPECT_EQ(st.st_uid, 0u) << path;
                EXPECT_EQ(st.st_mode & 07777 & ~mark, 0u) << path;
            }
        }
    }
    // The sweep did stop copies midway (else it showed nothing).
    EXPECT_GT(cut, 0);
}

// The Linux calls whose failure the sweep tries, each with the errno it gets.
struct Call {
    const char *name;
    int err;
};
const Call kCalls[] = {
    {"openat", EIO},
    {"openat2", EIO},
    {"close", EIO},
    {"statx", EIO},
    {"getdents64", EIO},
    {"getxattr", EIO},
    {"setxattr", ENOSPC},
    {"removexattr", EIO},
    {"listxattr", EIO},
    {"pread", EIO},
    {"pwrite", ENOSPC},
    {"renameat2", EIO},
    {"unlinkat", EIO},
    {"mkdirat", ENOSPC},
    {"symlinkat", ENOSPC},
    {"readlinkat", EIO},
    {"utimensat", EIO},
    {"fsync", EIO},
    {"ftruncate", EIO},
    {"fallocate", ENOSPC},
    {"copy_file_range", ENOSPC},
    {"fchownat", EIO},
    {"fchmodat", EIO},
    {"fcntl", EIO},
    {"fstatfs", EIO},
    {"read", EIO},
    {"getcwd", EIO},
    {"faccessat", EIO},
    {"getxattrat", EIO},
    {"setxattrat", ENOSPC},
    {"removexattrat", EIO},
    {"listxattrat", EIO},
    {"linkat", EIO},
    {"fdatasync", EIO},
    {"sync_file_range", EIO},
    {"pipe2", EIO},
};

class FaultSweepTest : public KillSweepTest
{
  protected:
    // Checks what one run left: with success, everything shipped whole and marked; in any case
    // no file cut short under a shipped name, nothing of the payload's owner and no wider rights
    // than the mark, nothing beside the shipped names but the older install's, the payload as it
    // was.
    void Check(SInt32 result, mode_t markMode, const std::string &installed,
               const std::string &what)
    {
        SCOPED_TRACE(what + " -> " + std::to_string(result));
        for (const auto &[path, content] : shipped) {
            const std::string host = installed + "/" + path;
            std::string now = ReadFile(host);
            if (result == noErr) {
                EXPECT_TRUE(now == content) << path;
            } else {
                EXPECT_TRUE(now.empty() || now == content || now == "older " + path) << path;
            }
        }
        for (const auto &[path, entry] : Tree(installed)) {
            std::istringstream fields(entry);
            std::string type, owner, mode;
            fields >> type >> owner >> mode;
            EXPECT_EQ(owner.substr(0, owner.find(':')), "0") << path;
            EXPECT_EQ(std::stoul(mode, nullptr, 8) & ~(unsigned long)markMode, 0u)
                << path << " " << mode;
            if (type == "f") {
                EXPECT_TRUE(shipped.count(path) != 0) << path << " was not shipped";
            }
        }
        for (const auto &[path, content] : shipped)
            ASSERT_TRUE(ReadFile(ship + "/Driver/" + path) == content) << path;
    }
    // Each call of each kind that one clean run makes fails in turn.
    void Sweep(const std::function<void()> &prepare, const std::function<SInt32()> &run,
               mode_t markMode, const std::string &installed)
    {
        std::map<std::string, unsigned long> counts;
        prepare();
        for (const Call &call : kCalls)
            counts[call.name] = XcodSysCallCount(call.name);
        ASSERT_EQ(run(), noErr);
        Check(noErr, markMode, installed, "clean run");
        for (const Call &call : kCalls)
            counts[call.name] = XcodSysCallCount(call.name) - counts[call.name];
        int failures = 0;
        for (const Call &call : kCalls) {
            for (unsigned long nth = 1; nth <= counts[call.name]; ++nth) {
                prepare();
                ASSERT_EQ(XcodSysFailNth(call.name, (int)nth, call.err), 0) << call.name;
                SInt32 result = run();
                XcodSysFailClear();
                failures += result != noErr;
                Check(result, markMode, installed,
                      std::string(call.name) + " #" + std::to_string(nth));
                if (HasFatalFailure() || ::testing::Test::HasFailure())
                    return;
            }
        }
        EXPECT_GT(failures, 0);
    }
};

TEST_F(FaultSweepTest, InstallFileInBothModes)
{
    // Small files, so that each call kind is made a few times only.
    shipped = {{"ormd", "daemon"}, {"Lib/a.ppd", "a"}, {"Lib/Sub/c.ppd", "c"}};
    testkit::RemoveTree(ship + "/Driver");
    for (const auto &[path, content] : shipped) {
        WriteFile(ship + "/Driver/" + path, content);
        SetDates(ship + "/Driver/" + path, {stampUTC - 200, stampUTC - 100, stampUTC - 100});
    }
    // The payload belongs to someone else, open to all.
    ASSERT_EQ(testkit::Run({"chmod", "-R", "777", ship + "/Driver"}).status, 0);
    ASSERT_EQ(testkit::Run({"chown", "-R", "65534:65534", ship + "/Driver"}).status, 0);
    for (SInt32 mode : {kInstallStandard, kInstallUpdate}) {
        SCOPED_TRACE(mode == kInstallUpdate ? "update" : "standard");
        Sweep([&] { InstallOlder(); }, [&] { return InstallFileAt(ship + "/Driver", mode); },
              mode == kInstallUpdate ? 0775 : 0755, hostTarget + "/Driver");
    }
}

TEST_F(FaultSweepTest, InstallObject)
{
    shipped = {{"ormd", "daemon"}, {"Lib/a.ppd", "a"}, {"Lib/Sub/c.ppd", "c"}};
    testkit::RemoveTree(ship + "/Driver");
    for (const auto &[path, content] : shipped)
        WriteFile(ship + "/Driver/" + path, content);
    ASSERT_EQ(testkit::Run({"chmod", "-R", "777", ship + "/Driver"}).status, 0);
    ASSERT_EQ(testkit::Run({"chown", "-R", "65534:65534", ship + "/Driver"}).status, 0);
    Sweep(
        [&] {
            InstallOlder();
            SetDates(target + "/Driver", {stampUTC - 500, stampUTC - 500, 0});
        },
        [&] { return InstallObjectAt(ship + "/Driver", target + "/Driver"); }, 0755,
        hostTarget + "/Driver");
    // No private folder is left beside the destination by any run.
    for (const std::string &name : Names(hostTarget))
        EXPECT_EQ(name.rfind(".xcod-install-", 0), std::string::npos) << name;
}

} // namespace
