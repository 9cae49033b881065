#include "model/Paths.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace korvel
