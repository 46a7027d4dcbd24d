// Both plug-in bundles loaded side by side in one process through CFPlugIn, as one host would:
// each registers its own factory for the plug-in type, and each instance runs its own code.
#include "../../plugin_frame/XCodPlugIn.h"

#include <XcodDebug/XcodCounters.h>

#include <gtest/gtest.h>
#include <testkit.h>

#include <cstring>

namespace
{

// The caller owns the returned reference and must CFRelease it. A null result means the bundle
// could not be loaded, and the test's ASSERT_NE stops on it.
CFPlugInRef Load(const std::string &name)
{
    std::string path = testkit::BuildDir() + "/plugins/" + name + ".plugin";
    // The final true marks the path as a directory, which a .plugin bundle is.
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8 *>(path.c_str()), static_cast<CFIndex>(path.size()),
        true);
    CFPlugInRef plugIn = CFPlugInCreate(nullptr, url);
    CFRelease(url);
    return plugIn;
}

TEST(Bundles, BothLoadSideBySideInOneProcess)
{
    (void)kXCodPlugInTypeID; // constants exist before the counts are taken
    (void)kXCodInterfaceID;
    (void)IUnknownUUID;
    // The inner block has to release everything it creates, since the last line of the test
    // compares the live counts with this snapshot.
    testkit::LiveCounts before;
    {
        CFPlugInRef sweeper = Load("sweeper");
        CFPlugInRef phrasebook = Load("phrasebook");
        ASSERT_NE(sweeper, nullptr);
        ASSERT_NE(phrasebook, nullptr);

        CFArrayRef all = CFPlugInFindFactoriesForPlugInType(kXCodPlugInTypeID);
        ASSERT_NE(all, nullptr);
        EXPECT_EQ(CFArrayGetCount(all), 2) << "a factory of its own for each bundle";
        CFRelease(all);

        void *mains[2] = {};
        int n = 0;
        for (CFPlugInRef plugIn : {sweeper, phrasebook}) {
            // Limited to one bundle, so one factory is expected here where the process-wide search
            // above gives two.
            CFArrayRef factories =
                CFPlugInFindFactoriesForPlugInTypeInPlugIn(kXCodPlugInTypeID, plugIn);
            ASSERT_NE(factories, nullptr);
            ASSERT_EQ(CFArrayGetCount(factories), 1);
            auto factory = static_cast<CFUUIDRef>(CFArrayGetValueAtIndex(factories, 0));
            void *instance = CFPlugInInstanceCreate(nullptr, factory, kXCodPlugInTypeID);
            // The array owns the factory UUID, which is only borrowed from it, so the array may go
            // only after the instance has been created.
            CFRelease(factories);
            ASSERT_NE(instance, nullptr);

            IUnknownVTbl **unknown = static_cast<IUnknownVTbl **>(instance);
            XCodInterfaceStruct **iface = nullptr;
            ASSERT_EQ((*unknown)->QueryInterface(unknown, CFUUIDGetUUIDBytes(kXCodInterfaceID),
                                                 reinterpret_cast<LPVOID *>(&iface)),
                      S_OK);
            ASSERT_EQ(static_cast<void *>(iface), instance);
            mains[n++] = reinterpret_cast<void *>((*iface)->XCodMain);

            // A run that asks for no work: nothing is touched.
            XCodParamBlock block;
            // Clears padding bytes as well, because memcmp below compares the whole block.
            memset(&block, 0, sizeof block);
            block.message = kXCodRunMessage;
            block.subMessage = kXCodSubMessageNoWork;
            XCodParamBlock copy = block;
            (*iface)->XCodMain(&block);
            EXPECT_EQ(memcmp(&block, &copy, sizeof block), 0);

            // Creation gave one reference and QueryInterface a second on the same object, so the
            // two releases count down from 2 to 1 and then to 0.
            EXPECT_EQ((*iface)->Release(iface), 1u);
            EXPECT_EQ((*unknown)->Release(unknown), 0u);
        }
        EXPECT_NE(mains[0], mains[1]) << "each bundle runs its own XCodMain";
        CFRelease(sweeper);
        CFRelease(phrasebook);
    }
    EXPECT_EQ(before.Describe(), "");
}

} // namespace
