// Installer settings: from the host's installerSpec up to the installer folder, the language
// folders below it, the settings file paths, and the property-list loader.
#include "ZI_InstallerSettings.h"
#include "ZI_Paths.h"

#include <string.h>

// Finds and loads the installer's property lists. GetPropertyListForSetting takes a selector, has
// z_CreateFileListPath turn it into a path, and passes that path to z_GetPropertyList for parsing.
// Each path starts from the installer folder, which is reached by climbing from the host's
// installerSpec. The localized text also depends on the block's language code and falls back to
// English. The path functions write into a buffer that the caller supplies and must size as a path
// buffer.
enum { kLibraryError = -100 };
enum { kInstallerFolderDepth = 4 }; // executable -> MacOS -> Contents -> .app -> installer folder

#define kTextFilePath "/InstallerTxt/txt.plist"
#define kEnglishFolder "/English"

// Language folders by the host's language code (classic Mac OS numbering, compared unsigned).
// Codes without an entry, and every code above 33, take the English folder.
static const char *const kLanguageFolderByCode[] = {
    "/English",             // 0
    "/francais",            // 1
    "/deutsch",             // 2
    "/italiano",            // 3
    "/dutch",               // 4
    "/swedish",             // 5
    "/espanol",             // 6
    "/danish",              // 7
    "/polish",              // 8 (so the installer has it; 25 is not mapped)
    "/norwegian",           // 9
    NULL,                   // 10
    "/Japanese",            // 11
    NULL,                   // 12
    "/finnish",             // 13
    NULL,                   // 14
    NULL,                   // 15
    NULL,                   // 16
    NULL,                   // 17
    NULL,                   // 18
    "/traditional_chinese", // 19
    NULL,                   // 20
    NULL,                   // 21
    NULL,                   // 22
    "/korean",              // 23
    NULL,                   // 24
    NULL,                   // 25
    NULL,                   // 26
    NULL,                   // 27
    NULL,                   // 28
    NULL,                   // 29
    NULL,                   // 30
    NULL,                   // 31
    NULL,                   // 32
    "/simplified_chinese",  // 33
};

// Language folders in the order in which they are visited.
static const char *const kLanguageFolderByIndex[kLanguageDirCount] = {
    "/Japanese",
    "/English",
    "/francais",
    "/italiano",
    "/deutsch",
    "/espanol",
    "/simplified_chinese",
    "/korean",
    "/traditional_chinese",
    "/dutch",
    "/swedish",
    "/danish",
    "/polish",
    "/norwegian",
    "/finnish",
};

static const char *z_LanguageFolderForCode(UInt32 languageCode)
{
    const UInt32 count = sizeof kLanguageFolderByCode / sizeof kLanguageFolderByCode[0];
    // The bound has to be tested before the table is read. Code 11 gives "/Japanese", 12 has a
    // null entry and gives "/English", and 34 is past the end and gives "/English" too.
    if (languageCode < count && kLanguageFolderByCode[languageCode] != NULL)
        return kLanguageFolderByCode[languageCode];
    return kEnglishFolder;
}

OSStatus GetInstallerParentDirRef(const FSSpec *spec, FSRef *folderOut)
{
    FSRef current;
    if (spec == NULL || folderOut == NULL)
        return kLibraryError;
    OSStatus err = FSpMakeFSRef(spec, &current);
    if (err != noErr)
        return err;
    for (int level = 0; level < kInstallerFolderDepth; ++level) {
        // Asks for no information but the parent's reference, which overwrites current, so each
        // round climbs one level. From "/Disc/Setup.app/Contents/MacOS/Setup" the rounds reach
        // MacOS, Contents, Setup.app and finally "/Disc".
        err = FSGetCatalogInfo(&current, kFSCatInfoNone, NULL, NULL, NULL, &current);
        if (err != noErr)
            return err;
    }
    *folderOut = current;
    return noErr;
}

OSStatus GetInstallerParentDirPath(XCodParamBlock *paramBlock, char *path)
{
    FSRef folder;
    if (paramBlock == NULL || path == NULL)
        return kLibraryError;
    OSStatus err = GetInstallerParentDirRef(&paramBlock->installerSpec, &folder);
    if (err != noErr)
        return err;
    return FSRefMakePath(&folder, (UInt8 *)path, kZIPathBufferSize);
}

void AddLanguageDir(char *path, UInt32 index)
{
    // The index is unsigned, so this one comparison also turns away a negative number passed by a
    // caller.
    if (path == NULL || index >= kLanguageDirCount)
        return;
    (void)ZI_AppendPath(path, kLanguageFolderByIndex[index]);
}

