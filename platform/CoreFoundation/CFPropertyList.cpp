// Property lists: bytes are checked (CFPropertyListCheck.cpp), parsed with libplist and turned into
// Core Foundation objects; objects are turned into libplist nodes and written as XML (UTF-8) or
// binary. UTF-16 XML with a byte-order mark is converted to UTF-8 first. Nothing half-made is ever
// handed out: any failure frees what was built and answers null.
#include "CFInternal.h"
#include "CFPropertyListCheck.h"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{

struct PlistHolder {
    plist_t node = nullptr;
    ~PlistHolder()
    {
        if (node != nullptr)
            plist_free(node);
    }
};

CFTypeRef fromNode(plist_t node, CFOptionFlags mutability, int depth, std::string *why);

CFStringRef stringFrom(const char *utf8, size_t length, CFOptionFlags mutability)
{
    std::u16string chars;
    if (!XcodUTF8Decode(utf8, length, chars))
        return nullptr;
    CFStringRef s =
        CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar *>(chars.data()),
                                     static_cast<CFIndex>(chars.size()));
    if (s != nullptr && mutability == kCFPropertyListMutableContainersAndLeaves) {
        CFMutableStringRef m = CFStringCreateMutableCopy(nullptr, 0, s);
        CFRelease(s);
        return m;
    }
    return s;
}

CFTypeRef fromNode(plist_t node, CFOptionFlags mutability, int depth, std::string *why)
{
    if (depth > kXcodPropertyListMaxDepth) {
        *why = "nested too deeply";
        return nullptr;
    }
    bool mutableContainers = mutability != kCFPropertyListImmutable;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t v = 0;
        plist_get_bool_val(node, &v);
        return v ? kCFBooleanTrue : kCFBooleanFalse;
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        SInt64 i = static_cast<SInt64>(v);
        return CFNumberCreate(nullptr, kCFNumberSInt64Type, &i);
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return CFNumberCreate(nullptr, kCFNumberFloat64Type, &d);
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        const char *text = plist_get_string_ptr(node, &length);
        CFStringRef s =
            stringFrom(text != nullptr ? text : "", text != nullptr ? length : 0, mutability);
        if (s == nullptr)
            *why = "a string that is not valid Unicode";
        return s;
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        return CFDateCreate(nullptr, static_cast<double>(sec) + usec / 1e6);
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char *bytes = plist_get_data_ptr(node, &length);
        if (mutability == kCFPropertyListMutableContainersAndLeaves) {
            CFMutableDataRef d = CFDataCreateMutable(nullptr, 0);
            CFDataAppendBytes(d, reinterpret_cast<const UInt8 *>(bytes),
                              static_cast<CFIndex>(length));
            return d;
        }
        return CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(bytes),
                            static_cast<CFIndex>(length));
    }
    case PLIST_ARRAY: {
        CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        uint32_t count = plist_array_get_size(node);
        for (uint32_t k = 0; k < count; ++k) {
            CFTypeRef value = fromNode(plist_array_get_item(node, k), mutability, depth + 1, why);
            if (value == nullptr) {
                CFRelease(array);
                return nullptr;
            }
            CFArrayAppendValue(array, value);
            CFRelease(value);
        }
        if (mutableContainers)
            return array;
        CFArrayRef frozen = CFArrayCreateCopy(nullptr, array);
        CFRelease(array);
        return frozen;
    }
    case PLIST_DICT: {
        CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        bool ok = true;
        for (;;) {
            char *key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            if (value == nullptr) {
                free(key);
                break;
            }
            CFStringRef k = key != nullptr
                                ? stringFrom(key, std::strlen(key), kCFPropertyListImmutable)
                                : nullptr;
            free(key);
            CFTypeRef v = k != nullptr ? fromNode(value, mutability, depth + 1, why) : nullptr;
            if (k == nullptr && why->empty())
                *why = "a key that is not valid Unicode";
            if (k == nullptr || v == nullptr) {
                CFRelease(k);
                ok = false;
                break;
            }
            CFDictionarySetValue(dict, k, v);
            CFRelease(k);
            CFRelease(v);
        }
        free(it);
        if (!ok) {
            CFRelease(dict);
            return nullptr;
        }
        if (mutableContainers)
            return dict;
        CFDictionaryRef frozen = CFDictionaryCreateCopy(nullptr, dict);
        CFRelease(dict);
        return frozen;
    }
    default:
        *why = "a value of a type property lists do not hold";
        return nullptr;
    }
}

