#include "platform/UserLanguage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace korvel::platform {
namespace {

constexpr const char* kVariables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};

// Sets the three locale variables for a test (nullptr: unset) and puts back what was there.
class LocaleEnvironment {
  public:
    LocaleEnvironment(const char* all, const char* messages, const char* lang) {
        const char* values[] = {all, messages, lang};
        for (int i = 0; i < 3; ++i) {
            const char* before = std::getenv(kVariables[i]);
            before_[i] = before ? std::optional<std::string>(before) : std::nullopt;
            Set(kVariables[i], values[i]);
        }
    }
    ~LocaleEnvironment() {
        for (int i = 0; i < 3; ++i) {
            Set(kVariables[i], before_[i] ? before_[i]->c_str() : nullptr);
        }
    }
    LocaleEnvironment(const LocaleEnvironment&) = delete;
    LocaleEnvironment& operator=(const LocaleEnvironment&) = delete;

  private:
    static void Set(const char* name, const char* value) {
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    std::optional<std::string> before_[3];
};

TEST(UserLanguage, TheLocaleOfTheUsersLanguageGivesItsLanguageId) {
    const struct {
        const char* lang;
        unsigned id;
    } cases[] = {
        {"sr_RS@latin", 0x081A},
        {"sr_RS.UTF-8@latin", 0x081A},
        {"sr_Latn_RS", 0x081A},
        {"sr-Latn-RS", 0x081A},
        {"sr_Latn_RS.UTF-8", 0x081A},
        {"sr@latin", 0x081A},
        {"sr_RS.UTF-8", 0x0C1A},  // glibc's sr_RS is Cyrillic
        {"sr_Cyrl_RS", 0x0C1A},
        {"sr_RS@cyrillic", 0x0C1A},
        {"sr_ME.UTF-8", 0x301A},
        {"sr_ME@latin", 0x2C1A},
        {"hr_HR.UTF-8", 0x041A},
        {"bs_BA", 0x141A},
        {"en_US.UTF-8", 0x0409},
        {"en_US", 0x0409},
        {"EN_us.utf8", 0x0409},
        {"en_US.ISO-8859-15@euro", 0x0409},
        {"en_GB.UTF-8", 0x0809},
        {"en_IN.UTF-8", 0x0409},  // a territory the table does not name: the language's row
        {"en", 0x0409},
        {"de_DE.UTF-8", 0x0407},
        {"de_AT", 0x0C07},
        {"de_DE@euro", 0x0407},
        {"fr_CA.UTF-8", 0x0C0C},
        // No language known.
        {"C", 0},
        {"C.UTF-8", 0},
        {"POSIX", 0},
        {"tlh_QO", 0},
        {"x", 0},
        {"_RS", 0},
        {"12_RS", 0},
        {"@latin", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        const LocaleEnvironment environment(nullptr, nullptr, c.lang);
        EXPECT_EQ(UserInterfaceLanguage(), c.id);
    }
}

// LC_ALL wins over LC_MESSAGES, which wins over LANG; one that is set but empty counts as not set, while
// the C locale named by a stronger one means no language, whatever a weaker one says.
TEST(UserLanguage, TheVariablesCountInTheOrderOfTheLocaleRules) {
    const struct {
        const char* all;
        const char* messages;
        const char* lang;
        unsigned id;
    } cases[] = {
        {"de_DE.UTF-8", "sr_RS@latin", "en_US.UTF-8", 0x0407},
        {nullptr, "sr_RS@latin", "en_US.UTF-8", 0x081A},
        {"", "sr_RS@latin", "en_US.UTF-8", 0x081A},
        {"", "", "en_US.UTF-8", 0x0409},
        {"C", "sr_RS@latin", "en_US.UTF-8", 0},
        {nullptr, "POSIX", "sr_RS@latin", 0},
        {nullptr, nullptr, nullptr, 0},
        {"", "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.all ? c.all : "-") + " " + (c.messages ? c.messages : "-") + " " +
                     (c.lang ? c.lang : "-"));
        const LocaleEnvironment environment(c.all, c.messages, c.lang);
        EXPECT_EQ(UserInterfaceLanguage(), c.id);
    }
}

}  // namespace
}  // namespace korvel::platform
