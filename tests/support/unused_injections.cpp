// Test support: a test that leaves a failure injection unused (checked once its fixture is gone),
// of the layer's calls or of the system calls under it, fails, since the failure it meant to cause
// never happened. Linked whole into every test program.
#include <XcodDebug/XcodFail.h>
#include <XcodDebug/XcodSysCalls.h>

#include <gtest/gtest.h>

namespace
{

class UnusedInjections : public testing::EmptyTestEventListener
{
    void OnTestEnd(const testing::TestInfo &) override
    {
        char names[1024];
        if (XcodFailUnused(names, sizeof names) > 0) {
            ADD_FAILURE() << "failure injections never used: " << names;
            XcodFailClear();
        }
        // The system-call layer names the unused ones on the standard error stream as it drops
        // them.
        if (int unused = XcodSysFailClear())
            ADD_FAILURE() << unused << " system-call injections never used (named above)";
    }
};

// Ahead of the result printer, so that the test is reported with this failure.
bool Register()
{
    testing::TestEventListeners &listeners = testing::UnitTest::GetInstance()->listeners();
    testing::TestEventListener *printer = listeners.Release(listeners.default_result_printer());
    listeners.Append(new UnusedInjections);
    if (printer != nullptr)
        listeners.Append(printer);
    return true;
}

const bool gRegistered = Register();

} // namespace
