#include "platform/Environment.h"

#include <gtest/gtest.h>

#include <string>

#include "support/TestSupport.h"

namespace korvel::platform {
namespace {

// A value beyond ASCII arrives as UTF-8 (Windows keeps it in UTF-16, its C runtime's narrow copy in the ANSI
// code page); a variable that is not set gives nothing.
TEST(EnvironmentValueTest, ValuesComeAsUtf8AndUnsetOnesAsNothing) {
    const std::string name = "KORVEL_ENVIRONMENT_TEST";
    const std::string value =
        "lozinka-\xC4\x8D\xC4\x87\xC5\xBE\xC5\xA1\xC4\x91 \xE2\x82\xAC";  // "lozinka-čćžšđ €"
    {
        test::ScopedEnv set(name, &value);
        EXPECT_EQ(EnvironmentValue(name.c_str()), value);
    }
    EXPECT_EQ(EnvironmentValue(name.c_str()), std::nullopt);
}

}  // namespace
}  // namespace korvel::platform
