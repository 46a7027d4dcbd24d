// CFURL: file URLs. A URL holds the Mac path it names (POSIX style, no trailing "/" except for "/")
// and whether it names a folder; its string form is "file://" with percent escapes.
#include "CFInternal.h"

#include <CarbonCore/Files.h>
#include <posix/PosixInternal.h>

#include <cstring>
#include <unistd.h>
#include <vector>

// Turns paths, URL text and FSRefs into immutable URL objects, and hands the path or its parts
// back out. Each entry point checks its arguments, works out a plain unescaped path, and passes it
// to make, which trims it, settles the folder flag and builds the escaped text once. Nothing
// changes an object after that, so path arithmetic returns a new URL, or the given one retained
// when nothing would change. Callers of the Create and Copy functions own the result, while
// CFURLGetString lends the text stored in the object.
struct XcodCFURL : XcodCFObject {
    XcodCFURL() : XcodCFObject(kXcodCFTypeURL) {}
    ~XcodCFURL() override { CFRelease(string); }
    std::string path; // UTF-8; absolute, or relative as it was given
    bool isDirectory = false;
    CFStringRef string = nullptr;
};

namespace
{

const XcodCFURL *url(CFURLRef u)
{
    return static_cast<const XcodCFURL *>(u);
}

bool isURL(CFTypeRef cf)
{
    return XcodCFIs(cf, kXcodCFTypeURL);
}

// Text is not compared because it follows entirely from the path and the folder flag. "/a" as a
// file and "/a" as a folder are therefore different URLs.
Boolean urlEqual(CFTypeRef a, CFTypeRef b)
{
    const XcodCFURL *x = static_cast<const XcodCFURL *>(a);
    const XcodCFURL *y = static_cast<const XcodCFURL *>(b);
    return x->path == y->path && x->isDirectory == y->isDirectory;
}

// FNV-1a over the path bytes; the UInt32 product wraps by design. The folder flag is left out, so
// a file and a folder of the same path collide, but equal URLs still hash alike, which is what
// urlEqual requires.
CFHashCode urlHash(CFTypeRef cf)
{
    UInt32 h = 2166136261u;
    for (char c : static_cast<const XcodCFURL *>(cf)->path) {
        h ^= static_cast<UInt8>(c);
        h *= 16777619u;
    }
    return h;
}

std::string urlDescribe(CFTypeRef cf)
{
    return XcodCFStringUTF8(static_cast<const XcodCFURL *>(cf)->string);
}

bool unreserved(unsigned char c)
{
    // "/" is in the list so that separators survive escaping. "%", "?", "#" and the space are not,
    // so a name holding them becomes escapes such as "%20".
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("-._~/!$&'()*+,;=:@", c) != nullptr;
}

std::string escape(const std::string &path)
{
    std::string out;
    for (unsigned char c : path) {
        // strchr also finds the terminating NUL of its list, so unreserved is true for a zero
        // byte; the extra test sends it to the escape branch.
        if (unreserved(c) && c != 0) {
            out.push_back(static_cast<char>(c));
        } else {
            char buffer[4];
            // Works byte by byte, so a character of two UTF-8 bytes gives two escapes. The buffer
            // holds "%", two digits and the NUL.
            snprintf(buffer, sizeof buffer, "%%%02X", c);
            out += buffer;
        }
    }
    return out;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Percent escapes decoded; false for a broken escape, a character a URL may not hold, or a result
// that is not UTF-8.
bool unescape(const std::string &text, std::string &out)
{
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            // Both digits must exist: "%41" has size 3 and passes at i = 0, while "%4" has size 2
            // and fails.
            if (i + 2 >= text.size())
                return false;
            int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            // "%2F" gives 2 * 16 + 15 = 47, the byte for "/". The loop's own ++i steps over the
            // last digit after i += 2 has passed the other two characters.
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
            continue;
        }
        if (c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}", c) != nullptr)
            return false;
        out.push_back(static_cast<char>(c));
    }
    std::u16string check;
    // UTF-8 can be judged only on the finished bytes, since one character may span several
    // escapes, as in "%C3%A9". A decoded NUL is refused because the path is later handed out as a
    // C string.
    return XcodUTF8Decode(out.data(), out.size(), check) && out.find('\0') == std::string::npos;
}

