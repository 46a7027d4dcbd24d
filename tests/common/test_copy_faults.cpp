// The copy engine and the recursive delete when the kernel fails them: each Linux call of each kind
// that a copy (standard and "replace") or a delete of a small tree makes fails in turn, with EIO,
// and with ENOSPC where a call writes or allocates. Whatever the answer, the source stays as it
// was, no file stands under a final name with bytes other than its source's, noErr comes only with
// the work done whole, "replace" leaves the old object whole when it fails, and everything the
// layer opened or allocated is released.
#include "test_uninstall_support.h"

#include "FSCopyObject.h"

#include <XcodDebug/XcodSysCalls.h>

#include <arpa/inet.h>
#include <filesystem>
#include <map>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>

using namespace uninstall_test;

namespace
{

// One object of a host tree: kind and mode, the data, the resource fork as the layer reads it
// (from an attribute or a double file), the other user attributes (the layer's dates, Finder
// information and lock) and the modification time.
struct Entry {
    mode_t mode = 0;
    std::string data; // a file's bytes, a link's target
    std::string rsrc; // a file's resource fork, through the layer
    std::map<std::string, std::string> attrs;
    long long mtime = 0; // nanoseconds
    bool operator==(const Entry &o) const
    {
        return mode == o.mode && data == o.data && rsrc == o.rsrc && attrs == o.attrs &&
               mtime == o.mtime;
    }
};
using Tree = std::map<std::string, Entry>; // by path below the tree's top ("" for the top)

std::map<std::string, std::string> Attrs(const std::string &path)
{
    std::map<std::string, std::string> attrs;
    char names[4096];
    ssize_t n = llistxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < n; at += (ssize_t)strlen(names + at) + 1) {
        std::string value(65536, '\0');
        ssize_t got = lgetxattr(path.c_str(), names + at, value.data(), value.size());
        value.resize(got < 0 ? 0 : (size_t)got);
        // Finder information of zeros is none; the resource fork is compared as the layer reads
        // it, wherever it keeps it.
        if ((strcmp(names + at, "user.com.apple.FinderInfo") == 0 &&
             value == std::string(32, '\0')) ||
            strcmp(names + at, "user.com.apple.ResourceFork") == 0)
            continue;
        attrs[names + at] = value;
    }
    return attrs;
}

// A file's resource fork as the layer gives it.
std::string ResourceFork(const std::string &path)
{
    HFSUniStr255 fork;
    FSGetResourceForkName(&fork);
    FSRef ref = RefOf(path);
    FSIORefNum refNum = 0;
    if (FSOpenFork(&ref, fork.length, fork.unicode, fsRdPerm, &refNum) != noErr)
        return "";
    SInt64 size = 0;
    FSGetForkSize(refNum, &size);
    std::string bytes(static_cast<size_t>(size), '\0');
    if (size > 0)
        FSReadFork(refNum, fsFromStart, 0, bytes.size(), bytes.data(), nullptr);
    FSCloseFork(refNum);
    return bytes;
}

Entry EntryOf(const std::string &path)
{
    struct stat st;
    Entry e;
    if (lstat(path.c_str(), &st) != 0)
        return e;
    e.mode = st.st_mode;
    e.mtime = S_ISDIR(st.st_mode) ? 0 : st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    if (S_ISREG(st.st_mode)) {
        e.data = ReadFile(path);
        e.rsrc = ResourceFork(path);
    } else if (S_ISLNK(st.st_mode)) {
        char target[4096];
        ssize_t n = readlink(path.c_str(), target, sizeof target);
        e.data.assign(target, n < 0 ? 0 : (size_t)n);
    }
    if (!S_ISLNK(st.st_mode))
        e.attrs = Attrs(path);
    return e;
}

Tree Snapshot(const std::string &top)
{
    Tree tree;
    if (!Exists(top))
        return tree;
    tree[""] = EntryOf(top);
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(top, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // A double file holds its file's resource fork, which its file's entry shows.
        if (it->path().filename().string().rfind("._", 0) != 0)
            tree[it->path().string().substr(top.size() + 1)] = EntryOf(it->path().string());
    }
    return tree;
}

