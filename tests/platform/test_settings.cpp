// The machine's settings: the README lists every one the layer reads, and a File Manager call sees
// them as they stood when it began, a change made while it runs being seen by the next call.
#include <CoreServices/CoreServices.h>
#include <posix/XcodPaths.h>

#include <gtest/gtest.h>
#include <testkit.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// The variables the README's table of the machine's settings names, in its order.
std::vector<std::string> ReadmeSettings()
{
    std::istringstream text(testkit::ReadFile(testkit::SourceDir() + "/README.md"));
    std::vector<std::string> names;
    std::string line;
    bool inSection = false;
    while (std::getline(text, line)) {
        if (line.rfind("#", 0) == 0) {
            if (inSection)
                break;
            inSection = line == "### The machine's settings";
            continue;
        }
        if (!inSection || line.rfind("| `", 0) != 0)
            continue;
        size_t end = line.find('`', 3);
        if (end != std::string::npos)
            names.push_back(line.substr(3, end - 3));
    }
    return names;
}

TEST(Settings, TheReadmeListsEverySettingTheLayerReads)
{
    std::vector<std::string> code;
    const char *name, *meaning, *fallback;
    for (int i = 0; XPSettingAt(i, &name, &meaning, &fallback) == 0; i++) {
        SCOPED_TRACE(name);
        EXPECT_NE(*meaning, '\0');
        EXPECT_NE(*fallback, '\0');
        code.push_back(name);
    }
    EXPECT_NE(XPSettingAt(-1, &name, nullptr, nullptr), 0);
    ASSERT_FALSE(code.empty());
    EXPECT_EQ(ReadmeSettings(), code);
}

// A setting read past the table is one the README does not list: outside Settings.cpp, the layer's
// sources name in getenv only variables the table holds (CFTimeZone puts TZ back after changing
// it).
TEST(Settings, NoSourceReadsTheEnvironmentPastTheTable)
{
    std::set<std::string> known;
    const char *name;
    for (int i = 0; XPSettingAt(i, &name, nullptr, nullptr) == 0; i++)
        known.insert(name);
    const std::regex call(R"re(\bgetenv\s*\(\s*("([^"]*)")?)re");
    int files = 0;
    for (const auto &entry :
         std::filesystem::recursive_directory_iterator(testkit::SourceDir() + "/platform")) {
        std::string path = entry.path().string();
        std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h"))
            continue;
        files++;
        if (entry.path().filename() == "Settings.cpp")
            continue;
        std::istringstream text(testkit::ReadFile(path));
        std::string line;
        for (int number = 1; std::getline(text, line); number++) {
            if (line.find("//") != std::string::npos && line.find("//") < line.find("getenv"))
                continue; // a comment
            for (std::sregex_iterator m(line.begin(), line.end(), call), end; m != end; ++m) {
                std::string variable = (*m)[2].str();
                EXPECT_TRUE((*m)[1].matched && known.count(variable) == 1)
                    << path << ":" << number << ": " << line;
            }
        }
    }
    EXPECT_GT(files, 100); // the sources were found
}

// Opens the FIFO for writing once a reader holds it open, so that the reader is known to be inside
// its open; -1 when none came.
int OpenOnceReadFrom(const std::string &fifo)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 || errno != ENXIO)
            return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
}

// Makes `name` in `folder` with Finder information (type 'TEXT').
OSErr MakeTextFile(const FSRef &folder, const char *name)
{
    std::vector<UniChar> unicode(name, name + strlen(name));
    FSCatalogInfo info;
    memset(&info, 0, sizeof info);
    FileInfo *finder = (FileInfo *)info.finderInfo;
    finder->fileType = 0x54455854; // 'TEXT'
    return FSCreateFileUnicode(&folder, unicode.size(), unicode.data(), kFSCatInfoFinderInfo, &info,
                               nullptr, nullptr);
}

// The mount table is a FIFO that the call reads while it runs (to learn whether the folder lies on
// a served volume), and double files are asked for while the call waits on it. The Finder
// information the call writes after that still goes where the call began with (an attribute); the
// next call writes a double file.
TEST(Settings, ACallSeesTheSettingsAsTheyStoodWhenItBegan)
{
    testkit::ScratchDir scratch;
    testkit::MakeDirs(scratch / "Library");
    std::string fifo = scratch / "mounts";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    testkit::EnvSetting root("XCOD_ROOT", scratch.path().c_str());
    testkit::EnvSetting doubles("XCOD_DOUBLE_FILES", "0"); // set, so that setenv only replaces it
    FSRef library;
    ASSERT_EQ(FSPathMakeRef((const UInt8 *)"/Library", &library, nullptr), noErr);
    testkit::EnvSetting mounts("XCOD_MOUNT_TABLE", fifo.c_str());

    OSErr err = 1;
    std::thread call([&] { err = MakeTextFile(library, "During"); });
    int fd = OpenOnceReadFrom(fifo);
    if (fd >= 0) {
        setenv("XCOD_DOUBLE_FILES", "1", 1); // while the call runs
        close(fd);
    }
    call.join();
    ASSERT_GE(fd, 0) << "the call never read the mount table";
    ASSERT_EQ(err, noErr);
    EXPECT_TRUE(testkit::Exists(scratch / "Library/During"));
    EXPECT_FALSE(testkit::Exists(scratch / "Library/._During"));

    ASSERT_EQ(MakeTextFile(library, "After"), noErr);
    EXPECT_TRUE(testkit::Exists(scratch / "Library/._After"));
}

} // namespace
