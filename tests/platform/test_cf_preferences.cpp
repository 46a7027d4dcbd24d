// CFPreferences on real files below a scratch startup volume: domains and their files, values kept
// until synchronised, atomic replacement that keeps other keys (exactly), the file's format, owner,
// group, mode and attributes, stale temporary files removed, files that are not property lists or
// not regular files left alone, a parsed domain kept until its file or XCOD_ROOT changes.
#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>
#include <testkit.h>

#include <XcodDebug/XcodCounters.h>

#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace
{

// Fixture that points the preferences code at a scratch startup volume with one user, tester.
// Members are built in declaration order and destroyed in reverse, so the folder exists before
// XCOD_ROOT names it and outlives that setting.
class Preferences : public ::testing::Test
{
  protected:
    // Must stay the first member: the initialisers of rootSetting, userFile and allUsersFile below
    // read it.
    testkit::ScratchDir root;
    testkit::EnvSetting rootSetting{"XCOD_ROOT", root.path().c_str()};
    testkit::EnvSetting login{"XCOD_LOGIN", "tester"};
    // Constructed once the environment is in place and before a test body runs. TearDown asks it
    // again and expects an empty description.
    testkit::LiveCounts before;
    std::string userFile = root / "Users/tester/Library/Preferences/loginwindow.plist";
    std::string allUsersFile = root / "Library/Preferences/loginwindow.plist";

    // Makes the home folder but not Library/Preferences below it. The first successful synchronise
    // has to create those itself, while a missing home is what NoHomeFolderMeansNoWrite relies on.
    void SetUp() override { testkit::MakeDirs(root / "Users/tester"); }
    void TearDown() override { EXPECT_EQ(before.Describe(), ""); }

    // The value of key for the current user, as text ("(none)" when absent).
    std::string UserValue(CFStringRef key)
    {
        // The pair of current user and any host is the one stored in userFile. SetUser and
        // SyncUser pass the same pair, so the three helpers act on one domain.
        CFPropertyListRef v = CFPreferencesCopyValue(
            key, CFSTR("loginwindow"), kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
        std::string text = "(none)";
        char buffer[256];
        // The null test comes first because the type of an absent value cannot be asked for. A
        // string that does not fit the 256 bytes fails the conversion and falls through to "(not a
        // string)".
        if (v != nullptr && CFGetTypeID(v) == CFStringGetTypeID() &&
            CFStringGetCString(static_cast<CFStringRef>(v), buffer, sizeof buffer,
                               kCFStringEncodingUTF8))
            text = buffer;
        else if (v != nullptr)
            text = "(not a string)";
        CFRelease(v);
        return text;
    }

    // Records a pending change; the file is untouched until SyncUser. A null value asks for the
    // key to be removed.
    void SetUser(CFStringRef key, CFPropertyListRef value)
    {
        CFPreferencesSetValue(key, value, CFSTR("loginwindow"), kCFPreferencesCurrentUser,
                              kCFPreferencesAnyHost);
    }

    // Writes the pending changes out, or with none pending reads the file back. False means that
    // the file could not be read or written, and the changes then stay pending.
    bool SyncUser()
    {
        return CFPreferencesSynchronize(CFSTR("loginwindow"), kCFPreferencesCurrentUser,
                                        kCFPreferencesAnyHost);
    }

    // A dictionary file written without the layer's preferences code.
    void WritePlist(const std::string &path, CFStringRef key, CFStringRef value,
                    CFPropertyListFormat format)
    {
        const void *keys[] = {key};
        const void *values[] = {value};
        CFDictionaryRef d =
            CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                               &kCFTypeDictionaryValueCallBacks);
        CFDataRef data = CFPropertyListCreateData(nullptr, d, format, 0, nullptr);
        // The length is passed explicitly because a binary property list holds zero bytes, which
        // would end a plain C string early.
        testkit::WriteFile(path, std::string(reinterpret_cast<const char *>(CFDataGetBytePtr(data)),
                                             CFDataGetLength(data)));
        CFRelease(data);
        CFRelease(d);
    }

    // Lists hidden names too, so a forgotten temporary file, whose name starts with a dot, shows
    // up. A folder that cannot be opened gives an empty list. The order is whatever readdir
    // returns, so callers compare folders that should hold one name.
    std::vector<std::string> FolderNames(const std::string &folder)
    {
        std::vector<std::string> names;
        DIR *d = opendir(folder.c_str());
        if (d == nullptr)
            return names;
        while (dirent *e = readdir(d)) {
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        }
        closedir(d);
        return names;
    }
};

TEST_F(Preferences, SetThenSynchroniseWritesTheUsersFile)
{
    EXPECT_EQ(UserValue(CFSTR("Key")), "(none)");
    SetUser(CFSTR("Key"), CFSTR("value"));
    EXPECT_EQ(UserValue(CFSTR("Key")), "value"); // pending changes are answered
    // SetValue alone must not create the file, even though the value is already answered.
    EXPECT_FALSE(testkit::Exists(userFile));
    ASSERT_TRUE(SyncUser());
    std::string xml = testkit::ReadFile(userFile);
    EXPECT_NE(xml.find("<?xml"), std::string::npos);
    EXPECT_NE(xml.find("<key>Key</key>"), std::string::npos);
    EXPECT_EQ(UserValue(CFSTR("Key")), "value");
    EXPECT_EQ(FolderNames(root / "Users/tester/Library/Preferences"),
              std::vector<std::string>{"loginwindow.plist"}); // no temporary file left

    // Removing the key rewrites the file without it.
    SetUser(CFSTR("Key"), nullptr);
    ASSERT_TRUE(SyncUser());
    EXPECT_EQ(UserValue(CFSTR("Key")), "(none)");
    EXPECT_EQ(testkit::ReadFile(userFile).find("<key>Key</key>"), std::string::npos);
}

TEST_F(Preferences, AllUsersDomainLivesInTheLibraryFolder)
{
    // Library alone is made here; Preferences below it is left for the synchronise to create.
    testkit::MakeDirs(root / "Library");
    CFPreferencesSetValue(CFSTR("AutoLaunchedApplicationDictionary"), CFSTR("x"),
                          CFSTR("loginwindow"), kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
    ASSERT_TRUE(CFPreferencesSynchronize(CFSTR("loginwindow"), kCFPreferencesAnyUser,
                                         kCFPreferencesCurrentHost));
    // Any user with the current host selects the shared file. The user's file stays absent, and
    // reading through the user's pair does not fall back to the shared value.
    EXPECT_TRUE(testkit::Exists(allUsersFile));
    EXPECT_FALSE(testkit::Exists(userFile));
    EXPECT_EQ(UserValue(CFSTR("AutoLaunchedApplicationDictionary")), "(none)");

    // The other pairs are kept in this process only.
    CFPreferencesSetValue(CFSTR("K"), CFSTR("v"), CFSTR("other"), kCFPreferencesCurrentUser,
                          kCFPreferencesCurrentHost);
    // Synchronising a domain that has no file still reports success, and the value must be
    // readable afterwards. The last check of this test confirms that no file appeared for it.
    EXPECT_TRUE(CFPreferencesSynchronize(CFSTR("other"), kCFPreferencesCurrentUser,
                                         kCFPreferencesCurrentHost));
    CFPropertyListRef v = CFPreferencesCopyValue(
        CFSTR("K"), CFSTR("other"), kCFPreferencesCurrentUser, kCFPreferencesCurrentHost);
    EXPECT_TRUE(CFEqual(v, CFSTR("v")));
    CFRelease(v);
    // The value lives in the process and not in the scratch folder, so it would outlast this test
    // if it were not removed here.
    CFPreferencesSetValue(CFSTR("K"), nullptr, CFSTR("other"), kCFPreferencesCurrentUser,
                          kCFPreferencesCurrentHost);
    EXPECT_FALSE(testkit::Exists(root / "Users/tester/Library/Preferences/other.plist"));
}

TEST_F(Preferences, KeysTheCallerDidNotTouchSurviveAndTheFileIsReplacedWhole)
{
    WritePlist(userFile, CFSTR("Other"), CFSTR("kept"), kCFPropertyListBinaryFormat_v1_0);
    // Narrower than the usual mode of a new file, so a replacement created with default
    // permissions would be noticed below.
    chmod(userFile.c_str(), 0600);
    struct stat old;
    ASSERT_EQ(stat(userFile.c_str(), &old), 0);
    EXPECT_EQ(UserValue(CFSTR("Other")), "kept"); // binary files are read

    SetUser(CFSTR("Key"), CFSTR("new"));
    ASSERT_TRUE(SyncUser());
    struct stat now;
    ASSERT_EQ(stat(userFile.c_str(), &now), 0);
    // The replacement is written while the old file still exists, so the two cannot share an inode
    // number. An equal number would mean that the file had been rewritten in place.
    EXPECT_NE(now.st_ino, old.st_ino); // a new file renamed into place
    EXPECT_EQ(now.st_mode & 0777, 0600u);
    EXPECT_EQ(UserValue(CFSTR("Other")), "kept");
    EXPECT_EQ(UserValue(CFSTR("Key")), "new");
    EXPECT_EQ(testkit::ReadFile(userFile).compare(0, 8, "bplist00"), 0); // binary stays binary
}

TEST_F(Preferences, ChangesOnDiskAreSeenAtOnce)
{
    WritePlist(userFile, CFSTR("Key"), CFSTR("first"), kCFPropertyListXMLFormat_v1_0);
    EXPECT_EQ(UserValue(CFSTR("Key")), "first");
    // No synchronise stands between this write and the next read: a plain CopyValue has to notice
    // that the file changed.
    WritePlist(userFile, CFSTR("Key"), CFSTR("second"), kCFPropertyListXMLFormat_v1_0);
    EXPECT_EQ(UserValue(CFSTR("Key")), "second");

    // Another startup volume: another file.
    testkit::ScratchDir other;
    // The second volume needs its own home folder, or the synchronise below would be refused.
    testkit::MakeDirs(other / "Users/tester");
    {
        // Lasts for this block. When it ends the fixture's root is back, and the read after the
        // block must find "second" again.
        testkit::EnvSetting switched("XCOD_ROOT", other.path().c_str());
        EXPECT_EQ(UserValue(CFSTR("Key")), "(none)");
        // A pending change belongs to the volume it was made on; it must reach the other volume's
        // file and leave the first one alone.
        SetUser(CFSTR("Key"), CFSTR("elsewhere"));
        ASSERT_TRUE(SyncUser());
    }
    EXPECT_EQ(UserValue(CFSTR("Key")), "second");
    EXPECT_TRUE(testkit::Exists(other / "Users/tester/Library/Preferences/loginwindow.plist"));
}

TEST_F(Preferences, AFileThatIsNotAPropertyListIsNeverOverwritten)
{
    const std::string junk = "this is not a property list\n";
    testkit::WriteFile(userFile, junk);
    EXPECT_EQ(UserValue(CFSTR("Key")), "(none)");
    // With nothing pending, synchronising still reads the file back and says it cannot.
    EXPECT_FALSE(SyncUser());
    SetUser(CFSTR("Key"), CFSTR("value"));
    // The change has to be merged into the keys already on disk. As those cannot be read, the
    // write is refused and not treated as a fresh, empty domain.
    EXPECT_FALSE(SyncUser());
    EXPECT_EQ(testkit::ReadFile(userFile), junk);
    EXPECT_EQ(FolderNames(root / "Users/tester/Library/Preferences"),
              std::vector<std::string>{"loginwindow.plist"});
    // A top level that is not a dictionary is refused the same way.
    WritePlist(userFile, CFSTR("a"), CFSTR("b"), kCFPropertyListXMLFormat_v1_0);
    std::string arrayFile = "<plist><array><string>x</string></array></plist>";
    testkit::WriteFile(userFile, arrayFile);
    // The change made above is still pending, so this call has something to write and still must
    // not replace the array.
    EXPECT_FALSE(SyncUser());
    EXPECT_EQ(testkit::ReadFile(userFile), arrayFile);
    // The change was kept and goes out once the file can be read again.
    testkit::RemoveTree(userFile);
    EXPECT_TRUE(SyncUser());
    EXPECT_EQ(UserValue(CFSTR("Key")), "value");
}

TEST_F(Preferences, NoHomeFolderMeansNoWrite)
{
    // Overrides the fixture's login until the end of the test body. No folder was made for this
    // name, and the refused write must not create one.
    testkit::EnvSetting nobody("XCOD_LOGIN", "nobody-here");
    SetUser(CFSTR("Key"), CFSTR("value"));
    EXPECT_FALSE(SyncUser());
    EXPECT_FALSE(testkit::Exists(root / "Users/nobody-here"));
    SetUser(CFSTR("Key"), nullptr);
    EXPECT_FALSE(SyncUser()); // the removal is pending too, and cannot be written either
}

TEST_F(Preferences, ArraysOfDictionariesRoundTrip)
{
    CFMutableDictionaryRef item = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(item, CFSTR("Path"), CFSTR("/Applications/Tool.app"));
    CFDictionarySetValue(item, CFSTR("Hide"), kCFBooleanFalse);
    CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFArrayAppendValue(list, item);
    SetUser(CFSTR("AutoLaunchedApplicationDictionary"), list);
    // The list now has two entries while the preferences were given one, so the count of 1 checked
    // below shows that SetValue took a copy.
    CFArrayAppendValue(list, item); // changes after SetValue do not reach the preferences
    ASSERT_TRUE(SyncUser());
    CFPropertyListRef back =
        CFPreferencesCopyValue(CFSTR("AutoLaunchedApplicationDictionary"), CFSTR("loginwindow"),
                               kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(back)), 1);
    EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(back), 0), item));
    CFRelease(back);
    CFRelease(list);
    CFRelease(item);
}

