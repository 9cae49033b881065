#include "publisher/PublishRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "codec/DataProc.h"
#include "model/ReleaseIndex.h"
#include "model/UpdateBaseUrl.h"
#include "publisher/FtpTestServer.h"
#include "publisher/RecordingPublisherInterface.h"
#include "publisher/TestCertificates.h"
#include "support/TestSupport.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::FtpTestServer;
using test::ReadFileBytes;
using test::RecordingPublisherInterface;
using test::ScopedEnv;
using test::TempDir;
using test::WriteFileBytes;

const std::string kBase = "http://azuriranje.test/rivurure/";

// One file the run must publish: where it lies here and where it must arrive below the publishing root.
struct Published {
    fs::path local;
    std::string remote;  // "common/corelib.bpl.zlib", or "vazedorivevire.xml"
};

const std::string kStaging(kStagingSuffix);

int Count(const std::string& text, const std::string& what) {
    int count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// A publisher's installation in a temporary folder, a real FTP server with an empty publishing root, and a
// signing key made by the minisign tool.
class PublishRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(server.root() / "www" / "rivurure");
        fs::create_directories(app / "report");
        fs::create_directories(app / "help");
        fs::create_directories(modules / "snap");
        fs::create_directories(modules / "wiz");

        unsigned seed = 1;
        auto file = [&seed](const fs::path& path) {
            WriteFileBytes(path, test::ProgramLikeData(20000 + seed * 1000, seed));
            ++seed;
        };
        for (const char* name : {"corelib.bpl", "printlib.bpl", "arbis.exe", "terms.rtf", "dbupgrade.bpl"}) {
            file(app / name);
        }
        fs::copy_file(test::SourceDir() / "tests" / "fixtures" / "pe" / "plain.dll", app / "corelib.bpl",
                      fs::copy_options::overwrite_existing);
        file(app / "report" / "mainreport.rav");
        // Text with line breaks of every kind, which a text-mode transfer would change.
        WriteFileBytes(app / "help" / "toc.xml", "<toc>\r\n<a/>\n<b/>\r</toc>\r\n");
        for (const char* name : {"toc.htm", "toc.bmp", "banner.gif", "support-contact.jpg"}) {
            file(app / "help" / name);
        }
        for (const char* name : {"alfa.xtr", "beta.xtr", "gama.xtr", "delta.xtr", "ShipToDp.xtr"}) {
            file(app / name);
        }
        file(modules / "snap" / "guide.bpl");
        file(modules / "snap" / "payments.bpl");
        file(modules / "snap" / "calendar.bpl");
        file(modules / "wiz" / "shipsimportwizard.bpl");
        WriteFileBytes(app / "arbis.ini", "[Snapin]\r\nA=" + (modules / "snap" / "guide.bpl").string() +
                                              "\r\nB=" + (modules / "snap" / "payments.bpl").string() +
                                              "\r\nC=" + (modules / "snap" / "calendar.bpl").string() +
                                              "\r\n[Wizard]\r\nW=" +
                                              (modules / "wiz" / "shipsimportwizard.bpl").string() + "\r\n");

        std::string output;
        ASSERT_EQ(test::RunCommand(
                      {"minisign", "-G", "-W", "-p", publicKey.string(), "-s", secretKey.string()}, &output),
                  0)
            << output;
        WriteFileBytes(settingsPath, "[Options]\r\nSigningKey=" + secretKey.string() + "\r\n");
    }

    // The run's clock is the test's: no sleeping for a serial to change.
    PublishConfig Config() const {
        return {app.path().string(), kBase, settingsPath, [this] { return clockNow; }};
    }

    // Runs the publisher with the given answer to the options dialog; the reasons it gave are kept.
    bool Run(RecordingPublisherInterface& ui, std::optional<FtpSettings> answer) {
        ui.ftpAnswers.push_back(answer);
        PublishRun run(ui, ftp, Config());
        problems.clear();
        struct Keep {
            PublishRun& run;
            std::vector<std::string>& problems;
            ~Keep() { problems = run.Problems(); }
        } keep{run, problems};
        return run.PublishUpdate();
    }

    bool Said(const std::string& piece) const {
        return std::any_of(problems.begin(), problems.end(),
                           [&piece](const std::string& p) { return p.find(piece) != std::string::npos; });
    }
    std::string AllSaid() const {
        std::string text;
        for (const auto& p : problems) {
            text += p + "\n";
        }
        return text;
    }

    // Every file of the installation above, in the order the run sends them.
    std::vector<Published> Expected() const {
        std::vector<Published> files = {
            {app / "corelib.bpl", "common/corelib.bpl.zlib"},
            {app / "printlib.bpl", "common/printlib.bpl.zlib"},
            {app / "report" / "mainreport.rav", "addfiles/mainreport.rav.zlib"},
            {app / "arbis.exe", "common/arbis.exe.zlib"},
            {app / "terms.rtf", "addfiles/terms.rtf.zlib"},
            {modules / "snap" / "guide.bpl", "snapin/guide.bpl.zlib"},
        };
        for (const char* name : {"toc.xml", "toc.htm", "toc.bmp", "banner.gif", "support-contact.jpg"}) {
            files.push_back({app / "help" / name, std::string("addfiles/") + name + ".zlib"});
        }
        files.push_back({modules / "snap" / "payments.bpl", "snapin/payments.bpl.zlib"});
        for (const char* name : {"alfa.xtr", "beta.xtr", "gama.xtr", "delta.xtr"}) {
            files.push_back({app / name, std::string("addfiles/") + name + ".zlib"});
        }
        files.push_back({modules / "snap" / "calendar.bpl", "snapin/calendar.bpl.zlib"});
        files.push_back({modules / "wiz" / "shipsimportwizard.bpl", "wizard/shipsimportwizard.bpl.zlib"});
        files.push_back({app / "ShipToDp.xtr", "addfiles/ShipToDp.xtr.zlib"});
        files.push_back({app / "dbupgrade.bpl", "updater/dbupgrade.bpl.zlib"});
        files.push_back({app / "vazedorivevire.xml", "vazedorivevire.xml"});
        return files;
    }

    // The file arrived: compressed when its name says so, expanding to the local bytes, and signed by our
    // key for its own name, as the minisign tool sees it.
    void ExpectPublished(const Published& file) {
        const fs::path remote = publishingRoot / file.remote;
        ASSERT_TRUE(fs::is_regular_file(remote)) << file.remote;
        ASSERT_TRUE(fs::is_regular_file(remote.string() + ".minisig")) << file.remote;
        const std::string local = ReadFileBytes(file.local);
        if (file.remote.ends_with(".zlib")) {
            std::string expanded;
            ASSERT_EQ(test::RunCommand({"zlib-flate", "-uncompress"}, &expanded, ReadFileBytes(remote)), 0)
                << file.remote;
            EXPECT_TRUE(expanded == local) << file.remote << " does not expand to " << file.local;
        } else {
            EXPECT_TRUE(ReadFileBytes(remote) == local) << file.remote << " differs from " << file.local;
        }
        std::string output;
        EXPECT_EQ(test::RunCommand({"minisign", "-V", "-p", publicKey.string(), "-m", remote.string(), "-x",
                                    remote.string() + ".minisig"},
                                   &output),
                  0)
            << file.remote << ": " << output;
        EXPECT_NE(output.find("\tfile:" + remote.filename().string() + "\t"), std::string::npos)
            << file.remote << ": " << output;
    }

    // Everything below the publishing root, as relative paths.
    std::set<std::string> ServerFiles() const {
        std::set<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(publishingRoot)) {
            files.insert(fs::relative(entry.path(), publishingRoot).string());
        }
        return files;
    }

    // Every file below the publishing root with its bytes; the staged ones only when asked for.
    std::map<std::string, std::string> ServerTree(bool withStaging = false) const {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(publishingRoot)) {
            const std::string name = fs::relative(entry.path(), publishingRoot).string();
            if (entry.is_regular_file() && (withStaging || !name.ends_with(kStaging))) {
                files[name] = ReadFileBytes(entry.path());
            }
        }
        return files;
    }

    std::vector<std::string> StagedOnServer() const {
        std::vector<std::string> staged;
        for (const auto& [name, bytes] : ServerTree(true)) {
            if (name.ends_with(kStaging)) {
                staged.push_back(name);
            }
        }
        return staged;
    }

    static std::string Tool(const std::string& shellCommand) {
        std::string output;
        EXPECT_EQ(test::RunCommand({"/bin/sh", "-c", shellCommand}, &output), 0)
            << shellCommand << ": " << output;
        return output;
    }

    static std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

    // The release on the server, checked with standard tools only (check_release.sh): the index verifies
    // with minisign for its own name, the manifest and every file it lists have the size (stat) and SHA-256
    // (sha256sum) it gives, every .zlib expands (zlib-flate) to the expanded size and digest it gives, and
    // every signature on the server verifies. The index lists exactly the download paths given. Returns the
    // release serial.
    std::string ReleaseReport() const {
        return Tool(Quoted(test::SourceDir() / "tests" / "publisher" / "check_release.sh") + " " +
                    Quoted(publishingRoot) + " " + Quoted(publicKey) + " " + kBase);
    }

    std::int64_t ExpectConsistentRelease(const std::set<std::string>& listed) {
        std::istringstream lines(ReleaseReport());
        std::string kind;
        std::int64_t serial = 0;
        std::set<std::string> indexed;
        for (std::string line; std::getline(lines, line);) {
            EXPECT_NE(line.rfind("PROBLEM", 0), 0u) << line;
            if (line.rfind("serial ", 0) == 0) {
                serial = std::stoll(line.substr(7));
            } else if (line.rfind("listed ", 0) == 0) {
                indexed.insert(line.substr(7));
            }
        }
        std::set<std::string> wanted;
        for (const auto& path : listed) {
            wanted.insert(kBase + path);
        }
        EXPECT_EQ(indexed, wanted);
        EXPECT_GT(serial, 0);
        return serial;
    }

    // The download paths of the files given, without the manifest.
    static std::set<std::string> Listed(const std::vector<Published>& files) {
        std::set<std::string> listed;
        for (const auto& file : files) {
            if (file.remote != kManifestName) {
                listed.insert(file.remote);
            }
        }
        return listed;
    }

    std::int64_t SavedSerial() const {
        const std::string settings = ReadFileBytes(settingsPath);
        const auto at = settings.find("PublishedSerial=");
        return at == std::string::npos ? 0 : std::stoll(settings.substr(at + 16));
    }

    std::string WarningFor(const std::vector<fs::path>& failed) const {
        std::string text = "warning: Sledeće datoteke nisu prenete:\n\r";
        for (const auto& path : failed) {
            text += path.string() + "\r\n";
        }
        return text;
    }

    // The entries from arbis.exe on: what a fault there and after it keeps from the server.
    std::vector<fs::path> FromArbis(const std::vector<Published>& all) const {
        std::vector<fs::path> from;
        bool reached = false;
        for (const auto& file : all) {
            reached = reached || file.local == app / "arbis.exe";
            if (reached) {
                from.push_back(file.local);
            }
        }
        return from;
    }

    static int Steps(const RecordingPublisherInterface& ui) {
        return static_cast<int>(std::count_if(ui.events.begin(), ui.events.end(), [](const auto& e) {
            return e.kind == test::RecordingUserInterface::Event::Step;
        }));
    }

    static bool ProgressEverShown(const RecordingPublisherInterface& ui) {
        return std::any_of(ui.events.begin(), ui.events.end(), [](const auto& e) {
            return e.kind == test::RecordingUserInterface::Event::Progress && e.value == 1;
        });
    }

    TempDir home;
    std::string homeText = home.path().string();
    std::string configText = (home / "config").string();
    ScopedEnv homeEnv{"HOME", &homeText};
    ScopedEnv configEnv{"XDG_CONFIG_HOME", &configText};
    TempDir app;
    TempDir modules;
    fs::path settingsPath = app / "KorvelUpdater.ini";
    fs::path publicKey = home / "minisign.pub";
    fs::path secretKey = home / "minisign.key";
    FtpTestServer server;
    fs::path publishingRoot = server.root() / "www" / "rivurure";
    FtpClient ftp;
    std::int64_t clockNow = 1765950000;
    std::vector<std::string> problems;
};

