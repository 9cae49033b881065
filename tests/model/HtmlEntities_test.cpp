/*
 * Tests HTML entity handling in two directions. Encoding escapes only the double quote, ampersand
 * and angle brackets. Decoding turns named and numeric entities into UTF-8 in a single pass, and
 * leaves anything malformed or unknown exactly as written.
 */
#include "model/HtmlEntities.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

TEST(HtmlEntities, EncodeEscapesTheFourMarkupCharactersOnly) {
    EXPECT_EQ(HtmlEncode("A\"B&C"), "A&quot;B&amp;C");
    // The apostrophe is kept as it is; only the angle brackets change.
    EXPECT_EQ(HtmlEncode("<a href='x'>"), "&lt;a href='x'&gt;");
    EXPECT_EQ(HtmlEncode("&amp;"), "&amp;amp;");  // already encoded text is encoded again, not left alone
    // Backslashes, braces, multibyte UTF-8, tabs, line ends and the apostrophe all pass through
    // unchanged.
    const std::string plain = "{app}\\help\\ ä \xC5\xA1\t\r\n'";
    EXPECT_EQ(HtmlEncode(plain), plain);
    EXPECT_EQ(HtmlEncode(""), "");
}

TEST(HtmlEntities, DecodeReplacesNamedAndNumericEntitiesByUtf8) {
    struct Case {
        const char* text;
        const char* decoded;
    } cases[] = {
        {"A&quot;B&amp;C", "A\"B&C"},
        {"&lt;&gt;&apos;", "<>'"},
        {"a&nbsp;b",
         "a\xC2\xA0"
         "b"},
        {"&Scaron;ta &scaron;&ccaron;&Ccaron;&cacute;&Cacute;&dstrok;&Dstrok;&zcaron;&Zcaron;",
         "\xC5\xA0ta \xC5\xA1\xC4\x8D\xC4\x8C\xC4\x87\xC4\x86\xC4\x91\xC4\x90\xC5\xBE\xC5\xBD"},
        {"&eacute;&Uuml;&yuml;&szlig;", "\xC3\xA9\xC3\x9C\xC3\xBF\xC3\x9F"},
        {"&euro;&hellip;&bdquo;", "\xE2\x82\xAC\xE2\x80\xA6\xE2\x80\x9E"},
        {"&#65;&#x42;&#X43;&#0067;", "ABCC"},
        {"&#269;&#x10d;", "\xC4\x8D\xC4\x8D"},
        {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"&amp;lt;", "&lt;"},  // one pass only
        {"", ""},
        {"nothing to do", "nothing to do"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HtmlDecode(c.text), c.decoded) << c.text;
    }
}

TEST(HtmlEntities, DecodeLeavesWhatIsNoEntityAsItStands) {
    // Left as written: unterminated or empty references, bad digits, and names in the wrong case.
    // Also left: zero, surrogates (0xD800 up to 57343, which is 0xDFFF), anything past 0x10FFFF,
    // overflowing numbers and signs.
    const char* unchanged[] = {
        "R&D",           "&",        "a & b",     "&amp",           "&;",         "&#;",
        "&#x;",          "&#12a;",   "&unknown;", "&AMP;",          "&Amp;",      "&#0;",
        "&#x0;",         "&#xD800;", "&#57343;",  "&#x110000;",     "&#1114112;", "&#99999999999999999999;",
        "&#xFFFFFFFFF;", "&nbsp",    "& nbsp;",   "&verylongname;", "&#-5;",      "&#x-5;",
    };
    for (const char* text : unchanged) {
        EXPECT_EQ(HtmlDecode(text), text);
    }
    // A stray ampersand does not swallow the entity that follows it.
    EXPECT_EQ(HtmlDecode("&&amp;&#&#65;"), "&&&#A");
}

TEST(HtmlEntities, DecodeUndoesEncode) {
    // Inputs that already look like entities must come back as literal text, because encoding
    // escapes their ampersand first.
    for (const char* text : {"A\"B&C", "<&amp;>", "&#65;", "\"\"&&<<>>", "plain"}) {
        EXPECT_EQ(HtmlDecode(HtmlEncode(text)), text);
    }
}

}  // namespace
}  // namespace korvel