OSStatus z_GetLanguageFilePath(XCodParamBlock *paramBlock, char *path)
{
    FSRef textFile;
    if (paramBlock == NULL || path == NULL)
        return kLibraryError;

    (void)ZI_AppendPath(path, z_LanguageFolderForCode(paramBlock->languageCode));
    (void)ZI_AppendPath(path, kTextFilePath);
    // Making a reference succeeds only for an existing object, so this serves as the existence
    // test.
    if (FSPathMakeRef((const UInt8 *)path, &textFile, NULL) == noErr)
        return noErr;

    // Whatever kept the language's file from being found, the English one is taken instead.
    memset(path, 0, kZIPathBufferSize);
    // The folder path is built afresh because the language folder and file name were already
    // appended to the buffer. With code 3, "/Disc/italiano/InstallerTxt/txt.plist" gives way to
    // "/Disc/English/InstallerTxt/txt.plist".
    OSStatus err = GetInstallerParentDirPath(paramBlock, path);
    if (err != noErr)
        return err;
    (void)ZI_AppendPath(path, kEnglishFolder);
    (void)ZI_AppendPath(path, kTextFilePath);
    return noErr;
}

OSStatus z_CreateFileListPath(XCodParamBlock *paramBlock, UInt32 selector, char *path)
{
    if (paramBlock == NULL || path == NULL)
        return kLibraryError;
    // Must come before the switch, as each case only appends to the folder path, and
    // z_GetLanguageFilePath likewise expects it to be in the buffer.
    OSStatus err = GetInstallerParentDirPath(paramBlock, path);
    if (err != noErr)
        return err;

    switch (selector) {
    case kSettingInstallFilesList:
        (void)ZI_AppendPath(path, "/settings/InstallFilesList.plist");
        return noErr;
    case kSettingUninstallFilesList:
        (void)ZI_AppendPath(path, "/settings/UninstallFilesList.plist");
        return noErr;
    case kSettingSetVersionFilesList:
        (void)ZI_AppendPath(path, "/settings/SetVersionFilesList.plist");
        return noErr;
    case kSettingInstallerText:
        return z_GetLanguageFilePath(paramBlock, path);
    default:
        return kLibraryError;
    }
}

OSStatus z_GetPropertyList(const char *path, CFPropertyListRef *listOut)
{
    if (path == NULL || listOut == NULL)
        return kLibraryError;

    // These start as null because each step below runs only if the one before it succeeded, and
    // the clean-up releases just what was made.
    CFPropertyListRef list = NULL;
    CFURLRef url = NULL;
    CFDataRef data = NULL;
    SInt32 readError = 0;
    CFStringRef pathString = CFStringCreateWithCString(NULL, path, kCFStringEncodingUTF8);
    if (pathString != NULL)
        url = CFURLCreateWithFileSystemPath(NULL, pathString, kCFURLPOSIXPathStyle, false);
    if (url != NULL &&
        CFURLCreateDataAndPropertiesFromResource(NULL, url, &data, NULL, NULL, &readError) &&
        data != NULL) {
        // Yields null for data that is not a property list, and that null is stored in *listOut as
        // well.
        list = CFPropertyListCreateFromXMLData(NULL, data, kCFPropertyListImmutable, NULL);
        *listOut = list;
    }

    // The data, URL and string belong to this function and are released on success and failure
    // alike; the list is left to the caller.
    if (data != NULL)
        CFRelease(data);
    if (url != NULL)
        CFRelease(url);
    if (pathString != NULL)
        CFRelease(pathString);
    // One test covers a failed string, URL, read or parse, so the caller cannot tell them apart;
    // readError is not passed on.
    if (list == NULL)
        return kLibraryError;
    return noErr;
}

OSStatus GetPropertyListForSetting(XCodParamBlock *paramBlock, UInt32 selector,
                                   CFPropertyListRef *listOut)
{
    if (listOut == NULL)
        return kLibraryError;
    char *path = ZI_NewPathBuffer();
    if (path == NULL)
        return kLibraryError;
    OSStatus err = z_CreateFileListPath(paramBlock, selector, path);
    // A settings file that does not exist is first noticed here, since the paths of the three file
    // lists are built without checking the disk.
    if (err == noErr)
        err = z_GetPropertyList(path, listOut);
    ZI_DisposePathBuffer(path);
    return err;
}
