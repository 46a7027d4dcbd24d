// Names: catalog names (HFSUniStr255, UTF-16) <-> on-disk names (UTF-8), Pascal names in the
// system encoding (through the layer's codec), the shortened names of FSSpecs, and the catalog
// order (by the HFS Plus name keys). The platform's catalog names may hold '/' but not ':'; on
// disk the two are exchanged.
#include "FilesInternal.h"
#include <CarbonCore/Text/TextCodec.h>
#include <CarbonCore/TextNormalize.h>
#include <CarbonCore/Text/TextTables.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace fm
{

namespace
{

void AppendUtf8(std::string &out, UInt32 cp)
{
    if (cp < 0x80) {
        out += (char)cp;
    } else if (cp < 0x800) {
        out += (char)(0xC0 | (cp >> 6));
        out += (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += (char)(0xE0 | (cp >> 12));
        out += (char)(0x80 | ((cp >> 6) & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    } else {
        out += (char)(0xF0 | (cp >> 18));
        out += (char)(0x80 | ((cp >> 12) & 0x3F));
        out += (char)(0x80 | ((cp >> 6) & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    }
}

std::string SwapSeparators(const std::string &s)
{
    std::string out = s;
    for (char &c : out) {
        if (c == '/')
            c = ':';
        else if (c == ':')
            c = '/';
    }
    return out;
}

} // namespace

OSErr NameFromUnicode(UniCharCount length, const UniChar *name, std::string *out)
{
    out->clear();
    if (length > 0 && name == nullptr)
        return paramErr;
    if (length == 0)
        return bdNamErr;
    if (length > 255)
        return errFSNameTooLong;
    std::u16string swapped(name, name + length);
    for (char16_t &c : swapped) {
        if (c == 0 || c == ':')
            return bdNamErr;
        if (c == '/')
            c = ':';
    }
    if (!xtext::NameToBytes((const UniChar *)swapped.data(), swapped.size(), out)) {
        out->clear();
        return bdNamErr; // an unpaired surrogate that stands for no byte
    }
    if (*out == "." || *out == "..")
        return bdNamErr;
    if (out->size() > 255)
        return errFSNameTooLong; // what Linux can store in one name
    return noErr;
}

void NameToUnicode(const std::string &name, HFSUniStr255 *out)
{
    std::u16string units = xtext::NameFromBytes(name);
    size_t n = std::min(units.size(), (size_t)255);
    if (n == 255 && n < units.size() && units[n - 1] >= 0xD800 && units[n - 1] <= 0xDBFF)
        n--; // no pair cut in two
    for (size_t i = 0; i < n; i++) {
        UniChar c = units[i];
        out->unicode[i] = c == ':' ? (UniChar)'/' : c == '/' ? (UniChar)':' : c;
    }
    out->length = (UInt16)n;
}

std::string CatalogName(const Node &node)
{
    if (IsVolumeRoot(node))
        return VolumeName(VolumeOfNode(node));
    return node.leaf;
}

bool PascalToName(const unsigned char *pascal, std::string *out)
{
    out->clear();
    if (pascal == nullptr)
        return true;
    std::u16string chars;
    if (!xtext::DecodeAll(xtext::SystemTable(), pascal + 1, pascal[0], chars))
        return false;
    std::string utf8;
    for (size_t i = 0; i < chars.size(); i++) {
        UInt32 cp = chars[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < chars.size() && chars[i + 1] >= 0xDC00 &&
            chars[i + 1] <= 0xDFFF)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (chars[++i] - 0xDC00);
        AppendUtf8(utf8, cp);
    }
    *out = SwapSeparators(utf8);
    return true;
}

bool NameToPascal(const std::string &name, unsigned char *out, size_t maxChars)
{
    std::u16string chars = xtext::NameFromBytes(SwapSeparators(name));
    for (char16_t c : chars)
        if (c == 0xFFFD || (c >= 0xDC80 && c <= 0xDCFF))
            return false; // not UTF-8 (or U+FFFD itself, which no system encoding holds)
    std::string encoded;
    xtext::CodecResult r = xtext::Encode(xtext::SystemTable(), (const UniChar *)chars.data(),
                                         chars.size(), xtext::kEncodeExact, maxChars, encoded);
    if (r.status != noErr)
        return false;
    out[0] = (unsigned char)encoded.size();
    memcpy(out + 1, encoded.data(), encoded.size());
    return true;
}

void SpecName(const std::string &name, UInt32 id, unsigned char out[64], int dir)
{
    // The name itself when it fits and leads back to this name: read back the same, or (a
    // decomposed name is written composed) the same name by the Mac's name rules while the folder
    // holds no item of the spelling read back.
    std::string back;
    Stat st;
    if (NameToPascal(name, out, 63) && PascalToName(out, &back) &&
        (back == name || (dir >= 0 &&
                          xtext::NameKeyUTF8(back, CaseSensitiveNames()) ==
                              xtext::NameKeyUTF8(name, CaseSensitiveNames()) &&
                          !StatAt(dir, back.c_str(), &st) && errno == ENOENT)))
        return;
    // Shortened: printable ASCII of the name, "#" and the id in hex, then a short extension.
    char idText[16];
    snprintf(idText, sizeof idText, "#%X", id);
    std::string ext;
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0 && name.size() - dot <= 5)
        ext = name.substr(dot);
    std::string base;
    for (size_t i = 0; i < name.size() && i < (ext.empty() ? name.size() : dot); i++) {
        unsigned char c = (unsigned char)name[i];
        if (c >= 0x80 && (c & 0xC0) == 0x80)
            continue; // continuation bytes
        base += (c >= 0x20 && c < 0x7F && c != ':') ? (char)c : '_';
    }
    for (char &c : ext) {
        if ((unsigned char)c >= 0x7F || c == ':')
            c = '_';
    }
    size_t room = 31 - strlen(idText) - ext.size();
    if (base.size() > room)
        base.resize(room);
    std::string shortName = base + idText + ext;
    out[0] = (unsigned char)shortName.size();
    memcpy(out + 1, shortName.data(), shortName.size());
}

std::vector<size_t> CatalogOrder(const std::vector<std::string> &names)
{
    // Each name's HFS Plus key made once into one buffer of keys (a few large blocks, not one per
    // name); the names are ordered by their keys unit by unit, ties byte-wise. An ASCII name's key
    // is its bytes through the table's first page.
    size_t count = names.size(), total = 0;
    for (const std::string &name : names)
        total += name.size();
    const UInt16 *ascii = xtext::kNameComparePages[0];
    std::vector<char16_t> keys;
    keys.reserve(total);
    std::vector<size_t> start(count + 1);
    for (size_t k = 0; k < count; k++) {
        start[k] = keys.size();
        const std::string &name = names[k];
        bool plain = true;
        for (char c : name)
            plain = plain && (unsigned char)c < 0x80;
        if (plain) {
            for (char c : name)
                keys.push_back((char16_t)ascii[(unsigned char)c]);
        } else {
            std::u16string units = xtext::NameFromBytes(name);
            std::u16string key = xtext::NameKey((const UniChar *)units.data(), units.size());
            keys.insert(keys.end(), key.begin(), key.end());
        }
    }
    start[count] = keys.size();
    std::vector<size_t> order(count);
    for (size_t k = 0; k < count; k++)
        order[k] = k;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const char16_t *ka = keys.data() + start[a], *ea = keys.data() + start[a + 1];
        const char16_t *kb = keys.data() + start[b], *eb = keys.data() + start[b + 1];
        auto at = std::mismatch(ka, ea, kb, eb);
        if (at.first != ea && at.second != eb)
            return *at.first < *at.second;
        if (at.first != ea || at.second != eb)
            return at.first == ea; // a prefix first
        return names[a] < names[b];
    });
    return order;
}

void CatalogSort(std::vector<std::string> *names)
{
    std::vector<size_t> order = CatalogOrder(*names);
    size_t count = names->size();
    // The order applied in place, cycle by cycle (position k takes the name at order[k]).
    for (size_t k = 0; k < count; k++) {
        if (order[k] == k)
            continue;
        std::string held = std::move((*names)[k]);
        size_t j = k;
        while (order[j] != k) {
            size_t from = order[j];
            (*names)[j] = std::move((*names)[from]);
            order[j] = j;
            j = from;
        }
        (*names)[j] = std::move(held);
        order[j] = j;
    }
}

} // namespace fm
