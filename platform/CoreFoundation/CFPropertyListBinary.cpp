// The binary property-list format ("bplist00"): the layer's own reader and writer. The reader
// checks the trailer, every offset, every count and every reference against the bytes before it
// uses them, builds containers with an explicit stack, shares an object referenced many times
// (immutable reads), and refuses cycles. The writer flattens with an explicit stack too, shares
// equal leaves and shared containers, and picks offset and reference widths from 1 to 8 bytes.
#include "CFPropertyListInternal.h"

#include <cmath>
#include <cstring>
#include <unordered_map>

namespace
{

// The trailer is six bytes the reader skips and the writer zeroes, the offset width, the reference
// width, then the object count, the top object and the table position as 8-byte big-endian
// integers: 6 + 1 + 1 + 3 * 8 = 32.
constexpr size_t kTrailerSize = 32;

// Most significant byte first: the bytes 01 02 give 258. The caller must already have checked that
// width bytes lie at p. Beyond 8 bytes the leading ones would be shifted out.
UInt64 readBE(const UInt8 *p, size_t width)
{
    UInt64 v = 0;
    for (size_t k = 0; k < width; ++k)
        v = (v << 8) | p[k];
    return v;
}

// One Reader serves one read() call, which fills the layout fields from the trailer that the other
// methods rely on. It borrows the bytes, so they must outlive it. Object references it owns sit in
// made_ (one per filled slot) and in the values of open frames.
class Reader
{
  public:
    Reader(const UInt8 *bytes, size_t length, CFOptionFlags mutability, XcodPlistLimits &limits)
        : bytes_(bytes), length_(length), mutability_(mutability), limits_(limits)
    {
    }
    ~Reader()
    {
        for (CFTypeRef made : made_)
            CFRelease(made);
        // Frames are left here when read() gave up part way. Each value in them is a reference
        // that the frame still owns.
        for (Frame &f : stack_) {
            for (CFTypeRef v : f.values)
                CFRelease(v);
        }
    }
    CFPropertyListRef read();

  private:
    // A container under construction. The size of values is also the read position: the next
    // reference lies at refs + values.size() * refSize_, and the container is complete when the
    // size reaches count.
    struct Frame {
        UInt64 object;
        bool dictionary;
        size_t count;      // references to follow (a dictionary: keys and values)
        const UInt8 *refs; // the first reference
        std::vector<CFTypeRef> values;
    };

    bool fail(const char *why) { return limits_.fail(why); }
    bool offsetOf(UInt64 object, size_t &at);
    // The count of an object whose marker is at `at` (low nibble, or an integer after it), and
    // where its content starts.
    bool countOf(size_t at, UInt64 &count, size_t &content);
    bool ref(const UInt8 *p, UInt64 &object);
    // A leaf object (new reference), or a container's frame to push (leaf stays null).
    bool object(UInt64 index, CFTypeRef &leaf, Frame &frame);
    CFTypeRef leafAt(size_t at, UInt8 marker);
    bool finish(Frame &f, CFTypeRef &made);

