// The old ASCII property-list format as the Mac reads it: dictionaries { key = value; }, arrays
// ( a, b ), quoted and unquoted strings with their escapes, data < hex >, comments; and .strings
// files, a dictionary without its braces ("key" = "value"; and "key"; for a key that is its own
// value). Text is UTF-16 or UTF-8 after a byte-order mark, UTF-16 without one, UTF-8, or else the
// system encoding. Parsed with an explicit stack; every value is a string, data or a container.
#include "CFPropertyListInternal.h"

#include <cstring>

namespace
{

// Goes from the surest sign to the weakest. A byte-order mark settles the matter: when the text
// behind it does not decode, the call fails and no other encoding is tried.
bool decodeText(const UInt8 *bytes, size_t length, std::u16string &out)
{
    if (length >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0)
        return XcodUTF8Decode(reinterpret_cast<const char *>(bytes) + 3, length - 3, out);
    if (length >= 2 &&
        ((bytes[0] == 0xFE && bytes[1] == 0xFF) || (bytes[0] == 0xFF && bytes[1] == 0xFE)))
        return XcodEncodingDecode(bytes, length, kCFStringEncodingUTF16, out);
    // Without a mark, text that opens with an ASCII character has exactly one zero byte in its
    // first UTF-16 pair, and the place of that zero gives the byte order: 7B 00 is a little-endian
    // "{", 00 7B a big-endian one. An odd length cannot be whole UTF-16 units.
    if (length >= 2 && length % 2 == 0 && (bytes[0] == 0) != (bytes[1] == 0))
        return XcodEncodingDecode(
            bytes, length, bytes[0] == 0 ? kCFStringEncodingUTF16BE : kCFStringEncodingUTF16LE,
            out);
    if (XcodUTF8Decode(reinterpret_cast<const char *>(bytes), length, out))
        return true;
    // The failed UTF-8 try may have left characters in out, so it is emptied before the next
    // decoder fills it.
    out.clear();
    return XcodEncodingDecode(bytes, length, CFStringGetSystemEncoding(), out);
}

// The characters a string may hold without quotes. As "/" is one of them, a word such as a//b is
// read whole: comments are looked for between tokens, not inside them.
bool unquoted(char16_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || c == '/' || c == ':' || c == '.' || c == '-';
}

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

class OpenStepReader
{
  public:
    OpenStepReader(const std::u16string &text, CFOptionFlags mutability, XcodPlistLimits &limits)
        : t_(text), limits_(limits), builder_(mutability, limits)
    {
    }
    CFPropertyListRef read();

  private:
    enum class State { kKeyOrEnd, kEquals, kValue, kSemicolon, kValueOrEnd, kCommaOrEnd };
    // One open container. Frames are pushed and popped together with the builder's open and close
    // calls, so that both agree on which container takes the next value.
    struct Frame {
        bool dictionary;
        bool braces; // false for the top of a .strings file
        State state;
        std::u16string key; // the last key, for "key";
    };

    bool fail(const char *why) { return limits_.fail(why); }
    // The int result keeps the end of the text, -1, apart from every UTF-16 unit, 0xFFFF included.
    int peek() const { return at_ < t_.size() ? t_[at_] : -1; }
    // Skips white space and comments; false for a comment that never ends.
    bool skip();
    bool isStringStart(int c) const { return c == '"' || c == '\'' || (c >= 0 && unquoted(c)); }
    // A quoted or unquoted string from at_.
    bool string(std::u16string &out);
    bool data();
    // A value where one belongs: a leaf is added, a container opened and pushed.
    bool value();
    bool closeTop();

    // Held by reference, so the caller's text must outlive the reader.
    const std::u16string &t_;
    XcodPlistLimits &limits_;
    XcodPlistBuilder builder_;
    size_t at_ = 0;
    std::vector<Frame> stack_;
};

bool OpenStepReader::skip()
{
    while (at_ < t_.size()) {
        char16_t c = t_[at_];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v' ||
            c == 0x2028 || c == 0x2029 || c == 0xFEFF) {
            ++at_;
        } else if (c == '/' && at_ + 1 < t_.size() && t_[at_ + 1] == '/') {
            while (at_ < t_.size() && t_[at_] != '\n' && t_[at_] != '\r')
                ++at_;
        } else if (c == '/' && at_ + 1 < t_.size() && t_[at_ + 1] == '*') {
            size_t end = t_.find(u"*/", at_ + 2);
            if (end == std::u16string::npos)
                return fail("a comment that never ends");
            at_ = end + 2;
        } else {
            break;
        }
    }
    return true;
}

