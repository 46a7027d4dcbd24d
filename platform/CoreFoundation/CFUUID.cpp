// CFUUID: 16-byte identifiers; constant ones are unique per value and never freed.
#include "CFInternal.h"

#include <array>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <random>
#include <sys/random.h>
#include <unistd.h>

// Stores 16-byte identifiers as CF objects and converts them to and from raw bytes and the
// 36-character text form. Random, byte and string constructors all end in make, which allocates
// through XcodCFCreate; constant ones bypass it and live in a table under a lock. The functions in
// kXcodCFUUIDClass compare, hash and describe objects by their bytes alone, so two separate
// objects with the same bytes are equal. The bytes are written before the pointer is returned, and
// nothing here changes them afterwards.
struct XcodCFUUID : XcodCFObject {
    XcodCFUUID() : XcodCFObject(kXcodCFTypeUUID) {}
    std::array<UInt8, 16> bytes{};
};

namespace
{

using Bytes = std::array<UInt8, 16>;

const XcodCFUUID *uuid(CFUUIDRef u)
{
    return static_cast<const XcodCFUUID *>(u);
}

Boolean uuidEqual(CFTypeRef a, CFTypeRef b)
{
    return uuid(static_cast<CFUUIDRef>(a))->bytes == uuid(static_cast<CFUUIDRef>(b))->bytes;
}

// Agrees with uuidEqual because both look at the bytes alone. The sum wraps modulo 2^32; fourteen
// zero bytes followed by 1 and 2 give 1 * 31 + 2 = 33.
CFHashCode uuidHash(CFTypeRef cf)
{
    const Bytes &b = uuid(static_cast<CFUUIDRef>(cf))->bytes;
    UInt32 h = 0;
    for (UInt8 x : b)
        h = h * 31 + x;
    return h;
}

std::string text(const Bytes &b)
{
    // The text takes 36 characters plus the terminator, 37 bytes in all, so it fits.
    char buffer[40];
    snprintf(buffer, sizeof buffer,
             "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
             b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
             b[15]);
    return buffer;
}

std::string uuidDescribe(CFTypeRef cf)
{
    return "<CFUUID " + text(uuid(static_cast<CFUUIDRef>(cf))->bytes) + ">";
}

CFUUIDRef make(const Bytes &b)
{
    XcodCFUUID *u = XcodCFCreate(new XcodCFUUID);
    u->bytes = b;
    return u;
}

// Returns 0 to 15, or -1 for anything that is no hex digit, including UTF-16 units beyond ASCII.
int hexValue(char16_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

const XcodCFClass kXcodCFUUIDClass = {"CFUUID", uuidEqual, uuidHash, uuidDescribe};

CFTypeID CFUUIDGetTypeID(void)
{
    return kXcodCFTypeUUID;
}

CFUUIDRef CFUUIDCreate(CFAllocatorRef)
{
    Bytes b{};
    // A short count is treated like an error: the fallback then overwrites every byte, not just
    // the remaining ones.
    bool filled = getrandom(b.data(), b.size(), 0) == static_cast<ssize_t>(b.size());
    if (!filled) {
        std::random_device rd;
        for (UInt8 &x : b)
            x = static_cast<UInt8>(rd());
    }
    // The high four bits of byte 6 hold the version, 4 for random: 0xB7 becomes 0x47. The top two
    // bits of byte 8 are the variant, binary 10: 0xFF becomes 0xBF. The other 122 bits stay
    // random.
    b[6] = static_cast<UInt8>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<UInt8>((b[8] & 0x3F) | 0x80);
    return make(b);
}

CFUUIDRef CFUUIDCreateWithBytes(CFAllocatorRef, UInt8 b0, UInt8 b1, UInt8 b2, UInt8 b3, UInt8 b4,
                                UInt8 b5, UInt8 b6, UInt8 b7, UInt8 b8, UInt8 b9, UInt8 b10,
                                UInt8 b11, UInt8 b12, UInt8 b13, UInt8 b14, UInt8 b15)
{
    return make(Bytes{b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15});
}

CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef, CFUUIDBytes bytes)
{
    Bytes b;
    std::memcpy(b.data(), &bytes, 16);
    return make(b);
}

CFUUIDRef CFUUIDCreateFromString(CFAllocatorRef, CFStringRef uuidStr)
{
    if (!XcodCFIs(uuidStr, kXcodCFTypeString))
        return nullptr;
    CFIndex length = CFStringGetLength(uuidStr);
    // Checking the exact length first lets the fixed buffer and the loop below use 36 without
    // further bounds checks.
    if (length != 36)
        return nullptr;
    UniChar chars[36];
    CFStringGetCharacters(uuidStr, CFRangeMake(0, 36), chars);
    Bytes b{};
    // Counts hex digits only, not dashes: 36 characters less 4 dashes leave 32 digits, so nibble /
    // 2 stays within 0 to 15.
    size_t nibble = 0;
    for (int i = 0; i < 36; ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (chars[i] != '-')
                return nullptr;
            continue;
        }
        int v = hexValue(chars[i]);
        if (v < 0)
            return nullptr;
        // The first digit of a pair lands in the low half and is shifted up by the second: "5C"
        // gives 0x05, then 0x5C. This relies on b starting out zeroed.
        b[nibble / 2] = static_cast<UInt8>((b[nibble / 2] << 4) | v);
        ++nibble;
    }
    return make(b);
}

CFStringRef CFUUIDCreateString(CFAllocatorRef, CFUUIDRef u)
{
    if (!XcodCFIs(u, kXcodCFTypeUUID))
        return nullptr;
    return XcodCFStringCreateUTF8(text(uuid(u)->bytes));
}

CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef, UInt8 b0, UInt8 b1, UInt8 b2, UInt8 b3,
                                         UInt8 b4, UInt8 b5, UInt8 b6, UInt8 b7, UInt8 b8, UInt8 b9,
                                         UInt8 b10, UInt8 b11, UInt8 b12, UInt8 b13, UInt8 b14,
                                         UInt8 b15)
{
    static std::mutex lock;
    // Allocated on the heap and never deleted, so the table outlasts static destructors at exit.
    static auto *table = new std::map<Bytes, XcodCFUUID *>; // constants live on
    Bytes b{b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15};
    // Held across both lookup and insertion, so two threads asking for the same bytes at once get
    // the same object.
    std::lock_guard<std::mutex> guard(lock);
    auto it = table->find(b);
    if (it != table->end())
        return it->second;
    auto *u = new XcodCFUUID; // constant: not counted, never freed
    u->bytes = b;
    table->emplace(b, u);
    return u;
}

CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef u)
{
    CFUUIDBytes bytes;
    // An argument that is not a UUID yields sixteen zero bytes, the same answer as for a UUID
    // whose bytes are all zero.
    std::memset(&bytes, 0, sizeof bytes);
    if (XcodCFIs(u, kXcodCFTypeUUID))
        std::memcpy(&bytes, uuid(u)->bytes.data(), 16);
    return bytes;
}
