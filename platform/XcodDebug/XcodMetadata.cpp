// Where the layer keeps an object's Mac metadata, for tools and tests: the File Manager resolves
// the reference, the metadata store (posix/MetaStore.cpp) tells.
#include "XcodMetadata.h"

#include <CarbonCore/Files/FilesInternal.h>
#include <posix/MetaStore.h>

#include <cstring>
#include <string>

extern "C" long XcodMetadataPlaces(const FSRef *ref, char *out, size_t size)
{
    fm::Node node;
    if (ref == nullptr || fm::Resolve(ref, &node) != noErr)
        return -1;
    std::string text = fm::DescribeMetadata(node);
    if (out != nullptr && size > 0) {
        size_t n = text.size() < size - 1 ? text.size() : size - 1;
        memcpy(out, text.data(), n);
        out[n] = '\0';
    }
    return (long)text.size();
}
