// What the fuzz targets share: a scratch folder made once per process (and removed at exit) that
// holds the emulated startup volume, and the check that one input left nothing of the layer alive.
#ifndef XCOD_FUZZ_SUPPORT_H
#define XCOD_FUZZ_SUPPORT_H

#include "testkit.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz
{

// The process's scratch folder; XCOD_ROOT is its "root" folder and the login name is "tester".
inline const testkit::ScratchDir &Scratch()
{
    static testkit::ScratchDir scratch;
    static testkit::EnvSetting root("XCOD_ROOT", (scratch / "root").c_str());
    static testkit::EnvSetting login("XCOD_LOGIN", "tester");
    return scratch;
}

// Host path of a Mac path on the emulated volume.
inline std::string Host(const std::string &macPath)
{
    return Scratch() / ("root" + macPath);
}

// Aborts (a finding) when the live counts moved since `before`.
inline void ExpectNothingLeft(const testkit::LiveCounts &before, const char *what)
{
    std::string changed = before.Describe();
    if (!changed.empty()) {
        fprintf(stderr, "%s left objects alive: %s\n", what, changed.c_str());
        abort();
    }
}

} // namespace fuzz

#endif
