// The layer against a real Samba server of Mac clients: smbd, started here in the foreground on a
// free loopback port in its own session over two scratch shares (catia, fruit and streams_xattr,
// resource forks in double files, one share for each way of keeping Finder information), and
// smbclient reading and writing the AFP_Resource and AFP_AfpInfo streams as a Mac client does.
// What the layer writes reads the same through Samba, and what a client writes through Samba
// reads the same through the layer. Skipped, with one line, where Samba is not installed.
#include "files_fixture.h"
#include "fork_bytes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace
{

using namespace files_test;

const char *const kSmbd = "/usr/sbin/smbd";
const char *const kModes[] = {"stream", "netatalk"}; // fruit:metadata, one share each

// A port on the loopback address that nothing listens on now.
int FreePort()
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (s >= 0 && bind(s, (sockaddr *)&a, sizeof a) == 0 &&
        getsockname(s, (sockaddr *)&a, &len) == 0)
        port = ntohs(a.sin_port);
    if (s >= 0)
        close(s);
    return port;
}

bool OnPath(const std::string &tool)
{
    return testkit::Run({"sh", "-c", "command -v " + tool}).status == 0;
}

// One smbd for the whole suite, ended by its process id.
class Samba
{
  public:
    std::string why; // not running: the reason
    testkit::ScratchDir dir;
    int port = -1;

    Samba()
    {
        if (access(kSmbd, X_OK) != 0 || !OnPath("smbclient")) {
            why = "Samba (smbd, smbclient) is not installed";
            return;
        }
        // The modules for Mac clients come in a package of their own.
        std::string built = testkit::Run({kSmbd, "-b"}).out;
        size_t at = built.find("MODULESDIR: ");
        std::string modules =
            at == std::string::npos ? "" : built.substr(at + 12, built.find('\n', at) - at - 12);
        if (access((modules + "/vfs/fruit.so").c_str(), R_OK) != 0) {
            why = "Samba's modules for Mac clients (fruit) are not installed";
            return;
        }
        const struct passwd *me = getpwuid(geteuid());
        for (const char *d : {"priv", "lock", "state", "cache", "log", "root/Library/stream",
                              "root/Library/netatalk"})
            testkit::MakeDirs(dir / d);
        for (int attempt = 0; attempt < 3 && pid_ < 0; attempt++) {
            port = FreePort();
            WriteConfig(me != nullptr ? me->pw_name : "root");
            Start();
        }
    }
    ~Samba()
    {
        if (pid_ > 0)
            Stop();
    }
    std::string Share(const char *mode) const
    {
        return dir / ("root/Library/" + std::string(mode));
    }

    // smbclient's commands on a share as a guest; its exit status and output.
    testkit::ProcessResult Client(const char *mode, const std::string &commands) const
    {
        return testkit::Run({"smbclient", "-N", "-p", std::to_string(port),
                             std::string("//127.0.0.1/") + mode, "-c", commands});
    }

  private:
    pid_t pid_ = -1;

    void WriteConfig(const std::string &guest)
    {
        std::string c = "[global]\n"
                        "server role = standalone server\n"
                        "map to guest = Bad User\n"
                        "guest account = " +
                        guest +
                        "\n"
                        "smb ports = " +
                        std::to_string(port) +
                        "\n"
                        "interfaces = 127.0.0.1\nbind interfaces only = yes\n"
                        "disable netbios = yes\nload printers = no\nprintcap name = /dev/null\n"
                        "disable spoolss = yes\nfruit:aapl = yes\n";
        // Everything the server keeps goes below the scratch folder.
        c += "private dir = " + (dir / "priv") + "\nlock directory = " + (dir / "lock") +
             "\nstate directory = " + (dir / "state") + "\ncache directory = " + (dir / "cache") +
             "\npid directory = " + (dir / "lock") + "\nncalrpc dir = " + (dir / "lock/ncalrpc") +
             "\nbinddns dir = " + (dir / "lock/bind-dns") + "\n";
        c += "log file = " + (dir / "log/smbd.log") + "\n";
        for (const char *mode : kModes) {
            c += std::string("[") + mode + "]\npath = " + Share(mode) +
                 "\nread only = no\nguest ok = yes\nforce user = " + guest +
                 "\nvfs objects = catia fruit streams_xattr\nfruit:resource = file\n"
                 "fruit:metadata = " +
                 mode + "\n";
        }
        testkit::WriteFile(dir / "smb.conf", c);
    }

