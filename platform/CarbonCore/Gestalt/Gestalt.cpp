// Gestalt over the machine's settings.
#include <CarbonCore/Gestalt.h>

#include <posix/XcodPosix.h>

OSErr Gestalt(OSType selector, SInt32 *response)
{
    if (response == nullptr)
        return paramErr;
    // Unknown selectors are turned away before the settings are read, and *response is written
    // only once the version is known.
    switch (selector) {
    case gestaltSystemVersion:
    case gestaltSystemVersionMajor:
    case gestaltSystemVersionMinor:
    case gestaltSystemVersionBugFix:
        break;
    default:
        return gestaltUndefSelectorErr;
    }
    UInt32 version = 0;
    if (XPSystemVersion(&version) != 0)
        return gestaltUndefSelectorErr;

    // 0xMMmb: major in the upper byte (BCD), minor and bug fix one digit each.
    UInt32 major = ((version >> 12) & 0xF) * 10 + ((version >> 8) & 0xF);
    // For 0x1075 the major is 1 * 10 + 0 = 10, the minor 7 and the bug fix 5. One digit each
    // limits these last two to a single hex digit.
    UInt32 minor = (version >> 4) & 0xF;
    UInt32 bugFix = version & 0xF;
    switch (selector) {
    case gestaltSystemVersion:
        *response = static_cast<SInt32>(version);
        break;
    case gestaltSystemVersionMajor:
        *response = static_cast<SInt32>(major);
        break;
    case gestaltSystemVersionMinor:
        *response = static_cast<SInt32>(minor);
        break;
    // Only the bug fix selector can reach this, as the first switch let just four through.
    default:
        *response = static_cast<SInt32>(bugFix);
        break;
    }
    return noErr;
}
