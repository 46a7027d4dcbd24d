// The Process Manager: applications launched by their FSSpec, and process serial numbers. A
// launched application is a real process of its own session, detached from the caller; its serial
// number carries its process id.
#ifndef XCOD_PROCESSES_H
#define XCOD_PROCESSES_H

#include <CarbonCore/Files.h>
#include <CarbonCore/MacErrors.h>
#include <CarbonCore/MacTypes.h>

#include <sys/types.h>

XCOD_EXTERN_C_BEGIN

struct ProcessSerialNumber {
    UInt32 highLongOfPSN;
    UInt32 lowLongOfPSN;
};
typedef struct ProcessSerialNumber ProcessSerialNumber;
typedef ProcessSerialNumber *ProcessSerialNumberPtr;

enum { kNoProcess = 0, kSystemProcess = 1, kCurrentProcess = 2 };

typedef UInt16 LaunchFlags;
enum {
    launchContinue = 0x4000,
    launchNoFileFlags = 0x0800,
    launchUseMinimum = 0x0400,
    launchDontSwitch = 0x0200,
    launchAllow24Bit = 0x0100,
    launchInhibitDaemon = 0x0080
};

enum { extendedBlock = 0x4C43, extendedBlockLen = 32 }; // 'LC'; the bytes after launchEPBLength

typedef struct AppParameters *AppParametersPtr;

#pragma pack(push, 2)
struct LaunchParamBlockRec {
    UInt32 reserved1;
    UInt16 reserved2;
    UInt16 launchBlockID;
    UInt32 launchEPBLength;
    UInt16 launchFileFlags;
    LaunchFlags launchControlFlags;
    FSSpecPtr launchAppSpec;
    ProcessSerialNumber launchProcessSN;
    UInt32 launchPreferredSize;
    UInt32 launchMinimumSize;
    UInt32 launchAvailableSize;
    AppParametersPtr launchAppParameters;
};
#pragma pack(pop)
typedef struct LaunchParamBlockRec LaunchParamBlockRec;
typedef LaunchParamBlockRec *LaunchPBPtr;
static_assert(sizeof(LaunchParamBlockRec) == 44, "LaunchParamBlockRec");

// Starts the application bundle that launchAppSpec names (its Contents/Info.plist's
// CFBundleExecutable in Contents/MacOS) and fills launchProcessSN. Results: noErr; paramErr for a
// null block or spec, a block ID other than extendedBlock, a length below extendedBlockLen, or an
// item that is no application bundle; the spec's own error (fnfErr, nsvErr, dirNFErr) when it
// names nothing; fnfErr when the executable is missing; permErr when it cannot be run; memFullErr
// when no process can be made. Application parameters are not passed on.
XCOD_API OSErr LaunchApplication(LaunchPBPtr launchParams);

// The process id behind a serial number: noErr, paramErr for null arguments, procNotFound for a
// serial number of no running process.
XCOD_API OSStatus GetProcessPID(const ProcessSerialNumber *psn, pid_t *pid);

XCOD_EXTERN_C_END

#endif
