// The shared file list of the session's login items. The list lives in the current user's
// preferences domain "com.xcod.sharedfilelist.loginitems" under the key "Items": an array of
// dictionaries {"Path": Mac path}. A list object and an item object are small CF dictionaries
// that carry the list type or the item's path, so CFRelease, CFEqual and the live counts treat
// them as every other CF object. An insertion or removal reads, changes and writes the list within
// one update of the domain (XcodPreferencesBeginUpdate), so that changes made by other processes
// at the same moment are all kept.
#include <LaunchServices/LSSharedFileList.h>
#include <XcodDebug/XcodFail.h>

#include <string>
#include <vector>

namespace
{

const char kDomainName[] = "com.xcod.sharedfilelist.loginitems";
const char kItemsKeyName[] = "Items";
const char kPathKeyName[] = "Path";
const char kListMarkerName[] = "XcodSharedFileList";
const char kItemMarkerName[] = "XcodSharedFileListItem";

// Positions are addresses that no object can have.
const char gItemLastStorage = 0;
const char gItemBeforeFirstStorage = 0;
const LSSharedFileListItemRef gItemLast =
    (LSSharedFileListItemRef)(const_cast<char *>(&gItemLastStorage));
const LSSharedFileListItemRef gItemBeforeFirst =
    (LSSharedFileListItemRef)(const_cast<char *>(&gItemBeforeFirstStorage));

// The text of the login items list type.
const char kLoginItemsTypeName[] = "com.xcod.sharedfilelist.loginitems";

struct CFHolder {
    CFTypeRef object;
    explicit CFHolder(CFTypeRef o = nullptr) : object(o) {}
    ~CFHolder()
    {
        if (object != nullptr)
            CFRelease(object);
    }
    CFHolder(const CFHolder &) = delete;
    CFHolder &operator=(const CFHolder &) = delete;
};

CFStringRef CreateString(const char *text)
{
    return CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8);
}

bool StringText(CFTypeRef value, std::string &out)
{
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID())
        return false;
    CFStringRef s = static_cast<CFStringRef>(value);
    CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8);
    std::vector<char> buffer(static_cast<size_t>(size) + 1);
    if (!CFStringGetCString(s, buffer.data(), static_cast<CFIndex>(buffer.size()),
                            kCFStringEncodingUTF8))
        return false;
    out = buffer.data();
    return true;
}

// A dictionary {marker: text}; the list and item objects.
CFTypeRef CreateMarked(const char *marker, const std::string &text)
{
    CFHolder key(CreateString(marker));
    CFHolder value(CreateString(text.c_str()));
    if (key.object == nullptr || value.object == nullptr)
        return nullptr;
    const void *keys[] = {key.object};
    const void *values[] = {value.object};
    return CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                              &kCFTypeDictionaryValueCallBacks);
}

// The text under the marker of a list or item object; false when the object is not one.
bool MarkedText(CFTypeRef object, const char *marker, std::string &out)
{
    if (object == nullptr || object == gItemLast || object == gItemBeforeFirst ||
        CFGetTypeID(object) != CFDictionaryGetTypeID())
        return false;
    CFHolder key(CreateString(marker));
    if (key.object == nullptr)
        return false;
    return StringText(CFDictionaryGetValue(static_cast<CFDictionaryRef>(object), key.object), out);
}

bool IsLoginItemsList(LSSharedFileListRef list)
{
    std::string type;
    return MarkedText(list, kListMarkerName, type) && type == kLoginItemsTypeName;
}