    const UInt8 *bytes_;
    size_t length_;
    CFOptionFlags mutability_;
    XcodPlistLimits &limits_;
    size_t offsetSize_ = 0, refSize_ = 0, tableAt_ = 0;
    UInt64 objects_ = 0, top_ = 0;
    // Indexed by object number, null until the object is made. The vector stays empty when leaves
    // must be mutable, and that emptiness is what turns sharing off in object().
    std::vector<CFTypeRef> made_; // shared finished objects (immutable reads)
    // Also by object number: 1 from the moment a container's frame is pushed until it is finished,
    // so a reference to a marked object closes a cycle.
    std::vector<UInt8> onPath_;   // objects whose container is being built
    std::vector<Frame> stack_;
};

// Looks the object up in the offset table: with 2-byte offsets and a table at 100, object 3 has
// its entry at 106. The result is past the 8-byte header and before the table, so the marker byte
// there can be read.
bool Reader::offsetOf(UInt64 object, size_t &at)
{
    if (object >= objects_)
        return fail("a reference to an object that is not there");
    // The product cannot overflow, because read() has checked that objects_ entries of this width
    // fit between the table start and the trailer.
    UInt64 offset = readBE(bytes_ + tableAt_ + object * offsetSize_, offsetSize_);
    if (offset < 8 || offset >= tableAt_)
        return fail("an object offset outside the objects");
    at = static_cast<size_t>(offset);
    return true;
}

// Counts up to 14 sit in the marker. The bytes 5F 10 14 mean an ASCII string whose count follows
// as a one-byte integer, 0x14 = 20, with content starting at + 3.
bool Reader::countOf(size_t at, UInt64 &count, size_t &content)
{
    UInt8 low = bytes_[at] & 0x0F;
    content = at + 1;
    if (low != 0x0F) {
        count = low;
        return true;
    }
    if (content >= tableAt_ || (bytes_[content] & 0xF0) != 0x10)
        return fail("a count that is not an integer");
    // The low nibble is a power of two, so at most 1 << 15 comes out here; anything over 8 bytes
    // is refused next, before readBE runs.
    size_t width = static_cast<size_t>(1) << (bytes_[content] & 0x0F);
    if (width > 8 || content + 1 + width > tableAt_)
        return fail("a count that is cut short");
    count = readBE(bytes_ + content + 1, width);
    content += 1 + width;
    return true;
}

// The caller guarantees the refSize_ bytes at p; object() checked the whole reference area when it
// set up the frame. An index that passes here may be used on made_ and onPath_ directly.
bool Reader::ref(const UInt8 *p, UInt64 &object)
{
    object = readBE(p, refSize_);
    if (object >= objects_)
        return fail("a reference to an object that is not there");
    return true;
}

CFTypeRef Reader::leafAt(size_t at, UInt8 marker)
{
    // Objects end where the offset table begins, so no leaf may reach into the table.
    size_t end = tableAt_;
    UInt8 kind = marker >> 4, low = marker & 0x0F;
    switch (kind) {
    case 0x0:
        if (marker == 0x08)
            return kCFBooleanFalse;
        if (marker == 0x09)
            return kCFBooleanTrue;
        fail("a null or fill object where a value belongs");
        return nullptr;
    case 0x1: { // integer of 1, 2, 4, 8 or 16 bytes
        // Testing low first keeps the width at 16 bytes or less. An integer must fit whole, marker
        // included, before the table.
        if (low > 4 || at + 1 + (static_cast<size_t>(1) << low) > end) {
            fail("an integer that is cut short");
            return nullptr;
        }
        size_t width = static_cast<size_t>(1) << low;
        const UInt8 *p = bytes_ + at + 1;
        // The limits are asked before the object is created, so a refusal leaves nothing to
        // release.
        if (!limits_.count(0))
            return nullptr;
        if (width == 16) {
            // Two 64-bit halves. A zero high half is an unsigned value; a high half of all ones
            // with the top bit of the low half set is a negative number that fits 64 bits, such as
            // -2 with a low half of 0xFFFFFFFFFFFFFFFE. Other combinations do not fit and are
            // refused.
            UInt64 high = readBE(p, 8), value = readBE(p + 8, 8);
            if (high == 0)
                return XcodCFNumberCreateUnsigned(value);
            if (high == ~UInt64(0) && (value >> 63) != 0) {
                SInt64 v = static_cast<SInt64>(value);
                return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
            }
            fail("an integer beyond 64 bits");
            return nullptr;
        }
        UInt64 value = readBE(p, width);
        if (width < 8 && value > static_cast<UInt64>(INT64_MAX))
            return XcodCFNumberCreateUnsigned(value);
        // Narrower widths are unsigned: a single byte FF is 255, while eight bytes FF give -1.
        // appendInteger() relies on this when it picks a width.
        SInt64 v = static_cast<SInt64>(value); // 8 bytes are signed
        return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
    }
    case 0x2: { // real of 4 or 8 bytes
        if ((low != 2 && low != 3) || at + 1 + (static_cast<size_t>(1) << low) > end) {
            fail("a real that is cut short");
            return nullptr;
        }
        if (!limits_.count(0))
            return nullptr;
        double d;
        if (low == 2) {
            UInt32 bits = static_cast<UInt32>(readBE(bytes_ + at + 1, 4));
            float f;
            std::memcpy(&f, &bits, 4);
            // Widening a float to double is exact. The number is then a Float64, so writing it
            // back takes 8 bytes even if it was read from 4.
            d = f;
        } else {
            UInt64 bits = readBE(bytes_ + at + 1, 8);
            std::memcpy(&d, &bits, 8);
        }
        return CFNumberCreate(nullptr, kCFNumberFloat64Type, &d);
    }
    case 0x3: {
        // The marker and an 8-byte double make 9 bytes; 0x33 is the one marker accepted for a
        // date.
        if (marker != 0x33 || at + 9 > end) {
            fail("a date that is cut short");
            return nullptr;
        }
        if (!limits_.count(0))
            return nullptr;
        UInt64 bits = readBE(bytes_ + at + 1, 8);
        double d;
        std::memcpy(&d, &bits, 8);
        return CFDateCreate(nullptr, d);
    }
    case 0x4:
    case 0x5:
    case 0x6: {
        UInt64 count;
        size_t content;
        if (!countOf(at, count, content))
            return nullptr;
        // count counts UTF-16 units for kind 6, so a surrogate pair counts as 2. Doubling a huge
        // count may wrap, but the count > end test comes first and refuses it. content is at most
        // end, so the subtraction cannot wrap.
        UInt64 size = kind == 0x6 ? count * 2 : count;
        if (count > end || size > end - content) {
            fail("a string or data longer than the file");
            return nullptr;
        }
        const UInt8 *p = bytes_ + content;
        // Strings and data pass through the builder, which is given the mutability and the limits;
        // numbers, dates and UIDs are created without regard to mutability.
        XcodPlistBuilder leaves(mutability_, limits_);
        if (kind == 0x4)
            return leaves.data(p, static_cast<size_t>(count));
        std::u16string chars(static_cast<size_t>(count), u'\0');
        for (size_t k = 0; k < count; ++k) {
            if (kind == 0x5) {
                if (p[k] >= 0x80) {
                    fail("an ASCII string that is not ASCII");
                    return nullptr;
                }
                chars[k] = p[k];
            } else {
                chars[k] = static_cast<char16_t>((p[2 * k] << 8) | p[2 * k + 1]);
            }
        }
        return leaves.string(chars.data(), chars.size());
    }
    case 0x8: {
        // Unlike integers, a UID stores its width minus one, so 0x80 has one byte, 0x82 three and
        // 0x83 four.
        size_t width = static_cast<size_t>(low) + 1;
        if (width > 8 || at + 1 + width > end) {
            fail("a UID that is cut short");
            return nullptr;
        }
        if (!limits_.count(0))
            return nullptr;
        return _CFKeyedArchiverUIDCreate(nullptr, readBE(bytes_ + at + 1, width));
    }
    default:
        fail("an object of a kind property lists do not hold");
        return nullptr;
    }
}

// Tries a finished shared object first, then a leaf, then prepares a container. A container is not
// built here: the caller marks it in onPath_ and pushes the frame, which avoids recursion.
bool Reader::object(UInt64 index, CFTypeRef &leaf, Frame &frame)
{
    leaf = nullptr;
    // made_ is indexed before offsetOf() could check the number, so callers must pass a valid one:
    // read() checks top_, and ref() checks each child.
    if (!made_.empty() && made_[index] != nullptr) {
        leaf = CFRetain(made_[index]);
        return true;
    }
    size_t at;
    if (!offsetOf(index, at))
        return false;
    UInt8 marker = bytes_[at];
    UInt8 kind = marker >> 4;
    if (kind != 0xA && kind != 0xD) {
        leaf = leafAt(at, marker);
        if (leaf == nullptr)
            return fail("a broken object");
        // Leaves are shared unless each place must get a mutable one of its own.
        if (!made_.empty() && mutability_ != kCFPropertyListMutableContainersAndLeaves)
            made_[index] = CFRetain(leaf);
        return true;
    }
    // Two siblings may refer to the same container, since the mark is cleared once it is finished.
    // In the mutable modes it is then built again for each place.
    if (onPath_[index])
        return fail("a container that holds itself");
    // Measured before the push: 512 containers may be open at once and the 513th is refused.
    // Leaves inside the deepest container are still accepted.
    if (stack_.size() >= kXcodPropertyListMaxDepth)
        return fail("nested too deeply");
    UInt64 count;
    size_t content;
    if (!countOf(at, count, content))
        return false;
    // The doubling could wrap for an absurd count, which the count > tableAt_ test below refuses
    // first. Dividing the room by refSize_ avoids a second overflow: 100 bytes with 2-byte
    // references allow 50 references, or 25 dictionary pairs.
    UInt64 refs = kind == 0xD ? count * 2 : count;
    if (count > tableAt_ || refs > (tableAt_ - content) / refSize_)
        return fail("a container with more references than the file holds");
    if (!limits_.count(0))
        return false;
    frame.object = index;
    frame.dictionary = kind == 0xD;
    frame.count = static_cast<size_t>(refs);
    frame.refs = bytes_ + content;
    frame.values.clear();
    return true;
}

// Turns a full frame into its container. The values stay owned by the frame: read() releases them
// after success, and the destructor does so after a failure.
bool Reader::finish(Frame &f, CFTypeRef &made)
{
    if (f.dictionary) {
        // All keys come first, then all values: with n pairs, key k belongs to value n + k.
        size_t n = f.values.size() / 2;
        for (size_t k = 0; k < n; ++k) {
            if (!XcodCFIs(f.values[k], kXcodCFTypeString))
                return fail("a dictionary key that is not a string");
        }
        made = XcodPlistMakeDictionary(f.values.data(), f.values.data() + n, n, mutability_);
        if (made == nullptr)
            return fail("a dictionary with a key twice");
    } else {
        made = XcodPlistMakeArray(f.values.data(), f.values.size(), mutability_);
    }
    return made != nullptr;
}

// Checks the trailer, then builds depth first: each turn of the loop either takes one more
// reference of the innermost container or finishes it and hands it to its parent. The caller owns
// the returned reference.
CFPropertyListRef Reader::read()
{
    if (length_ < 8 + kTrailerSize || std::memcmp(bytes_, "bplist00", 8) != 0)
        return fail("not a binary property list of version 00"), nullptr;
    const UInt8 *trailer = bytes_ + length_ - kTrailerSize;
    offsetSize_ = trailer[6];
    refSize_ = trailer[7];
    objects_ = readBE(trailer + 8, 8);
    top_ = readBE(trailer + 16, 8);
    UInt64 tableAt = readBE(trailer + 24, 8);
    // The offset table must lie between tableAt and this point, where the trailer starts.
    UInt64 room = length_ - kTrailerSize;
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8)
        return fail("offsets or references of a width outside 1 to 8 bytes"), nullptr;
    // The order matters: tableAt > room is ruled out before the subtraction, and the width was
    // found non-zero above. A table before 9 would leave no byte for an object after the header.
    if (objects_ == 0 || top_ >= objects_ || tableAt < 9 || tableAt > room ||
        objects_ > (room - tableAt) / offsetSize_)
        return fail("a trailer that does not match the file"), nullptr;
    // An object takes at least its marker byte, so a table at 20 allows 12 objects. This also ties
    // the size of the vectors below to the size of the file.
    if (objects_ > tableAt - 8)
        return fail("more objects than the file has bytes"), nullptr;
    // One-byte references can name 256 objects. Width 8 is left out because shifting a 64-bit
    // value by 64 is undefined.
    if (refSize_ < 8 && objects_ > (UInt64(1) << (8 * refSize_)))
        return fail("more objects than references can name"), nullptr;
    tableAt_ = static_cast<size_t>(tableAt);
    size_t n = static_cast<size_t>(objects_);
    onPath_.assign(n, 0);
    if (mutability_ == kCFPropertyListImmutable || mutability_ == kCFPropertyListMutableContainers)
        made_.assign(n, nullptr);

