// CFError: a domain, a code and a description, as the property-list calls report failures.
#include "CFInternal.h"

// Keeps a failure as a domain, a code and an optional text. CFErrorCreate stores the code and a
// copy of the domain; XcodCFErrorCreate builds on it and adds the text, so an error made by
// CFErrorCreate alone has a null description. The getters check the object's type first and answer
// null or 0 for anything else.
struct XcodCFError : XcodCFObject {
    XcodCFError() : XcodCFObject(kXcodCFTypeError) {}
    ~XcodCFError() override
    {
        CFRelease(domain);
        CFRelease(description);
    }
    CFStringRef domain = nullptr;
    CFIndex code = 0;
    CFStringRef description = nullptr;
};

namespace
{

const XcodCFError *err(CFErrorRef e)
{
    return static_cast<const XcodCFError *>(e);
}

// The description takes no part, so two errors with the same domain and code are equal even when
// their texts differ.
Boolean errorEqual(CFTypeRef a, CFTypeRef b)
{
    const XcodCFError *x = static_cast<const XcodCFError *>(a);
    const XcodCFError *y = static_cast<const XcodCFError *>(b);
    return x->code == y->code && CFEqual(x->domain, y->domain);
}

// The code alone is enough for equal errors to hash alike; the same code in two domains merely
// collides.
CFHashCode errorHash(CFTypeRef cf)
{
    return static_cast<CFHashCode>(static_cast<const XcodCFError *>(cf)->code);
}

std::string errorDescribe(CFTypeRef cf)
{
    const XcodCFError *e = static_cast<const XcodCFError *>(cf);
    std::string text = XcodCFStringUTF8(e->domain) + " error " + std::to_string(e->code);
    if (e->description != nullptr)
        text += ": " + XcodCFStringUTF8(e->description);
    return text;
}

} // namespace

const XcodCFClass kXcodCFErrorClass = {"CFError", errorEqual, errorHash, errorDescribe};

const CFStringRef kCFErrorDomainPOSIX = CFSTR("NSPOSIXErrorDomain");
const CFStringRef kCFErrorDomainOSStatus = CFSTR("NSOSStatusErrorDomain");
const CFStringRef kCFErrorDomainCocoa = CFSTR("NSCocoaErrorDomain");

CFTypeID CFErrorGetTypeID(void)
{
    return kXcodCFTypeError;
}

CFErrorRef CFErrorCreate(CFAllocatorRef, CFStringRef domain, CFIndex code, const void *)
{
    if (!XcodCFIs(domain, kXcodCFTypeString))
        return nullptr;
    XcodCFError *e = XcodCFCreate(new XcodCFError);
    e->domain = CFStringCreateCopy(nullptr, domain);
    e->code = code;
    return e;
}

// A new error with a description (UTF-8), for the layer's own calls.
CFErrorRef XcodCFErrorCreate(CFStringRef domain, CFIndex code, const std::string &description)
{
    CFErrorRef e = CFErrorCreate(nullptr, domain, code, nullptr);
    // Text that is not valid UTF-8 leaves the description null, and the error is still returned.
    if (e != nullptr)
        e->description = XcodCFStringCreateUTF8(description);
    return e;
}

// The string stays the error's own; a caller that needs it for longer than the error must retain
// it.
CFStringRef CFErrorGetDomain(CFErrorRef e)
{
    return XcodCFIs(e, kXcodCFTypeError) ? err(e)->domain : nullptr;
}

CFIndex CFErrorGetCode(CFErrorRef e)
{
    return XcodCFIs(e, kXcodCFTypeError) ? err(e)->code : 0;
}

// Returns the full line, such as "NSPOSIXErrorDomain error 2: text", as a new string that the
// caller releases.
CFStringRef CFErrorCopyDescription(CFErrorRef e)
{
    if (!XcodCFIs(e, kXcodCFTypeError))
        return nullptr;
    return XcodCFStringCreateUTF8(errorDescribe(e));
}
