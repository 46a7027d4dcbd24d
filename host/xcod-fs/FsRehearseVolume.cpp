// The scratch startup volume of xcod-fs rehearse, laid out as a user's Mac has it before the
// driver comes: what must survive the driver's life is here (the users' files and preferences,
// another maker's PPD and launch agent, the maker's other driver), and the login items a
// loginwindow preferences file lists.
#include "FsRehearse.h"

#include <CoreFoundation/CoreFoundation.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace fs
{
namespace rehearse
{
namespace
{

// Another maker's PPD file, gzipped as the system keeps them.
const unsigned char kOtherMakerPpd[] = {
    0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0xd3, 0x0a, 0x08, 0x70,
    0xd1, 0x75, 0x4c, 0xc9, 0x4f, 0x4a, 0xb5, 0x52, 0x50, 0x32, 0xd1, 0x33, 0x56, 0xe2,
    0xd2, 0xf2, 0xcd, 0x4f, 0x49, 0xcd, 0xf1, 0x4b, 0xcc, 0x05, 0x89, 0xf8, 0x97, 0x64,
    0xa4, 0x16, 0x29, 0xf8, 0x26, 0x66, 0x03, 0xc9, 0x80, 0xa2, 0xcc, 0xbc, 0x92, 0xd4,
    0x22, 0x25, 0x2e, 0x00, 0xca, 0x8a, 0x7a, 0x85, 0x34, 0x00, 0x00, 0x00};

const char kPlistHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                          "<plist version=\"1.0\">\n";

// The body goes in as it stands, so callers pass finished XML markup for the one top-level value.
std::string Plist(const std::string &body)
{
    return kPlistHead + body + "</plist>\n";
}

// A loginwindow preferences file: its login items (hidden or not) and other keys.
std::string LoginWindow(const std::vector<std::pair<bool, std::string>> &items,
                        const std::string &otherKeys)
{
    std::string body = "<dict>\n\t<key>AutoLaunchedApplicationDictionary</key>\n\t<array>\n";
    // The array keeps the order of `items`, and LoginItemsOf reads the paths back in that order.
    // The pair {false, "/Applications/Mail.app"} becomes a dictionary with Hide false and that
    // Path.
    for (const auto &[hide, path] : items)
        body += std::string("\t\t<dict><key>Hide</key><") + (hide ? "true" : "false") +
                "/><key>Path</key><string>" + path + "</string></dict>\n";
    return Plist(body + "\t</array>\n" + otherKeys + "</dict>\n");
}

// Creates folders and files below a host root that must already exist. The first failure is kept
// and turns later calls into no-ops, so LayOutVolume can make its calls in a row and check the
// outcome once at the end.
class Writer
{
  public:
    explicit Writer(const std::string &root) : root_(root) {}

    void Folder(const std::string &macPath)
    {
        std::string path = root_;
        // Makes each leading folder in turn, stopping at every '/' and at the end: "/a/b" creates
        // "/a" at i = 2 and "/a/b" at i = 4. An empty path, the parent of a top-level file,
        // creates nothing.
        for (size_t i = 1; ok() && i <= macPath.size(); ++i) {
            if (i < macPath.size() && macPath[i] != '/')
                continue;
            path = root_ + macPath.substr(0, i);
            // A folder that is already there is fine, since many paths share their parents.
            if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
                Fail(path);
        }
    }
    void File(const std::string &macPath, const std::string &bytes)
    {
        Folder(macPath.substr(0, macPath.find_last_of('/')));
        if (!ok())
            return;
        std::string path = root_ + macPath;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing before the test flushes the buffered bytes, so a write that fails late still
        // shows in the stream's state. The chmod then sets 0644 whatever the umask made of the new
        // file.
        out.close();
        if (!out || chmod(path.c_str(), 0644) != 0)
            Fail(path);
    }
    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }

  private:
    void Fail(const std::string &path)
    {
        // Later failures would usually follow from the first, so that one is kept. EIO stands in
        // when the stream failed without setting errno, which would otherwise read as success.
        if (error_.empty())
            error_ = path + ": " + strerror(errno != 0 ? errno : EIO);
    }
    std::string root_;
    std::string error_;
};

// "10.7" or "10.6.8" from 0x1070 or 0x1068; the text itself when it is no such number.
std::string ProductVersion(const std::string &systemVersion)
{
    unsigned long v = strtoul(systemVersion.c_str(), nullptr, 16);
    // strtoul in base 16 would also accept "10.7" and stop at the dot with 0x10, so the prefix
    // decides whether the text is a number at all.
    if (systemVersion.compare(0, 2, "0x") != 0 || v == 0)
        return systemVersion;
    // Each hex digit is read as a decimal one. 0x1068 gives 1 * 10 + 0, then 6, then 8, so
    // "10.6.8"; in 0x1070 the last digit is 0 and is left out, so "10.7".
    std::string text =
        std::to_string((v >> 12 & 0xF) * 10 + (v >> 8 & 0xF)) + "." + std::to_string(v >> 4 & 0xF);
    if ((v & 0xF) != 0)
        text += "." + std::to_string(v & 0xF);
    return text;
}

std::string Text(CFStringRef string)
{
    // A string of more than 4095 UTF-8 bytes does not fit and comes back empty.
    char buffer[4096];
    if (!CFStringGetCString(string, buffer, sizeof buffer, kCFStringEncodingUTF8))
        return "";
    return buffer;
}

} // namespace

// An empty login names the system-wide file below /Library; "user1" gives
// "/Users/user1/Library/Preferences/loginwindow.plist".
std::string LoginWindowPath(const std::string &login)
{
    return (login.empty() ? std::string() : "/Users/" + login) +
           "/Library/Preferences/loginwindow.plist";
}

bool LayOutVolume(const std::string &root, const std::vector<std::string> &logins,
                  const std::string &systemVersion, std::string &error)
{
    Writer w(root);
    // Some of these, such as /Users/Shared and /Volumes, get no file below and would not exist
    // without this list.
    for (const char *folder :
         {"/System/Library/CoreServices", "/Library/Printers/PPDs/Contents", "/Library/Preferences",
          "/Library/LaunchAgents", "/Applications", "/Users/Shared", "/Volumes"})
        w.Folder(folder);
    w.File("/System/Library/CoreServices/SystemVersion.plist",
           Plist("<dict>\n\t<key>ProductName</key><string>Mac OS X</string>\n"
                 "\t<key>ProductVersion</key><string>" +
                 ProductVersion(systemVersion) + "</string>\n</dict>\n"));
    w.File("/Applications/Mail.app/Contents/Info.plist",
           Plist("<dict>\n\t<key>CFBundleIdentifier</key><string>com.example.mail</string>\n"
                 "</dict>\n"));
    // The length is passed explicitly because the data holds zero bytes, at the first of which a
    // plain C string would end.
    w.File("/Library/Printers/PPDs/Contents/Resources/OtherMaker.ppd.gz",
           std::string(reinterpret_cast<const char *>(kOtherMakerPpd), sizeof kOtherMakerPpd));
    w.File("/Library/Printers/Ormel/Scanner/scanner.conf",
           "settings of the maker's scanner driver\n");
    w.File("/Library/LaunchAgents/com.othermaker.monitor.plist",
           Plist("<dict>\n\t<key>Label</key><string>com.othermaker.monitor</string>\n</dict>\n"));
    // The same bytes go into the system-wide preferences and into each user's.
    const std::string otherPrefs =
        Plist("<dict>\n\t<key>DefaultPrinter</key><string>Other Maker Printer</string>\n</dict>\n");
    w.File("/Library/Preferences/com.othermaker.printers.plist", otherPrefs);
    // The system-wide file has a login item of its own, distinct from those of the users, so a
    // change to either can be told apart.
    w.File(LoginWindowPath(""), LoginWindow({{false, "/Applications/Utilities/Printer Helper.app"}},
                                            "\t<key>RetriesUntilHint</key><integer>3</integer>\n"));
    for (const std::string &login : logins) {
        const std::string home = "/Users/" + login;
        w.File(LoginWindowPath(login),
               LoginWindow({{false, "/Applications/Mail.app"}, {false, "/Applications/iCal.app"}},
                           "\t<key>GuestEnabled</key><false/>\n\t<key>lastUserName</key><string>" +
                               login + "</string>\n"));
        w.File(home + "/Library/Preferences/com.othermaker.printers.plist", otherPrefs);
        w.File(home + "/Documents/Letter.txt", "Dear " + login + ",\n");
        w.Folder(home + "/.Trash");
    }
    // Assigned on success too, which leaves the caller's error empty.
    error = w.error();
    return w.ok();
}

// Takes a host path, not a Mac path. A file that is missing, unreadable or no property list gives
// an empty result, the same as a list without login items.
std::vector<std::string> LoginItemsOf(const std::string &hostFile)
{
    std::vector<std::string> paths;
    std::ifstream in(hostFile, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CFPropertyListRef list = ParsePlist(bytes);
    // Borrowed from `list`, which therefore is released after the loop. It stays null when the top
    // level or the key has another type, and the loop then does not run.
    CFArrayRef items = nullptr;
    if (list != nullptr && CFGetTypeID(list) == CFDictionaryGetTypeID()) {
        CFTypeRef value = CFDictionaryGetValue(static_cast<CFDictionaryRef>(list),
                                               CFSTR("AutoLaunchedApplicationDictionary"));
        if (value != nullptr && CFGetTypeID(value) == CFArrayGetTypeID())
            items = static_cast<CFArrayRef>(value);
    }
    for (CFIndex i = 0; items != nullptr && i < CFArrayGetCount(items); ++i) {
        CFTypeRef item = CFArrayGetValueAtIndex(items, i);
        // Elements that are not dictionaries, or have no string under Path, are passed over, so
        // the result can be shorter than the array.
        if (CFGetTypeID(item) != CFDictionaryGetTypeID())
            continue;
        CFTypeRef path = CFDictionaryGetValue(static_cast<CFDictionaryRef>(item), CFSTR("Path"));
        if (path != nullptr && CFGetTypeID(path) == CFStringGetTypeID())
            paths.push_back(Text(static_cast<CFStringRef>(path)));
    }
    if (list != nullptr)
        CFRelease(list);
    return paths;
}

} // namespace rehearse
} // namespace fs
