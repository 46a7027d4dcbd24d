// xcod-fs's viewers: `plist FILE` prints a property list of any format the layer reads as a tree
// of "key => value" lines (or converts it: --xml, --binary; --json puts it in the report as JSON),
// and `info PATH` prints an
// object's catalog information, both forks' sizes, its dates, and where on Linux each is kept.
#include "FsCommands.h"

#include <CoreFoundation/CoreFoundation.h>
#include <XcodDebug/XcodMetadata.h>
#include <posix/XcodPaths.h>
#include <posix/XcodPosix.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs
{

namespace
{

std::string Text(CFStringRef string)
{
    CFIndex length = CFStringGetLength(string);
    CFIndex size = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8) + 1;
    std::string out(static_cast<size_t>(size), '\0');
    if (!CFStringGetCString(string, out.data(), size, kCFStringEncodingUTF8))
        return "";
    out.resize(strlen(out.c_str()));
    return out;
}

// Seconds since 1970 as "YYYY-MM-DD HH:MM:SS +0000".
std::string UtcText(double unixSeconds)
{
    time_t whole = static_cast<time_t>(std::floor(unixSeconds));
    struct tm parts;
    char text[40] = "?";
    if (gmtime_r(&whole, &parts) != nullptr)
        strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts);
    return text;
}

const double kSeconds1970From2001 = 978307200.0;

std::string Quoted(const std::string &text)
{
    return Json(text).dump();
}

std::string Base64(const UInt8 *bytes, size_t length)
{
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < length; i += 3) {
        UInt32 n = static_cast<UInt32>(bytes[i]) << 16;
        if (i + 1 < length)
            n |= static_cast<UInt32>(bytes[i + 1]) << 8;
        if (i + 2 < length)
            n |= bytes[i + 2];
        out += kDigits[(n >> 18) & 63];
        out += kDigits[(n >> 12) & 63];
        out += i + 1 < length ? kDigits[(n >> 6) & 63] : '=';
        out += i + 2 < length ? kDigits[n & 63] : '=';
    }
    return out;
}

// A number as its exact decimal text: integers whole, reals with as many digits as they need.
std::string NumberText(CFNumberRef number)
{
    char text[64];
    if (CFNumberIsFloatType(number)) {
        double value = 0;
        CFNumberGetValue(number, kCFNumberFloat64Type, &value);
        snprintf(text, sizeof text, "%.17g", value);
        for (int digits = 1; digits < 17; ++digits) {
            char shorter[64];
            snprintf(shorter, sizeof shorter, "%.*g", digits, value);
            if (strtod(shorter, nullptr) == value) {
                memcpy(text, shorter, sizeof shorter);
                break;
            }
        }
        return text;
    }
    long long value = 0;
    CFNumberGetValue(number, kCFNumberSInt64Type, &value);
    return std::to_string(value);
}