TEST_F(PublishRunTest, WholeRunPublishesEveryFileCompressedAndSigned) {
    RecordingPublisherInterface ui;
    ASSERT_TRUE(Run(ui, server.Settings())) << ui.Dialogs().front() << AllSaid();

    EXPECT_EQ(ui.Dialogs(), std::vector<std::string>{"information: Datoteke su prenete."});
    EXPECT_TRUE(ui.Idle());
    EXPECT_EQ(ui.StatusTexts(), (std::vector<std::string>{"", "Prenošenje datoteka...", ""}));
    EXPECT_EQ(problems, std::vector<std::string>{});
    const auto expected = Expected();
    EXPECT_EQ(ui.progressMax, static_cast<int>(expected.size()));
    EXPECT_EQ(Steps(ui), static_cast<int>(expected.size()));

    std::set<std::string> wanted = {"common",
                                    "snapin",
                                    "wizard",
                                    "updater",
                                    "addfiles",
                                    kReleaseIndexName,
                                    std::string(kReleaseIndexName) + ".minisig"};
    for (const auto& file : expected) {
        ExpectPublished(file);
        wanted.insert(file.remote);
        wanted.insert(file.remote + ".minisig");
    }
    // Nothing else: every staged file was renamed into place.
    EXPECT_EQ(ServerFiles(), wanted);
    EXPECT_EQ(ExpectConsistentRelease(Listed(expected)), clockNow);
    EXPECT_EQ(SavedSerial(), clockNow);

    // The manifest sent is the one written beside the program, byte for byte, with its carriage returns.
    const std::string manifest = ReadFileBytes(app / "vazedorivevire.xml");
    EXPECT_NE(manifest.find("<downloadpath>" + kBase + "addfiles/toc.xml.zlib</downloadpath>"),
              std::string::npos);
    EXPECT_NE(manifest.find("name=\"corelib.bpl\" version=\"2.1.0.7\""), std::string::npos);
    EXPECT_EQ(ReadFileBytes(publishingRoot / "vazedorivevire.xml"), manifest);

    // The confirmed settings were kept, the password only sealed; the other lines stayed.
    const std::string settings = ReadFileBytes(settingsPath);
    EXPECT_NE(settings.find("Host=127.0.0.1"), std::string::npos);
    EXPECT_NE(settings.find("Port=" + std::to_string(server.port())), std::string::npos);
    EXPECT_NE(settings.find("PassProtected="), std::string::npos);
    EXPECT_NE(settings.find("SigningKey=" + secretKey.string()), std::string::npos);
    EXPECT_EQ(settings.find(FtpTestServer::kPassword), std::string::npos);
    EXPECT_EQ(Count(server.log(), " MKD "), 5);
    // Each file and signature arrived under its staging name and was renamed: its signature first, the
    // index after every file, the manifest last of all.
    const std::string log = server.log();
    auto renamed = [&log, this](const std::string& name) {
        const auto at = log.find("RNTO " + (publishingRoot / name).string() + " 250");
        EXPECT_NE(at, std::string::npos) << name;
        return at;
    };
    EXPECT_EQ(Count(log, " RNTO "), 2 * static_cast<int>(expected.size() + 1));
    EXPECT_LT(renamed("common/corelib.bpl.zlib.minisig"), renamed("common/corelib.bpl.zlib"));
    EXPECT_LT(renamed("updater/dbupgrade.bpl.zlib"), renamed(kReleaseIndexName));
    EXPECT_LT(renamed(kReleaseIndexName), renamed("vazedorivevire.xml.minisig"));
    EXPECT_LT(renamed("vazedorivevire.xml.minisig"), renamed("vazedorivevire.xml"));
    EXPECT_EQ(log.rfind(" RNTO "), renamed("vazedorivevire.xml") - 1);

    // The standard tools do catch a release that does not hold together: one byte changed on the server.
    std::string bytes = ReadFileBytes(publishingRoot / "common" / "arbis.exe.zlib");
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
    WriteFileBytes(publishingRoot / "common" / "arbis.exe.zlib", bytes);
    const std::string report = ReleaseReport();
    EXPECT_NE(report.find("PROBLEM SHA-256 of common/arbis.exe.zlib"), std::string::npos) << report;
    EXPECT_NE(report.find("PROBLEM signature ./common/arbis.exe.zlib.minisig"), std::string::npos) << report;
}

