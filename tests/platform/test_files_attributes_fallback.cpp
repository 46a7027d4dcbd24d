// A kernel without the *xattrat calls: an attribute read or listing by name that answers ENOSYS
// is made again by the object's name in its folder's descriptor and finds what it would have.
// (Writes by name are made through the object's own descriptor where /proc serves.)
#include "files_fixture.h"

#include <sys/xattr.h>

namespace
{

using namespace files_test;

class AttributeFallback : public Volume
{
};

TEST_F(AttributeFallback, AReadOrListingWithoutItsAtFormStillFindsTheAttributes)
{
    const char *const kFinder = "user.com.apple.FinderInfo";
    const char *const kLocked = "user.xcod.locked";
    for (const char *call : {"getxattrat", "listxattrat"}) {
        SCOPED_TRACE(call);
        const std::string mac = std::string("/Library/Test/") + call;
        const std::string host = Host(mac);
        testkit::WriteFile(host, "data");
        std::string had(32, '\0');
        memcpy(&had[0], "TEXTttxt", 8);
        ASSERT_EQ(setxattr(host.c_str(), kFinder, had.data(), had.size(), 0), 0);
        FSRef ref = Ref(mac);

        ASSERT_EQ(XcodSysFailNth(call, 1, ENOSYS), 0);
        FSCatalogInfo info;
        memset(&info, 0, sizeof info);
        ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo | kFSCatInfoNodeFlags, &info, nullptr,
                                   nullptr, nullptr),
                  noErr);
        EXPECT_EQ(((FileInfo *)info.finderInfo)->fileType, 0x54455854u);
        // Locked, then unlocked: the locked attribute made and taken away.
        info.nodeFlags = kFSNodeLockedMask;
        ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoNodeFlags, &info), noErr);
        EXPECT_GE(getxattr(host.c_str(), kLocked, nullptr, 0), 0);
        info.nodeFlags = 0;
        ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoNodeFlags, &info), noErr);
        EXPECT_LT(getxattr(host.c_str(), kLocked, nullptr, 0), 0);
        // Finder information of zeros: the attribute goes.
        memset(info.finderInfo, 0, sizeof info.finderInfo);
        memset(info.extFinderInfo, 0, sizeof info.extFinderInfo);
        ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo, &info),
                  noErr);
        EXPECT_LT(getxattr(host.c_str(), kFinder, nullptr, 0), 0);
        EXPECT_EQ(XcodSysFailClear(), 0) << "the call was never made";
    }
}

} // namespace
