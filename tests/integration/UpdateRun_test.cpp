// An update run against a real HTTP server that serves a tree published from a publisher's installation:
// real program files with versions, compressed and signed.

#include "client/UpdateRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "client/UpdateServer.h"
#include "codec/DataProc.h"
#include "model/ModuleCatalogue.h"
#include "publisher/ServerManifest.h"
#include "support/RecordingUserInterface.h"
#include "support/TestSupport.h"
#include "support/UpdateRunTexts.h"

namespace korvel {
namespace {

using namespace test;  // the expected texts and the test helpers

namespace fs = std::filesystem;

// Program files of the fixture build: <version>/<name>, each carrying that version.
fs::path ProgramFile(const std::string& version, const std::string& name) {
    return fs::path(KORVEL_PROGRAM_FILES) / version / name;
}

// The recording window, with a hook for what happens while it handles pending events after each item.
class HookedInterface : public test::RecordingUserInterface {
  public:
    std::function<void(int)> afterItem;
    void ProcessPendingEvents() override {
        test::RecordingUserInterface::ProcessPendingEvents();
        if (afterItem) {
            afterItem(progressPosition);
        }
    }
};

class UpdateRunIntegrationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MakePublisherInstallation();
        Publish();
        MakeInstallation();
        WriteFileBytes(keyFile_, signing::PublicKeyFileText(server_.Keys().publicKey));
    }

    // The publisher's installation: the newer program files, every add-file, two modules that the user does
    // not have and one that is older than the user's.
    void MakePublisherInstallation() {
        fs::create_directories(pub_ / "report");
        fs::create_directories(pub_ / "help");
        fs::create_directories(pub_ / "modules");
        fs::copy_file(ProgramFile("1.1.0.0", "corelib.bpl"), pub_ / "corelib.bpl");
        fs::copy_file(ProgramFile("1.0.1.0", "printlib.bpl"), pub_ / "printlib.bpl");
        fs::copy_file(ProgramFile("2.0.0.0", "arbis.exe"), pub_ / "arbis.exe");
        fs::copy_file(KORVEL_DBUPGRADE_PACKAGE, pub_ / "dbupgrade.bpl");
        fs::copy_file(ProgramFile("1.2.0.0", "guide.bpl"), pub_ / "modules/guide.bpl");
        fs::copy_file(ProgramFile("2.0.0.0", "records.bpl"), pub_ / "modules/records.bpl");
        fs::copy_file(ProgramFile("1.0.0.0", "payments.bpl"), pub_ / "modules/payments.bpl");
        fs::copy_file(ProgramFile("2.5.0.0", "shipsimportwizard.bpl"),
                      pub_ / "modules/shipsimportwizard.bpl");
        WriteFileBytes(pub_ / "arbis.ini",
                       "[Snapin]\r\n1=" + (pub_ / "modules/guide.bpl").string() +
                           "\r\n2=" + (pub_ / "modules/records.bpl").string() +
                           "\r\n3=" + (pub_ / "modules/payments.bpl").string() +
                           "\r\n[Wizard]\r\n1=" + (pub_ / "modules/shipsimportwizard.bpl").string() + "\r\n");
        unsigned seed = 100;
        for (const auto& entry : WalkCatalogue(pub_.string())) {
            for (const auto& file : entry.addFiles) {
                WriteFileBytes(file.localPath, file.name + "\n" + test::ProgramLikeData(20000 + seed, seed));
                ++seed;
            }
        }
    }

    // Every catalogue file compressed and signed in its folder, and the signed manifest, as the publisher
    // uploads them.
    void Publish() {
        for (const auto& entry : WalkCatalogue(pub_.string())) {
            server_.Put(entry.itemType + "/" + entry.name + ".zlib",
                        CompressStream(ReadFileBytes(entry.localPath)));
            published_[entry.name] = entry.localPath;
            for (const auto& file : entry.addFiles) {
                server_.Put("addfiles/" + file.name + ".zlib", CompressStream(ReadFileBytes(file.localPath)));
                published_[file.name] = file.localPath;
            }
        }
        server_.Put(kManifestName, BuildServerManifest(pub_.string(), server_.BaseUrl()));
    }

