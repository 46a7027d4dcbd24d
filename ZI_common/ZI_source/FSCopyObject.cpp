// The copy engine's source: the diagnostic line of a verified call, and the recursive delete
// (FSDeleteObjects with its folder walk). Diagnostic lines name this file as the build knows it,
// without its extension, the routine a check stands in and the check's line.
#include "FSCopyObject.h"

#include <stdio.h>
#include <string.h>

// ---------------------------------------------------------------------------------------------
// Diagnostic lines
// ---------------------------------------------------------------------------------------------

// Length of __FILE__ without the extension of its last component.
static int z_SourcePathLength(const char *file)
{
    const char *slash = strrchr(file, '/');
    const char *dot = strrchr(slash != NULL ? slash : file, '.');
    return (int)(dot != NULL ? dot - file : (ptrdiff_t)strlen(file));
}

// Prints the diagnostic line when `err` is not noErr and hands `err` back: printing never changes
// the flow.
static OSStatus z_CheckNoErr(OSStatus err, const char *exprText, const char *function, int line)
{
    if (err != noErr) {
        printf("%s != noErr in File: %.*s, Function: %s, Line: %d, Error: %d\n", exprText,
               z_SourcePathLength(__FILE__), __FILE__, function, line, (int)err);
    }
    return err;
}

// Verifies `expr` (evaluated once) under the routine name `function`; the diagnostic line shows
// the expression's text as written here.
#define mycheck_noerr(expr, function) z_CheckNoErr((expr), #expr, (function), __LINE__)

// ---------------------------------------------------------------------------------------------
// Recursive delete
// ---------------------------------------------------------------------------------------------

// Walk state shared by every level of one FSDeleteObjects call.
struct DeleteGlobals {
    FSCatalogInfo catalogInfo; // node flags only
    ItemCount actualObjects;
    OSErr result; // the first non-zero value ends the walk
};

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
    if (err == noErr && (catalogInfo.nodeFlags & kFSNodeIsDirectoryMask) != 0)
        err = FSDeleteFolder(source);
    if (err == noErr) {
        if ((catalogInfo.nodeFlags & kFSNodeLockedMask) != 0) {
            // Not looked at: a failed unlock shows as a failed delete.
            catalogInfo.nodeFlags &= ~kFSNodeLockedMask;
            (void)FSSetCatalogInfo(source, kFSCatInfoNodeFlags, &catalogInfo);
        }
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
    FSIterator iterator;
    FSRef itemRef;
    UInt16 nodeFlags;

    theGlobals->result = FSOpenIterator(container, kFSIterateFlat + kFSIterateDelete, &iterator);
    if (theGlobals->result == noErr) {
        do {
            theGlobals->result = FSGetCatalogInfoBulk(iterator, 1, &theGlobals->actualObjects, NULL,
                                                      kFSCatInfoNodeFlags, &theGlobals->catalogInfo,
                                                      &itemRef, NULL, NULL);
            if (theGlobals->result == noErr && theGlobals->actualObjects == 1) {
                // The level below overwrites the shared record.
                nodeFlags = theGlobals->catalogInfo.nodeFlags;
                if ((nodeFlags & kFSNodeIsDirectoryMask) != 0) {
                    FSDeleteFolderLevel(&itemRef, theGlobals);
                    if (theGlobals->result != noErr)
                        break;
                }
                if ((nodeFlags & kFSNodeLockedMask) != 0) {
                    theGlobals->catalogInfo.nodeFlags = nodeFlags & ~kFSNodeLockedMask;
                    (void)FSSetCatalogInfo(&itemRef, kFSCatInfoNodeFlags, &theGlobals->catalogInfo);
                }
                theGlobals->result = FSDeleteObject(&itemRef);
            }
        } while (theGlobals->result == noErr);
        if (theGlobals->result == errFSNoMoreItems)
            theGlobals->result = noErr;

        mycheck_noerr((FSCloseIterator(iterator)), "FSDeleteFolderLevel");
    }
    mycheck_noerr(theGlobals->result, "FSDeleteFolderLevel");
}
