// Plain causes of result codes, worded as the system's own tools word them, for the one-line
// reason of a failure.
#include "FsCommands.h"

#include <CarbonCore/MacErrors.h>

namespace fs
{

const char *ResultCause(OSStatus result)
{
    switch (result) {
    case fnfErr:
    case dirNFErr:
        return "No such file or directory";
    case permErr:
    case wrPermErr:
    case afpAccessDenied:
        return "Permission denied";
    case fLckdErr:
        return "Locked (Operation not permitted)";
    case vLckdErr:
    case wPrErr:
        return "Read-only file system";
    case fBsyErr:
        return "Device or resource busy";
    case dupFNErr:
        return "File exists";
    case errFSNotAFolder:
        return "Not a directory";
    case notAFileErr:
        return "Is a directory";
    case -1234: // the copy engine's destination inside the source
        return "The destination lies inside the source (a folder cannot be copied into itself)";
    case badMovErr:
        return "Not a move within one volume";
    case bdNamErr:
        return "Invalid name";
    case dskFulErr:
        return "No space left on device";
    case ioErr:
        return "Input/output error";
    case memFullErr:
        return "Cannot allocate memory";
    case paramErr:
        return "Invalid argument";
    case afpObjectTypeErr:
        return "Not the kind of object the operation takes";
    case -100:
        return "A needed value is missing (an installer variable not set, or a path too long)";
    default:
        return "";
    }
}

} // namespace fs
