// The metadata store: the layer's packed value of Finder information and dates beside their
// attributes of earlier versions, the readers of the places where macOS, Samba and netatalk keep
// Finder information (a double file's entry 9, Samba's AFP_AfpInfo stream kept in an attribute,
// netatalk's metadata attribute), the order in which they count, the writes that keep them in
// step, and the rule between two places holding a resource fork.
#include "MetaStore.h"

#include <posix/PosixInternal.h>

#include <cerrno>
#include <cstring>
#include <sys/xattr.h>

namespace fm
{

const char *const kPackedAttr = "user.xcod";
const char *const kFinderInfoAttr = "user.com.apple.FinderInfo";
const char *const kAfpInfoAttr = "user.DosStream.AFP_AfpInfo:$DATA";
const char *const kNetatalkAttr = "user.org.netatalk.Metadata";
const char *const kResourceForkAttr = "user.com.apple.ResourceFork";
const char *const kCreateDateAttr = "user.xcod.crtime";
const char *const kBackupDateAttr = "user.xcod.bkuptime";
const char *const kLockedAttr = xp::kLockedAttribute;

namespace
{

// An AfpInfo record: 'AFP\0', version 1.0 (0x00000100), file id, backup date, then the Finder
// information at 16; 60 bytes (Samba keeps a NUL after them).
const size_t kAfpInfoSize = 60;
const size_t kAfpFinderOffset = 16;
const UInt8 kAfpMagic[8] = {'A', 'F', 'P', 0, 0, 0, 1, 0};
// netatalk's header is a double file's of at most this many bytes.
const size_t kNetatalkMax = 4096;

bool AllZero(const UInt8 *p, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        if (p[i] != 0)
            return false;
    }
    return true;
}

// A read of an attribute that is not there (or too large to be one of these): no error.
bool Missing(ssize_t n)
{
    return n >= 0 || errno == ENODATA || errno == ERANGE || errno == ENOTSUP;
}

// An attribute the caller may not read (Linux asks read access of the file for them) reads as
// none, as the layer's own do.
bool Unreadable(int e)
{
    return e == EACCES || e == EPERM;
}

// A double file that is not there, not one, or not the caller's to read: none. Any other
// failure to read it is an error.
bool DoubleAbsent(int e)
{
    return e == 0 || e == ENOENT || e == EINVAL || e == ELOOP || e == ENOTDIR || Unreadable(e);
}

// Samba's record: its bytes (at least kAfpInfoSize) when the attribute holds a valid one. 1, 0
// for none, -1 (errno set) when it could not be read.
int ReadAfpInfo(const Node &node, std::string *record)
{
    char bytes[kAfpInfoSize + 8];
    ssize_t n = GetAttr(node, kAfpInfoAttr, bytes, sizeof bytes);
    if (n < (ssize_t)kAfpInfoSize || memcmp(bytes, kAfpMagic, sizeof kAfpMagic) != 0)
        return Missing(n) ? 0 : -1;
    record->assign(bytes, (size_t)n);
    return 1;
}

// netatalk's header and where its Finder information lies: 1, 0 without a valid one with 32
// bytes of it, -1 (errno set) when it could not be read.
int ReadNetatalk(const Node &node, std::string *header, UInt32 *finderAt)
{
    std::string bytes(kNetatalkMax, '\0');
    ssize_t n = GetAttr(node, kNetatalkAttr, bytes.data(), bytes.size());
    if (n <= 0)
        return Missing(n) ? 0 : -1;
    bytes.resize((size_t)n);
    DoubleLayout layout;
    if (ParseDoubleHeader((const UInt8 *)bytes.data(), bytes.size(), bytes.size(), &layout) != 0 ||
        !layout.finder.present || layout.finder.length < 32)
        return 0;
    *finderAt = layout.finder.offset;
    header->swap(bytes);
    return 1;
}

// A writer of a double file's fork (Samba) touches its file's own attributes and times as it
// closes the fork: the file counts as changed after the double file only past this.
const SInt64 kSettleNs = 100 * 1000 * 1000;

// True when `file` changed more than kSettleNs after `side`.
bool ChangedAfter(const Time &file, const Time &side)
{
    SInt64 f = file.sec * 1000000000 + file.nsec, d = side.sec * 1000000000 + side.nsec;
    return f > d + kSettleNs;
}

// Reads the node's double file (see ReadSidecarMetadata): files and folders have one.
bool ReadDouble(const Node &node, UInt8 finder[32], std::vector<MacAttribute> *attrs,
                DoubleLayout *layout = nullptr, Stat *doubleStat = nullptr)
{
    if (!node.st.isFile() && !node.st.isDir()) {
        errno = ENOENT;
        return false;
    }
    return ReadSidecarMetadata(node.dir, node.leaf, node.st, finder, attrs, layout, doubleStat);
}

} // namespace