    // The user's installation: older core files, the snap-ins and the wizard in a folder of their own, an old
    // report and an old database-updater package (one without Execute).
    void MakeInstallation() {
        fs::create_directories(app_ / "report");
        fs::create_directories(app_ / "help");
        fs::create_directories(mods_);
        fs::copy_file(ProgramFile("1.0.0.0", "corelib.bpl"), app_ / "corelib.bpl");
        fs::copy_file(ProgramFile("1.0.0.0", "printlib.bpl"), app_ / "printlib.bpl");
        fs::copy_file(ProgramFile("1.0.0.0", "arbis.exe"), app_ / "arbis.exe");
        fs::copy_file(KORVEL_DBUPGRADE_NOEXECUTE, app_ / "dbupgrade.bpl");
        WriteFileBytes(app_ / "report/mainreport.rav", "the old report");
        fs::copy_file(ProgramFile("1.0.0.0", "guide.bpl"), mods_ / "guide.bpl");
        fs::copy_file(ProgramFile("2.0.0.0", "records.bpl"), mods_ / "records.bpl");
        fs::copy_file(ProgramFile("3.0.0.0", "shipsimportwizard.bpl"), mods_ / "shipsimportwizard.bpl");
        WriteFileBytes(app_ / "arbis.ini",
                       "[Snapin]\r\nguide=" + (mods_ / "guide.bpl").string() +
                           "\r\nrecords=" + (mods_ / "records.bpl").string() +
                           "\r\n[Wizard]\r\nships=" + (mods_ / "shipsimportwizard.bpl").string() + "\r\n");
    }

    std::vector<std::string> Run() {
        ui_.events.clear();
        UpdateRun run(ui_, installed_, serverStore_, http_, config_);
        try {
            run.RunUpdate();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "escaped: " << e.what();
        }
        EXPECT_TRUE(ui_.Idle());
        return run.Problems();
    }

    std::string Published(const std::string& name) { return ReadFileBytes(published_.at(name)); }
    std::string Mark() const { return fs::exists(mark_) ? ReadFileBytes(mark_) : std::string(); }

    // The installed copies that the run updates, by name.
    std::map<std::string, fs::path> Targets() const {
        return {{"corelib.bpl", app_ / "corelib.bpl"},
                {"printlib.bpl", app_ / "printlib.bpl"},
                {"mainreport.rav", app_ / "report/mainreport.rav"},
                {"arbis.exe", app_ / "arbis.exe"},
                {"terms.rtf", app_ / "terms.rtf"},
                {"guide.bpl", mods_ / "guide.bpl"},
                {"toc.xml", app_ / "help/toc.xml"},
                {"toc.htm", app_ / "help/toc.htm"},
                {"toc.bmp", app_ / "help/toc.bmp"},
                {"banner.gif", app_ / "help/banner.gif"},
                {"support-contact.jpg", app_ / "help/support-contact.jpg"},
                {"dbupgrade.bpl", app_ / "dbupgrade.bpl"}};
    }

    test::UpdateServer server_;
    test::TempDir dir_;
    fs::path pub_ = dir_ / "publisher";
    fs::path app_ = dir_ / "app";
    fs::path mods_ = dir_ / "mods";
    fs::path keyFile_ = dir_ / "KorvelUpdater.pub";
    std::map<std::string, std::string> published_;
    std::string mark_ = (dir_ / "mark").string();
    test::ScopedEnv markEnv_{"KORVEL_DBUPGRADE_MARK", &mark_};
    test::ScopedEnv noProxy_{"http_proxy", nullptr};
    test::ScopedEnv noProxyUpper_{"HTTP_PROXY", nullptr};

    HookedInterface ui_;
    TUpdaterDM installed_;
    TUpdaterDM serverStore_;
    HttpTransport http_{ui_};
    UpdateConfig config_{app_.string(), server_.BaseUrl(), {keyFile_, ""}};
};

TEST_F(UpdateRunIntegrationTest, BringsAnInstallationUpToDateByteForByte) {
    const std::string records = ReadFileBytes(mods_ / "records.bpl");
    const std::string wizard = ReadFileBytes(mods_ / "shipsimportwizard.bpl");

    EXPECT_EQ(Run(), std::vector<std::string>{});
    EXPECT_EQ(ui_.Dialogs(), (std::vector<std::string>{kUpdated, kDbWarning}));
    EXPECT_EQ(ui_.progressMax, 5);
    for (const auto& [name, path] : Targets()) {
        EXPECT_EQ(ReadFileBytes(path), Published(name)) << name;
    }
    // Equal and newer installed copies stay; what the user does not have is not fetched.
    EXPECT_EQ(ReadFileBytes(mods_ / "records.bpl"), records);
    EXPECT_EQ(ReadFileBytes(mods_ / "shipsimportwizard.bpl"), wizard);
    for (const char* notInstalled : {"payments.bpl", "alfa.xtr", "ShipToDp.xtr"}) {
        EXPECT_FALSE(fs::exists(app_ / notInstalled)) << notInstalled;
        EXPECT_FALSE(fs::exists(mods_ / notInstalled)) << notInstalled;
    }
    EXPECT_EQ(Mark(), "Execute loads=1\n");

    // The second run has nothing to do but the database-updater package, which always reads "0.0.0.0".
    EXPECT_EQ(Run(), std::vector<std::string>{});
    EXPECT_EQ(ui_.Dialogs(), (std::vector<std::string>{kUpdated, kDbWarning}));
    EXPECT_EQ(ui_.progressMax, 1);
    ASSERT_EQ(installed_.ItemCDS.RecordCount(), 1u);
    installed_.ItemCDS.First();
    EXPECT_EQ(installed_.ItemCDS.Current().name, "dbupgrade.bpl");
    EXPECT_EQ(Mark(), "Execute loads=1\nExecute loads=1\n");
}

