// The factory and the COM glue: MyFactory hands out XCodInstance records (nonrelocatable Memory
// Manager blocks), and the instance's table answers QueryInterface, AddRef and Release.
#include "XCodPlugIn.h"

#include <CarbonCore/MacMemory.h>

const XCodInterfaceStruct gXcodFunctionBlock = {
    NULL,             // reserved
    myQueryInterface, // QueryInterface
    myAddRef,         // AddRef
    myRelease,        // Release
    XCodMain,         // XCodMain
};

void *MyFactory(CFAllocatorRef allocator, CFUUIDRef typeID)
{
    (void)allocator;
    if (typeID == NULL || !CFEqual(typeID, kXCodPlugInTypeID))
        return NULL;
    XCodInstance *instance = (XCodInstance *)NewPtr(sizeof(XCodInstance));
    if (instance == NULL)
        return NULL;
    instance->functionBlock = &gXcodFunctionBlock;
    instance->factoryID = NULL;
    instance->refCount = 1;
    return instance;
}

HRESULT myQueryInterface(void *thisPointer, REFIID iid, LPVOID *ppv)
{
    XCodInstance *instance = (XCodInstance *)thisPointer;
    CFUUIDRef interfaceID = CFUUIDCreateFromUUIDBytes(kCFAllocatorDefault, iid);
    if (interfaceID == NULL) { // no memory for the comparison: nothing is handed out
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    if (CFEqual(interfaceID, kXCodInterfaceID) || CFEqual(interfaceID, IUnknownUUID)) {
        instance->functionBlock->AddRef(instance);
        *ppv = instance;
        CFRelease(interfaceID);
        return S_OK;
    }
    *ppv = NULL;
    CFRelease(interfaceID);
    return E_NOINTERFACE;
}

ULONG myAddRef(void *thisPointer)
{
    XCodInstance *instance = (XCodInstance *)thisPointer;
    instance->refCount += 1;
    return instance->refCount;
}

ULONG myRelease(void *thisPointer)
{
    XCodInstance *instance = (XCodInstance *)thisPointer;
    instance->refCount -= 1;
    ULONG count = instance->refCount;
    if (count == 0) {
        CFUUIDRef factoryID = instance->factoryID;
        DisposePtr((Ptr)instance);
        if (factoryID != NULL) {
            CFPlugInRemoveInstanceForFactory(factoryID);
            CFRelease(factoryID);
        }
    }
    return count;
}