size_t EncodePacked(const PackedMeta &meta, UInt8 out[kPackedMax])
{
    size_t finder = 0;
    if (meta.fields & kPackFinder)
        for (finder = 32; finder > 0 && meta.finder[finder - 1] == 0; finder--) {
        }
    UInt8 fields = (UInt8)(meta.fields & (kPackCreate | kPackBackup));
    if (finder > 0)
        fields |= kPackFinder;
    out[0] = 1;
    out[1] = fields;
    out[2] = (UInt8)finder;
    out[3] = 0;
    size_t at = 4;
    if (fields & kPackCreate) {
        memcpy(out + at, meta.create, 8);
        at += 8;
    }
    if (fields & kPackBackup) {
        memcpy(out + at, meta.backup, 8);
        at += 8;
    }
    memcpy(out + at, meta.finder, finder);
    return at + finder;
}

bool DecodePacked(const UInt8 *bytes, size_t size, PackedMeta *meta)
{
    *meta = PackedMeta();
    if (size < 4 || bytes[0] != 1 || bytes[3] != 0 ||
        (bytes[1] & ~(kPackCreate | kPackBackup | kPackFinder)) != 0)
        return false;
    UInt8 fields = bytes[1];
    size_t finder = bytes[2];
    if ((fields & kPackFinder) ? finder < 1 || finder > 32 : finder != 0)
        return false;
    size_t at = 4, want = 4 + ((fields & kPackCreate) ? 8 : 0) + ((fields & kPackBackup) ? 8 : 0);
    if (size != want + finder)
        return false;
    if (fields & kPackCreate) {
        memcpy(meta->create, bytes + at, 8);
        at += 8;
    }
    if (fields & kPackBackup) {
        memcpy(meta->backup, bytes + at, 8);
        at += 8;
    }
    memcpy(meta->finder, bytes + at, finder);
    meta->fields = fields;
    return true;
}

bool OwnMeta::Load()
{
    if (state == 0) {
        state = 1;
        if (present >= 0 && (present & kHasPacked) == 0)
            return true;
        UInt8 bytes[kPackedMax + 4];
        ssize_t n = GetAttr(node, kPackedAttr, bytes, sizeof bytes);
        if (n >= 0)
            DecodePacked(bytes, (size_t)n, &packed); // one it cannot read holds nothing
        else if (Unreadable(errno))
            refused = true;
        else if (!Missing(n)) {
            state = -1;
            err = errno;
        }
    }
    errno = err;
    return state == 1;
}

namespace
{

struct Piece {
    int bit;          // kPack*
    size_t size;      // its bytes
    const char *name; // its attribute of earlier versions
    int listed;       // kHas* of that attribute
};

const Piece *PieceOf(int bit)
{
    static const Piece kPieces[] = {{kPackCreate, 8, kCreateDateAttr, kHasCreate},
                                    {kPackBackup, 8, kBackupDateAttr, kHasBackup},
                                    {kPackFinder, 32, kFinderInfoAttr, kHasFinder}};
    for (const Piece &p : kPieces)
        if (p.bit == bit)
            return &p;
    return nullptr;
}

UInt8 *PackedBytes(PackedMeta &meta, int bit)
{
    return bit == kPackCreate ? meta.create : bit == kPackBackup ? meta.backup : meta.finder;
}

} // namespace