    // Mutable containers are never shared: a sentinel slot keeps made_ non-empty for leaves.
    bool shareContainers = mutability_ == kCFPropertyListImmutable;
    CFTypeRef result = nullptr;
    Frame first;
    CFTypeRef leaf;
    if (!object(top_, leaf, first))
        return nullptr;
    // A property list may be a lone string or number, with no container to build.
    if (leaf != nullptr)
        return leaf;
    onPath_[top_] = 1;
    stack_.push_back(std::move(first));
    while (!stack_.empty()) {
        // This reference dies when stack_ grows or shrinks, so each branch below stops using f
        // once it has pushed or popped.
        Frame &f = stack_.back();
        if (f.values.size() < f.count) {
            UInt64 child;
            if (!ref(f.refs + f.values.size() * refSize_, child))
                return nullptr;
            Frame next;
            if (!object(child, leaf, next))
                return nullptr;
            if (leaf != nullptr) {
                // The reference passes to the frame, so no release is needed here.
                f.values.push_back(leaf);
                continue;
            }
            onPath_[child] = 1;
            // A count is bounded by the file size alone, and hundreds of frames can be open
            // together, so a large claim is not reserved up front; the vector grows as children
            // really arrive.
            next.values.reserve(next.count < 4096 ? next.count : 4096);
            stack_.push_back(std::move(next));
            continue;
        }
        CFTypeRef made;
        if (!finish(f, made))
            return nullptr;
        // The new container keeps what it needs, so the frame's references go. Nothing may return
        // between this loop and pop_back(), or the destructor would release the same values again.
        for (CFTypeRef v : f.values)
            CFRelease(v);
        // Copied out because pop_back() destroys the frame that f refers to.
        UInt64 index = f.object;
        onPath_[index] = 0;
        stack_.pop_back();
        // made_ takes a reference of its own; the original one goes to the parent frame or becomes
        // the result.
        if (shareContainers)
            made_[index] = CFRetain(made);
        if (stack_.empty())
            result = made;
        else
            stack_.back().values.push_back(made);
    }
    return result;
}

