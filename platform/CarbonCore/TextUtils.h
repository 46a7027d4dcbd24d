// Text utilities of the Carbon core: C strings into Pascal strings.
#ifndef XCOD_TEXTUTILS_H
#define XCOD_TEXTUTILS_H

#include <CarbonCore/MacTypes.h>

XCOD_EXTERN_C_BEGIN

// Copies the C string into the Pascal string `dst`, cut to 255 bytes. `src` and `dst` may be the
// same buffer (the string is converted in place). A null `src` gives the empty string.
XCOD_API void CopyCStringToPascal(const char *src, Str255 dst);

XCOD_EXTERN_C_END

#endif
