// Headless sheets and Carbon events: a standard sheet shown on the front window, its one line,
// the modal loop answered by the headless user (the default button, or XCOD_UI_SCRIPT), a loop
// that nobody ends waiting in a child process, events made and sent by their creator, handlers and
// where unhandled commands go, and the calls' refusals.
#include <CoreFoundation/CoreFoundation.h>
#include <HIToolbox/HIToolbox.h>
#include <XcodDebug/XcodCounters.h>

#include <gtest/gtest.h>
#include <testkit.h>
#include <waiter.h>

namespace
{

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Passed with a count of 1 wherever a handler wants command events, and so one event type for all
// of those handlers.
const EventTypeSpec kCommandProcess = {kEventClassCommand, kEventCommandProcess};

// What OkHandler keeps between calls. The handler gets its address as user data, so it must live
// as long as the handler is installed.
struct Seen {
    int calls = 0;
    UInt32 lastCommand = 0;
    WindowRef quitWindow = nullptr; // quit this window's loop on OK
};

// Quits the loop of seen->quitWindow on OK, passes everything else on.
OSStatus OkHandler(EventHandlerCallRef, EventRef event, void *userData)
{
    Seen *seen = static_cast<Seen *>(userData);
    // Counted before any check, so that calls with an event the handler cannot use are seen as
    // well.
    ++seen->calls;
    HICommand command;
    // Other events, and commands without a readable HICommand, go on to the next handler and leave
    // lastCommand as it was.
    if (GetEventClass(event) != kEventClassCommand || GetEventKind(event) != kEventCommandProcess ||
        GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command,
                          nullptr, &command) != noErr)
        return eventNotHandledErr;
    // Noted before the decision below, so a command that is passed on is recorded too.
    seen->lastCommand = command.commandID;
    // With no window to quit, even OK is passed on. Tests use this to watch commands without
    // ending a loop.
    if (command.commandID != kHICommandOK || seen->quitWindow == nullptr)
        return eventNotHandledErr;
    // A successful quit gives noErr, which also marks the event as handled, so it travels no
    // further.
    return QuitAppModalLoopForWindow(seen->quitWindow);
}

// Each test makes its sheet with Make, disposes of it itself and can then compare the live counts
// with those from its start.
class Sheets : public ::testing::Test
{
  protected:
    testkit::LiveCounts before;
    DialogRef sheet = nullptr;

    void Make(CFStringRef error, CFStringRef explanation)
    {
        // The front window is the notify target: commands that no handler on the sheet takes go
        // there. A second call overwrites `sheet`, so the earlier one has to be disposed of first.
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
    // Lets OkHandler end the loop below; without it the call to RunAppModalLoopForWindow would not
    // return.
    seen.quitWindow = window;
    EventHandlerRef handler = nullptr;
    // Installed before the loop runs, since the headless user answers inside it.
    ASSERT_EQ(InstallWindowEventHandler(window, NewEventHandlerUPP(OkHandler), 1, &kCommandProcess,
                                        &seen, &handler),
              noErr);
    EXPECT_EQ(before.Changed()["eventHandlers"], 1);
    EXPECT_EQ(before.Changed()["dialogs"], 1);

    long sheets = XcodEventGet(kXcodEventSheets);
    CaptureStderr();
    EXPECT_EQ(ShowSheetWindow(window, FrontNonFloatingWindow()), noErr);
    // Quotes are escaped and the line feed is written as \x0A, so the whole sheet stays on one
    // line; the button's name follows in brackets.
    EXPECT_EQ(GetCapturedStderr(),
              "[note sheet] \"Installation stopped\" | \"Quit the \\\"Ormel\\\" "
              "utility first.\\x0AThen retry.\" [OK]\n");
    EXPECT_EQ(XcodEventGet(kXcodEventSheets), sheets + 1);

    // With no script set, the headless user presses the default button. That sends the OK command
    // to the sheet, OkHandler quits the loop, and the loop returns after one call of the handler.
    EXPECT_EQ(RunAppModalLoopForWindow(window), noErr);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.lastCommand, UInt32(kHICommandOK));
    EXPECT_EQ(QuitAppModalLoopForWindow(window), paramErr) << "the loop is over";
    EXPECT_EQ(HideSheetWindow(window), noErr);
    // A sheet can be hidden once; after that it is no longer a shown sheet.
    EXPECT_EQ(HideSheetWindow(window), errWindowNotFound);
    EXPECT_EQ(RemoveEventHandler(handler), noErr);
    EXPECT_EQ(RemoveEventHandler(handler), paramErr);
    // The dialog is counted as live until here, even though it is hidden and its loop is over.
    DisposeDialog(sheet);
    EXPECT_EQ(before.Describe(), "");
}

// Records every command and quits on OK.
struct Recorder {
    std::vector<UInt32> commands;
    // Must be set before the loop runs, as the handler quits the loop of this window.
    WindowRef window = nullptr;
};

