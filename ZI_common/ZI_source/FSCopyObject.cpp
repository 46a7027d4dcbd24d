// The copy engine's source: the diagnostic line of a verified call, the object list, the fork,
// file and folder copies, the copy request (FSCopyObject) and the recursive delete
// (FSDeleteObjects with its folder walk). Diagnostic lines name this file as the build knows it,
// without its extension, the routine a check stands in and the check's line.
#include "FSCopyObject.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

// ---------------------------------------------------------------------------------------------
// Diagnostic lines
// ---------------------------------------------------------------------------------------------

// Length of __FILE__ without the extension of its last component.
static int z_SourcePathLength(const char *file)
{
    // The dot is looked for from the last slash on, so a dot in a folder's name does not count:
    // "a.b/file" has no extension and keeps all 8 characters, while "dir/Copy.cpp" is cut to the 8
    // of "dir/Copy".
    const char *slash = strrchr(file, '/');
    const char *dot = strrchr(slash != NULL ? slash : file, '.');
    return (int)(dot != NULL ? dot - file : (ptrdiff_t)strlen(file));
}

// Prints the diagnostic line when `err` is not noErr and hands `err` back: printing never changes
// the flow.
static OSStatus z_CheckNoErr(OSStatus err, const char *exprText, const char *function, int line)
{
    // Many checks wrap calls whose failure must not stop the work, such as closing a fork or
    // making a path for a trace line. There the returned value is dropped and the printed line is
    // the one sign of the failure.
    if (err != noErr) {
        printf("%s != noErr in File: %.*s, Function: %s, Line: %d, Error: %d\n", exprText,
               z_SourcePathLength(__FILE__), __FILE__, function, line, (int)err);
    }
    return err;
}

// Verifies `expr` (evaluated once) under the routine name `function`; the diagnostic line shows
// the expression's text as written here.
#define mycheck_noerr(expr, function) z_CheckNoErr((expr), #expr, (function), __LINE__)

// The Memory Manager's error after a failed allocation, never noErr.
static OSErr z_AllocationError(void)
{
    // MemError may hold noErr even though the caller got NULL. Passing that on would make the
    // failed allocation look like success, so memFullErr stands in.
    OSErr err = MemError();
    return err != noErr ? err : (OSErr)memFullErr;
}

// A reference still zero-filled: no object was made for it.
static Boolean z_IsEmptyRef(const FSRef *ref)
{
    size_t i;

    // The answer has a meaning for a reference that was zero-filled before the call that may have
    // filled it. The copy routines therefore clear their references first, and code that reuses
    // this test must do the same.
    for (i = 0; i < sizeof ref->hidden; i++) {
        if (ref->hidden[i] != 0)
            return false;
    }
    return true;
}

// Who hears of each object a copy fails to make.
static CopyFailureProcPtr gFailureProc = NULL;
static void *gFailureData = NULL;

void SetCopyFailureProc(CopyFailureProcPtr failureProc, void *yourDataPtr)
{
    gFailureProc = failureProc;
    gFailureData = yourDataPtr;
}

static void z_ReportFailure(const FSRef *source, OSErr err)
{
    if (err != noErr && gFailureProc != NULL)
        gFailureProc(source, err, gFailureData);
}

// Who is asked at each object whether the copy goes on.
static CopyCancelProcPtr gCancelProc = NULL;
static void *gCancelData = NULL;

void SetCopyCancelProc(CopyCancelProcPtr cancelProc, void *yourDataPtr)
{
    gCancelProc = cancelProc;
    gCancelData = yourDataPtr;
}

// noErr to go on; anything else ends the copy with that code.
static OSErr z_AskCancel(void)
{
    return gCancelProc != NULL ? gCancelProc(gCancelData) : (OSErr)noErr;
}

// ---------------------------------------------------------------------------------------------
// Object list
// ---------------------------------------------------------------------------------------------

void InitLinkedList(ObjectList *list, ObjectDisposeProc disposeProc)
{
    // The dispose procedure stored here does two jobs: DestroyList runs it on each item's data,
    // and InsertList joins two lists only when both carry the same one. The fields are overwritten
    // without a look, so calling this on a list that still has nodes would lose them.
    if (list == NULL)
        return;
    list->head = NULL;
    list->tail = NULL;
    list->count = 0;
    list->disposeProc = disposeProc;
}

UInt32 GetNumberOfItems(const ObjectList *list)
{
    return list != NULL ? list->count : 0;
}

// The list takes over `data` only when this succeeds. On an error the caller still owns it and
// must free it, as OpenAllForks and z_QueueFolder do. NULL data is refused, so a NULL from GetData
// means there is no node.
OSErr AddToTail(ObjectList *list, void *data)
{
    ObjectListNode *node;

    if (list == NULL || data == NULL)
        return paramErr;
    node = (ObjectListNode *)NewPtr(sizeof(ObjectListNode));
    if (node == NULL)
        return z_AllocationError();
    node->next = NULL;
    node->data = data;
    // An empty list has no tail to link from, so the new node becomes the head as well. Head and
    // tail are both NULL or both set, and the other list routines rely on that.
    if (list->tail != NULL)
        list->tail->next = node;
    else
        list->head = node;
    list->tail = node;
    list->count++;
    return noErr;
}

// The iterator is simply a pointer to the current node, NULL past the end. With a NULL list it is
// left as it was, so the caller must not read it then.
void InitIterator(ObjectList *list, ObjectListIterator *iterator)
{
    if (list != NULL && iterator != NULL)
        *iterator = list->head;
}

// The link is read when the step is taken, not before. Nodes put in behind the current one during
// a walk are therefore visited next, which is how ProcessFolderList reaches the sub-folders that
// CopyFolder has just found.
void Next(ObjectListIterator *iterator)
{
    if (iterator != NULL && *iterator != NULL)
        *iterator = (*iterator)->next;
}

void *GetData(ObjectListIterator iterator)
{
    return iterator != NULL ? iterator->data : NULL;
}

// Moves the nodes of `from` into `to` right after `position`, in their order and without copying:
// with A, C in `to` and B, D in `from`, position A gives A, B, D, C. A NULL position puts them at
// the front. When the lists differ in dispose procedure, or `from` is empty, nothing moves and
// `from` keeps what it has.
void InsertList(ObjectList *to, ObjectList *from, ObjectListIterator position)
{
    if (to == NULL || from == NULL || from->head == NULL || from->tail == NULL ||
        to->disposeProc != from->disposeProc)
        return;
    // An empty list takes over both ends whatever `position` says, since there is no node to link
    // to.
    if (to->head == NULL && to->tail == NULL) {
        to->head = from->head;
        to->tail = from->tail;
    } else if (position == NULL) {
        from->tail->next = to->head;
        to->head = from->head;
    } else if (position == to->tail) {
        // Joining at the end has its own branch because the tail must move to the last node of
        // `from`. Otherwise a later AddToTail would link its node into the middle and cut off the
        // rest.
        to->tail->next = from->head;
        to->tail = from->tail;
    } else {
        // The far end is linked before position->next is overwritten. The other way round, the
        // nodes after `position` would be lost.
        from->tail->next = position->next;
        position->next = from->head;
    }
    to->count += from->count;
    // The nodes now belong to `to` alone. Clearing `from` keeps a later DestroyList on it from
    // freeing them a second time, and with its dispose procedure gone it needs InitLinkedList
    // before it is used again.
    from->head = NULL;
    from->tail = NULL;
    from->count = 0;
    from->disposeProc = NULL;
}

void DestroyList(ObjectList *list)
{
    ObjectListNode *node;
    ObjectListNode *next;

    if (list == NULL)
        return;
    for (node = list->head; node != NULL; node = next) {
        // The link is saved first because the node is freed before the loop steps on.
        next = node->next;
        if (list->disposeProc != NULL)
            list->disposeProc(node->data);
        DisposePtr((Ptr)node);
    }
    // The list is left empty, so destroying it again does nothing. Its dispose procedure is
    // cleared too, so the list needs InitLinkedList before further use.
    list->head = NULL;
    list->tail = NULL;
    list->count = 0;
    list->disposeProc = NULL;
}

// For items that are one plain block from NewPtr with nothing else to release, such as the folder
// records.
void MyDisposeDataProc(void *data)
{
    if (data != NULL)
        DisposePtr((Ptr)data);
}

// Releases a fork entry, whether it comes from the list or straight from OpenAllForks when the
// entry never got into the list. The entry is freed even if closing its fork fails; that error is
// only printed.
void MyCloseForkProc(void *data)
{
    ForkEntry *forkEntry = (ForkEntry *)data;
    FSIORefNum refNum;

    if (forkEntry == NULL)
        return;
    refNum = forkEntry->refNum;
    // A reference number of 0 marks a fork that was not opened: an empty one, or one whose
    // creation or opening failed. There is nothing to close then.
    if (refNum != 0) {
        // clang-format off
        mycheck_noerr((FSCloseFork( refNum )), "MyCloseForkProc");
        // clang-format on
    }
    DisposePtr((Ptr)forkEntry);
}

// ---------------------------------------------------------------------------------------------
// Fork copy
// ---------------------------------------------------------------------------------------------

