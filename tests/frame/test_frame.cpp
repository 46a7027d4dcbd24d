// The plug-in frame: the factory, the interface table and its reference counting, and the common
// first steps of XCodMain, linked here with a test's own XCodMain.
#include <XCodPlugIn.h>

#include <CarbonCore/MacMemory.h>
#include <XcodDebug/XcodFail.h>
#include <XcodDebug/XcodCounters.h>

#include <gtest/gtest.h>
#include <testkit.h>

#include <cstring>

namespace
{

// Drives the plug-in frame as a host would: it makes instances with the factory, calls them
// through the interface table, and hands parameter blocks to the common first steps. Tests that
// take a LiveCounts snapshot expect Describe() to be empty at the end, so whatever they make must
// be released before that check. The XCodMain defined here only records its argument and counts
// the call, which gives the table's last slot a target whose calls can be seen.
XCodParamBlock *gLastBlock = nullptr;
int gMainCalls = 0;

CFUUIDBytes BytesOf(CFUUIDRef uuid)
{
    return CFUUIDGetUUIDBytes(uuid);
}

// A made instance, its interface pointer seen as the host sees it.
IUnknownVTbl **AsUnknown(void *instance)
{
    // The cast holds only while the table pointer is the first thing in the instance, because
    // callers reach a method as (*unknown)->Method.
    return static_cast<IUnknownVTbl **>(instance);
}

} // namespace

// Kept outside the unnamed namespace and given C linkage, so that the frame's table can link to
// this definition.
extern "C" void XCodMain(XCodParamBlock *paramBlock)
{
    // Only the address is kept. The block belongs to the caller and may be a local, so compare
    // this pointer but don't follow it after the call.
    gLastBlock = paramBlock;
    ++gMainCalls;
}