// Makes no check of class or kind as OkHandler does, because it is installed for command events
// alone.
OSStatus RecordingHandler(EventHandlerCallRef, EventRef event, void *userData)
{
    auto *recorder = static_cast<Recorder *>(userData);
    HICommand command;
    if (GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command,
                          nullptr, &command) != noErr)
        return eventNotHandledErr;
    // Stored before the answer is chosen, so the OK that ends the loop is the last entry.
    recorder->commands.push_back(command.commandID);
    return command.commandID == kHICommandOK ? QuitAppModalLoopForWindow(recorder->window)
                                             : OSStatus(eventNotHandledErr);
}

TEST_F(Sheets, TheScriptedUserActsInTurnAcrossSheets)
{
    // One script for the process: the first sheet takes entries until it is quit, the second
    // goes on from there. Entries that are no action are skipped with a line.
    testkit::EnvSetting script("XCOD_UI_SCRIPT", "cancel,abcd,bogus, ok,quit,ok  ");
    std::vector<std::vector<UInt32>> seen;
    CaptureStderr();
    for (int i = 0; i < 2; i++) {
        Make(CFSTR("T"), nullptr);
        Recorder recorder;
        recorder.window = GetDialogWindow(sheet);
        // The handler's reference is not asked for: the handler goes when the sheet is disposed
        // of, which happens before this round's recorder goes out of scope.
        ASSERT_EQ(InstallWindowEventHandler(recorder.window, RecordingHandler, 1, &kCommandProcess,
                                            &recorder, nullptr),
                  noErr);
        ASSERT_EQ(ShowSheetWindow(recorder.window, FrontNonFloatingWindow()), noErr);
        EXPECT_EQ(RunAppModalLoopForWindow(recorder.window), noErr);
        // Copied out, as the recorder lasts for one round only.
        seen.push_back(recorder.commands);
        DisposeDialog(sheet);
    }
    std::string err = GetCapturedStderr();
    // A four-character entry becomes a command ID of its character codes, the first in the highest
    // byte: abcd gives 0x61626364, and quit gives 0x71756974 for the second sheet.
    EXPECT_EQ(seen[0], (std::vector<UInt32>{kHICommandCancel, 0x61626364, kHICommandOK}));
    EXPECT_EQ(seen[1], (std::vector<UInt32>{0x71756974, kHICommandOK}));
    // Searched for and not compared as a whole, because the captured text also holds the lines of
    // both sheets.
    EXPECT_NE(err.find("\"bogus\" is not ok, cancel or a four-character command"),
              std::string::npos)
        << err;
    EXPECT_EQ(before.Describe(), "");
}

TEST_F(Sheets, ALoopThatNobodyEndsKeepsWaiting)
{
    // The default button, or a script that runs out, and a handler that never quits the loop.
    for (const char *row : {static_cast<const char *>(nullptr), "cancel", "cancel,ok"}) {
        SCOPED_TRACE(row != nullptr ? row : "(unset)");
        testkit::EnvSetting script("XCOD_UI_SCRIPT", row);
        // The body runs in a child process, so the endless wait cannot hold up this test, and the
        // sheet it makes never reaches the fixture's own `sheet`.
        waiter::Outcome outcome = waiter::RunAndWatch([&] {
            Make(CFSTR("T"), nullptr);
            WindowRef window = GetDialogWindow(sheet);
            // quitWindow stays null, so OkHandler passes on every command, OK included.
            Seen seen; // never quits
            InstallWindowEventHandler(window, OkHandler, 1, &kCommandProcess, &seen, nullptr);
            ShowSheetWindow(window, FrontNonFloatingWindow());
            OSStatus err = RunAppModalLoopForWindow(window);
            // Reached only if the loop ends; the check below looks for this word in the child's
            // output.
            fprintf(stderr, "returned %d\n", static_cast<int>(err));
        });
        // Waiting alone would not show where the child stopped, so its output must also lack the
        // line after the loop and hold the loop's own message.
        EXPECT_TRUE(outcome.waiting) << outcome.err;
        EXPECT_EQ(outcome.err.find("returned"), std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find("[modal loop] waiting for the user"), std::string::npos);
    }
}

TEST_F(Sheets, CommandsGoFromTheSheetToItsNotifyTarget)
{
    Make(CFSTR("Title"), CFSTR("Text"));
    WindowRef window = GetDialogWindow(sheet);
    // One record for each window, to tell which of the two handlers was reached.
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
    // The same function as above but registered for the status kind, so only the event type can
    // keep it from being called.
    ASSERT_EQ(InstallWindowEventHandler(window, OkHandler, 1, &status, &other, &c), noErr);
    // The other two handlers do run here, but neither has a window to quit, so the command has no
    // further effect.
    XcodSendCommand(GetWindowEventTarget(window), kHICommandOK);
    EXPECT_EQ(other.calls, 0);

    // The front window outlives the sheet, so its handler has to be removed by hand, also because
    // its record is a local of this test.
    RemoveEventHandler(b);
    DisposeDialog(sheet);
    // Disposing of the sheet removed its handlers; the old reference is recognised as gone and
    // refused.
    EXPECT_EQ(RemoveEventHandler(a), paramErr) << "went with the sheet";
    EXPECT_EQ(before.Describe(), "");
}

