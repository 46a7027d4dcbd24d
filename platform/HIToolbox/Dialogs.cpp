// Headless alerts: the alert's item list read from the resource chain, written as one line on
// standard error, answered by the headless user (XCOD_UI_SCRIPT, or the default button) and
// recorded.
#include "Dialogs.h"
#include "HIToolboxInternal.h"

#include <CarbonCore/MacMemory.h>
#include <CarbonCore/Resources.h>
#include <CoreFoundation/CFString.h>
#include <XcodDebug/XcodCounters.h>

#include <cstdio>
#include <string>
#include <vector>

using xcod::hitoolbox::UserStep;

namespace
{

constexpr ResType kAlertType = 0x414C5254;    // 'ALRT'
constexpr ResType kItemListType = 0x4449544C; // 'DITL'

struct Item {
    UInt8 type; // without itemDisable
    std::string text;
};

UInt16 be16(const UInt8 *p)
{
    return static_cast<UInt16>((p[0] << 8) | p[1]);
}

// The items of a 'DITL' handle; false when the list runs past the handle's end.
bool readItems(Handle list, std::vector<Item> &items)
{
    Size size = GetHandleSize(list);
    const UInt8 *p = reinterpret_cast<const UInt8 *>(*list);
    if (size < 2)
        return false;
    UInt16 minusOne = be16(p);
    long count = minusOne == 0xFFFF ? 0 : long(minusOne) + 1;
    Size at = 2;
    for (long i = 0; i < count; ++i) {
        // reserved long, bounds rect, type byte, data length byte
        if (at + 14 > size)
            return false;
        Item item;
        item.type = p[at + 12] & 0x7F;
        Size length = p[at + 13];
        at += 14;
        if (at + length > size)
            return false;
        bool textual = item.type == statText || item.type == editText ||
                       ((item.type & ctrlItem) && (item.type & 3) != resCtrl);
        if (textual)
            item.text.assign(reinterpret_cast<const char *>(p + at), static_cast<size_t>(length));
        at += length + (length & 1);
        items.push_back(std::move(item));
    }
    return true;
}

const char *kindOf(UInt8 type)
{
    if (type & ctrlItem) {
        switch (type & 3) {
        case btnCtrl:
            return "button";
        case chkCtrl:
            return "checkbox";
        case radCtrl:
            return "radio";
        default:
            return "control";
        }
    }
    switch (type) {
    case statText:
        return "text";
    case editText:
        return "field";
    case iconItem:
        return "icon";
    case picItem:
        return "picture";
    default:
        return "user";
    }
}

// The text (in the system encoding) as UTF-8, quoted so that the alert stays on one line. When
// the bytes do not decode, those above ASCII are shown as \xNN.
std::string quoted(const std::string &text)
{
    CFStringRef s = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8 *>(text.data()),
                                            static_cast<CFIndex>(text.size()),
                                            CFStringGetSystemEncoding(), false);
    if (s != nullptr) {
        std::string utf8 = xcod::hitoolbox::UTF8Of(s);
        CFRelease(s);
        return xcod::hitoolbox::QuoteUTF8(utf8);
    }
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

DialogItemIndex showAlert(SInt16 alertID, const char *kind)
{
    Handle alert = GetResource(kAlertType, alertID);
    if (alert == nullptr)
        return -1;
    Size alertSize = GetHandleSize(alert);
    if (alertSize < 12) {
        ReleaseResource(alert);
        return -1;
    }
    const UInt8 *a = reinterpret_cast<const UInt8 *>(*alert);
    ResID listID = static_cast<ResID>(be16(a + 8));
    UInt16 stages = be16(a + 10);
    ReleaseResource(alert);

    Handle list = GetResource(kItemListType, listID);
    if (list == nullptr)
        return -1;
    std::vector<Item> items;
    bool ok = readItems(list, items);
    ReleaseResource(list);
    if (!ok || items.empty())
        return -1;

    // First stage (low nibble): bit 3 makes item 2 the default.
    DialogItemIndex answer = (stages & 0x8) && items.size() >= 2 ? 2 : 1;
    // The user: OK is item 1, cancel item 2 (where there is one); an alert takes no command.
    for (bool answered = false; !answered;) {
        UserStep step = xcod::hitoolbox::NextUserStep();
        answered = true;
        if (step.kind == UserStep::ok)
            answer = 1;
        else if (step.kind == UserStep::cancel && items.size() >= 2)
            answer = 2;
        else if (step.kind == UserStep::none)
            xcod::hitoolbox::WaitForever();
        else if (step.kind != UserStep::pressDefault)
            answered = false;
    }

    std::string line = "[" + std::string(kind) + " alert " + std::to_string(alertID) + "]";
    for (size_t i = 0; i < items.size(); ++i) {
        line += i == 0 ? " " : " | ";
        line += std::to_string(i + 1) + " " + kindOf(items[i].type);
        if (!items[i].text.empty())
            line += " " + quoted(items[i].text);
    }
    line += " -> " + std::to_string(answer);
    fprintf(stderr, "%s\n", line.c_str());
    fflush(stderr);
    XcodAlertRecord(alertID);
    return answer;
}

} // namespace

DialogItemIndex StopAlert(SInt16 alertID, ModalFilterUPP)
{
    return showAlert(alertID, "stop");
}

DialogItemIndex NoteAlert(SInt16 alertID, ModalFilterUPP)
{
    return showAlert(alertID, "note");
}

DialogItemIndex CautionAlert(SInt16 alertID, ModalFilterUPP)
{
    return showAlert(alertID, "caution");
}

DialogItemIndex Alert(SInt16 alertID, ModalFilterUPP)
{
    return showAlert(alertID, "plain");
}
