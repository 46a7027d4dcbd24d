// Dates: absolute time and Gregorian dates in time zones, the machine's zone from TZ, local seconds
// since 1904 to UTC with the daylight-saving rule in force at that time, UTCDateTime records, and
// zone files out of reach.
#include <CarbonCore/DateTimeUtils.h>
#include <CarbonCore/MacErrors.h>
#include <CoreFoundation/CoreFoundation.h>
#include <XcodDebug/XcodSysCalls.h>

#include <gtest/gtest.h>
#include <testkit.h>

#include <cerrno>
#include <cstring>
#include <cstddef>
#include <ctime>
#include <string>
#include <unistd.h>

namespace
{

// Checks conversions between local seconds since 1904, UTCDateTime records and CFAbsoluteTime,
// which counts from the start of 2001 in GMT. Wall1904 turns calendar fields into a local stamp,
// and LocalToUTCThroughCF converts that stamp by way of Gregorian fields, so its answer can be
// held against ConvertLocalTimeToUTC. The machine's zone is shared state read from TZ, so a test
// sets or clears TZ before it converts through that zone. Created and copied zones are released by
// the test that got them.
static_assert(sizeof(UTCDateTime) == 8, "UTCDateTime is 8 bytes");
static_assert(offsetof(UTCDateTime, lowSeconds) == 2, "2-byte packing");
static_assert(offsetof(UTCDateTime, fraction) == 6, "2-byte packing");

// Seconds since 1904 of a wall-clock date taken as is (no zone).
UInt32 Wall1904(int year, int month, int day, int hour, int minute)
{
    // A null zone applies no offset, so 1 January 2001 00:00 has absolute time 0 and gives
    // 3061152000. The result must fit in 32 bits, which run out in February 2040.
    CFGregorianDate g = {year,
                         static_cast<SInt8>(month),
                         static_cast<SInt8>(day),
                         static_cast<SInt8>(hour),
                         static_cast<SInt8>(minute),
                         0};
    return static_cast<UInt32>(CFGregorianDateGetAbsoluteTime(g, nullptr) +
                               kCFAbsoluteTimeIntervalSince1904);
}

// The installer's conversion of a local stamp date, made of the calls it uses.
UInt32 LocalToUTCThroughCF(UInt32 local)
{
    UTCDateTime in = {0, local, 0};
    CFAbsoluteTime at;
    if (UCConvertUTCDateTimeToCFAbsoluteTime(&in, &at) != noErr)
        return 0;
    // The null zone gives back the wall-clock fields unchanged; reading them again in the system
    // zone subtracts the offset in force on that date. For Berlin in July, 12:00 stays 12:00 here
    // and becomes 10:00 UTC below.
    CFGregorianDate fields = CFAbsoluteTimeGetGregorianDate(at, nullptr);
    CFTimeZoneRef zone = CFTimeZoneCopySystem();
    CFAbsoluteTime utc = CFGregorianDateGetAbsoluteTime(fields, zone);
    CFRelease(zone);
    UTCDateTime out;
    // Zero stands for failure in this helper; no row of the table expects it as an answer.
    if (UCConvertCFAbsoluteTimeToUTCDateTime(utc, &out) != noErr)
        return 0;
    return out.lowSeconds;
}

TEST(CFDates, LocalToUTCFollowsTheZoneAndItsDaylightSavingRule)
{
    testkit::LiveCounts before;
    struct Case {
        const char *zone;
        int year, month, day, hour;
        long offsetHours; // local minus UTC
    } cases[] = {
        {"Asia/Tokyo", 2020, 1, 15, 12, 9},      {"Asia/Tokyo", 2020, 7, 15, 12, 9},
        {"Europe/Berlin", 2020, 1, 15, 12, 1},   {"Europe/Berlin", 2020, 7, 15, 12, 2},
        {"Europe/Berlin", 1975, 7, 15, 12, 1}, // no summer time in Germany that year
        {"Europe/Berlin", 2039, 7, 15, 12, 2}, // past the 32-bit time_t range
        {"America/New_York", 2012, 3, 1, 3, -5}, {"UTC", 2012, 3, 1, 3, 0},
    };
    for (const Case &c : cases) {
        std::string row =
            std::string(c.zone) + " " + std::to_string(c.year) + "-" + std::to_string(c.month);
        SCOPED_TRACE(row);
        // The setting must be in place before the conversions, which look up the zone, and it ends
        // with the iteration so that rows do not mix.
        testkit::EnvSetting tz("TZ", c.zone);
        UInt32 local = Wall1904(c.year, c.month, c.day, c.hour, 0);
        // UTC is local minus the offset, so a negative offset adds: New York at 03:00 with -5
        // gives 08:00 UTC.
        UInt32 expected = static_cast<UInt32>(local - c.offsetHours * 3600);
        UInt32 utc = 0;
        ASSERT_EQ(ConvertLocalTimeToUTC(local, &utc), noErr);
        EXPECT_EQ(utc, expected);
        EXPECT_EQ(LocalToUTCThroughCF(local), expected);
        UInt32 back = 0;
        ASSERT_EQ(ConvertUTCToLocalTime(utc, &back), noErr);
        EXPECT_EQ(back, local);
        CFTimeZoneRef zone = CFTimeZoneCopySystem();
        CFStringRef name = CFTimeZoneGetName(zone);
        char text[64];
        ASSERT_TRUE(CFStringGetCString(name, text, sizeof text, kCFStringEncodingUTF8));
        EXPECT_STREQ(text, c.zone);
        // The zone function takes absolute time, so the 1904 count is first moved to the 2001
        // epoch. The name got above belongs to the zone, which is why the zone is released only
        // after its last use.
        EXPECT_EQ(CFTimeZoneGetSecondsFromGMT(zone, utc - kCFAbsoluteTimeIntervalSince1904),
                  c.offsetHours * 3600.0);
        CFRelease(zone);
    }
    EXPECT_EQ(ConvertLocalTimeToUTC(0, nullptr), paramErr);
    EXPECT_EQ(before.Describe(), "");
}

// The machine's zone files are looked at through the call table: a zone whose file cannot be
// reached is no zone, and a machine whose zone link cannot be read keeps GMT.
TEST(CFDates, ZoneFilesOutOfReach)
{
    testkit::EnvSetting tz("TZ", "Asia/Tokyo");
    CFRelease(CFTimeZoneCopySystem()); // a zone of its own: what was kept without TZ goes
    testkit::EnvSetting unset("TZ", nullptr);
    ASSERT_EQ(XcodSysFailNth("readlinkat", 1, EIO), 0);
    CFTimeZoneRef system = CFTimeZoneCopySystem();
    EXPECT_EQ(XcodSysFailClear(), 0) << "the zone link was read";
    char name[64];
    ASSERT_TRUE(
        CFStringGetCString(CFTimeZoneGetName(system), name, sizeof name, kCFStringEncodingUTF8));
    EXPECT_STREQ(name, "GMT");
    CFRelease(system);

    ASSERT_EQ(XcodSysFailNth("faccessat", 1, EACCES), 0);
    EXPECT_EQ(CFTimeZoneCreateWithName(nullptr, CFSTR("Europe/Berlin"), true), nullptr);
    EXPECT_EQ(XcodSysFailClear(), 0) << "the zone file was looked at";
    CFTimeZoneRef berlin = CFTimeZoneCreateWithName(nullptr, CFSTR("Europe/Berlin"), true);
    ASSERT_NE(berlin, nullptr);
    CFRelease(berlin);
}

// The machine's zone is kept while TZ keeps its value: the zone link is read once (a failed
// read is not kept), conversions do not look at the zone's file again, and a new value of TZ,
// even one changed back, or libc set up for another zone by other code, is taken at the next
// call.
TEST(CFDates, TheMachinesZoneIsKeptWhileTZKeepsItsValue)
{
    char link[4096];
    ssize_t n = readlink("/etc/localtime", link, sizeof link - 1);
    std::string linked = "GMT";
    if (n > 0 && std::strstr(std::string(link, (size_t)n).c_str(), "zoneinfo/") != nullptr) {
        std::string target(link, (size_t)n);
        linked = target.substr(target.find("zoneinfo/") + 9);
    }
    auto systemName = [] {
        CFTimeZoneRef zone = CFTimeZoneCopySystem();
        char name[256] = "";
        CFStringGetCString(CFTimeZoneGetName(zone), name, sizeof name, kCFStringEncodingUTF8);
        CFRelease(zone);
        return std::string(name);
    };
    const UInt32 summer = Wall1904(2020, 7, 15, 12, 0);
    auto utcOf = [](UInt32 local) {
        UInt32 utc = 0;
        EXPECT_EQ(ConvertLocalTimeToUTC(local, &utc), noErr);
        return utc;
    };
    testkit::EnvSetting tz("TZ", "Europe/Berlin");
    EXPECT_EQ(systemName(), "Europe/Berlin");
    EXPECT_EQ(utcOf(summer), summer - 2 * 3600);

    testkit::EnvSetting unset("TZ", nullptr);
    unsigned long links = XcodSysCallCount("readlinkat");
    ASSERT_EQ(XcodSysFailNth("readlinkat", 1, EIO), 0);
    EXPECT_EQ(systemName(), "GMT");
    EXPECT_EQ(XcodSysFailClear(), 0);
    EXPECT_EQ(systemName(), linked) << "read again";
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(systemName(), linked);
        EXPECT_EQ(LocalToUTCThroughCF(summer), utcOf(summer));
    }
    EXPECT_EQ(XcodSysCallCount("readlinkat") - links, 2u) << "the failed read and one more";

