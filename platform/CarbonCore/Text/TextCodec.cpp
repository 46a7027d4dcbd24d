// The codec: table look-ups (spread out on first use), composition of clusters, loose mappings.
#include "TextCodec.h"
#include <CarbonCore/TextNormalize.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <posix/XcodPosix.h>
#include <utf8proc.h>
#include <vector>

namespace xtext
{

namespace
{

// Converts between UTF-16 and table-driven byte encodings. Encode tries a single-unit look-up
// first, then the longest table sequence, then the whole grapheme cluster: composed, as it stands,
// and loosely if the flags allow. Decode reads codes of one or two bytes and turns each into a
// unit or a sequence. Both share an index per table, built on first use under a lock, append to
// the caller's string, and stop at the first problem with the count of input consumed. EncodeAll
// and DecodeAll reduce that result to success or failure.
const TextTable &LatinTable()
{
    static const TextTable table = [] {
        // The pairs are static because the returned table keeps pointing at them. Each value maps
        // to itself, so one array serves both directions.
        static TextPair pairs[256];
        for (int i = 0; i < 256; i++)
            pairs[i] = {(UInt16)i, (UInt16)i};
        return TextTable{"ISOLatin1", pairs, 256, pairs, 256, nullptr, 0, nullptr, 0, {}};
    }();
    return table;
}

// Characters of which the tables often hold only one (full-width and JIS forms, say).
const char16_t kVariants[][2] = {
    {0xFF5E, 0x301C}, {0x2225, 0x2016}, {0xFF0D, 0x2212}, {0xFFE0, 0x00A2}, {0xFFE1, 0x00A3},
    {0xFFE2, 0x00AC}, {0x2015, 0x2014}, {0xFFE5, 0x00A5}, {0xFFE3, 0x203E},
};

// A table spread out for direct look-ups, made on first use: code of each unit, unit of each
// code (kNone where there is none), and which units start a sequence.
const UInt16 kNone = 0xFFFF; // the generator checks that no table uses it

struct Index {
    std::vector<UInt16> encode, decode;
    std::vector<bool> startsSequence;
};

// The lock covers both look-up and building, so two threads cannot fill the same index. References
// stay valid after it is released, because map nodes do not move on later insertions and nothing
// is erased. Tables are told apart by address, so a table must keep its address and contents for
// the life of the process.
const Index &IndexOf(const TextTable &table)
{
    static std::mutex lock;
    static auto *indexes = new std::map<const TextTable *, Index>; // lives on
    std::lock_guard<std::mutex> hold(lock);
    auto it = indexes->find(&table);
    if (it != indexes->end())
        return it->second;
    Index &index = (*indexes)[&table];
    // With 0x10000 slots any 16-bit unit or code can index the vectors without a bounds check.
    index.encode.assign(0x10000, kNone);
    index.decode.assign(0x10000, kNone);
    index.startsSequence.assign(0x10000, false);
    for (size_t i = 0; i < table.encodeCount; i++)
        index.encode[table.encode[i].key] = table.encode[i].value;
    for (size_t i = 0; i < table.decodeCount; i++)
        index.decode[table.decode[i].key] = table.decode[i].value;
    // Only the first unit is marked; MatchSequence still has to compare the rest.
    for (size_t i = 0; i < table.sequencesByUnitsCount; i++)
        index.startsSequence[table.sequencesByUnits[i].units[0]] = true;
    return index;
}

// Two-byte codes go out high byte first: 0x8140 becomes 81 40, while 0x41 is the single byte 41.
void AppendCode(std::string &out, UInt16 code)
{
    if (code > 0xFF)
        out.push_back((char)(code >> 8));
    out.push_back((char)(code & 0xFF));
}

// The bytes of code points that each have a code; false when one has none.
bool EncodeEach(const Index &index, const std::u32string &cps, std::string &out)
{
    // An empty string counts as a failure, so a normalization that leaves nothing is not mistaken
    // for a success that writes no bytes.
    if (cps.empty())
        return false;
    for (char32_t cp : cps) {
        UInt16 code = cp < 0x10000 ? index.encode[cp] : kNone;
        // Codes appended before the failing one stay in out, so callers clear it before another
        // attempt.
        if (code == kNone)
            return false;
        AppendCode(out, code);
    }
    return true;
}

// The longest sequence of the table that the text starts with; its length in units, 0 if none.
size_t MatchSequence(const TextTable &table, const UniChar *chars, size_t length, UInt16 *code)
{
    const TextSequence *begin = table.sequencesByUnits;
    const TextSequence *end = begin + table.sequencesByUnitsCount;
    // The search needs sequencesByUnits sorted by first unit. Entries that share that unit may
    // come in any order, since the loop below looks at all of them.
    const TextSequence *it = std::lower_bound(
        begin, end, chars[0], [](const TextSequence &s, UniChar u) { return s.units[0] < u; });
    size_t best = 0;
    for (; it != end && it->units[0] == chars[0]; ++it) {
        // Skips sequences longer than the remaining text and those that would not beat the best
        // match so far. When nothing matches, code is left unset.
        if (it->count > length || it->count <= best)
            continue;
        if (std::equal(it->units, it->units + it->count, chars)) {
            best = it->count;
            *code = it->code;
        }
    }
    return best;
}

// Units of the code point at chars[i]: 2 for a surrogate pair, 0 for an unpaired surrogate.
size_t PointAt(const UniChar *chars, size_t length, size_t i, char32_t *cp)
{
    UniChar c = chars[i];
    // For example D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. A high surrogate at the very
    // end of the text falls through to the unpaired case.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && chars[i + 1] >= 0xDC00 &&
        chars[i + 1] <= 0xDFFF) {
        *cp = 0x10000 + ((char32_t)(c - 0xD800) << 10) + (chars[i + 1] - 0xDC00);
        return 2;
    }
    if (c >= 0xD800 && c <= 0xDFFF)
        return 0;
    *cp = c;
    return 1;
}

// The bytes of one cluster by loose mappings; false when none gives them.
bool EncodeLoose(const Index &index, const std::u32string &cluster, std::string &out)
{
    std::u32string composed = Normalize(cluster, kCompose);
    std::u32string variant = composed;
    bool changed = false;
    for (char32_t &cp : variant) {
        for (const auto &pair : kVariants) {
            // The swap works both ways, since a table may hold either member of a pair: U+FF5E
            // becomes U+301C and the reverse.
            if (cp == pair[0] || cp == pair[1]) {
                cp = cp == pair[0] ? pair[1] : pair[0];
                changed = true;
                break;
            }
        }
    }
    std::string bytes;
    if (changed && EncodeEach(index, variant, bytes)) {
        out += bytes;
        return true;
    }
    // The forms are tried in this order and the first that encodes wins. A form equal to the
    // composed text is passed over.
    for (NormalizeForm form : {kComposeCompatible, kStripMarks}) {
        bytes.clear();
        std::u32string other = Normalize(cluster, form);
        if (other != composed && EncodeEach(index, other, bytes)) {
            out += bytes;
            return true;
        }
    }
    return false;
}

} // namespace