// Parses one XML element as a whole property list. The caller releases the result, which is null
// when the text does not parse.
CFPropertyListRef FromXML(const std::string &body)
{
    std::string xml = "<plist>" + body + "</plist>";
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(xml.data()),
                                  static_cast<CFIndex>(xml.size()));
    CFPropertyListRef plist = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
    CFRelease(data);
    return plist;
}

// Runs the same rewrite over a binary and an XML file: store awkward values, mark the file's
// metadata, change one unrelated key, then compare contents and metadata with what was there
// before.
TEST_F(Preferences, ARewriteKeepsEveryValueTheFormatTheOwnerAndTheAttributes)
{
    // Values that the old writer changed although nothing touched them.
    std::u16string nul(u"a\0b", 3), lone(1, u'\xD800');
    CFStringRef nulString =
        CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar *>(nul.data()), 3);
    CFStringRef loneString =
        CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar *>(lone.data()), 1);
    // Time counts from the start of 2001. 36890 days of 86400 seconds earlier, -3187296000, is
    // midnight on 1 January 1900; the extra half second puts this date at 23:59:59.5 on the last
    // day of 1899.
    CFDateRef old = CFDateCreate(nullptr, -3187296000.5); // 1899, with a fraction
    CFDateRef far = CFDateCreate(nullptr, 3124137600.0);  // 2100
    // What XML carries of the old date: whole seconds.
    CFDateRef oldWhole = CFDateCreate(nullptr, -3187296000.0);
    CFKeyedArchiverUIDRef uid = _CFKeyedArchiverUIDCreate(nullptr, 7);
    // This is 2^64 - 1, beyond the signed 64-bit range that the public number types cover, so it
    // is made by parsing text.
    CFPropertyListRef big = FromXML("<integer>18446744073709551615</integer>");
    for (CFPropertyListFormat format :
         {kCFPropertyListBinaryFormat_v1_0, kCFPropertyListXMLFormat_v1_0}) {
        SCOPED_TRACE(format);
        bool binary = format == kCFPropertyListBinaryFormat_v1_0;
        CFMutableDictionaryRef d = CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        // XML refuses a date with a fraction, so that pass starts from the whole second.
        CFDictionarySetValue(d, CFSTR("old"), binary ? old : oldWhole);
        CFDictionarySetValue(d, CFSTR("far"), far);
        CFDictionarySetValue(d, CFSTR("uid"), uid);
        CFDictionarySetValue(d, CFSTR("big"), big);
        // XML cannot carry these two strings, so they go into the binary pass. What happens when
        // one is added to an XML domain is tested after the loop.
        if (binary) {
            CFDictionarySetValue(d, CFSTR("nul"), nulString);
            CFDictionarySetValue(d, CFSTR("lone"), loneString);
        }
        CFDataRef data = CFPropertyListCreateData(nullptr, d, format, 0, nullptr);
        ASSERT_NE(data, nullptr);
        testkit::WriteFile(userFile,
                           std::string(reinterpret_cast<const char *>(CFDataGetBytePtr(data)),
                                       CFDataGetLength(data)));
        CFRelease(data);
        bool root = geteuid() == 0;
        // Giving a file to another owner takes root, so ownership is checked below under the same
        // condition.
        if (root) {
            ASSERT_EQ(chown(userFile.c_str(), 4321, 8765), 0);
        }
        ASSERT_EQ(chmod(userFile.c_str(), 0640), 0);
        // Names starting with "user." are the ones an ordinary process may set on Linux, provided
        // that the file system below the scratch folder supports them.
        ASSERT_EQ(setxattr(userFile.c_str(), "user.mark", "kept", 4, 0), 0);

        SetUser(CFSTR("new"), CFSTR("value"));
        ASSERT_TRUE(SyncUser());

        std::string bytes = testkit::ReadFile(userFile);
        EXPECT_EQ(bytes.compare(0, 8, "bplist00") == 0, binary);
        EXPECT_EQ(bytes.compare(0, 5, "<?xml") == 0, !binary);
        CFDataRef written = CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(bytes.data()),
                                         static_cast<CFIndex>(bytes.size()));
        CFPropertyListRef back =
            CFPropertyListCreateWithData(nullptr, written, 0, nullptr, nullptr);
        CFRelease(written);
        // Adding the same key to the original lets one comparison show that nothing was lost,
        // altered or added besides it.
        CFDictionarySetValue(d, CFSTR("new"), CFSTR("value"));
        EXPECT_TRUE(CFEqual(back, d));
        EXPECT_EQ(CFDateGetAbsoluteTime(static_cast<CFDateRef>(
                      CFDictionaryGetValue(static_cast<CFDictionaryRef>(back), CFSTR("old")))),
                  binary ? -3187296000.5 : -3187296000.0);
        CFRelease(back);
        struct stat st;
        ASSERT_EQ(stat(userFile.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        if (root) {
            EXPECT_EQ(st.st_uid, 4321u);
            EXPECT_EQ(st.st_gid, 8765u);
        }
        // The attribute has no terminator. The call returns its length, 4, and the text is built
        // from that many bytes.
        char mark[8] = "";
        EXPECT_EQ(getxattr(userFile.c_str(), "user.mark", mark, sizeof mark), 4);
        EXPECT_EQ(std::string(mark, 4), "kept");
        CFRelease(d);
    }
    // A value that XML cannot carry makes an XML domain binary rather than lose it.
    SetUser(CFSTR("nul"), nulString);
    ASSERT_TRUE(SyncUser());
    EXPECT_EQ(testkit::ReadFile(userFile).compare(0, 8, "bplist00"), 0);
    CFPropertyListRef nulBack = CFPreferencesCopyValue(
        CFSTR("nul"), CFSTR("loginwindow"), kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    EXPECT_TRUE(CFEqual(nulBack, nulString));
    CFRelease(nulBack);
    CFRelease(big);
    CFRelease(uid);
    CFRelease(far);
    CFRelease(old);
    CFRelease(oldWhole);
    CFRelease(loneString);
    CFRelease(nulString);
}

TEST_F(Preferences, TemporaryFilesOfDeadWritersAreRemoved)
{
    // The child exits at once, and waitpid then reaps it. Until it is reaped its number still
    // names a process, so the writer would not yet count as gone.
    pid_t dead = fork();
    ASSERT_GE(dead, 0);
    if (dead == 0)
        _exit(0);
    waitpid(dead, nullptr, 0);
    std::string folder = root / "Users/tester/Library/Preferences";
    std::string stale = ".loginwindow.plist.xcod-" + std::to_string(dead) + "-0";
    // The parent of the test process stands in for a writer that is still running.
    std::string live = ".loginwindow.plist.xcod-" + std::to_string(getppid()) + "-0";
    // Its writer is dead too, so only the domain's name in front of the suffix can spare this
    // file.
    std::string other = ".other.plist.xcod-" + std::to_string(dead) + "-0";
    for (const std::string &name : {stale, live, other})
        testkit::WriteFile(folder + "/" + name, "part of a write");
    SetUser(CFSTR("Key"), CFSTR("value"));
    ASSERT_TRUE(SyncUser());
    EXPECT_FALSE(testkit::Exists(folder + "/" + stale));
    EXPECT_TRUE(testkit::Exists(folder + "/" + live));  // its writer may still be at work
    EXPECT_TRUE(testkit::Exists(folder + "/" + other)); // another domain's: not this write's
}

TEST_F(Preferences, AParsedDomainIsKeptUntilItsFileChanges)
{
    WritePlist(userFile, CFSTR("Key"), CFSTR("first"), kCFPropertyListBinaryFormat_v1_0);
    auto copy = [] {
        return CFPreferencesCopyValue(CFSTR("Key"), CFSTR("loginwindow"), kCFPreferencesCurrentUser,
                                      kCFPreferencesAnyHost);
    };
    CFPropertyListRef a = copy();
    // Taken after the first copy, so the comparison below covers the second copy alone.
    long reads = XcodEventGet(kXcodEventPropertyListReads);
    CFPropertyListRef b = copy();
    // Compares pointers, not contents. Holding a until after this line matters: a released
    // object's address could be reused by a newly parsed one.
    EXPECT_EQ(a, b); // the same object: nothing was parsed again
    EXPECT_EQ(XcodEventGet(kXcodEventPropertyListReads), reads);
    CFRelease(b);
    CFRelease(a);
    // The same size, the same second, in place: seen at once all the same.
    std::string bytes = testkit::ReadFile(userFile);
    // Plain ASCII is stored byte for byte in the binary format, so the text can be found and
    // swapped. "first" and "fresh" are both five bytes, which keeps every offset in the file
    // valid.
    size_t at = bytes.find("first");
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 5, "fresh");
    testkit::WriteFile(userFile, bytes);
    EXPECT_EQ(UserValue(CFSTR("Key")), "fresh");
}

