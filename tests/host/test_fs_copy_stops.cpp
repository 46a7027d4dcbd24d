// xcod-fs copy when it cannot finish: an object it may not make or read is named on standard error
// with its cause and the tool exits 1; SIGINT or SIGTERM during a copy ends it through the copy's
// own failure path (no half-made file, "replace" undone), says what was left and exits 128 + the
// signal.
#include <gtest/gtest.h>
#include <testkit.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace
{

std::string Tool()
{
    return testkit::BuildDir() + "/bin/xcod-fs";
}

// The tool and its library copied where the unprivileged user can run them, whatever folder the
// build is in; `libraryPath` gets the environment setting that has the tool load that library.
std::string ToolForAnyone(const testkit::ScratchDir &root, std::string *libraryPath)
{
    testkit::MakeDirs(root / "tool");
    for (const std::string file : {"bin/xcod-fs", "lib/libplatform.so"}) {
        std::filesystem::copy_file(testkit::BuildDir() + "/" + file,
                                   root / ("tool/" + file.substr(file.find('/') + 1)));
    }
    chmod((root / "tool").c_str(), 0755);
    *libraryPath = "LD_LIBRARY_PATH=" + (root / "tool");
    return root / "tool/xcod-fs";
}

// The scratch folder and the emulated volume in it, open to the unprivileged user.
void OpenToAll(const testkit::ScratchDir &root)
{
    ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
    for (const char *dir : {"Library", "Library/dest"}) {
        testkit::MakeDirs(root / dir);
        ASSERT_EQ(chmod((root / dir).c_str(), 0755), 0);
    }
    ASSERT_EQ(chown((root / "Library/dest").c_str(), 65534, 65534), 0);
}

TEST(FsCopyStops, AnObjectThatCannotBeMadeOrReadIsNamedAndTheToolExitsOne)
{
    if (!testkit::CanDropPrivileges())
        GTEST_SKIP() << "needs root to drop to another user";
    struct Case {
        const char *name;
        void (*make)(const std::string &path);
        const char *cause;
    };
    const Case cases[] = {
        {"secret",
         [](const std::string &p) {
             // With Finder information, which the user may not read either: the folder's listing
             // still shows the file, whose copy is what fails.
             testkit::WriteFile(p, "not for nobody");
             const std::string finder = std::string("TEXTttxt") + std::string(24, '\0');
             setxattr(p.c_str(), "user.com.apple.FinderInfo", finder.data(), finder.size(), 0);
             chmod(p.c_str(), 0600);
         },
         "Permission denied (afpAccessDenied)"},
        {"null", [](const std::string &p) { mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)); },
         "character device: Operation not permitted (permErr)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testkit::ScratchDir root;
        OpenToAll(root);
        testkit::WriteFile(root / "Library/src/a", "a");
        c.make(root / ("Library/src/" + std::string(c.name)));
        std::string library;
        const std::string tool = ToolForAnyone(root, &library);
        std::string got = testkit::AsUser([&]() {
            testkit::ProcessResult run = testkit::Run(
                {tool, "--root", root.path(), "copy", "/Library/src", "/Library/dest"}, {library});
            return std::to_string(run.status) + "\n" + run.err;
        });
        EXPECT_EQ(got,
                  "1\nxcod-fs: copy: /Library/src/" + std::string(c.name) + ": " + c.cause + "\n");
        EXPECT_EQ(testkit::ReadFile(root / "Library/dest/src/a"), "a");
        EXPECT_FALSE(testkit::Exists(root / ("Library/dest/src/" + std::string(c.name))));
    }
}

