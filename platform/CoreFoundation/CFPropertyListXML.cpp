// The XML property-list format: read through expat (any encoding expat knows, UTF-16 with or
// without a byte-order mark, and the Mac's own encodings through the layer's text engine), with
// entity declarations refused so that nothing expands; written as UTF-8 with an explicit stack,
// keys sorted. Strings that XML cannot carry (NUL, other control characters, lone surrogates) and
// values it cannot carry exactly (a date with a fraction of a second, or outside the years 1 to
// 9999) are refused by the writer; the binary format holds them. The reader takes dates of any
// year, with or without a fraction.
#include "CFPropertyListInternal.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <charconv>
#include <cmath>
#include <cstring>

namespace
{

// --- the Mac's encodings that expat does not know ---

struct NamedEncoding {
    const char *name;
    CFStringEncoding encoding;
};

const NamedEncoding kEncodings[] = {
    {"macintosh", kCFStringEncodingMacRoman},
    {"x-mac-roman", kCFStringEncodingMacRoman},
    {"shift_jis", kCFStringEncodingMacJapanese},
    {"x-sjis", kCFStringEncodingMacJapanese},
    {"x-mac-japanese", kCFStringEncodingMacJapanese},
    {"big5", kCFStringEncodingMacChineseTrad},
    {"x-mac-trad-chinese", kCFStringEncodingMacChineseTrad},
    {"euc-kr", kCFStringEncodingMacKorean},
    {"x-mac-korean", kCFStringEncodingMacKorean},
    {"gb2312", kCFStringEncodingMacChineseSimp},
    {"x-mac-simp-chinese", kCFStringEncodingMacChineseSimp},
    {"windows-1252", kCFStringEncodingWindowsLatin1},
    {"cp1252", kCFStringEncodingWindowsLatin1},
};

// One decoded character of bytes in the encoding, or -1.
int decodeOne(CFStringEncoding encoding, const UInt8 *bytes, size_t length)
{
    // Gives -1 for undecodable bytes, for no character, for more than two UTF-16 units and for a
    // lone surrogate, so a result of 0 or more is one whole Unicode character. The probing in
    // unknownEncoding relies on this to tell a lead byte from a byte that stands for nothing.
    std::u16string chars;
    if (!XcodEncodingDecode(bytes, length, encoding, chars) || chars.empty() || chars.size() > 2)
        return -1;
    if (chars.size() == 1)
        return chars[0] >= 0xD800 && chars[0] < 0xE000 ? -1 : chars[0];
    if (chars[0] < 0xD800 || chars[0] > 0xDBFF || chars[1] < 0xDC00 || chars[1] > 0xDFFF)
        return -1;
    // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    return 0x10000 + ((chars[0] - 0xD800) << 10) + (chars[1] - 0xDC00);
}

// expat calls this for a byte that the map marks -2, with s at the lead byte and data as
// unknownEncoding stored it. The encoding number itself travels in the pointer, so nothing is
// allocated. A result of -1 makes expat reject the text.
int convertTwo(void *data, const char *s)
{
    CFStringEncoding encoding = static_cast<CFStringEncoding>(reinterpret_cast<uintptr_t>(data));
    return decodeOne(encoding, reinterpret_cast<const UInt8 *>(s), 2);
}

// Tells expat how to read an encoding by the name the declaration gives: each byte is a
// character, the lead byte of a two-byte character, or invalid.
int XMLCALL unknownEncoding(void *, const XML_Char *name, XML_Encoding *info)
{
    std::string lower(name);
    // Folds ASCII letters by hand, so that the match with the lower-case table does not depend on
    // the process's locale.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    const NamedEncoding *found = nullptr;
    for (const NamedEncoding &e : kEncodings) {
        if (lower == e.name)
            found = &e;
    }
    // An error here makes expat end the parse with its own unknown-encoding error, which read()
    // then turns into the reason.
    if (found == nullptr || !XcodEncodingKnown(found->encoding))
        return XML_STATUS_ERROR;
    // Worked out once per encoding: each byte's character, or -2 for a lead byte, or -1.
    static std::mutex lock;
    // Shared by all threads and kept for the life of the process, since the probing below can take
    // up to 191 decodes for one byte. The lock is held until the function returns, which covers
    // both the filling of an entry and the copying out of it.
    static std::map<CFStringEncoding, std::array<int, 256>> maps;
    std::lock_guard<std::mutex> hold(lock);
    auto known = maps.find(found->encoding);
    if (known == maps.end()) {
        std::array<int, 256> map;
        for (int b = 0; b < 256; ++b) {
            UInt8 one = static_cast<UInt8>(b);
            // Bytes below 0x80 stand for themselves without asking the decoder: expat needs markup
            // characters such as '<' to keep their ASCII codes.
            int c = b < 0x80 ? b : decodeOne(found->encoding, &one, 1);
            if (c < 0 && b >= 0x80) {
                // A high byte that is no character alone is tried with each second byte from 0x40
                // to 0xFE. One pair that decodes is enough to make it a lead byte (-2); if none
                // does it stays -1 and expat refuses it.
                for (int t = 0x40; t <= 0xFE && c < 0; ++t) {
                    UInt8 pair[2] = {one, static_cast<UInt8>(t)};
                    if (decodeOne(found->encoding, pair, 2) >= 0)
                        c = -2;
                }
            }
            map[b] = c;
        }
        known = maps.emplace(found->encoding, map).first;
    }
    bool twoByte = false;
    for (int b = 0; b < 256; ++b) {
        info->map[b] = known->second[b];
        twoByte = twoByte || known->second[b] == -2;
    }
    info->data = reinterpret_cast<void *>(static_cast<uintptr_t>(found->encoding));
    // expat needs a converter only when the map has lead bytes. A single-byte encoding is read
    // from the map alone.
    info->convert = twoByte ? convertTwo : nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}

// --- reading ---

enum class Element {
    // Stands both for a name that property lists do not have and, in the reader, for "no parent"
    // at the top of the document.
    kNone,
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

Element elementNamed(const char *name)
{
    static const struct {
        const char *name;
        Element element;
    } kNames[] = {
        {"plist", Element::kPlist}, {"dict", Element::kDict},     {"array", Element::kArray},
        {"key", Element::kKey},     {"string", Element::kString}, {"integer", Element::kInteger},
        {"real", Element::kReal},   {"date", Element::kDate},     {"data", Element::kData},
        {"true", Element::kTrue},   {"false", Element::kFalse}};
    for (const auto &n : kNames) {
        if (std::strcmp(name, n.name) == 0)
            return n.element;
    }
    return Element::kNone;
}

// Leaves hold text and no elements. A key counts as one, although it is half of a dictionary entry
// rather than a value of its own.
bool leafElement(Element e)
{
    return e == Element::kKey || e == Element::kString || e == Element::kInteger ||
           e == Element::kReal || e == Element::kDate || e == Element::kData ||
           e == Element::kTrue || e == Element::kFalse;
}

std::string trimmed(const std::string &text)
{
    size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return std::string();
    size_t e = text.find_last_not_of(" \t\r\n");
    return text.substr(b, e - b + 1);
}

// An integer of -2^63 .. 2^64-1, decimal or "0x" hexadecimal, with an optional sign.
CFTypeRef parseInteger(const std::string &raw)
{
    // placeholder
    std::string text = trimmed(raw);
    const char *p = text.c_str();
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    const char *end = text.c_str() + text.size();
    if (p == end)
        return nullptr;
    UInt64 magnitude = 0;
    // An unsigned from_chars takes no '-', so a second sign is refused here, as is a magnitude
    // above 2^64-1.
    auto result = std::from_chars(p, end, magnitude, base);
    if (result.ec != std::errc() || result.ptr != end)
        return nullptr;
    if (negative) {
        // The magnitude may be 2^63 itself, since -2^63 is a valid SInt64. Negating while still
        // unsigned avoids signed overflow for that value.
        if (magnitude > (UInt64(1) << 63))
            return nullptr;
        SInt64 v = static_cast<SInt64>(0 - magnitude);
        return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
    }
    // A value without a minus may lie between 2^63 and 2^64-1, which SInt64 cannot hold, hence the
    // unsigned creator.
    return XcodCFNumberCreateUnsigned(magnitude);
}

CFTypeRef parseReal(const std::string &raw)
{
    std::string text = trimmed(raw);
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    double d;
    // The spellings that XMLWriter::leaf uses for values that are not finite ("nan", "+infinity",
    // "-infinity") are among those taken here, so such numbers survive a write and a read.
    if (lower == "nan" || lower == "+nan" || lower == "-nan")
        d = std::nan("");
    else if (lower == "inf" || lower == "+inf" || lower == "infinity" || lower == "+infinity")
        d = HUGE_VAL;
    else if (lower == "-inf" || lower == "-infinity")
        d = -HUGE_VAL;
    else {
        const char *p = text.c_str(), *end = p + text.size();
        // from_chars does not accept a leading '+', so it is skipped.
        if (*p == '+')
            ++p;
        if (p == end)
            return nullptr;
        auto result = std::from_chars(p, end, d);
        if (result.ec == std::errc::result_out_of_range) {
            // from_chars leaves d unset when the value is out of range. strtod supplies the limit
            // instead: "1e999" reads as infinity, and a value too small becomes zero or the
            // nearest tiny number.
            d = std::strtod(text.c_str(), nullptr); // an underflow or overflow still reads
        } else if (result.ec != std::errc() || result.ptr != end) {
            return nullptr;
        }
    }
    return CFNumberCreate(nullptr, kCFNumberFloat64Type, &d);
}

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

bool decodeBase64(const std::string &text, std::string &out)
{
    // Bits gather at the low end of `bits`, and `have` counts those not yet output. For "TWFu", T
    // (19) and W (22) give 12 bits with the value 1238; 1238 >> 4 = 77 is the byte 'M', and 4 bits
    // wait for the next digit. Bits short of a whole byte at the end are dropped.
    UInt32 bits = 0;
    int have = 0, padding = 0;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        int v = base64Value(c);
        // Once a '=' has been seen, only whitespace and more '=' may follow.
        if (v < 0 || padding > 0)
            return false;
        bits = (bits << 6) | static_cast<UInt32>(v);
        have += 6;
        if (have >= 8) {
            have -= 8;
            out.push_back(static_cast<char>((bits >> have) & 0xFF));
        }
    }
    return padding <= 2;
}

// Turns expat's callbacks into builder calls. start() checks that an element may stand where it is
// and opens containers, text() gathers a leaf's characters, and end() makes the leaf's value or
// closes the container. The builder owns what has been made so far, so an abandoned read releases
// it with the reader. One reader serves one read().
class XMLReader
{
  public:
    XMLReader(CFOptionFlags mutability, XcodPlistLimits &limits)
        : limits_(limits), builder_(mutability, limits)
    {
    }
    CFPropertyListRef read(const UInt8 *bytes, size_t length);

