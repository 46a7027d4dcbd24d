// CFURL: file URLs from paths and strings, path-component arithmetic, buffer limits and the
// File Manager reference of what a URL names, and reads of its file that fail in the kernel.
#include <CarbonCore/Files.h>
#include <CoreFoundation/CoreFoundation.h>
#include <XcodDebug/XcodSysCalls.h>

#include <gtest/gtest.h>
#include <testkit.h>

#include <cerrno>
#include <string>

namespace
{

// Checks file URLs by comparing the path, directory flag, bytes or error that comes back with
// literal values. Text and PathOf turn CF strings and URLs into std::string for those comparisons,
// and Str goes the other way. The tests take a LiveCounts snapshot before they create CF objects,
// release what they made, and expect Describe to be empty at the end, so a new Create or Copy call
// needs its own CFRelease. The last test also arms kernel failures, which are cleared before the
// next one is armed.
std::string Text(CFStringRef s)
{
    char buffer[4096];
    return s != nullptr && CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8)
               ? buffer
               : "(null)";
}

// The copied path is owned here and released once Text has taken its characters. The release has
// no null check, so the URL must have a POSIX path, even though Text by itself copes with null.
std::string PathOf(CFURLRef url)
{
    CFStringRef s = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
    std::string text = Text(s);
    CFRelease(s);
    return text;
}

// The caller owns the result and must release it. The text goes through c_str(), so an embedded
// NUL would end it early.
CFStringRef Str(const std::string &text)
{
    return CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
}

TEST(CFURLs, FromStrings)
{
    testkit::LiveCounts before;
    // A trailing slash sets the directory flag but is not part of the path. Escapes are decoded in
    // the path: %20 becomes a space, and %C3%A9 the two UTF-8 bytes of one letter. The host
    // localhost is accepted, while another host, another scheme, a raw space, a malformed escape
    // and an empty string give no URL.
    struct Case {
        const char *string;
        const char *path; // null: no URL
        bool isDirectory;
    } cases[] = {
        {"/System/Library/Frameworks/ApplicationServices.framework",
         "/System/Library/Frameworks/ApplicationServices.framework", false},
        {"file:///Library/Printers/", "/Library/Printers", true},
        {"file://localhost/tmp/a%20b", "/tmp/a b", false},
        {"file:///tmp/caf%C3%A9", "/tmp/caf\xC3\xA9", false},
        {"file://otherhost/tmp", nullptr, false},
        {"http://example.com/x", nullptr, false},
        {"/tmp/a b", nullptr, false},
        {"/tmp/%zz", nullptr, false},
        {"", nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.string);
        CFStringRef s = Str(c.string);
        CFURLRef url = CFURLCreateWithString(nullptr, s, nullptr);
        // Released before the URL is looked at, so the URL has to stand without the caller's
        // reference to its string.
        CFRelease(s);
        if (c.path == nullptr) {
            EXPECT_EQ(url, nullptr);
            continue;
        }
        ASSERT_NE(url, nullptr);
        EXPECT_EQ(PathOf(url), c.path);
        EXPECT_EQ(CFURLHasDirectoryPath(url), c.isDirectory);
        CFRelease(url);
    }
    EXPECT_EQ(before.Describe(), "");
}

TEST(CFURLs, PathComponents)
{
    testkit::LiveCounts before;
    CFURLRef plugIns = CFURLCreateWithFileSystemPath(
        nullptr, CFSTR("/Apps/Host.app/Contents/PlugIns/"), kCFURLPOSIXPathStyle, true);
    EXPECT_EQ(PathOf(plugIns), "/Apps/Host.app/Contents/PlugIns");
    CFURLRef bundle =
        CFURLCreateCopyAppendingPathComponent(nullptr, plugIns, CFSTR("ZI_PlugIn.bundle"), false);
    EXPECT_EQ(PathOf(bundle), "/Apps/Host.app/Contents/PlugIns/ZI_PlugIn.bundle");
    EXPECT_FALSE(CFURLHasDirectoryPath(bundle));
    // The component was appended with isDirectory false, so the URL string ends without a slash.
    EXPECT_EQ(Text(CFURLGetString(bundle)),
              "file:///Apps/Host.app/Contents/PlugIns/ZI_PlugIn.bundle");
    // Appending a component and deleting it again must come back to a URL equal to the first one,
    // which was made from a path with a trailing slash.
    CFURLRef parent = CFURLCreateCopyDeletingLastPathComponent(nullptr, bundle);
    EXPECT_TRUE(CFEqual(parent, plugIns));
    CFStringRef last = CFURLCopyLastPathComponent(bundle);
    CFStringRef ext = CFURLCopyPathExtension(bundle);
    EXPECT_EQ(Text(last), "ZI_PlugIn.bundle");
    EXPECT_EQ(Text(ext), "bundle");

    // The root is the edge case of both operations: deleting its last component leaves "/", and
    // appending "Library" must give "/Library", not a doubled slash.
    CFURLRef root = CFURLCreateWithFileSystemPath(nullptr, CFSTR("/"), kCFURLPOSIXPathStyle, true);
    CFURLRef rootParent = CFURLCreateCopyDeletingLastPathComponent(nullptr, root);
    EXPECT_EQ(PathOf(rootParent), "/");
    CFURLRef top = CFURLCreateCopyAppendingPathComponent(nullptr, root, CFSTR("Library"), true);
    EXPECT_EQ(PathOf(top), "/Library");

    // Eight bytes hold the characters but not the terminator, and the call must refuse them.
    UInt8 small[8];
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(top, true, small, 8)); // "/Library" + NUL = 9
    UInt8 fits[9];
    EXPECT_TRUE(CFURLGetFileSystemRepresentation(top, true, fits, 9));
    EXPECT_STREQ(reinterpret_cast<char *>(fits), "/Library");
    // This length leaves the NUL out, so it is 8 where the buffer above had to be 9.
    CFURLRef fromBytes = CFURLCreateFromFileSystemRepresentation(nullptr, fits, 8, true);
    EXPECT_TRUE(CFEqual(fromBytes, top));
    EXPECT_EQ(CFURLCreateWithFileSystemPath(nullptr, CFSTR("/x"), kCFURLHFSPathStyle, false),
              nullptr);
    for (CFTypeRef o :
         {(CFTypeRef)plugIns, (CFTypeRef)bundle, (CFTypeRef)parent, (CFTypeRef)last, (CFTypeRef)ext,
          (CFTypeRef)root, (CFTypeRef)rootParent, (CFTypeRef)top, (CFTypeRef)fromBytes})
        CFRelease(o);
    EXPECT_EQ(before.Describe(), "");
}