// Gives null for a base without a table, which callers must check before passing the result on.
const TextTable *TableFor(TextEncodingBase base)
{
    switch (base) {
    case kTextEncodingMacRoman:
        return &kTableMacRoman;
    case kTextEncodingMacJapanese:
        return &kTableMacJapanese;
    case kTextEncodingMacChineseTrad:
        return &kTableMacChineseTrad;
    case kTextEncodingMacKorean:
        return &kTableMacKorean;
    case kTextEncodingMacChineseSimp:
        return &kTableMacChineseSimp;
    case kTextEncodingWindowsLatin1:
        return &kTableWindowsLatin1;
    case kTextEncodingISOLatin1:
        return &LatinTable();
    default:
        return nullptr;
    }
}

const TextTable &SystemTable()
{
    const char *name = XPSystemEncodingName();
    if (strcmp(name, "macjapanese") == 0)
        return kTableMacJapanese;
    if (strcmp(name, "macchinesetrad") == 0)
        return kTableMacChineseTrad;
    if (strcmp(name, "mackorean") == 0)
        return kTableMacKorean;
    if (strcmp(name, "macchinesesimp") == 0)
        return kTableMacChineseSimp;
    // Any other name means MacRoman, the same fallback that SystemEntry in Script.cpp uses, so
    // script codes and conversions agree.
    return kTableMacRoman;
}

