// Writes resource files in the standard format (header, data, map with type list, reference lists
// and names), and the bytes of alert ('ALRT') and item list ('DITL') resources. Used by the build
// to make the host's alert file, and by tests to make resource files of their own.
#ifndef XCOD_RESOURCEFILEWRITER_H
#define XCOD_RESOURCEFILEWRITER_H

#include <cstdint>
#include <string>
#include <vector>

namespace rsrc
{

struct Resource {
    uint32_t type;
    int16_t id;
    std::string name; // empty: unnamed
    uint8_t attributes;
    std::string data;
};

inline void put16(std::string &out, uint32_t v)
{
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
}

inline void put24(std::string &out, uint32_t v)
{
    out += static_cast<char>((v >> 16) & 0xFF);
    put16(out, v);
}

inline void put32(std::string &out, uint32_t v)
{
    put16(out, v >> 16);
    put16(out, v);
}

constexpr uint32_t kDataOffset = 256; // the data starts after the header and its reserved bytes
constexpr uint32_t kTypeListOffset = 28;

// The file's bytes: resources grouped by type in the order each type first appears.
inline std::string WriteResourceFile(const std::vector<Resource> &resources)
{
    std::vector<uint32_t> types;
    for (const Resource &r : resources) {
        bool seen = false;
        for (uint32_t t : types)
            seen = seen || t == r.type;
        if (!seen)
            types.push_back(r.type);
    }

    std::string data;
    std::vector<uint32_t> dataAt(resources.size());
    for (size_t i = 0; i < resources.size(); ++i) {
        dataAt[i] = static_cast<uint32_t>(data.size());
        put32(data, static_cast<uint32_t>(resources[i].data.size()));
        data += resources[i].data;
    }

    std::string names;
    std::vector<uint32_t> nameAt(resources.size(), 0xFFFF);
    for (size_t i = 0; i < resources.size(); ++i) {
        if (resources[i].name.empty())
            continue;
        nameAt[i] = static_cast<uint32_t>(names.size());
        names += static_cast<char>(resources[i].name.size());
        names += resources[i].name;
    }

    // Type list: count - 1, the type entries, then each type's reference list.
    std::string typeList;
    put16(typeList, types.empty() ? 0xFFFF : static_cast<uint32_t>(types.size() - 1));
    std::string refLists;
    const uint32_t refListsStart = 2 + 8 * static_cast<uint32_t>(types.size());
    for (uint32_t t : types) {
        uint32_t count = 0;
        for (const Resource &r : resources)
            count += r.type == t;
        put32(typeList, t);
        put16(typeList, count - 1);
        put16(typeList, refListsStart + static_cast<uint32_t>(refLists.size()));
        for (size_t i = 0; i < resources.size(); ++i) {
            if (resources[i].type != t)
                continue;
            put16(refLists, static_cast<uint16_t>(resources[i].id));
            put16(refLists, nameAt[i]);
            refLists += static_cast<char>(resources[i].attributes);
            put24(refLists, dataAt[i]);
            put32(refLists, 0);
        }
    }
    typeList += refLists;

    const uint32_t mapOffset = kDataOffset + static_cast<uint32_t>(data.size());
    const uint32_t nameListOffset = kTypeListOffset + static_cast<uint32_t>(typeList.size());
    const uint32_t mapLength = nameListOffset + static_cast<uint32_t>(names.size());

    std::string header;
    put32(header, kDataOffset);
    put32(header, mapOffset);
    put32(header, static_cast<uint32_t>(data.size()));
    put32(header, mapLength);

    std::string map = header;
    put32(map, 0); // next map
    put16(map, 0); // file reference
    put16(map, 0); // attributes
    put16(map, kTypeListOffset);
    put16(map, nameListOffset);
    map += typeList;
    map += names;

    std::string file = header;
    file.resize(kDataOffset, '\0');
    return file + data + map;
}

// An 'ALRT': bounds, the item list's id, stages (0: item 1 is the default, no sound).
inline std::string AlertData(int16_t itemListID, uint16_t stages = 0)
{
    std::string out;
    put16(out, 40);  // top
    put16(out, 40);  // left
    put16(out, 160); // bottom
    put16(out, 400); // right
    put16(out, static_cast<uint16_t>(itemListID));
    put16(out, stages);
    return out;
}

struct Item {
    uint8_t type; // the Dialog Manager's item type (ctrlItem + btnCtrl = 4, statText = 8, ...)
    std::string text;
};

// A 'DITL': count - 1, then per item a reserved long, bounds, type, data length, data (even).
inline std::string ItemListData(const std::vector<Item> &items)
{
    std::string out;
    put16(out, items.empty() ? 0xFFFF : static_cast<uint32_t>(items.size() - 1));
    int16_t top = 10;
    for (const Item &item : items) {
        put32(out, 0);
        put16(out, static_cast<uint16_t>(top));
        put16(out, 10);
        put16(out, static_cast<uint16_t>(top + 20));
        put16(out, 300);
        top = static_cast<int16_t>(top + 30);
        out += static_cast<char>(item.type);
        out += static_cast<char>(item.text.size());
        out += item.text;
        if (item.text.size() & 1)
            out += '\0';
    }
    return out;
}

constexpr uint32_t kAlertType = 0x414C5254;    // 'ALRT'
constexpr uint32_t kItemListType = 0x4449544C; // 'DITL'

} // namespace rsrc

#endif