TEST(FsCopyStops, TheCopyWalksOnPastEachFailedItemAndAnswersTheFirst)
{
    if (!testkit::CanDropPrivileges())
        GTEST_SKIP() << "needs root to drop to another user";
    testkit::ScratchDir root;
    OpenToAll(root);
    // b fails first (a file the user may not read), then d/y (a device node, in a sub-folder that
    // is copied after its parent's items): the answer is b's.
    for (const char *file : {"a", "b", "c", "d/x", "d/z", "e"})
        testkit::WriteFile(root / ("Library/src/" + std::string(file)), file);
    ASSERT_EQ(chmod((root / "Library/src/b").c_str(), 0600), 0);
    ASSERT_EQ(mknod((root / "Library/src/d/y").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    std::string library;
    const std::string tool = ToolForAnyone(root, &library);
    // The exit status, the lines of standard output that give the result and the filter (in the
    // trace block), then standard error.
    const std::string got = testkit::AsUser([&]() {
        testkit::ProcessResult run = testkit::Run(
            {tool, "--root", root.path(), "copy", "/Library/src", "/Library/dest"}, {library});
        std::string lines = std::to_string(run.status) + "\n";
        for (const char *start : {"copy: result ", "\t\t\t\tfilterProcPtr: "}) {
            size_t at = run.out.find(start);
            if (at != std::string::npos)
                lines += run.out.substr(at, run.out.find('\n', at) + 1 - at);
        }
        return lines + run.err;
    });
    // No filter was asked for, so the copy is given none.
    EXPECT_EQ(got, "1\ncopy: result -5000 (afpAccessDenied)\n"
                   "\t\t\t\tfilterProcPtr: 0x00000000, yourDataPtr: 0x00000000,\n"
                   "xcod-fs: copy: /Library/src/b: Permission denied (afpAccessDenied)\n"
                   "xcod-fs: copy: /Library/src/d/y: character device: Operation not permitted "
                   "(permErr)\n");
    for (const char *file : {"a", "c", "d/x", "d/z", "e"})
        EXPECT_EQ(testkit::ReadFile(root / ("Library/dest/src/" + std::string(file))), file);
    EXPECT_FALSE(testkit::Exists(root / "Library/dest/src/b"));
    EXPECT_FALSE(testkit::Exists(root / "Library/dest/src/d/y"));
}

// The tool started with its output in files; the caller waits for it.
pid_t Start(const std::vector<std::string> &args, const std::string &out, const std::string &err)
{
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

TEST(FsCopyStops, ASignalEndsTheCopyThroughItsFailurePath)
{
    // Enough files that the copy is still at work when the signal comes: it is sent as soon as the
    // copy has begun.
    testkit::ScratchDir root;
    for (int d = 0; d < 20; ++d)
        for (int f = 0; f < 250; ++f)
            testkit::WriteFile(root /
                                   ("Library/src/d" + std::to_string(d) + "/f" + std::to_string(f)),
                               std::string(100 + f, 'x'));
    // Without a filter the copy is stopped by the tool's cancel procedure, with one by its filter.
    struct Case {
        int signo;
        const char *dupe;
        bool filter;
        const char *said; // what standard error says was left
    };
    const Case cases[] = {
        {SIGINT, "standard", false, "what was copied so far is left at"},
        {SIGTERM, "replace", false, "the object that was there is back, as it was, at"},
        {SIGINT, "standard", true, "what was copied so far is left at"},
        {SIGTERM, "replace", true, "the object that was there is back, as it was, at"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.dupe) + (c.filter ? ", filter" : ""));
        testkit::RemoveTree(root / "Library/dest");
        const bool replace = std::string(c.dupe) == "replace";
        if (replace)
            testkit::WriteFile(root / "Library/dest/src/old", "the previous version");
        else
            testkit::MakeDirs(root / "Library/dest");
        const std::string out = root / "out", err = root / "err";
        std::vector<std::string> args = {Tool(),         "--root",        root.path(), "copy",
                                         "/Library/src", "/Library/dest", "--dupe",    c.dupe};
        if (c.filter) {
            args.push_back("--filter");
            args.push_back("log");
        }
        pid_t pid = Start(args, out, err);
        ASSERT_GT(pid, 0);
        // Begun: the new folder is there (for "replace", the old one is set aside).
        const std::string begun =
            root / (replace ? "Library/dest/.DeleteMe" : "Library/dest/src/d0");
        for (int i = 0; i < 300000 && !testkit::Exists(begun); ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        ASSERT_TRUE(testkit::Exists(begun));
        ASSERT_EQ(kill(pid, c.signo), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 128 + c.signo);
        EXPECT_EQ(testkit::ReadFile(err), std::string("xcod-fs: copy: stopped by ") +
                                              (c.signo == SIGINT ? "SIGINT" : "SIGTERM") + ": " +
                                              c.said + " /Library/dest/src\n");
        EXPECT_NE(testkit::ReadFile(out).find("copy: result -128 (userCanceledErr)"),
                  std::string::npos);
        EXPECT_FALSE(testkit::Exists(root / "Library/dest/.DeleteMe"));
        if (replace) {
            EXPECT_EQ(testkit::ReadFile(root / "Library/dest/src/old"), "the previous version");
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root / "Library/dest/src"),
                                    std::filesystem::directory_iterator()),
                      1);
        } else {
            // Every file that is there is whole; the copy stopped short of the last.
            size_t files = 0;
            for (const auto &entry :
                 std::filesystem::recursive_directory_iterator(root / "Library/dest/src")) {
                if (!entry.is_regular_file())
                    continue;
                ++files;
                std::string name = entry.path().filename().string();
                EXPECT_EQ(testkit::ReadFile(entry.path().string()),
                          std::string(100 + std::stoi(name.substr(1)), 'x'))
                    << entry.path();
            }
            EXPECT_LT(files, 5000u);
        }
    }
}

} // namespace
