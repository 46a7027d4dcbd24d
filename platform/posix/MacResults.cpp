// The Mac result code of a Linux errno, as the File Manager answers it.
#include "PosixInternal.h"

#include <CarbonCore/MacErrors.h>

#include <cerrno>

namespace xp
{

// Turns errno values into Mac result codes, several of them sharing one code, and ioErr standing
// for those without a case. ErrOfFailure does this for the current errno, so it must run before
// another call can change it.
OSErr ErrFromErrno(int e)
{
    switch (e) {
    case 0:
        return noErr;
    case ENOENT:
        return fnfErr;
    case EEXIST:
        return dupFNErr;
    case EACCES:
        return afpAccessDenied;
    case EPERM:
        return permErr;
    case ENOSPC:
    case E2BIG:
    case EFBIG:
        return dskFulErr;
    case EDQUOT:
        return errFSQuotaExceeded;
    case EROFS:
        return wPrErr;
    case ENOTDIR:
        return dirNFErr;
    case ENAMETOOLONG:
        return errFSNameTooLong;
    case EXDEV:
        return diffVolErr;
    case EBUSY:
    case ENOTEMPTY:
    case ETXTBSY:
        return fBsyErr;
    case EISDIR:
        return notAFileErr;
    case EMFILE:
    case ENFILE:
        return tmfoErr;
    case ENOMEM:
        return memFullErr;
    case EINVAL:
    case EFAULT:
        return paramErr;
    default:
        return ioErr;
    }
}

OSErr ErrOfFailure()
{
    // Zero would map to noErr and make a failure look like success, so it becomes ioErr.
    return errno != 0 ? ErrFromErrno(errno) : (OSErr)ioErr;
}

} // namespace xp