// The paths of the stored list, in order; false when the stored value is not a list of entries
// (it is then left alone).
bool ReadPaths(std::vector<std::string> &paths)
{
    paths.clear();
    CFHolder key(CreateString(kItemsKeyName));
    CFHolder domain(CreateString(kDomainName));
    CFHolder pathKey(CreateString(kPathKeyName));
    if (key.object == nullptr || domain.object == nullptr || pathKey.object == nullptr)
        return false;
    CFHolder value(CFPreferencesCopyValue(static_cast<CFStringRef>(key.object),
                                          static_cast<CFStringRef>(domain.object),
                                          kCFPreferencesCurrentUser, kCFPreferencesAnyHost));
    if (value.object == nullptr)
        return true;
    if (CFGetTypeID(value.object) != CFArrayGetTypeID())
        return false;
    CFArrayRef array = static_cast<CFArrayRef>(value.object);
    for (CFIndex i = 0; i < CFArrayGetCount(array); i++) {
        CFTypeRef entry = CFArrayGetValueAtIndex(array, i);
        std::string path;
        if (entry == nullptr || CFGetTypeID(entry) != CFDictionaryGetTypeID() ||
            !StringText(CFDictionaryGetValue(static_cast<CFDictionaryRef>(entry), pathKey.object),
                        path))
            return false;
        paths.push_back(path);
    }
    return true;
}