plist_t toNode(CFTypeRef cf, int depth)
{
    if (cf == nullptr || depth > kXcodPropertyListMaxDepth)
        return nullptr;
    CFTypeID type = CFGetTypeID(cf);
    if (type == kXcodCFTypeString) {
        std::u16string check;
        CFStringRef s = static_cast<CFStringRef>(cf);
        std::string text = XcodCFStringUTF8(s);
        if (text.find('\0') != std::string::npos)
            return nullptr;
        return plist_new_string(text.c_str());
    }
    if (type == kXcodCFTypeBoolean)
        return plist_new_bool(CFBooleanGetValue(static_cast<CFBooleanRef>(cf)) ? 1 : 0);
    if (type == kXcodCFTypeNumber) {
        CFNumberRef n = static_cast<CFNumberRef>(cf);
        if (CFNumberIsFloatType(n)) {
            double d = 0;
            CFNumberGetValue(n, kCFNumberFloat64Type, &d);
            return plist_new_real(d);
        }
        SInt64 i = 0;
        CFNumberGetValue(n, kCFNumberSInt64Type, &i);
        return plist_new_uint(static_cast<uint64_t>(i));
    }
    if (type == kXcodCFTypeDate) {
        double at = CFDateGetAbsoluteTime(static_cast<CFDateRef>(cf));
        double sec = std::floor(at);
        long usec = std::lround((at - sec) * 1e6);
        if (usec >= 1000000) {
            sec += 1; // a fraction that rounds up to the next second
            usec -= 1000000;
        }
        if (sec < -2147483648.0 || sec > 2147483647.0)
            return nullptr;
        return plist_new_date(static_cast<int32_t>(sec), static_cast<int32_t>(usec));
    }
    if (type == kXcodCFTypeData) {
        CFDataRef d = static_cast<CFDataRef>(cf);
        return plist_new_data(reinterpret_cast<const char *>(CFDataGetBytePtr(d)),
                              static_cast<uint64_t>(CFDataGetLength(d)));
    }
    if (type == kXcodCFTypeArray) {
        CFArrayRef a = static_cast<CFArrayRef>(cf);
        plist_t node = plist_new_array();
        for (CFIndex k = 0; k < CFArrayGetCount(a); ++k) {
            plist_t item = toNode(CFArrayGetValueAtIndex(a, k), depth + 1);
            if (item == nullptr) {
                plist_free(node);
                return nullptr;
            }
            plist_array_append_item(node, item);
        }
        return node;
    }
    if (type == kXcodCFTypeDictionary) {
        CFDictionaryRef d = static_cast<CFDictionaryRef>(cf);
        CFIndex count = CFDictionaryGetCount(d);
        std::vector<const void *> keys(static_cast<size_t>(count)), values(keys.size());
        CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
        std::vector<size_t> order(keys.size());
        for (size_t k = 0; k < order.size(); ++k) {
            if (!XcodCFIs(keys[k], kXcodCFTypeString))
                return nullptr;
            order[k] = k;
        }
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return CFStringCompare(static_cast<CFStringRef>(keys[a]),
                                   static_cast<CFStringRef>(keys[b]), 0) == kCFCompareLessThan;
        });
        plist_t node = plist_new_dict();
        for (size_t k : order) {
            std::string key = XcodCFStringUTF8(static_cast<CFStringRef>(keys[k]));
            plist_t item =
                key.find('\0') == std::string::npos ? toNode(values[k], depth + 1) : nullptr;
            if (item == nullptr) {
                plist_free(node);
                return nullptr;
            }
            plist_dict_set_item(node, key.c_str(), item);
        }
        return node;
    }
    return nullptr;
}

// UTF-16 with a byte-order mark (and UTF-32 with one) becomes UTF-8; other bytes stay.
bool toUTF8(const UInt8 *bytes, size_t length, std::string &out, bool &converted)
{
    converted = false;
    CFStringEncoding encoding = 0;
    if (length >= 4 && ((bytes[0] == 0xFF && bytes[1] == 0xFE && bytes[2] == 0 && bytes[3] == 0) ||
                        (bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0xFE && bytes[3] == 0xFF)))
        encoding = kCFStringEncodingUTF32;
    else if (length >= 2 &&
             ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF)))
        encoding = kCFStringEncodingUTF16;
    if (encoding == 0)
        return true;
    std::u16string chars;
    if (!XcodEncodingDecode(bytes, length, encoding, chars))
        return false;
    bool lossless;
    XcodUTF8Encode(chars.data(), chars.size(), out, &lossless);
    converted = true;
    return lossless;
}

} // namespace

