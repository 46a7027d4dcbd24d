// Fuzz target: the bytes as an XML property list (or whatever format they turn out to be), read,
// written in both formats and read back.
#include "fuzz_plist_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz_plist::Check(data, size);
}