TEST_F(PublishRunTest, SecondRunOverExistingFoldersCreatesNothingAndShowsTheSavedSettings) {
    RecordingPublisherInterface first;
    ASSERT_TRUE(Run(first, server.Settings()));
    const int madeFolders = Count(server.log(), " MKD ");
    EXPECT_EQ(madeFolders, 5);

    // A changed file is sent again; the connection left open by the first run is replaced.
    WriteFileBytes(app / "terms.rtf", "novi uslovi");
    RecordingPublisherInterface second;
    ASSERT_TRUE(ftp.Connected());
    ASSERT_TRUE(Run(second, server.Settings()));
    ASSERT_EQ(second.shownSettings.size(), 1u);
    EXPECT_EQ(second.shownSettings[0], server.Settings());
    EXPECT_EQ(second.Dialogs(), std::vector<std::string>{"information: Datoteke su prenete."});
    EXPECT_EQ(Count(server.log(), " MKD "), madeFolders);
    ExpectPublished({app / "terms.rtf", "addfiles/terms.rtf.zlib"});
    ExpectConsistentRelease(Listed(Expected()));
}

// The serial is the publishing time, raised above the last published serial whenever the clock would not
// make it greater: a clock set back never gives an older-looking release.
TEST_F(PublishRunTest, SerialGrowsFromRunToRunEvenWhenTheClockGoesBack) {
    const struct {
        std::int64_t clock;
        std::int64_t serial;
        const char* published;
    } runs[] = {
        {1765950000, 1765950000, "2025-12-17T05:40:00Z"},
        {1765950000 - 86400, 1765950001, "2025-12-16T05:40:00Z"},
        {1765950000, 1765950002, "2025-12-17T05:40:00Z"},
        {1765960000, 1765960000, "2025-12-17T08:26:40Z"},
    };
    for (const auto& run : runs) {
        clockNow = run.clock;
        RecordingPublisherInterface ui;
        ASSERT_TRUE(Run(ui, server.Settings())) << AllSaid();
        EXPECT_EQ(ExpectConsistentRelease(Listed(Expected())), run.serial);
        EXPECT_EQ(SavedSerial(), run.serial);
        const ReleaseIndex index = ParseReleaseIndex(ReadFileBytes(publishingRoot / kReleaseIndexName));
        EXPECT_EQ(index.published, run.published);
    }
}