    {
        testkit::EnvSetting tokyo("TZ", "Asia/Tokyo");
        EXPECT_EQ(systemName(), "Asia/Tokyo");
        EXPECT_EQ(utcOf(summer), summer - 9 * 3600);
        EXPECT_EQ(LocalToUTCThroughCF(summer), summer - 9 * 3600);
    }
    links = XcodSysCallCount("readlinkat");
    EXPECT_EQ(systemName(), linked);
    EXPECT_EQ(XcodSysCallCount("readlinkat") - links, 1u) << "TZ changed since";
    struct tm fields; // the machine's own offset then, as libc gives it
    time_t at = (time_t)((SInt64)summer - 2082844800LL);
    tzset();
    localtime_r(&at, &fields);
    EXPECT_EQ(utcOf(summer), summer - (UInt32)fields.tm_gmtoff);
    // Other code that sets libc up for another zone and puts TZ back behind the layer's back.
    {
        testkit::EnvSetting other("TZ", "Asia/Tokyo");
        tzset();
    }
    EXPECT_EQ(utcOf(summer), summer - (UInt32)fields.tm_gmtoff);
}

TEST(CFDates, ResultsOutsideTheRecordAreErrors)
{
    testkit::EnvSetting tz("TZ", "Asia/Tokyo");
    UInt32 utc = 123;
    // Local midnight of 1 January 1904 in Tokyo was before the epoch in UTC.
    EXPECT_EQ(ConvertLocalTimeToUTC(0, &utc), kUTCUnderflowErr);
    UTCDateTime record;
    // One second before the 1904 epoch would need a count of -1, which the unsigned record cannot
    // hold.
    EXPECT_EQ(UCConvertCFAbsoluteTimeToUTCDateTime(-kCFAbsoluteTimeIntervalSince1904 - 1, &record),
              kUTCUnderflowErr);
    // highSeconds and lowSeconds together hold 48 bits, about 2.81e14 seconds, so 3e14 is too
    // large.
    EXPECT_EQ(UCConvertCFAbsoluteTimeToUTCDateTime(3e14, &record), kUTCOverflowErr);
}

