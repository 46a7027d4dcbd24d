// Result codes of the emulated platform, with the values the platform documents.
#ifndef XCOD_MACERRORS_H
#define XCOD_MACERRORS_H

// Gives the emulated managers one set of result constants, grouped by the manager they belong to.
// The enum has no name and no type of its own, so the constants are plain integers that C and C++
// callers alike can return as an OSErr or compare with one. Success, noErr, is not defined here.
enum {
    // General and Memory Manager
    paramErr = -50,
    // The Memory Manager also answers this when SetPtrSize is asked to grow a block, not only when
    // an allocation fails.
    memFullErr = -108,
    // Covers any handle missing from the registry of live handles, not just a null one; memWZErr
    // plays that part for pointers.
    nilHandleErr = -109,
    memWZErr = -111,
    unimpErr = -4,
    userCanceledErr = -128,

    // File Manager
    dirFulErr = -33,
    dskFulErr = -34,
    nsvErr = -35,
    ioErr = -36,
    bdNamErr = -37,
    fnOpnErr = -38,
    // ReadMap uses this for a file too short for its header or ranges, while readFork treats it as
    // a short read and carries on.
    eofErr = -39,
    posErr = -40,
    mFulErr = -41,
    tmfoErr = -42,
    fnfErr = -43,
    wPrErr = -44,
    fLckdErr = -45,
    vLckdErr = -46,
    fBsyErr = -47,
    dupFNErr = -48,
    opWrErr = -49,
    rfNumErr = -51,
    gfpErr = -52,
    volOffLinErr = -53,
    permErr = -54,
    nsDrvErr = -56,
    wrPermErr = -61,
    dirNFErr = -120,
    tmwdoErr = -121,
    badMovErr = -122,
    wrgVolTypErr = -123,
    fidNotFound = -1300,
    fidExists = -1301,
    notAFileErr = -1302,
    diffVolErr = -1303,
    afpAccessDenied = -5000,
    afpObjectTypeErr = -5025,

    errFSUnknownCall = -1400,
    errFSBadFSRef = -1401,
    errFSBadForkName = -1402,
    errFSBadBuffer = -1403,
    errFSBadForkRef = -1404,
    errFSBadInfoBitmap = -1405,
    errFSMissingCatInfo = -1406,
    errFSNotAFolder = -1407,
    errFSForkNotFound = -1409,
    errFSNameTooLong = -1410,
    errFSMissingName = -1411,
    errFSBadPosMode = -1412,
    errFSBadAllocFlags = -1413,
    errFSNoMoreItems = -1417,
    errFSBadItemCount = -1418,
    errFSBadSearchParams = -1419,
    errFSRefsDifferent = -1420,
    errFSForkExists = -1421,
    errFSBadIteratorFlags = -1422,
    errFSIteratorNotFound = -1423,
    errFSIteratorNotSupported = -1424,
    errFSQuotaExceeded = -1425,

    // Resource Manager
    resNotFound = -192,
    // Concerns a file reference number that is not open; a resource that cannot be found gives
    // resNotFound instead.
    resFNotFound = -193,
    addResFailed = -194,
    rmvResFailed = -196,
    resAttrErr = -198,
    mapReadErr = -199,

    // Gestalt
    gestaltUnknownErr = -5550,
    gestaltUndefSelectorErr = -5551,

    // Text encodings
    kTextUnsupportedEncodingErr = -8738,
    kTextMalformedInputErr = -8739,
    kTextUndefinedElementErr = -8740,
    kTECNoConversionPathErr = -8749,
    kTECBufferBelowMinimumSizeErr = -8750,
    kTECArrayFullErr = -8751,
    kTECPartialCharErr = -8753,
    kTECUnmappableElementErr = -8754,
    kTECIncompleteElementErr = -8755,
    kTECUsedFallbacksStatus = -8783,
    kTECNeedFlushStatus = -8784,
    kTECOutputBufferFullStatus = -8785,

    // Carbon events, dialogs
    eventNotHandledErr = -9874,
    eventLoopTimedOutErr = -9875,

    // Launch Services
    kLSUnknownErr = -10810,
    kLSNotAnApplicationErr = -10811,
    kLSApplicationNotFoundErr = -10814,
    kLSDataUnavailableErr = -10817,
    kLSNoLaunchPermissionErr = -10826,
    kLSNoExecutableErr = -10827,

    // Process Manager
    procNotFound = -600,
};

#endif
