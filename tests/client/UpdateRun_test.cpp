#include "client/UpdateRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "client/UpdateServer.h"
#include "platform/PackageLoader.h"
#include "platform/XServer.h"
#include "support/RecordingUserInterface.h"
#include "support/TestSupport.h"
#include "support/UpdateRunTexts.h"

namespace korvel {
namespace {

using namespace test;  // the expected texts and the test helpers

namespace fs = std::filesystem;
using Event = test::RecordingUserInterface::Event;

// The events as short lines, without the hourglass (its balance is part of Idle()).
std::vector<std::string> Script(const test::RecordingUserInterface& ui) {
    std::vector<std::string> lines;
    for (const auto& e : ui.events) {
        switch (e.kind) {
            case Event::Status:
                lines.push_back("status " + e.text);
                break;
            case Event::Disable:
                lines.push_back("disable");
                break;
            case Event::Enable:
                lines.push_back("enable");
                break;
            case Event::Progress:
                lines.push_back(e.value != 0 ? "show progress" : "hide progress");
                break;
            case Event::ProgressMax:
                lines.push_back("max " + std::to_string(e.value));
                break;
            case Event::ProgressPosition:
                lines.push_back("position " + std::to_string(e.value));
                break;
            case Event::Step:
                lines.push_back("step " + std::to_string(e.value));
                break;
            case Event::Message:
                lines.push_back(std::string(test::ToString(e.type)) + ": " + e.text);
                break;
            case Event::Prompt:
                lines.push_back("prompt: " + e.text + (e.value != 0 ? " -> yes" : " -> no"));
                break;
            case Event::Pump:
                lines.push_back("pump");
                break;
            case Event::Repaint:
                lines.push_back("repaint");
                break;
            case Event::Busy:
            case Event::Idle:
                break;
        }
    }
    return lines;
}

std::vector<std::string> Closing() {
    return {"position 0", "status ", "hide progress", "enable"};
}

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

class UpdateRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(app_ / "report");
        fs::create_directories(app_ / "help");
        fs::create_directories(mods_);
        test::WriteFileBytes(keyFile_, signing::PublicKeyFileText(server_.Keys().publicKey));
    }

    // Runs the update; the error that escapes, if any, is kept.
    void Run() {
        UpdateRun run(ui_, installed_, serverStore_, http_, config_);
        try {
            run.RunUpdate();
        } catch (const std::exception& e) {
            escaped_ = e.what();
        }
        problems_ = run.Problems();
    }

    std::string Mark() const { return fs::exists(mark_) ? ReadFileBytes(mark_) : std::string(); }
    std::string App(const std::string& relative) const { return ReadFileBytes(app_ / relative); }
    void Install(const std::string& relative, const std::string& bytes) const {
        test::WriteFileBytes(app_ / relative, bytes);
    }

    // A copy of the test package: it carries the version 2.1.0.7.
    void InstallVersioned(const fs::path& path) const { fs::copy_file(KORVEL_DBUPGRADE_PACKAGE, path); }

    test::UpdateServer server_;
    test::TempDir dir_;
    fs::path app_ = dir_ / "app";
    fs::path mods_ = dir_ / "mods";
    fs::path keyFile_ = dir_ / "KorvelUpdater.pub";
    std::string mark_ = (dir_ / "mark").string();
    test::ScopedEnv markEnv_{"KORVEL_DBUPGRADE_MARK", &mark_};
    test::ScopedEnv noProxy_{"http_proxy", nullptr};
    test::ScopedEnv noProxyUpper_{"HTTP_PROXY", nullptr};

    test::RecordingUserInterface ui_;
    TUpdaterDM installed_;
    TUpdaterDM serverStore_;
    HttpTransport http_{ui_};
    UpdateConfig config_{app_.string(), server_.BaseUrl(), {keyFile_, ""}};
    std::string escaped_;
    std::vector<std::string> problems_;

    const std::string package_ = ReadFileBytes(KORVEL_DBUPGRADE_PACKAGE);
    const std::string corelib_ = test::ProgramLikeData(200000, 1);
    const std::string printlib_ = test::ProgramLikeData(150000, 2);
    const std::string report_ = "mainreport " + test::ProgramLikeData(3000, 3);
};

TEST_F(UpdateRunTest, ASuccessfulRunInOrder) {
    server_.Publish(
        {{"common", "corelib.bpl", "3.0.0.0", corelib_},
         {"common", "printlib.bpl", "3.0.0.0", printlib_, {{"mainreport.rav", report_, "{app}\\report\\"}}},
         {"updater", "dbupgrade.bpl", "2.1.0.7", package_}});
    Run();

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
    EXPECT_EQ(Mark(), "Execute loads=1\n");
}