// --- writing ---

void appendBE(std::string &out, UInt64 value, size_t width)
{
    for (size_t k = width; k > 0; --k)
        out.push_back(static_cast<char>((value >> (8 * (k - 1))) & 0xFF));
}

// Smallest number of bytes that holds the value: 255 gives 1, 256 gives 2, 65536 gives 3. Stopping
// at 8 also keeps the shift below 64.
size_t widthFor(UInt64 value)
{
    size_t width = 1;
    while (width < 8 && value >= (UInt64(1) << (8 * width)))
        ++width;
    return width;
}

// The counterpart of countOf(). Nibble 15 announces a separate integer, so 14 is the largest count
// kept inline. A UTF-16 or ASCII length of 300 becomes nibble F, then 11 01 2C.
void appendMarker(std::string &out, UInt8 kind, UInt64 count)
{
    if (count < 15) {
        out.push_back(static_cast<char>((kind << 4) | count));
        return;
    }
    out.push_back(static_cast<char>((kind << 4) | 0x0F));
    size_t width = count < 0x100 ? 1 : (count < 0x10000 ? 2 : (count < 0x100000000ull ? 4 : 8));
    out.push_back(static_cast<char>(0x10 | (width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3)));
    appendBE(out, count, width);
}

// Since 1, 2 and 4 bytes read back unsigned, a negative value takes the full 8 bytes: 200 is 10
// C8, 70000 is 12 00 01 11 70, and -1 is 13 with eight bytes FF. With big set, a zero high half in
// the 16-byte form keeps a value above INT64_MAX from reading back as negative.
void appendInteger(std::string &out, UInt64 bits, bool big)
{
    SInt64 v = static_cast<SInt64>(bits);
    if (big) {
        out.push_back(0x14);
        appendBE(out, 0, 8);
        appendBE(out, bits, 8);
    } else if (v < 0 || v > 0xFFFFFFFFll) {
        out.push_back(0x13);
        appendBE(out, bits, 8);
    } else {
        size_t width = v <= 0xFF ? 1 : (v <= 0xFFFF ? 2 : 4);
        out.push_back(static_cast<char>(0x10 | (width == 1 ? 0 : width == 2 ? 1 : 2)));
        appendBE(out, bits, width);
    }
}

