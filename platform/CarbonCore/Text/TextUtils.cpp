// C strings into Pascal strings, in place or not.
#include <CarbonCore/TextUtils.h>

#include <cstring>

void CopyCStringToPascal(const char *src, Str255 dst)
{
    if (dst == nullptr)
        return;
    size_t length = src != nullptr ? strnlen(src, 255) : 0;
    if (length > 0)
        memmove(dst + 1, src, length);
    dst[0] = static_cast<unsigned char>(length);
}
