/*
 * Tests the functions that build the update manifest XML by joining strings. ManifestDocument
 * wraps item fragments; InstalledItemXml and ServerItemXml each build one item; AddFilesXml wraps
 * fragments from AddFileXml; PromptAttribute builds the optional prompt attribute. The layout puts
 * a lone carriage return before each line and never uses a line feed. The last two tests load the
 * result with TUpdaterDM::LoadXml to check that escaping gives back every value exactly.
 */
#include "model/ManifestWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "model/UpdaterDM.h"

namespace korvel {
namespace {

// Download paths are this base followed directly by the relative path, so the base keeps its
// trailing slash.
constexpr const char* kBaseUrl = "http://azuriranje.example/rivurure/";

// With no items the document is five lines joined by four carriage returns, with none after the
// closing tag.
TEST(ManifestWriter, DocumentWithoutItemsHasFiveLinesAndNoBreakAtTheEnd) {
    const std::string text = ManifestDocument("");
    EXPECT_EQ(
        text,
        "<?xml version=\"1.0\" standalone=\"yes\"?>\r<vazedorivevire version=\"1.0\">\r<items>\r</items>\r"
        "</vazedorivevire>");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 4);
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

// Each item fragment starts with a carriage return and a two-space indent, so fragments joined
// with '+' and passed to ManifestDocument each start their own line.
TEST(ManifestWriter, InstalledItemIsOneLineWithItsInstallPath) {
    const std::string item = InstalledItemXml("common", "corelib.bpl", "1.2.3.4", "C:\\A\\corelib.bpl");
    EXPECT_EQ(item,
              "\r  <item itemtype=\"common\" name=\"corelib.bpl\" version=\"1.2.3.4\">"
              "<installpath>C:\\A\\corelib.bpl</installpath></item>");
    EXPECT_EQ(ManifestDocument(
                  item + InstalledItemXml("updater", "dbupgrade.bpl", "0.0.0.0", "C:\\A\\dbupgrade.bpl")),
              "<?xml version=\"1.0\" standalone=\"yes\"?>\r<vazedorivevire version=\"1.0\">\r<items>"
              "\r  <item itemtype=\"common\" name=\"corelib.bpl\" version=\"1.2.3.4\">"
              "<installpath>C:\\A\\corelib.bpl</installpath></item>"
              "\r  <item itemtype=\"updater\" name=\"dbupgrade.bpl\" version=\"0.0.0.0\">"
              "<installpath>C:\\A\\dbupgrade.bpl</installpath></item>"
              "\r</items>\r</vazedorivevire>");
}

// With an empty add-files argument, the closing </item> still goes on its own line, unlike an
// installed item, which closes on the same line.
TEST(ManifestWriter, ServerItemWithoutAddFilesEndsOnALineOfItsOwn) {
    EXPECT_EQ(
        ServerItemXml("snapin", "guide.bpl", "3.1.1.4", "{orig}\\guide.bpl", kBaseUrl,
                      "snapin/guide.bpl.zlib", ""),
        "\r  <item itemtype=\"snapin\" name=\"guide.bpl\" version=\"3.1.1.4\">"
        "<installpath>{orig}\\guide.bpl</installpath>"
        "<downloadpath>http://azuriranje.example/rivurure/snapin/guide.bpl.zlib</downloadpath>\r</item>");
}

// AddFileXml appends ".zlib" to its relative path, so "addfiles/mainreport.rav" downloads as
// "...mainreport.rav.zlib". ServerItemXml uses its relative path as given, and the {app} install
// template passes through unchanged.
TEST(ManifestWriter, ServerItemWithAnAddFileGivesFourLines) {
    const std::string file =
        AddFileXml("", kBaseUrl, "addfiles/mainreport.rav", "{app}\\report\\mainreport.rav");
    EXPECT_EQ(file,
              "\r      <file><downloadpath>http://azuriranje.example/rivurure/addfiles/mainreport.rav.zlib"
              "</downloadpath><installpath>{app}\\report\\mainreport.rav</installpath></file>");
    const std::string item = ServerItemXml("common", "printlib.bpl", "2.0.0.7", "{app}\\printlib.bpl",
                                           kBaseUrl, "common/printlib.bpl.zlib", AddFilesXml(file));
    EXPECT_EQ(item,
              "\r  <item itemtype=\"common\" name=\"printlib.bpl\" version=\"2.0.0.7\">"
              "<installpath>{app}\\printlib.bpl</installpath>"
              "<downloadpath>http://azuriranje.example/rivurure/common/printlib.bpl.zlib</downloadpath>"
              "\r    <addfiles>"
              "\r      <file><downloadpath>http://azuriranje.example/rivurure/addfiles/mainreport.rav.zlib"
              "</downloadpath><installpath>{app}\\report\\mainreport.rav</installpath></file>"
              "\r    </addfiles></item>");
    EXPECT_EQ(std::count(item.begin(), item.end(), '\r'), 4);
}

TEST(ManifestWriter, PromptAttributeIsEncodedOnceAndLeftOutWhenEmpty) {
    EXPECT_EQ(PromptAttribute("A\"B&C"), " prompt=\"A&quot;B&amp;C\"");
    EXPECT_EQ(PromptAttribute(""), "");
    const std::string expected = "\r      <file prompt=\"A&quot;B&amp;C\"><downloadpath>";
    EXPECT_EQ(AddFileXml("A\"B&C", kBaseUrl, "addfiles/x", "{app}\\x").substr(0, expected.size()), expected);
    const std::string twice = "\r      <file prompt=\"&amp;amp;\"><downloadpath>";
    EXPECT_EQ(AddFileXml("&amp;", kBaseUrl, "addfiles/x", "{app}\\x").substr(0, twice.size()), twice);
}

TEST(ManifestWriter, VersionStringsAreWrittenAsTheyAre) {
    // The version is not parsed or checked, so an empty string, commas or letters go into the
    // attribute unchanged.
    for (const char* version : {"", "5, 1, 2600, 0", "1..2", "abc"}) {
        EXPECT_EQ(InstalledItemXml("common", "a.bpl", version, "p"),
                  std::string("\r  <item itemtype=\"common\" name=\"a.bpl\" version=\"") + version +
                      "\"><installpath>p</installpath></item>");
    }
}

// Every value that holds markup characters is escaped, so that the document still loads and gives back the
// values as they were written.
TEST(ManifestWriter, MarkupCharactersInAnyValueSurviveTheRoundTrip) {
    // The value holds every markup character and a ready-made entity, so it checks both escaping
    // and that the entity is not unescaped on load.
    const std::string odd = "R&D <\"x\"> &amp;";
    const std::string items =
        InstalledItemXml(odd, odd, odd, "C:\\R&D\\" + odd) +
        ServerItemXml(odd, odd + "2", odd, odd, "http://h/r&d/", odd,
                      AddFilesXml(AddFileXml(odd, "http://h/r&d/", "addfiles/" + odd, odd)));
    const std::string document = ManifestDocument(items);
    // No raw "R&D" remains, so every ampersand, including those in the base URL and the install
    // path, was escaped.
    EXPECT_EQ(document.find("R&D"), std::string::npos);

    TUpdaterDM store;
    ASSERT_TRUE(store.LoadXml(document));
    ASSERT_EQ(store.ItemCDS.RecordCount(), 2u);
    // Rows load in document order: the installed item first, then the server item.
    const ItemRow& installed = *store.ItemCDS.Rows().begin();
    EXPECT_EQ(installed.itemtype, odd);
    EXPECT_EQ(installed.name, odd);
    EXPECT_EQ(installed.version, odd);
    EXPECT_EQ(installed.installpath, "C:\\R&D\\" + odd);
    const ItemRow& server = *std::next(store.ItemCDS.Rows().begin(), 1);
    EXPECT_EQ(server.name, odd + "2");
    EXPECT_EQ(server.downloadpath, "http://h/r&d/" + odd);
    ASSERT_EQ(server.file.size(), 1u);
    EXPECT_EQ(server.file[0].prompt, odd);
    // The add-file download path is the base, then the relative path, then the appended ".zlib".
    EXPECT_EQ(server.file[0].downloadpath, "http://h/r&d/addfiles/" + odd + ".zlib");
    EXPECT_EQ(server.file[0].installpath, odd);
}

// Whatever a value holds comes back from a load as it was: every byte but zero, line breaks and tabs of
// every kind, values of blanks only. A reader turns a literal tab or line break into a space or a line feed
// and drops text of blanks only between tags.
TEST(ManifestWriter, EveryValueSurvivesTheRoundTrip) {
    std::string everyByte;
    // Bytes 1 to 255 are used; zero is left out.
    for (int c = 1; c < 256; ++c) {
        everyByte += static_cast<char>(c);
    }
    const std::string values[] = {
        everyByte, "a\tb", "\r\n", "line\rbreak\nand\r\nboth", "\t", "  ", " ", "\t \r\n ", " x ", "&#9;",
    };
    for (const std::string& value : values) {
        SCOPED_TRACE(testing::PrintToString(value));
        // The same value fills every slot, base URL included. A second add-file with all empty
        // values checks that empty text also loads as empty.
        const std::string document =
            ManifestDocument(InstalledItemXml(value, value, value, value) +
                             ServerItemXml(value, value, value, value, value, value,
                                           AddFilesXml(AddFileXml(value, value, value, value) +
                                                       AddFileXml("", "", "", ""))));
        // The layout stays: carriage returns only between the lines of the template.
        EXPECT_EQ(std::count(document.begin(), document.end(), '\r'), 10);
        EXPECT_EQ(document.find_first_of("\t\n"), std::string::npos);

        TUpdaterDM store;
        ASSERT_TRUE(store.LoadXml(document));
        ASSERT_EQ(store.ItemCDS.RecordCount(), 2u);
        const ItemRow& installed = *store.ItemCDS.Rows().begin();
        const ItemRow& server = *std::next(store.ItemCDS.Rows().begin(), 1);
        for (const ItemRow* row : {&installed, &server}) {
            EXPECT_EQ(row->itemtype, value);
            EXPECT_EQ(row->name, value);
            EXPECT_EQ(row->version, value);
            EXPECT_EQ(row->installpath, value);
        }
        // The download path is the value used as the base followed by the same value used as the
        // relative path.
        EXPECT_EQ(server.downloadpath, value + value);
        ASSERT_EQ(server.file.size(), 2u);
        EXPECT_EQ(server.file[0].prompt, value);
        EXPECT_EQ(server.file[0].downloadpath, value + value + ".zlib");
        EXPECT_EQ(server.file[0].installpath, value);
        EXPECT_EQ(server.file[1].prompt, "");
        EXPECT_EQ(server.file[1].installpath, "");
    }
}

}  // namespace
}  // namespace korvel
