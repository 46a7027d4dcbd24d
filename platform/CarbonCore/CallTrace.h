// The File Manager's call trace: each traced call is defined by its own file under the name
// FM_IMPL(Name) (NameImpl, internal to the layer), and CallTrace.cpp defines the exported Name,
// which calls it and, when XCOD_FS_TRACE names a file, appends one line with the call's key
// arguments and result.
#ifndef XCOD_CALL_TRACE_H
#define XCOD_CALL_TRACE_H

#include "Files.h"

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

namespace fm
{

// The layer's settings that its calls ask for again and again.
enum CallSettingName {
    kSettingTrace,         // XCOD_FS_TRACE
    kSettingRoot,          // XCOD_ROOT
    kSettingServedVolumes, // XCOD_SERVED_VOLUMES
    kSettingMountTable,    // XCOD_MOUNT_TABLE
    kSettingCaseSensitive, // XCOD_CASE_SENSITIVE
    kSettingDoubleFiles,   // XCOD_DOUBLE_FILES
    kSettingCount
};
// The setting as getenv gives it (null when unset). While a traced call runs on this thread, as
// the environment stood when the outermost one began: the environment is read once for the call
// rather than once for each question asked while it runs, and a change between calls is seen.
const char *CallSetting(CallSettingName name);

} // namespace fm

#define FM_DECLARE_IMPL(name)                                                                      \
    extern "C" __attribute__((visibility("hidden"))) decltype(name) FM_IMPL(name);
// The first entry expands to a declaration of FSPathMakeRefWithOptionsImpl with the type of
// FSPathMakeRefWithOptions, and so on down the list. A name added there without a prototype in
// scope stops the build here. The helper is dropped right after this use, while the list and
// FM_IMPL stay defined for the files that include the header.
FM_TRACED_CALLS(FM_DECLARE_IMPL)
#undef FM_DECLARE_IMPL

#endif