TEST(CFURLs, ReferencesOfWhatExists)
{
    testkit::ScratchDir dir;
    testkit::WriteFile(dir / "Contents/Resources/ZI_PlugIn.rsrc", "data");
    testkit::LiveCounts before;
    CFStringRef s = Str(dir / "Contents/Resources/ZI_PlugIn.rsrc");
    CFURLRef file = CFURLCreateWithFileSystemPath(nullptr, s, kCFURLPOSIXPathStyle, false);
    CFRelease(s);
    FSRef ref;
    ASSERT_TRUE(CFURLGetFSRef(file, &ref));
    UInt8 path[4096];
    ASSERT_EQ(FSRefMakePath(&ref, path, sizeof path), noErr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(path)),
              dir / "Contents/Resources/ZI_PlugIn.rsrc");
    CFURLRef back = CFURLCreateFromFSRef(nullptr, &ref);
    EXPECT_TRUE(CFEqual(back, file));

    // A regular file has no children, so this path cannot exist. The URL is made all the same,
    // because appending does not look at the disk; only taking a reference or reading fails.
    CFURLRef missing = CFURLCreateCopyAppendingPathComponent(nullptr, file, CFSTR("x"), false);
    EXPECT_FALSE(CFURLGetFSRef(missing, &ref));

    CFDataRef data = nullptr;
    SInt32 error = 0;
    EXPECT_FALSE(CFURLCreateDataAndPropertiesFromResource(nullptr, missing, &data, nullptr, nullptr,
                                                          &error));
    EXPECT_EQ(data, nullptr);
    EXPECT_NE(error, 0);
    // The failed call left data null, so the variable can be used again. From here the test owns
    // the data, which holds the four bytes of "data".
    ASSERT_TRUE(
        CFURLCreateDataAndPropertiesFromResource(nullptr, file, &data, nullptr, nullptr, &error));
    EXPECT_EQ(CFDataGetLength(data), 4);
    for (CFTypeRef o : {(CFTypeRef)file, (CFTypeRef)back, (CFTypeRef)missing, (CFTypeRef)data})
        CFRelease(o);
    EXPECT_EQ(before.Describe(), "");
}

// A file whose reading fails in the kernel (the failure injected through the call table) is
// answered with the URL error of the failure and no data, not the part read before it; a read
// that comes back short is read on, to the whole file.
TEST(CFURLs, FailedReadsAreAnsweredWithNoData)
{
    testkit::ScratchDir dir;
    const std::string bytes(100000, 'z'); // more than one read
    testkit::WriteFile(dir / "big", bytes);
    testkit::LiveCounts before;
    CFStringRef s = Str(dir / "big");
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, s, kCFURLPOSIXPathStyle, false);
    CFRelease(s);
    // Each row names a kernel call, which occurrence of it fails, and the URL error expected. Only
    // EACCES has an error of its own here. In the last row the first read has already succeeded,
    // so the bytes it brought have to be dropped.
    const struct {
        const char *call;
        int nth;
        int err;
        SInt32 answer;
    } kFaults[] = {
        {"openat", 1, EACCES, kCFURLResourceAccessViolationError},
        {"statx", 1, EIO, kCFURLUnknownError},
        {"fcntl", 2, EBADF, kCFURLUnknownError},
        {"read", 1, EIO, kCFURLUnknownError},
        {"read", 2, EIO, kCFURLUnknownError},
    };
    for (const auto &fault : kFaults) {
        SCOPED_TRACE(std::string(fault.call) + " " + std::to_string(fault.nth));
        // Armed right before the load, with nothing in between, so the call that fails is one the
        // load makes.
        ASSERT_EQ(XcodSysFailNth(fault.call, fault.nth, fault.err), 0);
        CFDataRef data = nullptr;
        SInt32 error = 0;
        EXPECT_FALSE(CFURLCreateDataAndPropertiesFromResource(nullptr, url, &data, nullptr, nullptr,
                                                              &error));
        // Zero means the armed failure was used up, and nothing stays armed for the next row.
        EXPECT_EQ(XcodSysFailClear(), 0) << "the failure reached the read";
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(error, fault.answer);
    }
    // The first read is cut to 10 bytes, which must not be taken for the end of the file.
    ASSERT_EQ(XcodSysShortNth("read", 1, 10), 0);
    CFDataRef data = nullptr;
    SInt32 error = 0;
    ASSERT_TRUE(
        CFURLCreateDataAndPropertiesFromResource(nullptr, url, &data, nullptr, nullptr, &error));
    EXPECT_EQ(XcodSysFailClear(), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(CFDataGetBytePtr(data)),
                          (size_t)CFDataGetLength(data)),
              bytes);
    CFRelease(data);
    CFRelease(url);
    EXPECT_EQ(before.Describe(), "");
}

} // namespace