// The encoded bytes of a leaf object; false when it is not one a property list holds.
bool encodeLeaf(CFTypeRef cf, std::string &out)
{
    CFTypeID type = CFGetTypeID(cf);
    if (type == kXcodCFTypeString) {
        CFStringRef s = static_cast<CFStringRef>(cf);
        size_t n = static_cast<size_t>(CFStringGetLength(s));
        std::u16string chars(n, u'\0');
        // With an empty string, &chars[0] still refers to the terminator, so the address is valid
        // and no characters are asked for.
        CFStringGetCharacters(s, CFRangeMake(0, static_cast<CFIndex>(n)),
                              reinterpret_cast<UniChar *>(&chars[0]));
        // One unit of 0x80 or more turns the whole string into two-byte units. The count n is in
        // units either way; U+00E9 alone becomes 61 00 E9.
        bool ascii = true;
        for (char16_t c : chars)
            ascii = ascii && c < 0x80;
        appendMarker(out, ascii ? 0x5 : 0x6, n);
        for (char16_t c : chars) {
            if (!ascii)
                out.push_back(static_cast<char>(c >> 8));
            out.push_back(static_cast<char>(c & 0xFF));
        }
        return true;
    }
    if (type == kXcodCFTypeBoolean) {
        out.push_back(CFBooleanGetValue(static_cast<CFBooleanRef>(cf)) ? 0x09 : 0x08);
        return true;
    }
    if (type == kXcodCFTypeNumber) {
        CFNumberRef n = static_cast<CFNumberRef>(cf);
        UInt64 big;
        // Asked before the signed path, because an SInt64 could not carry a value above INT64_MAX.
        if (XcodCFNumberGetUnsigned(n, &big)) {
            appendInteger(out, big, true);
        } else if (CFNumberIsFloatType(n)) {
            double d = 0;
            CFNumberGetValue(n, kCFNumberFloat64Type, &d);
            UInt64 bits;
            std::memcpy(&bits, &d, 8);
            out.push_back(0x23);
            appendBE(out, bits, 8);
        } else {
            SInt64 v = 0;
            CFNumberGetValue(n, kCFNumberSInt64Type, &v);
            appendInteger(out, static_cast<UInt64>(v), false);
        }
        return true;
    }
    if (type == kXcodCFTypeDate) {
        double d = CFDateGetAbsoluteTime(static_cast<CFDateRef>(cf));
        UInt64 bits;
        std::memcpy(&bits, &d, 8);
        out.push_back(0x33);
        appendBE(out, bits, 8);
        return true;
    }
    if (type == kXcodCFTypeData) {
        CFDataRef d = static_cast<CFDataRef>(cf);
        size_t n = static_cast<size_t>(CFDataGetLength(d));
        appendMarker(out, 0x4, n);
        out.append(reinterpret_cast<const char *>(CFDataGetBytePtr(d)), n);
        return true;
    }
    if (type == kXcodCFTypeKeyedArchiverUID) {
        UInt64 v = _CFKeyedArchiverUIDGetValue(static_cast<CFKeyedArchiverUIDRef>(cf));
        size_t width = widthFor(v);
        // Rounds 3 up to 4 and 5 to 7 up to 8. A UID of 70000 needs 3 bytes and is written as 83
        // 00 01 11 70.
        if (width == 3)
            width = 4;
        else if (width > 4)
            width = 8;
        out.push_back(static_cast<char>(0x80 | (width - 1)));
        appendBE(out, v, width);
        return true;
    }
    return false;
}

