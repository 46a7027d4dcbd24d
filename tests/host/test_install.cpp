// make install's rules, run by cmake --install into a scratch DESTDIR: what lands where, programs
// that find the platform library through a path relative to themselves, and an installed tool run
// by an unprivileged user, who cannot read the build folder's path in a root-only checkout.
#include <gtest/gtest.h>
#include <testkit.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

std::string RunPathOf(const std::string &file)
{
    testkit::ProcessResult run = testkit::Run({"readelf", "-d", file});
    size_t at = run.out.find("(RUNPATH)");
    if (at == std::string::npos)
        return "(none)";
    size_t open = run.out.find('[', at), close = run.out.find(']', at);
    return run.out.substr(open + 1, close - open - 1);
}

TEST(Install, ToolsLibraryPlugInsPagesAndCompletionWithRelativeRunPaths)
{
    testkit::ScratchDir scratch;
    ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    testkit::ProcessResult install =
        testkit::Run({"cmake", "--install", testkit::BuildDir(), "--prefix", "/opt/xcod"},
                     {"DESTDIR=" + scratch.path()});
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    const std::string top = scratch / "opt/xcod";
    const std::string pkg = top + "/lib/xcod";

    const struct {
        std::string file;
        const char *runPath; // "" for a file that is no program
    } rows[] = {
        {top + "/bin/xcod-fs", "$ORIGIN/../lib/xcod"},
        {pkg + "/xcod-host.app/Contents/MacOS/xcod-host", "$ORIGIN/../../../"},
        {pkg + "/plugins/sweeper.plugin/Contents/MacOS/sweeper", "$ORIGIN/../../../../"},
        {pkg + "/plugins/phrasebook.plugin/Contents/MacOS/phrasebook", "$ORIGIN/../../../../"},
        {pkg + "/xcod-ps", "$ORIGIN"},
        {pkg + "/libplatform.so", ""},
        {pkg + "/plugins/sweeper.plugin/Contents/Info.plist", ""},
        {pkg + "/xcod-host.app/Contents/PlugIns/ZI_PlugIn.bundle/Contents/Resources/ZI_PlugIn.rsrc",
         ""},
        {top + "/share/man/man1/xcod-fs.1", ""},
        {top + "/share/man/man1/xcod-fs-rehearse.1", ""},
        {top + "/share/man/man1/xcod-host.1", ""},
        {top + "/share/bash-completion/completions/xcod-fs", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.file);
        EXPECT_TRUE(testkit::Exists(row.file));
        if (*row.runPath != '\0') {
            EXPECT_EQ(RunPathOf(row.file), row.runPath);
        }
    }
    char link[256] = {};
    ASSERT_GT(readlink((top + "/bin/xcod-host").c_str(), link, sizeof link - 1), 0);
    EXPECT_STREQ(link, "../lib/xcod/xcod-host.app/Contents/MacOS/xcod-host");

    // The installed programs run for a user who is not root.
    for (const char *tool : {"xcod-fs", "xcod-host"}) {
        std::vector<std::string> argv = {top + "/bin/" + tool, "--version"};
        if (getuid() == 0)
            argv.insert(argv.begin(),
                        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
        testkit::ProcessResult run = testkit::Run(argv);
        EXPECT_EQ(run.status, 0) << tool << ": " << run.err;
        EXPECT_EQ(run.out.rfind(std::string(tool) + " (xcod) ", 0), 0u) << run.out;
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    }
}

} // namespace
