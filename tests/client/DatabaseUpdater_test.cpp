/*
 * Checks the database-upgrade hand-off. RunDatabaseUpdater shows a warning and a status line, then
 * loads dbupgrade.bpl from the given program folder and calls the package's Execute. The test
 * packages KORVEL_DBUPGRADE_PACKAGE and KORVEL_DBUPGRADE_NOEXECUTE append lines to the file named
 * by KORVEL_DBUPGRADE_MARK. Reading that file shows what ran and the load count the package
 * reports. The cases cover repeated runs, a package without Execute, a missing package, and
 * InstallTransaction refusing to replace a package that is still loaded.
 */
#include "client/DatabaseUpdater.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "client/InstallTransaction.h"
#include "platform/PackageLoader.h"
#include "support/RecordingUserInterface.h"
#include "support/TestSupport.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using Event = test::RecordingUserInterface::Event;

// The expected warning, byte for byte; events are compared whole, so any change to the shown text
// must change this constant too.
const std::string kWarning =
    "Updater \xC4\x87"
    "e sada a\xC5\xBE"
    "urirati Va\xC5\xA1u bazu podataka.\n\r"
    "Morate uneti administratorsko korisni\xC4\x8Dko ime i lozinku.";
const std::string kStatus =
    "A\xC5\xBE"
    "uriranje baze podataka...";

class DatabaseUpdaterTest : public ::testing::Test {
  protected:
    // An absent mark file reads as empty, so a run in which no package code wrote anything
    // compares equal to an empty string.
    std::string Mark() const { return fs::exists(mark_) ? test::ReadFileBytes(mark_) : std::string(); }
    // The warning and then the status text, nothing else.
    std::vector<Event> Shown(int times = 1) const {
        std::vector<Event> events;
        // Each run adds one warning and then one status event, so times = 2 expects four events:
        // warning, status, warning, status.
        for (int i = 0; i < times; ++i) {
            events.push_back({Event::Message, kWarning, MessageType::Warning});
            events.push_back({Event::Status, kStatus});
        }
        return events;
    }

    test::TempDir dir_;
    fs::path app_ = dir_ / "app";
    std::string mark_ = (dir_ / "mark").string();
    // Takes the address of mark_, so it must stay declared after mark_, because members are built
    // in declaration order.
    test::ScopedEnv env_{"KORVEL_DBUPGRADE_MARK", &mark_};
    test::RecordingUserInterface ui_;

    void SetUp() override { fs::create_directory(app_); }
};

TEST_F(DatabaseUpdaterTest, WarnsThenCallsExecuteOfThePackageInTheAppDir) {
    fs::copy_file(KORVEL_DBUPGRADE_PACKAGE, app_ / "dbupgrade.bpl");
    RunDatabaseUpdater(ui_, app_.string());
    RunDatabaseUpdater(ui_, app_.string());
    EXPECT_EQ(ui_.events, Shown(2));
    // Called twice, loaded once.
    EXPECT_EQ(Mark(), "Execute loads=1\nExecute loads=1\n");
}

TEST_F(DatabaseUpdaterTest, APackageWithoutExecuteIsLoadedAndNothingMoreHappens) {
    fs::copy_file(KORVEL_DBUPGRADE_NOEXECUTE, app_ / "dbupgrade.bpl");
    RunDatabaseUpdater(ui_, app_.string());
    EXPECT_EQ(ui_.events, Shown());
    EXPECT_EQ(Mark(), "loaded without Execute\n");
}

TEST_F(DatabaseUpdaterTest, AMissingPackageThrowsAfterTheWarning) {
    // A copy in the current folder is not the program's.
    fs::copy_file(KORVEL_DBUPGRADE_PACKAGE, dir_ / "dbupgrade.bpl");
    // The current folder is switched to one that holds a valid package, so a lookup relative to it
    // would succeed; the throw shows that only the app folder is searched.
    auto previous = fs::current_path();
    fs::current_path(dir_.path());
    try {
        RunDatabaseUpdater(ui_, app_.string());
        ADD_FAILURE() << "no error";
    } catch (const platform::PackageError& e) {
        EXPECT_NE(std::string(e.what()).find((app_ / "dbupgrade.bpl").string()), std::string::npos)
            << e.what();
    }
    fs::current_path(previous);
    // The warning and status come before the load attempt, so they are shown even though the
    // package was missing.
    EXPECT_EQ(ui_.events, Shown());
    EXPECT_EQ(Mark(), "");
}

TEST_F(DatabaseUpdaterTest, ThePackageThatRanStaysInPlaceUntilTheProgramEnds) {
    const fs::path package = app_ / "dbupgrade.bpl";
    const std::string first = test::ReadFileBytes(KORVEL_DBUPGRADE_PACKAGE);
    const std::string second = test::ReadFileBytes(KORVEL_DBUPGRADE_NOEXECUTE);
    auto install = [&](const std::string& bytes) {
        InstallTransaction group(app_ / "KorvelUpdater.journal");
        group.StageItem(package.string(), bytes, "dbupgrade.bpl");
        return group.Commit();
    };

    // Missing at first: nothing is loaded, so the package can be installed afterwards.
    EXPECT_THROW(RunDatabaseUpdater(ui_, app_.string()), platform::PackageError);
    EXPECT_EQ(install(first), std::vector<CommitFailure>{});
    RunDatabaseUpdater(ui_, app_.string());
    EXPECT_EQ(Mark(), "Execute loads=1\n");

    // Now it is in use: a newer package is refused, and the next hand-off calls the copy that is on disk.
    EXPECT_THROW(install(second), std::system_error);
    RunDatabaseUpdater(ui_, app_.string());
    EXPECT_EQ(test::ReadFileBytes(package), first);
    EXPECT_EQ(Mark(), "Execute loads=1\nExecute loads=1\n");
    // Three runs, including the one that threw because the package was missing, each show the
    // pair.
    EXPECT_EQ(ui_.events, Shown(3));
}

}  // namespace
}  // namespace korvel