// Moves forkSize bytes from one open fork to the other through the request's buffer. A fork that
// fits the buffer goes in one read and one write of its size, which sizes the new fork at once.
// A larger one has its whole size reserved first; local writes are then whole 512-byte blocks,
// the size set back after.
static OSErr WriteFork(FSIORefNum srcRefNum, FSIORefNum destRefNum, const CopySettings *copyParams,
                       SInt64 forkSize)
{
    OSErr err;
    UInt64 remaining = (UInt64)forkSize;
    ByteCount readCount;
    ByteCount writeCount;

    if (remaining <= copyParams->copyBufferSize) {
        readCount = (ByteCount)remaining;
        err = FSReadFork(srcRefNum, fsAtMark + noCacheMask, 0, readCount, copyParams->copyBuffer,
                         NULL);
        if (err == noErr)
            err = FSWriteFork(destRefNum, fsAtMark + noCacheMask, 0, readCount,
                              copyParams->copyBuffer, NULL);
        return err;
    }
    err = FSAllocateFork(destRefNum, kFSAllocNoRoundUpMask, fsFromStart, 0, (UInt64)forkSize, NULL);
    while (err == noErr && remaining != 0) {
        if (remaining > copyParams->copyBufferSize) {
            readCount = copyParams->copyBufferSize;
            writeCount = readCount;
        } else {
            readCount = (ByteCount)remaining;
            writeCount = copyParams->isLocal ? (readCount + 511) & ~(ByteCount)511 : readCount;
        }
        err = FSReadFork(srcRefNum, fsAtMark + noCacheMask, 0, readCount, copyParams->copyBuffer,
                         NULL);
        if (err == noErr)
            err = FSWriteFork(destRefNum, fsAtMark + noCacheMask, 0, writeCount,
                              copyParams->copyBuffer, NULL);
        if (err == noErr)
            remaining -= readCount;
    }
    if (err == noErr && copyParams->isLocal && forkSize % 512 != 0)
        err = FSSetForkSize(destRefNum, fsFromStart, forkSize);
    return err;
}

// The data fork, which every file has from its creation: the engine makes none.
static Boolean z_IsDataFork(const HFSUniStr255 *forkName)
{
    HFSUniStr255 dataForkName;

    return FSGetDataForkName(&dataForkName) == noErr && forkName->length == dataForkName.length &&
           memcmp(forkName->unicode, dataForkName.unicode, forkName->length * sizeof(UniChar)) == 0;
}

// One fork at a time: created (but the data fork), opened on both sides, written, closed.
static OSErr CopyForksToDisk(const FSRef *source, const FSRef *dest, const CopySettings *copyParams)
{
    OSErr err;
    CatPositionRec iterator;
    HFSUniStr255 forkName;
    SInt64 forkSize;
    FSIORefNum destRefNum;
    FSIORefNum srcRefNum;
    OSStatus closeErr = noErr;

    iterator.initialize = 0;
    do {
        err = FSIterateForks(source, &iterator, &forkName, &forkSize, NULL);
        if (err != noErr)
            break;
        if (!z_IsDataFork(&forkName))
            err = FSCreateFork(dest, forkName.length, forkName.unicode);
        if (err == errFSForkExists && !copyParams->isLocal)
            err = noErr;
        if (err != noErr || forkSize <= 0)
            continue;
        destRefNum = 0;
        srcRefNum = 0;
        err = FSOpenFork(dest, forkName.length, forkName.unicode, fsWrPerm, &destRefNum);
        if (err == noErr)
            err = FSOpenFork(source, forkName.length, forkName.unicode, fsRdPerm, &srcRefNum);
        if (err == noErr)
            err = WriteFork(srcRefNum, destRefNum, copyParams, forkSize);
        // A destination fork that fails to close may not have kept what was written to it.
        // clang-format off
        if (destRefNum != 0)
            closeErr = mycheck_noerr((FSCloseFork( destRefNum )), "CopyForksToDisk");
        if (srcRefNum != 0)
            mycheck_noerr((FSCloseFork( srcRefNum )), "CopyForksToDisk");
        // clang-format on
        if (err == noErr && destRefNum != 0)
            err = (OSErr)closeErr;
    } while (err == noErr);
    if (err == errFSNoMoreItems)
        err = noErr;
    mycheck_noerr(err, "CopyForksToDisk");
    return err;
}

// Creates every fork of the destination (but its data fork) and opens each non-empty one for
// writing, into the list. A file server's file has every fork already.
static OSErr OpenAllForks(const FSRef *source, const FSRef *dest, Boolean isLocal,
                          ObjectList *forkList)
{
    OSErr err = (dest != NULL) ? (OSErr)noErr : (OSErr)paramErr;
    CatPositionRec iterator;
    HFSUniStr255 forkName;
    SInt64 forkSize;
    ForkEntry *forkEntry;

    iterator.initialize = 0;
    while (err == noErr) {
        err = FSIterateForks(source, &iterator, &forkName, &forkSize, NULL);
        if (err != noErr)
            break;
        forkEntry = (ForkEntry *)NewPtr(sizeof(ForkEntry));
        if (forkEntry == NULL) {
            err = z_AllocationError();
            break;
        }
        forkEntry->forkName = forkName;
        forkEntry->forkSize = forkSize;
        forkEntry->refNum = 0;
        if (!z_IsDataFork(&forkName))
            err = FSCreateFork(dest, forkName.length, forkName.unicode);
        if (err == afpAccessDenied || (err == errFSForkExists && !isLocal))
            err = noErr;
        if (err == noErr && forkSize > 0)
            err = FSOpenFork(dest, forkName.length, forkName.unicode, fsWrPerm, &forkEntry->refNum);
        if (err == noErr)
            err = AddToTail(forkList, forkEntry);
        if (err != noErr)
            MyCloseForkProc(forkEntry);
    }
    if (err == errFSNoMoreItems)
        err = noErr;
    mycheck_noerr(err, "OpenAllForks");
    return err;
}

// Every destination fork created and held open before the first byte is written.
static OSErr CopyForksToDropBox(const FSRef *source, const FSRef *dest,
                                const CopySettings *copyParams)
{
    OSErr err;
    ObjectList forkList;
    ObjectListIterator iterator;
    ForkEntry *forkEntry;
    FSIORefNum srcRefNum;
    OSStatus closeErr;

    InitLinkedList(&forkList, MyCloseForkProc);
    err = OpenAllForks(source, dest, copyParams->isLocal, &forkList);
    if (err == noErr) {
        for (InitIterator(&forkList, &iterator); iterator != NULL && err == noErr;
             Next(&iterator)) {
            forkEntry = (ForkEntry *)GetData(iterator);
            if (forkEntry->forkSize <= 0)
                continue;
            srcRefNum = 0;
            err = FSOpenFork(source, forkEntry->forkName.length, forkEntry->forkName.unicode,
                             fsRdPerm, &srcRefNum);
            if (err == noErr)
                err = WriteFork(srcRefNum, forkEntry->refNum, copyParams, forkEntry->forkSize);
            // clang-format off
            if (srcRefNum != 0)
                mycheck_noerr((FSCloseFork( srcRefNum )), "CopyForksToDropBox");
            // clang-format on
        }
    }
    // Each destination fork closed here, so that a fork that did not keep its bytes fails the copy;
    // the list then closes none.
    for (InitIterator(&forkList, &iterator); iterator != NULL; Next(&iterator)) {
        forkEntry = (ForkEntry *)GetData(iterator);
        if (forkEntry->refNum != 0) {
            // clang-format off
            closeErr = mycheck_noerr((FSCloseFork( forkEntry->refNum )), "CopyForksToDropBox");
            // clang-format on
            forkEntry->refNum = 0;
            if (err == noErr)
                err = (OSErr)closeErr;
        }
    }
    DestroyList(&forkList);
    mycheck_noerr(err, "CopyForksToDropBox");
    return err;
}

// Copies every fork of `source` into the object `dest` that the engine has just created.
static OSErr CopyForks(const FSRef *source, const FSRef *dest, const CopySettings *copyParams)
{
    OSErr err = copyParams->isDropBox ? CopyForksToDropBox(source, dest, copyParams)
                                      : CopyForksToDisk(source, dest, copyParams);
    mycheck_noerr(err, "CopyForks");
    return err;
}

// ---------------------------------------------------------------------------------------------
// File copy
// ---------------------------------------------------------------------------------------------

// Four-character codes: the busy type of a file being written, and a symbolic link.
enum { kBusyFileType = 0x627A7920, kSymLinkFileType = 0x736C6E6B, kSymLinkCreator = 0x72686170 };

// Owner read, write and execute (search) rights, added while the engine writes an object.
enum { kOwnerRightsMode = 0700 };

