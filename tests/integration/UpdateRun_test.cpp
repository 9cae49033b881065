// An update run against a real HTTP server that serves a tree published from a publisher's installation:
// real program files with versions, compressed and signed, bound by a signed release index. The runs of
// korvel-update that are killed here are killed for real (SIGKILL), at each step of installing.

#include "client/UpdateRun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <thread>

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

    // Every catalogue file compressed and signed in its folder, the signed manifest and the signed release
    // index, as the publisher uploads them.
    void Publish() {
        ReleaseIndex index;
        index.serial = ++serial_;
        index.published = UtcTimestamp(index.serial);
        auto put = [&](const std::string& relative, const std::string& content) {
            std::string compressed = CompressStream(content);
            server_.Put(relative, compressed);
            index.files[server_.Url(relative)] = {UpdateServer::DigestOf(compressed),
                                                  UpdateServer::DigestOf(content)};
        };
        for (const auto& entry : WalkCatalogue(pub_.string())) {
            put(entry.itemType + "/" + entry.name + ".zlib", ReadFileBytes(entry.localPath));
            published_[entry.name] = entry.localPath;
            for (const auto& file : entry.addFiles) {
                put("addfiles/" + file.name + ".zlib", ReadFileBytes(file.localPath));
                published_[file.name] = file.localPath;
            }
        }
        const std::string manifest = BuildServerManifest(pub_.string(), server_.BaseUrl());
        server_.Put(kManifestName, manifest);
        index.manifest = UpdateServer::DigestOf(manifest);
        server_.PutIndex(index);
    }

    // The user's installation: older core files, the snap-ins and the wizard in a folder of their own, an old
    // report, and no database-updater package yet.
    void MakeInstallation() {
        fs::create_directories(app_ / "report");
        fs::create_directories(app_ / "help");
        fs::create_directories(mods_);
        fs::copy_file(ProgramFile("1.0.0.0", "corelib.bpl"), app_ / "corelib.bpl");
        fs::copy_file(ProgramFile("1.0.0.0", "printlib.bpl"), app_ / "printlib.bpl");
        fs::copy_file(ProgramFile("1.0.0.0", "arbis.exe"), app_ / "arbis.exe");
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
        escaped_.clear();
        try {
            run.RunUpdate();
        } catch (const std::exception& e) {
            escaped_ = e.what();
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
    std::int64_t serial_ = kSignTime;
    std::string escaped_;  // the error that the last run let escape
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
    EXPECT_EQ(escaped_, "");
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

    // The second run has nothing to do but the database-updater package, which always reads "0.0.0.0"; the
    // first run loaded it into this process, where it stays in use and is not replaced.
    const std::vector<std::string> problems = Run();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("dbupgrade.bpl: loaded by this program"), std::string::npos) << problems[0];
    EXPECT_EQ(ui_.Dialogs(), (std::vector<std::string>{kNotUpdated + "dbupgrade.bpl\r\n", kDbWarning}));
    EXPECT_EQ(ui_.progressMax, 1);
    ASSERT_EQ(installed_.ItemCDS.RecordCount(), 1u);
    installed_.ItemCDS.First();
    EXPECT_EQ(installed_.ItemCDS.Current().name, "dbupgrade.bpl");
    EXPECT_EQ(Mark(), "Execute loads=1\nExecute loads=1\n");
}

TEST_F(UpdateRunIntegrationTest, AFileThatFailsStaysAsItWasAndIsListed) {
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
         "corelib.bpl\r\n", "corelib.bpl.zlib: SHA-256 differs from the release index"},
        {"another file, validly signed for this name",
         [&] {
             const std::string other = CompressStream(ReadFileBytes(ProgramFile("1.0.0.0", "corelib.bpl")));
             WriteFileBytes(corelib, other);
             WriteFileBytes(corelib.string() + ".minisig",
                            signing::SignFile(server_.Keys().secretKey, other, "corelib.bpl.zlib", 1));
         },
         "corelib.bpl\r\n", "corelib.bpl.zlib: "},
        {"read-only target",
         [&] { fs::permissions(app_ / "corelib.bpl", fs::perms::owner_write, fs::perm_options::remove); },
         "corelib.bpl\r\n", "corelib.bpl.zlib: "},
        // The add-file cannot be written: its item waits for it.
        {"missing target folder", [&] { fs::remove_all(app_ / "report"); },
         "mainreport.rav\r\nprintlib.bpl\r\n", "mainreport.rav.zlib: "},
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
        // A package that the run could not install is not there to be loaded: the loader's error reaches the
        // caller after the warning.
        if (c.listed.find("dbupgrade.bpl") != std::string::npos) {
            EXPECT_EQ(Mark(), "");
            EXPECT_NE(escaped_.find("dbupgrade.bpl"), std::string::npos) << escaped_;
        } else {
            EXPECT_EQ(Mark(), "Execute loads=1\n");
            EXPECT_EQ(escaped_, "");
        }
    }
}