  private:
    static void XMLCALL onStart(void *self, const XML_Char *name, const XML_Char **)
    {
        static_cast<XMLReader *>(self)->start(name);
    }
    static void XMLCALL onEnd(void *self, const XML_Char *)
    {
        static_cast<XMLReader *>(self)->end();
    }
    static void XMLCALL onText(void *self, const XML_Char *s, int length)
    {
        static_cast<XMLReader *>(self)->text(s, static_cast<size_t>(length));
    }
    // Refuses general and parameter entities alike at their declaration, before a reference can
    // expand. The predefined ones such as &amp; need no declaration and still work.
    static void XMLCALL onEntity(void *self, const XML_Char *, int, const XML_Char *, int,
                                 const XML_Char *, const XML_Char *, const XML_Char *,
                                 const XML_Char *)
    {
        static_cast<XMLReader *>(self)->stop("an entity declaration");
    }

    void stop(const char *why)
    {
        // fail() keeps the first reason given, so a more exact one already set by the builder or
        // by a limit is not replaced by the general one passed here.
        limits_.fail(why);
        stopped_ = true;
        // XML_FALSE makes the stop final: XML_Parse returns an error, which read() reports with
        // the reason already set.
        XML_StopParser(parser_, XML_FALSE);
    }
    void start(const char *name);
    void end();
    void text(const char *s, size_t length);
    bool leaf(Element e);

