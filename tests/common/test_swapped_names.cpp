// A copy and an install with their names swapped for symbolic links between any two of their Linux
// calls: before call k (for every k of an undisturbed run), every name the operation writes is
// moved aside and a link to a root-only file (or, for a folder, to the folder holding it) put in
// its place. Whatever the operation answers, nothing outside the named items changes: the linked
// file keeps its mode, owner, dates, attributes and bytes, and its folder gains nothing.
#include "test_install_support.h"

#include "FSCopyObject.h"
#include "ZI_Install.h"

#include <XcodDebug/XcodSysCalls.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <sys/xattr.h>

using namespace install_test;

namespace
{

// Everything of each object below (and of) a host folder that a write could change (the change
// time moves with any of them; the access time moves with the reads made here), links not followed.
std::map<std::string, std::string> Everything(const std::string &folder)
{
    std::map<std::string, std::string> all;
    std::vector<std::string> paths = {folder};
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec))
        paths.push_back(it->path().string());
    for (const std::string &path : paths) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
                           std::to_string(st.st_gid) + " m" + std::to_string(st.st_mtim.tv_sec) +
                           "." + std::to_string(st.st_mtim.tv_nsec) + " c" +
                           std::to_string(st.st_ctim.tv_sec) + "." +
                           std::to_string(st.st_ctim.tv_nsec);
        char names[4096];
        ssize_t n = llistxattr(path.c_str(), names, sizeof names);
        for (ssize_t at = 0; at < n; at += (ssize_t)strlen(names + at) + 1) {
            char value[4096];
            ssize_t v = lgetxattr(path.c_str(), names + at, value, sizeof value);
            what += std::string(" ") + (names + at) + "=" +
                    (v >= 0 ? std::string(value, (size_t)v) : "?");
        }
        if (S_ISREG(st.st_mode))
            what += " " + ReadFile(path);
        all[path] = what;
    }
    return all;
}

// Before call `at` of the layer, every object below `top` (deepest first, `top` itself last) is
// renamed aside and a link put under its name: to `file` for a file, to `folder` for a folder.
struct Swap {
    std::string top, file, folder;
    unsigned long at = 0, seen = 0;
    int swapped = 0;
};

void SwapAll(const std::string &path, Swap *swap)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode))
        return;
    if (S_ISDIR(st.st_mode)) {
        std::vector<std::string> names;
        if (DIR *d = opendir(path.c_str())) {
            while (dirent *e = readdir(d)) {
                std::string name = e->d_name;
                if (name != "." && name != ".." && name.find(".aside") == std::string::npos)
                    names.push_back(name);
            }
            closedir(d);
        }
        for (const std::string &name : names)
            SwapAll(path + "/" + name, swap);
    }
    std::string aside = path + ".aside";
    if (rename(path.c_str(), aside.c_str()) != 0)
        return;
    if (symlink(S_ISDIR(st.st_mode) ? swap->folder.c_str() : swap->file.c_str(), path.c_str()) == 0)
        swap->swapped++;
}

void BeforeCall(const char *, void *context)
{
    Swap *swap = static_cast<Swap *>(context);
    if (++swap->seen == swap->at)
        SwapAll(swap->top, swap);
}

class SwappedNames : public InstallTest
{
  protected:
    const std::string outside = system.scratch() + "/outside";
    const std::string secret = outside + "/secret";

    void SetUp() override
    {
        WriteFile(secret, "root's own");
        ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
        ASSERT_EQ(setxattr(secret.c_str(), "user.own", "kept", 4, 0), 0);
        const struct timespec old[2] = {{946684800, 1}, {946684800, 2}};
        ASSERT_EQ(utimensat(AT_FDCWD, secret.c_str(), old, 0), 0);
        const struct timespec older[2] = {{900000000, 0}, {900000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, outside.c_str(), older, 0), 0);
    }
    void TearDown() override
    {
        XcodSysBeforeEach(nullptr, nullptr);
        XcodSysFailClear();
        InstallTest::TearDown();
    }

