// Headless sheets and Carbon events: a standard sheet shown on the front window, its one line,
// the modal loop answered with the OK command, handlers and where unhandled commands go, and the
// calls' refusals.
#include <CoreFoundation/CoreFoundation.h>
#include <HIToolbox/HIToolbox.h>
#include <XcodDebug/XcodCounters.h>

#include <gtest/gtest.h>
#include <testkit.h>

namespace
{

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

const EventTypeSpec kCommandProcess = {kEventClassCommand, kEventCommandProcess};

struct Seen {
    int calls = 0;
    UInt32 lastCommand = 0;
    WindowRef quitWindow = nullptr; // quit this window's loop on OK
};

// Quits the loop of seen->quitWindow on OK, passes everything else on.
OSStatus OkHandler(EventHandlerCallRef, EventRef event, void *userData)
{
    Seen *seen = static_cast<Seen *>(userData);
    ++seen->calls;
    HICommand command;
    if (GetEventClass(event) != kEventClassCommand || GetEventKind(event) != kEventCommandProcess ||
        GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command,
                          nullptr, &command) != noErr)
        return eventNotHandledErr;
    seen->lastCommand = command.commandID;
    if (command.commandID != kHICommandOK || seen->quitWindow == nullptr)
        return eventNotHandledErr;
    return QuitAppModalLoopForWindow(seen->quitWindow);
}

class Sheets : public ::testing::Test
{
  protected:
    testkit::LiveCounts before;
    DialogRef sheet = nullptr;

    void Make(CFStringRef error, CFStringRef explanation)
    {
        WindowRef front = FrontNonFloatingWindow();
        ASSERT_EQ(CreateStandardSheet(kAlertNoteAlert, error, explanation, nullptr,
                                      GetWindowEventTarget(front), &sheet),
                  noErr);
        ASSERT_NE(sheet, nullptr);
    }
};

TEST_F(Sheets, AConfirmedSheetRunsItsWholeCourse)
{
    Make(CFSTR("Installation stopped"), CFSTR("Quit the \"Ormel\" utility first.\nThen retry."));
    WindowRef window = GetDialogWindow(sheet);
    ASSERT_NE(window, nullptr);
    Seen seen;
    seen.quitWindow = window;
    EventHandlerRef handler = nullptr;
    ASSERT_EQ(InstallWindowEventHandler(window, NewEventHandlerUPP(OkHandler), 1, &kCommandProcess,
                                        &seen, &handler),
              noErr);
    EXPECT_EQ(before.Changed()["eventHandlers"], 1);
    EXPECT_EQ(before.Changed()["dialogs"], 1);

    long sheets = XcodEventGet(kXcodEventSheets);
    CaptureStderr();
    EXPECT_EQ(ShowSheetWindow(window, FrontNonFloatingWindow()), noErr);
    EXPECT_EQ(GetCapturedStderr(),
              "[note sheet] \"Installation stopped\" | \"Quit the \\\"Ormel\\\" "
              "utility first.\\x0AThen retry.\" [OK]\n");
    EXPECT_EQ(XcodEventGet(kXcodEventSheets), sheets + 1);

    EXPECT_EQ(RunAppModalLoopForWindow(window), noErr);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.lastCommand, UInt32(kHICommandOK));
    EXPECT_EQ(QuitAppModalLoopForWindow(window), paramErr) << "the loop is over";
    EXPECT_EQ(HideSheetWindow(window), noErr);
    EXPECT_EQ(HideSheetWindow(window), errWindowNotFound);
    EXPECT_EQ(RemoveEventHandler(handler), noErr);
    EXPECT_EQ(RemoveEventHandler(handler), paramErr);
    DisposeDialog(sheet);
    EXPECT_EQ(before.Describe(), "");
}

TEST_F(Sheets, ALoopThatNoHandlerQuitsEndsInsteadOfHanging)
{
    Make(CFSTR("Title"), nullptr);
    WindowRef window = GetDialogWindow(sheet);
    Seen seen; // never quits
    ASSERT_EQ(InstallWindowEventHandler(window, OkHandler, 1, &kCommandProcess, &seen, nullptr),
              noErr);
    CaptureStderr();
    ASSERT_EQ(ShowSheetWindow(window, FrontNonFloatingWindow()), noErr);
    EXPECT_EQ(GetCapturedStderr(), "[note sheet] \"Title\" [OK]\n");
    EXPECT_EQ(RunAppModalLoopForWindow(window), eventLoopTimedOutErr);
    EXPECT_EQ(seen.calls, 1);
    // Disposing of the sheet takes its handlers along.
    DisposeDialog(sheet);
    EXPECT_EQ(before.Describe(), "");
}