// A dictionary's keys in order of their text, as the view lists them.
std::vector<std::pair<std::string, CFTypeRef>> SortedEntries(CFDictionaryRef dictionary)
{
    CFIndex count = CFDictionaryGetCount(dictionary);
    std::vector<const void *> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
    CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
    std::vector<std::pair<std::string, CFTypeRef>> out;
    for (CFIndex i = 0; i < count; ++i) {
        CFTypeRef key = keys[static_cast<size_t>(i)];
        std::string name = CFGetTypeID(key) == CFStringGetTypeID()
                               ? Text(static_cast<CFStringRef>(key))
                               : std::string("?");
        out.emplace_back(name, values[static_cast<size_t>(i)]);
    }
    std::sort(out.begin(), out.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    return out;
}

// The view: "key" => value lines, containers opened with { or [ and indented two spaces a level.
void View(CFTypeRef value, const std::string &indent, std::string &out)
{
    CFTypeID type = CFGetTypeID(value);
    if (type == CFDictionaryGetTypeID()) {
        out += "{\n";
        for (const auto &[key, item] : SortedEntries(static_cast<CFDictionaryRef>(value))) {
            out += indent + "  " + Quoted(key) + " => ";
            View(item, indent + "  ", out);
        }
        out += indent + "}\n";
    } else if (type == CFArrayGetTypeID()) {
        CFArrayRef array = static_cast<CFArrayRef>(value);
        out += "[\n";
        for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
            out += indent + "  " + std::to_string(i) + " => ";
            View(CFArrayGetValueAtIndex(array, i), indent + "  ", out);
        }
        out += indent + "]\n";
    } else if (type == CFStringGetTypeID()) {
        out += Quoted(Text(static_cast<CFStringRef>(value))) + "\n";
    } else if (type == CFNumberGetTypeID()) {
        out += NumberText(static_cast<CFNumberRef>(value)) + "\n";
    } else if (type == CFBooleanGetTypeID()) {
        out += CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? "true\n" : "false\n";
    } else if (type == CFDateGetTypeID()) {
        out +=
            UtcText(CFDateGetAbsoluteTime(static_cast<CFDateRef>(value)) + kSeconds1970From2001) +
            "\n";
    } else if (type == CFDataGetTypeID()) {
        CFDataRef data = static_cast<CFDataRef>(value);
        char head[64];
        snprintf(head, sizeof head, "{length = %ld, bytes = 0x",
                 static_cast<long>(CFDataGetLength(data)));
        out += head;
        for (CFIndex i = 0; i < CFDataGetLength(data); ++i) {
            char hex[4];
            snprintf(hex, sizeof hex, "%02x", CFDataGetBytePtr(data)[i]);
            out += hex;
        }
        out += "}\n";
    } else if (type == _CFKeyedArchiverUIDGetTypeID()) {
        out +=
            "<CFKeyedArchiverUID>{value = " +
            std::to_string(_CFKeyedArchiverUIDGetValue(static_cast<CFKeyedArchiverUIDRef>(value))) +
            "}\n";
    } else {
        out += "(unknown)\n";
    }
}

// The JSON form: dates as their UTC text, data as Base64, a UID as {"CF$UID": N}.
Json ToJson(CFTypeRef value)
{
    CFTypeID type = CFGetTypeID(value);
    if (type == CFDictionaryGetTypeID()) {
        Json out = Json::object();
        for (const auto &[key, item] : SortedEntries(static_cast<CFDictionaryRef>(value)))
            out[key] = ToJson(item);
        return out;
    }
    if (type == CFArrayGetTypeID()) {
        Json out = Json::array();
        CFArrayRef array = static_cast<CFArrayRef>(value);
        for (CFIndex i = 0; i < CFArrayGetCount(array); ++i)
            out.push_back(ToJson(CFArrayGetValueAtIndex(array, i)));
        return out;
    }
    if (type == CFStringGetTypeID())
        return Text(static_cast<CFStringRef>(value));
    if (type == CFNumberGetTypeID()) {
        CFNumberRef number = static_cast<CFNumberRef>(value);
        if (CFNumberIsFloatType(number)) {
            double real = 0;
            CFNumberGetValue(number, kCFNumberFloat64Type, &real);
            return std::isfinite(real) ? Json(real) : Json(NumberText(number));
        }
        long long whole = 0;
        CFNumberGetValue(number, kCFNumberSInt64Type, &whole);
        return whole;
    }
    if (type == CFBooleanGetTypeID())
        return CFBooleanGetValue(static_cast<CFBooleanRef>(value)) != 0;
    if (type == CFDateGetTypeID())
        return UtcText(CFDateGetAbsoluteTime(static_cast<CFDateRef>(value)) + kSeconds1970From2001);
    if (type == CFDataGetTypeID()) {
        CFDataRef data = static_cast<CFDataRef>(value);
        return Base64(CFDataGetBytePtr(data), static_cast<size_t>(CFDataGetLength(data)));
    }
    if (type == _CFKeyedArchiverUIDGetTypeID())
        return {{"CF$UID", _CFKeyedArchiverUIDGetValue(static_cast<CFKeyedArchiverUIDRef>(value))}};
    return nullptr;
}

