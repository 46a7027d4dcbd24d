// Inside the property-list code: the limits every reader and writer keeps, the builder that the
// text readers (XML, OpenStep) hand their values to, and the entry points of each format's file.
#ifndef XCOD_CFPROPERTYLISTINTERNAL_H
#define XCOD_CFPROPERTYLISTINTERNAL_H

#include "CFInternal.h"

#include <string>
#include <vector>

// Input larger than this is refused before it is parsed (and files larger are not read).
constexpr size_t kXcodPlistMaxBytes = 64u << 20;
// Objects made by one read (shared objects count once, copies each time) or written by one write.
constexpr size_t kXcodPlistMaxObjects = 4u << 20;
// Bytes of strings and data made by one read or deep copy, and bytes of one written encoding.
constexpr size_t kXcodPlistMaxExpanded = 128u << 20;

// What a read or a write was asked for and how far it got.
struct XcodPlistLimits {
    size_t objects = 0;
    size_t expanded = 0;
    std::string *why;

    explicit XcodPlistLimits(std::string *reason) : why(reason) {}
    bool fail(const char *reason)
    {
        if (why->empty())
            *why = reason;
        return false;
    }
    // Counts one more object of `bytes` bytes; false (with the reason) past a limit.
    bool count(size_t bytes)
    {
        if (++objects > kXcodPlistMaxObjects)
            return fail("more objects than a property list may hold");
        expanded += bytes;
        if (expanded > kXcodPlistMaxExpanded)
            return fail("more text and data than a property list may hold");
        return true;
    }
};

// Collects the values of a text format in document order into containers, with an explicit stack:
// open a container, add values (in a dictionary key and value in turn), close it. Owns every
// object until take(); whatever is left is released when the builder goes.
class XcodPlistBuilder
{
  public:
    XcodPlistBuilder(CFOptionFlags mutability, XcodPlistLimits &limits)
        : mutability_(mutability), limits_(limits)
    {
    }
    ~XcodPlistBuilder();
    XcodPlistBuilder(const XcodPlistBuilder &) = delete;
    XcodPlistBuilder &operator=(const XcodPlistBuilder &) = delete;

    bool openArray() { return open(false); }
    bool openDictionary() { return open(true); }
    // Closes the innermost container; UIDs come back from a dictionary of one "CF$UID" integer.
    bool close();
    // Adds a new object (the builder takes it over, also on failure); null fails.
    bool add(CFTypeRef value);
    // True while the innermost open container is a dictionary waiting for a key.
    bool wantsKey() const;
    size_t depth() const { return stack_.size(); }
    bool done() const { return root_ != nullptr && stack_.empty(); }
    // The finished top object (the caller owns it), or null.
    CFTypeRef take();

    // New leaves, made as the mutability option asks.
    CFTypeRef string(const char16_t *chars, size_t length);
    CFTypeRef stringUTF8(const std::string &utf8);
    CFTypeRef data(const UInt8 *bytes, size_t length);

  private:
    struct Open {
        bool dictionary;
        std::vector<CFTypeRef> items; // a dictionary's keys and values in turn
    };
    bool open(bool dictionary);

    CFOptionFlags mutability_;
    XcodPlistLimits &limits_;
    std::vector<Open> stack_;
    CFTypeRef root_ = nullptr;
};

// A new container from values (retained), as the mutability option asks.
CFTypeRef XcodPlistMakeArray(const CFTypeRef *values, size_t count, CFOptionFlags mutability);
CFTypeRef XcodPlistMakeDictionary(const CFTypeRef *keys, const CFTypeRef *values, size_t count,
                                  CFOptionFlags mutability);

// The formats' readers: a new object or null with the reason set in limits.
CFPropertyListRef XcodPlistReadXML(const UInt8 *bytes, size_t length, CFOptionFlags mutability,
                                   XcodPlistLimits &limits);
CFPropertyListRef XcodPlistReadBinary(const UInt8 *bytes, size_t length, CFOptionFlags mutability,
                                      XcodPlistLimits &limits);
CFPropertyListRef XcodPlistReadOpenStep(const UInt8 *bytes, size_t length, CFOptionFlags mutability,
                                        XcodPlistLimits &limits);
// The formats' writers: false with the reason set in limits.
bool XcodPlistWriteXML(CFPropertyListRef plist, std::string &out, XcodPlistLimits &limits);
bool XcodPlistWriteBinary(CFPropertyListRef plist, std::string &out, XcodPlistLimits &limits);

// Dates in XML: "YYYY-MM-DDTHH:MM:SS[.fraction]Z" of any year <-> seconds since 2001.
bool XcodPlistDateText(double at, std::string &out);
bool XcodPlistDateParse(const std::string &text, double *at);

#endif
