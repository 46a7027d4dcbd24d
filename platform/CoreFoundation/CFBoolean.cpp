// CFBoolean: the two constant objects kCFBooleanTrue and kCFBooleanFalse.
#include "CFInternal.h"

// Wraps a bool in an object and exposes one static instance for each truth value, with functions
// that compare, hash and describe by the wrapped value; nothing here allocates further instances.
struct XcodCFBoolean : XcodCFObject {
    explicit XcodCFBoolean(bool v) : XcodCFObject(kXcodCFTypeBoolean), value(v) {}
    bool value;
};

namespace
{

const XcodCFBoolean gTrue(true);
const XcodCFBoolean gFalse(false);

Boolean booleanEqual(CFTypeRef a, CFTypeRef b)
{
    return static_cast<const XcodCFBoolean *>(a)->value ==
           static_cast<const XcodCFBoolean *>(b)->value;
}

// Depends on the value alone, in step with booleanEqual.
CFHashCode booleanHash(CFTypeRef cf)
{
    return static_cast<const XcodCFBoolean *>(cf)->value ? 1 : 0;
}

std::string booleanDescribe(CFTypeRef cf)
{
    return static_cast<const XcodCFBoolean *>(cf)->value ? "true" : "false";
}

} // namespace

const XcodCFClass kXcodCFBooleanClass = {"CFBoolean", booleanEqual, booleanHash, booleanDescribe};

const CFBooleanRef kCFBooleanTrue = &gTrue;
const CFBooleanRef kCFBooleanFalse = &gFalse;

CFTypeID CFBooleanGetTypeID(void)
{
    return kXcodCFTypeBoolean;
}

// The type is tested before the value is read, so an object of another type gives false.
Boolean CFBooleanGetValue(CFBooleanRef boolean)
{
    return XcodCFIs(boolean, kXcodCFTypeBoolean) && boolean->value;
}