TEST_F(Sheets, RefusedCalls)
{
    // Not null on purpose, so that the check below proves that the refused call cleared it. The
    // value is never used as a dialog.
    DialogRef none = reinterpret_cast<DialogRef>(1);
    EXPECT_EQ(CreateStandardSheet(kAlertNoteAlert, nullptr, CFSTR("x"), nullptr, nullptr, &none),
              paramErr);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(before.Describe(), "") << "nothing made for a refused sheet";

    WindowRef front = FrontNonFloatingWindow();
    ASSERT_NE(front, nullptr);
    EXPECT_EQ(FrontNonFloatingWindow(), front);
    // A real window, but one that CreateStandardSheet did not make.
    EXPECT_EQ(ShowSheetWindow(front, front), errInvalidWindowRef) << "not a sheet";
    // No modal loop is running for this window, so there is none to quit.
    EXPECT_EQ(QuitAppModalLoopForWindow(front), paramErr);
    EXPECT_EQ(InstallEventHandler(nullptr, OkHandler, 1, &kCommandProcess, nullptr, nullptr),
              paramErr);
    // The target and handler are fine here; only the count of zero event types is refused.
    EXPECT_EQ(InstallEventHandler(GetWindowEventTarget(front), OkHandler, 0, &kCommandProcess,
                                  nullptr, nullptr),
              paramErr);

    Make(CFSTR("T"), nullptr);
    WindowRef window = GetDialogWindow(sheet);
    // The sheet is valid this time, but there is no window to show it on.
    EXPECT_EQ(ShowSheetWindow(window, nullptr), errInvalidWindowRef);
    DisposeDialog(sheet);
    // References to a sheet that has been disposed of are looked up and not followed, so these
    // calls answer null.
    EXPECT_EQ(GetDialogWindow(sheet), nullptr);
    EXPECT_EQ(GetWindowEventTarget(window), nullptr);
    EXPECT_EQ(before.Describe(), "");
}

// The event parameter reader as a handler sees it.
OSStatus ParameterProbe(EventHandlerCallRef, EventRef event, void *userData)
{
    auto *results = static_cast<std::vector<OSStatus> *>(userData);
    HICommand command;
    // Four bytes, too few for a command; used for the last read.
    char small[4];
    EventParamType actual = 0;
    ByteCount size = 0;
    // The plain case: the whole command is read, and its type and size are asked for too.
    results->push_back(GetEventParameter(event, kEventParamDirectObject, typeHICommand, &actual,
                                         sizeof command, &size, &command));
    // Turns the check of type and size into a status, so that the test can compare one vector for
    // all results.
    results->push_back(actual == typeHICommand && size == 14 ? OSStatus(noErr)
                                                             : OSStatus(paramErr));
    // A parameter name the event does not carry.
    results->push_back(GetEventParameter(event, 0x61626364, typeHICommand, nullptr, sizeof command,
                                         nullptr, &command));
    // The parameter is there, but a command cannot be had as this type.
    results->push_back(GetEventParameter(event, kEventParamDirectObject, 0x54455854, nullptr,
                                         sizeof command, nullptr, &command));
    // Right name and type, but the buffer is smaller than the 14 bytes of the command.
    results->push_back(GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr,
                                         sizeof small, nullptr, small));
    // Marks the command as handled, which is why XcodSendCommand returns noErr in the test.
    return noErr;
}

TEST_F(Sheets, EventParameters)
{
    // The probe compares with a plain 14. Padding to a multiple of four would make the structure
    // 16 bytes and fail that comparison.
    static_assert(sizeof(HICommand) == 14, "HICommand is 14 bytes");
    Make(CFSTR("T"), nullptr);
    std::vector<OSStatus> results;
    ASSERT_EQ(InstallWindowEventHandler(GetDialogWindow(sheet), ParameterProbe, 1, &kCommandProcess,
                                        &results, nullptr),
              noErr);
    // The sheet needs neither to be shown nor to run a loop: the command goes straight to its
    // event target.
    EXPECT_EQ(XcodSendCommand(GetWindowEventTarget(GetDialogWindow(sheet)), kHICommandOK), noErr);
    // In the order of the probe's reads: success, matching type and size, name not found, wrong
    // type, buffer too small.
    EXPECT_EQ(results, (std::vector<OSStatus>{noErr, noErr, eventParameterNotFoundErr,
                                              errAECoercionFail, paramErr}));
    DisposeDialog(sheet);
}

