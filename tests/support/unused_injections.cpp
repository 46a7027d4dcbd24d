// Test support: a test that leaves a failure injection unused (checked once its fixture is gone)
// fails, since the failure it meant to cause never happened. Linked whole into every test program.
#include <XcodDebug/XcodFail.h>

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
