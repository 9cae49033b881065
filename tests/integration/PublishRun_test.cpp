#include "publisher/PublishRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "codec/DataProc.h"
#include "publisher/FtpTestServer.h"
#include "publisher/RecordingPublisherInterface.h"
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

    PublishConfig Config() const { return {app.path().string(), kBase, settingsPath}; }

    // Runs the publisher with the given answer to the options dialog.
    bool Run(RecordingPublisherInterface& ui, std::optional<FtpSettings> answer) {
        ui.ftpAnswers.push_back(answer);
        PublishRun run(ui, ftp, Config());
        return run.PublishUpdate();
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

    std::string WarningFor(const std::vector<fs::path>& failed) const {
        std::string text = "warning: Sledeće datoteke nisu prenete:\n\r";
        for (const auto& path : failed) {
            text += path.string() + "\r\n";
        }
        return text;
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
};

TEST_F(PublishRunTest, WholeRunPublishesEveryFileCompressedAndSigned) {
    RecordingPublisherInterface ui;
    ASSERT_TRUE(Run(ui, server.Settings())) << ui.Dialogs().front();

    EXPECT_EQ(ui.Dialogs(), std::vector<std::string>{"information: Datoteke su prenete."});
    EXPECT_TRUE(ui.Idle());
    EXPECT_EQ(ui.StatusTexts(), (std::vector<std::string>{"", "Prenošenje datoteka...", ""}));
    const auto expected = Expected();
    EXPECT_EQ(ui.progressMax, static_cast<int>(expected.size()));
    EXPECT_EQ(Steps(ui), static_cast<int>(expected.size()));

    std::set<std::string> wanted = {"common", "snapin", "wizard", "updater", "addfiles"};
    for (const auto& file : expected) {
        ExpectPublished(file);
        wanted.insert(file.remote);
        wanted.insert(file.remote + ".minisig");
    }
    EXPECT_EQ(ServerFiles(), wanted);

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
}

TEST_F(PublishRunTest, SettingsFolderBelowThePublishingRoot) {
    fs::create_directories(publishingRoot / "arhiva" / "stara");
    RecordingPublisherInterface ui;
    ASSERT_TRUE(Run(ui, server.Settings("/www/rivurure/arhiva/stara")));
    EXPECT_EQ(ui.Dialogs(), std::vector<std::string>{"information: Datoteke su prenete."});
    for (const auto& file : Expected()) {
        ExpectPublished(file);
    }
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
    EXPECT_TRUE(fs::is_empty(publishingRoot));
    EXPECT_TRUE(fs::is_empty(server.root() / "www" / "drugde"));
    EXPECT_EQ(Count(server.log(), " STOR "), 0);
}

TEST_F(PublishRunTest, MissingFilesAndAMissingSignatureAreListedWhileTheRestArrives) {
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
    // The signature of one file cannot be stored: that file does not count as transferred.
    fs::create_directories(publishingRoot / "updater" / "dbupgrade.bpl.zlib.minisig");

    RecordingPublisherInterface ui;
    EXPECT_FALSE(Run(ui, server.Settings()));
    EXPECT_EQ(ui.Dialogs(), std::vector<std::string>{
                                WarningFor({app / "arbis.exe", app / "help" / "toc.bmp",
                                            modules / "snap" / "frontdesk.bpl", app / "dbupgrade.bpl"})});
    EXPECT_TRUE(ui.Idle());
    const int entries = static_cast<int>(Expected().size()) + 2;
    EXPECT_EQ(ui.progressMax, entries);
    EXPECT_EQ(Steps(ui), entries);

    for (const auto& file : Expected()) {
        if (file.local != app / "arbis.exe" && file.local != app / "help" / "toc.bmp" &&
            file.local != app / "dbupgrade.bpl") {
            ExpectPublished(file);
        }
    }
    ExpectPublished({app / "palette.bpl", "addfiles/palette.bpl.zlib"});
    EXPECT_FALSE(fs::exists(publishingRoot / "common" / "arbis.exe.zlib"));
    EXPECT_FALSE(fs::exists(publishingRoot / "snapin" / "frontdesk.bpl.zlib"));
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
    };
    const std::string unavailable = "error: Ključ za potpisivanje nije dostupan.";
    const Case cases[] = {
        {"options cancelled", std::nullopt, secretKey.string(), std::nullopt, {}, false, false},
        {"wrong FTP password", wrongPassword, secretKey.string(), std::nullopt, {}, true, true},
        {"no key file",
         server.Settings(),
         (home / "none.key").string(),
         std::nullopt,
         {unavailable},
         false,
         false},
        {"wrong key password",
         server.Settings(),
         encryptedKey.string(),
         "pogresna",
         {unavailable},
         false,
         false},
        {"key password cancelled", server.Settings(), encryptedKey.string(), std::nullopt, {}, false, false},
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
    }
    // The next run shows the settings saved before, not the ones that failed.
    WriteFileBytes(settingsPath, settingsBefore);
    RecordingPublisherInterface next;
    Run(next, std::nullopt);
    ASSERT_EQ(next.shownSettings.size(), 1u);
    EXPECT_EQ(next.shownSettings[0].host, "ftp.korvelarbis.rs");
}

TEST_F(PublishRunTest, FolderStepErrorLeavesTheRunButNotTheWindowLocked) {
    // A file where the run expects its folder: entering it fails.
    WriteFileBytes(publishingRoot / "common", "not a folder");
    RecordingPublisherInterface ui;
    EXPECT_ANY_THROW(Run(ui, server.Settings()));
    EXPECT_TRUE(ui.Idle());
    EXPECT_TRUE(ui.Dialogs().empty());
    EXPECT_EQ(Steps(ui), 0);
}

}  // namespace
}  // namespace korvel