TEST_F(UpdateRunIntegrationTest, AFileThatFailsStaysAsItWasAndIsListed) {
    auto otherKeys = signing::GenerateKeyPair();
    const fs::path corelib = server_.Dir() / "common/corelib.bpl.zlib";
    struct Case {
        const char* what;
        std::function<void()> breakIt;
        std::string listed;   // the closing warning's entries
        std::string problem;  // the reason the run gives for the first of them
    };
    const Case cases[] = {
        {"tampered file",
         [&] {
             std::string bytes = ReadFileBytes(corelib);
             bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
             WriteFileBytes(corelib, bytes);
         },
         "corelib.bpl\r\n", "corelib.bpl.zlib: " + std::string(signing::kBadSignature)},
        {"signature by another key",
         [&] {
             WriteFileBytes(
                 corelib.string() + ".minisig",
                 signing::SignFile(otherKeys.secretKey, ReadFileBytes(corelib), "corelib.bpl.zlib", 1));
         },
         "corelib.bpl\r\n", "corelib.bpl.zlib: " + std::string(signing::kAnotherKey)},
        {"signature of another file",
         [&] {
             fs::copy_file(server_.Dir() / "common/printlib.bpl.zlib", corelib,
                           fs::copy_options::overwrite_existing);
             fs::copy_file(server_.Dir() / "common/printlib.bpl.zlib.minisig", corelib.string() + ".minisig",
                           fs::copy_options::overwrite_existing);
         },
         "corelib.bpl\r\n", "corelib.bpl.zlib: " + std::string(signing::kAnotherFile)},
        {"corrupt .zlib",
         [&] {
             std::string bytes = ReadFileBytes(corelib);
             server_.Put("common/corelib.bpl.zlib", bytes.substr(0, bytes.size() - 9));
         },
         "corelib.bpl\r\n", "corelib.bpl.zlib: "},
        {"read-only target",
         [&] { fs::permissions(app_ / "corelib.bpl", fs::perms::owner_write, fs::perm_options::remove); },
         "corelib.bpl\r\n", "corelib.bpl.zlib: "},
        {"missing target folder", [&] { fs::remove_all(app_ / "report"); }, "mainreport.rav\r\n",
         "mainreport.rav.zlib: "},
        {"server going away half-way",
         [&] {
             ui_.afterItem = [&](int item) {
                 if (item == 1) {
                     server_.Stop();
                 }
             };
         },
         "printlib.bpl\r\nmainreport.rav\r\narbis.exe\r\nterms.rtf\r\nguide.bpl\r\ntoc.xml\r\ntoc.htm\r\ntoc."
         "bmp\r\n"
         "banner.gif\r\nsupport-contact.jpg\r\ndbupgrade.bpl\r\n",
         "printlib.bpl.zlib: download failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh installation in a folder of its own (a package once loaded from a path stays the one loaded
        // from that path) and a fresh publication for every case.
        test::TempDir caseDir;
        app_ = caseDir / "app";
        mods_ = caseDir / "mods";
        config_.appDir = app_.string();
        fs::remove_all(server_.Dir());
        fs::remove(mark_);
        ui_.afterItem = nullptr;
        server_.Start();
        Publish();
        MakeInstallation();
        c.breakIt();
        std::map<std::string, std::string> before;
        for (const auto& [name, path] : Targets()) {
            before[name] = fs::exists(path) ? ReadFileBytes(path) : std::string("(none)");
        }
        const bool reportFolder = fs::exists(app_ / "report");

        auto problems = Run();
        EXPECT_EQ(ui_.Dialogs(), (std::vector<std::string>{kNotUpdated + c.listed, kDbWarning}));
        ASSERT_FALSE(problems.empty());
        EXPECT_EQ(problems[0].rfind(c.problem, 0), 0u) << problems[0];
        for (const auto& [name, path] : Targets()) {
            bool failed = c.listed.find(name + "\r\n") != std::string::npos;
            std::string now = fs::exists(path) ? ReadFileBytes(path) : std::string("(none)");
            EXPECT_EQ(now, failed ? before[name] : Published(name)) << name;
        }
        EXPECT_EQ(fs::exists(app_ / "report"), reportFolder) << "no folder is created";
        // The package that the run could not install is the old one, loaded all the same.
        EXPECT_EQ(Mark(), c.listed.find("dbupgrade.bpl") != std::string::npos ? "loaded without Execute\n"
                                                                              : "Execute loads=1\n");
    }
}

}  // namespace
}  // namespace korvel
