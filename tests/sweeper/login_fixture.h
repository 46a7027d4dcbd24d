// Test helper for the login-item tests: a scratch XCOD_ROOT with the login name "tester", the
// preference folders of both user domains, the two loginwindow files, and the live counts checked
// after each test.
#ifndef TESTS_SWEEPER_LOGIN_FIXTURE_H
#define TESTS_SWEEPER_LOGIN_FIXTURE_H

#include "testkit.h"

#include <gtest/gtest.h>

#include <string>

namespace login_fixture
{

const char kKeeper[] = "/Library/Printers/Ormel/ZUZOZOVA/StatusKeeper/Ormel ZENT StatusKeeper.app";

class LoginPrefsTest : public ::testing::Test
{
  protected:
    testkit::ScratchDir root;
    testkit::EnvSetting rootSetting{"XCOD_ROOT", root.path().c_str()};
    testkit::EnvSetting loginSetting{"XCOD_LOGIN", "tester"};
    std::string userFile = root / "Users/tester/Library/Preferences/loginwindow.plist";
    std::string allFile = root / "Library/Preferences/loginwindow.plist";
    testkit::LiveCounts counts;

    void SetUp() override
    {
        testkit::MakeDirs(root / "Users/tester/Library/Preferences");
        testkit::MakeDirs(root / "Library/Preferences");
    }
    void TearDown() override { EXPECT_EQ(counts.Describe(), ""); }
};

} // namespace login_fixture

#endif