TEST(CFDates, UTCDateTimeAndAbsoluteTime)
{
    struct Case {
        // highSeconds counts units of 2^32 seconds and fraction counts 1/65536 of a second: {1, 5,
        // 0x4000} is 4294967296 + 5 + 0.25.
        UTCDateTime record;
        CFAbsoluteTime at;
    } cases[] = {
        {{0, 0, 0}, -kCFAbsoluteTimeIntervalSince1904},
        {{0, 3061152000u, 0}, 0.0},
        {{0, 0x4F3AFDB0, 0x8000}, 0x4F3AFDB0 - kCFAbsoluteTimeIntervalSince1904 + 0.5},
        {{1, 5, 0x4000}, 4294967301.0 - kCFAbsoluteTimeIntervalSince1904 + 0.25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.record.highSeconds) + ":" +
                     std::to_string(c.record.lowSeconds) + "." + std::to_string(c.record.fraction));
        // Starts at a value no row expects, so that a call that writes nothing is noticed even
        // where the answer is 0.
        CFAbsoluteTime at = 1;
        ASSERT_EQ(UCConvertUTCDateTimeToCFAbsoluteTime(&c.record, &at), noErr);
        EXPECT_EQ(at, c.at);
        UTCDateTime back = {9, 9, 9};
        ASSERT_EQ(UCConvertCFAbsoluteTimeToUTCDateTime(at, &back), noErr);
        // Packed fields are copied out before they are compared.
        UInt32 high = back.highSeconds, low = back.lowSeconds, fraction = back.fraction;
        UInt32 wantHigh = c.record.highSeconds, wantLow = c.record.lowSeconds,
               wantFraction = c.record.fraction;
        EXPECT_EQ(high, wantHigh);
        EXPECT_EQ(low, wantLow);
        EXPECT_EQ(fraction, wantFraction);
    }
    EXPECT_EQ(UCConvertUTCDateTimeToCFAbsoluteTime(nullptr, nullptr), paramErr);
}