namespace
{

TEST(Factory, MakesInstancesOnlyForThePlugInType)
{
    testkit::LiveCounts before;
    // Differs from the accepted type below only in its last byte, E9 against E8, so a comparison
    // that stopped short would show.
    CFUUIDRef other =
        CFUUIDCreateFromString(nullptr, CFSTR("5CD9484B-4A86-4CA2-A79A-1525A3B5F6E9"));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(MyFactory(nullptr, other), nullptr);
    EXPECT_EQ(MyFactory(nullptr, kXCodInterfaceID), nullptr);
    EXPECT_EQ(MyFactory(nullptr, nullptr), nullptr);
    // The snapshot is older than this object, so it has to go before the counts are compared.
    CFRelease(other);
    EXPECT_EQ(before.Describe(), "") << "nothing is allocated for another type";

    // The type made from its text form is equal to the constant.
    CFUUIDRef type = CFUUIDCreateFromString(nullptr, CFSTR("5cd9484b-4a86-4ca2-a79a-1525a3b5f6e8"));
    auto *instance = static_cast<XCodInstance *>(MyFactory(nullptr, type));
    CFRelease(type);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(before.Changed()[kXcodCountPointers], 1) << "a Memory Manager block";
    EXPECT_EQ(GetPtrSize(reinterpret_cast<Ptr>(instance)), Size(sizeof(XCodInstance)));
    EXPECT_EQ(instance->functionBlock, &gXcodFunctionBlock);
    // The factory leaves this field null, so the final Release below also covers an instance with
    // no factory to let go of.
    EXPECT_EQ(instance->factoryID, nullptr);
    EXPECT_EQ(instance->refCount, 1u);
    EXPECT_EQ(instance->functionBlock->Release(instance), 0u);
    EXPECT_EQ(before.Describe(), "");
}

TEST(Factory, TheTableHasTheComLayout)
{
    // Reading the table as an array of pointers relies on its having five pointer-sized slots and
    // no padding, which the size check confirms: 40 bytes where a pointer takes 8.
    const void *const *slots = reinterpret_cast<const void *const *>(&gXcodFunctionBlock);
    EXPECT_EQ(sizeof(XCodInterfaceStruct), 5 * sizeof(void *));
    EXPECT_EQ(slots[0], nullptr);
    EXPECT_EQ(slots[1], reinterpret_cast<const void *>(&myQueryInterface));
    EXPECT_EQ(slots[2], reinterpret_cast<const void *>(&myAddRef));
    EXPECT_EQ(slots[3], reinterpret_cast<const void *>(&myRelease));
    EXPECT_EQ(slots[4], reinterpret_cast<const void *>(&XCodMain));
}

TEST(Factory, FailsWhenMemoryIsShort)
{
    testkit::LiveCounts before;
    XcodFailNext("NewPtr", memFullErr);
    EXPECT_EQ(MyFactory(nullptr, kXCodPlugInTypeID), nullptr);
    // Clears the failure setting so that it cannot reach a later test.
    XcodFailClear();
    EXPECT_EQ(before.Describe(), "");
}

TEST(Interface, BothInterfacesAnswerWithTheSamePointerAndCount)
{
    testkit::LiveCounts before;
    struct Case {
        const char *what;
        CFUUIDRef iid;
    };
    for (Case c : {Case{"plug-in interface", kXCodInterfaceID}, Case{"IUnknown", IUnknownUUID}}) {
        SCOPED_TRACE(c.what);
        void *instance = MyFactory(nullptr, kXCodPlugInTypeID);
        ASSERT_NE(instance, nullptr);
        IUnknownVTbl **unknown = AsUnknown(instance);
        LPVOID answer = nullptr;
        EXPECT_EQ((*unknown)->QueryInterface(unknown, BytesOf(c.iid), &answer), S_OK);
        EXPECT_EQ(answer, instance);
        // One reference from the factory and one from QueryInterface, so two Release calls are
        // needed.
        EXPECT_EQ(static_cast<XCodInstance *>(instance)->refCount, 2u);
        EXPECT_EQ((*unknown)->Release(unknown), 1u);
        EXPECT_EQ(before.Changed()[kXcodCountPointers], 1) << "still alive at count 1";
        // Frees the instance, so instance, unknown and answer must not be followed after this.
        EXPECT_EQ((*unknown)->Release(unknown), 0u);
        EXPECT_EQ(before.Describe(), "") << "freed at count 0";
    }
}

TEST(Interface, OtherInterfacesAreRefused)
{
    testkit::LiveCounts before;
    void *instance = MyFactory(nullptr, kXCodPlugInTypeID);
    ASSERT_NE(instance, nullptr);
    IUnknownVTbl **unknown = AsUnknown(instance);
    for (CFUUIDRef iid :
         {kXCodPlugInTypeID, CFUUIDGetConstantUUIDWithBytes(nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                            0, 0, 0, 0, 0, 0)}) {
        // Starts non-null, so the check below proves that a refused query clears the result.
        LPVOID answer = instance;
        EXPECT_EQ((*unknown)->QueryInterface(unknown, BytesOf(iid), &answer), E_NOINTERFACE);
        EXPECT_EQ(answer, nullptr);
        EXPECT_EQ(static_cast<XCodInstance *>(instance)->refCount, 1u);
    }
    EXPECT_EQ((*unknown)->AddRef(unknown), 2u);
    EXPECT_EQ((*unknown)->Release(unknown), 1u);
    EXPECT_EQ((*unknown)->Release(unknown), 0u);
    EXPECT_EQ(before.Describe(), "");
}

TEST(Interface, TheLastReleaseLetsGoOfTheFactoryTheInstanceCountsAgainst)
{
    testkit::LiveCounts before;
    CFUUIDRef factory = CFUUIDCreate(nullptr);
    ASSERT_NE(factory, nullptr);
    auto *instance = static_cast<XCodInstance *>(MyFactory(nullptr, kXCodPlugInTypeID));
    ASSERT_NE(instance, nullptr);
    // The factory left this null, so the test stores a retained reference of its own. That makes
    // the retain count 2, and the last Release brings it to 1; the test's own reference keeps the
    // object valid for that reading.
    instance->factoryID = static_cast<CFUUIDRef>(CFRetain(factory)); // the instance's reference
    IUnknownVTbl **unknown = AsUnknown(instance);
    EXPECT_EQ((*unknown)->AddRef(unknown), 2u);
    EXPECT_EQ((*unknown)->Release(unknown), 1u);
    EXPECT_EQ(CFGetRetainCount(factory), 2) << "kept while the instance lives";
    EXPECT_EQ((*unknown)->Release(unknown), 0u);
    EXPECT_EQ(CFGetRetainCount(factory), 1) << "released with the instance";
    CFRelease(factory);
    EXPECT_EQ(before.Describe(), "");
}

TEST(Interface, XCodMainIsReachedThroughTheTable)
{
    void *instance = MyFactory(nullptr, kXCodPlugInTypeID);
    ASSERT_NE(instance, nullptr);
    // The same pointer as in the other tests, seen as the full table, since the IUnknown view
    // doesn't reach the XCodMain slot.
    XCodInterfaceStruct **iface = static_cast<XCodInterfaceStruct **>(instance);
    XCodParamBlock block{};
    // The counter runs for the whole process, so only the difference is checked and test order
    // doesn't matter.
    int calls = gMainCalls;
    (*iface)->XCodMain(&block);
    EXPECT_EQ(gMainCalls, calls + 1);
    EXPECT_EQ(gLastBlock, &block);
    (*iface)->Release(iface);
}

// A block filled with a pattern, so that any byte the first steps touch shows.
XCodParamBlock PatternBlock(SInt16 message, UInt32 flags)
{
    XCodParamBlock block;
    // Pointer fields get the pattern too, so the block suits only code that doesn't follow them.
    memset(&block, 0xA5, sizeof block);
    block.message = message;
    block.subMessage = 0;
    block.flags = flags;
    return block;
}

TEST(FirstSteps, TheRunMessageGoesOnAndTouchesNothing)
{
    testkit::LiveCounts before;
    long beeps = XcodEventGet(kXcodEventBeeps);
    for (SInt16 sub : {SInt16(0), SInt16(6)}) {
        // Bit 0 of these flags is clear, so a wrongly set refusal bit would show as 0x12345679.
        XCodParamBlock block = PatternBlock(kXCodRunMessage, 0x12345678);
        block.subMessage = sub;
        XCodParamBlock copy = block;
        EXPECT_TRUE(XCodCommonFirstSteps(&block));
        EXPECT_EQ(memcmp(&block, &copy, sizeof block), 0);
    }
    EXPECT_EQ(XcodEventGet(kXcodEventBeeps), beeps);
    EXPECT_EQ(before.Describe(), "");
}

// This test program is no application bundle: the host's alert bundle cannot be reached, so the
// first steps beep once instead of showing the alert.
TEST(FirstSteps, OtherMessagesRefuseAndBeepWithoutTheAlertBundle)
{
    struct Case {
        SInt16 message;
        UInt32 flags;
    };
    // The refusal bit is added to the flags already there: 0 becomes 1, 0x10 becomes 0x11,
    // 0xFFFFFFFE becomes 0xFFFFFFFF, and 1 stays 1.
    for (Case c : {Case{999, 0}, Case{0, 0x10}, Case{-1, 0xFFFFFFFE}, Case{1001, 1}}) {
        SCOPED_TRACE(c.message);
        testkit::LiveCounts before;
        long beeps = XcodEventGet(kXcodEventBeeps);
        long alerts = XcodEventGet(kXcodEventAlerts);
        XCodParamBlock block = PatternBlock(c.message, c.flags);
        XCodParamBlock expected = block;
        expected.flags = c.flags | kXCodFlagRefused;

        // Capture surrounds just the one call, and the text is compared whole, so any extra output
        // fails as well as a missing beep.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(XCodCommonFirstSteps(&block));
        std::string err = testing::internal::GetCapturedStderr();

        EXPECT_EQ(memcmp(&block, &expected, sizeof block), 0) << "only flags bit 0 changes";
        EXPECT_EQ(XcodEventGet(kXcodEventBeeps), beeps + 1);
        EXPECT_EQ(XcodEventGet(kXcodEventAlerts), alerts);
        EXPECT_EQ(err, "[beep] SysBeep(1)\n");
        EXPECT_EQ(before.Describe(), "") << "every Core Foundation object is released";
    }
}

TEST(FirstSteps, NoBlockDoesNothing)
{
    long beeps = XcodEventGet(kXcodEventBeeps);
    // A null block gives false like a refused message, but without the beep.
    EXPECT_FALSE(XCodCommonFirstSteps(nullptr));
    EXPECT_EQ(XcodEventGet(kXcodEventBeeps), beeps);
}

} // namespace
