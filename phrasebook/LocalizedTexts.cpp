// The localized installer texts: the text file's "EasyInstallText", "PackageText" (entries "1",
// "2", "3" with "Name" and "Description") and "UninstallText" written into the host's records.
//
// The packages are filled in order and the first gap ends the package step; only the description
// of package "2" may be missing without stopping package "3". A value of the wrong type counts as
// absent. The host's handles never receive bytes that a conversion did not produce, and nothing
// is copied past a handle's size.
#include "LocalizedTexts.h"

#include "ZI_InstallerSettings.h"

#include <Carbon/Carbon.h>

#include <stddef.h>
#include <string.h>

enum {
    kTextBufferSize = 2048,     // the working buffer; a text fits in 2,047 bytes plus its NUL
    kNameFieldSize = 64,        // Str63
    kDescriptionFieldSize = 256 // Str255
};

// The value under key if it has the wanted type, else null (borrowed).
static CFTypeRef z_ValueOfType(CFDictionaryRef dictionary, CFStringRef key, CFTypeID type)
{
    if (dictionary == NULL)
        return NULL;
    CFTypeRef value = CFDictionaryGetValue(dictionary, key);
    if (value == NULL || CFGetTypeID(value) != type)
        return NULL;
    return value;
}

static CFStringRef z_StringValue(CFDictionaryRef dictionary, CFStringRef key)
{
    return (CFStringRef)z_ValueOfType(dictionary, key, CFStringGetTypeID());
}

static CFDictionaryRef z_DictionaryValue(CFDictionaryRef dictionary, CFStringRef key)
{
    return (CFDictionaryRef)z_ValueOfType(dictionary, key, CFDictionaryGetTypeID());
}

// Converts text into a NUL-terminated string and makes the handle hold its bytes without the
// NUL. A text that does not convert or fit, or a handle that cannot be resized, leaves the
// handle as it was.
static void z_WriteTextHandle(Handle handle, CFStringRef text, CFStringEncoding encoding,
                              char *buffer)
{
    if (handle == NULL || text == NULL)
        return;
    if (!CFStringGetCString(text, buffer, kTextBufferSize, encoding))
        return;
    Size length = (Size)strlen(buffer);
    SetHandleSize(handle, length);
    if (MemError() != noErr || GetHandleSize(handle) != length)
        return;
    if (length > 0)
        memcpy(*handle, buffer, (size_t)length);
}

// Converts text into a Pascal string of a fieldSize-byte field and writes the whole field at
// offset into the package table. False when the text is absent, does not convert or fit, or the
// table is too small for the field.
static Boolean z_WritePascalField(Handle table, Size offset, CFStringRef text, Size fieldSize,
                                  CFStringEncoding encoding, char *buffer)
{
    if (text == NULL)
        return false;
    // The first byte is cleared as every conversion requires; the rest too, so that the field
    // written whole carries no bytes of an earlier conversion.
    memset(buffer, 0, (size_t)fieldSize);
    if (!CFStringGetPascalString(text, (StringPtr)buffer, fieldSize, encoding))
        return false;
    if (table == NULL || *table == NULL || GetHandleSize(table) < offset + fieldSize)
        return false;
    memcpy(*table + offset, buffer, (size_t)fieldSize);
    return true;
}

static void z_WritePackageTexts(Handle table, CFDictionaryRef packages, CFStringEncoding encoding,
                                char *buffer)
{
    const CFStringRef packageKeys[kXCodPackageTextCount] = {CFSTR("1"), CFSTR("2"), CFSTR("3")};
    const Size nameOffset = (Size)offsetof(XCodPackageText, name);
    const Size descriptionOffset = (Size)offsetof(XCodPackageText, description);

    for (int package = 0; package < kXCodPackageTextCount; ++package) {
        CFDictionaryRef entry = z_DictionaryValue(packages, packageKeys[package]);
        if (entry == NULL)
            return;

        Size entryOffset = (Size)package * kXCodPackageTextSize;
        if (!z_WritePascalField(table, entryOffset + nameOffset,
                                z_StringValue(entry, CFSTR("Name")), kNameFieldSize, encoding,
                                buffer))
            return;
        if (!z_WritePascalField(table, entryOffset + descriptionOffset,
                                z_StringValue(entry, CFSTR("Description")), kDescriptionFieldSize,
                                encoding, buffer)) {
            if (package == 1) // package "2" may go without its description
                continue;
            return;
        }
    }
}

void WriteLocalizedTexts(XCodParamBlock *paramBlock)
{
    char buffer[kTextBufferSize] = {0};
    CFPropertyListRef list = NULL;

    if (paramBlock == NULL || paramBlock->subMessage == kXCodSubMessageNoWork)
        return;
    if (GetPropertyListForSetting(paramBlock, kSettingInstallerText, &list) != noErr ||
        list == NULL)
        return;

    if (CFGetTypeID(list) == CFDictionaryGetTypeID()) {
        CFDictionaryRef texts = (CFDictionaryRef)list;
        CFStringEncoding systemEncoding = CFStringGetSystemEncoding();

        z_WriteTextHandle(paramBlock->easyInstallText,
                          z_StringValue(texts, CFSTR("EasyInstallText")), systemEncoding, buffer);
        CFDictionaryRef packages = z_DictionaryValue(texts, CFSTR("PackageText"));
        if (packages != NULL)
            z_WritePackageTexts(paramBlock->packageTexts, packages, systemEncoding, buffer);
        z_WriteTextHandle(paramBlock->uninstallText, z_StringValue(texts, CFSTR("UninstallText")),
                          kCFStringEncodingUTF8, buffer);
    }

    CFRelease(list);
}
