// The layer's counts of what is alive or open (CF objects by type, pointers, handles, iterators,
// forks, resource files) and of what happened (beeps, alerts, child processes). Tests and the host
// read them to check that an operation released everything it made.
#ifndef XCOD_COUNTERS_H
#define XCOD_COUNTERS_H

#include <CarbonCore/MacTypes.h>

XCOD_EXTERN_C_BEGIN

// Names of the live counts kept by the layer. CF objects count under "CF" followed by the type's
// name, e.g. "CFString".
#define kXcodCountPointers "pointers"
#define kXcodCountHandles "handles"
#define kXcodCountIterators "iterators"
#define kXcodCountForks "forks"
#define kXcodCountHeldResourceForks "heldResourceForks" // one a file with resource forks open
#define kXcodCountResourceFiles "resourceFiles"
#define kXcodCountUnicodeConverters "unicodeConverters" // both directions

// Names of the event counts.
#define kXcodEventBeeps "beeps"
#define kXcodEventAlerts "alerts"
#define kXcodEventChildren "children"
#define kXcodEventPropertyListReads "propertyListReads" // bytes parsed as a property list

// Live counts: objects made minus objects gone.
XCOD_API void XcodLiveAdd(const char *name, long delta);
XCOD_API long XcodLiveGet(const char *name);
XCOD_API int XcodLiveCountOfNames(void);
// The name of live count `index` (0 .. count-1), in name order; null beyond the end.
XCOD_API const char *XcodLiveNameAt(int index);

// Event counts: only ever go up.
XCOD_API void XcodEventAdd(const char *name);
XCOD_API long XcodEventGet(const char *name);

// The alert ids shown so far, in order; `count` receives how many. Valid until the next alert.
XCOD_API const SInt16 *XcodAlertsShown(int *count);
XCOD_API void XcodAlertRecord(SInt16 alertID);

// Tallies of work done (objects created, fork bytes written, objects deleted), safe to read from
// another thread while an operation runs: a tool's progress line reads them.
enum {
    kXcodTallyItemsCreated = 0,
    kXcodTallyBytesWritten = 1,
    kXcodTallyItemsDeleted = 2,
    kXcodTallyCount = 3
};
XCOD_API void XcodTallyAdd(int tally, SInt64 amount);
XCOD_API SInt64 XcodTallyGet(int tally);

XCOD_EXTERN_C_END

#endif