// The name in the system's text encoding as a Pascal string, loose mappings allowed.
static OSErr UniStrToPStr(const HFSUniStr255 *uniStr, StringPtr pStr)
{
    OSStatus err = noErr;
    TextEncoding encoding;
    UnicodeMapping uMapping;
    UnicodeToTextInfo utInfo = NULL;
    ByteCount unicodeByteLength = 0;
    ByteCount outputLength = 0;
    ScriptCode script;
    RegionCode region;

    // The result is an empty string until the conversion has succeeded, so a caller that overlooks
    // an error still finds a well-formed Pascal string.
    pStr[0] = 0;
    if (uniStr->length == 0)
        return noErr;
    script = (ScriptCode)GetScriptManagerVariable(smSysScript);
    region = (RegionCode)GetScriptManagerVariable(smRegionCode);
    err = UpgradeScriptInfoToTextEncoding(script, kTextLanguageDontCare, region, NULL, &encoding);
    // The script and region together may be a pair the converter does not know. The second try
    // leaves the region open, and if that fails too MacRoman is used, so this stage does not make
    // the routine fail.
    if (err == paramErr)
        err = UpgradeScriptInfoToTextEncoding(script, kTextLanguageDontCare, kTextRegionDontCare,
                                              NULL, &encoding);
    if (err != noErr) {
        encoding = kTextEncodingMacRoman;
        err = noErr;
    }
    uMapping.unicodeEncoding = CreateTextEncoding(
        kTextEncodingUnicodeV2_0, kUnicodeCanonicalDecompVariant, kUnicode16BitFormat);
    // Only the base encoding is taken, without variant or format. The Unicode side is described as
    // decomposed UTF-16, the form in which HFS Plus keeps names, and the mapping version below
    // matches it.
    uMapping.otherEncoding = GetTextEncodingBase(encoding);
    uMapping.mappingVersion = kUnicodeUseHFSPlusMapping;
    err = CreateUnicodeToTextInfo(&uMapping, &utInfo);
    if (err == noErr) {
        // The input length is given in bytes, two for each character. The output is limited to 255
        // bytes because a Str255 has that much room after its length byte, which is filled in once
        // the conversion succeeds.
        err = ConvertFromUnicodeToText(utInfo, uniStr->length * sizeof(UniChar), uniStr->unicode,
                                       kUnicodeLooseMappingsMask, 0, NULL, NULL, NULL, 255,
                                       &unicodeByteLength, &outputLength, &pStr[1]);
        if (err == noErr)
            pStr[0] = (UInt8)outputLength;
    }
    // The converter object is released on the failure path too. An error in doing so is printed
    // and does not replace the conversion's result.
    if (utInfo != NULL) {
        // clang-format off
        mycheck_noerr((DisposeUnicodeToTextInfo(&utInfo)), "UniStrToPStr");
        // clang-format on
    }
    mycheck_noerr(err, "UniStrToPStr");
    return (OSErr)err;
}

// The reference of a named object in a folder.
static OSErr FSMakeFSRef(FSVolumeRefNum volRefNum, SInt32 dirID, ConstStr255Param name, FSRef *ref)
{
    OSErr err;
    FSRefParam pb;

    if (ref == NULL) {
        err = paramErr;
    } else {
        // Clearing the block first makes sure that the fields not set here hold zero and not
        // leftover stack contents.
        memset(&pb, 0, sizeof pb);
        pb.ioVRefNum = volRefNum;
        pb.ioDirID = dirID;
        pb.ioNamePtr = name;
        pb.newRef = ref;
        err = PBMakeFSRefSync(&pb);
    }
    mycheck_noerr(err, "FSMakeFSRef");
    return err;
}

// Where a destination folder of the copy is: its volume and folder id, which a server's copy
// names.
struct FolderPlace {
    FSVolumeRefNum volume;
    UInt32 dirID;
};

// The copy left to the file server; paramErr when it declines. The destination folder's volume
// and id are those of `destPlace`, known from its creation or the request's read.
static OSErr FSUsePBHCopyFile(const FSRef *srcFileRef, const FolderPlace *destPlace,
                              const HFSUniStr255 *destName, FSRef *newRef, FSSpec *newSpec)
{
    OSErr err;
    FSSpec srcFileSpec;
    HParamBlockRec pb;
    Str255 copyName;

    memset(&pb, 0, sizeof pb);
    err = FSGetCatalogInfo(srcFileRef, kFSCatInfoNone, NULL, NULL, &srcFileSpec, NULL);
    if (err == noErr) {
        pb.copyParam.ioVRefNum = srcFileSpec.vRefNum;
        pb.copyParam.ioDirID = srcFileSpec.parID;
        pb.copyParam.ioNamePtr = srcFileSpec.name;
        pb.copyParam.ioDstVRefNum = destPlace->volume;
        pb.copyParam.ioNewDirID = (SInt32)destPlace->dirID;
        pb.copyParam.ioNewName = NULL;
        pb.copyParam.ioCopyName = NULL;
        if (destName != NULL) {
            err = UniStrToPStr(destName, copyName);
            if (err == noErr)
                pb.copyParam.ioCopyName = copyName;
        }
    }
    if (err == noErr)
        err = PBHCopyFileSync(&pb);
    if (err == noErr) {
        if (pb.copyParam.ioCopyName == NULL)
            pb.copyParam.ioCopyName = srcFileSpec.name;
        // clang-format off
        if (newSpec != NULL)
            mycheck_noerr((FSMakeFSSpec( pb.copyParam.ioDstVRefNum, pb.copyParam.ioNewDirID, pb.copyParam.ioCopyName, newSpec)), "FSUsePBHCopyFile");
        if (newRef != NULL)
            mycheck_noerr((FSMakeFSRef( pb.copyParam.ioDstVRefNum, pb.copyParam.ioNewDirID, pb.copyParam.ioCopyName, newRef)), "FSUsePBHCopyFile");
        // clang-format on
    }
    return err;
}

// A named pipe, socket or device node: no forks to copy, made as it is.
static Boolean z_IsSpecialFile(const FSPermissionInfo *permissions)
{
    UInt16 kind = permissions->mode & S_IFMT;
    return kind == S_IFIFO || kind == S_IFSOCK || kind == S_IFCHR || kind == S_IFBLK;
}

// The engine's own copy: the file created busy with all the source's settable information, its
// forks copied, then its type, flags and permissions given back; a half-made file is deleted.
static OSErr DoCopyFile(const FSRef *source, FSCatalogInfo *sourceCatInfo, const FSRef *destDir,
                        const HFSUniStr255 *destName, const CopySettings *copyParams, FSRef *newRef,
                        FSSpec *newSpec)
{
    OSErr err;
    FSRef dest;
    FSSpec tmpSpec;
    FSSpec *spec;
    FileInfo *fileInfo = (FileInfo *)sourceCatInfo->finderInfo;
    FSPermissionInfo *permissions = (FSPermissionInfo *)sourceCatInfo->permissions;
    FSPermissionInfo originalPermissions;
    OSType originalFileType;
    UInt16 originalNodeFlags;
    Boolean isSymLink;
    Boolean isSpecial = z_IsSpecialFile(permissions);
    Boolean created = false;

    originalNodeFlags = sourceCatInfo->nodeFlags;
    originalFileType = fileInfo->fileType;
    // A named pipe, socket or device is made what it is, whole, in one call: nothing is written
    // into it, so it is never busy and keeps its own mode.
    if (!copyParams->isDropBox && !isSpecial)
        fileInfo->fileType = kBusyFileType;
    sourceCatInfo->nodeFlags &= ~kFSNodeLockedMask;
    isSymLink = originalFileType == kSymLinkFileType && fileInfo->fileCreator == kSymLinkCreator;
    spec = newSpec;
    if (spec == NULL && isSymLink)
        spec = &tmpSpec;
    originalPermissions = *permissions;
    if (!isSpecial)
        permissions->mode |= kOwnerRightsMode;

    err = FSCreateFileUnicode(destDir, destName->length, destName->unicode, kFSCatInfoSettableInfo,
                              sourceCatInfo, &dest, spec);
    if (err == noErr) {
        created = true;
        if (!isSpecial)
            err = CopyForks(source, &dest, copyParams);
    }
    if (err == noErr && copyParams->isDropBox && isSymLink) {
        // A link stays a link in a drop box too: its type alone is given back, which makes the
        // file holding its target the link.
        fileInfo->fileType = originalFileType;
        err = FSpSetFInfo(spec, (const FInfo *)sourceCatInfo->finderInfo);
        if (err == noErr)
            err = FSpMakeFSRef(spec, &dest);
    }
    if (err == noErr && !copyParams->isDropBox && !isSpecial) {
        fileInfo->fileType = originalFileType;
        sourceCatInfo->nodeFlags = originalNodeFlags;
        *permissions = originalPermissions;
        if (isSymLink) {
            err =
                FSSetCatalogInfo(&dest, kFSCatInfoNodeFlags + kFSCatInfoPermissions, sourceCatInfo);
            if (err == noErr)
                err = FSpSetFInfo(spec, (const FInfo *)sourceCatInfo->finderInfo);
            // The file is a link now: a new object under the same name, with its own dates.
            if (err == noErr)
                err = FSpMakeFSRef(spec, &dest);
            if (err == noErr)
                err = FSSetCatalogInfo(&dest, kFSCatInfoContentMod, sourceCatInfo);
        } else {
            // The content-modification date goes with them: writing the forks moved it.
            err = FSSetCatalogInfo(&dest,
                                   kFSCatInfoNodeFlags + kFSCatInfoPermissions +
                                       kFSCatInfoFinderInfo + kFSCatInfoContentMod,
                                   sourceCatInfo);
        }
    }
    if (err == noErr) {
        if (newRef != NULL)
            *newRef = dest;
    } else if (created) {
        mycheck_noerr((FSDeleteObjects(&dest)), "DoCopyFile");
    }
    mycheck_noerr(err, "DoCopyFile");
    return err;
}

