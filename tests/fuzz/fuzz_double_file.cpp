// Fuzz target: the bytes are a "._f" beside a file f (and, from the first byte's low bit, a
// resource fork in f's attribute as well). The File Manager then reads f's Finder information,
// lists and reads every fork, writes an attribute and the resource fork, and lists the folder:
// whatever the bytes, nothing crashes, a "._f" that was no double file is left as it was and
// listed, and the forks read back what was written.
#include "fuzz_support.h"
#include "fork_bytes.h"

#include <Carbon/Carbon.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace
{

std::string ReadFork(const FSRef &ref, const HFSUniStr255 &name)
{
    return testkit::ForkBytes(ref, name.length, name.unicode);
}

OSErr WriteFork(const FSRef &ref, const HFSUniStr255 &name, const std::string &bytes)
{
    OSErr err = FSCreateFork(&ref, name.length, name.unicode);
    if (err != noErr && err != errFSForkExists)
        return err;
    FSIORefNum fork;
    if ((err = FSOpenFork(&ref, name.length, name.unicode, fsRdWrPerm, &fork)) != noErr)
        return err;
    err = FSWriteFork(fork, fsFromStart, 0, bytes.size(), bytes.data(), nullptr);
    if (err == noErr)
        err = FSSetForkSize(fork, fsFromStart, (SInt64)bytes.size());
    OSErr closed = FSCloseFork(fork);
    return err != noErr ? err : closed;
}

HFSUniStr255 Name(const char *ascii)
{
    HFSUniStr255 name;
    name.length = 0;
    for (const char *p = ascii; *p != '\0'; p++)
        name.unicode[name.length++] = (UniChar)*p;
    return name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string folder = fuzz::Host("/Library/Doubles");
    if (size == 0 || size > 1 << 20)
        return 0;
    testkit::RemoveTree(folder);
    testkit::MakeDirs(folder);
    testkit::WriteFile(folder + "/f", "data");
    const std::string input((const char *)data, size);
    testkit::WriteFile(folder + "/._f", input);
    if (data[0] & 1)
        setxattr((folder + "/f").c_str(), "user.com.apple.ResourceFork", "attr", 4, 0);
    testkit::LiveCounts before;
    {
        FSRef ref;
        if (FSPathMakeRef((const UInt8 *)"/Library/Doubles/f", &ref, nullptr) != noErr)
            abort();
        FSCatalogInfo info;
        if (FSGetCatalogInfo(&ref, kFSCatInfoGettableInfo, &info, nullptr, nullptr, nullptr) !=
            noErr)
            abort();
        CatPositionRec pos;
        pos.initialize = 0;
        HFSUniStr255 name;
        for (int n = 0; n < 80 && FSIterateForks(&ref, &pos, &name, nullptr, nullptr) == noErr; n++)
            ReadFork(ref, name);

        // Whether it was one decides whether it stays an item.
        FSRef folderRef;
        FSPathMakeRef((const UInt8 *)"/Library/Doubles", &folderRef, nullptr);
        FSIterator it;
        ItemCount listed = 0;
        HFSUniStr255 names[4];
        if (FSOpenIterator(&folderRef, kFSIterateFlat, &it) == noErr) {
            FSGetCatalogInfoBulk(it, 4, &listed, nullptr, 0, nullptr, nullptr, nullptr, names);
            FSCloseIterator(it);
        }
        bool item = listed == 2;

        OSErr named = WriteFork(ref, Name("fuzz:attr"), "value");
        OSErr fork = WriteFork(ref, Name("RESOURCE_FORK"), "written");
        if (item && testkit::ReadFile(folder + "/._f") != input) {
            fprintf(stderr, "an item named ._f was changed\n");
            abort();
        }
        if (fork == noErr && ReadFork(ref, Name("RESOURCE_FORK")) != "written") {
            fprintf(stderr, "the resource fork does not read back\n");
            abort();
        }
        if (named == noErr && ReadFork(ref, Name("fuzz:attr")) != "value") {
            fprintf(stderr, "the named fork does not read back\n");
            abort();
        }
    }
    fuzz::ExpectNothingLeft(before, "a double file");
    return 0;
}