CodecResult Encode(const TextTable &table, const UniChar *chars, size_t length, int flags,
                   size_t maxBytes, std::string &out)
{
    const Index &index = IndexOf(table);
    CodecResult result = {noErr, 0, false};
    // Reserves two bytes per unit, capped by maxBytes; taking the smaller keeps an unlimited
    // maxBytes of SIZE_MAX from being reserved.
    out.reserve(out.size() + std::min(maxBytes, length * 2));
    size_t written = 0;
    size_t i = 0;
    while (i < length) {
        // Most characters stand alone, with a code of their own.
        UniChar c = chars[i];
        // The short path needs proof that the next unit does not join this one: the text ends, the
        // unit lies below U+0300, or utf8proc reports a break. A following surrogate takes the
        // long path, because it must be decoded first. An e followed by U+0301 also goes there, so
        // that it can be composed to U+00E9.
        if ((c < 0xD800 || c > 0xDFFF) && !index.startsSequence[c] && index.encode[c] != kNone &&
            (i + 1 == length || chars[i + 1] < 0x300 ||
             (!(chars[i + 1] >= 0xD800 && chars[i + 1] <= 0xDFFF) &&
              utf8proc_grapheme_break((utf8proc_int32_t)c, (utf8proc_int32_t)chars[i + 1])))) {
            size_t n = index.encode[c] > 0xFF ? 2 : 1;
            // maxBytes limits what this call adds, not the total size of out. A two-byte code is
            // never split; consumed stays before the character that did not fit.
            if (written + n > maxBytes) {
                result.status = kTECOutputBufferFullStatus;
                break;
            }
            AppendCode(out, index.encode[c]);
            written += n;
            i++;
            continue;
        }
        std::string bytes;
        size_t next = i;
        UInt16 code;
        // code is set only when a sequence matches, so it is read only when units is above 0.
        size_t units =
            index.startsSequence[chars[i]] ? MatchSequence(table, chars + i, length - i, &code) : 0;
        if (units > 0) {
            AppendCode(bytes, code);
            next = i + units;
        } else {
            // The cluster that starts here: a character and what does not break from it.
            char32_t cp;
            size_t n = PointAt(chars, length, i, &cp);
            if (n == 0) {
                result.status = kTextMalformedInputErr;
                break;
            }
            std::u32string cluster(1, cp);
            next = i + n;
            // The state carries over from one pair of code points to the next; rules such as
            // pairing regional indicators need more than the two neighbours.
            utf8proc_int32_t state = 0;
            while (next < length) {
                char32_t following;
                // An unpaired surrogate ends the cluster here and is reported as malformed on the
                // next pass, after the text before it has been written.
                size_t m = PointAt(chars, length, next, &following);
                // Below U+0300 nothing joins the character before it (CR LF aside, which is
                // written the same either way).
                if (m == 0 || following < 0x300 ||
                    utf8proc_grapheme_break_stateful((utf8proc_int32_t)cluster.back(),
                                                     (utf8proc_int32_t)following, &state))
                    break;
                cluster.push_back(following);
                next += m;
            }
            // A lone code point is looked up as it is. A longer cluster is tried composed first,
            // then in its original form for tables that give the marks codes of their own.
            bool done = cluster.size() == 1
                            ? EncodeEach(index, cluster, bytes)
                            : EncodeEach(index, Normalize(cluster, kCompose), bytes);
            if (!done && cluster.size() > 1) {
                bytes.clear();
                done = EncodeEach(index, cluster, bytes);
            }
            if (!done && (flags & kEncodeLoose) != 0) {
                bytes.clear();
                done = EncodeLoose(index, cluster, bytes);
                result.usedLoose |= done;
            }
            if (!done) {
                // What of the cluster has codes (a letter before its marks) is written.
                bytes.clear();
                // Counts the units of the leading code points that have codes, so consumed ends at
                // the first one without. For a letter with an unmappable mark, the letter is
                // written and consumed points at the mark.
                size_t units = 0;
                for (char32_t c : cluster) {
                    if (!EncodeEach(index, std::u32string(1, c), bytes))
                        break;
                    units += c >= 0x10000 ? 2 : 1;
                }
                // The partial text goes out whole or not at all; if it does not fit, consumed
                // stays at the start of the cluster.
                if (written + bytes.size() <= maxBytes) {
                    out += bytes;
                    i += units;
                }
                result.status = kTECUnmappableElementErr;
                break;
            }
        }
        // Sequences and clusters are also kept whole, so a full buffer never leaves part of one
        // behind.
        if (written + bytes.size() > maxBytes) {
            result.status = kTECOutputBufferFullStatus;
            break;
        }
        out += bytes;
        written += bytes.size();
        i = next;
    }
    result.consumed = i;
    return result;
}

