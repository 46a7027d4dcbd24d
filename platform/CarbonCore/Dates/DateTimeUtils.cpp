// Date utilities: local wall-clock seconds since 1904 to and from GMT seconds in the machine's
// zone (the daylight-saving rule in force at that time applies), and UTCDateTime to and from Core
// Foundation's absolute time.
#define _FILE_OFFSET_BITS 64
// glibc accepts 64-bit time_t on 32-bit targets only together with 64-bit file offsets, and both
// settings must stand before the first system header. The 48-bit second counts handled here do not
// fit a 32-bit time_t.
#define _TIME_BITS 64

#include <CarbonCore/DateTimeUtils.h>

#include <CarbonCore/MacErrors.h>

#include <CoreFoundation/CFInternal.h>

#include <cmath>
#include <ctime>

namespace
{

// Seconds from 1 January 1904 to 1 January 1970.
const SInt64 k1904To1970 = 2082844800;
// First second count that no longer fits highSeconds and lowSeconds together (16 + 32 bits); a
// double holds it exactly.
const double k2Pow48 = 281474976710656.0;

// Narrows a 64-bit result to the 32-bit second count; out is left untouched on an error.
OSStatus fitUInt32(SInt64 value, UInt32 *out)
{
    if (value < 0)
        return kUTCUnderflowErr;
    if (value > 0xFFFFFFFFLL)
        return kUTCOverflowErr;
    *out = static_cast<UInt32>(value);
    return noErr;
}

// Breaks the wall-clock count down as if it were GMT, which yields the plain calendar fields, then
// has the zone code read those fields as local time. One hour east of GMT, 2082848400 gives 01:00
// on 1 January 1970, hence Unix second 0 and the result 2082844800.
bool localToUTC(SInt64 local1904, SInt64 *utc1904)
{
    time_t wall = static_cast<time_t>(local1904 - k1904To1970);
    struct tm fields;
    if (gmtime_r(&wall, &fields) == nullptr)
        return false;
    SInt64 unixSeconds;
    if (!XcodZoneMake(nullptr, &fields, &unixSeconds))
        return false;
    *utc1904 = unixSeconds + k1904To1970;
    return true;
}

// The offset is the one in force at that very instant, in seconds to add to GMT: five hours west
// it is -18000.
bool utcToLocal(SInt64 utc1904, SInt64 *local1904)
{
    struct tm fields;
    long offset = 0;
    if (!XcodZoneBreak(nullptr, utc1904 - k1904To1970, &fields, &offset))
        return false;
    *local1904 = utc1904 + offset;
    return true;
}

// The cast comes before the shift because highSeconds alone would be shifted as a 32-bit int. High
// 1 and low 0 give 4294967296.
SInt64 wholeSeconds(const UTCDateTime *d)
{
    return (static_cast<SInt64>(d->highSeconds) << 32) | d->lowSeconds;
}

// Splits a count into the record's fields: 4294967297 becomes high 1, low 1. The fraction passes
// through unchanged, since the zone step works in whole seconds.
OSStatus store48(SInt64 seconds, UInt16 fraction, UInt16 *high, UInt32 *low, UInt16 *frac)
{
    if (seconds < 0)
        return kUTCUnderflowErr;
    if (seconds >= (static_cast<SInt64>(1) << 48))
        return kUTCOverflowErr;
    *high = static_cast<UInt16>(seconds >> 32);
    *low = static_cast<UInt32>(seconds & 0xFFFFFFFF);
    *frac = fraction;
    return noErr;
}

} // namespace

OSStatus ConvertLocalTimeToUTC(UInt32 localSeconds, UInt32 *utcSeconds)
{
    if (utcSeconds == nullptr)
        return paramErr;
    SInt64 utc;
    if (!localToUTC(localSeconds, &utc))
        return kIllegalClockValueErr;
    // A valid input can still leave the range here: local second 3600 in a zone two hours east is
    // -3600 in GMT and gives kUTCUnderflowErr.
    return fitUInt32(utc, utcSeconds);
}

OSStatus ConvertUTCToLocalTime(UInt32 utcSeconds, UInt32 *localSeconds)
{
    if (localSeconds == nullptr)
        return paramErr;
    SInt64 local;
    if (!utcToLocal(utcSeconds, &local))
        return kIllegalClockValueErr;
    return fitUInt32(local, localSeconds);
}

