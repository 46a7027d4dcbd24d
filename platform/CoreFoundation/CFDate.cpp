// Absolute time, CFDate objects and Gregorian calendar dates in a time zone (null: GMT).
#define _FILE_OFFSET_BITS 64
// glibc accepts 64-bit time_t on 32-bit targets only together with 64-bit file offsets, and both
// macros must be set before the first system header is read.
#define _TIME_BITS 64

#include "CFInternal.h"

#include <cmath>
#include <ctime>

// Converts between seconds counted from 1 January 2001 GMT and calendar fields, and wraps such a
// count in a CF object that can be compared and hashed. Both conversions pass through Unix seconds
// and struct tm, with kCFAbsoluteTimeIntervalSince1970 as the offset between the two counts. A
// null zone uses the C library's GMT calls, and other zones go to the time-zone helpers. Those
// calls work in whole seconds, so the fraction is split off before and added back after.
struct XcodCFDate : XcodCFObject {
    XcodCFDate() : XcodCFObject(kXcodCFTypeDate) {}
    CFAbsoluteTime at = 0;
};

namespace
{

Boolean dateEqual(CFTypeRef a, CFTypeRef b)
{
    return static_cast<const XcodCFDate *>(a)->at == static_cast<const XcodCFDate *>(b)->at;
}

CFHashCode dateHash(CFTypeRef cf)
{
    // Drops the fraction: 10.2 and 10.9 both hash to 10, and dateEqual tells them apart.
    return static_cast<CFHashCode>(static_cast<SInt64>(static_cast<const XcodCFDate *>(cf)->at));
}

std::string dateDescribe(CFTypeRef cf)
{
    // The null zone gives GMT, which the Z suffix in the text relies on. Time 0 reads
    // 2001-01-01T00:00:00Z.
    CFGregorianDate g =
        CFAbsoluteTimeGetGregorianDate(static_cast<const XcodCFDate *>(cf)->at, nullptr);
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", static_cast<int>(g.year),
             g.month, g.day, g.hour, g.minute, static_cast<int>(g.second));
    return buffer;
}

bool isLeap(SInt32 year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

} // namespace

const XcodCFClass kXcodCFDateClass = {"CFDate", dateEqual, dateHash, dateDescribe};

CFAbsoluteTime CFAbsoluteTimeGetCurrent(void)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) - kCFAbsoluteTimeIntervalSince1970 +
           static_cast<double>(now.tv_nsec) / 1e9;
}

CFTypeID CFDateGetTypeID(void)
{
    return kXcodCFTypeDate;
}

CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime at)
{
    XcodCFDate *d = XcodCFCreate(new XcodCFDate);
    d->at = at;
    return d;
}

CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef theDate)
{
    // Anything but a CFDate reads as 0, so CFDateCompare treats it as 1 January 2001 GMT.
    return XcodCFIs(theDate, kXcodCFTypeDate) ? theDate->at : 0;
}

CFComparisonResult CFDateCompare(CFDateRef theDate, CFDateRef otherDate, void *)
{
    CFAbsoluteTime a = CFDateGetAbsoluteTime(theDate), b = CFDateGetAbsoluteTime(otherDate);
    return a < b ? kCFCompareLessThan : (a > b ? kCFCompareGreaterThan : kCFCompareEqualTo);
}

Boolean CFGregorianDateIsValid(CFGregorianDate g, CFOptionFlags unitFlags)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if ((unitFlags & kCFGregorianUnitsMonths) && (g.month < 1 || g.month > 12))
        return false;
    if (unitFlags & kCFGregorianUnitsDays) {
        // The month is checked here even when its flag is not set, because it indexes kDays below.
        // The year is read for 29 February too: 2000 allows 29 days, 1900 and 2001 only 28.
        if (g.day < 1 || g.month < 1 || g.month > 12)
            return false;
        int days = kDays[g.month - 1] + (g.month == 2 && isLeap(g.year) ? 1 : 0);
        if (g.day > days)
            return false;
    }
    if ((unitFlags & kCFGregorianUnitsHours) && (g.hour < 0 || g.hour > 23))
        return false;
    if ((unitFlags & kCFGregorianUnitsMinutes) && (g.minute < 0 || g.minute > 59))
        return false;
    if ((unitFlags & kCFGregorianUnitsSeconds) && (g.second < 0 || g.second >= 60))
        return false;
    return true;
}

CFGregorianDate CFAbsoluteTimeGetGregorianDate(CFAbsoluteTime at, CFTimeZoneRef tz)
{
    CFGregorianDate g = {2001, 1, 1, 0, 0, 0};
    // Floor, not truncation, keeps the fraction positive before 2001. For -0.25, whole is -1 and
    // the fraction 0.75, which gives 23:59:59.75 on 31 December 2000.
    double whole = std::floor(at);
    SInt64 seconds =
        static_cast<SInt64>(whole) + static_cast<SInt64>(kCFAbsoluteTimeIntervalSince1970);
    struct tm fields;
    bool ok;
    if (tz == nullptr) {
        time_t t = static_cast<time_t>(seconds);
        ok = gmtime_r(&t, &fields) != nullptr;
    } else {
        ok = XcodZoneBreak(tz, seconds, &fields, nullptr);
    }
    // A failed conversion returns the preset 1 January 2001, 00:00:00.
    if (!ok)
        return g;
    g.year = fields.tm_year + 1900;
    g.month = static_cast<SInt8>(fields.tm_mon + 1);
    g.day = static_cast<SInt8>(fields.tm_mday);
    g.hour = static_cast<SInt8>(fields.tm_hour);
    g.minute = static_cast<SInt8>(fields.tm_min);
    g.second = fields.tm_sec + (at - whole);
    return g;
}

CFAbsoluteTime CFGregorianDateGetAbsoluteTime(CFGregorianDate g, CFTimeZoneRef tz)
{
    struct tm fields = {};
    double wholeSecond = std::floor(g.second);
    fields.tm_year = g.year - 1900;
    fields.tm_mon = g.month - 1;
    fields.tm_mday = g.day;
    fields.tm_hour = g.hour;
    fields.tm_min = g.minute;
    fields.tm_sec = static_cast<int>(wholeSecond);
    SInt64 seconds = 0;
    if (tz == nullptr) {
        // timegm normalises fields that are out of range, so month 13 becomes January of the next
        // year. Callers that want such dates refused must use CFGregorianDateIsValid first.
        seconds = static_cast<SInt64>(timegm(&fields));
    } else if (!XcodZoneMake(tz, &fields, &seconds)) {
        return 0;
    }
    return static_cast<double>(seconds) - kCFAbsoluteTimeIntervalSince1970 +
           (g.second - wholeSecond);
}

SInt32 CFAbsoluteTimeGetDayOfWeek(CFAbsoluteTime at, CFTimeZoneRef tz)
{
    CFGregorianDate g = CFAbsoluteTimeGetGregorianDate(at, tz);
    // The local date is taken as if it were GMT, so the division yields a whole day count that no
    // zone offset disturbs.
    CFGregorianDate midnight = {g.year, g.month, g.day, 0, 0, 0};
    double days = std::floor(CFGregorianDateGetAbsoluteTime(midnight, nullptr) / 86400.0);
    // 1 January 2001 was a Monday.
    long dow = static_cast<long>(std::fmod(days, 7.0));
    // fmod keeps the sign of its first argument. 31 December 2000 is day -1, which becomes 6 here
    // and returns 7, Sunday.
    if (dow < 0)
        dow += 7;
    return static_cast<SInt32>(dow + 1);
}