// The paths where two trees differ, for the failure message.
std::string Differences(const Tree &a, const Tree &b)
{
    std::string out;
    for (const auto &[path, entry] : a) {
        auto it = b.find(path);
        if (it == b.end())
            out += " missing:" + path;
        else if (!(it->second == entry))
            out += " differs:" + path + (it->second.mode != entry.mode ? "[mode]" : "") +
                   (it->second.data != entry.data ? "[data]" : "") +
                   (it->second.rsrc != entry.rsrc ? "[rsrc]" : "") +
                   (it->second.mtime != entry.mtime ? "[mtime]" : "") +
                   (it->second.attrs != entry.attrs ? "[attributes]" : "");
    }
    for (const auto &[path, entry] : b) {
        if (a.count(path) == 0)
            out += " extra:" + path;
    }
    return out;
}

// Finder information (type, creator) and the three dates, through the layer.
void Stamp(const std::string &path, const char *type, const char *creator)
{
    FSRef ref = RefOf(path);
    FSCatalogInfo info;
    memset(&info, 0, sizeof info);
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoSettableInfo, &info, nullptr, nullptr, nullptr),
              noErr);
    info.createDate = {0, 3000000000u, 0};
    info.contentModDate = {0, 3000000100u, 0x8000};
    info.backupDate = {0, 3000000200u, 0};
    FSCatalogInfoBitmap which = kFSCatInfoCreateDate | kFSCatInfoContentMod | kFSCatInfoBackupDate;
    if (type != nullptr) {
        FileInfo *finder = reinterpret_cast<FileInfo *>(info.finderInfo);
        memcpy(&finder->fileType, type, 4);
        memcpy(&finder->fileCreator, creator, 4);
        finder->fileType = (OSType)ntohl(finder->fileType);
        finder->fileCreator = (OSType)ntohl(finder->fileCreator);
        which |= kFSCatInfoFinderInfo;
    }
    ASSERT_EQ(FSSetCatalogInfo(&ref, which, &info), noErr) << path;
}