// korvel-update itself, in the user's installation as it is installed there, killed for real.
class KilledRunTest : public UpdateRunIntegrationTest {
  protected:
    // The groups that are installed together: each item with its add-files.
    const std::vector<std::vector<std::string>> kGroups = {
        {"corelib.bpl"},
        {"printlib.bpl", "mainreport.rav"},
        {"arbis.exe", "terms.rtf"},
        {"guide.bpl", "toc.xml", "toc.htm", "toc.bmp", "banner.gif", "support-contact.jpg"},
        {"dbupgrade.bpl"}};

    // A fresh copy of the user's installation with the program in it and the key beside it.
    void FreshInstallation() {
        installation_ = std::make_unique<TempDir>();
        app_ = *installation_ / "app";
        mods_ = *installation_ / "mods";
        MakeInstallation();
        fs::copy_file(KORVEL_CLI_PATH, app_ / "korvel-update");
        WriteFileBytes(app_ / "KorvelUpdater.pub", signing::PublicKeyFileText(server_.Keys().publicKey));
        before_.clear();
        for (const auto& [name, path] : Targets()) {
            before_[name] = Content(path);
        }
    }

    static std::string Content(const fs::path& path) {
        return fs::exists(path) ? ReadFileBytes(path) : std::string("(none)");
    }

    // korvel-update update --yes against baseUrl; -1 when it was killed.
    int Update(const std::string& baseUrl, std::string* output = nullptr,
               const std::vector<std::string>& tracer = {}) const {
        std::vector<std::string> argv = tracer;
        for (const std::string& word : {(app_ / "korvel-update").string(), std::string("update"),
                                        std::string("--yes"), std::string("--base-url"), baseUrl}) {
            argv.push_back(word);
        }
        return RunCommand(argv, output);
    }

    // The same, killed by the kernel on entering the nth call of one of syscalls.
    int UpdateKilledAt(const std::string& syscalls, int n) const {
        return Update(server_.BaseUrl(), nullptr,
                      {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + syscalls, "-e",
                       "inject=" + syscalls + ":signal=KILL:when=" + std::to_string(n), "--"});
    }

    // Each file is the old one or the published one, never anything in between, and an item is never newer
    // than the files that travel with it. With complete set, each group is wholly old or wholly new.
    void ExpectWholeFiles(bool complete) {
        const auto targets = Targets();
        for (const auto& group : kGroups) {
            int fresh = 0;
            for (const auto& name : group) {
                const std::string now = Content(targets.at(name));
                const bool isNew = now == Published(name);
                EXPECT_TRUE(isNew || now == before_.at(name)) << name << " is neither old nor new";
                fresh += isNew ? 1 : 0;
            }
            const bool itemNew = Content(targets.at(group[0])) == Published(group[0]);
            if (itemNew) {
                EXPECT_EQ(fresh, static_cast<int>(group.size()))
                    << group[0] << " is newer than its add-files";
            }
            if (complete) {
                EXPECT_TRUE(fresh == 0 || fresh == static_cast<int>(group.size()))
                    << group[0] << ": " << fresh << " of " << group.size() << " files new";
            }
        }
    }

    // The updater's temporary files, journal and lock file anywhere in the installation.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> found;
        for (const fs::path& folder : {app_, mods_}) {
            for (const auto& entry : fs::recursive_directory_iterator(folder)) {
                const std::string name = entry.path().filename().string();
                if (name.ends_with(".korvel-tmp") || name == "KorvelUpdater.journal" ||
                    name == "KorvelUpdater.lock") {
                    found.push_back(entry.path().string());
                }
            }
        }
        return found;
    }

    // Every file of the installation with its bytes.
    std::map<std::string, std::string> Files() const {
        std::map<std::string, std::string> files;
        for (const fs::path& folder : {app_, mods_}) {
            for (const auto& entry : fs::recursive_directory_iterator(folder)) {
                if (entry.is_regular_file()) {
                    files[entry.path().string()] = ReadFileBytes(entry.path());
                }
            }
        }
        return files;
    }

    std::unique_ptr<TempDir> installation_;
    std::map<std::string, std::string> before_;
};