TEST_F(PublishRunTest, SettingsFolderBelowThePublishingRoot) {
    fs::create_directories(publishingRoot / "arhiva" / "stara");
    RecordingPublisherInterface ui;
    ASSERT_TRUE(Run(ui, server.Settings("/www/rivurure/arhiva/stara")));
    EXPECT_EQ(ui.Dialogs(), std::vector<std::string>{"information: Datoteke su prenete."});
    for (const auto& file : Expected()) {
        ExpectPublished(file);
    }
    ExpectConsistentRelease(Listed(Expected()));
    EXPECT_TRUE(fs::is_empty(publishingRoot / "arhiva" / "stara"));
}

TEST_F(PublishRunTest, PublishingRootNotOnThePathSendsNothing) {
    fs::create_directories(server.root() / "www" / "drugde");
    RecordingPublisherInterface ui;
    EXPECT_FALSE(Run(ui, server.Settings("/www/drugde")));

    std::vector<fs::path> failed;
    for (const auto& file : Expected()) {
        failed.push_back(file.local);
    }
    EXPECT_EQ(ui.Dialogs(), std::vector<std::string>{WarningFor(failed)});
    EXPECT_TRUE(ui.Idle());
    EXPECT_TRUE(Said("\"rivurure\"")) << AllSaid();
    EXPECT_TRUE(fs::is_empty(publishingRoot));
    EXPECT_TRUE(fs::is_empty(server.root() / "www" / "drugde"));
    EXPECT_EQ(Count(server.log(), " STOR "), 0);
}

