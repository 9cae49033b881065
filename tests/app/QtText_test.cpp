#include "app/QtText.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

// Serbian letters come through both ways unchanged, whatever the system's code page is.
TEST(QtText, Utf8BothWays) {
    const std::string utf8 = "\xC4\x90or\xC4\x91\x65 \xC4\x8D\xC4\x87\xC5\xBE \xC5\xA0\xC4\x8C";
    const QString text = QString::fromUtf16(u"\u0110or\u0111e \u010D\u0107\u017E \u0160\u010C");
    EXPECT_EQ(ToQString(utf8), text);
    EXPECT_EQ(ToStdString(text), utf8);
    EXPECT_EQ(ToStdString(ToQString("")), "");
}

}  // namespace
}  // namespace korvel