// One object of the output; its position in items_ is its object number, which children use. The
// container pointer is borrowed, so the source objects must stay alive until write() returns.
struct Item {
    CFTypeRef container;          // null for a leaf
    std::string leaf;             // a leaf's encoding
    std::vector<UInt32> children; // a container's references (a dictionary: keys, then values)
};

// Works in two passes: first number all objects, then emit them. The width of a reference depends
// on the final object count, so no container can be encoded before the numbering ends.
class Writer
{
  public:
    explicit Writer(XcodPlistLimits &limits) : limits_(limits) {}
    bool write(CFPropertyListRef root, std::string &out);

  private:
    // The index of an object, adding it when new; `push` is set for a new container.
    bool indexOf(CFTypeRef cf, UInt32 &index, bool &push);

    XcodPlistLimits &limits_;
    std::vector<Item> items_;
    // Keyed by encoded bytes, so equal leaves merge even when they are different objects.
    std::unordered_map<std::string, UInt32> leaves_;
    // Keyed by identity: two equal but separate containers are written separately.
    std::unordered_map<CFTypeRef, UInt32> containers_;
    std::unordered_map<CFTypeRef, UInt32> leafObjects_; // leaves by identity, as a shortcut
    std::vector<UInt8> onPath_;                         // by index: a container being flattened
};