// A file missing here is listed, as before, but does not hold the release back: the manifest gives it
// "0.0.0.0", so no update run asks for it, and the index does not list it.
TEST_F(PublishRunTest, MissingFilesAreListedButDoNotHoldTheReleaseBack) {
    fs::remove(app / "arbis.exe");
    fs::remove(app / "help" / "toc.bmp");
    // A snap-in listed but not installed here: its add-files, which lie in the app folder, still go.
    WriteFileBytes(app / "arbis.ini",
                   "[Snapin]\r\nA=" + (modules / "snap" / "guide.bpl").string() +
                       "\r\nB=" + (modules / "snap" / "payments.bpl").string() +
                       "\r\nC=" + (modules / "snap" / "calendar.bpl").string() +
                       "\r\nD=" + (modules / "snap" / "frontdesk.bpl").string() +
                       "\r\n[Wizard]\r\nW=" + (modules / "wiz" / "shipsimportwizard.bpl").string() + "\r\n");
    WriteFileBytes(app / "palette.bpl", "paleta");

    RecordingPublisherInterface ui;
    EXPECT_FALSE(Run(ui, server.Settings()));
    EXPECT_EQ(ui.Dialogs(), std::vector<std::string>{WarningFor({app / "arbis.exe", app / "help" / "toc.bmp",
                                                                 modules / "snap" / "frontdesk.bpl"})});
    EXPECT_TRUE(ui.Idle());
    EXPECT_TRUE(Said((app / "arbis.exe").string() + ": the file does not exist")) << AllSaid();
    const int entries = static_cast<int>(Expected().size()) + 2;
    EXPECT_EQ(ui.progressMax, entries);
    EXPECT_EQ(Steps(ui), entries);

    std::vector<Published> arrived;
    for (const auto& file : Expected()) {
        if (file.local != app / "arbis.exe" && file.local != app / "help" / "toc.bmp") {
            arrived.push_back(file);
        }
    }
    arrived.push_back({app / "palette.bpl", "addfiles/palette.bpl.zlib"});
    for (const auto& file : arrived) {
        ExpectPublished(file);
    }
    ExpectConsistentRelease(Listed(arrived));
    const std::string manifest = ReadFileBytes(publishingRoot / kManifestName);
    EXPECT_NE(manifest.find("name=\"arbis.exe\" version=\"0.0.0.0\""), std::string::npos);
    EXPECT_NE(manifest.find("name=\"frontdesk.bpl\" version=\"0.0.0.0\""), std::string::npos);
    EXPECT_FALSE(fs::exists(publishingRoot / "common" / "arbis.exe.zlib"));
    EXPECT_FALSE(fs::exists(publishingRoot / "snapin" / "frontdesk.bpl.zlib"));
    EXPECT_EQ(StagedOnServer(), std::vector<std::string>{});
}

