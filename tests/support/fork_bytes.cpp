// Test support: the whole of a file's fork, read through the File Manager.
#include "fork_bytes.h"

namespace testkit
{

std::string ForkBytes(const FSRef &ref, UniCharCount nameLength, const UniChar *name)
{
    FSIORefNum fork;
    if (FSOpenFork(&ref, nameLength, name, fsRdPerm, &fork) != noErr)
        return "no fork";
    SInt64 size = 0;
    FSGetForkSize(fork, &size);
    std::string bytes((size_t)size, '\0');
    ByteCount got = 0;
    FSReadFork(fork, fsFromStart, 0, bytes.size(), bytes.data(), &got);
    FSCloseFork(fork);
    bytes.resize(got);
    return bytes;
}

} // namespace testkit