    XcodPlistLimits &limits_;
    XcodPlistBuilder builder_;
    // Set only while read() is running; the handlers need it to stop the parse.
    XML_Parser parser_ = nullptr;
    // Elements now open, outermost first. The dict and array entries match the builder's open
    // containers one for one.
    std::vector<Element> open_;
    // Text of the leaf being read, gathered over as many text() calls as expat makes.
    std::string text_;
    bool sawPlist_ = false;
    bool stopped_ = false; // expat may still call a handler or two after a stop
};

// An element is checked against its parent first, then against what the builder expects next. It
// is pushed on open_ only when every check has passed, which keeps open_ and the builder in step.
// No plist wrapper is demanded: a bare dict as the root passes these checks too.
void XMLReader::start(const char *name)
{
    if (stopped_)
        return;
    Element e = elementNamed(name);
    Element parent = open_.empty() ? Element::kNone : open_.back();
    if (e == Element::kNone)
        return stop("an element property lists do not have");
    if (leafElement(parent))
        return stop("an element inside a value");
    if (e == Element::kPlist) {
        if (!open_.empty() || sawPlist_)
            return stop("a plist element inside another");
        sawPlist_ = true;
    } else {
        // The top object is finished, so another value beside it, as in a plist holding two
        // strings, is refused.
        if (builder_.done())
            return stop("more than one top object");
        bool wantsKey = builder_.wantsKey();
        // The two must agree: a key exactly when the builder waits for one. After <key>a</key> a
        // second key finds wantsKey false and is refused; a string straight after <dict> finds it
        // true and is refused as well.
        if (wantsKey != (e == Element::kKey))
            return stop(wantsKey ? "a dictionary value without a key"
                                 : "a key outside a dictionary");
        if (e == Element::kDict || e == Element::kArray) {
            if (!(e == Element::kDict ? builder_.openDictionary() : builder_.openArray()))
                return stop("a container that cannot be opened");
        }
    }
    text_.clear();
    open_.push_back(e);
}

// Also called for empty elements such as <true/>, for which expat reports a start and an end.
void XMLReader::end()
{
    if (stopped_ || open_.empty())
        return;
    Element e = open_.back();
    // Popped before the value is made, so that the parent is on top again when the next element
    // starts.
    open_.pop_back();
    if (e == Element::kPlist)
        return;
    if (e == Element::kDict || e == Element::kArray) {
        // A dictionary holding one "CF$UID" integer is turned into a UID by this close, the
        // reverse of what XMLWriter::leaf writes.
        if (!builder_.close())
            stop("a container that cannot be closed");
        return;
    }
    if (!leaf(e))
        stop("a value that cannot be read");
    text_.clear();
}

// Makes the value from the whole of text_ and hands it to the builder. A failed conversion leaves
// value null, which add() refuses, so most cases need no error path of their own.
bool XMLReader::leaf(Element e)
{
    CFTypeRef value = nullptr;
    switch (e) {
    case Element::kKey:
    case Element::kString:
        // Not trimmed: spaces and line breaks inside a string or key are part of it.
        value = builder_.stringUTF8(text_);
        break;
    case Element::kInteger:
        // Numbers and dates are made here and not by the builder, so they are counted here, with
        // no bytes of text or data.
        value = limits_.count(0) ? parseInteger(text_) : nullptr;
        break;
    case Element::kReal:
        value = limits_.count(0) ? parseReal(text_) : nullptr;
        break;
    case Element::kDate: {
        double at;
        if (XcodPlistDateParse(text_, &at) && limits_.count(0))
            value = CFDateCreate(nullptr, at);
        break;
    }
    case Element::kData: {
        std::string bytes;
        if (decodeBase64(text_, bytes))
            value = builder_.data(reinterpret_cast<const UInt8 *>(bytes.data()), bytes.size());
        break;
    }
    case Element::kTrue:
    case Element::kFalse:
        if (!trimmed(text_).empty())
            return false;
        value = e == Element::kTrue ? kCFBooleanTrue : kCFBooleanFalse;
        break;
    default:
        return false;
    }
    return builder_.add(value);
}

// expat may split one run of text over several calls, at line ends for instance, and s has no
// terminating NUL. Pieces are therefore appended, and converted only in end(). Between elements
// only whitespace may stand.
void XMLReader::text(const char *s, size_t length)
{
    if (stopped_)
        return;
    Element parent = open_.empty() ? Element::kNone : open_.back();
    if (leafElement(parent)) {
        text_.append(s, length);
        return;
    }
    for (size_t k = 0; k < length; ++k) {
        if (s[k] != ' ' && s[k] != '\t' && s[k] != '\r' && s[k] != '\n')
            return stop("text outside a value");
    }
}

CFPropertyListRef XMLReader::read(const UInt8 *bytes, size_t length)
{
    // UTF-32 is not expat's: such text is handed over as UTF-8.
    std::string converted;
    const char *encoding = nullptr;
    // The little-endian UTF-32 mark FF FE 00 00 begins with the UTF-16 mark FF FE, so it has to be
    // recognised before expat sees the bytes.
    if (length >= 4 && ((bytes[0] == 0xFF && bytes[1] == 0xFE && bytes[2] == 0 && bytes[3] == 0) ||
                        (bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0xFE && bytes[3] == 0xFF))) {
        std::u16string chars;
        bool lossless;
        if (!XcodEncodingDecode(bytes, length, kCFStringEncodingUTF32, chars))
            return limits_.fail("text that is not valid UTF-32"), nullptr;
        XcodUTF8Encode(chars.data(), chars.size(), converted, &lossless);
        // bytes now points into `converted`, which must stay alive and unchanged until XML_Parse
        // returns.
        bytes = reinterpret_cast<const UInt8 *>(converted.data());
        length = converted.size();
        // Naming the encoding overrides the document's own declaration, which may still say
        // UTF-32. In the other cases null lets expat go by the byte-order mark or the declaration.
        encoding = "UTF-8";
    }
    parser_ = XML_ParserCreate(encoding);
    if (parser_ == nullptr)
        return limits_.fail("not enough memory"), nullptr;
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, onStart, onEnd);
    XML_SetCharacterDataHandler(parser_, onText);
    XML_SetEntityDeclHandler(parser_, onEntity);
    XML_SetUnknownEncodingHandler(parser_, unknownEncoding, nullptr);
    // The DTD that a DOCTYPE names is not read.
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
    // The whole document goes in as one final piece. The length fits an int because input is
    // limited to kXcodPlistMaxBytes, 64 MiB.
    XML_Status status = XML_Parse(parser_, reinterpret_cast<const char *>(bytes),
                                  static_cast<int>(length), XML_TRUE);
    // Only errors that expat found itself get expat's text; after a stop() the reason is already
    // there. The error code has to be read before the parser is freed.
    if (status != XML_STATUS_OK && limits_.why->empty()) {
        *limits_.why = std::string("XML that is not well-formed: ") +
                       XML_ErrorString(XML_GetErrorCode(parser_));
    }
    XML_ParserFree(parser_);
    parser_ = nullptr;
    if (status != XML_STATUS_OK)
        return nullptr;
    // Well-formed XML may still hold no object, as <plist/> does.
    if (!builder_.done())
        return limits_.fail("no value"), nullptr;
    return builder_.take();
}

