// Failure injection itself: injections fire on the call they name and are then used up, the
// unused ones are reported when cleared, many threads taking at once fire each exactly once, and
// a test that leaves one unused fails (the test kit's check, seen from a child run of this
// program).
#include <XcodDebug/XcodFail.h>

#include <gtest/gtest.h>
#include <testkit.h>

#include <atomic>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

TEST(XcodFail, InjectionsFireOnceAndTheUnusedAreReported)
{
    XcodFailNext("A", -36);
    XcodFailNth("B", 3, -43);
    XcodFailNth("B", 1, -50);
    char names[256];
    EXPECT_EQ(XcodFailUnused(names, sizeof names), 3);
    EXPECT_STREQ(names, "A (call 1 from now), B (call 3 from now), B (call 1 from now)");

    SInt32 result = 0;
    EXPECT_FALSE(XcodFailTake("C", &result));
    EXPECT_TRUE(XcodFailTake("A", &result));
    EXPECT_EQ(result, -36);
    EXPECT_FALSE(XcodFailTake("A", &result));
    EXPECT_TRUE(XcodFailTake("B", &result)); // the first B, while the third counts down
    EXPECT_EQ(result, -50);
    EXPECT_FALSE(XcodFailTake("B", &result));
    EXPECT_EQ(XcodFailUnused(names, 8), 1);
    EXPECT_STREQ(names, "B (call");
    EXPECT_EQ(XcodFailClear(), 1);
    EXPECT_EQ(XcodFailUnused(nullptr, 0), 0);
    EXPECT_EQ(XcodFailClear(), 0);
    EXPECT_FALSE(XcodFailTake("B", &result));
}

TEST(XcodFail, ThreadsTakingAtOnceFireEachInjectionOnce)
{
    const int kInjections = 200, kThreads = 8, kCallsEach = 100;
    std::atomic<bool> go{false};
    std::atomic<int> fired{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&] {
            while (!go.load())
                std::this_thread::yield();
            SInt32 result;
            for (int i = 0; i < kCallsEach; i++)
                if (XcodFailTake("Shared", &result))
                    fired++;
        });
    for (int i = 0; i < kInjections; i++)
        XcodFailNext("Shared", -1);
    go = true;
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(fired.load(), kInjections);
    EXPECT_EQ(XcodFailClear(), 0);
}

// Run only in the child below: it leaves an injection unused.
TEST(XcodFail, DISABLED_LeavesAnInjection)
{
    XcodFailNext("NeverCalled", -1);
}

TEST(XcodFail, ATestThatLeavesAnInjectionUnusedFails)
{
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    testkit::ProcessResult run =
        testkit::Run({self, "--gtest_also_run_disabled_tests",
                      "--gtest_filter=XcodFail.DISABLED_LeavesAnInjection"});
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.out.find("failure injections never used: NeverCalled (call 1 from now)"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("[  FAILED  ] XcodFail.DISABLED_LeavesAnInjection"), std::string::npos);
}

} // namespace
