#include "model/ReleaseIndex.h"

#include <gtest/gtest.h>

#include <string>

namespace korvel {
namespace {

const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');

ReleaseIndex SampleIndex() {
    ReleaseIndex index;
    index.serial = 1765950000;
    index.published = "2025-12-17T05:40:00Z";
    index.manifest = {4213, kHashA};
    index.files["http://h/rivurure/common/corelib.bpl.zlib"] = {{812345, kHashA}, {2000000, kHashB}};
    index.files["http://h/rivurure/addfiles/\"odd\" name.zlib"] = {{0, kHashB}, {0, kHashB}};
    return index;
}

TEST(ReleaseIndex, WrittenTextReadsBackAsTheSameIndex) {
    const ReleaseIndex index = SampleIndex();
    const std::string text = WriteReleaseIndex(index);
    EXPECT_EQ(ParseReleaseIndex(text), index);
    EXPECT_EQ(text.rfind("{\"format\":1,\"serial\":1765950000,", 0), 0u) << text;
    ASSERT_NE(ParseReleaseIndex(text).Find("http://h/rivurure/common/corelib.bpl.zlib"), nullptr);
    EXPECT_EQ(ParseReleaseIndex(text).Find("http://h/rivurure/common/CORELIB.bpl.zlib"), nullptr);
}

TEST(ReleaseIndex, AnIndexWithoutFilesIsWrittenAndRead) {
    ReleaseIndex index;
    index.serial = 1;
    index.manifest = {0, kHashA};
    EXPECT_EQ(ParseReleaseIndex(WriteReleaseIndex(index)), index);
}

TEST(ReleaseIndex, UnknownMembersAreIgnoredAndUpperCaseDigestsRead) {
    const std::string upper(64, 'A');
    const std::string text = R"({"format":1,"serial":7,"later":{"x":1},"manifest":{"size":3,"sha256":")" +
                             upper + R"(","more":2},"files":{"u":{"size":1,"sha256":")" + kHashA +
                             R"(","expanded_size":2,"expanded_sha256":")" + kHashB + R"(","note":"x"}}})";
    const ReleaseIndex index = ParseReleaseIndex(text);
    EXPECT_EQ(index.serial, 7);
    EXPECT_EQ(index.manifest.sha256, kHashA);
    ASSERT_NE(index.Find("u"), nullptr);
    EXPECT_EQ(index.Find("u")->expanded, (Digest{2, kHashB}));
}

TEST(ReleaseIndex, MalformedIndexesAreRefused) {
    const std::string manifest = R"("manifest":{"size":1,"sha256":")" + kHashA + R"("})";
    const std::string file =
        R"({"size":1,"sha256":")" + kHashA + R"(","expanded_size":1,"expanded_sha256":")" + kHashA + R"("})";
    const std::string cases[] = {
        "",
        "[]",
        "{\"format\":1,",
        R"({"serial":1,)" + manifest + R"(,"files":{}})",               // no format
        R"({"format":2,"serial":1,)" + manifest + R"(,"files":{}})",    // a format we cannot read
        R"({"format":"1","serial":1,)" + manifest + R"(,"files":{}})",  // format as text
        R"({"format":1,"serial":0,)" + manifest + R"(,"files":{}})",    // serial not positive
        R"({"format":1,"serial":-5,)" + manifest + R"(,"files":{}})",
        R"({"format":1,"serial":1.5,)" + manifest + R"(,"files":{}})",
        R"({"format":1,"serial":18446744073709551615,)" + manifest + R"(,"files":{}})",  // beyond int64
        R"({"format":1,"serial":1,"files":{}})",                                         // no manifest
        R"({"format":1,"serial":1,)" + manifest + "}",                                   // no files
        R"({"format":1,"serial":1,)" + manifest + R"(,"files":[]})",
        R"({"format":1,"serial":1,"manifest":{"size":-1,"sha256":")" + kHashA + R"("},"files":{}})",
        R"({"format":1,"serial":1,"manifest":{"size":1,"sha256":"abc"},"files":{}})",
        R"({"format":1,"serial":1,"manifest":{"size":1,"sha256":")" + std::string(64, 'g') +
            R"("},"files":{}})",
        R"({"format":1,"serial":1,)" + manifest + R"(,"files":{"u":{"size":1,"sha256":")" + kHashA +
            R"("}}})",
        R"({"format":1,"serial":1,)" + manifest + R"(,"files":{"u":1}})",
        R"({"format":1,"serial":1,)" + manifest + R"(,"files":{"u":)" + file + "}",  // cut short
    };
    for (const std::string& text : cases) {
        EXPECT_THROW(ParseReleaseIndex(text), ReleaseIndexError) << text;
    }
    // The same members in good order do read.
    EXPECT_NO_THROW(
        ParseReleaseIndex(R"({"format":1,"serial":1,)" + manifest + R"(,"files":{"u":)" + file + "}}"));
}

TEST(ReleaseIndex, SerialsGrowEvenWhenTheClockGoesBack) {
    EXPECT_EQ(NextReleaseSerial(1000, 0), 1000);
    EXPECT_EQ(NextReleaseSerial(1000, 999), 1000);
    EXPECT_EQ(NextReleaseSerial(1000, 1000), 1001);
    EXPECT_EQ(NextReleaseSerial(900, 1000), 1001);
}

TEST(ReleaseIndex, TimestampsAreUtcInIsoForm) {
    EXPECT_EQ(UtcTimestamp(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(UtcTimestamp(1765950000), "2025-12-17T05:40:00Z");
    EXPECT_EQ(UtcTimestamp(951782400), "2000-02-29T00:00:00Z");
}

}  // namespace
}  // namespace korvel
