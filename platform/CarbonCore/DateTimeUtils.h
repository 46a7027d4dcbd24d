// Date utilities: the File Manager's UTCDateTime (seconds since 1904 GMT with a 16-bit fraction),
// local wall-clock seconds since 1904, and their conversions to Core Foundation's absolute time.
#ifndef XCOD_DATETIMEUTILS_H
#define XCOD_DATETIMEUTILS_H

#include <CarbonCore/MacTypes.h>
#include <CoreFoundation/CFDate.h>

XCOD_EXTERN_C_BEGIN

enum {
    kUTCUnderflowErr = -8850, // the time lies before 1 January 1904
    kUTCOverflowErr = -8851,  // the time lies beyond what the record holds
    kIllegalClockValueErr = -8852
};

#pragma pack(push, 2)
struct UTCDateTime {
    UInt16 highSeconds;
    UInt32 lowSeconds;
    UInt16 fraction; // 1/65536 seconds
};
typedef struct UTCDateTime UTCDateTime;
typedef UTCDateTime *UTCDateTimePtr;
typedef UTCDateTimePtr *UTCDateTimeHandle;

struct LocalDateTime {
    UInt16 highSeconds;
    UInt32 lowSeconds;
    UInt16 fraction;
};
typedef struct LocalDateTime LocalDateTime;
typedef LocalDateTime *LocalDateTimePtr;
typedef LocalDateTimePtr *LocalDateTimeHandle;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(UTCDateTime) == 8, "UTCDateTime is 8 bytes");
static_assert(sizeof(LocalDateTime) == 8, "LocalDateTime is 8 bytes");
#endif

// Wall-clock seconds since 1904 in the machine's zone <-> seconds since 1904 GMT. The
// daylight-saving rule in force at that time applies. paramErr for a null pointer,
// kUTCUnderflowErr / kUTCOverflowErr when the result leaves the 32-bit range.
XCOD_API OSStatus ConvertLocalTimeToUTC(UInt32 localSeconds, UInt32 *utcSeconds);
XCOD_API OSStatus ConvertUTCToLocalTime(UInt32 utcSeconds, UInt32 *localSeconds);
XCOD_API OSStatus ConvertLocalToUTCDateTime(const LocalDateTime *localDateTime,
                                            UTCDateTime *utcDateTime);
XCOD_API OSStatus ConvertUTCToLocalDateTime(const UTCDateTime *utcDateTime,
                                            LocalDateTime *localDateTime);
// The current time.
XCOD_API OSStatus GetUTCDateTime(UTCDateTime *utcDateTime, OptionBits options);
XCOD_API void GetDateTime(UInt32 *secs); // local seconds since 1904

// UTCDateTime <-> absolute time (1904 epoch vs 2001 epoch, fraction / 65536).
XCOD_API OSStatus UCConvertUTCDateTimeToCFAbsoluteTime(const UTCDateTime *iUTCDate,
                                                       CFAbsoluteTime *oCFTime);
XCOD_API OSStatus UCConvertCFAbsoluteTimeToUTCDateTime(CFAbsoluteTime iCFTime,
                                                       UTCDateTime *oUTCDate);
// Seconds since 1904 GMT <-> absolute time.
XCOD_API OSStatus UCConvertSecondsToCFAbsoluteTime(UInt32 iSeconds, CFAbsoluteTime *oCFTime);
XCOD_API OSStatus UCConvertCFAbsoluteTimeToSeconds(CFAbsoluteTime iCFTime, UInt32 *oSeconds);

XCOD_EXTERN_C_END

#endif
