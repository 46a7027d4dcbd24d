// The plug-in frame shared by both bundles: the plug-in type and interface identifiers, the COM
// interface table with XCodMain, the instance record, the exported factory, and the first steps
// that every XCodMain takes before the plug-in's own work.
#ifndef XCOD_PLUGIN_H
#define XCOD_PLUGIN_H

#include "XCodParamBlock.h"

#include <CoreFoundation/CFPlugInCOM.h>
#include <CoreFoundation/CoreFoundation.h>

XCOD_EXTERN_C_BEGIN

// 5CD9484B-4A86-4CA2-A79A-1525A3B5F6E8: the plug-in type the factory serves.
#define kXCodPlugInTypeID                                                                          \
    CFUUIDGetConstantUUIDWithBytes(NULL, 0x5C, 0xD9, 0x48, 0x4B, 0x4A, 0x86, 0x4C, 0xA2, 0xA7,     \
                                   0x9A, 0x15, 0x25, 0xA3, 0xB5, 0xF6, 0xE8)
// 00D5FBFE-3D3D-40E2-9DCB-92ED695834F8: the plug-in interface (XCodInterfaceStruct).
#define kXCodInterfaceID                                                                           \
    CFUUIDGetConstantUUIDWithBytes(NULL, 0x00, 0xD5, 0xFB, 0xFE, 0x3D, 0x3D, 0x40, 0xE2, 0x9D,     \
                                   0xCB, 0x92, 0xED, 0x69, 0x58, 0x34, 0xF8)

// The interface table: the COM layout (reserved slot, IUnknown's three calls), then XCodMain.
typedef struct XCodInterfaceStruct {
    IUNKNOWN_C_GUTS;
    void (*XCodMain)(XCodParamBlock *paramBlock);
} XCodInterfaceStruct;

// The instance record; a pointer to it is an interface pointer for IUnknown and for the plug-in
// interface alike.
typedef struct XCodInstance {
    const XCodInterfaceStruct *functionBlock; // always &gXcodFunctionBlock
    CFUUIDRef factoryID;                      // the factory the instance counts against, or null
    UInt32 refCount;
} XCodInstance;

// The bundle's one exported symbol: a new instance (count 1) for kXCodPlugInTypeID, else null.
__attribute__((visibility("default"))) void *MyFactory(CFAllocatorRef allocator, CFUUIDRef typeID);

// The interface table and IUnknown's calls; private to the bundle (only MyFactory is exported),
// reached by the host through the instance.
extern const XCodInterfaceStruct gXcodFunctionBlock;
HRESULT myQueryInterface(void *thisPointer, REFIID iid, LPVOID *ppv);
ULONG myAddRef(void *thisPointer);
ULONG myRelease(void *thisPointer);

// Each plug-in defines its own XCodMain; the frame's table points to it.
void XCodMain(XCodParamBlock *paramBlock);

// The common first steps of XCodMain. True for the run message: the plug-in's own work follows.
// Otherwise the installer's stop alert (alert 5000 of the host's ZI_PlugIn.bundle) is shown, or
// the system beep sounds when it cannot be reached; kXCodFlagRefused is set and false returned.
Boolean XCodCommonFirstSteps(XCodParamBlock *paramBlock);

XCOD_EXTERN_C_END

#endif