CodecResult Decode(const TextTable &table, const UInt8 *bytes, size_t length, size_t maxUnits,
                   std::u16string &out)
{
    const Index &index = IndexOf(table);
    CodecResult result = {noErr, 0, false};
    size_t written = 0;
    size_t i = 0;
    while (i < length) {
        UInt8 b = bytes[i];
        UInt16 code = b;
        size_t n = 1;
        // leads is a bitmap with 32 bits to a word: byte 0x81 is tested at bit 1 of word 4.
        if ((table.leads[b >> 5] >> (b & 31)) & 1) {
            if (i + 1 >= length) {
                // consumed stops before the lead byte, so a caller with more input can resume from
                // it.
                result.status = kTECPartialCharErr;
                break;
            }
            code = (UInt16)((b << 8) | bytes[i + 1]);
            n = 2;
        }
        UniChar one;
        const UniChar *units = &one;
        size_t count = 1;
        UInt16 unit = index.decode[code];
        if (unit != kNone) {
            one = (UniChar)unit;
        } else {
            // A code without a single unit may stand for several; this search relies on the
            // sequences being sorted by code.
            const TextSequence *end = table.sequences + table.sequenceCount;
            const TextSequence *it =
                std::lower_bound(table.sequences, end, code,
                                 [](const TextSequence &s, UInt16 c) { return s.code < c; });
            if (it == end || it->code != code) {
                result.status = kTextUndefinedElementErr;
                break;
            }
            units = it->units;
            count = it->count;
        }
        // A sequence is not split across calls: if its units do not all fit, its code remains
        // unconsumed.
        if (written + count > maxUnits) {
            result.status = kTECOutputBufferFullStatus;
            break;
        }
        out.append(units, units + count);
        written += count;
        i += n;
    }
    result.consumed = i;
    return result;
}

// Appends to out without a size limit. On false, out still holds whatever was converted before the
// stop.
bool EncodeAll(const TextTable &table, const UniChar *chars, size_t length, std::string &out)
{
    return Encode(table, chars, length, kEncodeExact, SIZE_MAX, out).status == noErr;
}

// False also covers input that ends on a lead byte; the units decoded before it stay in out.
bool DecodeAll(const TextTable &table, const UInt8 *bytes, size_t length, std::u16string &out)
{
    return Decode(table, bytes, length, SIZE_MAX, out).status == noErr;
}

} // namespace xtext