// --- writing ---

const char kHeader[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                       "<plist version=\"1.0\">\n";

// The string's text escaped for XML; false when XML cannot carry one of its characters. The
// size is worked out first, then the bytes are filled in place.
bool appendEscaped(std::string &out, CFStringRef s)
{
    // The two passes must agree on the size of every character, so a new escape has to be added to
    // both. "a&" followed by U+20AC takes 1 + 5 + 3 = 9 bytes. All refusals happen in the first
    // pass, so a false return leaves out as it was.
    size_t n = static_cast<size_t>(CFStringGetLength(s));
    const UniChar *direct = CFStringGetCharactersPtr(s);
    std::u16string copy;
    // Core Foundation gives a direct pointer only when it suits the string's storage; otherwise
    // the characters are copied.
    if (direct == nullptr) {
        copy.resize(n);
        CFStringGetCharacters(s, CFRangeMake(0, static_cast<CFIndex>(n)),
                              reinterpret_cast<UniChar *>(&copy[0]));
        direct = reinterpret_cast<const UniChar *>(copy.data());
    }
    size_t size = 0;
    for (size_t k = 0; k < n; ++k) {
        UInt32 c = direct[k];
        if (c < 0x80) {
            if (c == '&')
                size += 5;
            else if (c == '<' || c == '>')
                size += 4;
            else if (c == '\r')
                size += 5;
            else if (c < 0x20 && c != '\t' && c != '\n')
                return false;
            else
                size += 1;
        } else if (c >= 0xD800 && c <= 0xDBFF) {
            // A high surrogate needs its low half right after it. The pair is one character of
            // four UTF-8 bytes, and the second unit is skipped.
            if (k + 1 >= n || direct[k + 1] < 0xDC00 || direct[k + 1] > 0xDFFF)
                return false;
            ++k;
            size += 4;
        } else if ((c >= 0xDC00 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) {
            return false;
        } else {
            size += c < 0x800 ? 2 : 3;
        }
    }
    size_t at = out.size();
    out.resize(at + size);
    char *p = &out[at];
    for (size_t k = 0; k < n; ++k) {
        UInt32 c = direct[k];
        if (c < 0x80) {
            // A carriage return is written as a character reference because an XML parser turns a
            // literal one into a line feed, which would change the string on reading.
            const char *entity = c == '&'    ? "&amp;"
                                 : c == '<'  ? "&lt;"
                                 : c == '>'  ? "&gt;"
                                 : c == '\r' ? "&#13;"
                                             : nullptr;
            if (entity == nullptr) {
                *p++ = static_cast<char>(c);
            } else {
                while (*entity != '\0')
                    *p++ = *entity++;
            }
            continue;
        }
        // The first pass has already refused unpaired surrogates, so the low half can be taken
        // without a check.
        if (c >= 0xD800 && c <= 0xDBFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (direct[++k] - 0xDC00);
        // Writes the leading UTF-8 bytes; the last continuation byte is common to all three
        // lengths and follows the branches. U+20AC takes the middle one: E2, 82, then AC.
        if (c < 0x800) {
            *p++ = static_cast<char>(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
            *p++ = static_cast<char>(0xE0 | (c >> 12));
            *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        } else {
            *p++ = static_cast<char>(0xF0 | (c >> 18));
            *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return true;
}

// Three bytes become four digits, with '=' for the bytes the last group lacks: the single byte 4D
// gives 19 and 16, so "TQ==". Each line starts with the indent; empty data gives one line of tabs
// alone.
void appendBase64(std::string &out, const UInt8 *p, size_t n, size_t indent)
{
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t line = 0;
    out.append(indent, '\t');
    for (size_t k = 0; k < n; k += 3) {
        UInt32 v = static_cast<UInt32>(p[k]) << 16;
        if (k + 1 < n)
            v |= static_cast<UInt32>(p[k + 1]) << 8;
        if (k + 2 < n)
            v |= p[k + 2];
        out.push_back(kDigits[(v >> 18) & 63]);
        out.push_back(kDigits[(v >> 12) & 63]);
        out.push_back(k + 1 < n ? kDigits[(v >> 6) & 63] : '=');
        out.push_back(k + 2 < n ? kDigits[v & 63] : '=');
        line += 4;
        // A line holds 76 digits, that is 57 bytes. The test on k keeps 57 bytes from being
        // followed by an empty line, while 58 bytes do start a second one.
        if (line >= 76 && k + 3 < n) {
            out.push_back('\n');
            out.append(indent, '\t');
            line = 0;
        }
    }
    out.push_back('\n');
}

// Walks the object tree with its own stack of frames instead of recursion, so deep nesting does
// not use up the thread's stack. write() handles containers and keys, leaf() everything else.
class XMLWriter
{
  public:
    explicit XMLWriter(XcodPlistLimits &limits) : limits_(limits) {}
    bool write(CFPropertyListRef root, std::string &out);

  private:
    bool leaf(CFTypeRef cf, size_t indent, std::string &out);

    XcodPlistLimits &limits_;
};

// Writes one value that is not an array or dictionary, on lines of its own at the given indent. On
// failure part of the element may already be in out; XcodPlistWriteXML clears it.
bool XMLWriter::leaf(CFTypeRef cf, size_t indent, std::string &out)
{
    CFTypeID type = CFGetTypeID(cf);
    out.append(indent, '\t');
    if (type == kXcodCFTypeString) {
        out += "<string>";
        if (!appendEscaped(out, static_cast<CFStringRef>(cf)))
            return limits_.fail("a string that XML cannot carry");
        out += "</string>\n";
    } else if (type == kXcodCFTypeBoolean) {
        out += CFBooleanGetValue(static_cast<CFBooleanRef>(cf)) ? "<true/>\n" : "<false/>\n";
    } else if (type == kXcodCFTypeNumber) {
        CFNumberRef n = static_cast<CFNumberRef>(cf);
        char text[64];
        UInt64 big;
        // Tried first because a value above 2^63-1 would not fit the signed read in the last
        // branch.
        if (XcodCFNumberGetUnsigned(n, &big)) {
            auto r = std::to_chars(text, text + sizeof text, big);
            out += "<integer>" + std::string(text, r.ptr) + "</integer>\n";
        } else if (CFNumberIsFloatType(n)) {
            double d = 0;
            CFNumberGetValue(n, kCFNumberFloat64Type, &d);
            std::string t;
            if (std::isnan(d))
                t = "nan";
            else if (std::isinf(d))
                t = d > 0 ? "+infinity" : "-infinity";
            else
                t = std::string(text, std::to_chars(text, text + sizeof text, d).ptr);
            out += "<real>" + t + "</real>\n";
        } else {
            SInt64 v = 0;
            CFNumberGetValue(n, kCFNumberSInt64Type, &v);
            auto r = std::to_chars(text, text + sizeof text, v);
            out += "<integer>" + std::string(text, r.ptr) + "</integer>\n";
        }
    } else if (type == kXcodCFTypeDate) {
        // As the Mac writes dates, which every reader takes: whole seconds of a four-digit year
        // from 1 on ("YYYY-MM-DDTHH:MM:SSZ"); any other date is one XML cannot carry exactly.
        std::string when;
        // "2001-01-01T00:00:00Z" has 20 characters. A fraction or a fifth year digit makes the
        // text longer, a sign fails the test of the first character, and the year 0 is caught by
        // "0000".
        if (!XcodPlistDateText(CFDateGetAbsoluteTime(static_cast<CFDateRef>(cf)), when) ||
            when.size() != 20 || when[0] < '0' || when[0] > '9' || when.compare(0, 4, "0000") == 0)
            return limits_.fail("a date that XML cannot carry exactly");
        out += "<date>" + when + "</date>\n";
    } else if (type == kXcodCFTypeData) {
        CFDataRef d = static_cast<CFDataRef>(cf);
        out += "<data>\n";
        appendBase64(out, CFDataGetBytePtr(d), static_cast<size_t>(CFDataGetLength(d)), indent);
        out.append(indent, '\t');
        out += "</data>\n";
    } else if (type == kXcodCFTypeKeyedArchiverUID) {
        // XML has no element for UIDs, so one is written as a dictionary with the single key
        // "CF$UID", which the reader's builder turns back into a UID.
        char text[32];
        UInt64 v = _CFKeyedArchiverUIDGetValue(static_cast<CFKeyedArchiverUIDRef>(cf));
        auto r = std::to_chars(text, text + sizeof text, v);
        out += "<dict>\n";
        out.append(indent + 1, '\t');
        out += "<key>CF$UID</key>\n";
        out.append(indent + 1, '\t');
        out += "<integer>" + std::string(text, r.ptr) + "</integer>\n";
        out.append(indent, '\t');
        out += "</dict>\n";
    } else {
        return limits_.fail("a value of a type property lists do not hold");
    }
    return true;
}

bool XMLWriter::write(CFPropertyListRef root, std::string &out)
{
    if (root == nullptr)
        return limits_.fail("no value");
    out = kHeader;
    // Each frame: a container's members (a dictionary: keys sorted, each followed by its value)
    // and how many have been written.
    struct Frame {
        CFTypeRef container;
        // The pointers are borrowed from the container, not retained, so the object tree must not
        // change while it is being written.
        std::vector<const void *> members;
        size_t next;
    };
    std::vector<Frame> stack;
    // Grows and shrinks together with stack.
    std::vector<CFTypeRef> path; // containers being written, to refuse one that holds itself
    // Writes a leaf completely, or writes a container's opening tag and pushes a frame whose
    // members the loop below writes. The indent is the number of open containers, so the top
    // object has none.
    auto put = [&](CFTypeRef cf) {
        size_t indent = stack.size();
        if (cf == nullptr)
            return limits_.fail("a null value");
        CFTypeID type = CFGetTypeID(cf);
        if (type != kXcodCFTypeArray && type != kXcodCFTypeDictionary)
            return leaf(cf, indent, out) && limits_.count(0);
        // Checked before the container is looked at, so even an empty one is refused inside 512
        // open ones.
        if (stack.size() >= kXcodPropertyListMaxDepth)
            return limits_.fail("nested too deeply");
        // Only containers still open are compared. An array used in two places of the tree is fine
        // and is written twice; one found inside itself would never end.
        if (std::find(path.begin(), path.end(), cf) != path.end())
            return limits_.fail("a container that holds itself");
        if (!limits_.count(0))
            return false;
        Frame f{cf, {}, 0};
        out.append(indent, '\t');
        if (type == kXcodCFTypeArray) {
            CFArrayRef a = static_cast<CFArrayRef>(cf);
            f.members.resize(static_cast<size_t>(CFArrayGetCount(a)));
            CFArrayGetValues(a, CFRangeMake(0, CFArrayGetCount(a)), f.members.data());
            out += f.members.empty() ? "<array/>\n" : "<array>\n";
        } else {
            CFDictionaryRef d = static_cast<CFDictionaryRef>(cf);
            size_t n = static_cast<size_t>(CFDictionaryGetCount(d));
            std::vector<const void *> keys(n), values(n);
            CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
            // Such a dictionary would come back from the reader as a UID and not as a dictionary,
            // so it is refused rather than silently changed.
            if (n == 1 && CFEqual(keys[0], CFSTR("CF$UID")) &&
                XcodCFIs(values[0], kXcodCFTypeNumber) &&
                !CFNumberIsFloatType(static_cast<CFNumberRef>(values[0])))
                return limits_.fail("a dictionary that XML would read back as a UID");
            // Sorting positions keeps keys and values paired: keys b, a give the order 1, 0 and
            // the members a, its value, b, its value. Without the sort the output would follow the
            // dictionary's own order. The type check comes first because the comparison needs
            // strings.
            std::vector<size_t> order(n);
            for (size_t k = 0; k < n; ++k) {
                if (!XcodCFIs(keys[k], kXcodCFTypeString))
                    return limits_.fail("a dictionary key that is not a string");
                order[k] = k;
            }
            std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                return CFStringCompare(static_cast<CFStringRef>(keys[a]),
                                       static_cast<CFStringRef>(keys[b]), 0) == kCFCompareLessThan;
            });
            f.members.reserve(2 * n);
            for (size_t k : order) {
                f.members.push_back(keys[k]);
                f.members.push_back(values[k]);
            }
            out += n == 0 ? "<dict/>\n" : "<dict>\n";
        }
        // An empty container is complete with its single tag. A frame for it would make the loop
        // add a closing tag.
        if (f.members.empty())
            return true;
        path.push_back(cf);
        stack.push_back(std::move(f));
        return true;
    };
    if (!put(root))
        return false;
    while (!stack.empty()) {
        // put() may push a frame and so move the others in memory. f is therefore fetched anew
        // each turn and not used after put().
        Frame &f = stack.back();
        // Tested before each step, so the output stops growing soon after it passes the limit.
        if (out.size() > kXcodPlistMaxExpanded)
            return limits_.fail("an encoding larger than a property list may be");
        if (f.next == f.members.size()) {
            bool dict = CFGetTypeID(f.container) == kXcodCFTypeDictionary;
            // Popped before indenting, so that the closing tag lines up with its opening tag.
            stack.pop_back();
            path.pop_back();
            out.append(stack.size(), '\t');
            out += dict ? "</dict>\n" : "</array>\n";
            continue;
        }
        CFTypeRef member = f.members[f.next++];
        // next has already moved on: after index 0 it is 1, so an odd count means that a
        // dictionary's key was just taken and its value comes next.
        if (CFGetTypeID(f.container) == kXcodCFTypeDictionary && f.next % 2 == 1) {
            out.append(stack.size(), '\t');
            out += "<key>";
            if (!appendEscaped(out, static_cast<CFStringRef>(member)))
                return limits_.fail("a key that XML cannot carry");
            out += "</key>\n";
            continue;
        }
        if (!put(member))
            return false;
    }
    out += "</plist>\n";
    // The loop tests the size only at the start of a turn, so what the last turn and the closing
    // tag added is tested here.
    if (out.size() > kXcodPlistMaxExpanded)
        return limits_.fail("an encoding larger than a property list may be");
    return true;
}

} // namespace

CFPropertyListRef XcodPlistReadXML(const UInt8 *bytes, size_t length, CFOptionFlags mutability,
                                   XcodPlistLimits &limits)
{
    XMLReader reader(mutability, limits);
    return reader.read(bytes, length);
}

bool XcodPlistWriteXML(CFPropertyListRef plist, std::string &out, XcodPlistLimits &limits)
{
    XMLWriter writer(limits);
    if (writer.write(plist, out))
        return true;
    // Callers get no half-written document.
    out.clear();
    return false;
}
