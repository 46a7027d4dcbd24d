// The maker folder uninstall on a scratch startup volume: the install directory named by
// "InstallDir" goes with its contents, the maker folder's other items stay, a busy item goes to the
// user's Trash, and values that name no item of the maker folder remove nothing.
#include "OrmelDirUninstall.h"

#include "../common/test_uninstall_support.h"

namespace
{

using namespace uninstall_test;

// The host's variables: "InstallDir" or none.
struct Variables {
    static bool has;
    static std::string installDir;
    // Owned here, not by the procedure under test: Get frees the previous handle before making a
    // new one, and TearDown frees the last.
    static Handle value;
    // An unknown name or an unset variable still returns noErr but leaves *out untouched, so the
    // caller can tell "unset" only by the handle it passed in.
    static OSErr Get(ConstStr255Param name, Handle *out)
    {
        // A Pascal string: name[0] holds the length and the text starts at name + 1.
        if (std::string(reinterpret_cast<const char *>(name + 1), name[0]) != "InstallDir" || !has)
            return noErr;
        if (value != nullptr)
            DisposeHandle(value);
        value = NewHandle(static_cast<Size>(installDir.size()));
        // No terminating zero is copied, so the handle's size is the only mark of where the text
        // ends; "" gives a handle of size 0.
        memcpy(*value, installDir.data(), installDir.size());
        *out = value;
        return noErr;
    }
};
bool Variables::has;
std::string Variables::installDir;
Handle Variables::value;

class MakerFolderTest : public InstallerTest
{
  protected:
    MakerFolderTest() : InstallerTest("installer") {}
    XCodHostProcs procs{};

    void SetUp() override
    {
        procs.getVariable = &Variables::Get;
        installer.block()->hostProcs = &procs;
        // Each file holds its own relative path as its text, so A/keep must later read back as
        // "A/keep".
        for (const char *item : {"ZUZOZOVA/ORMD/ormd", "ZUZOZOVA/StatusKeeper/readme", "OTHER/keep",
                                 "B/inner", "A/keep", "top-file"})
            WriteFile(system.Host(std::string(kMakerFolderPath) + "/" + item), item);
        WriteFile(system.Host("/Library/Printers/other-maker/file"), "theirs");
    }
    void TearDown() override
    {
        if (Variables::value != nullptr)
            DisposeHandle(Variables::value);
        // The pointer is static and outlives the fixture; left set, the next test's first Get
        // would dispose the same handle again.
        Variables::value = nullptr;
        InstallerTest::TearDown();
    }
    // Null makes the variable unset, while "" sets it to an empty value; the two give different
    // results.
    SInt32 Run(const char *installDir)
    {
        Variables::has = installDir != nullptr;
        Variables::installDir = installDir != nullptr ? installDir : "";
        return OrmelDirUninstallProc(installer.block());
    }
    std::vector<std::string> Maker() const { return Names(system.Host(kMakerFolderPath)); }
};

TEST_F(MakerFolderTest, TheNamedItemGoesAndNothingElse)
{
    // Only the last part of a value counts: "A/B" removes the maker folder's own B and leaves A
    // with its file.
    const struct {
        const char *installDir;
        SInt32 result;
        std::vector<std::string> left;
    } rows[] = {
        {"ZUZOZOVA", 0, {"A", "B", "OTHER", "top-file"}},
        {"MISSING", 0, {"A", "B", "OTHER", "ZUZOZOVA", "top-file"}},
        {"A/B", 0, {"A", "OTHER", "ZUZOZOVA", "top-file"}},
        {"top-file", 0, {"A", "B", "OTHER", "ZUZOZOVA"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.installDir);
        // Puts back what the previous row removed, since each row expects the full set of items at
        // its start.
        SetUp();
        EXPECT_EQ(Run(row.installDir), row.result);
        EXPECT_EQ(Maker(), row.left);
        EXPECT_EQ(ReadFile(system.Host(std::string(kMakerFolderPath) + "/A/keep")), "A/keep");
        EXPECT_EQ(ReadFile(system.Host("/Library/Printers/other-maker/file")), "theirs");
    }
}

TEST_F(MakerFolderTest, ValuesThatNameNoItemRemoveNothing)
{
    const struct {
        const char *installDir; // null: the variable is unset
        SInt32 result;
    } rows[] = {{nullptr, -100},   {"", paramErr},      {"ZUZOZOVA/", paramErr},
                {".", paramErr},   {"..", paramErr},    {"A/..", paramErr},
                {"A/.", paramErr}, {"../..", paramErr}, {"/", paramErr}};
    // Taken once, because no row may change the folder.
    std::vector<std::string> all = Maker();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.installDir != nullptr ? row.installDir : "(unset)");
        EXPECT_EQ(Run(row.installDir), row.result);
        EXPECT_EQ(Maker(), all);
        EXPECT_EQ(ReadFile(system.Host("/Library/Printers/other-maker/file")), "theirs");
    }
}

TEST_F(MakerFolderTest, ABusyInstallDirectoryGoesToTheTrash)
{
    system.MakeTrash();
    BusyFile busy(system.Host(std::string(kMakerFolderPath) + "/ZUZOZOVA/ORMD/ormd"));
    ASSERT_TRUE(busy.locked());
    EXPECT_EQ(Run("ZUZOZOVA"), 0);
    EXPECT_EQ(Maker(), (std::vector<std::string>{"A", "B", "OTHER", "top-file"}));
    // The item may arrive as the whole directory or as the file alone, so text at either place is
    // enough.
    EXPECT_NE(ReadFile(system.Trash() + "/ZUZOZOVA/ORMD/ormd") + ReadFile(system.Trash() + "/ormd"),
              "")
        << "the busy item is in the Trash";
}

} // namespace
