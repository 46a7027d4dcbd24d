// The report as JSON (one line) or as text for a person. Texts are decoded through Core
// Foundation: in the system encoding, or UTF-8 for the uninstall text; null when they do not
// decode.
#include "HostReport.h"

#include <CoreFoundation/CoreFoundation.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>

namespace host
{

namespace
{

using Json = nlohmann::ordered_json;

// Renders a finished Report either as one line of JSON or as labelled lines for a person. Both
// forms pass each Field through Decode, which yields UTF-8 or nothing when the bytes do not fit
// their encoding. JSON carries the hex of the bytes in either case, while the text form falls back
// to hex only when decoding fails. No state is kept between calls, and the Report is only read.
std::optional<std::string> Decode(const Field &field)
{
    CFStringEncoding encoding = CFStringGetSystemEncoding();
    if (field.utf8)
        encoding = kCFStringEncodingUTF8;
    CFStringRef s =
        CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8 *>(field.bytes.data()),
                                static_cast<CFIndex>(field.bytes.size()), encoding, false);
    // Core Foundation returns null for bytes that are invalid in the encoding, and then there is
    // nothing to release.
    if (s == nullptr)
        return std::nullopt;
    std::optional<std::string> text;
    CFIndex length = CFStringGetLength(s);
    CFIndex used = 0;
    // With a null buffer this pass only measures: used receives the UTF-8 size and the result is
    // the number of UTF-16 units converted. The loss byte 0 makes it stop at a character it cannot
    // convert, so a result below length means the text is not whole.
    CFIndex converted = CFStringGetBytes(s, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false,
                                         nullptr, 0, &used);
    if (converted == length) {
        std::string utf8(static_cast<size_t>(used), '\0');
        CFStringGetBytes(s, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false,
                         reinterpret_cast<UInt8 *>(utf8.data()), used, &used);
        text = utf8;
    }
    // The Create call above made this function the owner, so both outcomes of the conversion have
    // to pass here.
    CFRelease(s);
    return text;
}

std::string Hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Taking each byte as unsigned keeps c >> 4 within 0 to 15. As a signed char, 0xE9 would give
    // a negative index.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The JSON type keeps insertion order, so the order of these assignments is the order of the keys
// in the output.
Json FieldJSON(const Field &field)
{
    Json j;
    j[field.pascal ? "length" : "size"] = field.bytes.size();
    j["hex"] = Hex(field.bytes);
    std::optional<std::string> text = Decode(field);
    j["text"] = text ? Json(*text) : Json(nullptr);
    j["written"] = field.written;
    return j;
}

std::string FieldText(const Field &field)
{
    std::optional<std::string> text = Decode(field);
    std::string out = std::to_string(field.bytes.size()) + " bytes";
    out += field.written ? ", written" : ", left alone";
    // Dumping through JSON adds quotes and escapes control characters, so a carriage return in the
    // text shows as \r and the field stays on one line.
    if (text)
        out += ": " + Json(*text).dump(-1, ' ', false, Json::error_handler_t::replace);
    else
        out += ": (not text) " + Hex(field.bytes);
    return out;
}

} // namespace

std::string ReportJSON(const Report &report)
{
    Json j;
    j["flags"] = report.flags;
    // Bit 0 is given again as a boolean, so flags of 0x11 print as 17 with refused true.
    j["refused"] = (report.flags & 0x01) != 0;
    j["easyInstallText"] = FieldJSON(report.easyInstallText);
    // Starting from an explicit array makes a report without packages print [] instead of null.
    // The leaks object below is created as {} for the same reason.
    Json packages = Json::array();
    for (const Package &p : report.packages)
        packages.push_back(
            Json{{"name", FieldJSON(p.name)}, {"description", FieldJSON(p.description)}});
    j["packages"] = packages;
    j["uninstallText"] = FieldJSON(report.uninstallText);
    j["beeps"] = report.beeps;
    j["alerts"] = report.alerts;
    Json leaks = Json::object();
    for (const auto &[name, delta] : report.leaks)
        leaks[name] = delta;
    j["leaks"] = leaks;
    j["systemVersion"] = report.systemVersion;
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
    // throw and lose the whole report.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string ReportText(const Report &report, const std::string &plugIn)
{
    // The longest result is 10 characters of hex and 10 of suffix plus the terminator, well within
    // the buffer.
    char flags[64];
    snprintf(flags, sizeof flags, "0x%08X%s", report.flags,
             (report.flags & 0x01) ? " (refused)" : "");
    std::string out = "XCodMain of " + plugIn + " returned\n";
    out += std::string("  flags:             ") + flags + "\n";
    out += "  easy-install text: " + FieldText(report.easyInstallText) + "\n";
    for (size_t i = 0; i < report.packages.size(); ++i) {
        std::string n = std::to_string(i + 1);
        out += "  package " + n + " name:    " + FieldText(report.packages[i].name) + "\n";
        out += "  package " + n + " desc.:   " + FieldText(report.packages[i].description) + "\n";
    }
    out += "  uninstall text:    " + FieldText(report.uninstallText) + "\n";
    out += "  beeps:             " + std::to_string(report.beeps) + "\n";
    // The label ends one space short because each entry, or none, brings its own leading space.
    // The leaks line works the same way.
    out += "  alerts:           ";
    if (report.alerts.empty())
        out += " none";
    for (SInt16 id : report.alerts)
        out += " " + std::to_string(id);
    out += "\n  leaks:            ";
    if (report.leaks.empty())
        out += " none";
    for (const auto &[name, delta] : report.leaks)
        out += " " + name + " +" + std::to_string(delta);
    out += "\n  system version:    " + report.systemVersion;
    return out + "\n";
}

} // namespace host
