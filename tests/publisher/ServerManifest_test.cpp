/*
 * Checks the update manifest built from an installation folder: BuildServerManifest gives the XML
 * text, WriteServerManifest stores it beside the program, and BuildAddFilesXml gives an item's
 * block of extra files. The helpers below rebuild the expected XML piece by piece, with carriage
 * returns alone as line breaks, so each test compares the whole text. Items are the fixed entries
 * plus the modules listed under Snapin and Wizard in arbis.ini, and each item's version is read
 * from the publisher's copy of its file.
 */
#include "publisher/ServerManifest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/TestSupport.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// Base of every download path: an item's file lies under its item type, an extra file under
// "addfiles/", and each name gets ".zlib" added.
const std::string kBase = "http://azuriranje.test/rivurure/";

fs::path Fixture(const char* name) {
    return test::SourceDir() / "tests" / "fixtures" / "pe" / name;
}

// Expected item text: the install path is the prefix followed by the name, and addFiles, when
// given, sits between the download path and the closing tag; an empty addFiles gives an item with
// no addfiles block.
std::string Item(const std::string& type, const std::string& name, const std::string& version,
                 const std::string& install, const std::string& addFiles = "") {
    return "\r  <item itemtype=\"" + type + "\" name=\"" + name + "\" version=\"" + version +
           "\"><installpath>" + install + name + "</installpath><downloadpath>" + kBase + type + "/" + name +
           ".zlib</downloadpath>\r" + addFiles + "</item>";
}

std::string AddFile(const std::string& name, const std::string& install) {
    return "\r      <file><downloadpath>" + kBase + "addfiles/" + name + ".zlib</downloadpath><installpath>" +
           install + name + "</installpath></file>";
}

std::string AddFiles(const std::string& files) {
    return "    <addfiles>" + files + "\r    </addfiles>";
}

// Expected whole document; it ends at the closing tag with no trailing line break, which the write
// test also checks.
std::string Document(const std::string& items) {
    return "<?xml version=\"1.0\" standalone=\"yes\"?>\r<vazedorivevire version=\"1.0\">\r<items>" + items +
           "\r</items>\r</vazedorivevire>";
}

class ServerManifestTest : public ::testing::Test {
  protected:
    TempDir app;
    std::string appDir = app.path().string();
};

