// The metadata store: the one place that decides where an object's Finder information, its
// creation and backup dates, the attributes macOS packs in a double file and its resource fork are
// read from on Linux, in a fixed order, and where the layer writes them (its own extended
// attributes, or double files where the volume asks for them: XCOD_DOUBLE_FILES). Internal to the
// layer.
#ifndef XCOD_META_STORE_H
#define XCOD_META_STORE_H

#include "Sidecar.h"

#include <string>
#include <vector>

namespace fm
{

using xp::Node;

extern const char *const kPackedAttr; // the layer's small attributes in one value (below)
extern const char
    *const kFinderInfoAttr;             // the layer's own of earlier versions: 32 bytes as on disk
extern const char *const kAfpInfoAttr;  // Samba's AFP_AfpInfo stream (fruit:metadata = stream)
extern const char *const kNetatalkAttr; // netatalk's double-file header (fruit:metadata = netatalk)
extern const char *const kResourceForkAttr; // the layer's resource fork while it fits
extern const char *const kCreateDateAttr;   // the creation date of earlier versions, 8 bytes
extern const char *const kBackupDateAttr;   // the backup date of earlier versions, 8 bytes
extern const char *const kLockedAttr;       // present while the object is locked

// Which of the attributes the store reads an object has, from one listing of its names; -1 when
// the listing fails (then each is asked for on its own).
enum {
    kHasCreate = 1,
    kHasBackup = 2,
    kHasFinder = 4, // the layer's Finder information
    kHasRsrc = 8,
    kHasLocked = 16,
    kHasAfpInfo = 32,
    kHasNetatalk = 64,
    kHasPacked = 128,
    kHasAnyFinder = kHasFinder | kHasAfpInfo | kHasNetatalk | kHasPacked,
};
int ListMetaAttrs(const Node &node);

// The packed value (kPackedAttr): Finder information and the creation and backup dates in one
// attribute, small enough for ext4 to keep inside a 256-byte inode beside the locked flag.
// Layout 1: the version (1), the pieces held (kPack* bits), the length of the Finder information
// kept (its trailing zeros dropped, 1 to 32), 0; then the creation date and the backup date (8
// bytes each, as their attributes of earlier versions hold them) and the Finder information's
// bytes, each only when held. A layout change takes a new version; a value the layer cannot read
// holds nothing for it. A piece that is all zeros is not held.
enum { kPackCreate = 1, kPackBackup = 2, kPackFinder = 4 };
struct PackedMeta {
    UInt8 fields = 0;
    UInt8 create[8] = {}, backup[8] = {};
    UInt8 finder[32] = {};
};
const size_t kPackedMax = 52;
size_t EncodePacked(const PackedMeta &meta, UInt8 out[kPackedMax]);
bool DecodePacked(const UInt8 *bytes, size_t size, PackedMeta *meta);

// An object's own small attributes, for several questions: which attributes the listing shows
// (ListMetaAttrs's, or -1), and the packed value, read the first time it is needed.
struct OwnMeta {
    const Node &node;
    int present;
    int state = 0; // 0: not read yet; 1: read (`packed` holds what it holds); -1: the read failed
    int err = 0;
    bool refused = false; // the read was refused (no read access): it counts as holding nothing
    PackedMeta packed;
    OwnMeta(const Node &n, int p) : node(n), present(p) {}
    bool Load(); // false (errno set) when the value could not be read
};

// One piece of the layer's own (kPackCreate, kPackBackup: 8 bytes; kPackFinder: 32), from the
// packed value, else from its attribute of earlier versions. 1, 0 when neither holds it, -1
// (errno set) when a place could not be read.
int ReadOwnPiece(OwnMeta &own, int piece, UInt8 *raw);

// What a catalog write gives of those pieces (null: unchanged; zeros: none).
struct MetaChange {
    const UInt8 *finder = nullptr; // 32 bytes as on disk
    const UInt8 *create = nullptr;
    const UInt8 *backup = nullptr;
};
// Writes them, each once with its final value: a piece that its attribute of earlier versions
// holds (what rsync -X brought from a Mac, what earlier versions wrote) stays there, so one place
// holds it and a peer reading that name sees it; every other piece goes into the packed value,
// rewritten whole in one call (removed when it comes to hold nothing, never written empty). A
// piece cleared goes from both places. The Finder information also goes where WriteFinderInfoRaw
// says. `read`: the object's own pieces as already read with the same listing, or null. 0 or an
// errno (EACCES when the packed value is there but the caller may not read it).
int WriteOwnMeta(const Node &node, const MetaChange &change, bool madeNow, bool noDouble,
                 int present = -1, OwnMeta *read = nullptr);

// True when the volume keeps every resource fork and Finder information in double files
// (XCOD_DOUBLE_FILES=1), as macOS does on file systems without forks, so that Samba's Mac clients
// see them whole; otherwise in the layer's attributes (a fork too large for them in a double file).
bool DoubleFilesWanted();

// An object's Finder information, 32 bytes as on disk, from the first place that holds it:
//   1. Samba's AFP_AfpInfo stream, 2. netatalk's metadata attribute (what a Mac client wrote
//   through Samba last), 3. the layer's own (ReadOwnPiece), 4. the double file's entry 9;
// zeros when none does. `present`: the listing of ListMetaAttrs (or -1: it is made here). False
// (errno set) when a place could not be read: a failed read is no missing information.
bool ReadFinderInfoRaw(const Node &node, UInt8 raw[32], int present = -1);
bool ReadFinderInfoRaw(const Node &node, UInt8 raw[32], OwnMeta &own);
// Writes it: to the layer's own place (WriteOwnMeta; none for zeros), or with double files wanted
// to the double file (made where there is none and the information is not all zeros; the layer's
// own goes); each other place that holds some (Samba's, netatalk's, a double file's entry 9) gets
// the same, so that every reader sees one value. `madeNow`: the object was made by this call, so it
// has nothing elsewhere; `noDouble`: it is known to have no double file. 0 or an errno.
int WriteFinderInfoRaw(const Node &node, const UInt8 raw[32], bool madeNow, bool noDouble,
                       int present = -1);

// The attributes kept in the object's double file's attribute block (none without one).
void ReadMacAttributes(const Node &node, std::vector<MacAttribute> *attrs);

// What an item's double file holds, read once for several questions (`found`: it has a valid
// one; `err`: the errno of a read that failed, 0 when it was read or there is none).
struct DoubleView {
    bool found = false;
    int err = 0;
    DoubleLayout layout;
    Stat st;
    std::vector<MacAttribute> attrs;
};
void ReadDoubleView(const Node &node, DoubleView *view);

// A file whose resource fork is in the layer's attribute: whether its double file holds one too,
// written later than the attribute, which then counts: the file's change time not more than
// 100 ms past the double file's (a writer of the double file's fork touches the file as it
// closes it). 0: none there; 1: one there, older; 2: newer (its length in `size`).
int DoubleForkAge(const Node &node, UInt64 *size);
int DoubleForkAge(const Node &node, const DoubleView &view, UInt64 *size);

// Where each piece of the object's Mac metadata is kept now, one "name: place" line each (Finder
// information, resource fork, attributes, creation and backup dates, locked flag).
std::string DescribeMetadata(const Node &node);

} // namespace fm

#endif
