// The File Manager call trace: off unless XCOD_FS_TRACE names a file; one line per call with its
// key arguments and result, reads and writes with their sizes and the forks open at each write;
// calls the layer makes inside a call are not traced again; values quoted where they must be.
#include "files_fixture.h"

#include <sstream>

namespace
{

using namespace files_test;

// Each test points XCOD_FS_TRACE at a file, makes File Manager calls and compares the text written
// with the lines it expects. Where the setting is made matters: a call made before it leaves no
// line.
class Trace : public Volume
{
  protected:
    // Only a path. Nothing in the fixture class creates the file, so its existence shows that a
    // call was traced.
    std::string traceFile = scratch / "trace.log";

    // Splits the whole trace at newlines, in file order. An empty file gives no lines, and a last
    // line without its newline still counts.
    std::vector<std::string> Lines()
    {
        std::vector<std::string> lines;
        std::istringstream in(testkit::ReadFile(traceFile));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
};

TEST_F(Trace, OffUnlessAFileIsNamed)
{
    testkit::EnvSetting off("XCOD_FS_TRACE", nullptr);
    FSRef test = Ref("/Library/Test");
    ASSERT_EQ(CreateFile(test, "quiet"), noErr);
    EXPECT_FALSE(testkit::Exists(traceFile));
}

TEST_F(Trace, ForkCallsWithSizesAndTheForksOpenAtEachWrite)
{
    testkit::WriteFile(Host("/Library/Test/src"), "0123456789");
    FSRef test = Ref("/Library/Test");
    // Both references are made before tracing is turned on, so the expected list has no
    // FSPathMakeRef lines.
    FSRef src = Ref("/Library/Test/src");
    testkit::EnvSetting on("XCOD_FS_TRACE", traceFile.c_str());
    HFSUniStr255 rsrc;
    // Runs with tracing on, yet the expected list has no line for it.
    ASSERT_EQ(FSGetResourceForkName(&rsrc), noErr);

    FSRef dst;
    // The space and quotes in the name make the trace quote it and put a backslash before each
    // inner quote.
    ASSERT_EQ(CreateFile(test, "a \"copy\"", &dst), noErr);
    FSIORefNum in, outData, outRsrc;
    // The forks open in the order data, resource, source, and the write lines list their numbers
    // in that order under open=.
    ASSERT_EQ(FSOpenFork(&dst, 0, nullptr, fsWrPerm, &outData), noErr);
    ASSERT_EQ(FSOpenFork(&dst, rsrc.length, rsrc.unicode, fsWrPerm, &outRsrc), noErr);
    ASSERT_EQ(FSOpenFork(&src, 0, nullptr, fsRdPerm, &in), noErr);
    char buffer[16];
    ByteCount n = 0;
    // Asks for 16 bytes of a 10-byte file, so the call fails with eofErr (-39) but still delivers
    // 10 bytes. The trace must show both, as request=16 actual=10. The mode is fsAtMark (0) with
    // noCacheMask (0x20), hence mode=0x20.
    EXPECT_EQ(FSReadFork(in, fsAtMark | noCacheMask, 0, 16, buffer, &n), eofErr);
    EXPECT_EQ(n, 10u);
    ASSERT_EQ(FSWriteFork(outData, fsFromStart, 0, 10, buffer, &n), noErr);
    // Closing the source between the two writes shortens the list of open forks from three numbers
    // to two in the second write's line.
    ASSERT_EQ(FSCloseFork(in), noErr);
    ASSERT_EQ(FSWriteFork(outRsrc, fsFromStart, 0, 4, "rsrc", &n), noErr);
    ASSERT_EQ(FSCloseFork(outData), noErr);
    ASSERT_EQ(FSCloseFork(outRsrc), noErr);
    // The number is already closed, so there is no file left to name: the line shows path=? and
    // fork=? with rfNumErr (-51).
    EXPECT_EQ(FSCloseFork(outRsrc), rfNumErr);

    std::string dstPath = "\"/Library/Test/a \\\"copy\\\"\"";
    // Fork numbers are known only at run time, so the expected lines are built from the values the
    // opens returned.
    std::string d = std::to_string(outData), r = std::to_string(outRsrc), i = std::to_string(in);
    std::vector<std::string> expected = {
        "FSCreateFileUnicode parent=/Library/Test name=\"a \\\"copy\\\"\" which=0x0 -> 0",
        "FSOpenFork ref=" + dstPath + " fork=data perm=2 refnum=" + d + " -> 0",
        "FSOpenFork ref=" + dstPath + " fork=rsrc perm=2 refnum=" + r + " -> 0",
        "FSOpenFork ref=/Library/Test/src fork=data perm=1 refnum=" + i + " -> 0",
        "FSReadFork refnum=" + i +
            " path=/Library/Test/src fork=data mode=0x20 offset=0 request=16 actual=10 -> -39",
        "FSWriteFork refnum=" + d + " path=" + dstPath +
            " fork=data mode=0x1 offset=0 request=10 actual=10 open=" + d + "," + r + "," + i +
            " -> 0",
        "FSCloseFork refnum=" + i + " path=/Library/Test/src fork=data -> 0",
        "FSWriteFork refnum=" + r + " path=" + dstPath +
            " fork=rsrc mode=0x1 offset=0 request=4 actual=4 open=" + d + "," + r + " -> 0",
        "FSCloseFork refnum=" + d + " path=" + dstPath + " fork=data -> 0",
        "FSCloseFork refnum=" + r + " path=" + dstPath + " fork=rsrc -> 0",
        "FSCloseFork refnum=" + r + " path=? fork=? -> -51",
    };
    EXPECT_EQ(Lines(), expected);
}

TEST_F(Trace, OuterCallsOnlyAndEveryResult)
{
    testkit::EnvSetting on("XCOD_FS_TRACE", traceFile.c_str());
    // Made after tracing is on, so this gives the FSPathMakeRef line that heads the expected list.
    FSRef test = Ref("/Library/Test");
    FSRef file;
    ASSERT_EQ(CreateFile(test, "f", &file), noErr);
    EXPECT_EQ(CreateFile(test, "f"), dupFNErr);
    FSCatalogInfo info;
    FSPermissionInfo *perm = (FSPermissionInfo *)info.permissions;
    perm->mode = 0640;
    info.nodeFlags = kFSNodeLockedMask;
    // The two selectors, 0x2 and 0x400, give which=0x402, and the line carries both flags= and
    // mode=, the mode in octal. The later call that passes only the flags selector has which=0x2
    // and no mode=.
    ASSERT_EQ(FSSetCatalogInfo(&file, kFSCatInfoNodeFlags | kFSCatInfoPermissions, &info), noErr);
    EXPECT_EQ(FSDeleteObject(&file), fLckdErr);
    FSIterator it;
    ASSERT_EQ(FSOpenIterator(&test, kFSIterateFlat, &it), noErr);
    ItemCount actual = 0;
    // The folder holds one item and eight are asked for, so the call returns that item together
    // with errFSNoMoreItems: actual=1 beside -1417.
    EXPECT_EQ(FSGetCatalogInfoBulk(it, 8, &actual, nullptr, kFSCatInfoNone, nullptr, nullptr,
                                   nullptr, nullptr),
              errFSNoMoreItems);
    ASSERT_EQ(FSCloseIterator(it), noErr);
    info.nodeFlags = 0;
    ASSERT_EQ(FSSetCatalogInfo(&file, kFSCatInfoNodeFlags, &info), noErr);

    std::vector<std::string> expected = {
        "FSPathMakeRef path=/Library/Test -> 0",
        "FSCreateFileUnicode parent=/Library/Test name=f which=0x0 -> 0",
        "FSCreateFileUnicode parent=/Library/Test name=f which=0x0 -> -48",
        "FSSetCatalogInfo ref=/Library/Test/f which=0x402 flags=0x1 mode=0640 -> 0",
        "FSDeleteObject ref=/Library/Test/f -> -45",
        "FSOpenIterator container=/Library/Test flags=0x0 -> 0",
        "FSGetCatalogInfoBulk container=/Library/Test max=8 which=0x0 actual=1 -> -1417",
        "FSCloseIterator container=/Library/Test -> 0",
        "FSSetCatalogInfo ref=/Library/Test/f which=0x2 flags=0x0 -> 0",
    };
    // Comparing the whole list checks order and count too, so a line from a nested call would fail
    // the test.
    EXPECT_EQ(Lines(), expected);
}

// The settings are read afresh at each call: changed in place in strings given to putenv (the
// environment's entries stay the same), the next call sees the change, the trace file as the
// served volumes.
TEST_F(Trace, SettingsChangedInPlaceAreSeenByTheNextCall)
{
    testkit::EnvSetting noTrace("XCOD_FS_TRACE", nullptr);
    testkit::EnvSetting noShares("XCOD_SERVED_VOLUMES", nullptr);
    // This folder's name begins with the other's whole name, so a served path matched as a bare
    // prefix would wrongly take it in.
    testkit::MakeDirs(Host("/Library/Tests"));
    const std::string one = scratch / "trace.1", two = scratch / "trace.2";
    // putenv keeps the array itself in the environment instead of copying it. The array must
    // therefore outlive the entry, and writing to it changes the setting.
    static char trace[4096];
    snprintf(trace, sizeof trace, "XCOD_FS_TRACE=%s", one.c_str());
    ASSERT_EQ(putenv(trace), 0);
    static char shares[128] = "XCOD_SERVED_VOLUMES=/Library/Test=10.1.2.3";
    ASSERT_EQ(putenv(shares), 0);

    const FSVolumeRefNum startup = -100;
    FSRef test = Ref("/Library/Test"), tests = Ref("/Library/Tests");
    auto volumeOf = [](const FSRef &ref) {
        FSCatalogInfo info;
        memset(&info, 0, sizeof info);
        // EXPECT, because the lambda returns a value and gtest's ASSERT macros need a void
        // function.
        EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoVolume, &info, nullptr, nullptr, nullptr),
                  noErr);
        return info.volume;
    };
    ASSERT_EQ(CreateFile(test, "first"), noErr);
    FSVolumeRefNum served = volumeOf(test);
    EXPECT_NE(served, startup);
    EXPECT_EQ(volumeOf(tests), startup);

