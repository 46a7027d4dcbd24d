// CFTimeZone: the machine's zone (TZ, else /etc/localtime), a named zone of the zone database, or
// a fixed offset from GMT. Offsets and wall-clock conversions come from libc's localtime_r and
// mktime with TZ set to the zone for the moment of the call (under a lock), so the daylight-saving
// rule in force at each moment applies. 64-bit time: dates past 2038 convert too. The machine's
// zone is kept for as long as TZ keeps its value: libc is set up for it once, the zone link read
// once, and without TZ a wall time away from a change of offset is turned into a moment with
// localtime_r alone (mktime then looks at /etc/localtime again on every call).
#define _FILE_OFFSET_BITS 64
#define _TIME_BITS 64

#include "CFInternal.h"

#include <posix/PosixInternal.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>

// A zone converts in one of two ways: a fixed zone adds fixedOffset (seconds, positive east of
// GMT) and ignores tzValue, while any other zone has libc do the work under tzValue. The object
// owns name and releases it when it is destroyed. The creating functions fill in the fields before
// they hand the object out.
struct XcodCFTimeZone : XcodCFObject {
    XcodCFTimeZone() : XcodCFObject(kXcodCFTypeTimeZone) {}
    ~XcodCFTimeZone() override { CFRelease(name); }
    CFStringRef name = nullptr;
    bool fixed = false;
    long fixedOffset = 0;
    // The TZ value that selects the zone; none: TZ unset (libc reads /etc/localtime).
    std::optional<std::string> tzValue;
};

