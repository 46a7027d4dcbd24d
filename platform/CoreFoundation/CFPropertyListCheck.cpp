// Checks of property-list input made before libplist sees it: libplist parses, builds and frees
// nested values recursively and takes some broken XML for whole, so the layer first proves that the
// bytes are one complete property list of sane depth and size. XML: well-formed, known elements
// only, dictionaries of key/value pairs, values whose text parses, nothing after the end. Binary:
// header, trailer, offset table and every object inside the file, references in range, no cycles.
#include "CFPropertyListCheck.h"

#include <cstring>
#include <vector>

namespace
{

// --- XML ---

struct XmlChecker {
    // The bytes are borrowed and read only through s and n, so no terminator is needed. Whoever
    // sets the fields must keep the buffer alive until run() returns.
    const char *s = nullptr;
    size_t n = 0;
    // The read position, shared by the scanning methods. Each leaves it just past what it
    // accepted, and on failure it stays where scanning stopped, which is the byte fail() reports.
    size_t i = 0;
    std::string *why = nullptr;

    enum Kind {
        kPlist,
        kDict,
        kArray,
        kKey,
        kString,
        kInteger,
        kReal,
        kDate,
        kData,
        kTrue,
        kFalse
    };
    // One open element. An element is checked in two parts: its place among its parent's children
    // when it opens, its own content when it closes, so the frame carries what the closing check
    // needs.
    struct Frame {
        Kind kind;
        bool expectKey = true; // dictionaries: the next child must be a key
        int children = 0;
        // Raw source text, with references and CDATA markers left undecoded. It is gathered for
        // value elements and for true and false, where even a single space counts as content.
        std::string text;
    };
    // Open elements, outermost first. Keeping them here and not in recursive calls means that
    // nesting in the input uses no native stack.
    std::vector<Frame> stack;
    // Open dict and array elements only; a surrounding plist element does not count towards the
    // depth limit.
    int containerDepth = 0;
    // Set once the outermost element has closed, or was an empty tag. From then on enter() refuses
    // any further element, and run() needs it to be true at the end.
    bool rootDone = false;

    // Returns false in every case so that callers can write "return fail(...)". A null why just
    // drops the reason.
    bool fail(const std::string &reason)
    {
        if (why != nullptr)
            *why = reason + " (at byte " + std::to_string(i) + ")";
        return false;
    }

    bool startsWith(const char *text) const
    {
        // Comparing against the bytes left keeps memcmp inside the buffer when the input stops in
        // the middle of a marker.
        size_t len = std::strlen(text);
        return n - i >= len && std::memcmp(s + i, text, len) == 0;
    }

    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    bool skipPast(const char *end)
    {
        // memmem is bounded by the bytes left, so it works on input that has no terminator and may
        // contain zero bytes. When nothing is found, i stays where it was.
        const char *found = static_cast<const char *>(memmem(s + i, n - i, end, std::strlen(end)));
        if (found == nullptr)
            return false;
        i = static_cast<size_t>(found - s) + std::strlen(end);
        return true;
    }

    bool skipDoctype()
    {
        // An internal subset holds declarations with their own '>', as in <!DOCTYPE plist
        // [<!ELEMENT a ANY>]>. A '>' inside brackets is therefore passed over, and the first one
        // outside them ends the document type.
        int brackets = 0;
        for (; i < n; ++i) {
            if (s[i] == '[')
                ++brackets;
            else if (s[i] == ']')
                --brackets;
            else if (s[i] == '>' && brackets <= 0) {
                ++i;
                return true;
            }
        }
        return false;
    }

    static bool kindOf(const std::string &name, Kind &kind)
    {
        static const struct {
            const char *name;
            Kind kind;
        } kNames[] = {{"plist", kPlist}, {"dict", kDict},     {"array", kArray},
                      {"key", kKey},     {"string", kString}, {"integer", kInteger},
                      {"real", kReal},   {"date", kDate},     {"data", kData},
                      {"true", kTrue},   {"false", kFalse}};
        // The match is exact and case-sensitive, so "Dict" is unknown. On false, kind is left
        // unset and must not be read.
        for (const auto &entry : kNames) {
            if (name == entry.name) {
                kind = entry.kind;
                return true;
            }
        }
        return false;
    }

