// Fuzz target: the bytes are the names in the installer's language folders, one relative path a
// line (the first byte picks the language; a name ending in "/" is a folder), each shipped file
// installed as "<name>.gz" in the system PPD folder beside a file that is not ours. The PPD walk
// then runs; it may remove only counterparts, never what the installer ships nor anything else.
#include "PpdUninstall.h"

#include "fake_installer.h"
#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{

const char *const kLanguages[] = {"Japanese", "English", "francais", "deutsch", "finnish"};

// A relative path that names something below its folder: no empty, "." or ".." component and no
// NUL. Others are not names a folder can hold and are dropped.
bool IsName(const std::string &relative)
{
    if (relative.empty() || relative.size() > 200 || relative.find('\0') != std::string::npos)
        return false;
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        std::string part = relative.substr(start, end - start);
        if (part.empty() ? end != relative.size() : (part == "." || part == ".."))
            return false;
        if (part.size() > 255)
            return false;
        start = end + 1;
    }
    return true;
}

bool IsFile(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static testkit::FakeInstaller installer(fuzz::Scratch() / "Installer", "Setup");
    static const std::string system = fuzz::Host(kSystemPPDFolderPath);
    if (!installer.ready())
        abort();
    static FILE *quiet = freopen("/dev/null", "w", stdout); // the walk's progress lines
    (void)quiet;
    if (size == 0)
        return 0;
    const std::string language = kLanguages[data[0] % (sizeof kLanguages / sizeof *kLanguages)];
    const std::string ppd = installer.folder() + "/" + language + "/PPD";
    testkit::RemoveTree(ppd);
    testkit::RemoveTree(system);
    testkit::MakeDirs(ppd);
    testkit::MakeDirs(system);
    testkit::WriteFile(system + "/kept", "not ours");

    std::vector<std::string> shipped;
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string name = text.substr(start, end - start);
        start = end + 1;
        bool folder = !name.empty() && name.back() == '/';
        if (folder)
            name.pop_back();
        if (!IsName(name))
            continue;
        // A name that clashes with one made before (a file where a folder must go) is dropped.
        try {
            if (folder) {
                testkit::MakeDirs(ppd + "/" + name);
                continue;
            }
            struct stat st;
            if (lstat((ppd + "/" + name).c_str(), &st) == 0)
                continue;
            testkit::WriteFile(ppd + "/" + name, "*PPD-Adobe: \"4.3\"\n");
            if (!IsFile(ppd + "/" + name))
                continue;
            shipped.push_back(name);
            testkit::WriteFile(system + "/" + name + ".gz", "installed");
        } catch (const std::exception &) {
            continue;
        }
    }

    testkit::LiveCounts before;
    (void)PpdDirUninstallProc(installer.block());
    fuzz::ExpectNothingLeft(before, "the PPD walk");
    for (const std::string &name : shipped) {
        if (!IsFile(ppd + "/" + name)) {
            fprintf(stderr, "the PPD walk removed the shipped file %s\n", name.c_str());
            abort();
        }
    }
    if (!IsFile(system + "/kept")) {
        fprintf(stderr, "the PPD walk removed a file that is not a counterpart\n");
        abort();
    }
    return 0;
}