TEST_F(Sheets, CommandsGoFromTheSheetToItsNotifyTarget)
{
    Make(CFSTR("Title"), CFSTR("Text"));
    WindowRef window = GetDialogWindow(sheet);
    Seen onSheet, onFront;
    EventHandlerRef a = nullptr, b = nullptr;
    ASSERT_EQ(InstallWindowEventHandler(window, OkHandler, 1, &kCommandProcess, &onSheet, &a),
              noErr);
    ASSERT_EQ(InstallWindowEventHandler(FrontNonFloatingWindow(), OkHandler, 1, &kCommandProcess,
                                        &onFront, &b),
              noErr);

    // Neither handler takes a cancel command: it reaches both and stays unhandled.
    EXPECT_EQ(XcodSendCommand(GetWindowEventTarget(window), kHICommandCancel), eventNotHandledErr);
    EXPECT_EQ(onSheet.calls, 1);
    EXPECT_EQ(onFront.calls, 1);
    EXPECT_EQ(onFront.lastCommand, UInt32(kHICommandCancel));

    // A handler for another event kind is not called.
    Seen other;
    const EventTypeSpec status = {kEventClassCommand, kEventCommandUpdateStatus};
    EventHandlerRef c = nullptr;
    ASSERT_EQ(InstallWindowEventHandler(window, OkHandler, 1, &status, &other, &c), noErr);
    XcodSendCommand(GetWindowEventTarget(window), kHICommandOK);
    EXPECT_EQ(other.calls, 0);

    RemoveEventHandler(b);
    DisposeDialog(sheet);
    EXPECT_EQ(RemoveEventHandler(a), paramErr) << "went with the sheet";
    EXPECT_EQ(before.Describe(), "");
}

TEST_F(Sheets, RefusedCalls)
{
    DialogRef none = reinterpret_cast<DialogRef>(1);
    EXPECT_EQ(CreateStandardSheet(kAlertNoteAlert, nullptr, CFSTR("x"), nullptr, nullptr, &none),
              paramErr);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(before.Describe(), "") << "nothing made for a refused sheet";

    WindowRef front = FrontNonFloatingWindow();
    ASSERT_NE(front, nullptr);
    EXPECT_EQ(FrontNonFloatingWindow(), front);
    EXPECT_EQ(ShowSheetWindow(front, front), errInvalidWindowRef) << "not a sheet";
    EXPECT_EQ(QuitAppModalLoopForWindow(front), paramErr);
    EXPECT_EQ(InstallEventHandler(nullptr, OkHandler, 1, &kCommandProcess, nullptr, nullptr),
              paramErr);
    EXPECT_EQ(InstallEventHandler(GetWindowEventTarget(front), OkHandler, 0, &kCommandProcess,
                                  nullptr, nullptr),
              paramErr);

    Make(CFSTR("T"), nullptr);
    WindowRef window = GetDialogWindow(sheet);
    EXPECT_EQ(ShowSheetWindow(window, nullptr), errInvalidWindowRef);
    DisposeDialog(sheet);
    EXPECT_EQ(GetDialogWindow(sheet), nullptr);
    EXPECT_EQ(GetWindowEventTarget(window), nullptr);
    EXPECT_EQ(before.Describe(), "");
}

// The event parameter reader as a handler sees it.
OSStatus ParameterProbe(EventHandlerCallRef, EventRef event, void *userData)
{
    auto *results = static_cast<std::vector<OSStatus> *>(userData);
    HICommand command;
    char small[4];
    EventParamType actual = 0;
    ByteCount size = 0;
    results->push_back(GetEventParameter(event, kEventParamDirectObject, typeHICommand, &actual,
                                         sizeof command, &size, &command));
    results->push_back(actual == typeHICommand && size == 14 ? OSStatus(noErr)
                                                             : OSStatus(paramErr));
    results->push_back(GetEventParameter(event, 0x61626364, typeHICommand, nullptr, sizeof command,
                                         nullptr, &command));
    results->push_back(GetEventParameter(event, kEventParamDirectObject, 0x54455854, nullptr,
                                         sizeof command, nullptr, &command));
    results->push_back(GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr,
                                         sizeof small, nullptr, small));
    return noErr;
}

TEST_F(Sheets, EventParameters)
{
    static_assert(sizeof(HICommand) == 14, "HICommand is 14 bytes");
    Make(CFSTR("T"), nullptr);
    std::vector<OSStatus> results;
    ASSERT_EQ(InstallWindowEventHandler(GetDialogWindow(sheet), ParameterProbe, 1, &kCommandProcess,
                                        &results, nullptr),
              noErr);
    EXPECT_EQ(XcodSendCommand(GetWindowEventTarget(GetDialogWindow(sheet)), kHICommandOK), noErr);
    EXPECT_EQ(results, (std::vector<OSStatus>{noErr, noErr, eventParameterNotFoundErr,
                                              errAECoercionFail, paramErr}));
    DisposeDialog(sheet);
}

} // namespace
