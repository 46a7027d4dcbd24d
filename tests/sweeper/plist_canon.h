// Test helpers for the login-item tests: property-list files written as XML text, and read back
// into a short canonical text ({key=value,...} with sorted keys, [a,b], "text", true, 42) that a
// test compares as a whole.
#ifndef TESTS_SWEEPER_PLIST_CANON_H
#define TESTS_SWEEPER_PLIST_CANON_H

#include <CoreFoundation/CoreFoundation.h>

#include "testkit.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace plist_canon
{

inline std::string Utf8(CFStringRef s)
{
    CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8);
    std::vector<char> buffer(static_cast<size_t>(size) + 1);
    if (!CFStringGetCString(s, buffer.data(), static_cast<CFIndex>(buffer.size()),
                            kCFStringEncodingUTF8))
        return "<unconvertible>";
    return buffer.data();
}

inline std::string Canon(CFTypeRef v)
{
    if (v == nullptr)
        return "null";
    CFTypeID type = CFGetTypeID(v);
    if (type == CFStringGetTypeID())
        return "\"" + Utf8(static_cast<CFStringRef>(v)) + "\"";
    if (type == CFBooleanGetTypeID())
        return CFBooleanGetValue(static_cast<CFBooleanRef>(v)) ? "true" : "false";
    if (type == CFNumberGetTypeID()) {
        long long n = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberLongLongType, &n);
        return std::to_string(n);
    }
    if (type == CFArrayGetTypeID()) {
        CFArrayRef a = static_cast<CFArrayRef>(v);
        std::string text = "[";
        for (CFIndex i = 0; i < CFArrayGetCount(a); i++)
            text += (i ? "," : "") + Canon(CFArrayGetValueAtIndex(a, i));
        return text + "]";
    }
    if (type == CFDictionaryGetTypeID()) {
        CFDictionaryRef d = static_cast<CFDictionaryRef>(v);
        CFIndex n = CFDictionaryGetCount(d);
        std::vector<const void *> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
        std::vector<std::pair<std::string, std::string>> entries;
        for (CFIndex i = 0; i < n; i++)
            entries.emplace_back(Utf8(static_cast<CFStringRef>(keys[i])), Canon(values[i]));
        std::sort(entries.begin(), entries.end());
        std::string text = "{";
        for (size_t i = 0; i < entries.size(); i++)
            text += (i ? "," : "") + entries[i].first + "=" + entries[i].second;
        return text + "}";
    }
    if (type == CFDataGetTypeID())
        return "<" + std::to_string(CFDataGetLength(static_cast<CFDataRef>(v))) + " bytes>";
    return "?";
}

// The file's content in canonical form; "missing" or "unreadable" where it has none.
inline std::string CanonFile(const std::string &hostPath)
{
    if (!testkit::Exists(hostPath))
        return "missing";
    std::string bytes = testkit::ReadFile(hostPath);
    CFDataRef data =
        CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(bytes.data()),
                     static_cast<CFIndex>(bytes.size()));
    CFPropertyListRef plist = CFPropertyListCreateWithData(
        kCFAllocatorDefault, data, kCFPropertyListImmutable, nullptr, nullptr);
    CFRelease(data);
    if (plist == nullptr)
        return "unreadable";
    std::string text = Canon(plist);
    CFRelease(plist);
    return text;
}

// An XML property list whose top level is the given body (e.g. "<dict>...</dict>").
inline std::string Xml(const std::string &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n" +
           body + "\n</plist>\n";
}

// A login item's dictionary in XML; hide is "true", "false" or "" (no Hide key).
inline std::string XmlItem(const std::string &path, const std::string &hide,
                           const std::string &extra = "")
{
    std::string text = "<dict>";
    if (!hide.empty())
        text += "<key>Hide</key><" + hide + "/>";
    text += "<key>Path</key><string>" + path + "</string>" + extra + "</dict>";
    return text;
}

// A loginwindow preferences file: the items under AutoLaunchedApplicationDictionary, then
// whatever other keys are given.
inline std::string XmlLoginWindow(const std::vector<std::string> &items,
                                  const std::string &otherKeys = "")
{
    std::string text = "<dict><key>AutoLaunchedApplicationDictionary</key><array>";
    for (const std::string &item : items)
        text += item;
    return Xml(text + "</array>" + otherKeys + "</dict>");
}

// Canonical text of a loginwindow file with those items (canonical item texts) and other entries
// (canonical "key=value" texts, sorted with the list's key).
inline std::string CanonLoginWindow(const std::vector<std::string> &items,
                                    const std::vector<std::string> &others = {})
{
    std::string list = "AutoLaunchedApplicationDictionary=[";
    for (size_t i = 0; i < items.size(); i++)
        list += (i ? "," : "") + items[i];
    list += "]";
    std::vector<std::string> entries = others;
    entries.push_back(list);
    std::sort(entries.begin(), entries.end(), [](const std::string &a, const std::string &b) {
        return a.substr(0, a.find('=')) < b.substr(0, b.find('='));
    });
    std::string text = "{";
    for (size_t i = 0; i < entries.size(); i++)
        text += (i ? "," : "") + entries[i];
    return text + "}";
}

inline std::string CanonItem(const std::string &path, const std::string &hide)
{
    return "{Hide=" + hide + ",Path=\"" + path + "\"}";
}

} // namespace plist_canon

#endif