// On success at_ stands just after the string. A quoted string ends at the kind of quote it began
// with, so the other kind needs no backslash inside it, and it may be empty; an unquoted one may
// not.
bool OpenStepReader::string(std::u16string &out)
{
    out.clear();
    int c = peek();
    if (c != '"' && c != '\'') {
        while (at_ < t_.size() && unquoted(t_[at_]))
            out.push_back(t_[at_++]);
        return !out.empty() || fail("a string where none is");
    }
    char16_t quote = static_cast<char16_t>(c);
    ++at_;
    for (;;) {
        if (at_ >= t_.size())
            return fail("a quoted string that never ends");
        char16_t ch = t_[at_++];
        if (ch == quote)
            return true;
        if (ch != '\\') {
            out.push_back(ch);
            continue;
        }
        if (at_ >= t_.size())
            return fail("a quoted string that never ends");
        ch = t_[at_++];
        switch (ch) {
        case 'a':
            out.push_back(u'\a');
            break;
        case 'b':
            out.push_back(u'\b');
            break;
        case 'f':
            out.push_back(u'\f');
            break;
        case 'n':
            out.push_back(u'\n');
            break;
        case 'r':
            out.push_back(u'\r');
            break;
        case 't':
            out.push_back(u'\t');
            break;
        case 'v':
            out.push_back(u'\v');
            break;
        case 'U':
        // One to four digits make one UTF-16 unit: \U0041 is "A", and so is \U41 before a space. A
        // character beyond 0xFFFF takes two escapes, one for each surrogate.
        case 'u': {
            UInt32 v = 0;
            int n = 0;
            while (n < 4 && at_ < t_.size() && hexValue(t_[at_]) >= 0) {
                v = v * 16 + static_cast<UInt32>(hexValue(t_[at_++]));
                ++n;
            }
            if (n == 0)
                return fail("a \\U escape without digits");
            out.push_back(static_cast<char16_t>(v));
            break;
        }
        default:
            // One to three octal digits make a byte: \101 is 1*64 + 0*8 + 1 = 65, "A". Three
            // digits can go as high as 511, hence the check below: \400 is 256 and fails.
            if (ch >= '0' && ch <= '7') {
                UInt32 v = ch - '0';
                for (int n = 1; n < 3 && at_ < t_.size() && t_[at_] >= '0' && t_[at_] <= '7'; ++n)
                    v = v * 8 + (t_[at_++] - '0');
                if (v > 0xFF)
                    return fail("an octal escape beyond a byte");
                UInt8 byte = static_cast<UInt8>(v);
                std::u16string decoded;
                // From 0x80 up the byte is a NextStep Latin character and not a Unicode number. If
                // that decoding does not give exactly one character, the byte's own number is
                // used.
                if (byte >= 0x80 &&
                    XcodEncodingDecode(&byte, 1, kCFStringEncodingNextStepLatin, decoded) &&
                    decoded.size() == 1)
                    out.push_back(decoded[0]);
                else
                    out.push_back(byte);
            } else {
                out.push_back(ch); // \\, \", \' and any other character stand for themselves
            }
        }
    }
}

// White space and comments may stand anywhere between the digits, even between the two halves of a
// byte: <4 1> is 4*16 + 1 = 65. An empty <> gives data of no bytes.
bool OpenStepReader::data()
{
    ++at_; // '<'
    std::string bytes;
    int high = -1;
    for (;;) {
        if (!skip())
            return false;
        int c = peek();
        if (c == '>') {
            ++at_;
            break;
        }
        // The end of the text counts as a bad digit, so a missing ">" fails here instead of
        // looping for ever.
        int v = c < 0 ? -1 : hexValue(static_cast<char16_t>(c));
        if (v < 0)
            return fail("data that is not hexadecimal");
        ++at_;
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<char>(high * 16 + v));
            high = -1;
        }
    }
    if (high >= 0)
        return fail("data with half a byte");
    return builder_.add(builder_.data(reinterpret_cast<const UInt8 *>(bytes.data()), bytes.size()));
}

// A container is only opened here; its members are read by later turns of the loop in read. The
// caller must have skipped white space first.
bool OpenStepReader::value()
{
    int c = peek();
    if (c == '{' || c == '(') {
        ++at_;
        if (!(c == '{' ? builder_.openDictionary() : builder_.openArray()))
            return false;
        stack_.push_back(
            Frame{c == '{', true, c == '{' ? State::kKeyOrEnd : State::kValueOrEnd, {}});
        return true;
    }
    if (c == '<')
        return data();
    std::u16string text;
    if (!isStringStart(c) || !string(text))
        return fail("a value where none is");
    return builder_.add(builder_.string(text.data(), text.size()));
}

