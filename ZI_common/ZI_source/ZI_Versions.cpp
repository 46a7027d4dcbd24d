// SetVersions (keys written into an installed property list, which is then marked again) and
// GetObjectSize (the bytes of a file or tree, links not followed, ".DS_Store" left out).
#include "ZI_Versions.h"
#include "ZI_FileUtils.h"
#include "ZI_InstallerSettings.h"
#include "ZI_Paths.h"
#include "ZI_Stamp.h"

#include <posix/XcodPosix.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

// Copies every key of newValues into dict.
static void z_MergeValues(CFMutableDictionaryRef dict, CFDictionaryRef newValues)
{
    CFIndex count = CFDictionaryGetCount(newValues);
    if (count <= 0)
        return;
    const void **keys = (const void **)calloc((size_t)count, sizeof(void *));
    if (keys == NULL)
        return;
    CFDictionaryGetKeysAndValues(newValues, keys, NULL);
    for (CFIndex i = 0; i < count; ++i) {
        const void *value = CFDictionaryGetValue(newValues, keys[i]);
        if (value != NULL)
            CFDictionarySetValue(dict, keys[i], value);
    }
    free(keys);
}

// Writes the XML form of list over the file the POSIX path names. 0 or -100.
static SInt32 z_WriteXMLPropertyList(const char *path, CFPropertyListRef list)
{
    SInt32 result = -100;
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(NULL, (const UInt8 *)path,
                                                           (CFIndex)strlen(path), false);
    CFDataRef data = CFPropertyListCreateXMLData(NULL, list);
    SInt32 urlError = 0;
    if (url != NULL && data != NULL &&
        CFURLWriteDataAndPropertiesToResource(url, data, NULL, &urlError))
        result = 0;
    if (data != NULL)
        CFRelease(data);
    if (url != NULL)
        CFRelease(url);
    return result;
}

// Loads the dictionary at path, merges newValues into a copy and writes it back. 0 or -100.
static SInt32 z_RewriteDictionary(const char *path, CFDictionaryRef newValues)
{
    CFPropertyListRef list = NULL;
    if (z_GetPropertyList(path, &list) != noErr || list == NULL)
        return -100;
    SInt32 result = -100;
    if (CFGetTypeID(list) == CFDictionaryGetTypeID()) {
        CFMutableDictionaryRef copy = CFDictionaryCreateMutableCopy(NULL, 0, (CFDictionaryRef)list);
        if (copy != NULL) {
            z_MergeValues(copy, newValues);
            result = z_WriteXMLPropertyList(path, copy);
            CFRelease(copy);
        }
    }
    CFRelease(list);
    return result;
}

SInt32 SetVersions(XCodParamBlock *paramBlock, CFStringRef plistPath, CFDictionaryRef newValues)
{
    FSRef file;

    if (plistPath == NULL || newValues == NULL)
        return -100;
    char *path = ZI_NewPathBuffer();
    if (path == NULL)
        return -100;
    SInt32 result = -100;
    if (CFStringGetCString(plistPath, path, kZIPathBufferSize, kCFStringEncodingUTF8)) {
        // A missing file, or one that is not the installer's, is left alone.
        result = 0;
        if (FSPathMakeRef((const UInt8 *)path, &file, NULL) == noErr &&
            z_CompCreateDate(paramBlock, &file) == 0) {
            // The file written is the one compared and marked: a symbolic link named is
            // followed to it, never replaced by a new file of its own.
            memset(path, 0, kZIPathBufferSize);
            result = FSRefMakePath(&file, (UInt8 *)path, kZIPathBufferSize) == noErr
                         ? z_RewriteDictionary(path, newValues)
                         : -100;
            if (result == 0)
                result = z_SetDateAndPermission(paramBlock, &file);
        }
    }
    ZI_DisposePathBuffer(path);
    return result;
}

SInt32 GetObjectSize(const char *path)
{
    struct stat st;
    FSRef folder;
    FSRef **items = NULL;
    ItemCount count = 0;
    Boolean changed = false;

    if (path == NULL || XPLstat(path, &st) != 0)
        return 0;
    if (!S_ISDIR(st.st_mode))
        return z_IsDSStore(path) ? 0 : (SInt32)(UInt32)st.st_size;

    if (FSPathMakeRef((const UInt8 *)path, &folder, NULL) != noErr)
        return 0;
    char *itemPath = ZI_NewPathBuffer();
    if (itemPath == NULL)
        return 0;
    if (FSGetDirectoryItems(&folder, &items, &count, &changed) != noErr) {
        ZI_DisposePathBuffer(itemPath);
        return 0;
    }
    UInt32 sum = 0;
    for (ItemCount i = 0; i < count; ++i) {
        memset(itemPath, 0, kZIPathBufferSize);
        if (FSRefMakePath(&(*items)[i], (UInt8 *)itemPath, kZIPathBufferSize) == noErr)
            sum += (UInt32)GetObjectSize(itemPath);
    }
    DisposeHandle((Handle)items);
    ZI_DisposePathBuffer(itemPath);
    return (SInt32)sum;
}
