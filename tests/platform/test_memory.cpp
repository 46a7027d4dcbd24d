// Memory Manager: pointers and handles, their sizes and results, refusal of blocks that are not
// live, the live counts, and allocations made to fail.
#include <CarbonCore/MacMemory.h>
#include <XcodDebug/XcodCounters.h>
#include <XcodDebug/XcodFail.h>
#include <XcodDebug/XcodFaults.h>

#include <gtest/gtest.h>
#include <testkit.h>

#include <cstdint>
#include <cstring>

namespace
{

// The tests allocate, resize and free blocks and read MemError straight after the call in
// question, because it holds only the latest result. Where a test takes LiveCounts first, an empty
// Describe() at the end shows that every counted block was freed. Injected failures and the
// allocation budget outlast the call that sets them, so the tests that use them must switch them
// off before they end.
TEST(Memory, PointersKeepTheirSizeAndAreCounted)
{
    testkit::LiveCounts before;
    Ptr p = NewPtr(100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(MemError(), noErr);
    EXPECT_EQ(GetPtrSize(p), 100);
    EXPECT_EQ(before.Changed()[kXcodCountPointers], 1);

    Ptr z = NewPtrClear(64);
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(z[i], 0) << "byte " << i;

    // A size of zero still gives a real block, distinct from the null of a failure, and it has to
    // be disposed of like the others.
    Ptr empty = NewPtr(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(GetPtrSize(empty), 0);

    DisposePtr(p);
    DisposePtr(z);
    DisposePtr(empty);
    EXPECT_EQ(MemError(), noErr);
    EXPECT_EQ(before.Describe(), "");
}

// A block of a page or more (the copy engine's buffer) starts on a page: file data copied into a
// buffer out of step with the page cache costs the kernel several times more. Cleared ones are
// zero throughout, and both are freed as any other block.
TEST(Memory, LargeBlocksStartOnAPage)
{
    testkit::LiveCounts before;
    // The middle size, 262147 bytes, is no multiple of 4096: only the start has to lie on a page,
    // not the end.
    const Size sizes[] = {4096, 256 * 1024 + 3, 1 << 20};
    for (Size size : sizes) {
        for (bool clear : {false, true}) {
            Ptr p = clear ? NewPtrClear(size) : NewPtr(size);
            ASSERT_NE(p, nullptr) << size;
            EXPECT_EQ((uintptr_t)p % 4096, 0u) << size << (clear ? " cleared" : "");
            EXPECT_EQ(GetPtrSize(p), size);
            if (clear) {
                // Nonzero bytes are counted and checked once, so a bad block of 1048576 bytes
                // gives one failure and not a flood.
                Size nonzero = 0;
                for (Size i = 0; i < size; ++i)
                    nonzero += p[i] != 0;
                EXPECT_EQ(nonzero, 0) << size;
            }
            // This proves the whole size writable, and it leaves the memory dirty, so a later
            // cleared block that reuses it cannot be zero by luck.
            memset(p, 0x5A, (size_t)size);
            DisposePtr(p);
            EXPECT_EQ(MemError(), noErr);
        }
    }
    EXPECT_EQ(before.Describe(), "");
}

TEST(Memory, HandleIsAPointerToAMasterPointer)
{
    testkit::LiveCounts before;
    Handle h = NewHandle(4);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(*h, nullptr);
    memcpy(*h, "abcd", 4);
    EXPECT_EQ(GetHandleSize(h), 4);

    // Growing keeps the old bytes and zeroes the new ones; the master pointer follows the data.
    SetHandleSize(h, 100000);
    ASSERT_EQ(MemError(), noErr);
    EXPECT_EQ(GetHandleSize(h), 100000);
    EXPECT_EQ(memcmp(*h, "abcd", 4), 0);
    EXPECT_EQ((*h)[99999], 0);

    SetHandleSize(h, 2);
    EXPECT_EQ(GetHandleSize(h), 2);
    EXPECT_EQ(memcmp(*h, "ab", 2), 0);

    // A size of zero empties the handle but does not dispose of it: it still counts as one live
    // handle below.
    SetHandleSize(h, 0);
    EXPECT_EQ(MemError(), noErr);
    EXPECT_EQ(GetHandleSize(h), 0);

    EXPECT_EQ(before.Changed()[kXcodCountHandles], 1);
    DisposeHandle(h);
    EXPECT_EQ(MemError(), noErr);
    EXPECT_EQ(before.Describe(), "");
}

TEST(Memory, ClearAndEmptyHandles)
{
    Handle h = NewHandleClear(32);
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ((*h)[i], 0) << "byte " << i;
    DisposeHandle(h);

    // An empty handle has a null master pointer until the first resize gives it data, so *e must
    // not be used before that.
    Handle e = NewEmptyHandle();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(*e, nullptr);
    EXPECT_EQ(GetHandleSize(e), 0);
    SetHandleSize(e, 3);
    ASSERT_EQ(MemError(), noErr);
    ASSERT_NE(*e, nullptr);
    EXPECT_EQ(GetHandleSize(e), 3);
    DisposeHandle(e);
}

TEST(Memory, PtrAndHandAppends)
{
    testkit::LiveCounts before;
    Handle h = nullptr;
    ASSERT_EQ(PtrToHand("Hello", &h, 5), noErr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(PtrAndHand(", world", h, 7), noErr);
    ASSERT_EQ(GetHandleSize(h), 12);
    EXPECT_EQ(std::string(*h, 12), "Hello, world");
    // A null source is accepted when there is nothing to append; the size stays 5 + 7 = 12.
    EXPECT_EQ(PtrAndHand(nullptr, h, 0), noErr);
    EXPECT_EQ(GetHandleSize(h), 12);

    // HandToHand replaces the handle it is given with a new copy, so the call works on a second
    // variable; otherwise the original would be lost and never freed.
    Handle copy = h;
    ASSERT_EQ(HandToHand(&copy), noErr);
    EXPECT_NE(copy, h);
    EXPECT_EQ(std::string(*copy, 12), "Hello, world");
    DisposeHandle(copy);
    DisposeHandle(h);
    EXPECT_EQ(before.Describe(), "");
}

TEST(Memory, StateCallsKeepFlagsAndChangeNothingElse)
{
    Handle h = NewHandle(8);
    ASSERT_NE(h, nullptr);
    Ptr data = *h;
    HLock(h);
    EXPECT_EQ(HGetState(h) & 0x80, 0x80);
    HUnlock(h);
    EXPECT_EQ(HGetState(h) & 0x80, 0);
    // The state is set as a whole and must be read back exactly, without moving the data.
    HSetState(h, 0x40);
    EXPECT_EQ(HGetState(h), 0x40);
    EXPECT_EQ(*h, data);
    DisposeHandle(h);
}

TEST(Memory, BlocksThatAreNotLiveAreRefused)
{
    testkit::LiveCounts before;
    char local[16] = {};
    // This points at stack memory that the Memory Manager never gave out. The calls have to
    // recognize that and refuse it; handles report nilHandleErr and pointers memWZErr.
    Handle fake = reinterpret_cast<Handle>(local);

    EXPECT_EQ(GetHandleSize(fake), 0);
    EXPECT_EQ(MemError(), nilHandleErr);
    SetHandleSize(fake, 10);
    EXPECT_EQ(MemError(), nilHandleErr);
    EXPECT_EQ(PtrAndHand("x", fake, 1), nilHandleErr);
    DisposeHandle(fake);
    EXPECT_EQ(MemError(), nilHandleErr);

    EXPECT_EQ(GetPtrSize(local), 0);
    EXPECT_EQ(MemError(), memWZErr);
    DisposePtr(local);
    EXPECT_EQ(MemError(), memWZErr);

    // Freed twice: the second call is refused, not a double free.
    Handle h = NewHandle(1);
    DisposeHandle(h);
    DisposeHandle(h);
    EXPECT_EQ(MemError(), nilHandleErr);
    Ptr p = NewPtr(1);
    DisposePtr(p);
    DisposePtr(p);
    EXPECT_EQ(MemError(), memWZErr);

    // Disposing of null is no error, unlike disposing of a block that is not live.
    DisposeHandle(nullptr);
    EXPECT_EQ(MemError(), noErr);
    DisposePtr(nullptr);
    EXPECT_EQ(MemError(), noErr);
    EXPECT_EQ(before.Describe(), "");
}

TEST(Memory, BadSizesGiveParamErr)
{
    EXPECT_EQ(NewPtr(-1), nullptr);
    EXPECT_EQ(MemError(), paramErr);
    EXPECT_EQ(NewHandle(-5), nullptr);
    EXPECT_EQ(MemError(), paramErr);
    Handle h = NewHandle(4);
    SetHandleSize(h, -1);
    EXPECT_EQ(MemError(), paramErr);
    // A refused resize leaves the handle with its old size.
    EXPECT_EQ(GetHandleSize(h), 4);
    EXPECT_EQ(PtrAndHand("x", h, -1), paramErr);
    DisposeHandle(h);
}

TEST(Memory, InjectedFailuresLeaveEverythingAsItWas)
{
    testkit::LiveCounts before;
    Handle h = NewHandle(2);
    memcpy(*h, "ok", 2);

    // The second call is the one to fail. NewPtrClear counts under the name "NewPtr", so it is hit
    // here, between two calls that succeed.
    XcodFailNth("NewPtr", 2, memFullErr);
    Ptr first = NewPtr(10);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(NewPtrClear(10), nullptr);
    EXPECT_EQ(MemError(), memFullErr);
    Ptr third = NewPtr(10);
    EXPECT_NE(third, nullptr) << "an injection is used up by the call it hits";

    XcodFailNext("NewHandle", memFullErr);
    EXPECT_EQ(NewHandleClear(10), nullptr);
    EXPECT_EQ(MemError(), memFullErr);
    XcodFailNext("NewHandle", memFullErr);
    // The value 1 is only a marker: on failure PtrToHand must set the result to null rather than
    // leave it.
    Handle none = reinterpret_cast<Handle>(1);
    EXPECT_EQ(PtrToHand("x", &none, 1), memFullErr);
    EXPECT_EQ(none, nullptr);

    // PtrAndHand grows the handle through SetHandleSize, so this injection reaches it, and the old
    // two bytes must survive.
    XcodFailNext("SetHandleSize", memFullErr);
    EXPECT_EQ(PtrAndHand("more", h, 4), memFullErr);
    EXPECT_EQ(GetHandleSize(h), 2);
    EXPECT_EQ(memcmp(*h, "ok", 2), 0);

    // Shrinking needs no memory: an injection for growth does not hit it.
    XcodFailNext("SetHandleSize", memFullErr);
    SetHandleSize(h, 1);
    EXPECT_EQ(MemError(), noErr);
    // The shrink did not use up the last injection, which would otherwise hit a later growth in
    // another test.
    XcodFailClear();

    DisposePtr(first);
    DisposePtr(third);
    DisposeHandle(h);
    EXPECT_EQ(before.Describe(), "");
}

TEST(Memory, AnAllocationBudgetFailsEverythingAfterIt)
{
    testkit::LiveCounts before;
    Handle h = NewHandle(1);
    // New blocks and growing handles draw on the same budget: NewPtr takes the first place and the
    // growth from 1 to 10 the second, so everything that needs memory afterwards fails.
    XcodFailAllocationsAfter(2);
    Ptr p = NewPtr(4);    // 1
    SetHandleSize(h, 10); // 2
    EXPECT_EQ(MemError(), noErr);
    EXPECT_EQ(NewHandle(1), nullptr);
    EXPECT_EQ(MemError(), memFullErr);
    EXPECT_EQ(NewPtrClear(1), nullptr);
    SetHandleSize(h, 20);
    EXPECT_EQ(MemError(), memFullErr);
    EXPECT_EQ(GetHandleSize(h), 10);
    // A negative number lifts the budget again.
    XcodFailAllocationsAfter(-1);
    Ptr q = NewPtr(4);
    EXPECT_NE(q, nullptr);
    DisposePtr(q);
    DisposePtr(p);
    DisposeHandle(h);
    EXPECT_EQ(before.Describe(), "");
}

TEST(Memory, BlockMoveHandlesOverlap)
{
    char buf[] = "abcdefgh";
    // The source bytes "abcdef" land two places higher, over their own tail. A simple forward copy
    // would read bytes it had already overwritten and give "abababab". The next move covers the
    // opposite direction.
    BlockMove(buf, buf + 2, 6);
    EXPECT_STREQ(buf, "ababcdef");
    BlockMoveData(buf + 2, buf, 6);
    EXPECT_STREQ(buf, "abcdefef");
    BlockZero(buf, 2);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 0);
    EXPECT_EQ(buf[2], 'c');
}

} // namespace
