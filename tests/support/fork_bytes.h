// Test support: the whole of a file's fork, read through the File Manager.
#ifndef XCOD_FORK_BYTES_H
#define XCOD_FORK_BYTES_H

#include <Carbon/Carbon.h>

#include <string>

namespace testkit
{

// The bytes of the fork of that name (the resource fork's, say), or "no fork" when it does not
// open.
std::string ForkBytes(const FSRef &ref, UniCharCount nameLength, const UniChar *name);

} // namespace testkit

#endif
