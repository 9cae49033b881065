/*
 * Checks that ApplySerbianLatinLocale makes Serbian Latin for Serbia the default QLocale and
 * reports whether it changed anything, and, outside Windows, that ApplyUserInterfaceLanguage takes
 * the language from LC_ALL. Both tests put back the process-wide state they touch.
 */
#include "app/StartupLocale.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "model/FileVersionInfo.h"

namespace korvel {
namespace {

TEST(StartupLocaleTest, SerbianLatinBecomesTheDefaultWhenItIsNotAlready) {
    const struct {
        const char* name;
        QLocale before;
        bool changed;
    } cases[] = {
        {"English", QLocale(QLocale::English, QLocale::UnitedStates), true},
        {"C", QLocale::c(), true},
        {"Serbian Cyrillic", QLocale(QLocale::Serbian, QLocale::CyrillicScript, QLocale::Serbia), true},
        {"Serbian Latin, Montenegro", QLocale(QLocale::Serbian, QLocale::LatinScript, QLocale::Montenegro),
         true},
        {"Croatian", QLocale(QLocale::Croatian, QLocale::Croatia), true},
        {"Serbian Latin, Serbia", QLocale(QLocale::Serbian, QLocale::LatinScript, QLocale::Serbia), false},
    };
    // QLocale::setDefault is process-wide, so the starting default is kept and restored after the
    // loop.
    const QLocale original;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QLocale before = c.before;
        // A mark that only survives when the default is left alone.
        before.setNumberOptions(QLocale::OmitGroupSeparator);
        QLocale::setDefault(before);

        EXPECT_EQ(ApplySerbianLatinLocale(), c.changed);

        const QLocale now;
        EXPECT_EQ(now.language(), QLocale::Serbian);
        EXPECT_EQ(now.script(), QLocale::LatinScript);
        EXPECT_EQ(now.territory(), QLocale::Serbia);
        EXPECT_EQ(now.numberOptions().testFlag(QLocale::OmitGroupSeparator), !c.changed);
        // Calling it again changes nothing.
        EXPECT_FALSE(ApplySerbianLatinLocale());
    }
    QLocale::setDefault(original);
}

#ifndef _WIN32
// The window's start hands the language of the user's locale to the version reader. (Windows asks the system,
// not the locale variables.)
TEST(StartupLocaleTest, TheUserInterfaceLanguageComesFromTheUsersLocale) {
    const char* before = std::getenv("LC_ALL");
    const std::string saved = before ? before : "";
    for (const auto& [locale, language] : {std::pair<const char*, std::uint16_t>{"sr_RS.UTF-8@latin", 0x081A},
                                           {"de_DE.UTF-8", 0x0407},
                                           {"C", 0}}) {
        SCOPED_TRACE(locale);
        setenv("LC_ALL", locale, 1);
        // Seeding a non-zero value shows that the call overwrites it; for "C" the result must be
        // 0, not the seed.
        SetUserInterfaceLanguage(0x0409);
        ApplyUserInterfaceLanguage();
        EXPECT_EQ(UserInterfaceLanguage(), language);
    }
    // LC_ALL goes back to its old value, or is removed if it was unset before.
    if (before) {
        setenv("LC_ALL", saved.c_str(), 1);
    } else {
        unsetenv("LC_ALL");
    }
    // Zero leaves no language behind for later tests.
    SetUserInterfaceLanguage(0);
}
#endif

}  // namespace
}  // namespace korvel