// One file: by the server when it can copy, else by the engine.
static OSErr CopyFile(const FSRef *source, FSCatalogInfo *sourceCatInfo, const FSRef *destDir,
                      const FolderPlace *destPlace, const HFSUniStr255 *destName,
                      const CopySettings *copyParams, FSRef *newRef, FSSpec *newSpec)
{
    OSErr err;

    ((FileInfo *)sourceCatInfo->finderInfo)->finderFlags &= ~kHasBeenInited;
    if (copyParams->hasServerCopy &&
        !z_IsSpecialFile((FSPermissionInfo *)sourceCatInfo->permissions)) {
        err = FSUsePBHCopyFile(source, destPlace, destName, newRef, newSpec);
        if (err == noErr)
            return noErr;
        if (err != paramErr)
            mycheck_noerr(err, "FSUsePBHCopyFile");
    }
    err = DoCopyFile(source, sourceCatInfo, destDir, destName, copyParams, newRef, newSpec);
    mycheck_noerr(err, "CopyFile");
    return err;
}

// The filter's catalog record also holds what whichInfo asks beyond the settable information.
static OSErr z_ReadFilterInfo(const FSRef *ref, const FilterSettings *filterParams,
                              FSCatalogInfo *catInfo)
{
    // The settable fields are already in the record from the earlier read, so only the others are
    // fetched, and from the new object. If the filter asks for nothing beyond the settable ones,
    // no call is made.
    FSCatalogInfoBitmap more =
        filterParams->whichInfo & ~(FSCatalogInfoBitmap)kFSCatInfoSettableInfo;
    return more != 0 ? FSGetCatalogInfo(ref, more, catInfo, NULL, NULL, NULL) : (OSErr)noErr;
}

// The request's file: copied, then shown to the filter. Its reference goes out as soon as it is
// written, so that a request that ends with an error (the filter's answer included) can remove it.
static OSErr FSCopyFile(const FSRef *source, const FSRef *destDir, const FolderPlace *destPlace,
                        const FSCatalogInfo *sourceCatInfo, const HFSUniStr255 *targetName,
                        const CopySettings *copyParams, const FilterSettings *filterParams,
                        FSSpec *newObjectSpec, FSRef *newObjectRef)
{
    OSErr err;
    FSCatalogInfo tmpCatInfo = *sourceCatInfo;
    FSRef tmpRef;
    FSSpec tmpSpec;

    memset(&tmpRef, 0, sizeof tmpRef);
    memset(&tmpSpec, 0, sizeof tmpSpec);
    err = CopyFile(source, &tmpCatInfo, destDir, destPlace, targetName, copyParams, &tmpRef,
                   (filterParams->wantSpec || newObjectSpec != NULL) ? &tmpSpec : NULL);
    if (err == noErr)
        *newObjectRef = tmpRef;
    z_ReportFailure(source, err);
    if (filterParams->filterProcPtr != NULL) {
        if (err == noErr)
            err = z_ReadFilterInfo(&tmpRef, filterParams, &tmpCatInfo);
        err = filterParams->filterProcPtr(
            false, 0, err, &tmpCatInfo, &tmpRef, filterParams->wantSpec ? &tmpSpec : NULL,
            filterParams->wantName ? targetName : NULL, filterParams->yourDataPtr);
    }
    if (err == noErr)
        err = z_AskCancel();
    if (err == noErr) {
        if (newObjectSpec != NULL)
            *newObjectSpec = tmpSpec;
    } else {
        mycheck_noerr(err, "FSCopyFile");
    }
    return err;
}

// ---------------------------------------------------------------------------------------------
// Folder copy
// ---------------------------------------------------------------------------------------------

// Items per bulk catalog read.
enum { kNumObjects = 80 };

// A source folder whose contents are still to be copied, and its copy. The copy gets the
// source's content-modification date (as read with the rest of its information) once its contents
// are in, and a sub-folder its own permissions then (they may not let its owner write).
struct FolderRecord {
    FSRef sourceDirRef;
    FSRef destDirRef;
    FolderPlace destPlace; // of destDirRef
    UInt32 level;
    UTCDateTime contentModDate;
    // False for the top folder, whose permissions z_CopyFolderTree writes as its last step. True
    // for sub-folders, which z_FinishFolder completes.
    Boolean setPermissions;
    FSPermissionInfo permissions;
};

// The state of one folder copy.
struct FolderWalk {
    FSCatalogInfo *bulkCatInfo;
    FSRef *bulkRefs;
    HFSUniStr255 *bulkNames;
    ObjectList folderList;
    const CopySettings *copyParams;
    FilterSettings *filterParams;
    UInt32 maxLevels;
    UInt32 currentLevel;
    FSIterator iterator;
    ItemCount actualObjects;
    FSRef newRef;
    FSSpec newSpec;
    UInt32 newDirID;
    FSCatalogInfo catInfo;
    OSErr itemErr; // the first item failure that no filter took
};

// The busy creation date: the low seconds hold 0xDEADBEEF until it is computed, once a process.
static UTCDateTime magicDate = {0, 0xDEADBEEF, 0};

static OSErr GetMagicBusyCreateDate(UTCDateTime *date)
{
    OSErr err = noErr;
    UInt32 utcSeconds = 0;

    // The low seconds double as the "not yet computed" mark. If the conversion fails they keep
    // that value, and the next call tries again.
    if (magicDate.lowSeconds == 0xDEADBEEF) {
        err = (OSErr)ConvertLocalTimeToUTC(0x4F3AFDB0, &utcSeconds);
        if (err == noErr)
            magicDate.lowSeconds = utcSeconds;
    }
    if (err == noErr && date != NULL)
        *date = magicDate;
    mycheck_noerr(err, "GetMagicBusyCreateDate");
    return err;
}

// -1234 when destDir is `source` or lies below it.
static OSErr CheckForDestInsideSrc(const FSRef *source, const FSRef *destDir)
{
    OSErr err;
    FSRef thisNode = *destDir;
    FSCatalogInfo catInfo;

    // Climbs from destDir towards the root and compares each folder with the source. For a
    // destination S/a/b and the source S it compares b, then a, then S, and stops there with the
    // error.
    for (;;) {
        err = FSCompareFSRefs(source, &thisNode);
        if (err == noErr) {
            err = kFSCopyDestInsideSourceErr;
            break;
        }
        // On different volumes neither can lie inside the other, so there is no need to climb.
        if (err == diffVolErr) {
            err = noErr;
            break;
        }
        if (err != errFSRefsDifferent)
            break;
        // `thisNode` is both the folder asked about and the place for its parent's reference,
        // which makes one call one step up. parentDirID belongs to the folder just compared: if it
        // is fsRtParID, that folder was the volume's root and the climb ends with noErr.
        err = FSGetCatalogInfo(&thisNode, kFSCatInfoParentDirID, &catInfo, NULL, NULL, &thisNode);
        if (err != noErr || catInfo.parentDirID == fsRtParID)
            break;
    }
    mycheck_noerr(err, "CheckForDestInsideSrc");
    return err;
}

// One new folder with owner rights forced, and its forks.
static OSErr DoCreateFolder(const FSRef *source, const FSRef *destDir,
                            const FSCatalogInfo *sourceCatInfo, const HFSUniStr255 *destName,
                            const CopySettings *copyParams, FSRef *newFSRefPtr,
                            FSSpec *newFSSpecPtr, UInt32 *newDirID)
{
    OSErr err;
    FSCatalogInfo tmpCatInfo = *sourceCatInfo;

    ((FolderInfo *)tmpCatInfo.finderInfo)->finderFlags &= ~kHasBeenInited;
    ((FSPermissionInfo *)tmpCatInfo.permissions)->mode |= kOwnerRightsMode;
    err = FSCreateDirectoryUnicode(destDir, destName->length, destName->unicode,
                                   kFSCatInfoSettableInfo, &tmpCatInfo, newFSRefPtr, newFSSpecPtr,
                                   newDirID);
    if (err == noErr)
        err = CopyForks(source, newFSRefPtr, copyParams);
    mycheck_noerr(err, "DoCreateFolder");
    return err;
}

// A sub-folder met during the walk: created, then given its own permissions, unless its contents
// are still to be copied (setPermissions false: the walk gives them once they are in).
static OSErr CreateFolder(const FSRef *source, const FSRef *destDir, const FSCatalogInfo *catInfo,
                          const HFSUniStr255 *name, FolderWalk *walk, Boolean setPermissions)
{
    OSErr err;
    FSPermissionInfo permissions;

    if (source == NULL || destDir == NULL || catInfo == NULL || name == NULL) {
        err = paramErr;
    } else {
        walk->catInfo = *catInfo;
        permissions = *(const FSPermissionInfo *)catInfo->permissions;
        err = DoCreateFolder(source, destDir, &walk->catInfo, name, walk->copyParams, &walk->newRef,
                             walk->filterParams->wantSpec ? &walk->newSpec : NULL, &walk->newDirID);
        if (err == noErr && !walk->copyParams->isDropBox && setPermissions) {
            *(FSPermissionInfo *)walk->catInfo.permissions = permissions;
            err = FSSetCatalogInfo(&walk->newRef, kFSCatInfoPermissions, &walk->catInfo);
        }
    }
    mycheck_noerr(err, "CreateFolder");
    return err;
}

