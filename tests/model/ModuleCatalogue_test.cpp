/*
 * Tests WalkCatalogue, which lists the files to upload: fixed entries, then one entry for each
 * module named in the host INI file's Snapin and Wizard sections, each with its add-files. It also
 * tests FindHostIni, which finds that INI file in the app folder. Describe and UploadOrder flatten
 * a walk into lines so that whole walks are compared as tables. The fixture writes the INI file
 * into a temporary folder before each walk, so each test controls exactly what the walk reads.
 */
#include "model/ModuleCatalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/Paths.h"
#include "support/TestSupport.h"

namespace korvel {
namespace {

using Lines = std::vector<std::string>;

// The walk as text, one line per entry and one per add-file, with the app dir written as "$" and the
// system's separator after it as "/", so that one table serves both systems.
Lines Describe(const std::vector<CatalogueEntry>& walk, const std::string& appDir) {
    auto local = [&](const std::string& path) {
        // The prefix check is a plain case-sensitive byte comparison. Module paths taken from the
        // INI file lie outside appDir and come back unchanged.
        if (path.compare(0, appDir.size(), appDir) != 0) {
            return path;
        }
        std::string inside = path.substr(appDir.size());
#ifdef _WIN32
        std::replace(inside.begin(), inside.end(), '\\', '/');
#endif
        return "$" + inside;
    };
    Lines lines;
    for (const auto& entry : walk) {
        // Fields are joined by single spaces, so an empty name and an empty path leave three
        // spaces in a row, as in "snapin   {orig}\\".
        lines.push_back(entry.itemType + " " + entry.name + " " + local(entry.localPath) + " " +
                        entry.installTemplate);
        for (const auto& addFile : entry.addFiles) {
            lines.push_back("  + " + addFile.name + " " + local(addFile.localPath) + " " +
                            addFile.installTemplate);
        }
    }
    return lines;
}

// The names in the order in which the upload sends them: each entry, then its add-files.
Lines UploadOrder(const std::vector<CatalogueEntry>& walk) {
    Lines names;
    for (const auto& entry : walk) {
        names.push_back(entry.name);
        for (const auto& addFile : entry.addFiles) {
            names.push_back(addFile.name);
        }
    }
    return names;
}

class ModuleCatalogueTest : public ::testing::Test {
  protected:
    std::vector<CatalogueEntry> WalkWith(const std::string& hostIni) {
        // Each call overwrites the host INI file, so a second call walks only the newer text.
        test::WriteFileBytes(dir_ / kHostIniName, hostIni);
        return WalkCatalogue(appDir_);
    }

