#include "model/Paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/TestSupport.h"

namespace korvel {
namespace {

TEST(Paths, FileNamePartTakesTheTextAfterTheLastDelimiter) {
    EXPECT_EQ(FileNamePart("C:\\Mods\\guide.bpl"), "guide.bpl");
    EXPECT_EQ(FileNamePart("C:guide.bpl"), "guide.bpl");
    EXPECT_EQ(FileNamePart("/opt/korvel/guide.bpl"), "guide.bpl");
    EXPECT_EQ(FileNamePart("guide.bpl"), "guide.bpl");
    EXPECT_EQ(FileNamePart(""), "");
    EXPECT_EQ(FileNamePart("C:\\Mods\\"), "");
}

TEST(Paths, DirectoryPartKeepsTheSeparatorOfARoot) {
    struct Case {
        const char* path;
        const char* dir;
    } cases[] = {
        {"C:\\Prog\\upd.exe", "C:\\Prog"}, {"C:\\upd.exe", "C:\\"}, {"C:upd.exe", "C:"},
        {"upd.exe", ""},                    {"\\upd.exe", "\\"},   {"/opt/k/upd", "/opt/k"},
        {"/upd", "/"},                      {"\\\\srv\\upd", "\\\\srv"}, {"a\\\\b", "a\\\\"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DirectoryPart(c.path), c.dir) << c.path;
    }
}

TEST(Paths, ExtensionAndReplacement) {
    EXPECT_EQ(ExtensionPart("http://h/rivurure/common/a.bpl.zlib"), ".zlib");
    EXPECT_EQ(ExtensionPart("noext"), "");
    EXPECT_EQ(ReplaceAll("{app}\\{app}\\x", "{app}", "/o"), "/o\\/o\\x");
    EXPECT_EQ(ReplaceAll("{APP}\\x", "{app}", "/o"), "{APP}\\x");
    // Joined with the system's separator; the relative part's backslashes become it.
#ifdef _WIN32
    EXPECT_EQ(AppPath("C:\\k", "report\\a.rav"), "C:\\k\\report\\a.rav");
    EXPECT_EQ(AppPath("C:\\k\\", "a.rav"), "C:\\k\\a.rav");
#else
    EXPECT_EQ(AppPath("/opt/k", "report\\a.rav"), "/opt/k/report/a.rav");
    EXPECT_EQ(AppPath("/opt/k/", "a.rav"), "/opt/k/a.rav");
#endif
}

// Path text is UTF-8 on every system: a file named by it is found under the same name when its folder is
// listed.
TEST(Paths, PathTextIsUtf8OnEverySystem) {
    test::TempDir dir;
    for (const std::string name : {"arbis.ini", "Đorđe čćžšđ ČĆŽŠĐ.bpl", "Ђурђевдан.xtr", "日本.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(PathText(PathFromText(name)), name);
        const std::filesystem::path file = PathFromText(PathText(dir.path()) + "/" + name);
        test::WriteFileBytes(file, name);
        EXPECT_EQ(test::ReadFileBytes(dir.path() / PathFromText(name)), name);
        EXPECT_EQ(PathText(file.filename()), name);
        std::filesystem::remove(file);
    }
    test::WriteFileBytes(dir.path() / PathFromText("čćž.ini"), "");
    EXPECT_EQ(PathText(std::filesystem::directory_iterator(dir.path())->path().filename()), "čćž.ini");
#ifdef _WIN32
    // The letters themselves in UTF-16, not the bytes of their UTF-8 taken one by one.
    EXPECT_EQ(PathFromText("\xC4\x8D").native(), L"\u010D");
    // Text that is no UTF-8 is taken in the system's code page: one letter for each byte here.
    EXPECT_EQ(PathFromText("a\xE8").native().size(), 2u);
#endif
}

}  // namespace
}  // namespace korvel