// The failed checks of the running test so far.
int Failures()
{
    return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

// The calls made to fail, and the errors each is made to fail with.
struct Fault {
    const char *call;
    int err;
};

std::vector<Fault> Faults()
{
    static const char *const kCalls[] = {
        "openat",     "openat2",         "close",         "statx",       "getdents64",
        "getxattrat", "setxattrat",      "removexattrat", "listxattrat", "getxattr",
        "setxattr",   "removexattr",     "listxattr",     "pread",       "pwrite",
        "renameat2",  "unlinkat",        "mkdirat",       "symlinkat",   "readlinkat",
        "linkat",     "utimensat",       "fsync",         "fdatasync",   "ftruncate",
        "fallocate",  "copy_file_range", "fchownat",      "fchmodat",    "fcntl",
        "fadvise",    "sync_file_range", "fstatfs",       "read",        "faccessat",
        "mknodat"};
    static const char *const kWrites[] = {"openat",          "pwrite",    "setxattrat", "setxattr",
                                          "mkdirat",         "symlinkat", "fallocate",  "ftruncate",
                                          "copy_file_range", "linkat",    "renameat2",  "mknodat"};
    std::vector<Fault> faults;
    for (const char *call : kCalls)
        faults.push_back({call, EIO});
    for (const char *call : kWrites)
        faults.push_back({call, ENOSPC});
    return faults;
}

// Runs `body` with call `nth` of the fault's kind failing; false when the body made fewer calls
// of that kind (the sweep of that kind is then over).
template <typename Body> bool WithFault(const Fault &fault, int nth, Body body)
{
    EXPECT_EQ(XcodSysFailNth(fault.call, nth, fault.err), 0) << fault.call;
    body();
    return XcodSysFailClear() == 0;
}

class CopyFaults : public testing::Test
{
  protected:
    void SetUp() override
    {
        // top: a file with Finder information and a small resource fork, a locked read-only
        // file, and sub/inner with a file whose resource fork is too large for an attribute.
        const std::string top = Host("/Library/top");
        WriteFile(top + "/info.txt", "finder information");
        SetResourceFork(top + "/info.txt", std::string(300, 'r'));
        Stamp(top + "/info.txt", "TEXT", "ttxt");
        WriteFile(top + "/locked.txt", std::string(1500, 'l'));
        chmod((top + "/locked.txt").c_str(), 0444);
        Stamp(top + "/locked.txt", "TEXT", "ttxt");
        Lock(top + "/locked.txt");
        WriteFile(top + "/sub/inner/big.rsrc", std::string(700, 'd'));
        SetResourceFork(top + "/sub/inner/big.rsrc", std::string(100000, 'R'));
        Stamp(top + "/sub/inner/big.rsrc", "rsrc", "RSED");
        WriteFile(top + "/sub/plain", "");
        // A named pipe keeps no attributes: its time alone, one the copy can carry exactly.
        ASSERT_EQ(mkfifo((top + "/sub/pipe").c_str(), 0640), 0);
        const struct timespec times[2] = {{1000000000, 500000000}, {1000000000, 500000000}};
        ASSERT_EQ(utimensat(AT_FDCWD, (top + "/sub/pipe").c_str(), times, 0), 0);
        for (const char *folder : {"/sub/plain", "/sub/inner", "/sub", ""})
            Stamp(top + folder, nullptr, nullptr);
        ASSERT_EQ(ResourceFork(top + "/sub/inner/big.rsrc").size(), 100000u);
        source = Snapshot(top);
        ASSERT_TRUE(Exists(top + "/sub/inner/._big.rsrc")) << "the large fork has a double file";
    }
    void TearDown() override { XcodSysFailClear(); }

    std::string Host(const std::string &mac) const { return system.Host(mac); }

    // The copy of top into dest with the fault in place once the references are made.
    OSErr Copy(SInt32 dupe, const Fault &fault, int nth, bool *reached)
    {
        FSRef from = RefOf(Host("/Library/top")), to = RefOf(Host("/Library/dest"));
        OSErr err = noErr;
        CaptureStdout([&] {
            *reached = WithFault(fault, nth, [&] {
                err = FSCopyObject(&from, &to, 0, 0, dupe, nullptr, false, false, nullptr, nullptr,
                                   nullptr, nullptr);
            });
        });
        return err;
    }

    // Every file of `copy` has its source's bytes in both forks, whatever else is missing.
    void ExpectNoFileDiffers(const Tree &copy)
    {
        for (const auto &[path, entry] : copy) {
            if (!S_ISREG(entry.mode))
                continue;
            auto it = source.find(path);
            ASSERT_NE(it, source.end()) << "extra file " << path;
            EXPECT_TRUE(entry.data == it->second.data && entry.rsrc == it->second.rsrc) << path;
        }
    }

    System system;
    Tree source;
};

TEST_F(CopyFaults, EachFailingCallLeavesNoFalseSuccessNorHalfMadeFile)
{
    // The old object a "replace" sets aside, and a neighbour that nothing may touch.
    const std::string dest = Host("/Library/dest");
    Tree old;
    auto makeOld = [&] {
        WriteFile(dest + "/top/old.txt", "the previous version");
        SetResourceFork(dest + "/top/old.txt", std::string(200, 'o'));
        Stamp(dest + "/top/old.txt", "TEXT", "ttxt");
        old = Snapshot(dest + "/top");
    };
    WriteFile(dest + "/neighbour", "stays");
    const Tree neighbour = Snapshot(dest + "/neighbour");

    unsigned runs = 0, failed = 0;
    for (SInt32 dupe : {kDupeActionStandard, kDupeActionReplace}) {
        for (const Fault &fault : Faults()) {
            const int failuresBefore = Failures();
            for (int nth = 1;; ++nth) {
                const std::string context =
                    std::string(dupe == kDupeActionReplace ? "replace " : "") + fault.call + " #" +
                    std::to_string(nth) + " " + strerror(fault.err);
                SCOPED_TRACE(context);
                testkit::RemoveTree(dest + "/top");
                testkit::RemoveTree(dest + "/.DeleteMe");
                if (dupe == kDupeActionReplace)
                    makeOld();
                testkit::LiveCounts counts;
                bool reached = false;
                OSErr err = Copy(dupe, fault, nth, &reached);
                EXPECT_EQ(counts.Describe(), "");
                if (!reached)
                    break;
                ++runs;
                failed += err != noErr;
                EXPECT_EQ(Differences(source, Snapshot(Host("/Library/top"))), "");
                EXPECT_EQ(Differences(neighbour, Snapshot(dest + "/neighbour")), "");
                const Tree copy = Snapshot(dest + "/top");
                if (err == noErr) {
                    EXPECT_EQ(Differences(source, copy), "");
                    // An old object that could not be wholly deleted once the copy was in place
                    // stays set aside, holding nothing but what it held.
                    for (const auto &[path, entry] : Snapshot(dest + "/.DeleteMe")) {
                        EXPECT_TRUE(old.count(path) == 1 && old.at(path).data == entry.data)
                            << path;
                    }
                } else if (dupe == kDupeActionReplace) {
                    EXPECT_EQ(Differences(old, copy), "") << "error " << err;
                    EXPECT_FALSE(Exists(dest + "/.DeleteMe"));
                } else {
                    EXPECT_FALSE(Exists(dest + "/.DeleteMe"));
                    ExpectNoFileDiffers(copy);
                }
                if (Failures() > failuresBefore)
                    break; // one report a kind is enough
            }
        }
    }
    // Every kind of call was reached, and many of the runs failed.
    EXPECT_GT(runs, 200u);
    EXPECT_GT(failed, 100u);
    printf("copy sweep: %u runs, %u failed\n", runs, failed);
}

TEST_F(CopyFaults, AFullDiskFailsTheCopyAndReplacePutsTheOldTreeBack)
{
    // A real refusal of the kernel: past the file size limit a write or an allocation answers
    // EFBIG, as a full disk answers ENOSPC. The tree's large file goes past it.
    WriteFile(Host("/Library/top/sub/large"), std::string(300000, 'L'));
    const std::string dest = Host("/Library/dest");
    for (SInt32 dupe : {kDupeActionStandard, kDupeActionReplace}) {
        SCOPED_TRACE(dupe);
        testkit::RemoveTree(dest);
        WriteFile(dest + "/top/old.txt", "the previous version");
        if (dupe == kDupeActionStandard)
            testkit::RemoveTree(dest + "/top");
        const Tree old = Snapshot(dest + "/top");
        FSRef from = RefOf(Host("/Library/top")), to = RefOf(dest);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {200000, 200000};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(2);
            testkit::LiveCounts counts;
            testing::internal::CaptureStdout();
            OSErr err = FSCopyObject(&from, &to, 0, 0, dupe, nullptr, false, false, nullptr,
                                     nullptr, nullptr, nullptr);
            testing::internal::GetCapturedStdout();
            _exit(err == dskFulErr && counts.Describe().empty() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the copy answers dskFulErr and releases everything";
        EXPECT_FALSE(Exists(dest + "/.DeleteMe"));
        if (dupe == kDupeActionReplace) {
            EXPECT_EQ(Differences(old, Snapshot(dest + "/top")), "");
        } else {
            // Everything else was copied; the large file is not there at all.
            Tree copy = Snapshot(dest + "/top");
            EXPECT_EQ(copy.count("sub/large"), 0u);
            EXPECT_EQ(copy.count("sub/inner/big.rsrc"), 1u);
            EXPECT_EQ(copy.count("info.txt"), 1u);
            ExpectNoFileDiffers(copy);
        }
    }
}

TEST_F(CopyFaults, EachFailingCallOfADeleteLeavesTheRestAlone)
{
    const std::string library = Host("/Library");
    WriteFile(library + "/neighbour/keep.txt", "outside");
    const Tree outside = Snapshot(library + "/neighbour");
    unsigned runs = 0;
    for (const Fault &fault : Faults()) {
        const int failuresBefore = Failures();
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE(std::string(fault.call) + " #" + std::to_string(nth) + " " +
                         strerror(fault.err));
            testkit::RemoveTree(library + "/victim");
            ASSERT_EQ(testkit::Run({"cp", "-a", library + "/top", library + "/victim"}).status, 0);
            FSRef victim = RefOf(library + "/victim");
            testkit::LiveCounts counts;
            OSErr err = noErr;
            bool reached = false;
            CaptureStdout(
                [&] { reached = WithFault(fault, nth, [&] { err = FSDeleteObjects(&victim); }); });
            EXPECT_EQ(counts.Describe(), "");
            if (!reached)
                break;
            ++runs;
            if (err == noErr) {
                EXPECT_FALSE(Exists(library + "/victim"));
            } else {
                // What is left of the object is what it held, unchanged but for the locks taken
                // away on the way.
                for (auto &[path, entry] : Snapshot(library + "/victim")) {
                    auto it = source.find(path);
                    ASSERT_NE(it, source.end()) << path;
                    EXPECT_EQ(entry.data, it->second.data) << path;
                }
            }
            EXPECT_EQ(Differences(source, Snapshot(library + "/top")), "");
            EXPECT_EQ(Differences(outside, Snapshot(library + "/neighbour")), "");
            if (Failures() > failuresBefore)
                break;
        }
    }
    EXPECT_GT(runs, 50u);
    printf("delete sweep: %u runs\n", runs);
}

} // namespace
