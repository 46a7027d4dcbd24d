// Where the layer keeps each piece of an object's Mac metadata on Linux (for tools and tests that
// show or check it): Finder information, resource fork, the attributes a double file carries,
// creation and backup dates, the locked flag.
#ifndef XCOD_METADATA_H
#define XCOD_METADATA_H

#include <CarbonCore/Files.h>

#include <stddef.h>

XCOD_EXTERN_C_BEGIN

// One "name: place" line for each piece, into `out` (NUL-terminated, cut to `size`); the length
// of the whole text, or -1 when the reference does not resolve.
XCOD_API long XcodMetadataPlaces(const FSRef *ref, char *out, size_t size);

XCOD_EXTERN_C_END

#endif