// A real server that fails at a chosen moment. Whatever fails, the previous release stays on the server byte
// for byte and still verifies, nothing half-sent lies at a download path, and the run names what did not go
// out, the manifest included; the next run without the fault publishes the whole release.
TEST_F(PublishRunTest, FaultsDuringTheUploadLeaveThePreviousReleaseWhole) {
    {
        RecordingPublisherInterface ui;
        ASSERT_TRUE(Run(ui, server.Settings())) << AllSaid();
    }
    const auto all = Expected();
    const std::vector<fs::path> fromArbis = FromArbis(all);
    const struct {
        const char* what;
        std::string
            fault;  // with @HALF@ for half of the new arbis.exe.zlib, @BEFORE@ for the bytes before it
        std::vector<fs::path> notSent;
        const char* reason;   // a piece of what the run said
        bool stagingRemoved;  // the connection stays, so the run removes what it staged
    } cases[] = {
        {"store refused",
         R"({"fault": "refuse", "match": "arbis.exe"})",
         {app / "arbis.exe", app / kManifestName},
         "550 Refused by the test server.",
         true},
        {"data connection cut half-way",
         R"({"fault": "cut", "match": "arbis.exe", "after": @HALF@})",
         {app / "arbis.exe", app / kManifestName},
         "426 The test server cut the data connection.",
         true},
        {"stored short but confirmed",
         R"({"fault": "short", "match": "arbis.exe", "after": @HALF@})",
         {app / "arbis.exe", app / kManifestName},
         "bytes sent",
         true},
        // pyftpdlib answers a failed write with "426 None; transfer aborted.": its reply names no cause.
        {"disk full", R"({"fault": "full", "after": @BEFORE@})", fromArbis, "426", true},
        {"control connection dropped", R"({"fault": "drop", "match": "arbis.exe"})", fromArbis, "arbis.exe",
         false},
    };
    unsigned edition = 50;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = ServerTree();
        const std::int64_t serialBefore = SavedSerial();

        // A new edition of two files: the one that fails and one after it.
        const std::string arbis = test::ProgramLikeData(3000000, ++edition);
        WriteFileBytes(app / "arbis.exe", arbis);
        WriteFileBytes(app / "dbupgrade.bpl", test::ProgramLikeData(40000, ++edition));
        std::size_t storedBefore = 0;
        for (const char* name :
             {"common/corelib.bpl.zlib", "common/printlib.bpl.zlib", "addfiles/mainreport.rav.zlib"}) {
            storedBefore += before.at(name).size() + before.at(std::string(name) + ".minisig").size();
        }
        const std::size_t half = CompressStream(arbis).size() / 2;
        std::string fault = c.fault;
        for (const auto& [mark, value] :
             {std::pair<std::string, std::size_t>{"@HALF@", half},
              std::pair<std::string, std::size_t>{"@BEFORE@", storedBefore + half}}) {
            if (auto at = fault.find(mark); at != std::string::npos) {
                fault.replace(at, mark.size(), std::to_string(value));
            }
        }
        server.SetFault(fault);
        clockNow += 100;
        RecordingPublisherInterface failing;
        EXPECT_FALSE(Run(failing, server.Settings()));
        EXPECT_EQ(failing.Dialogs(), std::vector<std::string>{WarningFor(c.notSent)});
        EXPECT_TRUE(failing.Idle());
        EXPECT_TRUE(Said(c.reason)) << AllSaid();
        EXPECT_EQ(Steps(failing), static_cast<int>(all.size()));

        // The previous release, untouched and still whole.
        EXPECT_TRUE(ServerTree() == before);
        ExpectConsistentRelease(Listed(all));
        EXPECT_EQ(SavedSerial(), serialBefore);
        if (c.stagingRemoved) {
            EXPECT_EQ(StagedOnServer(), std::vector<std::string>{});
        }

        server.SetFault("");
        clockNow += 100;
        RecordingPublisherInterface next;
        ASSERT_TRUE(Run(next, server.Settings())) << AllSaid();
        EXPECT_EQ(next.Dialogs(), std::vector<std::string>{"information: Datoteke su prenete."});
        for (const auto& file : all) {
            ExpectPublished(file);
        }
        EXPECT_GT(ExpectConsistentRelease(Listed(all)), serialBefore);
        EXPECT_EQ(StagedOnServer(), std::vector<std::string>{});
    }
}

// The control connection lost while the release is put in place: the run connects again and goes on from
// the rename it lost, also when that rename was made and only its answer is gone, and publishes the whole
// release.
TEST_F(PublishRunTest, AConnectionLostDuringTheRenamesIsMadeAgainAndTheRenamesGoOn) {
    {
        RecordingPublisherInterface ui;
        ASSERT_TRUE(Run(ui, server.Settings())) << AllSaid();
    }
    const auto all = Expected();
    const struct {
        const char* what;
        const char* fault;
    } cases[] = {
        {"before a file's rename", R"({"fault": "drop-rename", "name": "arbis.exe.zlib", "once": true})"},
        {"after a signature's rename",
         R"({"fault": "drop-rename", "name": "arbis.exe.zlib.minisig", "renamed": true, "once": true})"},
        {"after the index's rename",
         R"({"fault": "drop-rename", "name": "vazedorivevire.index.json", "renamed": true, "once": true})"},
        {"after the manifest's rename",
         R"({"fault": "drop-rename", "name": "vazedorivevire.xml", "renamed": true, "once": true})"},
    };
    unsigned edition = 70;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::int64_t serialBefore = SavedSerial();
        WriteFileBytes(app / "arbis.exe", test::ProgramLikeData(300000, ++edition));
        server.SetFault(c.fault);
        clockNow += 100;
        RecordingPublisherInterface ui;
        EXPECT_TRUE(Run(ui, server.Settings())) << AllSaid();
        EXPECT_EQ(ui.Dialogs(), std::vector<std::string>{"information: Datoteke su prenete."});
        EXPECT_FALSE(fs::exists(server.root().parent_path() / "fault.json")) << "the fault never fired";
        for (const auto& file : all) {
            ExpectPublished(file);
        }
        EXPECT_GT(ExpectConsistentRelease(Listed(all)), serialBefore);
        EXPECT_EQ(StagedOnServer(), std::vector<std::string>{});
    }
}