// The bytes of a Mac path's file, read through the layer; false with errno set.
bool ReadWhole(const std::string &macPath, std::string &bytes)
{
    int fd = XPOpen(macPath.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return false;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int saved = errno;
            close(fd);
            errno = saved;
            return false;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

OSStatus ErrnoResult(int error)
{
    return error == ENOENT || error == ENOTDIR ? fnfErr
           : error == EACCES || error == EPERM ? permErr
           : error == EISDIR                   ? notAFileErr
                                               : ioErr;
}

const char *FormatName(CFPropertyListFormat format)
{
    return format == kCFPropertyListBinaryFormat_v1_0 ? "binary"
           : format == kCFPropertyListXMLFormat_v1_0  ? "xml"
                                                      : "openstep";
}

bool PlistCommand(Invocation &run)
{
    std::map<std::string, std::vector<std::string>> options;
    std::vector<std::string> arguments;
    if (!ParseCommandArgs(run, {{"--xml", false}, {"--binary", false}}, 1, options, arguments))
        return false;
    if (options.size() > 1) {
        run.usageError = "one of --xml and --binary";
        return false;
    }
    const std::string path = MacPathArgument(arguments[0]);
    std::string bytes;
    if (!ReadWhole(path, bytes)) {
        run.result = ErrnoResult(errno);
        run.reason = arguments[0] + ": " + strerror(errno);
        return true;
    }
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(bytes.data()),
                                  static_cast<CFIndex>(bytes.size()));
    CFPropertyListFormat format = kCFPropertyListXMLFormat_v1_0;
    CFErrorRef error = nullptr;
    CFPropertyListRef list =
        data != nullptr
            ? CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, &format, &error)
            : nullptr;
    if (data != nullptr)
        CFRelease(data);
    if (list == nullptr) {
        std::string why = "not a property list";
        if (error != nullptr) {
            CFStringRef description = CFErrorCopyDescription(error);
            if (description != nullptr) {
                why += " (" + Text(description) + ")";
                CFRelease(description);
            }
            CFRelease(error);
        }
        run.result = -100;
        run.reason = arguments[0] + ": " + why;
        return true;
    }
    run.outputs["format"] = FormatName(format);
    if (options.count("--xml") != 0 || options.count("--binary") != 0) {
        CFDataRef out =
            CFPropertyListCreateData(nullptr, list,
                                     options.count("--xml") != 0 ? kCFPropertyListXMLFormat_v1_0
                                                                 : kCFPropertyListBinaryFormat_v1_0,
                                     0, nullptr);
        if (out == nullptr) {
            run.result = -100;
            run.reason = arguments[0] + ": cannot be written in that format";
        } else {
            run.printout.assign(reinterpret_cast<const char *>(CFDataGetBytePtr(out)),
                                static_cast<size_t>(CFDataGetLength(out)));
            run.printoutOnly = true;
            CFRelease(out);
        }
    } else if (run.options.json) {
        run.outputs["value"] = ToJson(list);
    } else {
        View(list, "", run.printout);
    }
    CFRelease(list);
    return true;
}

// --- info ---

std::string FourChars(OSType code)
{
    if (code == 0)
        return "none";
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = static_cast<char>((code >> shift) & 0xFF);
        out += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return out;
}

std::string DateText(const UTCDateTime &date)
{
    double seconds = (static_cast<double>(date.highSeconds) * 4294967296.0 + date.lowSeconds +
                      date.fraction / 65536.0) -
                     2082844800.0;
    if (date.highSeconds == 0 && date.lowSeconds == 0)
        return "none";
    return UtcText(seconds);
}

