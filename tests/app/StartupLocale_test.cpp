#include "app/StartupLocale.h"

#include <gtest/gtest.h>

#include <QLocale>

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

}  // namespace
}  // namespace korvel