    static bool isContainer(Kind k) { return k == kDict || k == kArray; }
    static bool holdsText(Kind k)
    {
        return k == kKey || k == kString || k == kInteger || k == kReal || k == kDate || k == kData;
    }

    // A new child element of kind k where the stack now stands.
    bool enter(Kind k)
    {
        // With nothing open this is the outermost element. It may be a plist element or a bare
        // value such as <dict>, but not a key, and there can be only one.
        if (stack.empty()) {
            if (rootDone)
                return fail("content after the end of the property list");
            if (k == kKey)
                return fail("a key outside a dictionary");
            return true;
        }
        Frame &parent = stack.back();
        switch (parent.kind) {
        case kPlist:
            if (k == kPlist || k == kKey || parent.children > 0)
                return fail("a plist element holds exactly one value");
            break;
        case kDict:
            // Both sides are booleans: what the dictionary waits for and what came. For
            // <key>a</key><key>b</key> the first key turns expectKey to false, so the second
            // compares false with true and is refused as a key without its value.
            if (parent.expectKey != (k == kKey))
                return fail(parent.expectKey ? "a dictionary value without its key"
                                             : "a dictionary key without its value");
            // Flipped when the child opens, not when it closes, so an empty tag such as <key/> or
            // <true/> takes its turn like any other child.
            parent.expectKey = !parent.expectKey;
            break;
        case kArray:
            if (k == kKey || k == kPlist)
                return fail("a key or plist element inside an array");
            break;
        // The open element is a key, a string, a number or another leaf, and those hold text only.
        default:
            return fail("an element inside a value");
        }
        ++parent.children;
        return true;
    }