TEST_F(Preferences, WhatIsNotARegularFileIsNeitherReadNorReplaced)
{
    testkit::MakeDirs(root / "Users/tester/Library/Preferences");
    // Opening a pipe with no writer can block, and a device like /dev/zero has no end, so a reader
    // must look at the kind of file before it reads.
    for (const char *kind : {"fifo", "device", "folder"}) {
        SCOPED_TRACE(kind);
        // Clears what the previous round left at this path; the calls that make the pipe and the
        // device fail if the name exists.
        testkit::RemoveTree(userFile);
        if (std::string(kind) == "fifo")
            ASSERT_EQ(mkfifo(userFile.c_str(), 0644), 0);
        else if (std::string(kind) == "device" && geteuid() != 0)
            continue; // only root makes one
        else if (std::string(kind) == "device")
            ASSERT_EQ(mknod(userFile.c_str(), S_IFCHR | 0644, makedev(1, 5)), 0); // like /dev/zero
        else
            testkit::MakeDirs(userFile);
        EXPECT_EQ(UserValue(CFSTR("Key")), "(none)");
        SetUser(CFSTR("Key"), CFSTR("value"));
        EXPECT_FALSE(SyncUser());
        struct stat st;
        // lstat looks at the entry itself, so a regular file renamed over it would be caught here.
        ASSERT_EQ(lstat(userFile.c_str(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode));
        // Replaces the refused value, so that no "value" is left waiting when the next round or
        // the final synchronise runs.
        SetUser(CFSTR("Key"), nullptr);
    }
    testkit::RemoveTree(userFile);
    EXPECT_TRUE(SyncUser());
}

} // namespace
