// Copies with the "rename" duplicate action made by several processes into one folder at the same
// moment: each copy gets a name of its own, round after round, whether or not the plain name is
// taken before they start, for a file and for a folder.
#include "FSCopyObject.h"
#include "at_once.h"
#include "testkit.h"

#include <Carbon/Carbon.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

TEST(CopyRenameWriters, EightCopiesAtOnceEachTakeANameOfTheirOwn)
{
    const int kCopies = 8;
    testkit::ScratchDir root;
    testkit::EnvSetting rootSetting{"XCOD_ROOT", root.path().c_str()};
    testkit::WriteFile(root / "Library/src/Report.txt", "report");
    testkit::WriteFile(root / "Library/src/Tree/inner.txt", "inner");
    const struct {
        const char *source, *base, *ext;
        bool taken; // the plain name is there before the copies start
    } kCases[] = {
        {"/Library/src/Report.txt", "Report", ".txt", false},
        {"/Library/src/Report.txt", "Report", ".txt", true},
        {"/Library/src/Tree", "Tree", "", false},
        {"/Library/src/Tree", "Tree", "", true},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::string(c.source) + (c.taken ? ", plain name taken" : ""));
        // The plain name, then the numbers from 1 up: one name for each copy.
        std::vector<std::string> expected = {std::string(c.base) + c.ext};
        for (int n = 1; n < kCopies + (c.taken ? 1 : 0); n++)
            expected.push_back(std::string(c.base) + " " + std::to_string(n) + c.ext);
        std::sort(expected.begin(), expected.end());
        for (int round = 0; round < 30; round++) {
            SCOPED_TRACE("round " + std::to_string(round));
            testkit::RemoveTree(root / "Library/dest");
            testkit::MakeDirs(root / "Library/dest");
            if (c.taken)
                testkit::WriteFile(root / "Library/dest/" + c.base + c.ext, "there before");
            EXPECT_EQ(
                at_once::Run(
                    kCopies,
                    [&](int) {
                        FSRef source, dest;
                        if (FSPathMakeRef((const UInt8 *)c.source, &source, nullptr) != noErr ||
                            FSPathMakeRef((const UInt8 *)"/Library/dest", &dest, nullptr) != noErr)
                            return 100;
                        OSErr err =
                            FSCopyObject(&source, &dest, 0, kFSCatInfoNone, kDupeActionRename,
                                         nullptr, false, false, nullptr, nullptr, nullptr, nullptr);
                        return err == noErr ? 0 : err == dupFNErr ? 1 : 2;
                    }),
                "");
            EXPECT_EQ(testkit::Names(root / "Library/dest"), expected);
            if (c.taken) {
                EXPECT_EQ(testkit::ReadFile(root / "Library/dest/" + c.base + c.ext),
                          "there before");
            }
            if (HasFailure())
                break;
        }
    }
}

} // namespace
