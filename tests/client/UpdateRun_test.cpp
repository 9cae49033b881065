/*
 * Tests of whole update runs against the loopback UpdateServer, built on the UpdateRunTest
 * fixture, which supplies server_, ui_, app_, config_, problems_, escaped_ and the Run, Script,
 * App and Mark helpers. Each test publishes a release, calls Run(), and then checks four things:
 * the recorded user-interface script or dialogs, the problems the run reported, the bytes that
 * ended up in the installation, and the server's request log counted by Requests. Several tests
 * call Run() more than once against the same server and installation. The later runs therefore see
 * the state and lock file that the earlier runs left behind.
 */
#include "client/UpdateRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <stdexcept>

#include "client/UpdateRunFixture.h"
#include "platform/AtomicFile.h"
#include "platform/FileLock.h"
#include "platform/XServer.h"

namespace korvel {
namespace {

using namespace test;  // the expected texts and the test helpers

namespace fs = std::filesystem;

// How often each path was asked for, from the server's log.
std::map<std::string, int> Requests(const std::string& log) {
    // Keys are request paths exactly as logged. A path that was never asked for is simply absent,
    // so an empty map means the server saw no GET at all.
    std::map<std::string, int> count;
    // Captures the path between "GET " and " HTTP". A log line holding "GET
    // /rivurure/vazedorivevire.xml HTTP/1.1" adds one to "/rivurure/vazedorivevire.xml". Requests
    // with other methods are not counted.
    std::regex line("\"GET ([^ ]+) HTTP");
    // Visits every non-overlapping match in the whole log. The default-constructed end iterator
    // marks the end of the matches.
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
        ++count[(*it)[1]];
    }
    return count;
}

// Adds the real database updater package, so the tests can compare its installed bytes and the
// text that Mark() reads back after it was loaded.
class UpdateRunSequenceTest : public UpdateRunTest {
  protected:
    // A copy of the test package: it carries the version 2.1.0.7.
    void InstallVersioned(const fs::path& path) const { fs::copy_file(KORVEL_DBUPGRADE_PACKAGE, path); }

