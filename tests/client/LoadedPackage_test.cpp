// Two update runs in one process, as two clicks of the window's button make them: the database-updater
// package that the first run loaded stays in use, so the second run lists its newer copy as not updated and
// hands over to the copy that is loaded, which is also the one that stays on disk.
#include <gtest/gtest.h>

#include <filesystem>

#include "client/UpdateRunFixture.h"
#include "platform/AtomicFile.h"

namespace korvel {
namespace {

using namespace test;  // the expected texts and the test helpers

namespace fs = std::filesystem;

TEST_F(UpdateRunTest, ASecondRunDoesNotReplaceTheLoadedDatabaseUpdater) {
    const std::string package = ReadFileBytes(KORVEL_DBUPGRADE_PACKAGE);
    // Another package altogether: had it been installed and loaded, it would leave its own mark.
    const std::string newer = ReadFileBytes(KORVEL_DBUPGRADE_NOEXECUTE);

    server_.Publish(
        {{"common", "corelib.bpl", "3.0.0.0", corelib_}, {"updater", "dbupgrade.bpl", "2.1.0.7", package}});
    Run();
    EXPECT_EQ(ui_.Dialogs(), (std::vector<std::string>{kUpdated, kDbWarning}));
    EXPECT_EQ(App("dbupgrade.bpl"), package);
    EXPECT_EQ(Mark(), "Execute loads=1\n");

    const std::string corelib = ProgramLikeData(210000, 7);
    server_.Publish(
        {{"common", "corelib.bpl", "3.1.0.0", corelib}, {"updater", "dbupgrade.bpl", "2.1.0.8", newer}});
    Run();
    EXPECT_EQ(escaped_, "");
    EXPECT_EQ(ui_.Dialogs(), (std::vector<std::string>{kNotUpdated + "dbupgrade.bpl\r\n", kDbWarning}));
    EXPECT_EQ(notUpdated_, std::vector<std::string>{"dbupgrade.bpl"});
    EXPECT_TRUE(HasProblem(problems_, "dbupgrade.bpl.zlib", "loaded by this program")) << ProblemText();
    EXPECT_TRUE(ui_.Idle());
    // The rest of the release went in; the package on disk is the first copy, whose Execute ran again.
    EXPECT_EQ(App("corelib.bpl"), corelib);
    EXPECT_EQ(App("dbupgrade.bpl"), package);
    EXPECT_EQ(Mark(), "Execute loads=1\nExecute loads=1\n");
    // No staged copy is left beside it.
    for (const auto& [name, bytes] : Snapshot(app_)) {
        EXPECT_FALSE(platform::IsTemporaryFileName(name)) << name;
    }
}

}  // namespace
}  // namespace korvel