std::string trimmed(std::string path)
{
    // Stops at one character, so "/a//" becomes "/a" and "///" becomes "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

CFURLRef make(const std::string &path, bool isDirectory)
{
    if (path.empty())
        return nullptr;
    XcodCFURL *u = XcodCFCreate(new XcodCFURL);
    u->path = trimmed(path);
    u->isDirectory = isDirectory || u->path == "/";
    std::string text = escape(u->path);
    if (u->path[0] == '/')
        text = "file://" + text;
    if (u->isDirectory && u->path != "/")
        text += "/";
    u->string = XcodCFStringCreateUTF8(text);
    return u;
}

// Joins a relative path to the working folder: "b/c" in "/a" gives "/a/b/c". "." and ".." parts
// are kept as they are. When the working folder can't be found the path comes back still relative,
// so callers can't count on a leading "/".
std::string absolute(const std::string &path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    std::string base;
    if (!xp::WorkingFolder(&base))
        return path;
    std::string mac(base.size() + 64, '\0');
    // The working folder is translated to its Mac form first, because URLs hold Mac paths; if that
    // fails, the untranslated folder is used.
    if (XPMacPath(base.c_str(), mac.data(), mac.size()) == 0)
        base = mac.c_str();
    return base == "/" ? "/" + path : base + "/" + path;
}

// "/a/b" gives "/a", "/a" gives "/", and the root is its own parent. A bare relative name gives
// ".". Expects a path already trimmed by make, since a trailing "/" would count as an empty last
// part.
std::string parentOf(const std::string &path)
{
    if (path == "/")
        return "/";
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string lastComponent(const std::string &path)
{
    if (path == "/")
        return "/";
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

const XcodCFClass kXcodCFURLClass = {"CFURL", urlEqual, urlHash, urlDescribe};

std::string XcodCFURLPath(CFURLRef u)
{
    return isURL(u) ? url(u)->path : std::string();
}

CFURLRef XcodCFURLCreateWithPath(const std::string &macPath, bool isDirectory)
{
    return make(macPath, isDirectory);
}

CFTypeID CFURLGetTypeID(void)
{
    return kXcodCFTypeURL;
}

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef filePath,
                                       CFURLPathStyle pathStyle, Boolean isDirectory)
{
    if (!XcodCFIs(filePath, kXcodCFTypeString) || pathStyle != kCFURLPOSIXPathStyle)
        return nullptr;
    std::string path = XcodCFStringUTF8(filePath);
    if (path.empty() || path.find('\0') != std::string::npos)
        return nullptr;
    return make(absolute(path), isDirectory);
}

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8 *buffer,
                                                 CFIndex bufLen, Boolean isDirectory)
{
    if (buffer == nullptr || bufLen <= 0)
        return nullptr;
    std::string path(reinterpret_cast<const char *>(buffer), static_cast<size_t>(bufLen));
    // bufLen may count the terminating NUL or bytes after it; the path ends at the first NUL.
    size_t nul = path.find('\0');
    if (nul != std::string::npos)
        path.resize(nul);
    std::u16string check;
    if (path.empty() || !XcodUTF8Decode(path.data(), path.size(), check))
        return nullptr;
    return make(absolute(path), isDirectory);
}

CFURLRef CFURLCreateWithString(CFAllocatorRef, CFStringRef URLString, CFURLRef baseURL)
{
    if (!XcodCFIs(URLString, kXcodCFTypeString))
        return nullptr;
    std::string text = XcodCFStringUTF8(URLString);
    if (text.empty())
        return nullptr;
    std::string rest = text;
    if (text.compare(0, 7, "file://") == 0) {
        rest = text.substr(7);
        if (rest.compare(0, 9, "localhost") == 0)
            rest = rest.substr(9);
        if (rest.empty() || rest[0] != '/')
            return nullptr; // a host other than this machine
    } else {
        size_t colon = text.find(':');
        size_t slash = text.find('/');
        if (colon != std::string::npos && (slash == std::string::npos || colon < slash))
            return nullptr; // another scheme
    }
    std::string path;
    if (!unescape(rest, path) || path.empty())
        return nullptr;
    // Has to be read before make trims the trailing "/", which is the only sign of a folder in the
    // text.
    bool isDirectory = path.back() == '/';
    if (path[0] != '/' && isURL(baseURL)) {
        const XcodCFURL *base = url(baseURL);
        // A folder base is joined to directly, a file base through its parent: "c" against folder
        // "/a/b" gives "/a/b/c", against file "/a/b" it gives "/a/c". Without a base the URL stays
        // relative until CFURLCopyAbsoluteURL.
        std::string folder = base->isDirectory ? base->path : parentOf(base->path);
        path = folder == "/" ? "/" + path : folder + "/" + path;
    }
    return make(path, isDirectory);
}

CFURLRef CFURLCreateWithBytes(CFAllocatorRef alloc, const UInt8 *URLBytes, CFIndex length,
                              CFStringEncoding encoding, CFURLRef baseURL)
{
    CFStringRef s = CFStringCreateWithBytes(alloc, URLBytes, length, encoding, false);
    if (s == nullptr)
        return nullptr;
    CFURLRef u = CFURLCreateWithString(alloc, s, baseURL);
    // The temporary string can go now, since the URL keeps its own path and text.
    CFRelease(s);
    return u;
}

CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef, CFURLRef u,
                                               CFStringRef pathComponent, Boolean isDirectory)
{
    if (!isURL(u) || !XcodCFIs(pathComponent, kXcodCFTypeString))
        return nullptr;
    std::string component = XcodCFStringUTF8(pathComponent);
    while (!component.empty() && component.back() == '/')
        component.pop_back();
    if (component.find('\0') != std::string::npos)
        return nullptr;
    // Nothing to append, or only slashes: the same URL comes back retained, and isDirectory has no
    // effect.
    if (component.empty())
        return static_cast<CFURLRef>(CFRetain(u));
    const std::string &path = url(u)->path;
    return make(path == "/" ? "/" + component : path + "/" + component, isDirectory);
}

