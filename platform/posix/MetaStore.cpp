// The metadata store: the readers of the places other than the layer's own where macOS, Samba and
// netatalk keep Finder information (a double file's entry 9, Samba's AFP_AfpInfo stream kept in an
// attribute, netatalk's metadata attribute), the order in which they count, the writes that keep
// them in step, and the rule between two places holding a resource fork.
#include "MetaStore.h"

#include <posix/PosixInternal.h>

#include <cerrno>
#include <cstring>
#include <sys/xattr.h>

namespace fm
{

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
                  {kLockedAttr, kHasLocked}};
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
    memset(raw, 0, 32);
    if (present < 0)
        present = ListMetaAttrs(node);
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
    if (has(kHasFinder)) {
        ssize_t n = GetAttr(node, kFinderInfoAttr, raw, 32);
        if (n == 32)
            return true;
        if (n < 0 && !Missing(n) && !Unreadable(errno))
            return false;
    }
    memset(raw, 0, 32);
    if (!ReadDouble(node, raw, nullptr)) {
        memset(raw, 0, 32);
        return DoubleAbsent(errno);
    }
    return true;
}

int WriteFinderInfoRaw(const Node &node, const UInt8 raw[32], bool madeNow, bool noDouble,
                       int present)
{
    bool empty = AllZero(raw, 32);
    bool doubles = DoubleFilesWanted() && (node.st.isFile() || node.st.isDir()) && !node.root;
    // Samba's and netatalk's places first: they are read before the layer's own, so a failure
    // there changes nothing that is read.
    if (!madeNow) {
        std::string record;
        UInt32 at = 0;
        int found = present < 0 || (present & kHasAfpInfo) != 0 ? ReadAfpInfo(node, &record) : 0;
        if (found < 0)
            return errno;
        if (found > 0) {
            memcpy(&record[kAfpFinderOffset], raw, 32);
            if (SetAttr(node, kAfpInfoAttr, record.data(), record.size(), XATTR_REPLACE) != 0)
                return errno;
        }
        found = present < 0 || (present & kHasNetatalk) != 0 ? ReadNetatalk(node, &record, &at) : 0;
        if (found < 0)
            return errno;
        if (found > 0) {
            memcpy(&record[at], raw, 32);
            if (SetAttr(node, kNetatalkAttr, record.data(), record.size(), XATTR_REPLACE) != 0)
                return errno;
        }
    }
    if (doubles) {
        int err = SetSidecarFinderInfo(node.dir, node.leaf, node.st, raw, !empty, node.st.mode);
        if (err == EAGAIN)
            doubles = false; // the name holds an item of its own: the attribute keeps it
        else if (err != 0)
            return err;
    }
    if (doubles) {
        if (!madeNow && (present < 0 || (present & kHasFinder) != 0) &&
            RemoveAttr(node, kFinderInfoAttr) != 0 && errno != ENODATA)
            return errno;
        return 0;
    }
    if (empty) {
        if (!madeNow && (present < 0 || (present & kHasFinder) != 0) &&
            RemoveAttr(node, kFinderInfoAttr) != 0 && errno != ENODATA)
            return errno;
    } else if (SetAttr(node, kFinderInfoAttr, raw, 32, 0) != 0) {
        return errno;
    }
    // A double file keeps the same for its other readers (a file made just now has none).
    if (!madeNow && !noDouble && (node.st.isFile() || node.st.isDir()))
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
    out += "finderInfo: ";
    if (has(kHasAfpInfo) && ReadAfpInfo(node, &record) > 0)
        out += std::string("attribute ") + kAfpInfoAttr + "\n";
    else if (has(kHasNetatalk) && ReadNetatalk(node, &record, &at) > 0)
        out += std::string("attribute ") + kNetatalkAttr + "\n";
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
           (has(kHasCreate) && GetAttr(node, kCreateDateAttr, nullptr, 0) == 8
                ? std::string("attribute ") + kCreateDateAttr
                : std::string(node.st.hasBtime ? "birth time" : "modification time")) +
           "\n";
    out += std::string("backupDate: ") +
           (has(kHasBackup) && GetAttr(node, kBackupDateAttr, nullptr, 0) == 8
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
