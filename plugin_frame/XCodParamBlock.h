// The host's parameter block: the record through which the host installer and a plug-in talk
// during one XCodMain call, with the package text table and the host's procedure table. Its
// layout is shared with a host outside this system, so every offset is fixed and checked below
// (32-bit Intel, little-endian, packed to 2 bytes). Spans marked "host's" are never touched.
#ifndef XCOD_PARAMBLOCK_H
#define XCOD_PARAMBLOCK_H

#include <CarbonCore/Files.h>
#include <CarbonCore/MacTypes.h>

#ifdef __cplusplus
#include <cstddef>
#endif

XCOD_EXTERN_C_BEGIN

// The one message that asks a plug-in to work; any other makes it show the stop alert.
enum { kXCodRunMessage = 1000 };

// Bits of the flags word.
enum {
    kXCodFlagRefused = 0x01,  // set by the plug-in when the message was not the run message
    kXCodFlagUninstall = 0x10 // set by the host for an uninstall run
};

// The sub-message on which both plug-ins return without doing anything.
enum { kXCodSubMessageNoWork = 6 };

// Package text table: entries kXCodPackageTextSize bytes apart; the plug-ins write the first
// kXCodPackageTextCount, so the host's handle is at least kXCodPackageTableMinSize bytes long.
enum { kXCodPackageTextSize = 1050, kXCodPackageTextCount = 3, kXCodPackageTableMinSize = 2420 };

// Byte offset of the stamp date (unsigned 32-bit, seconds since 1904 in local time) in the data
// of the stampRecord handle.
enum { kXCodStampDateOffset = 66 };

#pragma pack(push, 2)

struct XCodPackageText {
    Str63 name;              // Pascal string in the system encoding
    Str255 description;      // Pascal string in the system encoding
    UInt8 hostReserved[730]; // host's
};
typedef struct XCodPackageText XCodPackageText;

// getVariable: stores in *value a handle with the variable's text (no NUL needed), or leaves it
// null when the installer has no variable of that name. The handle is the host's. The result is
// not used.
typedef OSErr (*XCodGetVariableProcPtr)(ConstStr255Param name, Handle *value);

// The host's procedure table: 32-bit procedure pointers; the plug-ins use entry 1.
struct XCodHostProcs {
    ProcPtr hostProc0;                  // entry 0, host's
    XCodGetVariableProcPtr getVariable; // entry 1, may be null
    // entries 2 and on are the host's
};
typedef struct XCodHostProcs XCodHostProcs;

struct XCodParamBlock {
    SInt16 message;            // 0
    SInt16 subMessage;         // 2
    UInt8 hostReserved4[4];    // 4, host's
    UInt32 flags;              // 8
    UInt8 hostReserved12[8];   // 12, host's
    Handle packageTexts;       // 20: XCodPackageText entries
    Handle easyInstallText;    // 24: system encoding, no NUL
    UInt8 hostReserved28[558]; // 28, host's
    Handle stampRecord;        // 586: stamp date at byte kXCodStampDateOffset
    UInt8 hostReserved590[12]; // 590, host's
    Handle uninstallText;      // 602: UTF-8, no NUL
    XCodHostProcs *hostProcs;  // 606
    UInt32 languageCode;       // 610
    UInt8 hostReserved614[48]; // 614, host's
    FSSpec installerSpec;      // 662: the installer application's executable
};
typedef struct XCodParamBlock XCodParamBlock;

#pragma pack(pop)

XCOD_EXTERN_C_END

#ifdef __cplusplus
static_assert(sizeof(void *) == 4, "the parameter block holds 32-bit pointers");
static_assert(sizeof(FSSpec) == 70, "FSSpec");
static_assert(offsetof(XCodParamBlock, message) == 0, "message");
static_assert(offsetof(XCodParamBlock, subMessage) == 2, "subMessage");
static_assert(offsetof(XCodParamBlock, flags) == 8, "flags");
static_assert(offsetof(XCodParamBlock, packageTexts) == 20, "packageTexts");
static_assert(offsetof(XCodParamBlock, easyInstallText) == 24, "easyInstallText");
static_assert(offsetof(XCodParamBlock, stampRecord) == 586, "stampRecord");
static_assert(offsetof(XCodParamBlock, uninstallText) == 602, "uninstallText");
static_assert(offsetof(XCodParamBlock, hostProcs) == 606, "hostProcs");
static_assert(offsetof(XCodParamBlock, languageCode) == 610, "languageCode");
static_assert(offsetof(XCodParamBlock, installerSpec) == 662, "installerSpec");
static_assert(sizeof(XCodParamBlock) >= 732, "the block reaches at least to 732");
static_assert(offsetof(XCodPackageText, name) == 0, "package name");
static_assert(offsetof(XCodPackageText, description) == 64, "package description");
static_assert(sizeof(XCodPackageText) == kXCodPackageTextSize, "package text entry");
static_assert(kXCodPackageTextSize * 2 + 64 + 256 == kXCodPackageTableMinSize, "table size");
static_assert(offsetof(XCodHostProcs, getVariable) == 4, "getVariable is entry 1");
#endif

#endif
