// The File Manager's call trace. Each traced call begins with one line naming it and its
// arguments:
//
//     FM_TRACE(FSOpenFork, ref, forkNameLength, forkName, permissions, forkRefNum);
//
// Entered by a caller, the line hands the arguments to the call's recorder (fm::trace::FSOpenFork,
// CallTrace.cpp), which takes the settings for the call, runs the call again (the line now lets it
// through to its body), keeps the layer's counts and open-fork records and, when XCOD_FS_TRACE
// names a file, appends one line with the call's key arguments and result.
#ifndef XCOD_CALL_TRACE_H
#define XCOD_CALL_TRACE_H

#include <CarbonCore/Files.h>

namespace fm::trace
{

// Set by a recorder just before it runs its call; the call's FM_TRACE line takes it back.
extern constinit thread_local bool tRunning __attribute__((tls_model("initial-exec")));

// True when the call was entered by its recorder, false when by a caller.
inline bool Running()
{
    bool running = tRunning;
    tRunning = false;
    return running;
}

// The recorder of each traced call, with the call's own signature.
decltype(::FSPathMakeRefWithOptions) FSPathMakeRefWithOptions;
decltype(::FSPathMakeRef) FSPathMakeRef;
decltype(::FSRefMakePath) FSRefMakePath;
decltype(::FSMakeFSRefUnicode) FSMakeFSRefUnicode;
decltype(::FSCompareFSRefs) FSCompareFSRefs;
decltype(::FSCreateFileUnicode) FSCreateFileUnicode;
decltype(::FSCreateDirectoryUnicode) FSCreateDirectoryUnicode;
decltype(::FSRenameUnicode) FSRenameUnicode;
decltype(::FSMoveObject) FSMoveObject;
decltype(::FSDeleteObject) FSDeleteObject;
decltype(::FSMakeFSSpec) FSMakeFSSpec;
decltype(::FSpMakeFSRef) FSpMakeFSRef;
decltype(::PBMakeFSRefSync) PBMakeFSRefSync;
decltype(::PBGetCatInfoSync) PBGetCatInfoSync;
decltype(::FSGetCatalogInfo) FSGetCatalogInfo;
decltype(::FSSetCatalogInfo) FSSetCatalogInfo;
decltype(::FSpGetFInfo) FSpGetFInfo;
decltype(::FSpSetFInfo) FSpSetFInfo;
decltype(::FSOpenIterator) FSOpenIterator;
decltype(::FSCloseIterator) FSCloseIterator;
decltype(::FSGetCatalogInfoBulk) FSGetCatalogInfoBulk;
decltype(::FSIterateForks) FSIterateForks;
decltype(::FSCreateFork) FSCreateFork;
decltype(::FSDeleteFork) FSDeleteFork;
decltype(::FSOpenFork) FSOpenFork;
decltype(::FSReadFork) FSReadFork;
decltype(::FSWriteFork) FSWriteFork;
decltype(::FSGetForkPosition) FSGetForkPosition;
decltype(::FSSetForkPosition) FSSetForkPosition;
decltype(::FSGetForkSize) FSGetForkSize;
decltype(::FSSetForkSize) FSSetForkSize;
decltype(::FSAllocateFork) FSAllocateFork;
decltype(::FSFlushFork) FSFlushFork;
decltype(::FSCloseFork) FSCloseFork;
decltype(::PBHGetVolParmsSync) PBHGetVolParmsSync;
decltype(::PBHGetDirAccessSync) PBHGetDirAccessSync;
decltype(::PBHCopyFileSync) PBHCopyFileSync;
decltype(::FSGetVolumeInfo) FSGetVolumeInfo;

} // namespace fm::trace

#define FM_TRACE(name, ...)                                                                        \
    do {                                                                                           \
        if (!fm::trace::Running())                                                                 \
            return fm::trace::name(__VA_ARGS__);                                                   \
    } while (0)

#endif