TEST(CFDates, GregorianDatesInZones)
{
    testkit::LiveCounts before;
    CFGregorianDate g = CFAbsoluteTimeGetGregorianDate(0.5, nullptr);
    EXPECT_EQ(g.year, 2001);
    EXPECT_EQ(g.month, 1);
    EXPECT_EQ(g.day, 1);
    EXPECT_EQ(g.hour, 0);
    EXPECT_EQ(g.second, 0.5);

    CFStringRef name = CFStringCreateWithCString(nullptr, "Europe/Berlin", kCFStringEncodingUTF8);
    CFTimeZoneRef berlin = CFTimeZoneCreateWithName(nullptr, name, true);
    CFRelease(name);
    ASSERT_NE(berlin, nullptr);
    // Summer: 14:05:09 in Berlin is 12:05:09 GMT; the zone is given, TZ is not consulted.
    testkit::EnvSetting tz("TZ", "Asia/Tokyo");
    CFGregorianDate summer = {2021, 7, 1, 14, 5, 9.0};
    CFAbsoluteTime at = CFGregorianDateGetAbsoluteTime(summer, berlin);
    CFGregorianDate gmt = CFAbsoluteTimeGetGregorianDate(at, nullptr);
    EXPECT_EQ(gmt.hour, 12);
    EXPECT_EQ(gmt.minute, 5);
    CFGregorianDate back = CFAbsoluteTimeGetGregorianDate(at, berlin);
    EXPECT_EQ(back.hour, 14);
    EXPECT_TRUE(CFTimeZoneIsDaylightSavingTime(berlin, at));
    CFTimeZoneRef tokyo = CFTimeZoneCopySystem();
    EXPECT_EQ(CFAbsoluteTimeGetGregorianDate(at, tokyo).hour, 21);

    CFTimeZoneRef fixed = CFTimeZoneCreateWithTimeIntervalFromGMT(nullptr, -3600 * 5);
    EXPECT_EQ(CFAbsoluteTimeGetGregorianDate(at, fixed).hour, 7);
    EXPECT_EQ(CFTimeZoneCreateWithName(nullptr, CFSTR("No/Such_Zone"), false), nullptr);
    EXPECT_TRUE(CFGregorianDateIsValid(summer, kCFGregorianAllUnits));
    CFGregorianDate feb30 = {2021, 2, 30, 0, 0, 0};
    EXPECT_FALSE(CFGregorianDateIsValid(feb30, kCFGregorianAllUnits));
    EXPECT_EQ(CFAbsoluteTimeGetDayOfWeek(0, nullptr), 1); // 1 January 2001 was a Monday
    CFRelease(fixed);
    CFRelease(tokyo);
    CFRelease(berlin);
    EXPECT_EQ(before.Describe(), "");
}

TEST(CFDates, CurrentTimeAgreesWithTheClock)
{
    CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
    // time() counts from 1970, so the distance to 2001 is taken off. It also drops fractions, and
    // the clock moves between the calls, hence the margin of two seconds.
    double fromClock = static_cast<double>(time(nullptr)) - kCFAbsoluteTimeIntervalSince1970;
    EXPECT_NEAR(now, fromClock, 2.0);
    UTCDateTime record;
    ASSERT_EQ(GetUTCDateTime(&record, 0), noErr);
    // highSeconds stays 0 until February 2040, so lowSeconds alone carries the count here.
    EXPECT_NEAR(static_cast<double>(record.lowSeconds),
                fromClock + kCFAbsoluteTimeIntervalSince1904, 2.0);
}

} // namespace