// A record for a folder whose contents are to be copied, appended to `list`: sourceCatInfo is
// the source folder's settable information, its permissions given to the copy when `permissions`.
static OSErr z_QueueFolder(ObjectList *list, const FSRef *sourceDirRef, const FSRef *destDirRef,
                           FSVolumeRefNum destVolume, UInt32 destDirID, UInt32 level,
                           const FSCatalogInfo *sourceCatInfo, Boolean permissions)
{
    OSErr err;
    struct FolderRecord *record = (struct FolderRecord *)NewPtr(sizeof(struct FolderRecord));

    if (record == NULL)
        return z_AllocationError();
    record->sourceDirRef = *sourceDirRef;
    record->destDirRef = *destDirRef;
    record->destPlace.volume = destVolume;
    record->destPlace.dirID = destDirID;
    record->level = level;
    record->contentModDate = sourceCatInfo->contentModDate;
    record->setPermissions = permissions;
    record->permissions = *(const FSPermissionInfo *)sourceCatInfo->permissions;
    err = AddToTail(list, record);
    if (err != noErr)
        DisposePtr((Ptr)record);
    return err;
}

// An item that failed without a filter to take it: the walk goes on, and the request answers the
// first such failure.
static void z_NoteItemFailure(FolderWalk *walk, OSErr itemErr)
{
    if (itemErr != noErr && walk->itemErr == noErr)
        walk->itemErr = itemErr;
}

// The contents of the folder at `node`, in batches; the sub-folders found are queued right after
// it, so that the tree is copied depth first. Any answer but noErr from the filter or the cancel
// procedure ends the walk at that item; the bulk read's own end of the folder never reaches the
// filter.
static OSErr CopyFolder(FolderWalk *walk, ObjectListIterator node)
{
    OSErr err;
    OSErr readErr = noErr;
    OSErr itemErr;
    ObjectList subFolders;
    struct FolderRecord *folderListData = (struct FolderRecord *)GetData(node);
    FilterSettings *filterParams = walk->filterParams;
    ItemCount i;
    FSCatalogInfo *catInfo;
    Boolean queue;

    InitLinkedList(&subFolders, MyDisposeDataProc);
    err = FSOpenIterator(&folderListData->sourceDirRef, kFSIterateFlat, &walk->iterator);
    z_ReportFailure(&folderListData->sourceDirRef, err);
    while (err == noErr) {
        walk->actualObjects = 0;
        readErr = FSGetCatalogInfoBulk(walk->iterator, kNumObjects, &walk->actualObjects,
                                       &filterParams->containerChanged, kFSCatInfoSettableInfo,
                                       walk->bulkCatInfo, walk->bulkRefs, NULL, walk->bulkNames);
        if ((readErr == noErr || readErr == errFSNoMoreItems) && walk->actualObjects != 0) {
            printf("%s -- actualObjects retrieved from FSGetCatalogInfoBulk: %u\n", "CopyFolder",
                   (unsigned)walk->actualObjects);
            for (i = 0; i < walk->actualObjects && err == noErr; i++) {
                catInfo = &walk->bulkCatInfo[i];
                memset(&walk->newRef, 0, sizeof walk->newRef);
                if ((catInfo->nodeFlags & kFSNodeIsDirectoryMask) != 0) {
                    queue = walk->maxLevels == 0 || walk->currentLevel + 1 < walk->maxLevels;
                    itemErr = CreateFolder(&walk->bulkRefs[i], &folderListData->destDirRef, catInfo,
                                           &walk->bulkNames[i], walk, !queue);
                    if (itemErr == noErr && queue)
                        itemErr = z_QueueFolder(&subFolders, &walk->bulkRefs[i], &walk->newRef,
                                                folderListData->destPlace.volume, walk->newDirID,
                                                walk->currentLevel + 1, catInfo, true);
                } else {
                    itemErr =
                        CopyFile(&walk->bulkRefs[i], catInfo, &folderListData->destDirRef,
                                 &folderListData->destPlace, &walk->bulkNames[i], walk->copyParams,
                                 &walk->newRef, filterParams->wantSpec ? &walk->newSpec : NULL);
                }
                z_ReportFailure(&walk->bulkRefs[i], itemErr);
                if (filterParams->filterProcPtr != NULL) {
                    if (itemErr == noErr)
                        itemErr = z_ReadFilterInfo(&walk->newRef, filterParams, catInfo);
                    err = filterParams->filterProcPtr(
                        filterParams->containerChanged, walk->currentLevel, itemErr, catInfo,
                        &walk->newRef, filterParams->wantSpec ? &walk->newSpec : NULL,
                        filterParams->wantName ? &walk->bulkNames[i] : NULL,
                        filterParams->yourDataPtr);
                } else {
                    z_NoteItemFailure(walk, itemErr);
                }
                if (err == noErr)
                    err = z_AskCancel();
            }
        }
        if (err != noErr || readErr != noErr) {
            // Contents that may not be read are a failure of their own, which no filter sees.
            if (err == noErr && readErr == afpAccessDenied)
                z_NoteItemFailure(walk, readErr);
            else if (err == noErr && readErr != errFSNoMoreItems)
                err = readErr;
            if (readErr != errFSNoMoreItems)
                z_ReportFailure(&folderListData->sourceDirRef, readErr);
            InsertList(&walk->folderList, &subFolders, node);
            DestroyList(&subFolders); // holds nothing unless the insert was refused
            (void)FSCloseIterator(walk->iterator);
            break;
        }
    }
    mycheck_noerr(err, "CopyFolder");
    return err;
}

// A copied folder whose contents are in: it gets its source's content-modification date, which
// the items created in it moved, and a sub-folder its own permissions. Not into a drop box, where
// nothing is rewritten.
static OSErr FinishFolder(const struct FolderRecord *folderListData)
{
    OSErr err;
    FSCatalogInfo catInfo;
    FSCatalogInfoBitmap whichInfo = kFSCatInfoContentMod;

    memset(&catInfo, 0, sizeof catInfo);
    catInfo.contentModDate = folderListData->contentModDate;
    if (folderListData->setPermissions) {
        *(FSPermissionInfo *)catInfo.permissions = folderListData->permissions;
        whichInfo += kFSCatInfoPermissions;
    }
    err = FSSetCatalogInfo(&folderListData->destDirRef, whichInfo, &catInfo);
    mycheck_noerr(err, "FinishFolder");
    return err;
}

// Walks the folder list from its head: each folder's lines, then its contents.
static OSErr ProcessFolderList(FolderWalk *walk)
{
    OSErr err = noErr;
    ObjectListIterator iterator;
    struct FolderRecord *folderListData;
    char path[1024];

    for (InitIterator(&walk->folderList, &iterator); iterator != NULL && err == noErr;
         Next(&iterator)) {
        folderListData = (struct FolderRecord *)GetData(iterator);
        // clang-format off
        memset(path, 0, sizeof path);
        mycheck_noerr((FSRefMakePath( &(folderListData->sourceDirRef), (unsigned char*)path, 1024 )), "ProcessFolderList");
        printf("\n\n%s -- Copying contents of\n\t%s\n", "ProcessFolderList", path);
        memset(path, 0, sizeof path);
        mycheck_noerr((FSRefMakePath( &(folderListData->destDirRef), (unsigned char*)path, 1024 )), "ProcessFolderList");
        printf("\t\tto\n\t%s\n", path);
        // clang-format on
        walk->currentLevel = folderListData->level;
        err = CopyFolder(walk, iterator);
        if (err == noErr && !walk->copyParams->isDropBox)
            err = FinishFolder(folderListData);
    }
    return err;
}