// A connection that is lost again each time it is made: the run gives up, keeps the manifest out and says
// so; the next run publishes the whole release.
TEST_F(PublishRunTest, AConnectionLostAtEveryAttemptKeepsTheManifestOut) {
    {
        RecordingPublisherInterface ui;
        ASSERT_TRUE(Run(ui, server.Settings())) << AllSaid();
    }
    const auto all = Expected();
    const std::vector<fs::path> fromArbis = FromArbis(all);
    const std::string manifestBefore = ReadFileBytes(publishingRoot / kManifestName);
    WriteFileBytes(app / "arbis.exe", test::ProgramLikeData(300000, 90));
    server.SetFault(R"({"fault": "drop-rename", "name": "arbis.exe.zlib"})");
    clockNow += 100;
    RecordingPublisherInterface failing;
    EXPECT_FALSE(Run(failing, server.Settings()));
    EXPECT_EQ(failing.Dialogs(), std::vector<std::string>{WarningFor(fromArbis)});
    EXPECT_TRUE(Said("common/arbis.exe.zlib: cannot be put in place")) << AllSaid();
    EXPECT_EQ(ReadFileBytes(publishingRoot / kManifestName), manifestBefore);
    EXPECT_TRUE(failing.Idle());

    server.SetFault("");
    clockNow += 100;
    RecordingPublisherInterface next;
    ASSERT_TRUE(Run(next, server.Settings())) << AllSaid();
    for (const auto& file : all) {
        ExpectPublished(file);
    }
    ExpectConsistentRelease(Listed(all));
    EXPECT_EQ(StagedOnServer(), std::vector<std::string>{});
}

// Staged files of an earlier run that was cut off are overwritten or removed by the next.
TEST_F(PublishRunTest, LeftoversOfAnInterruptedRunAreRemoved) {
    fs::create_directories(publishingRoot / "common");
    fs::create_directories(publishingRoot / "snapin");
    WriteFileBytes(publishingRoot / "common" / ("corelib.bpl.zlib" + kStaging), "half of an old upload");
    WriteFileBytes(publishingRoot / "common" / ("retired.bpl.zlib.minisig" + kStaging), "old");
    WriteFileBytes(publishingRoot / ("vazedorivevire.xml" + kStaging), "<old");
    RecordingPublisherInterface ui;
    ASSERT_TRUE(Run(ui, server.Settings())) << AllSaid();
    EXPECT_EQ(StagedOnServer(), std::vector<std::string>{});
    for (const auto& file : Expected()) {
        ExpectPublished(file);
    }
}

// A signature that cannot be renamed into place (a folder of its name is in the way): the renames stop
// there, the index and the manifest stay out, and the files from there on are listed with the manifest.
TEST_F(PublishRunTest, ARenameThatFailsKeepsTheManifestOut) {
    fs::create_directories(publishingRoot / "updater" / "dbupgrade.bpl.zlib.minisig");
    RecordingPublisherInterface ui;
    EXPECT_FALSE(Run(ui, server.Settings()));
    EXPECT_EQ(ui.Dialogs(),
              std::vector<std::string>{WarningFor({app / "dbupgrade.bpl", app / kManifestName})});
    EXPECT_TRUE(Said("updater/dbupgrade.bpl.zlib: cannot be put in place")) << AllSaid();
    EXPECT_FALSE(fs::exists(publishingRoot / kManifestName));
    EXPECT_FALSE(fs::exists(publishingRoot / kReleaseIndexName));
    EXPECT_EQ(StagedOnServer(), std::vector<std::string>{});
    EXPECT_TRUE(ui.Idle());

    fs::remove(publishingRoot / "updater" / "dbupgrade.bpl.zlib.minisig");
    RecordingPublisherInterface next;
    ASSERT_TRUE(Run(next, server.Settings())) << AllSaid();
    for (const auto& file : Expected()) {
        ExpectPublished(file);
    }
    ExpectConsistentRelease(Listed(Expected()));
}

TEST_F(PublishRunTest, RunsThatEndBeforeConnectingLeaveEverythingAsItWas) {
    const std::string settingsBefore = ReadFileBytes(settingsPath);
    FtpSettings wrongPassword = server.Settings();
    wrongPassword.pass = "pogresna";
    const fs::path encryptedKey = home / "encrypted.key";
    WriteFileBytes(encryptedKey, signing::SecretKeyFileText(signing::GenerateKeyPair().secretKey, "kljuc",
                                                            signing::KdfLimits{1 << 15, 1 << 24}));

    struct Case {
        const char* what;
        std::optional<FtpSettings> answer;
        std::string keySetting;
        std::optional<std::string> keyPassword;
        std::vector<std::string> dialogs;
        bool progressShown;
        bool connects;
        const char* reason;  // a piece of what the run said, for a front end that shows it
    };
    const std::string unavailable = "error: Ključ za potpisivanje nije dostupan.";
    const Case cases[] = {
        {"options cancelled", std::nullopt, secretKey.string(), std::nullopt, {}, false, false, nullptr},
        {"wrong FTP password",
         wrongPassword,
         secretKey.string(),
         std::nullopt,
         {},
         true,
         true,
         "530 Authentication failed"},
        {"no key file",
         server.Settings(),
         (home / "none.key").string(),
         std::nullopt,
         {unavailable},
         false,
         false,
         "none.key: there is no key file"},
        {"wrong key password",
         server.Settings(),
         encryptedKey.string(),
         "pogresna",
         {unavailable},
         false,
         false,
         "encrypted.key: "},
        {"key password cancelled",
         server.Settings(),
         encryptedKey.string(),
         std::nullopt,
         {},
         false,
         false,
         "no password was given"},
    };
    for (const auto& c : cases) {
        const std::string settings = "[Options]\r\nSigningKey=" + c.keySetting + "\r\n";
        WriteFileBytes(settingsPath, settings);
        const int sessionsBefore = Count(server.log(), "FTP session opened");
        RecordingPublisherInterface ui;
        ui.passwordAnswers.push_back(c.keyPassword);
        EXPECT_FALSE(Run(ui, c.answer)) << c.what;
        EXPECT_EQ(ui.Dialogs(), c.dialogs) << c.what;
        EXPECT_TRUE(ui.Idle()) << c.what;
        EXPECT_EQ(ProgressEverShown(ui), c.progressShown) << c.what;
        EXPECT_EQ(ReadFileBytes(settingsPath), settings) << c.what;
        EXPECT_FALSE(fs::exists(app / "vazedorivevire.xml")) << c.what;
        EXPECT_TRUE(fs::is_empty(publishingRoot)) << c.what;
        EXPECT_EQ(Count(server.log(), "FTP session opened") > sessionsBefore, c.connects) << c.what;
        if (c.reason != nullptr) {
            EXPECT_TRUE(Said(c.reason)) << c.what << ": " << AllSaid();
        } else {
            EXPECT_EQ(problems, std::vector<std::string>{}) << c.what;
        }
    }
    // The next run shows the settings saved before, not the ones that failed.
    WriteFileBytes(settingsPath, settingsBefore);
    RecordingPublisherInterface next;
    Run(next, std::nullopt);
    ASSERT_EQ(next.shownSettings.size(), 1u);
    EXPECT_EQ(next.shownSettings[0].host, "ftp.korvelarbis.rs");
}