int ReadOwnPiece(OwnMeta &own, int bit, UInt8 *raw)
{
    const Piece *piece = PieceOf(bit);
    memset(raw, 0, piece->size);
    if (!own.Load())
        return -1;
    if (own.packed.fields & bit) {
        memcpy(raw, PackedBytes(own.packed, bit), piece->size);
        return 1;
    }
    if (own.present >= 0 && (own.present & piece->listed) == 0)
        return 0;
    ssize_t n = GetAttr(own.node, piece->name, raw, piece->size);
    if (n == (ssize_t)piece->size)
        return 1;
    memset(raw, 0, piece->size);
    return n >= 0 || Missing(n) || Unreadable(errno) ? 0 : -1;
}

int ListMetaAttrs(const Node &node)
{
    char names[4096];
    ssize_t n = ListAttrs(node, names, sizeof names);
    if (n < 0)
        return -1;
    static const struct {
        const char *name;
        int bit;
    } kKnown[] = {{kCreateDateAttr, kHasCreate}, {kBackupDateAttr, kHasBackup},
                  {kFinderInfoAttr, kHasFinder}, {kAfpInfoAttr, kHasAfpInfo},
                  {kNetatalkAttr, kHasNetatalk}, {kResourceForkAttr, kHasRsrc},
                  {kLockedAttr, kHasLocked},     {kPackedAttr, kHasPacked}};
    int present = 0;
    for (ssize_t at = 0; at < n;) {
        const char *name = names + at;
        for (const auto &known : kKnown)
            if (strcmp(name, known.name) == 0)
                present |= known.bit;
        at += (ssize_t)strlen(name) + 1;
    }
    return present;
}

bool DoubleFilesWanted()
{
    const char *value = xp::Setting(xp::kSettingDoubleFiles);
    return value != nullptr && strcmp(value, "1") == 0;
}

bool ReadFinderInfoRaw(const Node &node, UInt8 raw[32], int present)
{
    if (present < 0)
        present = ListMetaAttrs(node);
    OwnMeta own(node, present);
    return ReadFinderInfoRaw(node, raw, own);
}

bool ReadFinderInfoRaw(const Node &node, UInt8 raw[32], OwnMeta &own)
{
    memset(raw, 0, 32);
    int present = own.present;
    auto has = [present](int bit) { return present < 0 || (present & bit) != 0; };
    std::string record;
    UInt32 at = 0;
    int found = has(kHasAfpInfo) ? ReadAfpInfo(node, &record) : 0;
    if (found > 0) {
        memcpy(raw, record.data() + kAfpFinderOffset, 32);
        return true;
    }
    if (found < 0 && !Unreadable(errno))
        return false;
    found = has(kHasNetatalk) ? ReadNetatalk(node, &record, &at) : 0;
    if (found > 0) {
        memcpy(raw, record.data() + at, 32);
        return true;
    }
    if (found < 0 && !Unreadable(errno))
        return false;
    found = ReadOwnPiece(own, kPackFinder, raw);
    if (found != 0)
        return found > 0;
    if (!ReadDouble(node, raw, nullptr)) {
        memset(raw, 0, 32);
        return DoubleAbsent(errno);
    }
    return true;
}

int WriteFinderInfoRaw(const Node &node, const UInt8 raw[32], bool madeNow, bool noDouble,
                       int present)
{
    MetaChange change;
    change.finder = raw;
    return WriteOwnMeta(node, change, madeNow, noDouble, present);
}