OSStatus ConvertLocalToUTCDateTime(const LocalDateTime *localDateTime, UTCDateTime *utcDateTime)
{
    if (localDateTime == nullptr || utcDateTime == nullptr)
        return paramErr;
    SInt64 local =
        (static_cast<SInt64>(localDateTime->highSeconds) << 32) | localDateTime->lowSeconds;
    SInt64 utc;
    if (!localToUTC(local, &utc))
        return kIllegalClockValueErr;
    // The record is packed to 2 bytes, so lowSeconds lies at offset 2 and must not be passed as a
    // UInt32 pointer. The locals also keep the caller's record unchanged on an error.
    UInt16 high, frac;
    UInt32 low;
    OSStatus err = store48(utc, localDateTime->fraction, &high, &low, &frac);
    if (err == noErr) {
        utcDateTime->highSeconds = high;
        utcDateTime->lowSeconds = low;
        utcDateTime->fraction = frac;
    }
    return err;
}

OSStatus ConvertUTCToLocalDateTime(const UTCDateTime *utcDateTime, LocalDateTime *localDateTime)
{
    if (utcDateTime == nullptr || localDateTime == nullptr)
        return paramErr;
    SInt64 local;
    if (!utcToLocal(wholeSeconds(utcDateTime), &local))
        return kIllegalClockValueErr;
    UInt16 high, frac;
    UInt32 low;
    OSStatus err = store48(local, utcDateTime->fraction, &high, &low, &frac);
    if (err == noErr) {
        localDateTime->highSeconds = high;
        localDateTime->lowSeconds = low;
        localDateTime->fraction = frac;
    }
    return err;
}

OSStatus GetUTCDateTime(UTCDateTime *utcDateTime, OptionBits)
{
    if (utcDateTime == nullptr)
        return paramErr;
    return UCConvertCFAbsoluteTimeToUTCDateTime(CFAbsoluteTimeGetCurrent(), utcDateTime);
}

void GetDateTime(UInt32 *secs)
{
    if (secs == nullptr)
        return;
    UInt32 utc = 0;
    UCConvertCFAbsoluteTimeToSeconds(CFAbsoluteTimeGetCurrent(), &utc);
    // A failed zone conversion leaves secs unwritten, so the GMT count is stored instead.
    if (ConvertUTCToLocalTime(utc, secs) != noErr)
        *secs = utc;
}

// The 1904 count 3061152000 with fraction 32768 becomes 0.5, half a second after the 2001 epoch.
OSStatus UCConvertUTCDateTimeToCFAbsoluteTime(const UTCDateTime *iUTCDate, CFAbsoluteTime *oCFTime)
{
    if (iUTCDate == nullptr || oCFTime == nullptr)
        return paramErr;
    *oCFTime = static_cast<double>(wholeSeconds(iUTCDate)) - kCFAbsoluteTimeIntervalSince1904 +
               iUTCDate->fraction / 65536.0;
    return noErr;
}

OSStatus UCConvertCFAbsoluteTimeToUTCDateTime(CFAbsoluteTime iCFTime, UTCDateTime *oUTCDate)
{
    // NaN would pass both range checks below, as its comparisons are false, and then reach the
    // integer casts, where it is undefined.
    if (oUTCDate == nullptr || std::isnan(iCFTime))
        return paramErr;
    double since1904 = iCFTime + kCFAbsoluteTimeIntervalSince1904;
    if (since1904 < 0)
        return kUTCUnderflowErr;
    if (since1904 >= k2Pow48)
        return kUTCOverflowErr;
    double whole = std::floor(since1904);
    // For -0.25 the 1904 count is 3061151999.75, so whole is 3061151999 and the fraction 49152.
    // The limit below keeps 65536 from wrapping to 0 in 16 bits.
    double fraction = std::floor((since1904 - whole) * 65536.0);
    if (fraction >= 65536.0)
        fraction = 65535.0;
    SInt64 seconds = static_cast<SInt64>(whole);
    oUTCDate->highSeconds = static_cast<UInt16>(seconds >> 32);
    oUTCDate->lowSeconds = static_cast<UInt32>(seconds & 0xFFFFFFFF);
    oUTCDate->fraction = static_cast<UInt16>(fraction);
    return noErr;
}

OSStatus UCConvertSecondsToCFAbsoluteTime(UInt32 iSeconds, CFAbsoluteTime *oCFTime)
{
    if (oCFTime == nullptr)
        return paramErr;
    *oCFTime = static_cast<double>(iSeconds) - kCFAbsoluteTimeIntervalSince1904;
    return noErr;
}

OSStatus UCConvertCFAbsoluteTimeToSeconds(CFAbsoluteTime iCFTime, UInt32 *oSeconds)
{
    if (oSeconds == nullptr || std::isnan(iCFTime))
        return paramErr;
    // Rounding down comes before the checks: 4294967295.9 still fits, while -0.5 becomes -1 and
    // underflows.
    double since1904 = std::floor(iCFTime + kCFAbsoluteTimeIntervalSince1904);
    if (since1904 < 0)
        return kUTCUnderflowErr;
    if (since1904 > 4294967295.0)
        return kUTCOverflowErr;
    *oSeconds = static_cast<UInt32>(since1904);
    return noErr;
}
