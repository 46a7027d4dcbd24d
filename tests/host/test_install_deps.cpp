// scripts/install-deps run by a user without root and without sudo on this machine, which has
// everything: it must succeed without asking for either. Its PATH holds only the tools the script
// uses, so there is no sudo whatever the machine has; root's tests drop to "nobody" first and run a
// copy of the script from the scratch folder.
#include "testkit.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

TEST(InstallDeps, NothingMissingNeedsNoRoot)
{
    testkit::ScratchDir scratch;
    ASSERT_EQ(chmod(scratch.path().c_str(), 0777), 0);
    for (const char *tool : {"bash", "dpkg", "dpkg-query", "grep", "id"}) {
        testkit::ProcessResult where =
            testkit::Run({"bash", "-c", std::string("command -v ") + tool});
        ASSERT_EQ(where.status, 0) << tool;
        std::string found = where.out.substr(0, where.out.find('\n'));
        testkit::MakeDirs(scratch / "bin");
        ASSERT_EQ(symlink(found.c_str(), (scratch / ("bin/" + std::string(tool))).c_str()), 0);
    }
    // A copy in the scratch folder: the checkout may be one the user cannot enter (root's home).
    const std::string script = scratch / "install-deps";
    const std::string text = testkit::ReadFile(testkit::SourceDir() + "/scripts/install-deps");
    ASSERT_NE(text.find("dpkg-query"), std::string::npos);
    testkit::WriteFile(script, text);
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    std::vector<std::string> argv = {"bash", script};
    if (getuid() == 0)
        argv.insert(argv.begin(),
                    {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    testkit::ProcessResult run =
        testkit::Run(argv, {"PATH=" + (scratch / "bin"), "HOME=" + scratch.path()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
}

} // namespace
