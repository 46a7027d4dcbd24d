// Names that are not UTF-8 through the library's operations: a folder holding "a\xFF", "a\xFE"
// and "a" + U+FFFD (three names that one replacement character would make one) is copied,
// installed and uninstalled, and its items deleted, each name as the folder holds it.
#include "test_install_support.h"

#include "FSCopyObject.h"
#include "ZI_Install.h"
#include "ZI_Uninstall.h"

#include <map>

using namespace install_test;

namespace
{

const std::string kFF = "a\xFF", kFE = "a\xFE", kReplacement = "a\xEF\xBF\xBD";

class NotUtf8 : public InstallTest
{
  protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "the mark gives items to root: run as root";
        WriteFile(ship + "/odd/" + kFF, "ff");
        WriteFile(ship + "/odd/" + kFE, "fe");
        WriteFile(ship + "/odd/" + kReplacement, "replacement");
        MakeDirs(system.Host("/Library/copy"));
        MakeDirs(system.Host(target));
    }

    // The names and contents of a host folder.
    std::map<std::string, std::string> Listing(const std::string &folder)
    {
        std::map<std::string, std::string> out;
        for (const std::string &name : Names(folder))
            out[name] = ReadFile(folder + "/" + name);
        return out;
    }

    const std::string ship = installer.folder() + "/Payload"; // host paths, outside the root
    const std::string target = "/Library/Printers/Ormel";
    const std::map<std::string, std::string> whole = {
        {kFF, "ff"}, {kFE, "fe"}, {kReplacement, "replacement"}};
};

TEST_F(NotUtf8, CopyInstallUninstallAndDeleteSeeTheNamesTheFolderHolds)
{
    // The copy: three files, each with its own bytes.
    FSRef source = RefOf(ship + "/odd"), dest = RefOf(system.Host("/Library/copy")), copy;
    OSErr err = noErr;
    CaptureStdout([&] {
        err = FSCopyObject(&source, &dest, 0, kFSCatInfoNone, kDupeActionStandard, nullptr, false,
                           false, nullptr, nullptr, &copy, nullptr);
    });
    ASSERT_EQ(err, noErr);
    EXPECT_EQ(Listing(system.Host("/Library/copy/odd")), whole);

    // One of them deleted by its catalog name: the others stay.
    const UniChar ff[] = {'a', 0xDCFF};
    FSRef item;
    ASSERT_EQ(FSMakeFSRefUnicode(&copy, 2, ff, kTextEncodingUnknown, &item), noErr);
    EXPECT_EQ(FSDeleteObjects(&item), noErr);
    std::map<std::string, std::string> left = whole;
    left.erase(kFF);
    EXPECT_EQ(Listing(system.Host("/Library/copy/odd")), left);
    EXPECT_EQ(FSDeleteObjects(&copy), noErr);
    EXPECT_FALSE(Exists(system.Host("/Library/copy/odd")));

    // The install, then the uninstall of one item at a time.
    SInt32 result = 0;
    CaptureStdout([&] {
        result = InstallFile(installer.block(), (ship + "/odd").c_str(), target.c_str(),
                             kInstallStandard);
    });
    ASSERT_EQ(result, 0);
    const std::string installed = system.Host(target + "/odd");
    EXPECT_EQ(Listing(installed), whole);
    left = whole;
    for (const std::string &name : {kFF, kReplacement, kFE}) {
        SCOPED_TRACE(testing::PrintToString(name));
        CaptureStdout([&] {
            result = UninstallFile(installer.block(), (ship + "/odd/" + name).c_str(),
                                   (target + "/odd").c_str());
        });
        EXPECT_EQ(result, 0);
        EXPECT_FALSE(Exists(installed + "/" + name));
        left.erase(name);
        EXPECT_EQ(Listing(installed), left);
    }
}

} // namespace
