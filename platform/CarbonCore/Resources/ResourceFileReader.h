// Inside the layer only: the standard resource-file format read from bytes in memory.
//
// Layout (all numbers big-endian): a 16-byte header (offset and length of the data, then of the
// map); the data, where each resource is a 32-bit length followed by its bytes; the map, which
// repeats the header, keeps 8 bytes for the Resource Manager, 2 bytes of attributes, then the
// offsets (from the map's start) of the type list and of the name list. The type list is a count
// minus one, then per type its code, its count minus one and the offset (from the type list's
// start) of its reference list; each reference is 12 bytes: id, name offset (from the name list's
// start, -1 when unnamed), attributes, a 24-bit offset into the data, 4 reserved bytes. Names are
// Pascal strings.
#ifndef XCOD_RESOURCEFILEREADER_H
#define XCOD_RESOURCEFILEREADER_H

#include <CarbonCore/MacTypes.h>

#include <string>
#include <vector>

namespace xcod::resources
{

struct Entry {
    ResType type;
    ResID id;
    UInt8 attributes;
    bool named;
    std::string name;  // bytes of the Pascal string
    UInt32 dataStart;  // offset of the resource's bytes in the file
    UInt32 dataLength; // their count
};

// Checks the whole map and every resource's data against the file's size and fills `entries` in
// map order. noErr, eofErr (the file is shorter than its header or the header's ranges), or
// mapReadErr (the map contradicts itself or points outside the map or the data).
OSErr ReadMap(const std::vector<UInt8> &file, std::vector<Entry> &entries);

} // namespace xcod::resources

#endif
