// Fuzz target: the bytes after "bplist00" as a binary property list, read, written in both
// formats and read back.
#include "fuzz_plist_check.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> bytes(8 + size);
    std::memcpy(bytes.data(), "bplist00", 8);
    if (size > 0)
        std::memcpy(bytes.data() + 8, data, size);
    return fuzz_plist::Check(bytes.data(), bytes.size());
}