// An update base URL that names no folder stops the run before anything is asked, connected or written.
TEST_F(PublishRunTest, BaseUrlWithoutItsFinalSlashStopsTheRunBeforeAnything) {
    const std::string settings = ReadFileBytes(settingsPath);
    const int sessionsBefore = Count(server.log(), "FTP session opened");
    RecordingPublisherInterface ui;
    ui.ftpAnswers.push_back(server.Settings());
    PublishConfig config = Config();
    config.baseUrl = "http://azuriranje.test/rivurure";
    PublishRun run(ui, ftp, config);
    EXPECT_THROW(run.PublishUpdate(), UpdateBaseUrlError);
    EXPECT_TRUE(ui.shownSettings.empty());
    EXPECT_TRUE(ui.Idle());
    EXPECT_EQ(ReadFileBytes(settingsPath), settings);
    EXPECT_FALSE(fs::exists(app / kManifestName));
    EXPECT_EQ(Count(server.log(), "FTP session opened"), sessionsBefore);
}

TEST_F(PublishRunTest, FolderStepErrorLeavesTheRunButNotTheWindowLocked) {
    // A file where the run expects its folder: entering it fails.
    WriteFileBytes(publishingRoot / "common", "not a folder");
    RecordingPublisherInterface ui;
    try {
        Run(ui, server.Settings());
        ADD_FAILURE() << "the folder step did not fail";
    } catch (const FtpError& error) {
        // The server's reply, not only the name of an error class.
        EXPECT_NE(std::string(error.what()).find("550"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(ui.Idle());
    EXPECT_TRUE(ui.Dialogs().empty());
    EXPECT_EQ(Steps(ui), 0);
    EXPECT_EQ(StagedOnServer(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(publishingRoot / kManifestName));
}

// The whole run over explicit FTPS, the server's certificate issued by an authority trusted through the
// standard OpenSSL environment; a server that cannot do TLS is an error, never a reason to send in the clear.
TEST_F(PublishRunTest, PublishesOverFtpsAndNeverFallsBackToTheClear) {
    test::TestCertificates certificates;
    const fs::path certificate = certificates.Issue("ftps", "DNS:localhost,IP:127.0.0.1");
    const std::string trusted = certificates.Authority().string();
    ScopedEnv trust("SSL_CERT_FILE", &trusted);
    ScopedEnv noTrustDir("SSL_CERT_DIR", nullptr);
    FtpTestServer secure({certificate, test::TestCertificates::KeyOf(certificate)});
    fs::create_directories(secure.root() / "www" / "rivurure");

    FtpSettings plain = server.Settings();
    plain.tls = true;
    RecordingPublisherInterface refused;
    EXPECT_FALSE(Run(refused, plain));
    EXPECT_TRUE(refused.Dialogs().empty());
    EXPECT_TRUE(Said("AUTH TLS")) << AllSaid();
    EXPECT_EQ(server.log().find("logged in"), std::string::npos);
    EXPECT_FALSE(fs::exists(app / kManifestName));

    FtpSettings settings = secure.Settings();
    settings.tls = true;
    RecordingPublisherInterface ui;
    ASSERT_TRUE(Run(ui, settings)) << AllSaid();
    EXPECT_EQ(ui.Dialogs(), std::vector<std::string>{"information: Datoteke su prenete."});
    EXPECT_NE(ReadFileBytes(settingsPath).find("Tls=1"), std::string::npos);
    publishingRoot = secure.root() / "www" / "rivurure";
    for (const auto& file : Expected()) {
        ExpectPublished(file);
    }
    ExpectConsistentRelease(Listed(Expected()));
}

}  // namespace
}  // namespace korvel