// The new top folder created busy, the walk, and the top folder's creation date and permissions
// written last.
static OSErr z_CopyFolderTree(const FSRef *source, const FSRef *destDir, FSVolumeRefNum destVolume,
                              UInt32 maxLevels, const FSCatalogInfo *sourceCatInfo,
                              const HFSUniStr255 *targetName, const CopySettings *copyParams,
                              FilterSettings *filterParams, FSSpec *newObjectSpec,
                              FSRef *newObjectRef)
{
    OSErr err = noErr;
    OSErr createErr = noErr;
    FolderWalk walk;
    FSCatalogInfo tmpCatInfo = *sourceCatInfo;
    FSRef newFolderRef;
    FSSpec newFolderSpec;
    UInt32 newFolderID = 0;
    Boolean haveBuffers;

    memset(&walk, 0, sizeof walk);
    memset(&newFolderRef, 0, sizeof newFolderRef);
    memset(&newFolderSpec, 0, sizeof newFolderSpec);
    walk.copyParams = copyParams;
    walk.filterParams = filterParams;
    walk.maxLevels = maxLevels;
    walk.bulkCatInfo = (FSCatalogInfo *)NewPtr(kNumObjects * sizeof(FSCatalogInfo));
    walk.bulkRefs = (FSRef *)NewPtr(kNumObjects * sizeof(FSRef));
    walk.bulkNames = (HFSUniStr255 *)NewPtr(kNumObjects * sizeof(HFSUniStr255));
    haveBuffers = walk.bulkCatInfo != NULL && walk.bulkRefs != NULL && walk.bulkNames != NULL;
    if (!haveBuffers)
        err = memFullErr;
    InitLinkedList(&walk.folderList, MyDisposeDataProc);

    if (err == noErr && !copyParams->isDropBox)
        err = GetMagicBusyCreateDate(&tmpCatInfo.createDate);
    if (err == noErr) {
        err = DoCreateFolder(source, destDir, &tmpCatInfo, targetName, copyParams, &newFolderRef,
                             (filterParams->wantSpec || newObjectSpec != NULL) ? &newFolderSpec
                                                                               : NULL,
                             &newFolderID);
        // A folder whose forks failed is there all the same.
        if (!z_IsEmptyRef(&newFolderRef))
            *newObjectRef = newFolderRef;
        createErr = err;
        z_ReportFailure(source, err);
    }
    if (filterParams->filterProcPtr != NULL) {
        if (err == noErr)
            err = z_ReadFilterInfo(&newFolderRef, filterParams, &tmpCatInfo);
        err = filterParams->filterProcPtr(false, 0, err, &tmpCatInfo, &newFolderRef,
                                          filterParams->wantSpec ? &newFolderSpec : NULL,
                                          filterParams->wantName ? targetName : NULL,
                                          filterParams->yourDataPtr);
        if (!haveBuffers)
            err = memFullErr;
        // Without the new folder there is nothing to copy into, whatever the filter says.
        if (err == noErr && createErr != noErr)
            err = createErr;
    }
    if (err == noErr)
        err = z_AskCancel();
    if (err == noErr)
        err = z_QueueFolder(&walk.folderList, source, &newFolderRef, destVolume, newFolderID, 0,
                            sourceCatInfo, false);
    if (err == noErr)
        err = ProcessFolderList(&walk);
    if (err == noErr)
        err = walk.itemErr;

    printf("\n%s -- %u folders were found\n", "FSCopyFolder",
           (unsigned)GetNumberOfItems(&walk.folderList));
    DestroyList(&walk.folderList);

    if (err == noErr && !copyParams->isDropBox)
        err = FSSetCatalogInfo(&newFolderRef, kFSCatInfoCreateDate + kFSCatInfoPermissions,
                               sourceCatInfo);
    if (err == noErr && newObjectSpec != NULL)
        *newObjectSpec = newFolderSpec;

    if (walk.bulkCatInfo != NULL)
        DisposePtr((Ptr)walk.bulkCatInfo);
    if (walk.bulkRefs != NULL)
        DisposePtr((Ptr)walk.bulkRefs);
    if (walk.bulkNames != NULL)
        DisposePtr((Ptr)walk.bulkNames);
    return err;
}

// The request's folder, refused when the destination lies inside it (nothing is then allocated
// or created). A destination on another volume (sameVolume false) cannot lie inside it.
static OSErr FSCopyFolder(const FSRef *source, const FSRef *destDir, Boolean sameVolume,
                          FSVolumeRefNum destVolume, UInt32 maxLevels,
                          const FSCatalogInfo *sourceCatInfo, const HFSUniStr255 *targetName,
                          const CopySettings *copyParams, FilterSettings *filterParams,
                          FSSpec *newObjectSpec, FSRef *newObjectRef)
{
    OSErr err = sameVolume ? CheckForDestInsideSrc(source, destDir) : (OSErr)noErr;

    if (err == noErr)
        err = z_CopyFolderTree(source, destDir, destVolume, maxLevels, sourceCatInfo, targetName,
                               copyParams, filterParams, newObjectSpec, newObjectRef);
    mycheck_noerr(err, "FSCopyFolder");
    return err;
}

// ---------------------------------------------------------------------------------------------
// The copy request
// ---------------------------------------------------------------------------------------------

// Bytes of volume parameters the engine asks for.
enum { kVolParmsSize = 32 };

// The largest and smallest transfer buffer, and the size when a volume has no rating.
enum { kMinBufferSize = 1024, kMaxBufferSize = 2097152, kDefaultBufferSize = 262144 };

// The volume of `ref` with the other fields of `whichInfo`, in one read, with FSGetVRefNum's
// diagnostic line when it fails.
static OSErr z_GetVolumeAndInfo(const FSRef *ref, FSCatalogInfoBitmap whichInfo,
                                FSCatalogInfo *catInfo)
{
    OSErr err = ref != NULL
                    ? FSGetCatalogInfo(ref, kFSCatInfoVolume | whichInfo, catInfo, NULL, NULL, NULL)
                    : (OSErr)paramErr;
    mycheck_noerr(err, "FSGetVRefNum");
    return err;
}

OSErr FSGetVRefNum(const FSRef *ref, FSVolumeRefNum *vRefNum)
{
    OSErr err;
    FSCatalogInfo catInfo;

    err = z_GetVolumeAndInfo(vRefNum != NULL ? ref : NULL, kFSCatInfoNone, &catInfo);
    if (err == noErr)
        *vRefNum = catInfo.volume;
    return err;
}

OSErr FSGetVolParms(FSVolumeRefNum volume, UInt32 bufferSize, GetVolParmsInfoBuffer *volParmsInfo,
                    ByteCount *actualInfoSize)
{
    OSErr err;
    HParamBlockRec pb;

    if (volParmsInfo == NULL) {
        err = paramErr;
    } else {
        memset(&pb, 0, sizeof pb);
        pb.ioParam.ioNamePtr = NULL;
        pb.ioParam.ioVRefNum = volume;
        pb.ioParam.ioBuffer = (Ptr)volParmsInfo;
        pb.ioParam.ioReqCount = (SInt32)bufferSize;
        // The call fills the caller's buffer directly and reports how many bytes it wrote. A
        // volume may supply fewer than asked for, so the caller needs that count to know which
        // fields are real.
        err = PBHGetVolParmsSync(&pb);
        if (err == noErr && actualInfoSize != NULL)
            *actualInfoSize = (ByteCount)pb.ioParam.ioActCount;
    }
    mycheck_noerr(err, "FSGetVolParms");
    return err;
}

// Takes a quarter of the volume's rating, in whole 512-byte blocks and within the two limits. A
// grade of -1000000 gives 250000, cut to 249856; a grade of -10000000 gives 2499584, which is
// brought down to 2097152.
UInt32 CalcBufferSizeForVol(const GetVolParmsInfoBuffer *volParms, ByteCount volParmsSize)
{
    UInt32 bufferSize = kDefaultBufferSize;

    // The grade counts only if the returned bytes reach to its end and it is negative; otherwise
    // the default size stays. The sign is turned in 64 bits because the smallest 32-bit value has
    // no positive counterpart in 32 bits.
    if (volParmsSize >= offsetof(GetVolParmsInfoBuffer, vMVolumeGrade) + sizeof(SInt32) &&
        volParms->vMVolumeGrade < 0)
        bufferSize = (UInt32)(-(SInt64)volParms->vMVolumeGrade / 4);
    // WriteFork rounds its last write up to 512 bytes within this buffer, so the size must be a
    // multiple of 512. Both limits are multiples as well and keep that true.
    bufferSize &= ~(UInt32)0x1FF;
    if (bufferSize < kMinBufferSize)
        bufferSize = kMinBufferSize;
    else if (bufferSize > kMaxBufferSize)
        bufferSize = kMaxBufferSize;
    return bufferSize;
}

// Whether the user may add items to the folder `destDir` (its node flags and permissions in
// catInfo) without seeing what it holds. Where there are no access rights to ask (askRights
// false) the mode tells, as where the volume answers that it keeps none.
static OSErr IsDropBox(const FSRef *destDir, const FSCatalogInfo *catInfo, Boolean askRights,
                       Boolean *isDropBox)
{
    OSErr err = noErr;
    FSSpec spec;
    HParamBlockRec pb;
    UInt32 userRights;
    Boolean byMode = !askRights;

    *isDropBox = false;
    if ((catInfo->nodeFlags & kFSNodeIsDirectoryMask) == 0)
        return errFSNotAFolder;
    if (askRights)
        err = FSGetCatalogInfo(destDir, kFSCatInfoNone, NULL, NULL, &spec, NULL);
    if (err == noErr && askRights) {
        memset(&pb, 0, sizeof pb);
        pb.accessParam.ioNamePtr = spec.name;
        pb.accessParam.ioVRefNum = spec.vRefNum;
        pb.accessParam.ioDirID = spec.parID;
        err = PBHGetDirAccessSync(&pb);
        if (err == noErr) {
            // See folders (1), see files (2), make changes (4): make changes alone.
            userRights = ((UInt32)pb.accessParam.ioACAccess >> 24) & 0x07;
            *isDropBox = userRights == 0x04;
        } else if (err == paramErr) {
            byMode = true;
            err = noErr;
        }
    }
    if (byMode) {
        // Others may write and search, not read.
        *isDropBox = (((const FSPermissionInfo *)catInfo->permissions)->mode & 07) == 03;
    }
    return err;
}