bool InfoCommand(Invocation &run)
{
    std::map<std::string, std::vector<std::string>> options;
    std::vector<std::string> arguments;
    if (!ParseCommandArgs(run, {}, 1, options, arguments))
        return false;
    const std::string path = MacPathArgument(arguments[0]);
    FSRef ref;
    run.result = RefFromPath(path, ref, false);
    FSCatalogInfo info;
    if (run.result == noErr)
        run.result =
            FSGetCatalogInfo(&ref, kFSCatInfoGettableInfo, &info, nullptr, nullptr, nullptr);
    if (run.result != noErr) {
        run.reason = arguments[0] + ": " +
                     (*ResultCause(run.result) != '\0' ? ResultCause(run.result) : "no object");
        return true;
    }
    bool folder = (info.nodeFlags & kFSNodeIsDirectoryMask) != 0;
    bool locked = (info.nodeFlags & kFSNodeLockedMask) != 0;
    const FileInfo *finder = reinterpret_cast<const FileInfo *>(info.finderInfo);
    const FolderInfo *folderFinder = reinterpret_cast<const FolderInfo *>(info.finderInfo);

    // Where each piece is kept on Linux, as the layer's metadata store answers it.
    char hostBuffer[PATH_MAX];
    std::string host =
        XPMapPath(path.c_str(), hostBuffer, sizeof hostBuffer) == 0 ? hostBuffer : "";
    Json where = Json::object();
    std::vector<char> places(4096);
    long length = XcodMetadataPlaces(&ref, places.data(), places.size());
    if (length >= (long)places.size()) {
        places.resize((size_t)length + 1);
        length = XcodMetadataPlaces(&ref, places.data(), places.size());
    }
    std::string text = length > 0 ? std::string(places.data(), (size_t)length) : "";
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        size_t colon = line.find(": ");
        if (colon != std::string::npos)
            where[line.substr(0, colon)] = line.substr(colon + 2);
        at = end == std::string::npos ? text.size() : end + 1;
    }
    bool link = where.value("finderInfo", "").rfind("made up for a link", 0) == 0;
    if (folder)
        where["resourceFork"] = "none (a folder)";
    where["dataFork"] = folder ? "none (a folder)" : link ? "the link's target" : "the file's data";
    where["contentModDate"] = "mtime";
    where["accessDate"] = "atime";
    where["attributeModDate"] = "ctime";
    where["host"] = host;

    Json out = Json::object();
    out["kind"] = link ? "symbolic link" : folder ? "folder" : "file";
    if (!folder) {
        out["type"] = FourChars(finder->fileType);
        out["creator"] = FourChars(finder->fileCreator);
    }
    char hex[16];
    snprintf(hex, sizeof hex, "0x%04x", folder ? folderFinder->finderFlags : finder->finderFlags);
    out["finderFlags"] = hex;
    snprintf(hex, sizeof hex, "0x%04x", info.nodeFlags);
    out["nodeFlags"] = hex;
    out["locked"] = locked;
    if (folder) {
        out["valence"] = info.valence;
    } else {
        out["dataSize"] = info.dataLogicalSize;
        out["rsrcSize"] = info.rsrcLogicalSize;
    }
    out["createDate"] = DateText(info.createDate);
    out["contentModDate"] = DateText(info.contentModDate);
    out["attributeModDate"] = DateText(info.attributeModDate);
    out["accessDate"] = DateText(info.accessDate);
    out["backupDate"] = DateText(info.backupDate);
    const FSPermissionInfo *permissions =
        reinterpret_cast<const FSPermissionInfo *>(info.permissions);
    snprintf(hex, sizeof hex, "0%o", permissions->mode & 07777);
    out["mode"] = hex;
    out["where"] = where;
    if (run.options.json) {
        for (const auto &[key, value] : out.items())
            run.outputs[key] = value;
        return true;
    }
    for (const auto &[key, value] : out.items()) {
        if (key == "where")
            continue;
        std::string shown = value.is_string() ? value.get<std::string>() : value.dump();
        std::string kept = where.contains(key) ? where[key].get<std::string>() : "";
        if (key == "dataSize" || key == "rsrcSize")
            kept = where[key == "dataSize" ? "dataFork" : "resourceFork"].get<std::string>();
        if (key == "type" || key == "creator" || key == "finderFlags")
            kept = where["finderInfo"].get<std::string>();
        char line[512];
        if (kept.empty())
            snprintf(line, sizeof line, "%-17s %s\n", (key + ":").c_str(), shown.c_str());
        else
            snprintf(line, sizeof line, "%-17s %-26s  %s\n", (key + ":").c_str(), shown.c_str(),
                     kept.c_str());
        run.printout += line;
    }
    run.printout += "host path:        " + host + "\n";
    return true;
}

const Command kCommands[] = {
    {"plist", PlistCommand, "FILE [--xml|--binary] (--json: the value in the report)"},
    {"info", InfoCommand, "PATH"},
};

} // namespace

const CommandTable kViewerCommands = {kCommands, sizeof kCommands / sizeof kCommands[0]};

} // namespace fs
