/*
 * Tests BuildInstalledManifest against a temporary application folder. Each test lays out files,
 * and sometimes an arbis.ini, then compares the built manifest with a ManifestDocument assembled
 * from InstalledItemXml entries. The expected order is the three common files, then the ini's
 * modules, then the updater package. The version column separates three cases: a missing file, a
 * file without a version, and a versioned file.
 */
#include "client/InstalledManifest.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "model/ManifestWriter.h"
#include "support/RecordingUserInterface.h"
#include "support/TestSupport.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteFileBytes;

// A package that carries the version 2.1.0.7 in its package-metadata note.
constexpr const char* kVersioned = KORVEL_DBUPGRADE_PACKAGE;

class InstalledManifestTest : public ::testing::Test {
  protected:
    // The manifest records each core file's full path in the application folder, so expected
    // entries are built with this same path string.
    std::string App(const std::string& name) const { return (app_ / name).string(); }

    // Expected items without a version: corelib, printlib and arbis.exe under "common", then the
    // given module entries verbatim, then dbupgrade.bpl under "updater". Tests with no arbis.ini
    // pass "" for the modules.
    std::string CoreAndUpdater(const std::string& modules) const {
        return InstalledItemXml("common", "corelib.bpl", "0.0.0.0", App("corelib.bpl")) +
               InstalledItemXml("common", "printlib.bpl", "0.0.0.0", App("printlib.bpl")) +
               InstalledItemXml("common", "arbis.exe", "0.0.0.0", App("arbis.exe")) + modules +
               InstalledItemXml("updater", "dbupgrade.bpl", "0.0.0.0", App("dbupgrade.bpl"));
    }

    TempDir dir_;
    // Declared after dir_, so dir_ exists when app_ is initialised from it.
    fs::path app_ = dir_.path();
    test::RecordingUserInterface ui_;
};

TEST_F(InstalledManifestTest, WithoutHostIniTheCoreFilesAndThePackage) {
    EXPECT_EQ(BuildInstalledManifest(ui_, app_.string()), ManifestDocument(CoreAndUpdater("")));
    EXPECT_EQ(ui_.StatusTexts(), std::vector<std::string>{"Informacije o verziji..."});
}

TEST_F(InstalledManifestTest, VersionsOfTheInstalledFiles) {
    fs::copy_file(kVersioned, app_ / "corelib.bpl");
    WriteFileBytes(app_ / "printlib.bpl", "a file without any version");
    // The package reads "0.0.0.0" although it is there and carries a version.
    fs::copy_file(kVersioned, app_ / "dbupgrade.bpl");

    EXPECT_EQ(
        BuildInstalledManifest(ui_, app_.string()),
        ManifestDocument(InstalledItemXml("common", "corelib.bpl", "2.1.0.7", App("corelib.bpl")) +
                         InstalledItemXml("common", "printlib.bpl", "", App("printlib.bpl")) +
                         InstalledItemXml("common", "arbis.exe", "0.0.0.0", App("arbis.exe")) +
                         InstalledItemXml("updater", "dbupgrade.bpl", "0.0.0.0", App("dbupgrade.bpl"))));
}

// The ini lists [Wizard] before [Snapin], yet snap-ins come out first. Within a section the ini's
// order is kept (zeta, alpha, empty, mid), not sorted, and the duplicate path appears twice.
TEST_F(InstalledManifestTest, ModulesInIniOrderWithTheirPathsAsWritten) {
    fs::create_directory(dir_ / "mods");
    std::string guide = (dir_ / "mods" / "guide.bpl").string();
    fs::copy_file(kVersioned, guide);
    WriteFileBytes(app_ / "arbis.ini",
                   "[Wizard]\r\nw=/nowhere/shipsimportwizard.bpl\r\n"
                   "[Snapin]\r\nzeta=" +
                       guide +
                       "\r\nalpha=/nowhere//records.bpl\r\nempty=\r\n"
                       "mid=" +
                       guide + "\r\n");

    std::string modules =
        InstalledItemXml("snapin", "guide.bpl", "2.1.0.7", guide) +
        InstalledItemXml("snapin", "records.bpl", "0.0.0.0", "/nowhere//records.bpl") +
        InstalledItemXml("snapin", "", "0.0.0.0", "") +
        InstalledItemXml("snapin", "guide.bpl", "2.1.0.7", guide) +
        InstalledItemXml("wizard", "shipsimportwizard.bpl", "0.0.0.0", "/nowhere/shipsimportwizard.bpl");
    EXPECT_EQ(BuildInstalledManifest(ui_, app_.string()), ManifestDocument(CoreAndUpdater(modules)));
}

}  // namespace
}  // namespace korvel