// A handler that answers with the 'TEST' parameter it finds, as an OSStatus.
OSStatus AnswerWithParameter(EventHandlerCallRef, EventRef event, void *)
{
    SInt32 value = 0;
    // The wildcard takes the parameter whatever its type, so the handler need not know the one the
    // sender gave.
    if (GetEventParameter(event, 0x54455354, typeWildCard, nullptr, sizeof value, nullptr,
                          &value) != noErr)
        return eventNotHandledErr;
    // The value becomes the handler's result, so a sender that gets 1234 back knows that both the
    // parameter and the answer came through unchanged.
    return value;
}

TEST_F(Sheets, EventsMadeAndSentByTheirCreator)
{
    const EventTypeSpec custom = {0x78636F64, 7}; // 'xcod' / 7
    WindowRef front = FrontNonFloatingWindow();
    EventHandlerRef handler = nullptr;
    // Installed on the front window itself, so this test needs no sheet.
    ASSERT_EQ(InstallWindowEventHandler(front, AnswerWithParameter, 1, &custom, nullptr, &handler),
              noErr);
    // Class and kind must both match for the handler to be called: the last two rows each change
    // one of them, and the parameter alone does not help.
    const struct {
        UInt32 eventClass, kind;
        bool withParameter;
        OSStatus result;
    } rows[] = {
        {0x78636F64, 7, true, 1234},                // taken by the handler
        {0x78636F64, 7, false, eventNotHandledErr}, // the handler passes it on
        {0x78636F64, 8, true, eventNotHandledErr},  // another kind reaches no handler
        {kEventClassCommand, 7, true, eventNotHandledErr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.kind);
        EventRef event = nullptr;
        ASSERT_EQ(CreateEvent(nullptr, row.eventClass, row.kind, 0, kEventAttributeNone, &event),
                  noErr);
        EXPECT_EQ(GetEventClass(event), row.eventClass);
        EXPECT_EQ(GetEventKind(event), row.kind);
        SInt32 value = 1234;
        // Without the parameter the handler is still called, but finds nothing to answer with.
        if (row.withParameter) {
            ASSERT_EQ(SetEventParameter(event, 0x54455354, 0x6C6F6E67, sizeof value, &value),
                      noErr);
        }
        EXPECT_EQ(SendEventToEventTarget(event, GetWindowEventTarget(front)), row.result);
        // Exactly one event is alive in each round, so sending does not release it and the round
        // before has released its own.
        EXPECT_EQ(before.Changed()["events"], 1);
        // The creator still owns the event after sending it.
        ReleaseEvent(event);
    }

    // A replaced parameter keeps its new type and bytes; a retained event outlives one release.
    EventRef event = nullptr;
    ASSERT_EQ(CreateEvent(nullptr, 1, 2, 0, 0, &event), noErr);
    UInt16 small = 7;
    UInt32 large = 0x01020304, read = 0;
    EventParamType type = 0;
    ByteCount size = 0;
    // Two bytes under name 1, which the next call replaces with four bytes of another type.
    ASSERT_EQ(SetEventParameter(event, 1, 0x73686F72, sizeof small, &small), noErr);
    ASSERT_EQ(SetEventParameter(event, 1, 0x6D61676E, sizeof large, &large), noErr);
    // The first type is gone with its bytes; the old value is not kept beside the new one.
    EXPECT_EQ(GetEventParameter(event, 1, 0x73686F72, nullptr, sizeof read, nullptr, &read),
              errAECoercionFail);
    EXPECT_EQ(GetEventParameter(event, 1, 0x6D61676E, &type, sizeof read, &size, &read), noErr);
    EXPECT_EQ(read, large);
    EXPECT_EQ(type, UInt32(0x6D61676E));
    EXPECT_EQ(size, sizeof large);
    // Four bytes are promised but no data is given.
    EXPECT_EQ(SetEventParameter(event, 2, 1, 4, nullptr), paramErr);
    // Returns the event it was given and adds one owner, so two releases are now due.
    EXPECT_EQ(RetainEvent(event), event);
    ReleaseEvent(event);
    EXPECT_EQ(GetEventKind(event), UInt32(2)) << "still alive after one of two releases";
    ReleaseEvent(event);
    EXPECT_EQ(CreateEvent(nullptr, 1, 2, 0, 0, nullptr), paramErr);
    EXPECT_EQ(SendEventToEventTarget(nullptr, GetWindowEventTarget(front)), paramErr);
    // The front window stays, so its handler would otherwise show up in the live counts checked
    // next.
    EXPECT_EQ(RemoveEventHandler(handler), noErr);
    EXPECT_EQ(before.Describe(), "");
}

} // namespace
