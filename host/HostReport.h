// The host's report of one XCodMain call: what the plug-in left in the parameter block's texts
// and flags, the beeps and alerts it caused, and the live counts that grew.
#ifndef XCOD_HOSTREPORT_H
#define XCOD_HOSTREPORT_H

#include <CarbonCore/MacTypes.h>

#include <map>
#include <string>
#include <vector>

namespace host
{

// One field as found after the call.
struct Field {
    std::string bytes; // the text handle's data, or the Pascal string's bytes
    bool pascal;       // a Pascal string: report "length", else "size"
    bool utf8;         // decode as UTF-8, else in the system encoding
    bool written;      // differs from the host's pattern
};

struct Package {
    Field name, description;
};

struct Report {
    UInt32 flags;
    Field easyInstallText;
    std::vector<Package> packages;
    Field uninstallText;
    long beeps;
    std::vector<SInt16> alerts;
    std::map<std::string, long> leaks; // count name -> how much higher than before
    std::string systemVersion;         // what Gestalt answered during the call: "0x1070" or "fail"
};

std::string ReportJSON(const Report &report);
std::string ReportText(const Report &report, const std::string &plugIn);

} // namespace host

#endif