int WriteOwnMeta(const Node &node, const MetaChange &change, bool madeNow, bool noDouble,
                 int present, OwnMeta *read)
{
    if (madeNow)
        present = 0; // a new object holds nothing anywhere
    auto may = [&present](int bit) { return present < 0 || (present & bit) != 0; };
    const UInt8 *raw = change.finder;
    bool doubles = raw != nullptr && DoubleFilesWanted() && (node.st.isFile() || node.st.isDir()) &&
                   !node.root;
    // Samba's and netatalk's places first: they are read before the layer's own, so a failure
    // there changes nothing that is read.
    if (raw != nullptr && !madeNow) {
        std::string record;
        UInt32 at = 0;
        int found = may(kHasAfpInfo) ? ReadAfpInfo(node, &record) : 0;
        if (found < 0)
            return errno;
        if (found > 0) {
            memcpy(&record[kAfpFinderOffset], raw, 32);
            if (SetAttr(node, kAfpInfoAttr, record.data(), record.size(), XATTR_REPLACE) != 0)
                return errno;
        }
        found = may(kHasNetatalk) ? ReadNetatalk(node, &record, &at) : 0;
        if (found < 0)
            return errno;
        if (found > 0) {
            memcpy(&record[at], raw, 32);
            if (SetAttr(node, kNetatalkAttr, record.data(), record.size(), XATTR_REPLACE) != 0)
                return errno;
        }
    }
    if (doubles) {
        int err = SetSidecarFinderInfo(node.dir, node.leaf, node.st, raw, !AllZero(raw, 32),
                                       node.st.mode);
        if (err == EAGAIN)
            doubles = false; // the name holds an item of its own: the attribute keeps it
        else if (err != 0)
            return err;
    }
    // The packed value as it is, then each piece where it is held now.
    OwnMeta mine(node, present);
    OwnMeta &own = read != nullptr && read->present == present ? *read : mine;
    if (!own.Load())
        return errno;
    if (own.refused) {
        // Not the caller's to read: a value that is there cannot be rewritten whole, and the
        // listing says where each piece is.
        present = ListMetaAttrs(node);
        if (present < 0)
            return errno;
        if (present & kHasPacked)
            return EACCES;
    }
    PackedMeta next = own.packed;
    static const UInt8 kNone[32] = {};
    const struct {
        int bit;
        const UInt8 *value;
    } given[] = {{kPackFinder, doubles ? kNone : raw},
                 {kPackCreate, change.create},
                 {kPackBackup, change.backup}};
    for (const auto &g : given) {
        if (g.value == nullptr)
            continue;
        const Piece *piece = PieceOf(g.bit);
        bool none = AllZero(g.value, piece->size);
        // Held under its earlier name? Where the packed value holds it too (that counts first),
        // the earlier name matters only as the piece goes: its older value must not show then.
        bool packed = (next.fields & g.bit) != 0;
        bool earlier = (!packed || none) && may(piece->listed);
        if (earlier && present < 0) {
            ssize_t n = GetAttr(node, piece->name, nullptr, 0);
            if (n < 0 && !Missing(n) && !Unreadable(errno))
                return errno;
            earlier = n >= 0;
        }
        if (earlier) {
            int rc = none ? RemoveAttr(node, piece->name)
                          : SetAttr(node, piece->name, g.value, piece->size, 0);
            if (rc != 0 && !(none && errno == ENODATA))
                return errno;
            if (!packed)
                continue;
        }
        if (none)
            next.fields &= (UInt8)~g.bit;
        else
            next.fields |= (UInt8)g.bit;
        memcpy(PackedBytes(next, g.bit), none ? kNone : g.value, piece->size);
    }
    UInt8 was[kPackedMax], now[kPackedMax];
    size_t wasSize = own.packed.fields != 0 ? EncodePacked(own.packed, was) : 0;
    size_t nowSize = next.fields != 0 ? EncodePacked(next, now) : 0;
    if (nowSize != wasSize || memcmp(was, now, nowSize) != 0) {
        // Whole, in one call: the value is never seen half written.
        int rc = nowSize == 0 ? RemoveAttr(node, kPackedAttr)
                              : SetAttr(node, kPackedAttr, now, nowSize, 0);
        if (rc != 0 && !(nowSize == 0 && errno == ENODATA))
            return errno;
    }
    // A double file keeps the same for its other readers (a file made just now has none).
    if (raw != nullptr && !doubles && !madeNow && !noDouble &&
        (node.st.isFile() || node.st.isDir()))
        return SetSidecarFinderInfo(node.dir, node.leaf, node.st, raw);
    return 0;
}

void ReadMacAttributes(const Node &node, std::vector<MacAttribute> *attrs)
{
    attrs->clear();
    ReadDouble(node, nullptr, attrs);
}

void ReadDoubleView(const Node &node, DoubleView *view)
{
    view->attrs.clear();
    view->found = ReadDouble(node, nullptr, &view->attrs, &view->layout, &view->st);
    view->err = view->found || DoubleAbsent(errno) ? 0 : errno;
}

