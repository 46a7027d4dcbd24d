// The host's parameter block as xcod-host hands it to a plug-in, built from the command line's
// options, and the machine settings and live counts around a call. xcod-fs builds its block here
// too, so that the library's operations see exactly what a plug-in would.
#ifndef XCOD_HOSTBLOCK_H
#define XCOD_HOSTBLOCK_H

#include "HostOptions.h"

#include <XCodParamBlock.h>

#include <map>
#include <string>

namespace host
{

// The host's pattern in the text handles and the package table before the call.
extern const char kPatternText[];

// Sets XCOD_ROOT, XCOD_SYSTEM_VERSION and XCOD_SYSTEM_ENCODING from the options that give them.
void ApplyMachineSettings(const Options &options);

// Fills `block` (kBlockSize bytes of storage) with the options' message, flags, language,
// installer spec, stamp date (buildDate when the options give none) and the host's handles and
// procedure table. False with a reason when the installer's executable cannot be found or memory
// runs out.
bool MakeParamBlock(const Options &options, UInt32 buildDate, XCodParamBlock *block,
                    std::string &error);

// The stamp date when none is given: the moment the calling program's main file was compiled, as
// local seconds since 1904 (from __DATE__ "Mmm dd yyyy" and __TIME__ "hh:mm:ss").
UInt32 BuildDateFrom(const char *date, const char *time);
#define XCOD_BUILD_DATE() host::BuildDateFrom(__DATE__, __TIME__)

// Releases the handles getVariable handed out since the block was made.
void ReleaseHandedOut();

// Releases those and the block's own handles.
void DisposeParamBlock(XCodParamBlock *block);

// The block's storage size: what the host allocates (beyond 732 bytes is its own).
constexpr size_t kBlockSize = 1024;

// The layer's live counts by name, and the names whose count grew since `before`.
std::map<std::string, long> LiveCounts();
std::map<std::string, long> Grown(const std::map<std::string, long> &before);

// Path helpers.
std::string Absolute(const std::string &path);
std::string OwnExecutable();
std::string Folder(const std::string &path);
std::string LastComponent(std::string path);
std::string MacPath(const std::string &hostPath); // the path itself when it has no Mac form

} // namespace host

#endif