    // Called by tag() when an element that holds text closes, with the whole text gathered. Keys
    // and strings take the default branch, as any text is valid for them.
    bool checkText(const Frame &f)
    {
        const std::string &t = f.text;
        size_t a = 0, b = t.size();
        switch (f.kind) {
        case kInteger: {
            while (a < b && isSpace(t[a]))
                ++a;
            while (b > a && isSpace(t[b - 1]))
                --b;
            if (a < b && (t[a] == '-' || t[a] == '+'))
                ++a;
            // The sign is already skipped, so "-0x1F" is seen as "0x1F" and the digits start at
            // "1F". A bare "0x" is too short to count as hexadecimal and then fails at the 'x'.
            bool hex = b - a > 2 && t[a] == '0' && (t[a + 1] == 'x' || t[a + 1] == 'X');
            if (hex)
                a += 2;
            // Signs, spaces and the 0x prefix are gone by now, so the limit of 20 applies to the
            // digits alone. Empty and blank text end here too.
            if (a >= b || b - a > 20)
                return fail("an integer without digits");
            for (size_t k = a; k < b; ++k) {
                char c = t[k];
                bool ok = (c >= '0' && c <= '9') ||
                          (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
                if (!ok)
                    return fail("an integer that is not a number");
            }
            return true;
        }
        case kReal: {
            std::string v;
            for (char c : t)
                if (!isSpace(c))
                    v.push_back(c);
            // These spellings are accepted before strtod is asked, in lower case only.
            if (v == "nan" || v == "inf" || v == "+inf" || v == "-inf" || v == "infinity" ||
                v == "-infinity")
                return true;
            if (v.empty())
                return fail("a real without digits");
            char *end = nullptr;
            strtod(v.c_str(), &end);
            // strtod stops at the first character it cannot use, so for "1.5x" end points at the
            // 'x' and the text is refused. Only a number that reaches the terminator passes.
            if (end == nullptr || *end != '\0')
                return fail("a real that is not a number");
            return true;
        }
        case kDate: {
            // YYYY-MM-DDTHH:MM:SSZ
            std::string v;
            for (char c : t)
                if (!isSpace(c))
                    v.push_back(c);
            // In the pattern 'd' stands for one digit and every other character for itself. The
            // size less one leaves out the terminator, so the text must have exactly 20 characters
            // once white space is removed.
            static const char kPattern[] = "dddd-dd-ddTdd:dd:ddZ";
            if (v.size() != sizeof kPattern - 1)
                return fail("a date not in the form YYYY-MM-DDTHH:MM:SSZ");
            for (size_t k = 0; k < v.size(); ++k) {
                bool ok = kPattern[k] == 'd' ? (v[k] >= '0' && v[k] <= '9') : v[k] == kPattern[k];
                if (!ok)
                    return fail("a date not in the form YYYY-MM-DDTHH:MM:SSZ");
            }
            return true;
        }
        case kData: {
            size_t pad = 0, chars = 0;
            for (char c : t) {
                if (isSpace(c))
                    continue;
                bool b64 = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '+' || c == '/';
                if (c == '=') {
                    ++pad;
                } else if (!b64 || pad > 0) {
                    return fail("data that is not base64");
                }
                ++chars;
            }
            // Padding counts towards the groups of four: "TWE=" has 4 characters with 1 of padding
            // and passes, "TWE" has 3 and fails. Empty data has 0 characters and is accepted.
            if (pad > 2 || chars % 4 != 0)
                return fail("data that is not base64");
            return true;
        }
        default:
            return true;
        }
    }

    // Checks the reference at s[i] == '&' and moves i past its ';'.
    bool entity(std::string *text)
    {
        size_t semi = i + 1;
        // The search gives up after 11 characters, which is enough for the longest form needed,
        // such as "#x10FFFF", and keeps a stray '&' from scanning the rest of the input.
        while (semi < n && semi - i < 12 && s[semi] != ';')
            ++semi;
        if (semi >= n || s[semi] != ';')
            return fail("a broken character reference");
        std::string name(s + i + 1, semi - i - 1);
        unsigned long code = 0;
        if (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos") {
            // Only marks the name as known; the value is not used afterwards.
            code = 1;
        } else if (name.size() > 1 && name[0] == '#') {
            char *end = nullptr;
            bool hex = name[1] == 'x' || name[1] == 'X';
            const char *digits = name.c_str() + (hex ? 2 : 1);
            if (*digits == '\0')
                return fail("a broken character reference");
            code = strtoul(digits, &end, hex ? 16 : 10);
            // Zero, values above the last Unicode code point and the surrogate range D800 to DFFF
            // are no characters, so a reference to them is refused even when its digits parse.
            if (*end != '\0' || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                return fail("a broken character reference");
        } else {
            return fail("an unknown entity");
        }
        // The reference is stored as written, not decoded. A number, date or data value that
        // contains one therefore fails in checkText() at the '&', while keys and strings accept
        // it.
        if (text != nullptr)
            text->append(s + i, semi + 1 - i);
        i = semi + 1;
        return true;
    }

    bool tag()
    {
        // s[i] == '<', not a comment, PI, CDATA or doctype.
        bool closing = s[i + 1] == '/';
        // run() has made sure that a byte follows the '<', so looking at it for the '/' stays
        // inside the buffer.
        i += closing ? 2 : 1;
        size_t start = i;
        // Only letters belong to the name. "<dict2>" reads as "dict" and is then refused at the
        // '2' as an attribute, and other "<!" markup gives an empty name, which is unknown.
        while (i < n && ((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z')))
            ++i;
        std::string name(s + start, i - start);
        Kind kind;
        if (!kindOf(name, kind))
            return fail("an unknown element <" + name + ">");
        // Attributes (plist only) and the end of the tag.
        bool empty = false;
        for (;;) {
            while (i < n && isSpace(s[i]))
                ++i;
            if (i >= n)
                return fail("a tag that does not end");
            if (s[i] == '>') {
                ++i;
                break;
            }
            // Not taken for a closing tag, so "</dict/>" falls through to the attribute check and
            // is refused.
            if (s[i] == '/' && i + 1 < n && s[i + 1] == '>' && !closing) {
                empty = true;
                i += 2;
                break;
            }
            if (closing || kind != kPlist)
                return fail("attributes on <" + name + ">");
            while (i < n && s[i] != '=' && !isSpace(s[i]) && s[i] != '>')
                ++i;
            while (i < n && isSpace(s[i]))
                ++i;
            if (i >= n || s[i] != '=')
                return fail("a broken attribute");
            ++i;
            while (i < n && isSpace(s[i]))
                ++i;
            if (i >= n || (s[i] != '"' && s[i] != '\''))
                return fail("a broken attribute");
            char quote = s[i++];
            // A '<' may not stand in an attribute value. Stopping there also reports a missing
            // closing quote near its place and not at some later quote.
            while (i < n && s[i] != quote && s[i] != '<')
                ++i;
            if (i >= n || s[i] != quote)
                return fail("a broken attribute");
            ++i;
        }
        if (closing) {
            // Closing tags must match the innermost open element, which is what refuses crossed
            // pairs such as <array><string></array>.
            if (stack.empty() || stack.back().kind != kind)
                return fail("</" + name + "> does not close the open element");
            // The frame is moved out before the pop, because the checks below still need its text
            // and counters.
            Frame f = std::move(stack.back());
            stack.pop_back();
            // expectKey is false only between a key and its value, so a dictionary that closes in
            // that state ends with a lone key.
            if (f.kind == kDict && !f.expectKey)
                return fail("a dictionary key without its value");
            if (f.kind == kPlist && f.children != 1)
                return fail("a plist element holds exactly one value");
            // Any gathered text counts, white space included, so <true> </true> is refused while
            // <true></true> passes.
            if ((f.kind == kTrue || f.kind == kFalse) && !f.text.empty())
                return fail("text inside <" + name + ">");
            if (holdsText(f.kind) && !checkText(f))
                return false;
            // Undoes the increment made when this container's frame was pushed; the two must stay
            // paired or the depth count drifts.
            if (isContainer(f.kind))
                --containerDepth;
            if (stack.empty())
                rootDone = true;
            return true;
        }
        // Has to come before the empty-tag branch, since an empty element also takes a place in
        // its parent and must pass the same order rules.
        if (!enter(kind))
            return false;
        if (empty) {
            // These kinds need content, so an empty tag cannot be valid. An empty string, key,
            // data, dict or array is a proper value, and true and false are normally written this
            // way.
            if (kind == kPlist || kind == kInteger || kind == kReal || kind == kDate)
                return fail("an empty <" + name + "/>");
            // No frame is pushed for an empty tag, so no closing tag will come to mark the root as
            // finished.
            if (stack.empty())
                rootDone = true;
            return true;
        }
        if (isContainer(kind) && ++containerDepth > kXcodPropertyListMaxDepth)
            return fail("containers nested deeper than " +
                        std::to_string(kXcodPropertyListMaxDepth) + " levels");
        Frame f;
        f.kind = kind;
        stack.push_back(std::move(f));
        return true;
    }

    bool run()
    {
        // An optional UTF-8 byte-order mark is stepped over; anywhere else its bytes would count
        // as text outside a value.
        if (n >= 3 && std::memcmp(s, "\xEF\xBB\xBF", 3) == 0)
            i = 3;
        while (i < n) {
            char c = s[i];
            if (c == '<') {
                // The special forms are tried before tag(), which knows only element names and
                // would refuse them all as unknown elements.
                if (startsWith("<!--")) {
                    if (!skipPast("-->"))
                        return fail("a comment that does not end");
                } else if (startsWith("<?")) {
                    // Processing instructions, the XML declaration among them, are accepted only
                    // outside the outermost element.
                    if (!stack.empty() || !skipPast("?>"))
                        return fail("a misplaced or unfinished processing instruction");
                } else if (startsWith("<![CDATA[")) {
                    if (stack.empty() || !holdsText(stack.back().kind))
                        return fail("character data outside a string");
                    size_t begin = i;
                    if (!skipPast("]]>"))
                        return fail("character data that does not end");
                    // The CDATA markers are kept with the content. That is harmless for keys and
                    // strings, but makes a number, date or data value written this way fail in
                    // checkText().
                    stack.back().text.append(s + begin, i - begin);
                } else if (startsWith("<!DOCTYPE")) {
                    if (!stack.empty() || rootDone || !skipDoctype())
                        return fail("a misplaced or unfinished document type");
                } else if (i + 1 < n) {
                    if (!tag())
                        return false;
                } else {
                    return fail("a tag that does not end");
                }
                // Each branch above has already moved i past its construct, so the single-byte
                // step at the bottom must be skipped.
                continue;
            }
            if (c == '&') {
                if (stack.empty() || !holdsText(stack.back().kind))
                    return fail("text outside a value");
                if (!entity(&stack.back().text))
                    return false;
                continue;
            }
            if (!isSpace(c)) {
                // Text inside true and false is let through here and refused when the element
                // closes, which gives the more exact reason. White space is allowed between any
                // elements.
                if (stack.empty() || !(holdsText(stack.back().kind) || stack.back().kind == kTrue ||
                                       stack.back().kind == kFalse))
                    return fail("text outside a value");
            }
            if (!stack.empty() && (holdsText(stack.back().kind) || stack.back().kind == kTrue ||
                                   stack.back().kind == kFalse))
                stack.back().text.push_back(c);
            ++i;
        }
        // Reaching the end of the bytes is not enough: every element must have closed and one root
        // must have been seen, so cut-off, empty and comment-only input all fail.
        if (!stack.empty())
            return fail("the property list ends before its elements close");
        if (!rootDone)
            return fail("no property list in the data");
        return true;
    }
};

// --- Binary ---

struct BinaryChecker {
    const UInt8 *s = nullptr;
    size_t n = 0;
    std::string *why = nullptr;
    // Byte widths of one offset-table entry and of one object reference. Both come from the
    // trailer and must be 1, 2, 4 or 8 before they are used as divisors or sizes.
    unsigned offsetSize = 0, refSize = 0;
    // tableAt is where the offset table starts and also the end of the object area, so it is the
    // bound for every object's bytes.
    UInt64 count = 0, top = 0, tableAt = 0;
    // File position of each object by number. run() fills it completely and proves each entry lies
    // from 8 up to tableAt, so the marker byte of any object can be read without another check.
    std::vector<UInt64> offsets;
    // These three run parallel to offsets. An entry in nodes or heights means something only once
    // the object's state is 2.
    std::vector<UInt8> state;  // 0 new, 1 on the path, 2 done
    std::vector<UInt64> nodes; // expanded node count below each object (done ones)
    std::vector<int> heights;  // container levels from each object down

    bool fail(const std::string &reason)
    {
        if (why != nullptr)
            *why = reason;
        return false;
    }

    // Big-endian: the bytes 01 02 give 258. It checks no bounds, so callers prove first that the
    // range lies in the buffer, and size may be at most 8.
    UInt64 readBE(size_t at, unsigned size) const
    {
        UInt64 v = 0;
        for (unsigned k = 0; k < size; ++k)
            v = (v << 8) | s[at + k];
        return v;
    }

    // The count of an object whose marker is at `at`; `body` receives where its content begins.
    bool length(size_t at, UInt64 &len, size_t &body)
    {
        UInt8 info = s[at] & 0x0F;
        body = at + 1;
        // Counts up to 14 sit in the marker's low half. The value 15 says that an integer object
        // with the real count follows: 5F 10 14 is a string of 20 characters whose text starts 3
        // bytes after the marker.
        if (info != 0x0F) {
            len = info;
            return true;
        }
        if (body >= tableAt)
            return fail("an object runs past its data");
        UInt8 marker = s[body];
        // The count must be an integer of 1, 2, 4 or 8 bytes, which is what readBE() can hold in
        // 64 bits.
        if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3)
            return fail("a broken object length");
        unsigned size = 1u << (marker & 0x0F);
        if (body + 1 + size > tableAt)
            return fail("an object runs past its data");
        len = readBE(body + 1, size);
        body += 1 + size;
        return true;
    }

    bool within(size_t body, UInt64 bytes)
    {
        // Written as a subtraction because body + bytes could wrap around for a huge count. The
        // first test keeps the subtraction itself from going below zero.
        if (bytes > tableAt || body > tableAt - bytes)
            return fail("an object runs past its data");
        return true;
    }

    // Children of a container (values, and keys first for dictionaries), checked for range.
    bool children(UInt64 object, std::vector<UInt64> &kids, bool &isContainer)
    {
        size_t at = offsets[object];
        UInt8 marker = s[at];
        UInt8 type = marker >> 4, info = marker & 0x0F;
        isContainer = false;
        // Set only by a successful length(), so every use of len and body comes after that call
        // has returned true.
        UInt64 len;
        size_t body;
        switch (type) {
        case 0x0:
            // Of the markers with a zero high half only false (08) and true (09) are accepted, not
            // null or fill bytes.
            if (marker != 0x08 && marker != 0x09)
                return fail("an object of an unsupported type");
            return true;
        case 0x1:
            if (info > 4)
                return fail("a broken integer");
            // The low half is the power of two of the size, so marker 13 means 8 bytes; the limit
            // of 4 allows integers of up to 16.
            return within(at + 1, 1ull << info);
        case 0x2:
            if (info != 2 && info != 3)
                return fail("a broken real");
            return within(at + 1, 1ull << info);
        case 0x3:
            if (info != 3)
                return fail("a broken date");
            return within(at + 1, 8);
        case 0x4:
        case 0x5:
            return length(at, len, body) && within(body, len);
        case 0x6:
            if (!length(at, len, body))
                return false;
            // Characters take two bytes each here. Bounding len first keeps len * 2 from wrapping
            // to a small number that would pass within().
            if (len > tableAt / 2)
                return fail("an object runs past its data");
            return within(body, len * 2);
        case 0xA:
        case 0xD: {
            if (!length(at, len, body))
                return false;
            UInt64 refs = type == 0xD ? len * 2 : len;
            // For a dictionary len * 2 can wrap: a count of 2^63 would give 0 references. Testing
            // len itself against tableAt catches that, and dividing by refSize keeps the product
            // below from wrapping too.
            if (len > tableAt || refs > tableAt / refSize || !within(body, refs * refSize))
                return false;
            isContainer = true;
            // The references are known to fit in the object area by now, so the memory asked for
            // is bounded by the input size and not by a claimed count.
            kids.reserve(static_cast<size_t>(refs));
            for (UInt64 k = 0; k < refs; ++k) {
                UInt64 ref = readBE(body + k * refSize, refSize);
                // Must come before the key test below, which uses ref as an index into offsets.
                if (ref >= count)
                    return fail("a reference to an object that does not exist");
                // A dictionary stores all its key references first and then all its values, so the
                // first len of them are keys. They must be ASCII or UTF-16 strings.
                if (type == 0xD && k < len) {
                    UInt8 keyType = s[offsets[ref]] >> 4;
                    if (keyType != 0x5 && keyType != 0x6)
                        return fail("a dictionary key that is not a string");
                }
                kids.push_back(ref);
            }
            return true;
        }
        default:
            return fail("an object of an unsupported type");
        }
    }

    // Limits the size after expansion, where a shared object counts each time it is used. Arrays
    // that each list the next one twice give 1, 3, 7 and so on; after 20 such levels that is
    // 2097151 nodes from a tiny file, which is refused.
    static constexpr UInt64 kMaxNodes = 2000000;

    // Depth-first walk; depth is the number of containers above the object. Each object is worked
    // through once and later references use its stored results, so heavy sharing does not make the
    // walk itself explode.
    bool visit(UInt64 object, int depth)
    {
        if (state[object] == 2)
            return true;
        // State 1 means the object is still being visited further up the call chain, so reaching
        // it again closes a cycle. A finished object that is merely shared has state 2 and
        // returned above.
        if (state[object] == 1)
            return fail("an object that contains itself");
        state[object] = 1;
        std::vector<UInt64> kids;
        bool isContainer;
        if (!children(object, kids, isContainer))
            return false;
        int height = 0;
        UInt64 total = 1;
        if (isContainer) {
            // Tested before going into the children, so this function's own recursion is bounded
            // as well.
            if (depth + 1 > kXcodPropertyListMaxDepth)
                return fail("containers nested deeper than " +
                            std::to_string(kXcodPropertyListMaxDepth) + " levels");
            for (UInt64 kid : kids) {
                if (!visit(kid, depth + 1))
                    return false;
                // A leaf has height 0, an array of leaves 1 and an array holding that array 2.
                if (heights[kid] + 1 > height)
                    height = heights[kid] + 1;
                total += nodes[kid];
                // Checked after every addition. Each finished child is within the limit itself, so
                // the sum cannot overflow before it is caught.
                if (total > kMaxNodes)
                    return fail("a property list too large to expand");
            }
            // A shared child may have been finished at a shallow place and now be used deeper
            // down, where visit() returns at once without testing depth. Its stored height makes
            // up for that: depth 5 with height 3 counts as 8 levels.
            if (depth + height > kXcodPropertyListMaxDepth)
                return fail("containers nested deeper than " +
                            std::to_string(kXcodPropertyListMaxDepth) + " levels");
        }
        heights[object] = height;
        nodes[object] = total;
        // Set last, as state 2 promises that height and node count are ready.
        state[object] = 2;
        return true;
    }

    bool run()
    {
        // The smallest input worth reading is the 8-byte header and the 32-byte trailer. This test
        // also keeps n - 32 from going below zero.
        if (n < 8 + 32 || std::memcmp(s, "bplist00", 8) != 0)
            return fail("not a binary property list");
        size_t trailer = n - 32;
        offsetSize = s[trailer + 6];
        refSize = s[trailer + 7];
        count = readBE(trailer + 8, 8);
        top = readBE(trailer + 16, 8);
        tableAt = readBE(trailer + 24, 8);
        auto validSize = [](unsigned v) { return v == 1 || v == 2 || v == 4 || v == 8; };
        // Has to come before the next test, which divides by offsetSize.
        if (!validSize(offsetSize) || !validSize(refSize))
            return fail("a broken trailer");
        // The order matters: tableAt > trailer is ruled out before trailer - tableAt is computed.
        // With 8 bytes between them and 2-byte offsets, count may be at most 4, so the resize
        // below is bounded by the input.
        if (count == 0 || top >= count || tableAt < 8 || tableAt > trailer ||
            count > (trailer - tableAt) / offsetSize)
            return fail("a broken trailer");
        offsets.resize(static_cast<size_t>(count));
        for (UInt64 k = 0; k < count; ++k) {
            UInt64 off = readBE(static_cast<size_t>(tableAt + k * offsetSize), offsetSize);
            // Offsets must point past the header and before the table. All of them are checked
            // before the walk starts, because children() looks at the markers of objects not yet
            // visited.
            if (off < 8 || off >= tableAt)
                return fail("an object offset outside the data");
            offsets[k] = off;
        }
        state.assign(offsets.size(), 0);
        nodes.assign(offsets.size(), 0);
        heights.assign(offsets.size(), 0);
        // The walk starts at the top object with no container above it.
        return visit(top, 0);
    }
};

} // namespace

// Nothing is kept after the call and no parsed value is returned. *why is written only on failure,
// and the reason ends with the byte position.
bool XcodPlistCheckXML(const char *bytes, size_t length, std::string *why)
{
    XmlChecker checker;
    checker.s = bytes;
    checker.n = length;
    checker.why = why;
    return checker.run();
}

// Works like the XML check, but its reasons carry no byte position. Each call uses a fresh
// checker, so calls share no state.
bool XcodPlistCheckBinary(const UInt8 *bytes, size_t length, std::string *why)
{
    BinaryChecker checker;
    checker.s = bytes;
    checker.n = length;
    checker.why = why;
    return checker.run();
}