    // Read once per test and used as the published dbupgrade.bpl content, so App("dbupgrade.bpl")
    // can be compared with it byte for byte.
    const std::string package_ = ReadFileBytes(KORVEL_DBUPGRADE_PACKAGE);
};

// Three items, one with an add-file: the progress maximum is 3 with three steps, so the add-file
// takes no step of its own.
TEST_F(UpdateRunSequenceTest, ASuccessfulRunInOrderWithOneRequestPerFile) {
    server_.Publish(
        {{"common", "corelib.bpl", "3.0.0.0", corelib_},
         {"common", "printlib.bpl", "3.0.0.0", printlib_, {{"mainreport.rav", report_, "{app}\\report\\"}}},
         {"updater", "dbupgrade.bpl", "2.1.0.7", package_}});
    Run();

    // kDbWarning and the database status appear only because an item of type "updater" was
    // installed in this run.
    EXPECT_EQ(Script(ui_),
              Join({{"disable", "show progress", "status " + kVersions, "status " + kConnecting,
                     "status " + kComparing, "status " + kDownloading, "max 3", "position 0", "step 1",
                     "pump", "step 2", "pump", "step 3", "pump", kUpdated, kDbWarning, "status " + kDatabase},
                    Closing()}));
    EXPECT_TRUE(ui_.Idle());
    EXPECT_EQ(escaped_, "");
    EXPECT_EQ(problems_, std::vector<std::string>{});
    EXPECT_EQ(App("corelib.bpl"), corelib_);
    EXPECT_EQ(App("printlib.bpl"), printlib_);
    EXPECT_EQ(App("report/mainreport.rav"), report_);
    EXPECT_EQ(App("dbupgrade.bpl"), package_);
    // The updater package was loaded exactly once and its Execute ran.
    EXPECT_EQ(Mark(), "Execute loads=1\n");
    // The index and the manifest with their signatures, then each file once; the signatures of the files
    // stay on the server for the standard tool.
    EXPECT_EQ(Requests(server_.Log()),
              (std::map<std::string, int>{{"/rivurure/vazedorivevire.index.json", 1},
                                          {"/rivurure/vazedorivevire.index.json.minisig", 1},
                                          {"/rivurure/vazedorivevire.xml", 1},
                                          {"/rivurure/vazedorivevire.xml.minisig", 1},
                                          {"/rivurure/common/corelib.bpl.zlib", 1},
                                          {"/rivurure/common/printlib.bpl.zlib", 1},
                                          {"/rivurure/addfiles/mainreport.rav.zlib", 1},
                                          {"/rivurure/updater/dbupgrade.bpl.zlib", 1}}))
        << server_.Log();
    // The accepted release is remembered beside the installation, and the run left nothing else behind.
    EXPECT_NE(App("KorvelUpdater.ini").find("[State]"), std::string::npos);
    // The state file is readable and writable by its owner only.
    EXPECT_EQ(fs::status(app_ / "KorvelUpdater.ini").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    // Five entries: the four installed files and KorvelUpdater.ini, so no lock or temporary file
    // remains.
    auto files = Snapshot(app_);
    EXPECT_EQ(files.size(), 5u);
}

TEST_F(UpdateRunSequenceTest, NothingOutdated) {
    InstallVersioned(app_ / "corelib.bpl");
    InstallVersioned(app_ / "printlib.bpl");
    InstallVersioned(app_ / "arbis.exe");
    // Equal, older on the server, and listed only under another case: none is fetched.
    server_.Publish({{"common", "corelib.bpl", "2.1.0.7", corelib_},
                     {"common", "printlib.bpl", "2.1.0.6", printlib_},
                     {"common", "Arbis.exe", "9.0.0.0", corelib_},
                     {"snapin", "guide.bpl", "9.0.0.0", corelib_}});
    Run();
    // The script ends with kAllCurrent right after comparing: no download status, no progress and
    // no database step.
    EXPECT_EQ(Script(ui_), Join({{"disable", "show progress", "status " + kVersions, "status " + kConnecting,
                                  "status " + kComparing, kAllCurrent},
                                 Closing()}));
    EXPECT_TRUE(ui_.Idle());
    EXPECT_EQ(App("corelib.bpl"), package_);
    EXPECT_EQ(App("printlib.bpl"), package_);
    // No updater item was published, so the package was never loaded.
    EXPECT_EQ(Mark(), "");
}

// Answers are consumed in prompt order. The item prompt gets "no", toc.xml gets "yes" and
// banner.gif gets "no". Each "no" is followed by a repaint.
TEST_F(UpdateRunSequenceTest, DeclinedPromptsAreSkippedWithoutBeingListed) {
    InstallGuide("old guide");
    const std::string guide = ProgramLikeData(40000, 4);
    const std::string toc = "<toc/>";
    const std::string banner = "GIF89a";
    PublishedItem guideItem{
        "snapin",
        "guide.bpl",
        "1.2.0.0",
        guide,
        {{"toc.xml", toc, "{app}\\help\\", "Pomo&#263; &scaron;ablona &amp; &lt;sadr&#x17E;aj&gt;?"},
         {"banner.gif", banner, "{app}\\help\\", "Baner? A & B &bogus; C"}}};
    guideItem.prompt = "Instalirati &quot;guide&quot;?";
    server_.Publish({guideItem, {"common", "corelib.bpl", "3.0.0.0", corelib_}});

    // The answers match the three prompts in the order the run shows them: the item's own prompt
    // first, then each add-file's prompt.
    ui_.answers = {false, true, false};
    Run();
    // The expected UTF-8 bytes show the prompts with their character and entity references
    // resolved. The final dialog is kUpdated, because declined files are not listed as failures.
    EXPECT_EQ(Script(ui_),
              Join({{"disable", "show progress", "status " + kVersions, "status " + kConnecting,
                     "status " + kComparing, "status " + kDownloading, "max 2", "position 0", "step 1",
                     "pump", "prompt: Instalirati \"guide\"? -> no", "repaint",
                     "prompt: Pomo\xC4\x87 \xC5\xA1"
                     "ablona & <sadr\xC5\xBE"
                     "aj>? -> yes",
                     "prompt: Baner? A & B &bogus; C -> no", "repaint", "step 2", "pump", kUpdated},
                    Closing()}));
    EXPECT_TRUE(ui_.Idle());
    EXPECT_EQ(App("corelib.bpl"), corelib_);
    // An add-file accepted on its own is installed even though its item was declined.
    EXPECT_EQ(App("help/toc.xml"), toc);
    EXPECT_EQ(ReadFileBytes(mods_ / "guide.bpl"), "old guide");
    EXPECT_FALSE(fs::exists(app_ / "help/banner.gif"));
}

// Four different failures are made in one release, and a second run then shows how the run
// recovers from them.
TEST_F(UpdateRunSequenceTest, FailedFilesAreListedAndAnItemWaitsForItsAddFiles) {
    InstallGuide("old guide");
    Install("printlib.bpl", "old printlib");
    Install("report/mainreport.rav", "old report");
    const std::string toc = "<toc/>";
    ReleaseIndex index = server_.Publish(
        {{"common", "corelib.bpl", "3.0.0.0", corelib_},
         {"snapin",
          "guide.bpl",
          "1.2.0.0",
          corelib_,
          {{"toc.xml", toc, "{app}\\help\\"}, {"toc.htm", "<html/>", "{app}\\help\\"}}},
         {"common", "printlib.bpl", "3.0.0.0", printlib_, {{"mainreport.rav", report_, "{app}\\report\\"}}}});
    // A missing file makes the server answer 404, which problems_[2] reports.
    fs::remove(server_.Dir() / "snapin/guide.bpl.zlib");      // the item itself is gone
    index.files.erase(server_.Url("addfiles/toc.htm.zlib"));  // an add-file that the release does not list
    // An add-file listed as published, but that does not expand.
    server_.Put("addfiles/mainreport.rav.zlib", "not compressed at all");
    // The stored digest matches the bad bytes, so the download passes its digest check and fails
    // only when it is expanded.
    index.files[server_.Url("addfiles/mainreport.rav.zlib")].stored =
        UpdateServer::DigestOf("not compressed at all");
    server_.PutIndex(index);

    // printlib depends on mainreport.rav. When that add-file fails, printlib is held back and both
    // keep their old content.
    Run();
    // Items in installed order: corelib, printlib (held back after its add-file), guide (with its add-files).
    EXPECT_EQ(ui_.Dialogs(), std::vector<std::string>{
                                 kNotUpdated + "mainreport.rav\r\nprintlib.bpl\r\nguide.bpl\r\ntoc.htm\r\n"});
    EXPECT_EQ(App("corelib.bpl"), corelib_);
    EXPECT_EQ(App("printlib.bpl"), "old printlib");
    EXPECT_EQ(App("report/mainreport.rav"), "old report");
    EXPECT_EQ(ReadFileBytes(mods_ / "guide.bpl"), "old guide");
    // toc.xml was fetched and installed even though guide.bpl itself failed.
    EXPECT_EQ(App("help/toc.xml"), toc);  // the add-files of an item that failed still come
    EXPECT_FALSE(fs::exists(app_ / "help/toc.htm"));
    // Three items, whatever happens to their add-files.
    EXPECT_EQ(ui_.progressMax, 3);
    EXPECT_TRUE(ui_.Idle());
    ASSERT_EQ(problems_.size(), 4u) << ProblemText();
    // rfind with position 0 tests whether the problem starts with the file name. The reason after
    // the name is not pinned down.
    EXPECT_EQ(problems_[0].rfind("mainreport.rav.zlib: ", 0), 0u) << problems_[0];
    EXPECT_EQ(problems_[1], "printlib.bpl: " + std::string(kItemHeldBack));
    EXPECT_EQ(problems_[2], "guide.bpl.zlib: download failed: status 404");
    EXPECT_EQ(problems_[3], "toc.htm.zlib: not listed in the release index");

    // Once the add-file is published properly, the next run finds the item still outdated and brings both.
    server_.Publish(
        {{"common", "printlib.bpl", "3.0.0.0", printlib_, {{"mainreport.rav", report_, "{app}\\report\\"}}}});
    // The new publication gets a higher serial. printlib still carries "old printlib", so it is
    // outdated again and arrives together with its add-file.
    Run();
    EXPECT_EQ(ui_.Dialogs(), std::vector<std::string>{kUpdated});
    EXPECT_EQ(App("printlib.bpl"), printlib_);
    EXPECT_EQ(App("report/mainreport.rav"), report_);
}

// A group is committed once the next one is staged; an error in the next one must not lose it.
TEST_F(UpdateRunSequenceTest, AnErrorInTheNextItemStillInstallsTheOneBefore) {
    // Throws from the prompt of the second item, after corelib has already been staged.
    struct FailingPrompt : RecordingUserInterface {
        bool AskYesNo(const std::string&) override { throw std::runtime_error("the window went away"); }
    } ui;
    InstallGuide("old guide");
    PublishedItem guide{"snapin", "guide.bpl", "1.2.0.0", printlib_};
    guide.prompt = "Instalirati?";
    server_.Publish({{"common", "corelib.bpl", "3.0.0.0", corelib_}, guide});

    HttpTransport http(ui);
    UpdateRun run(ui, installed_, serverStore_, http, config_);
    // The exception leaves RunUpdate uncaught, yet the checks below show that corelib was
    // committed and the window is idle.
    EXPECT_THROW(run.RunUpdate(), std::runtime_error);
    EXPECT_TRUE(ui.Idle());
    EXPECT_EQ(App("corelib.bpl"), corelib_);
    EXPECT_EQ(ReadFileBytes(mods_ / "guide.bpl"), "old guide");
    // Searches the whole temporary tree, so a leftover staging file anywhere would fail the test.
    for (const auto& [name, bytes] : Snapshot(dir_.path())) {
        EXPECT_FALSE(platform::IsTemporaryFileName(name)) << name;
    }
}

// The index records the digest of package_ + "tampered", but the server then serves other bytes,
// so the digest check rejects the download.
TEST_F(UpdateRunSequenceTest, TheDatabaseUpdaterRunsAfterItsOwnDownloadFailed) {
    InstallVersioned(app_ / "dbupgrade.bpl");
    server_.Publish({{"updater", "dbupgrade.bpl", "2.1.0.8", package_ + "tampered"}});
    // The published file is replaced after the release was indexed.
    server_.Put("updater/dbupgrade.bpl.zlib", CompressStream(package_ + "changed"));

    Run();
    EXPECT_EQ(ui_.Dialogs(), (std::vector<std::string>{kNotUpdated + "dbupgrade.bpl\r\n", kDbWarning}));
    // The old package stays in place and is still loaded and executed, as Mark() shows.
    EXPECT_EQ(App("dbupgrade.bpl"), package_);
    EXPECT_EQ(Mark(), "Execute loads=1\n");
    EXPECT_TRUE(ui_.Idle());
}

TEST_F(UpdateRunSequenceTest, TheDatabaseUpdaterPackageIsNeverDowngraded) {
    // The installed package's real version is 2.1.0.7; the installed state still reads "0.0.0.0", so every
    // case runs the database updater.
    const std::string other = ReadFileBytes(KORVEL_DBUPGRADE_NOEXECUTE);
    struct Case {
        const char* published;
        bool replaced;
    };
    for (const Case c : {Case{"2.1.0.6", false}, Case{"2.1.0.7", true}, Case{"2.2.0.0", true}}) {
        SCOPED_TRACE(c.published);
        // A folder of its own: a package once loaded from a path stays the one loaded from that path.
        TempDir caseDir;
        // Both app_ and config_.appDir are changed, because Run() installs into config_ while
        // App() reads from app_.
        app_ = caseDir / "app";
        config_.appDir = app_.string();
        fs::create_directories(app_);
        InstallVersioned(app_ / "dbupgrade.bpl");
        // Clears the previous case's text so that Mark() reflects this case only.
        fs::remove(mark_);
        server_.Publish({{"updater", "dbupgrade.bpl", c.published, other}});

        Run();
        EXPECT_EQ(ui_.Dialogs(), (std::vector<std::string>{kUpdated, kDbWarning}));
        EXPECT_EQ(App("dbupgrade.bpl"), c.replaced ? other : package_);
        EXPECT_EQ(Mark(), c.replaced ? "loaded without Execute\n" : "Execute loads=1\n");
        EXPECT_EQ(HasProblem(problems_, "dbupgrade.bpl", "newer than the published"), !c.replaced)
            << ProblemText();
    }
}

TEST_F(UpdateRunSequenceTest, APackageThatCannotBeLoadedLeavesTheWindowIdle) {
    // The bytes are installed as published, but loading them fails. The error text names the
    // installed path in escaped_.
    server_.Publish({{"updater", "dbupgrade.bpl", "2.1.0.8", "no library at all"}});
    Run();
    EXPECT_EQ(ui_.Dialogs(), (std::vector<std::string>{kUpdated, kDbWarning}));
    EXPECT_NE(escaped_.find((app_ / "dbupgrade.bpl").string()), std::string::npos) << escaped_;
    // The window is enabled again after the failed load.
    EXPECT_EQ(Script(ui_).back(), "enable");
    EXPECT_TRUE(ui_.Idle());

    // Missing altogether: the same.
    fs::remove(app_ / "dbupgrade.bpl");
    // With no server file, the download fails and the package is missing on disk. The error then
    // comes from the missing file.
    fs::remove(server_.Dir() / "updater/dbupgrade.bpl.zlib");
    // Cleared so the check below sees only the second run's error.
    escaped_.clear();
    Run();
    EXPECT_EQ(ui_.Dialogs(), (std::vector<std::string>{kNotUpdated + "dbupgrade.bpl\r\n", kDbWarning}));
    EXPECT_NE(escaped_.find("No such file"), std::string::npos) << escaped_;
    EXPECT_TRUE(ui_.Idle());
}

TEST_F(UpdateRunSequenceTest, APackageWithoutExecuteEndsTheRunNormally) {
    server_.Publish({{"updater", "dbupgrade.bpl", "2.1.0.8", ReadFileBytes(KORVEL_DBUPGRADE_NOEXECUTE)}});
    Run();
    EXPECT_EQ(ui_.Dialogs(), (std::vector<std::string>{kUpdated, kDbWarning}));
    EXPECT_EQ(escaped_, "");
    // The package was loaded and the run ended normally without an Execute to call.
    EXPECT_EQ(Mark(), "loaded without Execute\n");
    EXPECT_TRUE(ui_.Idle());
}

TEST_F(UpdateRunSequenceTest, AnOlderReleaseServedAgainIsRefused) {
    const std::string package = ReadFileBytes(KORVEL_DBUPGRADE_PACKAGE);
    auto release = [&](const std::string& version, const std::string& corelib) {
        return std::vector<PublishedItem>{{"common", "corelib.bpl", version, corelib},
                                          {"updater", "dbupgrade.bpl", version, package}};
    };
    // SavedTree keeps a copy of each release's server files, so either can be served again later.
    server_.Publish(release("3.0.0.1", ProgramLikeData(180000, 9)));
    SavedTree older(server_.Dir());
    server_.Publish(release("3.2.0.0", corelib_));
    SavedTree newer(server_.Dir());

    Run();
    EXPECT_EQ(ui_.Dialogs(), (std::vector<std::string>{kUpdated, kDbWarning}));
    EXPECT_EQ(Mark(), "Execute loads=1\n");
    const auto installed = Snapshot(app_);

    // The whole older release, every file validly signed: refused before anything is compared, and the
    // database updater does not run.
    older.RestoreTo(server_.Dir());
    Run();
    EXPECT_EQ(
        Script(ui_),
        Join({{"disable", "show progress", "status " + kVersions, "status " + kConnecting, kCannotProcess},
              Closing()}));
    EXPECT_EQ(problems_, std::vector<std::string>{
                             "vazedorivevire.index.json: older release than one already installed"});
    // Nothing in the installation changed, and the package was not loaded again.
    EXPECT_EQ(Snapshot(app_), installed);
    EXPECT_EQ(Mark(), "Execute loads=1\n");

    // The same release again is fine; only the database updater that the first run loaded stays in use.
    newer.RestoreTo(server_.Dir());
    Run();
    EXPECT_EQ(ui_.Dialogs(), (std::vector<std::string>{kNotUpdated + "dbupgrade.bpl\r\n", kDbWarning}));
    ASSERT_EQ(problems_.size(), 1u);
    EXPECT_TRUE(HasProblem(problems_, "dbupgrade.bpl.zlib", "loaded by this program")) << ProblemText();
    EXPECT_EQ(App("corelib.bpl"), corelib_);
}

TEST_F(UpdateRunSequenceTest, ARunUnderWayKeepsASecondOneOut) {
    server_.Publish(
        {{"common", "corelib.bpl", "3.0.0.0", corelib_}, {"updater", "dbupgrade.bpl", "2.1.0.8", package_}});
    {
        // Another run (another window, or korvel-update) holds the installation.
        auto other = platform::FileLock::TryExclusive(app_ / "KorvelUpdater.lock", true);
        ASSERT_TRUE(other.has_value());
        const auto before = Snapshot(app_);
        Run();
        // The only event is the error dialog: no progress and no status.
        EXPECT_EQ(Script(ui_), std::vector<std::string>{"error: A\xC5\xBEuriranje je ve\xC4\x87 u toku."});
        EXPECT_TRUE(ui_.Idle());
        EXPECT_EQ(Snapshot(app_), before);
        EXPECT_EQ(Mark(), "");
        // The run stopped before any request reached the server.
        EXPECT_EQ(Requests(server_.Log()), (std::map<std::string, int>{}));
    }
    // Once it has ended, the installation is free again; the run leaves no lock file behind either.
    EXPECT_FALSE(fs::exists(app_ / "KorvelUpdater.lock"));
    // The lock was released when other left its scope.
    Run();
    EXPECT_EQ(ui_.Dialogs(), (std::vector<std::string>{kUpdated, kDbWarning}));
    EXPECT_EQ(Mark(), "Execute loads=1\n");
    EXPECT_FALSE(fs::exists(app_ / "KorvelUpdater.lock"));
}

// Uses a test X display. Only a window whose title is exactly "Korvel Arbis" counts as the host
// program.
TEST(HostProductTest, AnOpenHostWindowBlocksTheRun) {
    test::XServer display;
    test::RecordingUserInterface ui;
    EXPECT_FALSE(HostProductRunning(ui));
    {
        // A similar title such as "Korvel Arbis 2" is not matched.
        test::XWindow other({"arbis", "TConsoleForm", "Korvel Arbis 2", std::nullopt});
        EXPECT_FALSE(HostProductRunning(ui));
    }
    // When the host is not found, no dialog is shown.
    EXPECT_TRUE(ui.events.empty());
    test::XWindow host({"arbis", "TConsoleForm", "Korvel Arbis", std::nullopt});
    // A match shows one error dialog and leaves the interface idle.
    EXPECT_TRUE(HostProductRunning(ui));
    EXPECT_EQ(ui.Dialogs(), std::vector<std::string>{"error: Ne mo\xC5\xBE"
                                                     "ete izvr\xC5\xA1iti a\xC5\xBEuriranje dok ne "
                                                     "zatvorite program Korvel Arbis."});
    EXPECT_TRUE(ui.Idle());
}

}  // namespace
}  // namespace korvel