    snprintf(trace, sizeof trace, "XCOD_FS_TRACE=%s", two.c_str());
    // The first "=" ends the variable's name, so only the value is overwritten. The new value is
    // one character longer and fits the 128 bytes.
    strcpy(strchr(shares, '=') + 1, "/Library/Tests=10.1.2.3");
    ASSERT_EQ(CreateFile(test, "second"), noErr);
    // The same reference, made before the change, now gives the startup volume: the volume is
    // worked out at the call, not kept from when the reference was made.
    EXPECT_EQ(volumeOf(test), startup);
    EXPECT_NE(volumeOf(tests), startup);

    std::string first = testkit::ReadFile(one), second = testkit::ReadFile(two);
    // Searches for the names instead of comparing whole traces, since other calls run while each
    // file is named.
    EXPECT_NE(first.find("name=first"), std::string::npos);
    EXPECT_EQ(first.find("name=second"), std::string::npos);
    EXPECT_NE(second.find("name=second"), std::string::npos);
    EXPECT_EQ(second.find("name=first"), std::string::npos);
    ASSERT_EQ(unsetenv("XCOD_FS_TRACE"), 0); // out of the environment before the strings go
    ASSERT_EQ(unsetenv("XCOD_SERVED_VOLUMES"), 0);
}

} // namespace
