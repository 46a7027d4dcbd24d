// The layer's packed attribute (user.xcod: Finder information, creation and backup dates) read from
// the outside, by its published layout, so that tests see what a peer reading the file sees.
#ifndef XCOD_TEST_PACKED_META_H
#define XCOD_TEST_PACKED_META_H

#include <string>
#include <sys/xattr.h>

namespace testkit
{

// One piece of the packed attribute of `host` (not following a final link): "create" or
// "backup" (8 bytes), "finder" (32 bytes, the zeros the layout drops put back); "none" when the
// attribute is missing or does not hold the piece, "bad" when it is no value of layout 1.
inline std::string PackedPiece(const std::string &host, const std::string &piece)
{
    unsigned char v[256];
    ssize_t n = lgetxattr(host.c_str(), "user.xcod", v, sizeof v);
    if (n < 0)
        return "none";
    if (n < 4 || v[0] != 1 || v[3] != 0 || (v[1] & ~7) != 0)
        return "bad";
    size_t dates = ((v[1] & 1) ? 8 : 0) + ((v[1] & 2) ? 8 : 0), finder = v[2];
    if ((size_t)n != 4 + dates + finder || ((v[1] & 4) != 0) != (finder > 0) || finder > 32)
        return "bad";
    size_t at = 4;
    if (v[1] & 1) {
        if (piece == "create")
            return std::string((const char *)v + at, 8);
        at += 8;
    }
    if (v[1] & 2) {
        if (piece == "backup")
            return std::string((const char *)v + at, 8);
        at += 8;
    }
    if ((v[1] & 4) && piece == "finder")
        return std::string((const char *)v + at, finder) + std::string(32 - finder, '\0');
    return "none";
}

} // namespace testkit

#endif
