// The File Manager's call trace: each traced call is defined by its own file under the name
// FM_IMPL(Name) (NameImpl, internal to the layer), and CallTrace.cpp defines the exported Name,
// which calls it and, when XCOD_FS_TRACE names a file, appends one line with the call's key
// arguments and result.
#ifndef XCOD_CALL_TRACE_H
#define XCOD_CALL_TRACE_H

#include <CarbonCore/Files.h>

#define FM_IMPL(name) name##Impl

// Every traced call.
#define FM_TRACED_CALLS(X)                                                                         \
    X(FSPathMakeRefWithOptions)                                                                    \
    X(FSPathMakeRef)                                                                               \
    X(FSRefMakePath)                                                                               \
    X(FSMakeFSRefUnicode)                                                                          \
    X(FSCompareFSRefs)                                                                             \
    X(FSCreateFileUnicode)                                                                         \
    X(FSCreateDirectoryUnicode)                                                                    \
    X(FSRenameUnicode)                                                                             \
    X(FSMoveObject)                                                                                \
    X(FSDeleteObject)                                                                              \
    X(FSMakeFSSpec)                                                                                \
    X(FSpMakeFSRef)                                                                                \
    X(PBMakeFSRefSync)                                                                             \
    X(PBGetCatInfoSync)                                                                            \
    X(FSGetCatalogInfo)                                                                            \
    X(FSSetCatalogInfo)                                                                            \
    X(FSpGetFInfo)                                                                                 \
    X(FSpSetFInfo)                                                                                 \
    X(FSOpenIterator)                                                                              \
    X(FSCloseIterator)                                                                             \
    X(FSGetCatalogInfoBulk)                                                                        \
    X(FSIterateForks)                                                                              \
    X(FSCreateFork)                                                                                \
    X(FSDeleteFork)                                                                                \
    X(FSOpenFork)                                                                                  \
    X(FSReadFork)                                                                                  \
    X(FSWriteFork)                                                                                 \
    X(FSGetForkPosition)                                                                           \
    X(FSSetForkPosition)                                                                           \
    X(FSGetForkSize)                                                                               \
    X(FSSetForkSize)                                                                               \
    X(FSAllocateFork)                                                                              \
    X(FSFlushFork)                                                                                 \
    X(FSCloseFork)                                                                                 \
    X(PBHGetVolParmsSync)                                                                          \
    X(PBHGetDirAccessSync)                                                                         \
    X(PBHCopyFileSync)                                                                             \
    X(FSGetVolumeInfo)

#define FM_DECLARE_IMPL(name)                                                                      \
    extern "C" __attribute__((visibility("hidden"))) decltype(name) FM_IMPL(name);
FM_TRACED_CALLS(FM_DECLARE_IMPL)
#undef FM_DECLARE_IMPL

#endif