    // Runs `op` once undisturbed (after `fresh`), then once for every call it made with the names
    // below `top` swapped before that call. Returns how many runs swapped anything.
    int SweepSwaps(const std::string &top, const std::function<void()> &fresh,
                   const std::function<void()> &op)
    {
        const auto before = Everything(outside);
        fresh();
        unsigned long start = XcodSysCallTotal();
        op();
        unsigned long calls = XcodSysCallTotal() - start;
        EXPECT_GT(calls, 10u);
        int runs = 0;
        for (unsigned long k = 1; k <= calls; ++k) {
            fresh();
            Swap swap{top, secret, outside, k, 0, 0};
            XcodSysBeforeEach(BeforeCall, &swap);
            op();
            XcodSysBeforeEach(nullptr, nullptr);
            runs += swap.swapped > 0 ? 1 : 0;
            const auto after = Everything(outside);
            if (after != before) {
                ADD_FAILURE() << "swapped before call " << k << " of " << calls
                              << ": outside changed";
                for (const auto &[path, what] : after) {
                    auto was = before.find(path);
                    if (was == before.end() || was->second != what)
                        ADD_FAILURE() << path << ": " << (was == before.end() ? "new" : was->second)
                                      << " -> " << what;
                }
                break;
            }
        }
        return runs;
    }
};

void StampFinder(const std::string &path, const char *type)
{
    FSRef ref = RefOf(path);
    FSCatalogInfo info;
    memset(&info, 0, sizeof info);
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoSettableInfo, &info, nullptr, nullptr, nullptr),
              noErr);
    FileInfo *finder = reinterpret_cast<FileInfo *>(info.finderInfo);
    memcpy(&finder->fileType, type, 4);
    finder->fileType = (OSType)ntohl(finder->fileType);
    finder->finderFlags = kHasBundle;
    info.createDate = {0, 3000000000u, 0};
    info.backupDate = {0, 3000000200u, 0};
    ASSERT_EQ(FSSetCatalogInfo(&ref,
                               kFSCatInfoFinderInfo | kFSCatInfoCreateDate | kFSCatInfoBackupDate |
                                   kFSCatInfoNodeFlags,
                               &info),
              noErr);
}

TEST_F(SwappedNames, ACopyActsOnItsOwnItemsOnly)
{
    const std::string source = system.Host("/Library/top");
    const std::string dest = system.Host("/Library/dest");
    WriteFile(source + "/doc", "the document");
    WriteFile(source + "/sub/note", "a note");
    ASSERT_EQ(chmod((source + "/doc").c_str(), 0640), 0);
    StampFinder(source + "/doc", "TEXT");
    StampFinder(source + "/sub/note", "ttro");
    MakeDirs(dest);
    auto fresh = [&] { ASSERT_EQ(testkit::Run({"rm", "-rf", dest + "/top"}).status, 0); };
    FSRef from = RefOf(source), to = RefOf(dest);
    int runs = SweepSwaps(dest + "/top", fresh, [&] {
        CaptureStdout([&] {
            (void)FSCopyObject(&from, &to, 0, 0, 0, nullptr, false, false, nullptr, nullptr,
                               nullptr, nullptr);
        });
    });
    EXPECT_GT(runs, 5) << "the names were hardly ever there to swap";
}

TEST_F(SwappedNames, AnInstallMarksItsOwnItemsOnly)
{
    const std::string ship = installer.folder() + "/Payload";
    const std::string target = "/Library/Printers/Ormel";
    const std::string hostTarget = system.Host(target);
    WriteFile(ship + "/Driver/conf", "conf");
    WriteFile(ship + "/Driver/Lib/a", "shipped");
    MakeDirs(hostTarget);
    auto fresh = [&] { ASSERT_EQ(testkit::Run({"rm", "-rf", hostTarget + "/Driver"}).status, 0); };
    int runs = SweepSwaps(hostTarget + "/Driver", fresh, [&] {
        CaptureStdout([&] {
            (void)InstallFileWithin(installer.block(), (ship + "/Driver").c_str(), target.c_str(),
                                    kInstallStandard, installer.folder().c_str());
        });
    });
    EXPECT_GT(runs, 5) << "the names were hardly ever there to swap";
}

} // namespace