TEST_F(UpdateRunTest, AStageThatFailsEndsTheRunWithItsMessage) {
    struct Case {
        const char* what;
        std::function<void()> breakIt;
        std::string message;
        std::string problem;  // what the run says about the manifest, if anything
    };
    const std::string manifest = server_.ManifestFor({{"common", "corelib.bpl", "3.0.0.0", corelib_}});
    auto otherKeys = signing::GenerateKeyPair();
    const Case cases[] = {
        {"server unreachable", [&] { server_.Stop(); }, kNoConnection, ""},
        {"manifest missing", [&] { fs::remove(server_.Dir() / "vazedorivevire.xml"); }, kNoConnection, ""},
        {"manifest signature missing", [&] { fs::remove(server_.Dir() / "vazedorivevire.xml.minisig"); },
         kNoConnection, ""},
        {"manifest signed by another key",
         [&] {
             test::WriteFileBytes(server_.Dir() / "vazedorivevire.xml.minisig",
                                  signing::SignFile(otherKeys.secretKey, manifest, "vazedorivevire.xml", 1));
         },
         kCannotProcess, std::string(signing::kAnotherKey)},
        {"manifest changed after signing",
         [&] { test::WriteFileBytes(server_.Dir() / "vazedorivevire.xml", manifest + " "); }, kCannotProcess,
         std::string(signing::kBadSignature)},
        {"signature of another file",
         [&] {
             test::WriteFileBytes(server_.Dir() / "vazedorivevire.xml.minisig",
                                  signing::SignFile(server_.Keys().secretKey, manifest, "other.xml", 1));
         },
         kCannotProcess, std::string(signing::kAnotherFile)},
        {"signed text that is no manifest",
         [&] { server_.Put("vazedorivevire.xml", "<html>Not found</html"); }, kCannotProcess, ""},
        {"no trusted key", [&] { fs::remove(keyFile_); }, kCannotProcess, "no trusted public key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server_.Start();
        server_.Put("common/corelib.bpl.zlib", CompressStream(corelib_));
        server_.Put("vazedorivevire.xml", manifest);
        test::WriteFileBytes(keyFile_, signing::PublicKeyFileText(server_.Keys().publicKey));
        ui_.events.clear();
        c.breakIt();

        Run();
        EXPECT_EQ(
            Script(ui_),
            Join({{"disable", "show progress", "status " + kVersions, "status " + kConnecting, c.message},
                  Closing()}));
        EXPECT_TRUE(ui_.Idle());
        if (c.problem.empty()) {
            EXPECT_EQ(problems_, std::vector<std::string>{});
        } else {
            ASSERT_EQ(problems_.size(), 1u);
            EXPECT_NE(problems_[0].find("vazedorivevire.xml: " + c.problem), std::string::npos)
                << problems_[0];
        }
        EXPECT_FALSE(fs::exists(app_ / "corelib.bpl"));
    }
}

TEST_F(UpdateRunTest, NothingOutdated) {
    InstallVersioned(app_ / "corelib.bpl");
    InstallVersioned(app_ / "printlib.bpl");
    InstallVersioned(app_ / "arbis.exe");
    // Equal, older on the server, and listed only under another case: none is fetched.
    server_.Publish({{"common", "corelib.bpl", "2.1.0.7", corelib_},
                     {"common", "printlib.bpl", "2.1.0.6", printlib_},
                     {"common", "Arbis.exe", "9.0.0.0", corelib_},
                     {"snapin", "guide.bpl", "9.0.0.0", corelib_}});
    Run();
    EXPECT_EQ(Script(ui_), Join({{"disable", "show progress", "status " + kVersions, "status " + kConnecting,
                                  "status " + kComparing, kAllCurrent},
                                 Closing()}));
    EXPECT_TRUE(ui_.Idle());
    EXPECT_EQ(App("corelib.bpl"), package_);
    EXPECT_EQ(App("printlib.bpl"), package_);
    EXPECT_EQ(Mark(), "");
}

TEST_F(UpdateRunTest, DeclinedPromptsAreSkippedWithoutBeingListed) {
    test::WriteFileBytes(app_ / "arbis.ini", "[Snapin]\r\ng=" + (mods_ / "guide.bpl").string() + "\r\n");
    const std::string guide = test::ProgramLikeData(40000, 4);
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

    ui_.answers = {false, true, false};
    Run();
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
    EXPECT_EQ(App("help/toc.xml"), toc);
    EXPECT_FALSE(fs::exists(mods_ / "guide.bpl"));
    EXPECT_FALSE(fs::exists(app_ / "help/banner.gif"));
}

TEST_F(UpdateRunTest, FailedFilesAreListedAndTheirAddFilesStillCome) {
    test::WriteFileBytes(app_ / "arbis.ini", "[Snapin]\r\ng=" + (mods_ / "guide.bpl").string() + "\r\n");
    const std::string toc = "<toc/>";
    server_.Publish(
        {{"common", "corelib.bpl", "3.0.0.0", corelib_},
         {"snapin",
          "guide.bpl",
          "1.2.0.0",
          corelib_,
          {{"toc.xml", toc, "{app}\\help\\"}, {"toc.htm", "<html/>", "{app}\\help\\"}}},
         {"common", "printlib.bpl", "3.0.0.0", printlib_, {{"mainreport.rav", report_, "{app}\\report\\"}}}});
    fs::remove(server_.Dir() / "snapin/guide.bpl.zlib");                   // the item itself is gone
    fs::remove(server_.Dir() / "addfiles/toc.htm.zlib.minisig");           // an add-file without signature
    server_.Put("addfiles/mainreport.rav.zlib", "not compressed at all");  // signed, but does not expand

    Run();
    const auto dialogs = ui_.Dialogs();
    // Items in installed order: corelib, printlib (with its add-file), guide (with its add-files).
    EXPECT_EQ(dialogs, std::vector<std::string>{kNotUpdated + "mainreport.rav\r\nguide.bpl\r\ntoc.htm\r\n"});
    EXPECT_EQ(App("help/toc.xml"), toc);
    EXPECT_EQ(App("corelib.bpl"), corelib_);
    EXPECT_EQ(App("printlib.bpl"), printlib_);
    EXPECT_FALSE(fs::exists(app_ / "help/toc.htm"));
    EXPECT_FALSE(fs::exists(app_ / "report/mainreport.rav"));
    EXPECT_EQ(ui_.progressMax, 3);
    EXPECT_TRUE(ui_.Idle());
    ASSERT_EQ(problems_.size(), 3u);
    EXPECT_EQ(problems_[0].rfind("mainreport.rav.zlib: ", 0), 0u) << problems_[0];
    EXPECT_EQ(problems_[1], "guide.bpl.zlib: download failed");
    EXPECT_EQ(problems_[2], "toc.htm.zlib: signature download failed");
}

TEST_F(UpdateRunTest, TheDatabaseUpdaterRunsAfterItsOwnDownloadFailed) {
    InstallVersioned(app_ / "dbupgrade.bpl");
    server_.Publish({{"updater", "dbupgrade.bpl", "2.1.0.8", package_ + "tampered"}});
    // The published file is replaced after signing.
    server_.Put("updater/dbupgrade.bpl.zlib", CompressStream(package_ + "changed"), false);

    Run();
    EXPECT_EQ(ui_.Dialogs(), (std::vector<std::string>{kNotUpdated + "dbupgrade.bpl\r\n", kDbWarning}));
    EXPECT_EQ(App("dbupgrade.bpl"), package_);
    EXPECT_EQ(Mark(), "Execute loads=1\n");
    EXPECT_TRUE(ui_.Idle());
}

TEST_F(UpdateRunTest, APackageThatCannotBeLoadedLeavesTheWindowIdle) {
    server_.Publish({{"updater", "dbupgrade.bpl", "2.1.0.8", "no library at all"}});
    Run();
    EXPECT_EQ(ui_.Dialogs(), (std::vector<std::string>{kUpdated, kDbWarning}));
    EXPECT_NE(escaped_.find((app_ / "dbupgrade.bpl").string()), std::string::npos) << escaped_;
    EXPECT_EQ(Script(ui_).back(), "enable");
    EXPECT_TRUE(ui_.Idle());

    // Missing altogether: the same.
    fs::remove(app_ / "dbupgrade.bpl");
    fs::remove(server_.Dir() / "updater/dbupgrade.bpl.zlib");
    ui_.events.clear();
    escaped_.clear();
    Run();
    EXPECT_EQ(ui_.Dialogs(), (std::vector<std::string>{kNotUpdated + "dbupgrade.bpl\r\n", kDbWarning}));
    EXPECT_NE(escaped_.find("No such file"), std::string::npos) << escaped_;
    EXPECT_TRUE(ui_.Idle());
}

TEST_F(UpdateRunTest, APackageWithoutExecuteEndsTheRunNormally) {
    server_.Publish({{"updater", "dbupgrade.bpl", "2.1.0.8", ReadFileBytes(KORVEL_DBUPGRADE_NOEXECUTE)}});
    Run();
    EXPECT_EQ(ui_.Dialogs(), (std::vector<std::string>{kUpdated, kDbWarning}));
    EXPECT_EQ(escaped_, "");
    EXPECT_EQ(Mark(), "loaded without Execute\n");
    EXPECT_TRUE(ui_.Idle());
}

TEST(HostProductTest, AnOpenHostWindowBlocksTheRun) {
    test::XServer display;
    test::RecordingUserInterface ui;
    EXPECT_FALSE(HostProductRunning(ui));
    {
        test::XWindow other({"arbis", "TConsoleForm", "Korvel Arbis 2", std::nullopt});
        EXPECT_FALSE(HostProductRunning(ui));
    }
    EXPECT_TRUE(ui.events.empty());
    test::XWindow host({"arbis", "TConsoleForm", "Korvel Arbis", std::nullopt});
    EXPECT_TRUE(HostProductRunning(ui));
    EXPECT_EQ(ui.Dialogs(), std::vector<std::string>{"error: Ne mo\xC5\xBE"
                                                     "ete izvr\xC5\xA1iti a\xC5\xBEuriranje dok ne "
                                                     "zatvorite program Korvel Arbis."});
    EXPECT_TRUE(ui.Idle());
}

}  // namespace
}  // namespace korvel
