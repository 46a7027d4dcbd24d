// Gestalt: the system version and its parts from the machine's setting, and its failures.
#include <CarbonCore/Gestalt.h>

#include <gtest/gtest.h>
#include <testkit.h>

namespace
{

// Each test puts a text into XCOD_SYSTEM_VERSION for the length of one loop turn and asks Gestalt
// again, so the setting has to be read at the call and not kept from an earlier one.
TEST(Gestalt, AnswersTheSystemVersionFromTheSetting)
{
    struct Case {
        const char *setting; // null: unset
        SInt32 sysv, major, minor, bugFix;
    };
    // The hex digits are the version: 0x1068 splits into 10, 6 and 8. Decimal 4176 is 4096 + 80,
    // that is 0x1050, hence 10.5.0.
    const Case cases[] = {
        {nullptr, 0x1070, 10, 7, 0},
        {"0x1040", 0x1040, 10, 4, 0},
        {"0x1068", 0x1068, 10, 6, 8},
        {"4176", 0x1050, 10, 5, 0}, // decimal is read too
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(unset)");
        testkit::EnvSetting version("XCOD_SYSTEM_VERSION", c.setting);
        SInt32 value = -1;
        ASSERT_EQ(Gestalt(gestaltSystemVersion, &value), noErr);
        EXPECT_EQ(value, c.sysv);
        ASSERT_EQ(Gestalt(gestaltSystemVersionMajor, &value), noErr);
        EXPECT_EQ(value, c.major);
        ASSERT_EQ(Gestalt(gestaltSystemVersionMinor, &value), noErr);
        EXPECT_EQ(value, c.minor);
        ASSERT_EQ(Gestalt(gestaltSystemVersionBugFix, &value), noErr);
        EXPECT_EQ(value, c.bugFix);
    }
}

TEST(Gestalt, FailuresLeaveTheResponseAlone)
{
    // The whole text must be a number: "0x1070junk" starts with a good one and is still refused.
    for (const char *setting : {"fail", "ten-seven", "0x1070junk"}) {
        SCOPED_TRACE(setting);
        testkit::EnvSetting version("XCOD_SYSTEM_VERSION", setting);
        SInt32 value = 1234;
        EXPECT_EQ(Gestalt(gestaltSystemVersion, &value), gestaltUndefSelectorErr);
        EXPECT_EQ(value, 1234);
    }
    SInt32 value = 1234;
    EXPECT_EQ(Gestalt(0x71717171 /* 'qqqq' */, &value), gestaltUndefSelectorErr);
    EXPECT_EQ(value, 1234);
    EXPECT_EQ(Gestalt(gestaltSystemVersion, nullptr), paramErr);
}

} // namespace
