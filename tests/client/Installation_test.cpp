#include "client/Installation.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "codec/DataProc.h"
#include "signing/Sha256.h"
#include "support/TestSupport.h"

namespace korvel {
namespace {

#ifndef _WIN32
// The expected paths carry the POSIX separator "/", which is "\\" on Windows.
TEST(ExpandInstallPathTest, ReplacesBothTokensEverywhere) {
    struct Case {
        const char* installTemplate;
        const char* originPath;
        const char* appDir;
        const char* expected;
    };
    const Case cases[] = {
        {"{app}\\help\\toc.xml", "", "/opt/arbis", "/opt/arbis/help/toc.xml"},
        {"{app}\\corelib.bpl", "", "/opt/arbis/", "/opt/arbis/corelib.bpl"},
        // A root keeps its separator, so the template's own separator doubles it, as on Windows.
        {"{app}\\corelib.bpl", "", "/", "//corelib.bpl"},
        {"{orig}\\guide.bpl", "/mods/guide.bpl", "/opt/arbis", "/mods/guide.bpl"},
        {"{orig}\\guide.bpl", "/guide.bpl", "/opt/arbis", "//guide.bpl"},
        {"{orig}\\guide.bpl", "D:\\Mods\\guide.bpl", "/opt/arbis", "D:\\Mods/guide.bpl"},
        {"{orig}\\guide.bpl", "C:\\guide.bpl", "/opt/arbis", "C:\\/guide.bpl"},
        // No directory at all: the directory part is empty.
        {"{orig}\\guide.bpl", "guide.bpl", "/opt/arbis", "/guide.bpl"},
        {"{app}\\{app}\\{orig}\\{orig}", "/m/x.bpl", "/a", "/a//a//m//m"},
        // Tokens are case-sensitive; anything else in the template stays as it is.
        {"{APP}\\{Orig}\\x", "/m/x.bpl", "/a", "{APP}/{Orig}/x"},
        {"{app}/help/toc.xml", "", "/a", "/a/help/toc.xml"},
        {"plain.txt", "/m/x.bpl", "/a", "plain.txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExpandInstallPath(c.installTemplate, c.originPath, c.appDir), c.expected)
            << c.installTemplate << " with " << c.originPath << " in " << c.appDir;
    }
}

TEST(ExpandInstallPathTest, AppIsReplacedBeforeOrig) {
    // An app dir that happens to contain the other token has it replaced too, as the order says.
    EXPECT_EQ(ExpandInstallPath("{app}\\x", "/m/y.bpl", "/odd{orig}"), "/odd/m/x");
}

#endif

Digest DigestOf(std::string_view bytes) {
    return {bytes.size(), signing::Sha256Hex(bytes)};
}

class InstalledBytesTest : public ::testing::Test {
  protected:
    const std::string content_ = test::ProgramLikeData(300000, 7);
    const std::string compressed_ = CompressStream(content_);
    const IndexedFile listed_{DigestOf(compressed_), DigestOf(content_)};
};

TEST_F(InstalledBytesTest, ExpandsWhatTheIndexLists) {
    EXPECT_TRUE(InstalledBytes(compressed_, true, listed_) == content_);
    // A file sent as it is lists the same digest twice.
    EXPECT_TRUE(InstalledBytes(content_, false, {DigestOf(content_), DigestOf(content_)}) == content_);
    EXPECT_EQ(InstalledBytes(CompressStream(""), true, {DigestOf(CompressStream("")), DigestOf("")}), "");
    EXPECT_EQ(InstalledBytes("", false, {DigestOf(""), DigestOf("")}), "");
}

TEST_F(InstalledBytesTest, RefusesWhatTheIndexDoesNotList) {
    std::string truncated = compressed_.substr(0, compressed_.size() / 2);
    auto larger = listed_;
    larger.expanded.size += 1;
    auto smaller = listed_;
    smaller.expanded.size -= 1;
    auto otherDigest = listed_;
    otherDigest.expanded.sha256 = signing::Sha256Hex("other");
    auto huge = listed_;
    huge.expanded.size = kMaxExpandedSize + 1;
    struct Case {
        const char* what;
        std::string data;
        bool compressed;
        IndexedFile listed;
        const char* reason;
    };
    const Case cases[] = {
        {"truncated stream", truncated, true, listed_, "truncated"},
        {"not compressed at all", content_, true, listed_, "corrupt"},
        // The expansion stops at the listed size: a stream that goes on is refused as it goes.
        {"expands beyond the listed size", compressed_, true, smaller, "beyond the limit of 299999"},
        {"expands short of the listed size", compressed_, true, larger,
         "300000 bytes where the release index lists 300001"},
        {"expands to other bytes", compressed_, true, otherDigest, "SHA-256 differs"},
        {"raw file with another digest", content_, false, otherDigest, "SHA-256 differs"},
        {"listed beyond the expansion limit", compressed_, true, huge, "beyond the limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            InstalledBytes(c.data, c.compressed, c.listed);
            ADD_FAILURE() << "accepted";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

TEST(DigestMismatchTest, SizeFirstThenContent) {
    EXPECT_EQ(DigestMismatch("abc", DigestOf("abc")), "");
    EXPECT_EQ(DigestMismatch("abcd", DigestOf("abc")), "4 bytes where the release index lists 3");
    EXPECT_EQ(DigestMismatch("abd", DigestOf("abc")), "SHA-256 differs from the release index");
}

}  // namespace
}  // namespace korvel