    void Start()
    {
        std::string conf = dir / "smb.conf", log = dir / "log/stdout";
        pid_t pid = fork();
        if (pid == 0) {
            setsid(); // its own session: nothing of the test's terminal or group reaches it
            int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int none = open("/dev/null", O_RDONLY);
            dup2(none, 0);
            dup2(out, 1);
            dup2(out, 2);
            execl(kSmbd, kSmbd, "--foreground", "--no-process-group", "--debug-stdout", "-d1", "-s",
                  conf.c_str(), (char *)nullptr);
            _exit(127);
        }
        pid_ = pid;
        // Up when a client lists a share; gone when it exited (a port taken meanwhile).
        for (int i = 0; i < 200; i++) {
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                std::string text = testkit::ReadFile(log);
                why = "smbd did not start: " + text.substr(text.rfind('\n', text.size() - 2) + 1);
                return;
            }
            if (Client("stream", "ls").status == 0) {
                why.clear();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        why = "smbd did not answer on port " + std::to_string(port);
        Stop();
    }

    void Stop()
    {
        kill(pid_, SIGTERM);
        int status;
        for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(-pid_, SIGKILL); // its session's group: the server and any child it left
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
};

Samba *gSamba = nullptr;

class SambaShare : public Volume
{
  protected:
    const HFSUniStr255 rsrc = []() {
        HFSUniStr255 name;
        FSGetResourceForkName(&name);
        return name;
    }();
    std::unique_ptr<testkit::EnvSetting> sharedRoot;

    static void SetUpTestSuite() { gSamba = new Samba(); }
    static void TearDownTestSuite()
    {
        delete gSamba;
        gSamba = nullptr;
    }
    void SetUp() override
    {
        if (!gSamba->why.empty())
            GTEST_SKIP() << gSamba->why;
        Volume::SetUp();
        // The layer's startup volume is the folder holding both shares.
        sharedRoot =
            std::make_unique<testkit::EnvSetting>("XCOD_ROOT", (gSamba->dir / "root").c_str());
    }

    std::string Mac(const char *mode, const std::string &leaf)
    {
        return std::string("/Library/") + mode + "/" + leaf;
    }

    // A file made through the layer: data, Finder information 'TEXT'/'ttxt' and a fork.
    void MakeFile(const std::string &mac, const std::string &fork)
    {
        std::string parent = mac.substr(0, mac.rfind('/'));
        FSRef folder = Ref(parent), file;
        ASSERT_EQ(CreateFile(folder, mac.substr(mac.rfind('/') + 1), &file), noErr);
        FSCatalogInfo info;
        memset(&info, 0, sizeof info);
        ((FileInfo *)info.finderInfo)->fileType = 0x54455854;    // 'TEXT'
        ((FileInfo *)info.finderInfo)->fileCreator = 0x74747874; // 'ttxt'
        ASSERT_EQ(FSSetCatalogInfo(&file, kFSCatInfoFinderInfo, &info), noErr);
        if (fork.empty())
            return;
        FSIORefNum ref;
        ASSERT_EQ(FSOpenFork(&file, rsrc.length, rsrc.unicode, fsRdWrPerm, &ref), noErr);
        ASSERT_EQ(FSWriteFork(ref, fsFromStart, 0, fork.size(), fork.data(), nullptr), noErr);
        ASSERT_EQ(FSCloseFork(ref), noErr);
    }

    std::string LayerFork(const std::string &mac)
    {
        FSRef ref = Ref(mac);
        return testkit::ForkBytes(ref, rsrc.length, rsrc.unicode);
    }

    std::string LayerType(const std::string &mac)
    {
        FSRef ref = Ref(mac);
        FSCatalogInfo info;
        EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr),
                  noErr);
        const FileInfo *fi = (const FileInfo *)info.finderInfo;
        std::string s;
        for (OSType t : {fi->fileType, fi->fileCreator})
            for (int i = 0; i < 4; i++)
                s += (char)(t >> (24 - 8 * i));
        return s;
    }

    // What a Mac client reads of a file's streams: its fork, and its type and creator ("none"
    // for a stream Samba does not show).
    std::pair<std::string, std::string> ClientReads(const char *mode, const std::string &leaf)
    {
        // Samba takes in what a double file holds when it first meets the file: a listing first.
        EXPECT_EQ(gSamba->Client(mode, "ls").status, 0);
        std::string fork = gSamba->dir / ("got-fork-" + leaf),
                    info = gSamba->dir / ("got-info-" + leaf);
        unlink(fork.c_str());
        unlink(info.c_str());
        gSamba->Client(mode, "get \"" + leaf + ":AFP_Resource\" \"" + fork + "\"; get \"" + leaf +
                                 ":AFP_AfpInfo\" \"" + info + "\"");
        std::string afp = testkit::ReadFile(info);
        return {testkit::Exists(fork) ? testkit::ReadFile(fork) : "none",
                afp.size() == 60 ? afp.substr(16, 8) : "none"};
    }
};