bool Writer::indexOf(CFTypeRef cf, UInt32 &index, bool &push)
{
    push = false;
    if (cf == nullptr)
        return limits_.fail("a null value");
    CFTypeID type = CFGetTypeID(cf);
    if (type == kXcodCFTypeArray || type == kXcodCFTypeDictionary) {
        auto found = containers_.find(cf);
        if (found != containers_.end()) {
            index = found->second;
            // A known container still marked open is an ancestor of the place that refers to it;
            // once closed, it is merely shared and its number is reused.
            if (onPath_[index])
                return limits_.fail("a container that holds itself");
            return true;
        }
        if (!limits_.count(0))
            return false;
        index = static_cast<UInt32>(items_.size());
        containers_.emplace(cf, index);
        items_.push_back(Item{cf, {}, {}});
        // onPath_ must grow together with items_, as both are indexed by object number; a leaf
        // therefore adds a 0 below.
        onPath_.push_back(1);
        push = true;
        return true;
    }
    auto seen = leafObjects_.find(cf);
    if (seen != leafObjects_.end()) {
        index = seen->second; // the same object again: not even encoded again
        return true;
    }
    std::string encoded;
    if (!encodeLeaf(cf, encoded))
        return limits_.fail("a value of a type property lists do not hold");
    // The marker is part of the key, so the integer 1 (10 01) and the real 1.0 (starting with 23)
    // stay distinct.
    auto found = leaves_.find(encoded);
    if (found != leaves_.end()) {
        index = found->second;
        leafObjects_.emplace(cf, index);
        return true;
    }
    // Charged here, after both lookups, so a repeated leaf adds nothing to the limits.
    if (!limits_.count(encoded.size()))
        return false;
    index = static_cast<UInt32>(items_.size());
    leafObjects_.emplace(cf, index);
    // The item copies the encoding first; the move into leaves_ below empties the string.
    items_.push_back(Item{nullptr, encoded, {}});
    onPath_.push_back(0);
    leaves_.emplace(std::move(encoded), index);
    return true;
}