int DoubleForkAge(const Node &node, UInt64 *size)
{
    DoubleView view;
    ReadDoubleView(node, &view);
    return DoubleForkAge(node, view, size);
}

int DoubleForkAge(const Node &node, const DoubleView &view, UInt64 *size)
{
    if (!view.found || !view.layout.rsrc.present || view.layout.rsrc.length == 0)
        return 0;
    *size = view.layout.rsrc.length;
    // The file's change time moves with every write of its attribute.
    Stat file;
    const Stat *now = &node.st;
    if (node.st.listed) {
        if (!StatAt(node.dir, node.leaf.c_str(), &file))
            return 1;
        now = &file;
    }
    return ChangedAfter(now->ctime, view.st.ctime) ? 1 : 2;
}

std::string DescribeMetadata(const Node &node)
{
    std::string out;
    if (node.st.isLink())
        return "finderInfo: made up for a link ('slnk'/'rhap')\nresourceFork: none\n";
    int present = ListMetaAttrs(node);
    auto has = [present](int bit) { return present < 0 || (present & bit) != 0; };
    std::string record;
    UInt32 at = 0;
    UInt8 raw[32];
    DoubleLayout layout;
    std::vector<MacAttribute> attrs;
    bool side = (node.st.isFile() || node.st.isDir()) &&
                ReadSidecarMetadata(node.dir, node.leaf, node.st, raw, &attrs, &layout);
    const std::string doubleName = "double file " + SidecarName(node.leaf);
    OwnMeta own(node, present);
    own.Load();
    const PackedMeta &packed = own.packed;
    out += "finderInfo: ";
    if (has(kHasAfpInfo) && ReadAfpInfo(node, &record) > 0)
        out += std::string("attribute ") + kAfpInfoAttr + "\n";
    else if (has(kHasNetatalk) && ReadNetatalk(node, &record, &at) > 0)
        out += std::string("attribute ") + kNetatalkAttr + "\n";
    else if (packed.fields & kPackFinder)
        out += std::string("attribute ") + kPackedAttr + "\n";
    else if (has(kHasFinder) && GetAttr(node, kFinderInfoAttr, raw, 32) == 32)
        out += std::string("attribute ") + kFinderInfoAttr + "\n";
    else if (side && layout.finder.present && layout.finder.length >= 32)
        out += doubleName + ", entry 9\n";
    else
        out += "none\n";
    out += "resourceFork: ";
    ssize_t n =
        node.st.isFile() && has(kHasRsrc) ? GetAttr(node, kResourceForkAttr, nullptr, 0) : -1;
    UInt64 kept = 0;
    int age = n >= 0 ? DoubleForkAge(node, &kept) : 0;
    if (n >= 0 && age != 2)
        out +=
            std::string("attribute ") + kResourceForkAttr + " (" + std::to_string(n) + " bytes)\n";
    else if (node.st.isFile() && side && layout.rsrc.present)
        out += doubleName + ", entry 2 (" + std::to_string(layout.rsrc.length) + " bytes)\n";
    else
        out += "none\n";
    out += "attributes: ";
    if (!attrs.empty())
        out += doubleName + ", attribute block (" + std::to_string(attrs.size()) + ")\n";
    else
        out += "none\n";
    out += std::string("createDate: ") +
           ((packed.fields & kPackCreate) ? std::string("attribute ") + kPackedAttr
            : has(kHasCreate) && GetAttr(node, kCreateDateAttr, nullptr, 0) == 8
                ? std::string("attribute ") + kCreateDateAttr
                : std::string(node.st.hasBtime ? "birth time" : "modification time")) +
           "\n";
    out += std::string("backupDate: ") +
           ((packed.fields & kPackBackup) ? std::string("attribute ") + kPackedAttr
            : has(kHasBackup) && GetAttr(node, kBackupDateAttr, nullptr, 0) == 8
                ? std::string("attribute ") + kBackupDateAttr
                : std::string("none")) +
           "\n";
    out += std::string("locked: ") +
           (has(kHasLocked) && GetAttr(node, kLockedAttr, nullptr, 0) >= 0
                ? std::string("attribute ") + kLockedAttr
                : std::string("no")) +
           "\n";
    return out;
}

} // namespace fm
