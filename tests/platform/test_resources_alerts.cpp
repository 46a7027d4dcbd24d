// Alerts and the beep without a window server: the alert found through the resource chain, its
// one line on standard error, the default answer, the record of shown alerts, and the beep line.
#include <CarbonCore/Files.h>
#include <CarbonCore/Resources.h>
#include <HIToolbox/HIToolbox.h>
#include <XcodDebug/XcodCounters.h>

#include "../../host/ResourceFileWriter.h"

#include <gtest/gtest.h>
#include <testkit.h>

namespace
{

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Each test writes the resources it needs to a file of its own, opens it with Open and then calls
// the alert by ID. The file stays in the resource chain until TearDown, so nothing of it is found
// by the next test.
class Alerts : public ::testing::Test
{
  protected:
    testkit::ScratchDir dir;
    // Keeps this value until a file is really open, which is how TearDown knows whether there is
    // something to close.
    ResFileRefNum file = kResFileNotOpened;

    // Returns void because the ASSERT macros need it. A failed ASSERT leaves this function only,
    // not the test that called it.
    void Open(const std::vector<rsrc::Resource> &resources)
    {
        std::string path = dir / "alerts.rsrc";
        testkit::WriteFile(path, rsrc::WriteResourceFile(resources));
        FSRef ref;
        ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8 *>(path.c_str()), &ref, nullptr),
                  noErr);
        ASSERT_EQ(FSOpenResourceFile(&ref, 0, nullptr, fsRdPerm, &file), noErr);
    }

    void TearDown() override
    {
        if (file != kResFileNotOpened)
            CloseResFile(file);
    }

    // Copies the IDs into a vector, so that a list taken before an alert can be compared with one
    // taken after it.
    static std::vector<SInt16> Shown()
    {
        int count = 0;
        const SInt16 *ids = XcodAlertsShown(&count);
        return std::vector<SInt16>(ids, ids + count);
    }
};

TEST_F(Alerts, StopAlertWritesOneLineAndAnswersTheDefaultButton)
{
    Open({{rsrc::kAlertType, 5000, "", 0, rsrc::AlertData(5000)},
          {rsrc::kItemListType, 5000, "", 0,
           rsrc::ItemListData({{ctrlItem + btnCtrl, "OK"},
                               {statText | itemDisable, "The installer \"cannot\" go on.\r"}})}});
    // The record and the counter belong to the process and may already hold alerts of earlier
    // tests, so the checks below compare with these values and not with zero.
    std::vector<SInt16> shownBefore = Shown();
    long alertsBefore = XcodEventGet(kXcodEventAlerts);
    // Taken after Open, so that the open file is part of the baseline and only what the alert
    // leaves behind would show.
    testkit::LiveCounts before;

    CaptureStderr();
    DialogItemIndex hit = StopAlert(5000, nullptr);
    std::string err = GetCapturedStderr();

    EXPECT_EQ(hit, 1);
    // Items are numbered from 1, a quote inside a text gets a backslash, and the carriage return
    // is written as \x0D to keep the alert on one line. The number after the arrow is the item
    // returned.
    EXPECT_EQ(err, "[stop alert 5000] 1 button \"OK\" | 2 text \"The installer \\\"cannot\\\" go "
                   "on.\\x0D\" -> 1\n");
    EXPECT_EQ(XcodEventGet(kXcodEventAlerts), alertsBefore + 1);
    std::vector<SInt16> shown = Shown();
    ASSERT_EQ(shown.size(), shownBefore.size() + 1);
    EXPECT_EQ(shown.back(), 5000);
    EXPECT_EQ(before.Describe(), "") << "the alert's resources are released again";
}

TEST_F(Alerts, TextsAreDecodedInTheSystemEncoding)
{
    // "Café" in Mac Roman: é is 0x8E.
    Open({{rsrc::kAlertType, 1, "", 0, rsrc::AlertData(2)},
          {rsrc::kItemListType, 2, "", 0, rsrc::ItemListData({{ctrlItem + btnCtrl, "Caf\x8E"}})}});
    // The same resource byte is shown under two encodings in one process, so the setting has to
    // take effect for each alert. Here 0x8E becomes the two UTF-8 bytes C3 A9.
    testkit::EnvSetting encoding("XCOD_SYSTEM_ENCODING", "macroman");
    CaptureStderr();
    EXPECT_EQ(NoteAlert(1, nullptr), 1);
    EXPECT_EQ(GetCapturedStderr(), "[note alert 1] 1 button \"Caf\xC3\xA9\" -> 1\n");

    // Bytes that do not decode (a lead byte without its trail byte) are shown escaped.
    testkit::EnvSetting japanese("XCOD_SYSTEM_ENCODING", "macjapanese");
    CaptureStderr();
    EXPECT_EQ(NoteAlert(1, nullptr), 1);
    EXPECT_EQ(GetCapturedStderr(), "[note alert 1] 1 button \"Caf\\x8E\" -> 1\n");
}

