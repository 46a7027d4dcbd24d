// Absolute time (seconds since 1 January 2001 GMT), CFDate objects, and Gregorian calendar dates in
// a time zone.
#ifndef XCOD_CFDATE_H
#define XCOD_CFDATE_H

#include <CoreFoundation/CFBase.h>

XCOD_EXTERN_C_BEGIN

typedef double CFTimeInterval;
typedef CFTimeInterval CFAbsoluteTime;

#define kCFAbsoluteTimeIntervalSince1970 978307200.0
#define kCFAbsoluteTimeIntervalSince1904 3061152000.0

typedef const struct XcodCFDate *CFDateRef;
typedef const struct XcodCFTimeZone *CFTimeZoneRef;

XCOD_API CFAbsoluteTime CFAbsoluteTimeGetCurrent(void);

XCOD_API CFTypeID CFDateGetTypeID(void);
XCOD_API CFDateRef CFDateCreate(CFAllocatorRef allocator, CFAbsoluteTime at);
XCOD_API CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef theDate);
XCOD_API CFComparisonResult CFDateCompare(CFDateRef theDate, CFDateRef otherDate, void *context);

typedef struct {
    SInt32 year;
    SInt8 month;
    SInt8 day;
    SInt8 hour;
    SInt8 minute;
    double second;
} CFGregorianDate;

typedef CFOptionFlags CFGregorianUnitFlags;
enum {
    kCFGregorianUnitsYears = (1UL << 0),
    kCFGregorianUnitsMonths = (1UL << 1),
    kCFGregorianUnitsDays = (1UL << 2),
    kCFGregorianUnitsHours = (1UL << 3),
    kCFGregorianUnitsMinutes = (1UL << 4),
    kCFGregorianUnitsSeconds = (1UL << 5),
    kCFGregorianAllUnits = 0x00FFFFFF
};

XCOD_API Boolean CFGregorianDateIsValid(CFGregorianDate gdate, CFOptionFlags unitFlags);
// The wall-clock date in tz (null: GMT) of an absolute time. The daylight-saving rule in force at
// that moment applies.
XCOD_API CFGregorianDate CFAbsoluteTimeGetGregorianDate(CFAbsoluteTime at, CFTimeZoneRef tz);
// The absolute time of a wall-clock date in tz (null: GMT), with the rule in force at that
// wall-clock time.
XCOD_API CFAbsoluteTime CFGregorianDateGetAbsoluteTime(CFGregorianDate gdate, CFTimeZoneRef tz);
// 1 = Monday ... 7 = Sunday.
XCOD_API SInt32 CFAbsoluteTimeGetDayOfWeek(CFAbsoluteTime at, CFTimeZoneRef tz);

XCOD_EXTERN_C_END

#include <CoreFoundation/CFTimeZone.h>

#endif
