// Keyed-archiver UIDs: an unsigned integer that property lists keep apart from numbers.
#include "CFInternal.h"

#include <CoreFoundation/CFKeyedArchiverUID.h>

#include <cstdio>

// Wraps an unsigned 64-bit value in an object type of its own, so that code which checks type ids
// can tell a UID from a CFNumber with the same value.
struct XcodCFKeyedArchiverUID : XcodCFObject {
    XcodCFKeyedArchiverUID() : XcodCFObject(kXcodCFTypeKeyedArchiverUID) {}
    UInt64 value = 0;
};

namespace
{

const XcodCFKeyedArchiverUID *uid(CFTypeRef cf)
{
    return static_cast<const XcodCFKeyedArchiverUID *>(cf);
}

Boolean uidEqual(CFTypeRef a, CFTypeRef b)
{
    return uid(a)->value == uid(b)->value;
}

CFHashCode uidHash(CFTypeRef cf)
{
    // Folds the high half into the low one, so the high bits still count where CFHashCode has 32
    // bits: 0x100000000 gives 1 in its low half, not 0.
    return static_cast<CFHashCode>(uid(cf)->value ^ (uid(cf)->value >> 32));
}

std::string uidDescribe(CFTypeRef cf)
{
    char text[48];
    snprintf(text, sizeof text, "<CFKeyedArchiverUID>{value = %llu}",
             static_cast<unsigned long long>(uid(cf)->value));
    return text;
}

} // namespace

const XcodCFClass kXcodCFKeyedArchiverUIDClass = {"CFKeyedArchiverUID", uidEqual, uidHash,
                                                  uidDescribe};

CFTypeID _CFKeyedArchiverUIDGetTypeID(void)
{
    return kXcodCFTypeKeyedArchiverUID;
}

CFKeyedArchiverUIDRef _CFKeyedArchiverUIDCreate(CFAllocatorRef, UInt64 value)
{
    XcodCFKeyedArchiverUID *u = XcodCFCreate(new XcodCFKeyedArchiverUID);
    u->value = value;
    return u;
}

UInt64 _CFKeyedArchiverUIDGetValue(CFKeyedArchiverUIDRef u)
{
    // A wrong type or null also gives 0, which is a valid UID value; check the type first where
    // that matters.
    return XcodCFIs(u, kXcodCFTypeKeyedArchiverUID) ? uid(u)->value : 0;
}