TEST_F(Alerts, TheFirstStageCanMakeItemTwoTheDefault)
{
    // The alert's ID and its list's ID differ: alert 10 names list 11. With 0x0008 in the stage
    // word the answer is item 2; the alerts built without it answer 1.
    Open({{rsrc::kAlertType, 10, "", 0, rsrc::AlertData(11, 0x0008)},
          {rsrc::kItemListType, 11, "", 0,
           rsrc::ItemListData({{ctrlItem + btnCtrl, "OK"}, {ctrlItem + btnCtrl, "Cancel"}})}});
    CaptureStderr();
    EXPECT_EQ(CautionAlert(10, nullptr), 2);
    EXPECT_EQ(GetCapturedStderr(),
              "[caution alert 10] 1 button \"OK\" | 2 button \"Cancel\" -> 2\n");
}

TEST_F(Alerts, TheScriptedUserAnswersInTurn)
{
    // Alert 10 has OK and Cancel, alert 12 OK alone: "cancel" and command IDs pass it by.
    Open({{rsrc::kAlertType, 10, "", 0, rsrc::AlertData(11, 0x0008)},
          {rsrc::kItemListType, 11, "", 0,
           rsrc::ItemListData({{ctrlItem + btnCtrl, "OK"}, {ctrlItem + btnCtrl, "Cancel"}})},
          {rsrc::kAlertType, 12, "", 0, rsrc::AlertData(13, 0)},
          {rsrc::kItemListType, 13, "", 0, rsrc::ItemListData({{ctrlItem + btnCtrl, "OK"}})}});
    // The first "ok" gives 1 although the default of alert 10 is item 2, so the script goes before
    // the default button.
    testkit::EnvSetting script("XCOD_UI_SCRIPT", "ok,cancel,cancel,abcd,ok");
    CaptureStderr();
    EXPECT_EQ(CautionAlert(10, nullptr), 1);
    EXPECT_EQ(CautionAlert(10, nullptr), 2);
    EXPECT_EQ(NoteAlert(12, nullptr), 1) << "takes cancel, abcd and then ok";
    // Ends the capture, which must happen before another one can begin; the text itself is not
    // compared here.
    GetCapturedStderr();
}

TEST_F(Alerts, MissingOrBrokenAlertsShowNothing)
{
    std::string truncatedList = rsrc::ItemListData({{ctrlItem + btnCtrl, "OK"}});
    // One byte less makes the list's only item run past the end of its data.
    truncatedList.resize(truncatedList.size() - 1);
    Open({{rsrc::kAlertType, 1, "", 0, rsrc::AlertData(99)}, // its item list is missing
          {rsrc::kAlertType, 2, "", 0, "short"},             // not an alert record
          {rsrc::kAlertType, 3, "", 0, rsrc::AlertData(30)},
          {rsrc::kItemListType, 30, "", 0, truncatedList}});
    long alertsBefore = XcodEventGet(kXcodEventAlerts);
    testkit::LiveCounts before;

    struct Case {
        SInt16 id;
        const char *what;
    };
    // Alert 4 is in no resource of the file; the other three exist but each fails at a later step.
    for (Case c : {Case{4, "no such alert"}, Case{1, "no item list"}, Case{2, "short alert"},
                   Case{3, "item list cut short"}}) {
        SCOPED_TRACE(c.what);
        CaptureStderr();
        // A failed alert gives -1, which cannot be mistaken for an item number, as those start at
        // 1.
        EXPECT_EQ(StopAlert(c.id, nullptr), -1);
        EXPECT_EQ(GetCapturedStderr(), "");
    }
    // Asked once more because ResError tells of the latest resource call, and the loop ended with
    // alert 3, which is found.
    StopAlert(4, nullptr);
    EXPECT_EQ(ResError(), resNotFound);
    EXPECT_EQ(XcodEventGet(kXcodEventAlerts), alertsBefore);
    EXPECT_EQ(before.Describe(), "");
}

TEST(AlertsWithoutFiles, NoResourceFileMeansNoAlert)
{
    // A precondition: it holds only if the tests before this one have closed their resource files.
    ASSERT_EQ(CurResFile(), kSystemResFile);
    CaptureStderr();
    EXPECT_EQ(StopAlert(5000, nullptr), -1);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(ResError(), resNotFound);
}

TEST(Beep, WritesALineAndCounts)
{
    // Only the difference counts, since the counter runs for the whole process.
    long before = XcodEventGet(kXcodEventBeeps);
    CaptureStderr();
    SysBeep(1);
    SysBeep(30);
    EXPECT_EQ(GetCapturedStderr(), "[beep] SysBeep(1)\n[beep] SysBeep(30)\n");
    EXPECT_EQ(XcodEventGet(kXcodEventBeeps), before + 2);
}

} // namespace