// Holds the list's domain for one read, change and write.
class Update
{
  public:
    Update()
        : domain_(CreateString(kDomainName)),
          begun_(domain_.object != nullptr &&
                 XcodPreferencesBeginUpdate(static_cast<CFStringRef>(domain_.object),
                                            kCFPreferencesCurrentUser, kCFPreferencesAnyHost))
    {
    }
    ~Update()
    {
        if (begun_)
            XcodPreferencesEndUpdate(static_cast<CFStringRef>(domain_.object),
                                     kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    }
    Update(const Update &) = delete;
    Update &operator=(const Update &) = delete;
    bool begun() const { return begun_; }

  private:
    CFHolder domain_;
    bool begun_;
};

bool WritePaths(const std::vector<std::string> &paths)
{
    CFHolder key(CreateString(kItemsKeyName));
    CFHolder domain(CreateString(kDomainName));
    CFHolder pathKey(CreateString(kPathKeyName));
    CFHolder array(CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
    if (key.object == nullptr || domain.object == nullptr || pathKey.object == nullptr ||
        array.object == nullptr)
        return false;
    for (const std::string &path : paths) {
        CFHolder value(CreateString(path.c_str()));
        if (value.object == nullptr)
            return false;
        const void *keys[] = {pathKey.object};
        const void *values[] = {value.object};
        CFHolder entry(CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1,
                                          &kCFTypeDictionaryKeyCallBacks,
                                          &kCFTypeDictionaryValueCallBacks));
        if (entry.object == nullptr)
            return false;
        CFArrayAppendValue(static_cast<CFMutableArrayRef>(const_cast<void *>(array.object)),
                           entry.object);
    }
    CFStringRef domainName = static_cast<CFStringRef>(domain.object);
    CFPreferencesSetValue(static_cast<CFStringRef>(key.object), array.object, domainName,
                          kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    return CFPreferencesSynchronize(domainName, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
}

} // namespace

extern "C" {

// The data symbols. The layer keeps its own storage under hidden names, so that what the framework
// bundle hands out by name is the layer's value even where a program keeps variables of the same
// names; the exported names are written too, for programs that refer to them directly.
__attribute__((visibility("hidden"))) CFStringRef xcodLSSessionLoginItemsStorage = nullptr;
__attribute__((visibility("hidden"))) LSSharedFileListItemRef xcodLSItemLastStorage = gItemLast;
__attribute__((visibility("hidden"))) LSSharedFileListItemRef xcodLSItemBeforeFirstStorage =
    gItemBeforeFirst;
extern CFStringRef kLSSharedFileListSessionLoginItems
    __attribute__((alias("xcodLSSessionLoginItemsStorage")));
extern LSSharedFileListItemRef kLSSharedFileListItemLast
    __attribute__((alias("xcodLSItemLastStorage")));
extern LSSharedFileListItemRef kLSSharedFileListItemBeforeFirst
    __attribute__((alias("xcodLSItemBeforeFirstStorage")));

LSSharedFileListRef LSSharedFileListCreate(CFAllocatorRef, CFStringRef inListType,
                                           CFTypeRef listOptions)
{
    if (XcodFailTake("LSSharedFileListCreate", nullptr))
        return nullptr;
    std::string type;
    if (listOptions != nullptr || !StringText(inListType, type) || type != kLoginItemsTypeName)
        return nullptr;
    return (LSSharedFileListRef)(const_cast<void *>(CreateMarked(kListMarkerName, type)));
}

LSSharedFileListItemRef LSSharedFileListInsertItemFSRef(LSSharedFileListRef inList,
                                                        LSSharedFileListItemRef insertAfterThisItem,
                                                        CFStringRef, IconRef, const FSRef *inFSRef,
                                                        CFDictionaryRef, CFArrayRef)
{
    if (!IsLoginItemsList(inList) || inFSRef == nullptr || insertAfterThisItem == nullptr)
        return nullptr;
    std::vector<UInt8> buffer(0x8000);
    if (FSRefMakePath(inFSRef, buffer.data(), static_cast<UInt32>(buffer.size())) != noErr)
        return nullptr;
    std::string path(reinterpret_cast<const char *>(buffer.data()));

    Update update;
    std::vector<std::string> paths;
    if (!update.begun() || !ReadPaths(paths))
        return nullptr;
    std::string after;
    bool afterIsItem = insertAfterThisItem != gItemLast && insertAfterThisItem != gItemBeforeFirst;
    if (afterIsItem && !MarkedText(insertAfterThisItem, kItemMarkerName, after))
        return nullptr;

    std::vector<std::string> result;
    for (const std::string &p : paths)
        if (p != path)
            result.push_back(p);
    size_t position = result.size();
    if (insertAfterThisItem == gItemBeforeFirst) {
        position = 0;
    } else if (afterIsItem) {
        if (after == path) {
            // After itself: it stays where it was.
            position = 0;
            while (position < paths.size() && paths[position] != path)
                position++;
            if (position == paths.size())
                return nullptr;
        } else {
            position = 0;
            while (position < result.size() && result[position] != after)
                position++;
            if (position == result.size())
                return nullptr;
            position++;
        }
    }
    result.insert(result.begin() + static_cast<long>(position), path);
    if (result != paths && !WritePaths(result))
        return nullptr;
    return (LSSharedFileListItemRef)(const_cast<void *>(CreateMarked(kItemMarkerName, path)));
}

OSStatus LSSharedFileListItemRemove(LSSharedFileListRef inList, LSSharedFileListItemRef inItem)
{
    std::string path;
    if (!IsLoginItemsList(inList) || !MarkedText(inItem, kItemMarkerName, path))
        return paramErr;
    Update update;
    std::vector<std::string> paths;
    if (!update.begun() || !ReadPaths(paths))
        return ioErr;
    std::vector<std::string> result;
    for (const std::string &p : paths)
        if (p != path)
            result.push_back(p);
    if (result.size() == paths.size())
        return fnfErr;
    return WritePaths(result) ? (OSStatus)noErr : (OSStatus)ioErr;
}

} // extern "C"

namespace
{

// The data values, set when the layer is loaded (the list type is a CF string made then).
struct LoginItemsTypeInit {
    LoginItemsTypeInit()
    {
        xcodLSSessionLoginItemsStorage = CFSTR("com.xcod.sharedfilelist.loginitems");
        kLSSharedFileListSessionLoginItems = xcodLSSessionLoginItemsStorage;
        xcodLSItemLastStorage = gItemLast;
        xcodLSItemBeforeFirstStorage = gItemBeforeFirst;
        kLSSharedFileListItemLast = gItemLast;
        kLSSharedFileListItemBeforeFirst = gItemBeforeFirst;
    }
} gLoginItemsTypeInit;

} // namespace
