// The copy engine: FSCopyObject with its list and settings records, and the recursive delete,
// which the whole library uses. Every verified File Manager call that fails writes one diagnostic
// line to standard output; the request, folder walk and delete write trace lines there too.
#ifndef ZI_FSCOPYOBJECT_H
#define ZI_FSCOPYOBJECT_H

#include <Carbon/Carbon.h>

// --- Object list ---

// Releases one record of a list when the list is destroyed.
typedef void (*ObjectDisposeProc)(void *data);

struct ObjectListNode {
    struct ObjectListNode *next; // null at the end
    void *data;                  // never null
};
typedef struct ObjectListNode ObjectListNode;

// A singly linked list of records that it owns from AddToTail on; nodes come from NewPtr.
struct ObjectList {
    ObjectListNode *head;
    ObjectListNode *tail;
    UInt32 count;
    ObjectDisposeProc disposeProc; // may be null
};
typedef struct ObjectList ObjectList;

// The current node; null at the end.
typedef ObjectListNode *ObjectListIterator;

void InitLinkedList(ObjectList *list, ObjectDisposeProc disposeProc);
UInt32 GetNumberOfItems(const ObjectList *list);
// paramErr for a null list or record, the Memory Manager's error without a node; on failure the
// list is unchanged and the record stays the caller's.
OSErr AddToTail(ObjectList *list, void *data);
void InitIterator(ObjectList *list, ObjectListIterator *iterator);
void Next(ObjectListIterator *iterator);
void *GetData(ObjectListIterator iterator);
// Moves every node of `from` into `to` right after `position` (in front with a null position),
// keeping their order; nothing happens for lists with different dispose procedures or an empty
// `from`. `from` is left empty with a null dispose procedure.
void InsertList(ObjectList *to, ObjectList *from, ObjectListIterator position);
// Hands each record to the dispose procedure in list order and empties the list.
void DestroyList(ObjectList *list);

// Dispose procedures: DisposePtr of the record; and for a ForkEntry, the fork closed first.
void MyDisposeDataProc(void *data);
void MyCloseForkProc(void *data);

// One destination fork held open while a file is copied into a drop box.
struct ForkEntry {
    HFSUniStr255 forkName;
    SInt64 forkSize;   // the source fork's logical size
    FSIORefNum refNum; // the destination fork open for writing; 0 when not opened
};
typedef struct ForkEntry ForkEntry;

// --- Copy settings and the filter ---

// What the caller wants done when the destination folder already holds the name.
enum { kDupeActionStandard = 0, kDupeActionReplace = 1, kDupeActionRename = 2 };

// A copy of a folder into itself or into a folder below it.
enum { kFSCopyDestInsideSourceErr = -1234 };

// Called after each object the copy creates or fails to create. Any answer but noErr ends the
// copy with it at once; noErr for an object that failed takes that failure, and the copy goes on.
// level: 0 for the top object and the items directly inside a copied top folder, one more per
// folder further down. spec and name are null unless asked for.
typedef OSErr (*CopyFilterProcPtr)(Boolean containerChanged, UInt32 currentLevel,
                                   SInt32 currentOSErr, const FSCatalogInfo *catInfo,
                                   const FSRef *ref, const FSSpec *spec, const HFSUniStr255 *name,
                                   void *yourDataPtr);

// How one request moves the bytes (read-only below the request).
struct CopySettings {
    Ptr copyBuffer;
    UInt32 copyBufferSize; // a multiple of 512, 1024 to 2,097,152
    Boolean isDropBox;     // the destination folder may be written to but not read
    Boolean isLocal;       // the destination volume is not served
    Boolean hasServerCopy; // the server copies files itself
    SInt32 dupeAction;
};
typedef struct CopySettings CopySettings;

// What the caller hears about each object.
struct FilterSettings {
    FSCatalogInfoBitmap whichInfo;
    CopyFilterProcPtr filterProcPtr;
    void *yourDataPtr;
    Boolean containerChanged; // written by each bulk read of the folder walk
    Boolean wantSpec;         // asked for and a filter is present
    Boolean wantName;
};
typedef struct FilterSettings FilterSettings;

// --- The request ---

// Copies `source` (a file, or a folder with everything in it down to maxLevels levels, 0 = all)
// into the folder `destDir`, under newName or the source's own name, with its forks and settable
// catalog information. dupeAction settles a name that is taken. newObjectRef and newObjectSpec
// (either may be null) receive the copy on success. An item of a folder that fails (or a folder
// whose contents may not be read) without a filter to take it is passed by, and the first such
// failure is the answer; "replace" then puts the old object back, as on any failure. Once a
// "replace" copy is in place, an old object that cannot be wholly deleted is reported and stays
// set aside as ".DeleteMe".
OSErr FSCopyObject(const FSRef *source, const FSRef *destDir, UInt32 maxLevels,
                   FSCatalogInfoBitmap whichInfo, SInt32 dupeAction, const HFSUniStr255 *newName,
                   Boolean wantFSSpec, Boolean wantName, CopyFilterProcPtr filterProcPtr,
                   void *yourDataPtr, FSRef *newObjectRef, FSSpec *newObjectSpec);

// While held (the calls nest), the requests of this thread share one transfer buffer, made at the
// first of them and freed when the last hold ends: a caller that copies item by item (an install)
// holds it around its run.
void FSCopyObjectHoldBuffer(void);
void FSCopyObjectReleaseBuffer(void);

// Told of each object a copy fails to make (its source and the code, before any filter hears of
// it), and of each source folder whose contents cannot be read: a tool names them for its user.
// One for the whole process, set between requests; null (the start) for none.
typedef void (*CopyFailureProcPtr)(const FSRef *source, OSErr err, void *yourDataPtr);
void SetCopyFailureProc(CopyFailureProcPtr failureProc, void *yourDataPtr);

// Asked at each object a copy makes or fails to make, where a filter is called (after it, when it
// answered noErr): any other answer ends the copy with that code, as the filter's would. It lets a
// tool stop a copy that has no filter. One for the whole process, set between requests; null (the
// start) for none.
typedef OSErr (*CopyCancelProcPtr)(void *yourDataPtr);
void SetCopyCancelProc(CopyCancelProcPtr cancelProc, void *yourDataPtr);

// The volume of an object; paramErr when either argument is null.
OSErr FSGetVRefNum(const FSRef *ref, FSVolumeRefNum *vRefNum);
// The volume's parameters (bufferSize bytes asked for); actualInfoSize may be null.
OSErr FSGetVolParms(FSVolumeRefNum volume, UInt32 bufferSize, GetVolParmsInfoBuffer *volParmsInfo,
                    ByteCount *actualInfoSize);
// The transfer size for a volume: a quarter of its rated bytes per second, 256 KB when it has no
// rating, a multiple of 512 between 1 KB and 2 MB.
UInt32 CalcBufferSizeForVol(const GetVolParmsInfoBuffer *volParms, ByteCount volParmsSize);

// --- Recursive delete ---

// Deletes one object: a file, or a folder with everything inside it at any depth, unlocking
// locked items on the way. Writes the "Deleting" trace line first. The first failure ends the
// walk and is returned unchanged (fBsyErr for a busy file); what was deleted before it stays
// deleted. paramErr for a null reference.
OSErr FSDeleteObjects(const FSRef *source);

#endif
