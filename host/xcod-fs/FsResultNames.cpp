// Names of the result codes that the tool's report spells out beside the number.
#include "FsCommands.h"

#include <CarbonCore/MacErrors.h>
#include "FSCopyObject.h"

#include <string.h>

namespace fs
{

namespace
{

struct Named {
    OSStatus code;
    const char *name;
};

#define XCOD_NAMED(code)                                                                           \
    {                                                                                              \
        code, #code                                                                                \
    }
const Named kNames[] = {
    XCOD_NAMED(noErr),
    XCOD_NAMED(unimpErr),
    XCOD_NAMED(dirFulErr),
    XCOD_NAMED(dskFulErr),
    XCOD_NAMED(nsvErr),
    XCOD_NAMED(ioErr),
    XCOD_NAMED(bdNamErr),
    XCOD_NAMED(fnOpnErr),
    XCOD_NAMED(eofErr),
    XCOD_NAMED(posErr),
    XCOD_NAMED(tmfoErr),
    XCOD_NAMED(fnfErr),
    XCOD_NAMED(wPrErr),
    XCOD_NAMED(fLckdErr),
    XCOD_NAMED(vLckdErr),
    XCOD_NAMED(fBsyErr),
    XCOD_NAMED(dupFNErr),
    XCOD_NAMED(opWrErr),
    XCOD_NAMED(paramErr),
    XCOD_NAMED(rfNumErr),
    XCOD_NAMED(permErr),
    XCOD_NAMED(wrPermErr),
    XCOD_NAMED(memFullErr),
    XCOD_NAMED(userCanceledErr),
    XCOD_NAMED(nilHandleErr),
    XCOD_NAMED(dirNFErr),
    XCOD_NAMED(badMovErr),
    XCOD_NAMED(notAFileErr),
    XCOD_NAMED(diffVolErr),
    XCOD_NAMED(errFSBadFSRef),
    XCOD_NAMED(errFSBadForkName),
    XCOD_NAMED(errFSBadForkRef),
    XCOD_NAMED(errFSNotAFolder),
    XCOD_NAMED(errFSForkNotFound),
    XCOD_NAMED(errFSNameTooLong),
    XCOD_NAMED(errFSMissingName),
    XCOD_NAMED(errFSNoMoreItems),
    XCOD_NAMED(errFSRefsDifferent),
    XCOD_NAMED(errFSForkExists),
    XCOD_NAMED(errFSQuotaExceeded),
    XCOD_NAMED(afpAccessDenied),
    XCOD_NAMED(afpObjectTypeErr),
    XCOD_NAMED(kFSCopyDestInsideSourceErr),
    // The install engine's and the settings lists' own failure (a missing argument, a path that
    // does not convert or fit, a tool that did not do its work), which has no Mac name.
    {-100, "installErr"},
};
#undef XCOD_NAMED

} // namespace

const char *ResultName(OSStatus result)
{
    for (const Named &named : kNames) {
        if (named.code == result)
            return named.name;
    }
    // A positive result is a POSIX errno passed up in the same channel (a chown that failed).
    if (result > 0) {
        const char *name = strerrorname_np(result);
        if (name != NULL)
            return name;
    }
    return "";
}

} // namespace fs