CFPropertyListRef XcodPropertyListFromBytes(const UInt8 *bytes, size_t length,
                                            CFOptionFlags mutability, CFPropertyListFormat *format,
                                            std::string *why)
{
    std::string reason;
    if (why == nullptr)
        why = &reason;
    why->clear();
    if (bytes == nullptr || length == 0) {
        *why = "no data";
        return nullptr;
    }
    if (length > 0x7FFFFFFF) {
        *why = "data too large";
        return nullptr;
    }
    PlistHolder parsed;
    if (length >= 8 && std::memcmp(bytes, "bplist00", 8) == 0) {
        if (!XcodPlistCheckBinary(bytes, length, why))
            return nullptr;
        plist_from_bin(reinterpret_cast<const char *>(bytes), static_cast<uint32_t>(length),
                       &parsed.node);
        if (format != nullptr)
            *format = kCFPropertyListBinaryFormat_v1_0;
    } else {
        std::string utf8;
        bool converted;
        if (!toUTF8(bytes, length, utf8, converted)) {
            *why = "text that is not valid UTF-16";
            return nullptr;
        }
        const char *text = converted ? utf8.data() : reinterpret_cast<const char *>(bytes);
        size_t textLength = converted ? utf8.size() : length;
        if (textLength >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
            text += 3;
            textLength -= 3;
        }
        if (!XcodPlistCheckXML(text, textLength, why))
            return nullptr;
        plist_from_xml(text, static_cast<uint32_t>(textLength), &parsed.node);
        if (format != nullptr)
            *format = kCFPropertyListXMLFormat_v1_0;
    }
    if (parsed.node == nullptr) {
        if (why->empty())
            *why = "data that libplist cannot parse";
        return nullptr;
    }
    return fromNode(parsed.node, mutability, 0, why);
}

bool XcodPropertyListToBytes(CFPropertyListRef plist, CFPropertyListFormat format, std::string &out)
{
    if (format != kCFPropertyListXMLFormat_v1_0 && format != kCFPropertyListBinaryFormat_v1_0)
        return false;
    PlistHolder node;
    node.node = toNode(plist, 0);
    if (node.node == nullptr)
        return false;
    char *bytes = nullptr;
    uint32_t length = 0;
    if (format == kCFPropertyListXMLFormat_v1_0) {
        plist_to_xml(node.node, &bytes, &length);
        if (bytes == nullptr)
            return false;
        out.assign(bytes, length);
        plist_to_xml_free(bytes);
    } else {
        plist_to_bin(node.node, &bytes, &length);
        if (bytes == nullptr)
            return false;
        out.assign(bytes, length);
        plist_to_bin_free(bytes);
    }
    return true;
}

CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef, CFDataRef xmlData,
                                                  CFOptionFlags mutabilityOption,
                                                  CFStringRef *errorString)
{
    if (errorString != nullptr)
        *errorString = nullptr;
    std::string why;
    CFPropertyListRef plist = nullptr;
    if (XcodCFIs(xmlData, kXcodCFTypeData))
        plist = XcodPropertyListFromBytes(CFDataGetBytePtr(xmlData),
                                          static_cast<size_t>(CFDataGetLength(xmlData)),
                                          mutabilityOption, nullptr, &why);
    else
        why = "no data";
    if (plist == nullptr && errorString != nullptr)
        *errorString = XcodCFStringCreateUTF8("Not a property list: " + why);
    return plist;
}

CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef, CFPropertyListRef propertyList)
{
    std::string bytes;
    if (!XcodPropertyListToBytes(propertyList, kCFPropertyListXMLFormat_v1_0, bytes))
        return nullptr;
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(bytes.data()),
                        static_cast<CFIndex>(bytes.size()));
}

CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef, CFDataRef data,
                                               CFOptionFlags options, CFPropertyListFormat *format,
                                               CFErrorRef *error)
{
    if (error != nullptr)
        *error = nullptr;
    std::string why = "no data";
    CFPropertyListRef plist = nullptr;
    if (XcodCFIs(data, kXcodCFTypeData))
        plist = XcodPropertyListFromBytes(CFDataGetBytePtr(data),
                                          static_cast<size_t>(CFDataGetLength(data)), options,
                                          format, &why);
    if (plist == nullptr && error != nullptr)
        *error = XcodCFErrorCreate(kCFErrorDomainCocoa, kCFPropertyListReadCorruptError, why);
    return plist;
}

CFDataRef CFPropertyListCreateData(CFAllocatorRef, CFPropertyListRef propertyList,
                                   CFPropertyListFormat format, CFOptionFlags, CFErrorRef *error)
{
    if (error != nullptr)
        *error = nullptr;
    std::string bytes;
    if (!XcodPropertyListToBytes(propertyList, format, bytes)) {
        if (error != nullptr)
            *error = XcodCFErrorCreate(kCFErrorDomainCocoa, kCFPropertyListWriteStreamError,
                                       "not a property list that can be written in that format");
        return nullptr;
    }
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(bytes.data()),
                        static_cast<CFIndex>(bytes.size()));
}

CFPropertyListRef CFPropertyListCreateDeepCopy(CFAllocatorRef, CFPropertyListRef propertyList,
                                               CFOptionFlags mutabilityOption)
{
    PlistHolder node;
    node.node = toNode(propertyList, 0);
    if (node.node == nullptr)
        return nullptr;
    std::string why;
    return fromNode(node.node, mutabilityOption, 0, &why);
}

Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format)
{
    if (format != kCFPropertyListXMLFormat_v1_0 && format != kCFPropertyListBinaryFormat_v1_0)
        return false;
    PlistHolder node;
    node.node = toNode(plist, 0);
    return node.node != nullptr;
}