bool Writer::write(CFPropertyListRef root, std::string &out)
{
    UInt32 index;
    bool push;
    // The root is numbered first and so becomes object 0, which the trailer names as the top
    // object.
    if (!indexOf(root, index, push))
        return false;
    // Each frame: the container's index and how many of its members have been numbered.
    struct Frame {
        UInt32 index;
        std::vector<const void *> members;
        size_t next;
    };
    std::vector<Frame> stack;
    auto open = [&](UInt32 at) {
        // The same bound as in Reader::object(), so what is written does not nest deeper than the
        // reader accepts.
        if (stack.size() >= kXcodPropertyListMaxDepth)
            return limits_.fail("nested too deeply");
        CFTypeRef cf = items_[at].container;
        Frame f{at, {}, 0};
        if (CFGetTypeID(cf) == kXcodCFTypeArray) {
            CFArrayRef a = static_cast<CFArrayRef>(cf);
            f.members.resize(static_cast<size_t>(CFArrayGetCount(a)));
            CFArrayGetValues(a, CFRangeMake(0, CFArrayGetCount(a)), f.members.data());
        } else {
            CFDictionaryRef d = static_cast<CFDictionaryRef>(cf);
            size_t n = static_cast<size_t>(CFDictionaryGetCount(d));
            // Keys fill the first half and values the second, the order that Reader::finish()
            // expects.
            f.members.resize(2 * n);
            CFDictionaryGetKeysAndValues(d, f.members.data(), f.members.data() + n);
            for (size_t k = 0; k < n; ++k) {
                if (!XcodCFIs(f.members[k], kXcodCFTypeString))
                    return limits_.fail("a dictionary key that is not a string");
            }
        }
        items_[at].children.reserve(f.members.size());
        stack.push_back(std::move(f));
        return true;
    };
    // A leaf as root leaves the stack empty, the loop is skipped and the output has one object.
    if (push && !open(index))
        return false;
    while (!stack.empty()) {
        Frame &f = stack.back();
        if (f.next == f.members.size()) {
            onPath_[f.index] = 0;
            stack.pop_back();
            continue;
        }
        UInt32 child;
        if (!indexOf(f.members[f.next++], child, push))
            return false;
        // Must come before open(), which may reallocate the stack and invalidate f. items_ is
        // looked up by index again because indexOf() may have moved it.
        items_[f.index].children.push_back(child);
        if (push && !open(child))
            return false;
    }

    // The largest reference is the count minus one, so 256 objects still fit one-byte references.
    // The root guarantees that there is at least one item.
    size_t refSize = widthFor(items_.size() - 1);
    out = "bplist00";
    std::vector<UInt64> offsets(items_.size());
    for (size_t k = 0; k < items_.size(); ++k) {
        // out already holds the 8-byte header, so its size is the offset from the start of the
        // file.
        offsets[k] = out.size();
        const Item &item = items_[k];
        if (item.container == nullptr) {
            out += item.leaf;
        } else {
            bool dict = CFGetTypeID(item.container) == kXcodCFTypeDictionary;
            // A dictionary's marker counts pairs, while children holds keys and values: 6 children
            // are written as count 3.
            appendMarker(out, dict ? 0xD : 0xA,
                         dict ? item.children.size() / 2 : item.children.size());
            for (UInt32 c : item.children)
                appendBE(out, c, refSize);
        }
        // Tested after each item, so an oversized result is stopped one item past the limit
        // instead of being built whole.
        if (out.size() > kXcodPlistMaxExpanded)
            return limits_.fail("an encoding larger than a property list may be");
    }
    UInt64 tableAt = out.size();
    // The table starts after all objects, so a width that holds its position holds each object's
    // offset too.
    size_t offsetSize = widthFor(tableAt);
    for (UInt64 offset : offsets)
        appendBE(out, offset, offsetSize);
    out.append(6, '\0');
    out.push_back(static_cast<char>(offsetSize));
    out.push_back(static_cast<char>(refSize));
    appendBE(out, items_.size(), 8);
    appendBE(out, 0, 8);
    appendBE(out, tableAt, 8);
    return true;
}

} // namespace

CFPropertyListRef XcodPlistReadBinary(const UInt8 *bytes, size_t length, CFOptionFlags mutability,
                                      XcodPlistLimits &limits)
{
    // The reader is destroyed after the result is formed, and releases the references kept for
    // sharing; the one returned is separate.
    Reader reader(bytes, length, mutability, limits);
    return reader.read();
}

bool XcodPlistWriteBinary(CFPropertyListRef plist, std::string &out, XcodPlistLimits &limits)
{
    Writer writer(limits);
    if (writer.write(plist, out))
        return true;
    // Drops a partial encoding, so the caller finds out empty whenever the result is false.
    out.clear();
    return false;
}
