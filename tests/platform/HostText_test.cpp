#include "platform/HostText.h"

#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace korvel {
namespace {

TEST(HostText, ValidUtf8StaysAsItIs) {
    for (const std::string& text :
         {std::string(), std::string("C:\\Mods\\guide.bpl"),
          std::string("C:\\Mods\\\xC4\x90or\xC4\x91\x65 \xC4\x8D\xC4\x87\xC5\xBE.bpl")}) {
        EXPECT_EQ(platform::HostTextToUtf8(text), text);
    }
}

TEST(HostText, OtherBytesAreReadInTheSystemsCodePage) {
    const std::string ansi = "C:\\Mods\\vodi\xE8.bpl";
#ifdef _WIN32
    // The ANSI code pages of Western Europe and of Central Europe (Serbian Latin) both have "\xE8", as "è"
    // and as "č".
    const UINT codePage = ::GetACP();
    if (codePage != 1252 && codePage != 1250) {
        GTEST_SKIP() << "ANSI code page " << codePage;
    }
    const std::string letter = codePage == 1252 ? "\xC3\xA8" : "\xC4\x8D";
    EXPECT_EQ(platform::HostTextToUtf8(ansi), "C:\\Mods\\vodi" + letter + ".bpl");
#else
    // The system's code page is UTF-8: bytes that are no UTF-8 are kept, not guessed at.
    EXPECT_EQ(platform::HostTextToUtf8(ansi), ansi);
#endif
}

}  // namespace
}  // namespace korvel