CFURLRef CFURLCreateCopyDeletingLastPathComponent(CFAllocatorRef, CFURLRef u)
{
    if (!isURL(u))
        return nullptr;
    return make(parentOf(url(u)->path), true);
}

CFURLRef CFURLCreateCopyAppendingPathExtension(CFAllocatorRef, CFURLRef u, CFStringRef extension)
{
    // The root has no name that could carry an extension.
    if (!isURL(u) || !XcodCFIs(extension, kXcodCFTypeString) || url(u)->path == "/")
        return nullptr;
    return make(url(u)->path + "." + XcodCFStringUTF8(extension), url(u)->isDirectory);
}

CFURLRef CFURLCreateCopyDeletingPathExtension(CFAllocatorRef, CFURLRef u)
{
    if (!isURL(u))
        return nullptr;
    const std::string &path = url(u)->path;
    std::string last = lastComponent(path);
    size_t dot = last.find_last_of('.');
    // A leading dot belongs to the name, so ".profile" is returned unchanged.
    if (dot == std::string::npos || dot == 0)
        return static_cast<CFURLRef>(CFRetain(u));
    // Cuts from the last dot of the last component, so dots in folder names don't matter. For
    // "/a/b.txt" the size is 8, last has 5 and dot is 1, leaving 8 - (5 - 1) = 4 characters,
    // "/a/b".
    return make(path.substr(0, path.size() - (last.size() - dot)), url(u)->isDirectory);
}

CFURLRef CFURLCopyAbsoluteURL(CFURLRef relativeURL)
{
    if (!isURL(relativeURL))
        return nullptr;
    if (url(relativeURL)->path[0] == '/')
        return static_cast<CFURLRef>(CFRetain(relativeURL));
    return make(absolute(url(relativeURL)->path), url(relativeURL)->isDirectory);
}

CFStringRef CFURLCopyFileSystemPath(CFURLRef anURL, CFURLPathStyle pathStyle)
{
    if (!isURL(anURL) || pathStyle != kCFURLPOSIXPathStyle)
        return nullptr;
    return XcodCFStringCreateUTF8(url(anURL)->path);
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef u, Boolean, UInt8 *buffer, CFIndex maxBufLen)
{
    if (!isURL(u) || buffer == nullptr || maxBufLen <= 0)
        return false;
    const std::string &path = url(u)->path;
    // The NUL needs room too: "/a" takes 3 bytes. On failure the buffer is left untouched.
    if (path.size() + 1 > static_cast<size_t>(maxBufLen))
        return false;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return true;
}

CFStringRef CFURLGetString(CFURLRef anURL)
{
    return isURL(anURL) ? url(anURL)->string : nullptr;
}

CFURLRef CFURLGetBaseURL(CFURLRef)
{
    // CFURLCreateWithString merges the base into the path at once, so no URL has a separate base
    // to report.
    return nullptr;
}

CFStringRef CFURLCopyLastPathComponent(CFURLRef u)
{
    if (!isURL(u))
        return nullptr;
    return XcodCFStringCreateUTF8(lastComponent(url(u)->path));
}

CFStringRef CFURLCopyPathExtension(CFURLRef u)
{
    if (!isURL(u))
        return nullptr;
    std::string last = lastComponent(url(u)->path);
    size_t dot = last.find_last_of('.');
    // No extension for "name", ".name" or "name."; "a.tar.gz" gives "gz".
    if (dot == std::string::npos || dot == 0 || dot + 1 == last.size())
        return nullptr;
    return XcodCFStringCreateUTF8(last.substr(dot + 1));
}

CFStringRef CFURLCopyScheme(CFURLRef anURL)
{
    if (!isURL(anURL) || url(anURL)->path[0] != '/')
        return nullptr;
    return XcodCFStringCreateUTF8("file");
}

Boolean CFURLHasDirectoryPath(CFURLRef anURL)
{
    return isURL(anURL) && url(anURL)->isDirectory;
}

Boolean CFURLGetFSRef(CFURLRef u, struct FSRef *fsRef)
{
    if (!isURL(u) || fsRef == nullptr || url(u)->path[0] != '/')
        return false;
    return FSPathMakeRef(reinterpret_cast<const UInt8 *>(url(u)->path.c_str()), fsRef, nullptr) ==
           noErr;
}

CFURLRef CFURLCreateFromFSRef(CFAllocatorRef, const struct FSRef *fsRef)
{
    if (fsRef == nullptr)
        return nullptr;
    std::vector<UInt8> path(0x8000);
    Boolean isDirectory = false;
    if (FSRefMakePath(fsRef, path.data(), static_cast<UInt32>(path.size())) != noErr)
        return nullptr;
    FSRef check;
    // The path is turned back into a reference only to learn whether it names a folder; check
    // itself is not used.
    if (FSPathMakeRef(path.data(), &check, &isDirectory) != noErr)
        return nullptr;
    return make(reinterpret_cast<const char *>(path.data()), isDirectory);
}
