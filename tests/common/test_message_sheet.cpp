// The message sheet on the headless window server: its texts from the language's text file (the
// English one where the language has none), one key or both missing, OK ending it, cancel and
// commands of another kind passed on by the default handler, a handler that never ends the loop
// keeping the call waiting (in a child process the test ends), and the procedure table accessor.
#include "ZI_MessageSheet.h"

#include "fake_installer.h"
#include "testkit.h"
#include "waiter.h"

#include <XcodDebug/XcodCounters.h>

#include <gtest/gtest.h>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using testkit::EnvSetting;

namespace
{

const char kTextFile[] = "/InstallerTxt/txt.plist";

std::string TextFile(const std::string &entries)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries +
           "</dict></plist>\n";
}

std::string Entry(const std::string &key, const std::string &value)
{
    return "<key>" + key + "</key><string>" + value + "</string>";
}

class MessageSheetTest : public testing::Test
{
  protected:
    testkit::ScratchDir scratch;
    testkit::FakeInstaller fake{scratch / "Ormel Installer"};
    testkit::LiveCounts counts;

    void SetUp() override
    {
        ASSERT_TRUE(fake.ready());
        fake.block()->languageCode = 1; // French
        testkit::WriteFile(fake.realFolder() + "/English" + kTextFile,
                           TextFile(Entry("Title", "Quit first") +
                                    Entry("Message", "Quit the utility, then retry.")));
    }
    void TearDown() override { EXPECT_EQ(counts.Describe(), ""); }

    OSStatus Show(const char *title, const char *message, EventHandlerProcPtr handler,
                  std::string *lines)
    {
        CaptureStderr();
        OSStatus result = ShowMessageSheet(fake.block(), title, message, handler);
        *lines = GetCapturedStderr();
        return result;
    }
};

TEST_F(MessageSheetTest, TextsAndTheirKeys)
{
    const struct {
        const char *situation;
        std::string french; // the French text file, "" for none
        const char *title, *message;
        OSStatus result;
        std::string line; // the sheet's line, "" for no sheet
    } rows[] = {
        {"the English texts where French has none", "", "Title", "Message", noErr,
         "[note sheet] \"Quit first\" | \"Quit the utility, then retry.\" [OK]\n"},
        {"the language's own texts", TextFile(Entry("Title", "Quittez") + Entry("Message", "Puis")),
         "Title", "Message", noErr, "[note sheet] \"Quittez\" | \"Puis\" [OK]\n"},
        {"only the title found", "", "Title", "Nothing", noErr,
         "[note sheet] \"Quit first\" [OK]\n"},
        // A sheet needs its main text: the Dialog Manager refuses a null one.
        {"only the message found", "", "Nothing", "Message", paramErr, ""},
        {"neither found", "", "Nothing", "None", -100, ""},
        {"a text that is no string", TextFile("<key>Title</key><integer>3</integer>"), "Title",
         "Nothing", -100, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.situation);
        std::string french = fake.realFolder() + "/francais" + kTextFile;
        if (row.french.empty())
            testkit::RemoveTree(fake.realFolder() + "/francais");
        else
            testkit::WriteFile(french, row.french);
        long sheets = XcodEventGet(kXcodEventSheets);
        std::string lines;
        EXPECT_EQ(Show(row.title, row.message, nullptr, &lines), row.result);
        EXPECT_EQ(lines, row.line);
        EXPECT_EQ(XcodEventGet(kXcodEventSheets) - sheets, row.line.empty() ? 0 : 1);
        EXPECT_EQ(counts.Describe(), "");
    }
    testkit::RemoveTree(fake.realFolder() + "/English");
    std::string lines;
    EXPECT_EQ(Show("Title", "Message", nullptr, &lines), -100) << "no text file at all";
}

TEST_F(MessageSheetTest, TheDefaultHandlerEndsItOnOKOnly)
{
    // The scripted user's commands before OK reach the handler and are passed on.
    EnvSetting script("XCOD_UI_SCRIPT", "cancel,abcd,ok");
    std::string lines;
    EXPECT_EQ(Show("Title", "Message", nullptr, &lines), noErr);
    EXPECT_EQ(lines, "[note sheet] \"Quit first\" | \"Quit the utility, then retry.\" [OK]\n");

    // The handler on its own: what it takes and what it passes on.
    WindowRef front = FrontNonFloatingWindow();
    const struct {
        UInt32 eventClass, kind;
        bool command;
        UInt32 commandID;
        OSStatus result;
    } rows[] = {
        {kEventClassCommand, kEventCommandProcess, true, kHICommandOK, paramErr}, // no loop runs
        {kEventClassCommand, kEventCommandProcess, true, kHICommandCancel, eventNotHandledErr},
        {kEventClassCommand, kEventCommandUpdateStatus, true, kHICommandOK, eventNotHandledErr},
        {kEventClassCommand, kEventCommandProcess, false, 0, eventNotHandledErr},
        {kEventClassWindow, kEventCommandProcess, true, kHICommandOK, eventNotHandledErr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.commandID);
        EventRef event = nullptr;
        ASSERT_EQ(CreateEvent(nullptr, row.eventClass, row.kind, 0, 0, &event), noErr);
        HICommand command = {0, row.commandID, {nullptr, 0}};
        if (row.command) {
            ASSERT_EQ(SetEventParameter(event, kEventParamDirectObject, typeHICommand,
                                        sizeof command, &command),
                      noErr);
        }
        EXPECT_EQ(z_MessageSheetStandardEventHandler(nullptr, event, front), row.result);
        ReleaseEvent(event);
    }
}

OSStatus NeverQuits(EventHandlerCallRef, EventRef, void *)
{
    return eventNotHandledErr;
}

TEST_F(MessageSheetTest, AHandlerThatNeverQuitsKeepsTheCallWaiting)
{
    for (const char *script : {static_cast<const char *>(nullptr), "ok,ok"}) {
        SCOPED_TRACE(script != nullptr ? script : "(unset)");
        EnvSetting setting("XCOD_UI_SCRIPT", script);
        waiter::Outcome outcome = waiter::RunAndWatch([&] {
            OSStatus err = ShowMessageSheet(fake.block(), "Title", "Message", NeverQuits);
            fprintf(stderr, "returned %d\n", static_cast<int>(err));
        });
        EXPECT_TRUE(outcome.waiting) << outcome.err;
        EXPECT_EQ(outcome.err.find("returned"), std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find("[note sheet] \"Quit first\""), std::string::npos);
    }
}

OSErr GetNoVariable(ConstStr255Param, Handle *)
{
    return noErr;
}

void HostProc() {}

TEST_F(MessageSheetTest, GetCallBackProcReadsTheTable)
{
    XCodHostProcs procs{};
    procs.hostProc0 = &HostProc;
    procs.getVariable = &GetNoVariable;
    EXPECT_EQ(GetCallBackProc(&procs, 1), reinterpret_cast<ProcPtr>(procs.getVariable));
    EXPECT_EQ(GetCallBackProc(&procs, 0), procs.hostProc0);
}

} // namespace