// A numbered form of `targetName` that `destDir` does not hold: "name 1.ext" to "name 9.ext".
// All nine taken leaves the name as it was.
static OSErr z_MakeNumberedName(const FSRef *destDir, HFSUniStr255 *targetName)
{
    OSErr err = noErr;
    HFSUniStr255 name = *targetName;
    FSRef existing;
    UInt16 position;
    UInt16 dot = 0;
    UInt16 i;
    UniChar digit;

    // Two characters are added, and a name holds at most 255.
    if (name.length > 253)
        return errFSNameTooLong;
    // Finds the last dot but does not look at the first character, so ".profile" counts as having
    // no extension and becomes ".profile 1". "a.tar.gz" becomes "a.tar 1.gz".
    for (i = name.length; i > 1; i--) {
        if (name.unicode[i - 1] == '.') {
            dot = i - 1;
            break;
        }
    }
    if (dot >= 1) {
        // Moves the extension two places to the right, with memmove because the ranges may
        // overlap. In "report.txt" the dot is at 6, so four characters move to 8, the space goes
        // to 6 and the digit to 7: "report 1.txt".
        memmove(&name.unicode[dot + 2], &name.unicode[dot], (name.length - dot) * sizeof(UniChar));
        position = dot;
    } else {
        position = name.length;
    }
    name.length += 2;
    name.unicode[position] = ' ';
    for (digit = '1'; digit <= '9'; digit++) {
        name.unicode[position + 1] = digit;
        err =
            FSMakeFSRefUnicode(destDir, name.length, name.unicode, kTextEncodingUnknown, &existing);
        // Not found means the name is free, and only then is the caller's name changed. noErr
        // means it is taken and the next digit is tried; any other error ends the search.
        if (err == fnfErr) {
            *targetName = name;
            return noErr;
        }
        if (err != noErr)
            return err;
    }
    return noErr;
}

// The transfer buffer that a hold keeps between the requests of this thread.
static thread_local struct {
    int holds;
    Ptr buffer; // null until a request made it
    UInt32 size;
    Boolean inUse; // a request is copying with it
} s_keptBuffer;

void FSCopyObjectHoldBuffer(void)
{
    s_keptBuffer.holds++;
}

void FSCopyObjectReleaseBuffer(void)
{
    if (s_keptBuffer.holds > 0 && --s_keptBuffer.holds == 0 && s_keptBuffer.buffer != NULL &&
        !s_keptBuffer.inUse) {
        DisposePtr(s_keptBuffer.buffer);
        s_keptBuffer.buffer = NULL;
    }
}

// A transfer buffer of `size` bytes: the kept one when it is free and of that size, else a new one.
static Ptr z_TakeBuffer(UInt32 size)
{
    if (s_keptBuffer.buffer != NULL && !s_keptBuffer.inUse && s_keptBuffer.size == size) {
        s_keptBuffer.inUse = true;
        return s_keptBuffer.buffer;
    }
    return NewPtr((Size)size);
}

// Gives a buffer of z_TakeBuffer back: kept while a hold lasts, else freed.
static void z_GiveBackBuffer(Ptr buffer, UInt32 size)
{
    if (buffer == s_keptBuffer.buffer) {
        s_keptBuffer.inUse = false;
        if (s_keptBuffer.holds == 0) {
            DisposePtr(buffer);
            s_keptBuffer.buffer = NULL;
        }
        return;
    }
    if (s_keptBuffer.holds > 0 && s_keptBuffer.buffer == NULL) {
        s_keptBuffer.buffer = buffer;
        s_keptBuffer.size = size;
        return;
    }
    DisposePtr(buffer);
}

static const char *z_YesNo(Boolean value)
{
    return value ? "yes" : "no";
}

OSErr FSCopyObject(const FSRef *source, const FSRef *destDir, UInt32 maxLevels,
                   FSCatalogInfoBitmap whichInfo, SInt32 dupeAction, const HFSUniStr255 *newName,
                   Boolean wantFSSpec, Boolean wantName, CopyFilterProcPtr filterProcPtr,
                   void *yourDataPtr, FSRef *newObjectRef, FSSpec *newObjectSpec)
{
    static const UniChar kDeleteMeName[9] = {'.', 'D', 'e', 'l', 'e', 't', 'e', 'M', 'e'};
    OSErr err = (source == NULL || destDir == NULL) ? (OSErr)paramErr : (OSErr)noErr;
    CopySettings copyParams;
    FilterSettings filterParams;
    HFSUniStr255 sourceName;
    HFSUniStr255 targetName;
    FSCatalogInfo sourceCatInfo;
    FSCatalogInfo destCatInfo;
    FolderPlace destPlace;
    FSRef tmpObjectRef;
    FSRef deleteMeRef;
    FSRef existingRef;
    GetVolParmsInfoBuffer srcVolParms;
    GetVolParmsInfoBuffer destVolParms;
    ByteCount srcVolParmsSize = 0;
    ByteCount destVolParmsSize = 0;
    FSVolumeRefNum srcVRefNum = 0;
    FSVolumeRefNum destVRefNum = 0;
    UInt32 destBufferSize;
    Boolean isDirectory = false;
    Boolean replacedExisting = false;
    const char *dupeText;
    HFSUniStr255 baseName;
    int attempt;

    memset(&copyParams, 0, sizeof copyParams);
    memset(&tmpObjectRef, 0, sizeof tmpObjectRef);
    memset(&deleteMeRef, 0, sizeof deleteMeRef);
    memset(&srcVolParms, 0, sizeof srcVolParms);
    memset(&destVolParms, 0, sizeof destVolParms);
    memset(&destPlace, 0, sizeof destPlace);
    memset(&sourceCatInfo, 0, sizeof sourceCatInfo);
    targetName.length = 0;
    copyParams.dupeAction = dupeAction;
    filterParams.whichInfo = whichInfo;
    filterParams.filterProcPtr = filterProcPtr;
    filterParams.yourDataPtr = yourDataPtr;
    filterParams.containerChanged = false;
    filterParams.wantSpec = wantFSSpec && filterProcPtr != NULL;
    filterParams.wantName = wantName && filterProcPtr != NULL;

    // The source's name, settable information and volume in one read.
    if (err == noErr)
        err = FSGetCatalogInfo(source, kFSCatInfoSettableInfo + kFSCatInfoVolume, &sourceCatInfo,
                               &sourceName, NULL, NULL);
    if (err == noErr) {
        targetName = newName != NULL ? *newName : sourceName;
        srcVRefNum = sourceCatInfo.volume;
        err = FSGetVolParms(srcVRefNum, kVolParmsSize, &srcVolParms, &srcVolParmsSize);
    }
    // The destination's volume, with the node flags and permissions of the drop-box test.
    if (err == noErr) {
        err = z_GetVolumeAndInfo(
            destDir, kFSCatInfoNodeFlags + kFSCatInfoPermissions + kFSCatInfoNodeID, &destCatInfo);
        destVRefNum = destCatInfo.volume;
        destPlace.volume = destCatInfo.volume;
        destPlace.dirID = destCatInfo.nodeID;
    }
    if (err == noErr) {
        copyParams.copyBufferSize = CalcBufferSizeForVol(&srcVolParms, srcVolParmsSize);
        if (destVRefNum != srcVRefNum) {
            err = FSGetVolParms(destVRefNum, kVolParmsSize, &destVolParms, &destVolParmsSize);
            if (err == noErr) {
                destBufferSize = CalcBufferSizeForVol(&destVolParms, destVolParmsSize);
                if (destBufferSize < copyParams.copyBufferSize)
                    copyParams.copyBufferSize = destBufferSize;
            }
        } else {
            destVolParms = srcVolParms;
            destVolParmsSize = srcVolParmsSize;
        }
    }
    if (err == noErr) {
        copyParams.copyBuffer = z_TakeBuffer(copyParams.copyBufferSize);
        if (copyParams.copyBuffer == NULL)
            err = z_AllocationError();
    }
    if (err == noErr) {
        copyParams.isLocal = destVolParms.vMServerAdr == 0;
        // A local volume that declares no access control keeps no access rights to ask for.
        err = IsDropBox(destDir, &destCatInfo,
                        !copyParams.isLocal || (destVolParms.vMAttrib & (1L << bAccessCntl)) != 0,
                        &copyParams.isDropBox);
    }
    if (err == noErr) {
        isDirectory = (sourceCatInfo.nodeFlags & kFSNodeIsDirectoryMask) != 0;
        copyParams.hasServerCopy = !copyParams.isLocal &&
                                   srcVolParms.vMServerAdr == destVolParms.vMServerAdr &&
                                   (srcVolParms.vMAttrib & (1L << bHasCopyFile)) != 0;
    }
    if (err == noErr) {
        err = FSMakeFSRefUnicode(destDir, targetName.length, targetName.unicode,
                                 kTextEncodingUnknown, &existingRef);
        if (err == fnfErr) {
            err = noErr;
        } else if (err == noErr) {
            if (dupeAction == kDupeActionReplace) {
                err = FSRenameUnicode(&existingRef, 9, kDeleteMeName, kTextEncodingDefaultFormat,
                                      &deleteMeRef);
                replacedExisting = err == noErr;
            } else if (dupeAction == kDupeActionRename) {
                err = z_MakeNumberedName(destDir, &targetName);
            }
        }
    }

    if (err == noErr) {
        dupeText = dupeAction == kDupeActionReplace  ? "replace"
                   : dupeAction == kDupeActionRename ? "rename"
                                                     : "standard";
        printf("%s -- err: %d, maxLevels: %u, whichInfo: %08x,\n", "FSCopyObject", 0,
               (unsigned)maxLevels, (unsigned)whichInfo);
        printf("\t\t\t\tdupeAction: %s, wantSpec: %s, wantName: %s,\n", dupeText,
               z_YesNo(filterParams.wantSpec), z_YesNo(filterParams.wantName));
        printf("\t\t\t\tfilterProcPtr: 0x%08x, yourDataPtr: 0x%08x,\n",
               (unsigned)(uintptr_t)filterProcPtr, (unsigned)(uintptr_t)yourDataPtr);
        printf("\t\t\t\tnewObjectRef: 0x%08x, newObjectSpec: 0x%08x,\n",
               (unsigned)(uintptr_t)newObjectRef, (unsigned)(uintptr_t)newObjectSpec);
        printf("\t\t\t\tcopyBufferSize: %dkB, isDirectory: %s, isLocal: %s,\n",
               (int)(copyParams.copyBufferSize / 1024), z_YesNo(isDirectory),
               z_YesNo(copyParams.isLocal));
        printf("\t\t\t\tisDropBox: %s, PBHCopyFileSync supported: %s\n\n",
               z_YesNo(copyParams.isDropBox), z_YesNo(copyParams.hasServerCopy));

        // With "rename", a name that another process takes between the choice and the creation
        // makes the copy choose the next number (nothing of it was made yet).
        for (attempt = 0;; attempt++) {
            if (isDirectory)
                err = FSCopyFolder(source, destDir, srcVRefNum == destVRefNum, destVRefNum,
                                   maxLevels, &sourceCatInfo, &targetName, &copyParams,
                                   &filterParams, newObjectSpec, &tmpObjectRef);
            else
                err = FSCopyFile(source, destDir, &destPlace, &sourceCatInfo, &targetName,
                                 &copyParams, &filterParams, newObjectSpec, &tmpObjectRef);
            if (err != dupFNErr || dupeAction != kDupeActionRename || attempt >= 9 ||
                !z_IsEmptyRef(&tmpObjectRef))
                break;
            // All nine numbers taken leaves the plain name: then there is none to choose.
            baseName = newName != NULL ? *newName : sourceName;
            targetName = baseName;
            if (z_MakeNumberedName(destDir, &targetName) != noErr ||
                targetName.length == baseName.length)
                break;
        }
    }

    if (dupeAction == kDupeActionReplace && replacedExisting) {
        printf("%s -- Cleaning up, this might take a moment.  err : %d\n", "FSCopyObject", err);
        if (err == noErr) {
            // The copy is whole and in place: an old object that is only partly deleted stays as
            // it is, reported, and the answer stays the copy's.
            // clang-format off
            mycheck_noerr((FSDeleteObjects( &deleteMeRef )), "FSCopyObject");
            // clang-format on
        } else {
            // clang-format off
            if (!z_IsEmptyRef(&tmpObjectRef))
                mycheck_noerr((FSDeleteObjects( &tmpObjectRef )), "FSCopyObject");
            mycheck_noerr((FSRenameUnicode( &deleteMeRef, targetName.length, targetName.unicode, sourceCatInfo.textEncodingHint, NULL )), "FSCopyObject");
            // clang-format on
        }
    }
    if (err == noErr && newObjectRef != NULL)
        *newObjectRef = tmpObjectRef;
    if (copyParams.copyBuffer != NULL)
        z_GiveBackBuffer(copyParams.copyBuffer, copyParams.copyBufferSize);
    mycheck_noerr(err, "FSCopyObject");
    return err;
}