bool OpenStepReader::closeTop()
{
    stack_.pop_back();
    return builder_.close();
}

CFPropertyListRef OpenStepReader::read()
{
    if (!skip())
        return nullptr;
    if (at_ >= t_.size())
        return fail("no value"), nullptr;
    // A .strings file: a string followed by "=" or ";".
    bool strings = false;
    // Read one string ahead to see what follows it. Braces and parentheses never get here, since
    // they do not start a string.
    if (isStringStart(peek())) {
        size_t start = at_;
        std::u16string first;
        if (string(first) && skip())
            strings = peek() == '=' || peek() == ';';
        // The trial added nothing to the builder, so going back to start and dropping any error
        // message undoes it. An error in the string itself turns up again when it is read in
        // earnest.
        at_ = start;
        limits_.why->clear();
    }
    if (strings) {
        if (!builder_.openDictionary())
            return nullptr;
        stack_.push_back(Frame{true, false, State::kKeyOrEnd, {}});
    } else {
        // A bare word alone is no property list: else any text file would read as one.
        if (peek() != '"' && peek() != '\'' && isStringStart(peek()))
            return fail("a bare word where a property list belongs"), nullptr;
        if (!value())
            return nullptr;
    }
    while (!stack_.empty()) {
        if (!skip())
            return nullptr;
        // f points into stack_, which value can grow and closeTop shrinks. The branches therefore
        // finish with f before those calls and go straight back to the loop after them.
        Frame &f = stack_.back();
        int c = peek();
        switch (f.state) {
        case State::kKeyOrEnd:
            // A dictionary can end only where a key could begin, so { a = b } fails for want of a
            // ";". The braceless top of a .strings file ends with the text instead.
            if (f.braces ? c == '}' : c < 0) {
                at_ += f.braces ? 1 : 0;
                if (!closeTop())
                    return nullptr;
                continue;
            }
            if (!isStringStart(c) || !string(f.key))
                return fail("a dictionary key that is not a string"), nullptr;
            if (!builder_.add(builder_.string(f.key.data(), f.key.size())))
                return nullptr;
            f.state = State::kEquals;
            continue;
        case State::kEquals:
            if (c == ';') {
                ++at_; // "key"; is the key as its own value
                if (!builder_.add(builder_.string(f.key.data(), f.key.size())))
                    return nullptr;
                f.state = State::kKeyOrEnd;
                continue;
            }
            if (c != '=')
                return fail("a dictionary key without \"=\""), nullptr;
            ++at_;
            f.state = State::kValue;
            continue;
        case State::kValue:
            // Set before value, because a container pushed there may move the frames and leave f
            // dangling. The state is then ready for when that container closes.
            f.state = State::kSemicolon;
            if (!value())
                return nullptr;
            continue;
        case State::kSemicolon:
            if (c != ';')
                return fail("a dictionary value without \";\""), nullptr;
            ++at_;
            f.state = State::kKeyOrEnd;
            continue;
        case State::kValueOrEnd:
        // Both states accept ")", so a comma after the last value is allowed: ( a, ) holds one
        // value. A comma with no value before it, as in ( , ), fails in value.
        case State::kCommaOrEnd:
            if (c == ')') {
                ++at_;
                if (!closeTop())
                    return nullptr;
                continue;
            }
            if (f.state == State::kCommaOrEnd) {
                if (c != ',')
                    return fail("array values without \",\" between them"), nullptr;
                ++at_;
                f.state = State::kValueOrEnd;
                continue;
            }
            f.state = State::kCommaOrEnd;
            if (!value())
                return nullptr;
            continue;
        }
    }
    // Once the top object is complete, only white space and comments may follow it.
    if (!skip())
        return nullptr;
    if (at_ < t_.size())
        return fail("text after the top object"), nullptr;
    return builder_.take();
}

} // namespace

CFPropertyListRef XcodPlistReadOpenStep(const UInt8 *bytes, size_t length, CFOptionFlags mutability,
                                        XcodPlistLimits &limits)
{
    std::u16string text;
    if (!decodeText(bytes, length, text))
        return limits.fail("text in no encoding the layer reads"), nullptr;
    OpenStepReader reader(text, mutability, limits);
    return reader.read();
}
