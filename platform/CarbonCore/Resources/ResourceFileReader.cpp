// The resource map reader: every offset and count is checked against the bytes at hand before it
// is used, in 64-bit arithmetic, so that no file can make the reader look outside it.
#include "ResourceFileReader.h"

#include <CarbonCore/MacErrors.h>

namespace xcod::resources
{

namespace
{

UInt32 be32(const UInt8 *p)
{
    return (UInt32(p[0]) << 24) | (UInt32(p[1]) << 16) | (UInt32(p[2]) << 8) | UInt32(p[3]);
}

UInt32 be24(const UInt8 *p)
{
    return (UInt32(p[0]) << 16) | (UInt32(p[1]) << 8) | UInt32(p[2]);
}

UInt16 be16(const UInt8 *p)
{
    return static_cast<UInt16>((p[0] << 8) | p[1]);
}

constexpr UInt64 kHeaderSize = 16;
constexpr UInt64 kMapFixedSize = 28; // header copy, next-map handle, file ref, attributes, offsets
constexpr UInt64 kTypeEntrySize = 8;
constexpr UInt64 kRefEntrySize = 12;

// "count minus one" fields: 0xFFFF stands for none.
UInt64 countOf(UInt16 minusOne)
{
    return minusOne == 0xFFFF ? 0 : UInt64(minusOne) + 1;
}

} // namespace

OSErr ReadMap(const std::vector<UInt8> &file, std::vector<Entry> &entries)
{
    entries.clear();
    const UInt64 size = file.size();
    if (size < kHeaderSize)
        return eofErr;
    const UInt8 *base = file.data();
    const UInt64 dataOffset = be32(base), mapOffset = be32(base + 4);
    const UInt64 dataLength = be32(base + 8), mapLength = be32(base + 12);
    if (dataOffset + dataLength > size || mapOffset + mapLength > size)
        return eofErr;
    if (dataOffset < kHeaderSize || mapOffset < kHeaderSize || mapLength < kMapFixedSize)
        return mapReadErr;

    const UInt8 *map = base + mapOffset;
    const UInt64 typeListOffset = be16(map + 24);
    const UInt64 nameListOffset = be16(map + 26);
    if (typeListOffset + 2 > mapLength || nameListOffset > mapLength)
        return mapReadErr;
    const UInt8 *typeList = map + typeListOffset;
    const UInt64 typeCount = countOf(be16(typeList));
    if (typeListOffset + 2 + typeCount * kTypeEntrySize > mapLength)
        return mapReadErr;

    for (UInt64 t = 0; t < typeCount; ++t) {
        const UInt8 *typeEntry = typeList + 2 + t * kTypeEntrySize;
        const ResType type = be32(typeEntry);
        // A type is listed with at least one resource: its count field is the count minus one.
        const UInt64 refCount = UInt64(be16(typeEntry + 4)) + 1;
        const UInt64 refListOffset = typeListOffset + be16(typeEntry + 6);
        if (refListOffset + refCount * kRefEntrySize > mapLength)
            return mapReadErr;
        for (UInt64 r = 0; r < refCount; ++r) {
            const UInt8 *ref = map + refListOffset + r * kRefEntrySize;
            Entry entry;
            entry.type = type;
            entry.id = static_cast<ResID>(be16(ref));
            const UInt16 nameOffset = be16(ref + 2);
            entry.attributes = ref[4];
            const UInt64 dataStart = be24(ref + 5);
            entry.named = nameOffset != 0xFFFF;
            if (entry.named) {
                const UInt64 at = nameListOffset + nameOffset;
                if (at + 1 > mapLength || at + 1 + map[at] > mapLength)
                    return mapReadErr;
                entry.name.assign(reinterpret_cast<const char *>(map + at + 1), map[at]);
            }
            if (dataStart + 4 > dataLength)
                return mapReadErr;
            const UInt64 length = be32(base + dataOffset + dataStart);
            if (dataStart + 4 + length > dataLength)
                return mapReadErr;
            entry.dataStart = static_cast<UInt32>(dataOffset + dataStart + 4);
            entry.dataLength = static_cast<UInt32>(length);
            entries.push_back(std::move(entry));
        }
    }
    return noErr;
}

} // namespace xcod::resources