    test::TempDir dir_;
    // This member is declared after dir_ and is initialised in declaration order, so dir_ already
    // exists when its path is taken.
    std::string appDir_ = dir_.path().string();
};

// There are four fixed entries: three common entries, with their add-files under {app}, and the
// updater entry. In a walk, modules come between arbis.exe and dbupgrade.bpl.
const Lines kFixedRowsOnly = {
    "common corelib.bpl $/corelib.bpl {app}\\",
    "common printlib.bpl $/printlib.bpl {app}\\",
    "  + mainreport.rav $/report/mainreport.rav {app}\\report\\",
    "common arbis.exe $/arbis.exe {app}\\",
    "  + terms.rtf $/terms.rtf {app}\\",
    "updater dbupgrade.bpl $/dbupgrade.bpl {app}\\",
};

// A missing host INI file is not an error: the walk gives exactly the fixed rows.
TEST_F(ModuleCatalogueTest, WithoutHostIniOnlyTheFixedRows) {
    EXPECT_EQ(Describe(WalkCatalogue(appDir_), appDir_), kFixedRowsOnly);
}

TEST_F(ModuleCatalogueTest, EmptyOrMissingSectionsAddNoModules) {
    // The texts cover an empty file, empty sections, a section holding only a comment, an
    // unrelated section, and a key before any section.
    for (const char* ini :
         {"", "[Snapin]\r\n[Wizard]\r\n", "[Snapin]\r\n; a=C:\\guide.bpl\r\n\r\n[Wizard]\r\n",
          "[Other]\r\nguide=C:\\Mods\\guide.bpl\r\n", "guide=C:\\Mods\\guide.bpl\r\n"}) {
        EXPECT_EQ(Describe(WalkWith(ini), appDir_), kFixedRowsOnly) << ini;
    }
}

// The host product may write its INI file in a code page other than UTF-8: the walk reads it through the
// decoder it is given, and takes the bytes as they are without one.
TEST_F(ModuleCatalogueTest, TheHostIniIsReadThroughTheDecoder) {
    test::WriteFileBytes(dir_ / kHostIniName, "[Snapin]\r\ng=C:\\Mods\\vodi\xe8.bpl\r\n");
    // Bytes below 0x80 pass through, and each other byte becomes two. For example, 0xe8 gives
    // 0xc0|3 = 0xc3 and 0x80|0x28 = 0xa8, which is the pair the first expectation checks.
    const HostTextDecoder latin1 = [](std::string_view bytes) {
        std::string text;
        for (unsigned char c : bytes) {
            if (c < 0x80) {
                text += static_cast<char>(c);
            } else {
                text += static_cast<char>(0xc0 | (c >> 6));
                text += static_cast<char>(0x80 | (c & 0x3f));
            }
        }
        return text;
    };
    auto guide = [](const std::vector<CatalogueEntry>& walk) {
        auto it =
            std::find_if(walk.begin(), walk.end(), [](const auto& e) { return e.itemType == "snapin"; });
        return it == walk.end() ? std::string("none") : it->name + " " + it->localPath;
    };
    // The decoder applies to both the module's name and its local path; without a decoder the raw
    // byte stays in both.
    EXPECT_EQ(guide(WalkCatalogue(appDir_, latin1)), "vodi\xc3\xa8.bpl C:\\Mods\\vodi\xc3\xa8.bpl");
    EXPECT_EQ(guide(WalkCatalogue(appDir_)), "vodi\xe8.bpl C:\\Mods\\vodi\xe8.bpl");
}

TEST_F(ModuleCatalogueTest, AnUnreadableHostIniIsAnError) {
    std::filesystem::create_directory(dir_ / kHostIniName);
    // A folder in place of the INI file makes the walk throw, unlike a missing file.
    EXPECT_THROW(WalkCatalogue(appDir_), std::runtime_error);
}

TEST_F(ModuleCatalogueTest, WalkOrderWithSnapInsAndWizards) {
    // Snap-ins come before wizards even though [Wizard] is first in the file. Within a section the
    // order is the file order of the keys, "z" before "a", not sorted. The name is the file part
    // of the trimmed value, and key names never appear.
    auto walk = WalkWith(
        "[Wizard]\r\n"
        "z=C:\\Wiz\\shipsimportwizard.bpl\r\n"
        "a=/opt/wizards/tradenetimportwizard.bpl\r\n"
        "[Snapin]\r\n"
        "Help = C:\\Mods\\guide.bpl\r\n"
        "Pay=D:\\Mods\\payments.bpl\r\n"
        "Other=C:\\Mods\\inventory.bpl\r\n");
    EXPECT_EQ(Describe(walk, appDir_),
              (Lines{
                  "common corelib.bpl $/corelib.bpl {app}\\",
                  "common printlib.bpl $/printlib.bpl {app}\\",
                  "  + mainreport.rav $/report/mainreport.rav {app}\\report\\",
                  "common arbis.exe $/arbis.exe {app}\\",
                  "  + terms.rtf $/terms.rtf {app}\\",
                  "snapin guide.bpl C:\\Mods\\guide.bpl {orig}\\",
                  "  + toc.xml $/help/toc.xml {app}\\help\\",
                  "  + toc.htm $/help/toc.htm {app}\\help\\",
                  "  + toc.bmp $/help/toc.bmp {app}\\help\\",
                  "  + banner.gif $/help/banner.gif {app}\\help\\",
                  "  + support-contact.jpg $/help/support-contact.jpg {app}\\help\\",
                  "snapin payments.bpl D:\\Mods\\payments.bpl {orig}\\",
                  "  + alfa.xtr $/alfa.xtr {app}\\",
                  "  + beta.xtr $/beta.xtr {app}\\",
                  "  + gama.xtr $/gama.xtr {app}\\",
                  "  + delta.xtr $/delta.xtr {app}\\",
                  "snapin inventory.bpl C:\\Mods\\inventory.bpl {orig}\\",
                  "wizard shipsimportwizard.bpl C:\\Wiz\\shipsimportwizard.bpl {orig}\\",
                  "  + ShipToDp.xtr $/ShipToDp.xtr {app}\\",
                  "wizard tradenetimportwizard.bpl /opt/wizards/tradenetimportwizard.bpl {orig}\\",
                  "  + ziparch70.bpl $/ziparch70.bpl {app}\\",
                  "updater dbupgrade.bpl $/dbupgrade.bpl {app}\\",
              }));
}

// Add-files are chosen by an exact, case-sensitive match of the module's file name within its own
// group. "C:guide.bpl" matches because the name follows the drive colon, while "guide.bpl.old", a
// folder named guide.bpl, a different case, the wrong section, or the name of a fixed entry match
// nothing.
TEST_F(ModuleCatalogueTest, AddFileRulesSelectByExactNameWithinTheirGroup) {
    struct Case {
        const char* section;
        const char* value;
        Lines addFiles;
    } cases[] = {
        {"Snapin",
         "C:\\Mods\\guide.bpl",
         {"toc.xml", "toc.htm", "toc.bmp", "banner.gif", "support-contact.jpg"}},
        {"Snapin", "C:guide.bpl", {"toc.xml", "toc.htm", "toc.bmp", "banner.gif", "support-contact.jpg"}},
        {"Snapin", "/opt/mods/records.bpl", {"InListToDp.xtr", "InListToXml.xtr", "RatesToDp.xtr"}},
        {"Snapin", "plant.bpl", {"plcdriver.bpl", "OutListToDp.xtr", "OutListToXml.xtr"}},
        {"Snapin", "C:\\Mods\\frontdesk.bpl", {"palette.bpl"}},
        {"Snapin", "C:\\Mods\\Guide.bpl", {}},
        {"Snapin", "C:\\Mods\\GUIDE.BPL", {}},
        {"Snapin", "C:\\Mods\\guide.bpl.old", {}},
        {"Snapin", "C:\\guide.bpl\\other.bpl", {}},
        {"Wizard", "C:\\Mods\\guide.bpl", {}},
        {"Snapin", "C:\\Wiz\\shipsimportwizard.bpl", {}},
        {"Wizard", "C:\\Wiz\\ShipsImportWizard.bpl", {}},
        {"Snapin", "C:\\Other\\printlib.bpl", {}},
        {"Wizard", "C:\\Other\\arbis.exe", {}},
    };
    for (const auto& c : cases) {
        auto walk = WalkWith("[" + std::string(c.section) + "]\r\nm=" + c.value + "\r\n");
        // Five is the four fixed entries plus the one module, which sits at index 3, before the
        // updater entry.
        ASSERT_EQ(walk.size(), 5u) << c.value;
        EXPECT_EQ(walk[3].itemType, c.section == std::string("Snapin") ? "snapin" : "wizard") << c.value;
        EXPECT_EQ(walk[3].localPath, c.value) << c.value;
        Lines names;
        for (const auto& addFile : walk[3].addFiles) {
            names.push_back(addFile.name);
        }
        EXPECT_EQ(names, c.addFiles) << c.section << " " << c.value;
    }
}

// The host INI file is found by its exact name first, else by the one name that matches without regard to
// case; several such names and no exact one give none. Each file names one module after itself.
TEST_F(ModuleCatalogueTest, HostIniIsFoundByItsExactNameElseByTheOneNameOfAnyCase) {
    struct Case {
        std::vector<std::string> files;
        const char* read;  // the file whose module is walked; nullptr: none
    } cases[] = {
        {{"arbis.ini"}, "arbis.ini"},
        {{"Arbis.ini"}, "Arbis.ini"},
        {{"ARBIS.INI", "readme.txt"}, "ARBIS.INI"},
#ifndef _WIN32
        // Windows folders do not tell names apart by case: there these would be one file.
        {{"Arbis.ini", "arbis.ini", "ARBIS.INI"}, "arbis.ini"},
        {{"Arbis.ini", "ARBIS.INI"}, nullptr},
#endif
        {{"arbis.ini.bak", "xarbis.ini", "arbis.in", "arbis"}, nullptr},
        {{}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.read ? c.read : "none");
        test::TempDir dir;
        for (const auto& file : c.files) {
            // Each file names its module after itself, so the snap-in name shows which file was
            // read; "ARBIS.INI" gives "ARBIS.INI.bpl".
            test::WriteFileBytes(dir / file, "[Snapin]\r\nm=C:\\Mods\\" + file + ".bpl\r\n");
        }
        const auto walk = WalkCatalogue(dir.path().string());
        Lines modules;
        for (const auto& entry : walk) {
            if (entry.itemType == "snapin") {
                modules.push_back(entry.name);
            }
        }
        EXPECT_EQ(modules, c.read ? Lines{std::string(c.read) + ".bpl"} : Lines{});
        const auto found = FindHostIni(dir.path().string());
        ASSERT_EQ(found.has_value(), c.read != nullptr);
        if (found) {
#ifdef _WIN32
            // Found by the exact name, which is the file of any case there.
            EXPECT_TRUE(std::filesystem::equivalent(*found, dir / c.read)) << *found;
#else
            // Elsewhere the path found must spell the name exactly as it is stored in the folder.
            EXPECT_EQ(*found, dir / c.read);
#endif
        }
    }
    // A folder that cannot be listed has none.
    EXPECT_FALSE(FindHostIni((dir_ / "missing").string()));
}

// The installation's folder is named in UTF-8 text, whatever letters its name has.
TEST_F(ModuleCatalogueTest, TheHostIniOfAFolderNamedInAnyLetters) {
    // The folder name goes through PathFromText and back through PathText, so appDir is UTF-8 text
    // for both FindHostIni and WalkCatalogue.
    const std::filesystem::path folder = dir_.path() / PathFromText("Korvel Arbis čćžšđ");
    std::filesystem::create_directory(folder);
    test::WriteFileBytes(folder / "Arbis.ini", "[Snapin]\r\nm=C:\\Mods\\guide.bpl\r\n");
    const std::string appDir = PathText(folder);
    const auto found = FindHostIni(appDir);
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(std::filesystem::equivalent(*found, folder / "Arbis.ini"));
    const auto walk = WalkCatalogue(appDir);
    ASSERT_EQ(walk.size(), 5u);
    EXPECT_EQ(walk[3].name, "guide.bpl");
    // Fixed entries build their local paths with AppPath from the same UTF-8 app folder text.
    EXPECT_EQ(walk[0].localPath, AppPath(appDir, "corelib.bpl"));
}

TEST_F(ModuleCatalogueTest, AModuleListedTwiceIsWalkedTwice) {
    // The same module appears twice under Snapin and once under Wizard. Only the snap-in copies
    // get palette.bpl, because add-files belong to their group.
    auto walk = WalkWith(
        "[Snapin]\r\n"
        "a=C:\\Mods\\frontdesk.bpl\r\n"
        "b=C:\\Mods\\frontdesk.bpl\r\n"
        "dup=C:\\Mods\\plant.bpl\r\n"
        "DUP=C:\\Mods\\records.bpl\r\n"
        "[Wizard]\r\n"
        "c=C:\\Mods\\frontdesk.bpl\r\n");
    // A key written twice is listed twice and reads its first value both times.
    EXPECT_EQ(UploadOrder(walk),
              (Lines{"corelib.bpl", "printlib.bpl", "mainreport.rav", "arbis.exe", "terms.rtf",
                     "frontdesk.bpl", "palette.bpl", "frontdesk.bpl", "palette.bpl", "plant.bpl",
                     "plcdriver.bpl", "OutListToDp.xtr", "OutListToXml.xtr", "plant.bpl", "plcdriver.bpl",
                     "OutListToDp.xtr", "OutListToXml.xtr", "frontdesk.bpl", "dbupgrade.bpl"}));
}

TEST_F(ModuleCatalogueTest, AnEmptyValueIsAModuleWithAnEmptyName) {
    auto walk = WalkWith("[Snapin]\r\nempty=\r\nblank=   \r\nbare\r\n");
    Lines described = Describe(walk, appDir_);
    ASSERT_EQ(described.size(), kFixedRowsOnly.size() + 3);
    for (int i = 5; i < 8; ++i) {
        EXPECT_EQ(described[i], "snapin   {orig}\\") << i;
    }
}

TEST_F(ModuleCatalogueTest, WizardNamesLongerThanTwentyCharactersStayWhole) {
    auto walk =
        WalkWith("[Wizard]\r\na=C:\\W\\shipsimportwizard.bpl\r\nb=C:\\W\\tradenetimportwizard.bpl\r\n");
    ASSERT_EQ(walk.size(), 6u);
    EXPECT_EQ(walk[3].name, "shipsimportwizard.bpl");
    EXPECT_EQ(walk[3].name.size(), 21u);
    EXPECT_EQ(walk[4].name, "tradenetimportwizard.bpl");
    EXPECT_EQ(walk[4].name.size(), 24u);
    EXPECT_EQ(UploadOrder({walk[3], walk[4]}),
              (Lines{"shipsimportwizard.bpl", "ShipToDp.xtr", "tradenetimportwizard.bpl", "ziparch70.bpl"}));
}

}  // namespace
}  // namespace korvel
