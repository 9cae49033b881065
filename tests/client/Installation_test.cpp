#include "client/Installation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "codec/DataProc.h"
#include "support/TestSupport.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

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

// What a folder holds, so that a test can tell that a failed save left no temporary file behind.
std::vector<std::string> Listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class SaveTest : public ::testing::Test {
  protected:
    TempDir dir_;
    const std::string content_ = test::ProgramLikeData(300000, 7);
    const std::string compressed_ = CompressStream(content_);
};

TEST_F(SaveTest, WritesNewFilesAndReplacesOldOnes) {
    auto target = dir_ / "corelib.bpl";
    ASSERT_TRUE(SaveDecompressed(compressed_, target.string()));
    EXPECT_EQ(ReadFileBytes(target), content_);

    ASSERT_TRUE(SaveRaw(compressed_, target.string()));
    EXPECT_EQ(ReadFileBytes(target), compressed_);

    ASSERT_TRUE(SaveDecompressed(CompressStream(""), target.string()));
    EXPECT_EQ(ReadFileBytes(target), "");
    EXPECT_EQ(Listing(dir_.path()), std::vector<std::string>{"corelib.bpl"});
}

TEST_F(SaveTest, AFailureLeavesTheOldFileAndNothingElse) {
    const std::string old = "the installed copy";
    std::string truncated = compressed_.substr(0, compressed_.size() / 2);
    std::string flipped = compressed_;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x55);

    struct Case {
        const char* what;
        std::string data;
        bool expand;
        bool readOnly;
    };
    const Case cases[] = {
        {"truncated stream", truncated, true, false},
        {"damaged stream", flipped, true, false},
        {"not compressed at all", content_, true, false},
        {"read-only target, expanded", compressed_, true, true},
        {"read-only target, raw", compressed_, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto target = dir_ / "printlib.bpl";
        fs::permissions(dir_.path(), fs::perms::owner_all, fs::perm_options::add);
        if (fs::exists(target)) {
            fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);
        }
        WriteFileBytes(target, old);
        if (c.readOnly) {
            fs::permissions(target, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
        }
        std::string error;
        bool saved = c.expand ? SaveDecompressed(c.data, target.string(), &error)
                              : SaveRaw(c.data, target.string(), &error);
        EXPECT_FALSE(saved);
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(ReadFileBytes(target), old);
        EXPECT_EQ(Listing(dir_.path()), std::vector<std::string>{"printlib.bpl"});
    }
}

TEST_F(SaveTest, CreatesNoFolder) {
    auto target = dir_ / "help" / "toc.xml";
    EXPECT_FALSE(SaveDecompressed(compressed_, target.string()));
    EXPECT_FALSE(SaveRaw(content_, target.string()));
    EXPECT_FALSE(fs::exists(dir_ / "help"));
}

TEST_F(SaveTest, ATargetThatIsAFolderStays) {
    fs::create_directory(dir_ / "report");
    EXPECT_FALSE(SaveRaw(content_, (dir_ / "report").string()));
    EXPECT_TRUE(fs::is_directory(dir_ / "report"));
}

}  // namespace
}  // namespace korvel
