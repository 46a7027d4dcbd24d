// CFTimeZone: the machine's zone (TZ, else /etc/localtime) or a named or fixed-offset zone, with
// its offset from GMT at a given moment.
#ifndef XCOD_CFTIMEZONE_H
#define XCOD_CFTIMEZONE_H

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFDate.h>

XCOD_EXTERN_C_BEGIN

XCOD_API CFTypeID CFTimeZoneGetTypeID(void);
// The machine's zone as it is set now (TZ is read afresh).
XCOD_API CFTimeZoneRef CFTimeZoneCopySystem(void);
XCOD_API CFTimeZoneRef CFTimeZoneCopyDefault(void);
// A zone of the zone database ("Europe/Berlin", "GMT", ...); null when unknown.
XCOD_API CFTimeZoneRef CFTimeZoneCreateWithName(CFAllocatorRef allocator, CFStringRef name,
                                                Boolean tryAbbrev);
XCOD_API CFTimeZoneRef CFTimeZoneCreateWithTimeIntervalFromGMT(CFAllocatorRef allocator,
                                                               CFTimeInterval ti);
XCOD_API CFStringRef CFTimeZoneGetName(CFTimeZoneRef tz);
XCOD_API CFTimeInterval CFTimeZoneGetSecondsFromGMT(CFTimeZoneRef tz, CFAbsoluteTime at);
XCOD_API Boolean CFTimeZoneIsDaylightSavingTime(CFTimeZoneRef tz, CFAbsoluteTime at);

XCOD_EXTERN_C_END

#endif
