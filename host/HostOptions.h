// The host's command line: what the parameter block is to hold and how to report.
#ifndef XCOD_HOSTOPTIONS_H
#define XCOD_HOSTOPTIONS_H

#include <CarbonCore/MacTypes.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace host
{

struct Options {
    SInt16 message = 1000;
    SInt16 subMessage = 0;
    UInt32 flags = 0;
    UInt32 languageCode = 0;
    std::optional<std::string> installerApp;
    std::vector<std::pair<std::string, std::string>> variables; // in the order given
    bool getVariable = true;
    std::optional<UInt32> stampDate;
    std::optional<std::string> root, systemVersion, systemEncoding;
    bool json = false;
    bool help = false;
    std::string plugIn;
};

// Parses argv; false with a one-line reason for bad options. The machine's settings are checked
// too: --root must name a folder, --system-version be 0x and hex digits or "fail", and
// --system-encoding a name the layer knows.
bool ParseOptions(int argc, char **argv, Options &options, std::string &error);

extern const char *const kUsage;

} // namespace host

#endif