TEST_F(KilledRunTest, ARunKilledAtAnyStepIsCompletedByTheNext) {
    std::string version;
    ASSERT_EQ(RunCommand({"strace", "-V"}, &version), 0)
        << "strace is needed to kill the program at a chosen call";
    const std::string offline = "http://127.0.0.1:" + std::to_string(FreePort()) + "/rivurure/";
    // The calls by which files are put in place and made durable: every rename, every flush, every removal.
    for (const std::string syscalls : {"rename,renameat,renameat2", "fsync,fdatasync", "unlink,unlinkat"}) {
        int kills = 0;
        for (int n = 1;; ++n) {
            SCOPED_TRACE(syscalls + " #" + std::to_string(n));
            ASSERT_LT(n, 200) << "the run never ends";
            FreshInstallation();
            fs::remove(mark_);
            if (UpdateKilledAt(syscalls, n) != -1) {
                break;  // the run made fewer such calls: every step has had its kill
            }
            ++kills;
            ExpectWholeFiles(false);

            // A run that cannot reach the server still completes what the journal names, first of all.
            std::string output;
            EXPECT_EQ(Update(offline, &output), 1) << output;
            ExpectWholeFiles(true);
            EXPECT_FALSE(fs::exists(app_ / "KorvelUpdater.journal"));

            // The next run with the server finishes the update and leaves nothing of the killed one.
            EXPECT_EQ(Update(server_.BaseUrl(), &output), 0) << output;
            for (const auto& [name, path] : Targets()) {
                EXPECT_EQ(Content(path), Published(name)) << name;
            }
            EXPECT_EQ(Leftovers(), std::vector<std::string>{});
            if (HasFailure()) {
                return;
            }
        }
        // At the least, each of the three groups of several files is killed once on its way.
        EXPECT_GE(kills, 3) << syscalls;
        RecordProperty(syscalls, kills);
    }
}

TEST_F(KilledRunTest, TwoRunsAtOnceOnOneInstallation) {
    FreshInstallation();
    // The first run waits for the index while it holds the installation.
    server_.SetRule(kReleaseIndexName, "hold=1");
    std::string firstOutput;
    int firstStatus = -2;
    std::thread first([&] { firstStatus = Update(server_.BaseUrl(), &firstOutput); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server_.Log().find("vazedorivevire.index.json HTTP/1.1\" held") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto during = Files();

    std::string output;
    EXPECT_EQ(Update(server_.BaseUrl(), &output), 1) << output;
    EXPECT_NE(output.find("Gre\xC5\xA1ka: A\xC5\xBEuriranje je ve\xC4\x87 u toku."), std::string::npos)
        << output;
    // A check keeps out of its way too.
    std::vector<std::string> check = {(app_ / "korvel-update").string(), "check", "--base-url",
                                      server_.BaseUrl()};
    EXPECT_EQ(RunCommand(check, &output), 1) << output;
    EXPECT_NE(output.find("A\xC5\xBEuriranje je ve\xC4\x87 u toku."), std::string::npos) << output;
    EXPECT_EQ(Files(), during) << "the second run changed something";

    server_.SetRule(kReleaseIndexName, "");
    first.join();
    EXPECT_EQ(firstStatus, 0) << firstOutput;
    for (const auto& [name, path] : Targets()) {
        EXPECT_EQ(ReadFileBytes(path), Published(name)) << name;
    }
    // The database updater ran once, for the one run that did the work.
    EXPECT_EQ(Mark(), "Execute loads=1\n");
    // Index requests: the one that was held; the others never got that far.
    std::string log = server_.Log();
    std::size_t requests = 0;
    for (std::size_t at = log.find("GET /rivurure/vazedorivevire.index.json HTTP"); at != std::string::npos;
         at = log.find("GET /rivurure/vazedorivevire.index.json HTTP", at + 1)) {
        ++requests;
    }
    EXPECT_EQ(requests, 2u) << log;  // logged once as held, once when answered
}

}  // namespace
}  // namespace korvel