TEST_F(SambaShare, WhatTheLayerWritesReadsTheSameThroughSamba)
{
    // Every fork size (none: Finder information alone), with double files wanted and without.
    const size_t kSizes[] = {0, 286, 3000, 100000};
    for (const char *mode : kModes) {
        for (bool doubles : {false, true}) {
            std::unique_ptr<testkit::EnvSetting> wanted;
            if (doubles)
                wanted = std::make_unique<testkit::EnvSetting>("XCOD_DOUBLE_FILES", "1");
            for (size_t size : kSizes) {
                const std::string leaf = std::string(doubles ? "d" : "a") + std::to_string(size);
                SCOPED_TRACE(std::string(mode) + " " + leaf);
                std::string fork(size, '\0');
                for (size_t i = 0; i < size; i++)
                    fork[i] = (char)('a' + i % 23);
                MakeFile(Mac(mode, leaf), fork);
                // Without the setting only what the layer put in a double file reaches Samba
                // (a fork too large for the attributes, with the Finder information beside it).
                bool seen = doubles || testkit::Exists(gSamba->Share(mode) + "/._" + leaf);
                auto got = ClientReads(mode, leaf);
                if (seen) {
                    EXPECT_EQ(got.second, "TEXTttxt");
                    if (size > 0) {
                        EXPECT_TRUE(got.first == fork) << got.first.size();
                    }
                }
                // The layer reads its own writes unchanged after Samba has seen them.
                EXPECT_EQ(LayerType(Mac(mode, leaf)), "TEXTttxt");
                EXPECT_TRUE(LayerFork(Mac(mode, leaf)) == fork);
            }
        }
    }
}

TEST_F(SambaShare, WhatAClientWritesThroughSambaReadsTheSameThroughTheLayer)
{
    std::string afp("AFP\0\0\0\1\0\0\0\0\0\x80\0\0\0", 16);
    afp += std::string("APPLttxt") + std::string(24, '\0') + std::string(12, '\0');
    testkit::WriteFile(gSamba->dir / "info.bin", afp);
    for (const char *mode : kModes) {
        for (size_t size : {10, 3000, 100000}) {
            const std::string leaf = "c" + std::to_string(size);
            SCOPED_TRACE(std::string(mode) + " " + leaf);
            std::string fork(size, 'x');
            fork[0] = 'F';
            testkit::WriteFile(gSamba->dir / "fork.bin", fork);
            testkit::WriteFile(gSamba->Share(mode) + "/" + leaf, "data");
            testkit::ProcessResult put =
                gSamba->Client(mode, "put \"" + (gSamba->dir / "fork.bin") + "\" \"" + leaf +
                                         ":AFP_Resource\"; put \"" + (gSamba->dir / "info.bin") +
                                         "\" \"" + leaf + ":AFP_AfpInfo\"");
            ASSERT_EQ(put.status, 0) << put.out << put.err;
            EXPECT_TRUE(LayerFork(Mac(mode, leaf)) == fork);
            EXPECT_EQ(LayerType(Mac(mode, leaf)), "APPLttxt");
        }
        // A fork the layer kept in its attribute, rewritten by a client: one fork, the client's;
        // the layer's next write leaves that one place, which Samba serves.
        const std::string leaf = "both";
        testkit::WriteFile(gSamba->Share(mode) + "/" + leaf, "data");
        FSRef file = Ref(Mac(mode, leaf));
        FSIORefNum ref;
        ASSERT_EQ(FSOpenFork(&file, rsrc.length, rsrc.unicode, fsRdWrPerm, &ref), noErr);
        ASSERT_EQ(FSWriteFork(ref, fsFromStart, 0, 3, "old", nullptr), noErr);
        ASSERT_EQ(FSCloseFork(ref), noErr);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        testkit::WriteFile(gSamba->dir / "fork.bin", "the client's");
        ASSERT_EQ(gSamba
                      ->Client(mode, "put \"" + (gSamba->dir / "fork.bin") + "\" \"" + leaf +
                                         ":AFP_Resource\"")
                      .status,
                  0);
        EXPECT_EQ(LayerFork(Mac(mode, leaf)), "the client's");
        ASSERT_EQ(FSOpenFork(&file, rsrc.length, rsrc.unicode, fsRdWrPerm, &ref), noErr);
        ASSERT_EQ(FSWriteFork(ref, fsFromStart, 0, 3, "THE", nullptr), noErr);
        ASSERT_EQ(FSCloseFork(ref), noErr);
        EXPECT_EQ(LayerFork(Mac(mode, leaf)), "THE client's");
        EXPECT_EQ(ClientReads(mode, leaf).first, "THE client's");
    }
}

} // namespace