// ---------------------------------------------------------------------------------------------
// Recursive delete
// ---------------------------------------------------------------------------------------------

// Walk state shared by every level of one FSDeleteObjects call.
struct DeleteGlobals {
    FSCatalogInfo catalogInfo; // node flags only
    // How many items the last bulk read returned. Each read asks for one, so it is 0 or 1.
    ItemCount actualObjects;
    OSErr result; // the first non-zero value ends the walk
};

// These routines share one status: FSDeleteFolder sets up the record, every level writes its
// outcome to `result`, and FSDeleteFolder hands the last value back.
static OSErr FSDeleteFolder(const FSRef *folder);
static void FSDeleteFolderLevel(const FSRef *container, DeleteGlobals *theGlobals);

OSErr FSDeleteObjects(const FSRef *source)
{
    char path[1024];
    FSCatalogInfo catalogInfo;
    OSErr err = (source != NULL) ? (OSErr)noErr : (OSErr)paramErr;

    if (err == noErr) {
        // The path only serves the trace line; the delete goes on without it.
        memset(path, 0, sizeof path);
        // clang-format off
        mycheck_noerr((FSRefMakePath( source, (unsigned char*)path, 1024 )), "FSDeleteObjects");
        // clang-format on
        printf("\n%s -- Deleting %s\n", "FSDeleteObjects", path);

        err = FSGetCatalogInfo(source, kFSCatInfoNodeFlags, &catalogInfo, NULL, NULL, NULL);
    }
    // A folder must be empty before it can be deleted, so its contents go first. If that fails the
    // folder itself stays, with whatever is left in it.
    if (err == noErr && (catalogInfo.nodeFlags & kFSNodeIsDirectoryMask) != 0)
        err = FSDeleteFolder(source);
    if (err == noErr) {
        if ((catalogInfo.nodeFlags & kFSNodeLockedMask) != 0) {
            // Not looked at: a failed unlock shows as a failed delete.
            catalogInfo.nodeFlags &= ~kFSNodeLockedMask;
            (void)FSSetCatalogInfo(source, kFSCatInfoNodeFlags, &catalogInfo);
        }
        // The delete comes after the unlock, for a locked object cannot be deleted. This line
        // serves files and emptied folders alike.
        err = FSDeleteObject(source);
    }
    mycheck_noerr(err, "FSDeleteObjects");
    return err;
}

// Empties `folder` (the folder itself stays) and answers the walk's status.
static OSErr FSDeleteFolder(const FSRef *folder)
{
    DeleteGlobals theGlobals;

    theGlobals.result = noErr;
    FSDeleteFolderLevel(folder, &theGlobals);
    mycheck_noerr(theGlobals.result, "FSDeleteFolder");
    return theGlobals.result;
}

// Deletes every item inside `container`, depth first, one at a time in the iterator's order;
// leaves the status in theGlobals->result.
static void FSDeleteFolderLevel(const FSRef *container, DeleteGlobals *theGlobals)
{
    // These three belong to one level, since each level needs its own iterator and item while the
    // one below runs. The larger catalog record is shared, which keeps the stack use of deep
    // folder trees down.
    FSIterator iterator;
    FSRef itemRef;
    UInt16 nodeFlags;

    // kFSIterateDelete tells the File Manager that the items will be deleted while the iterator is
    // open.
    theGlobals->result = FSOpenIterator(container, kFSIterateFlat + kFSIterateDelete, &iterator);
    if (theGlobals->result == noErr) {
        do {
            // One item is read at a time, so each is gone before the next is asked for. NULL is
            // passed for the "container changed" answer, since the changes are this walk's own.
            theGlobals->result = FSGetCatalogInfoBulk(iterator, 1, &theGlobals->actualObjects, NULL,
                                                      kFSCatInfoNodeFlags, &theGlobals->catalogInfo,
                                                      &itemRef, NULL, NULL);
            if (theGlobals->result == noErr && theGlobals->actualObjects == 1) {
                // The level below overwrites the shared record.
                nodeFlags = theGlobals->catalogInfo.nodeFlags;
                if ((nodeFlags & kFSNodeIsDirectoryMask) != 0) {
                    FSDeleteFolderLevel(&itemRef, theGlobals);
                    // The level below turns its normal end into noErr, so a value other than that
                    // is a real failure. Leaving by `break` still reaches the closing of this
                    // level's iterator.
                    if (theGlobals->result != noErr)
                        break;
                }
                if ((nodeFlags & kFSNodeLockedMask) != 0) {
                    // Written from the flags saved for this item, because the shared record may by
                    // now hold those of something inside it. The result is not looked at: if the
                    // lock stays on, the delete below reports it.
                    theGlobals->catalogInfo.nodeFlags = nodeFlags & ~kFSNodeLockedMask;
                    (void)FSSetCatalogInfo(&itemRef, kFSCatInfoNodeFlags, &theGlobals->catalogInfo);
                }
                theGlobals->result = FSDeleteObject(&itemRef);
            }
        } while (theGlobals->result == noErr);
        // Running out of items is the normal end of a level. Without this change the level above
        // would take it for a failure and stop.
        if (theGlobals->result == errFSNoMoreItems)
            theGlobals->result = noErr;

        // Each level closes its own iterator, after errors too. A failed close is printed and
        // leaves `result` as it is.
        mycheck_noerr((FSCloseIterator(iterator)), "FSDeleteFolderLevel");
    }
    mycheck_noerr(theGlobals->result, "FSDeleteFolderLevel");
}