namespace
{

// TZ belongs to the whole process, so a conversion that changes it and one that relies on the
// current value both hold this lock. The mutex is not recursive: code run under it must not start
// another conversion.
std::mutex gZoneLock;

// What is kept of the machine's zone (under gZoneLock), for the TZ value it was taken with.
struct MachineZone {
    bool known = false;                // libc has been set up for `tz`
    std::optional<std::string> tz;     // none: TZ unset
    std::optional<std::string> linked; // the zone /etc/localtime names, once read under `tz`
    // What libc's set-up showed then: another zone set up since by other code shows here.
    long offset = 0;
    int daylight = 0;
    const char *names[2] = {nullptr, nullptr};
};
MachineZone gMachine;

// Sets libc up for the TZ now in force, unless TZ has kept its value and libc's set-up is still
// the one made here (without TZ, tzset would look at /etc/localtime again); a changed value drops
// what was kept. Called with gZoneLock held.
void keepMachineZone()
{
    const char *tz = getenv("TZ");
    bool same =
        gMachine.known && (tz != nullptr ? gMachine.tz && *gMachine.tz == tz : !gMachine.tz);
    if (same && timezone == gMachine.offset && daylight == gMachine.daylight &&
        tzname[0] == gMachine.names[0] && tzname[1] == gMachine.names[1])
        return;
    tzset();
    if (!same) {
        gMachine.known = true;
        gMachine.tz = tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
        gMachine.linked.reset();
    }
    gMachine.offset = timezone;
    gMachine.daylight = daylight;
    gMachine.names[0] = tzname[0];
    gMachine.names[1] = tzname[1];
}

const XcodCFTimeZone *zone(CFTimeZoneRef tz)
{
    return static_cast<const XcodCFTimeZone *>(tz);
}

// Compares what decides a conversion, not the name. An unset tzValue differs from an empty one, as
// an unset TZ differs from TZ="".
Boolean zoneEqual(CFTypeRef a, CFTypeRef b)
{
    const XcodCFTimeZone *x = static_cast<const XcodCFTimeZone *>(a);
    const XcodCFTimeZone *y = static_cast<const XcodCFTimeZone *>(b);
    return x->fixed == y->fixed && x->fixedOffset == y->fixedOffset && x->tzValue == y->tzValue;
}

CFHashCode zoneHash(CFTypeRef cf)
{
    return CFHash(static_cast<const XcodCFTimeZone *>(cf)->name);
}

std::string zoneDescribe(CFTypeRef cf)
{
    return "<CFTimeZone " + XcodCFStringUTF8(static_cast<const XcodCFTimeZone *>(cf)->name) + ">";
}

// Runs fn with TZ set to the zone's value, then puts TZ back.
template <class Fn> bool withZone(const std::optional<std::string> &tzValue, Fn fn)
{
    std::lock_guard<std::mutex> lock(gZoneLock);
    keepMachineZone();
    const std::optional<std::string> saved = gMachine.tz;
    if (saved == tzValue)
        return fn();
    if (tzValue)
        setenv("TZ", tzValue->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    bool ok = fn();
    if (saved)
        setenv("TZ", saved->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    return ok;
}

// The machine's zone name: TZ without a leading ":", or the zone /etc/localtime links to (read
// once for as long as TZ keeps its value; a link that cannot be read is GMT this time).
std::string machineZoneName()
{
    const char *tz = xp::Setting(xp::kSettingTimeZone);
    if (tz != nullptr && *tz != '\0')
        return tz[0] == ':' ? tz + 1 : tz;
    std::lock_guard<std::mutex> lock(gZoneLock);
    keepMachineZone();
    if (gMachine.linked)
        return *gMachine.linked;
    std::string target;
    if (!xp::ReadHostLink("/etc/localtime", &target))
        return "GMT";
    const char *marker = std::strstr(target.c_str(), "zoneinfo/");
    gMachine.linked = marker != nullptr ? marker + std::strlen("zoneinfo/") : "GMT";
    return *gMachine.linked;
}

// The moment whose wall-clock fields in the zone libc is set up for are `fields`, found with
// localtime_r alone; false near a change of offset (a wall time skipped or repeated), which
// mktime settles.
bool wallToMoment(const struct tm &fields, time_t *moment)
{
    struct tm copy = fields;
    errno = 0;
    time_t wall = timegm(&copy); // the fields read as UTC
    if (wall == static_cast<time_t>(-1) && errno != 0)
        return false;
    struct tm parts;
    time_t dayBefore = wall - 86400, dayAfter = wall + 86400;
    if (localtime_r(&dayBefore, &parts) == nullptr)
        return false;
    long offset = parts.tm_gmtoff;
    if (localtime_r(&dayAfter, &parts) == nullptr || parts.tm_gmtoff != offset)
        return false;
    time_t t = wall - offset;
    if (localtime_r(&t, &parts) == nullptr || parts.tm_gmtoff != offset)
        return false;
    *moment = t;
    return true;
}

bool zoneFileExists(const std::string &name)
{
    if (name.empty() || name.find("..") != std::string::npos || name[0] == '/')
        return false;
    return xp::HostFileReadable(("/usr/share/zoneinfo/" + name).c_str());
}

// Returns a zone with a name but no rule yet; the caller sets either fixed and fixedOffset or
// tzValue. If no string can be made from the name, "GMT" stands in.
XcodCFTimeZone *make(const std::string &name)
{
    XcodCFTimeZone *z = XcodCFCreate(new XcodCFTimeZone);
    z->name = XcodCFStringCreateUTF8(name);
    if (z->name == nullptr)
        z->name = XcodCFStringCreateUTF8("GMT");
    return z;
}

} // namespace

const XcodCFClass kXcodCFTimeZoneClass = {"CFTimeZone", zoneEqual, zoneHash, zoneDescribe};

bool XcodZoneBreak(CFTimeZoneRef tz, SInt64 unixSeconds, struct tm *fields, long *gmtOffset)
{
    time_t t = static_cast<time_t>(unixSeconds);
    if (tz != nullptr && zone(tz)->fixed) {
        time_t shifted = t + zone(tz)->fixedOffset;
        if (gmtime_r(&shifted, fields) == nullptr)
            return false;
        if (gmtOffset != nullptr)
            *gmtOffset = zone(tz)->fixedOffset;
        return true;
    }
    auto run = [&] {
        if (localtime_r(&t, fields) == nullptr)
            return false;
        if (gmtOffset != nullptr)
            *gmtOffset = fields->tm_gmtoff;
        return true;
    };
    if (tz == nullptr) {
        std::lock_guard<std::mutex> lock(gZoneLock);
        keepMachineZone();
        return run();
    }
    return withZone(zone(tz)->tzValue, run);
}

bool XcodZoneMake(CFTimeZoneRef tz, const struct tm *fields, SInt64 *unixSeconds)
{
    struct tm copy = *fields;
    if (tz != nullptr && zone(tz)->fixed) {
        time_t t = timegm(&copy);
        *unixSeconds = static_cast<SInt64>(t) - zone(tz)->fixedOffset;
        return true;
    }
    auto run = [&] {
        // Without TZ mktime reads the zone file's status on each call; with it, it costs less
        // than the search.
        time_t t;
        if (getenv("TZ") != nullptr || !wallToMoment(copy, &t)) {
            copy.tm_isdst = -1;
            errno = 0;
            t = mktime(&copy);
            if (t == static_cast<time_t>(-1) && errno != 0)
                return false;
        }
        *unixSeconds = static_cast<SInt64>(t);
        return true;
    };
    if (tz == nullptr) {
        std::lock_guard<std::mutex> lock(gZoneLock);
        keepMachineZone();
        return run();
    }
    return withZone(zone(tz)->tzValue, run);
}

CFTypeID CFTimeZoneGetTypeID(void)
{
    return kXcodCFTypeTimeZone;
}

CFTimeZoneRef CFTimeZoneCopySystem(void)
{
    XcodCFTimeZone *z = make(machineZoneName());
    const char *tz = xp::Setting(xp::kSettingTimeZone);
    if (tz != nullptr)
        z->tzValue = tz;
    return z;
}

CFTimeZoneRef CFTimeZoneCopyDefault(void)
{
    return CFTimeZoneCopySystem();
}

CFTimeZoneRef CFTimeZoneCreateWithName(CFAllocatorRef, CFStringRef name, Boolean)
{
    std::string text = XcodCFStringUTF8(name);
    // These two are made as fixed zones with offset 0, so they work without a zone database.
    if (text == "GMT" || text == "UTC") {
        XcodCFTimeZone *z = make(text);
        z->fixed = true;
        return z;
    }
    if (!zoneFileExists(text))
        return nullptr;
    XcodCFTimeZone *z = make(text);
    z->tzValue = text;
    return z;
}

CFTimeZoneRef CFTimeZoneCreateWithTimeIntervalFromGMT(CFAllocatorRef, CFTimeInterval ti)
{
    // Both limits are included: exactly 18 hours either way is accepted.
    if (ti < -18 * 3600.0 || ti > 18 * 3600.0)
        return nullptr;
    // The fraction of a second is dropped towards zero. For -19800 the name becomes "GMT-0530":
    // 19800 / 3600 is 5, and the remaining 1800 seconds are 30 minutes. Odd seconds are missing
    // from the name but kept in fixedOffset.
    long offset = static_cast<long>(ti);
    char name[32];
    snprintf(name, sizeof name, "GMT%c%02ld%02ld", offset < 0 ? '-' : '+', labs(offset) / 3600,
             (labs(offset) % 3600) / 60);
    XcodCFTimeZone *z = make(offset == 0 ? "GMT" : name);
    z->fixed = true;
    z->fixedOffset = offset;
    return z;
}

// The string is borrowed: it belongs to the zone and is not retained for the caller.
CFStringRef CFTimeZoneGetName(CFTimeZoneRef tz)
{
    return XcodCFIs(tz, kXcodCFTypeTimeZone) ? zone(tz)->name : nullptr;
}

CFTimeInterval CFTimeZoneGetSecondsFromGMT(CFTimeZoneRef tz, CFAbsoluteTime at)
{
    if (!XcodCFIs(tz, kXcodCFTypeTimeZone))
        return 0;
    struct tm fields;
    long offset = 0;
    // CFAbsoluteTime counts from the start of 2001 GMT, so the constant moves it to the Unix
    // epoch. A failure returns 0, which a caller cannot tell from a zone on GMT.
    SInt64 seconds = static_cast<SInt64>(at + kCFAbsoluteTimeIntervalSince1970);
    if (!XcodZoneBreak(tz, seconds, &fields, &offset))
        return 0;
    return static_cast<CFTimeInterval>(offset);
}

Boolean CFTimeZoneIsDaylightSavingTime(CFTimeZoneRef tz, CFAbsoluteTime at)
{
    if (!XcodCFIs(tz, kXcodCFTypeTimeZone) || zone(tz)->fixed)
        return false;
    struct tm fields;
    SInt64 seconds = static_cast<SInt64>(at + kCFAbsoluteTimeIntervalSince1970);
    // tm_isdst is negative when libc does not know, so only a positive value counts as daylight
    // time.
    return XcodZoneBreak(tz, seconds, &fields, nullptr) && fields.tm_isdst > 0;
}
