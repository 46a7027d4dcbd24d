// The install directory from the host's "InstallDir" variable: a host procedure table whose
// getVariable answers from handles the test owns, the path written after the fixed prefix, the
// length limit at 32,743 bytes of value, a NUL inside the value, and hosts without the variable,
// without the entry or without a table.
#include "ZI_InstallDir.h"
#include "ZI_Paths.h"

#include "testkit.h"

#include <XcodDebug/XcodCounters.h>

#include <gtest/gtest.h>

#include <string.h>
#include <string>

namespace
{

const std::string kPrefix = "/Library/Printers/Ormel/";

// The host's side: one variable at most, and the names it was asked for.
struct Host {
    static Handle value;
    static std::string askedFor;
    static int calls;

    static OSErr GetVariable(ConstStr255Param name, Handle *out)
    {
        ++calls;
        askedFor.assign((const char *)name + 1, name[0]);
        if (askedFor == "InstallDir" && value != nullptr)
            *out = value;
        return noErr;
    }
};
Handle Host::value = nullptr;
std::string Host::askedFor;
int Host::calls = 0;

class InstallDirTest : public testing::Test
{
  protected:
    XCodHostProcs procs;
    XCodParamBlock block;
    char *path = nullptr;

    void SetUp() override
    {
        Host::value = nullptr;
        Host::askedFor.clear();
        Host::calls = 0;
        procs.hostProc0 = nullptr;
        procs.getVariable = &Host::GetVariable;
        memset(&block, 0, sizeof block);
        block.hostProcs = &procs;
        path = ZI_NewPathBuffer();
        ASSERT_NE(path, nullptr);
    }

    void TearDown() override
    {
        if (Host::value != nullptr)
            DisposeHandle(Host::value);
        Host::value = nullptr;
        ZI_DisposePathBuffer(path);
    }

    void SetValue(const std::string &text)
    {
        Host::value = NewHandle((Size)text.size());
        ASSERT_NE(Host::value, nullptr);
        if (!text.empty())
            memcpy(*Host::value, text.data(), text.size());
    }
};

TEST_F(InstallDirTest, ThePathIsThePrefixFollowedByTheValue)
{
    struct Case {
        const char *name;
        std::string value;
        OSStatus result;
        std::string path;
    };
    const Case cases[] = {
        {"product folder", "ZUZOZOVA", noErr, kPrefix + "ZUZOZOVA"},
        {"empty value", "", noErr, kPrefix},
        {"value with a folder", "ZUZOZOVA/ORMD", noErr, kPrefix + "ZUZOZOVA/ORMD"},
        {"NUL inside", std::string("ZUZO\0ZOVA", 9), noErr, kPrefix + "ZUZO"},
        {"longest value", std::string(32743, 'v'), noErr, kPrefix + std::string(32743, 'v')},
        {"one byte too long", std::string(32744, 'v'), -100, kPrefix},
        {"far too long", std::string(40000, 'v'), -100, kPrefix},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetValue(c.value);
        testkit::LiveCounts counts; // the host's handle made, the call itself makes nothing
        memset(path, 0xEE, kZIPathBufferSize); // whatever the caller had there
        EXPECT_EQ(CreateInstallDirPath(&block, path), c.result);
        EXPECT_EQ(std::string(path), c.path);
        for (size_t i = c.path.size(); i < kZIPathBufferSize; ++i)
            ASSERT_EQ(path[i], 0) << "byte " << i << " after the path";
        EXPECT_EQ(Host::askedFor, "InstallDir");
        // The value handle is the host's: it is still alive, and nothing else is.
        EXPECT_EQ(GetHandleSize(Host::value), (Size)c.value.size());
        EXPECT_EQ(counts.Describe(), "");
        DisposeHandle(Host::value);
        Host::value = nullptr;
    }
}

TEST_F(InstallDirTest, AnUnsetVariableGivesMinus100AndLeavesThePath)
{
    struct Case {
        const char *name;
        bool table;
        bool entry;
        bool variable;
    };
    const Case cases[] = {
        {"no variable of that name", true, true, false},
        {"null getVariable entry", true, false, true},
        {"null procedure table", false, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Host::calls = 0;
        procs.getVariable = c.entry ? &Host::GetVariable : nullptr;
        block.hostProcs = c.table ? &procs : nullptr;
        if (c.variable)
            SetValue("ZUZOZOVA");
        strcpy(path, "untouched");
        EXPECT_EQ(CreateInstallDirPath(&block, path), -100);
        EXPECT_STREQ(path, "untouched");
        EXPECT_EQ(Host::calls, c.table && c.entry ? 1 : 0);
        if (Host::value != nullptr)
            DisposeHandle(Host::value);
        Host::value = nullptr;
    }
    EXPECT_EQ(CreateInstallDirPath(nullptr, path), -100);
    EXPECT_EQ(CreateInstallDirPath(&block, nullptr), -100);
}

TEST_F(InstallDirTest, GetVariableClearsTheOutputAndAsksOnce)
{
    SetValue("ZUZOZOVA");
    Handle out = (Handle)&out; // stale value from the caller
    GetVariable(&procs, (ConstStr255Param) "\x0AInstallDir", &out);
    EXPECT_EQ(out, Host::value);
    EXPECT_EQ(Host::calls, 1);

    out = (Handle)&out;
    GetVariable(&procs, (ConstStr255Param) "\x07Unknown", &out);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(Host::askedFor, "Unknown");

    out = (Handle)&out;
    GetVariable(nullptr, (ConstStr255Param) "\x0AInstallDir", &out);
    EXPECT_EQ(out, nullptr);
    GetVariable(&procs, (ConstStr255Param) "\x0AInstallDir", nullptr); // nowhere to answer
}

} // namespace