TEST_F(ServerManifestTest, WithoutHostIniTheFourFixedItems) {
    // Versions come from the publisher's copies: a missing file is 0.0.0.0, a file without a version
    // resource empty text, anything else as the resource says, unchanged.
    fs::copy_file(Fixture("plain.dll"), app / "corelib.bpl");
    fs::copy_file(Fixture("commas.dll"), app / "printlib.bpl");
    fs::copy_file(Fixture("noversion.dll"), app / "dbupgrade.bpl");

    const std::string expected = Document(
        Item("common", "corelib.bpl", "2.1.0.7", "{app}\\") +
        Item("common", "printlib.bpl", "5, 1, 2600, 0", "{app}\\",
             AddFiles(AddFile("mainreport.rav", "{app}\\report\\"))) +
        Item("common", "arbis.exe", "0.0.0.0", "{app}\\", AddFiles(AddFile("terms.rtf", "{app}\\"))) +
        Item("updater", "dbupgrade.bpl", "", "{app}\\"));
    const std::string text = BuildServerManifest(appDir, kBase);
    EXPECT_EQ(text, expected);
    // Line breaks are carriage returns alone, never line feeds.
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST_F(ServerManifestTest, ModulesFromTheHostIniWithTheirRules) {
    fs::create_directories(app / "mods");
    fs::copy_file(Fixture("beta.dll"), app / "mods" / "guide.bpl");
    const std::string guide = (app / "mods" / "guide.bpl").string();
    // Each value is a path and the item name is its file name as written, so "Guide.bpl" keeps its
    // capital and an empty value gives an item with an empty name; only the full path into mods
    // finds a file and reads "1.0 beta", while bare names and absent files read 0.0.0.0.
    WriteFileBytes(app / "arbis.ini",
                   "[Snapin]\r\n"
                   "Vodic=" +
                       guide +
                       "\r\n"
                       "Placanja=D:\\Mods\\payments.bpl\r\n"
                       "Drugi=Guide.bpl\r\n"
                       "Nepoznat=C:\\x\\other.bpl\r\n"
                       "Prazan=\r\n"
                       "[Wizard]\r\n"
                       "W1=guide.bpl\r\n"
                       "W2=C:\\Wiz\\tradenetimportwizard.bpl\r\n");

    std::string helpFiles;
    for (const char* name : {"toc.xml", "toc.htm", "toc.bmp", "banner.gif", "support-contact.jpg"}) {
        helpFiles += AddFile(name, "{app}\\help\\");
    }
    std::string paymentFiles;
    for (const char* name : {"alfa.xtr", "beta.xtr", "gama.xtr", "delta.xtr"}) {
        paymentFiles += AddFile(name, "{app}\\");
    }
    // Snapin items precede wizard items, each in the ini's order, and both take the {orig} prefix
    // while their extra files install under {app}; the same bare name with a capital, or under
    // Wizard, gets no extra files.
    const std::string expected = Document(
        Item("common", "corelib.bpl", "0.0.0.0", "{app}\\") +
        Item("common", "printlib.bpl", "0.0.0.0", "{app}\\",
             AddFiles(AddFile("mainreport.rav", "{app}\\report\\"))) +
        Item("common", "arbis.exe", "0.0.0.0", "{app}\\", AddFiles(AddFile("terms.rtf", "{app}\\"))) +
        Item("snapin", "guide.bpl", "1.0 beta", "{orig}\\", AddFiles(helpFiles)) +
        Item("snapin", "payments.bpl", "0.0.0.0", "{orig}\\", AddFiles(paymentFiles)) +
        Item("snapin", "Guide.bpl", "0.0.0.0", "{orig}\\") +
        Item("snapin", "other.bpl", "0.0.0.0", "{orig}\\") + Item("snapin", "", "0.0.0.0", "{orig}\\") +
        Item("wizard", "guide.bpl", "0.0.0.0", "{orig}\\") +
        Item("wizard", "tradenetimportwizard.bpl", "0.0.0.0", "{orig}\\",
             AddFiles(AddFile("ziparch70.bpl", "{app}\\"))) +
        Item("updater", "dbupgrade.bpl", "0.0.0.0", "{app}\\"));
    EXPECT_EQ(BuildServerManifest(appDir, kBase), expected);
}

TEST_F(ServerManifestTest, AddFilesKeepTheirOrderAndPrompts) {
    // A prompt is escaped for an attribute (A"B&C becomes A&quot;B&amp;C), an empty prompt leaves
    // the attribute out, and only the file name of a path is kept.
    EXPECT_EQ(
        BuildAddFilesXml({"C:\\a\\first.xtr", "second.xtr"}, {"A\"B&C", ""}, "addfiles/", "{app}\\", kBase),
        "    <addfiles>\r      <file prompt=\"A&quot;B&amp;C\"><downloadpath>" + kBase +
            "addfiles/first.xtr.zlib</downloadpath><installpath>{app}\\first.xtr</installpath></file>" +
            AddFile("second.xtr", "{app}\\") + "\r    </addfiles>");
    // Prompts must pair one to one with files, so a count mismatch throws; no files at all give
    // empty text rather than an empty block.
    EXPECT_THROW(BuildAddFilesXml({"a", "b"}, {""}, "addfiles/", "{app}\\", kBase), std::invalid_argument);
    EXPECT_EQ(BuildAddFilesXml({}, {}, "addfiles/", "{app}\\", kBase), "");
}

TEST_F(ServerManifestTest, WrittenBesideTheProgramAndIdenticalEachTime) {
    fs::copy_file(Fixture("plain.dll"), app / "corelib.bpl");
    WriteFileBytes(app / "arbis.ini", "[Snapin]\nA=" + (app / "records.bpl").string() + "\n");
    const fs::path manifest = app / "vazedorivevire.xml";
    WriteFileBytes(manifest, std::string(100000, 'x'));  // an older, longer manifest is replaced whole

    WriteServerManifest(appDir, kBase);
    const std::string first = ReadFileBytes(manifest);
    // The file holds exactly the built text, and a second write gives the same bytes.
    EXPECT_EQ(first, BuildServerManifest(appDir, kBase));
    EXPECT_TRUE(first.ends_with("</vazedorivevire>"));
    WriteServerManifest(appDir, kBase);
    EXPECT_EQ(ReadFileBytes(manifest), first);
    // Nothing but the manifest and the installation's own files is left in the folder.
    for (const auto& entry : fs::directory_iterator(app.path())) {
        EXPECT_TRUE(entry.path().filename() == "vazedorivevire.xml" ||
                    entry.path().filename() == "corelib.bpl" || entry.path().filename() == "arbis.ini")
            << entry.path();
    }
}

TEST_F(ServerManifestTest, UnwritableManifestRaisesAndStaysAsItWas) {
    const fs::path manifest = app / "vazedorivevire.xml";
    WriteFileBytes(manifest, "old");
    // Read-only: the mode bits on Linux, the read-only attribute on Windows.
    fs::permissions(manifest, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::replace);
    // A refused write throws and leaves the old content; a missing application folder throws as
    // well.
    EXPECT_ANY_THROW(WriteServerManifest(appDir, kBase));
    EXPECT_EQ(ReadFileBytes(manifest), "old");

    EXPECT_ANY_THROW(WriteServerManifest((app / "missing").string(), kBase));
}

}  // namespace
}  // namespace korvel
