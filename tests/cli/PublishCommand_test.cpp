// korvel-update publish and manifest from outside: every failure says why on standard error, with the
// server's reply where there is one; a base URL that names no folder is a usage error before anything is
// connected or written; --tls publishes over FTPS and never in the clear.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/ProgramRun.h"
#include "publisher/FtpTestServer.h"
#include "publisher/TestCertificates.h"
#include "support/TestSupport.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::Describe;
using test::FtpTestServer;
using test::ReadFileBytes;
using test::RunProgram;
using test::WriteFileBytes;

// Counts every occurrence of what in text, overlapping ones included, because each search resumes
// one character past the last hit: "aa" in "aaa" counts 2.
int Count(const std::string& text, const std::string& what) {
    int count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// A publisher's installation (the core files with their add-files, the database updater), korvel-update
// beside it with its settings naming a key made by the minisign tool, and a real FTP server with an empty
// publishing root.
class PublishCommandTest : public ::testing::Test {
  protected:
    // Creates the publishing folder on the FTP server, then an installation whose files each get
    // 8000 bytes seeded by the first letter of their path ('c', 'p', 'r', 'a', 't', 'd'), so no
    // two files share content.
    void SetUp() override {
        fs::create_directories(server.root() / "www" / "rivurure");
        fs::create_directories(app / "report");
        for (const char* name : {"corelib.bpl", "printlib.bpl", "report/mainreport.rav", "arbis.exe",
                                 "terms.rtf", "dbupgrade.bpl"}) {
            WriteFileBytes(app / name, test::ProgramLikeData(8000, static_cast<unsigned>(name[0])));
        }
        // The copied program reads the KorvelUpdater.ini written below, not a settings file next
        // to the build output.
        fs::copy_file(KORVEL_CLI_PATH, app / "korvel-update");
        std::string output;
        // minisign -G -W makes a key pair with no password, so publish can sign without prompting;
        // a missing or failing tool stops the fixture here.
        ASSERT_EQ(test::RunCommand({"minisign", "-G", "-W", "-p", (dir / "minisign.pub").string(), "-s",
                                    (dir / "minisign.key").string()},
                                   &output),
                  0)
            << output;
        WriteFileBytes(app / "KorvelUpdater.ini",
                       "[Options]\r\nSigningKey=" + (dir / "minisign.key").string() + "\r\n");
    }

    // publish with every FTP setting on the command line; extra arguments and environment on top.
    test::ProgramOutcome Publish(const FtpSettings& ftp, std::vector<std::string> extra = {},
                                 std::map<std::string, std::string> env = {}) const {
        // The base URL is always kBase; extra arguments are appended last, after the FTP options.
        std::vector<std::string> arguments = {
            "publish", "--host", ftp.host,     "--port", std::to_string(ftp.port), "--user", ftp.user,
            "--dir",   ftp.dir,  "--base-url", kBase};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        // emplace leaves a password the caller already put in env untouched, so a test can still
        // override it.
        env.emplace("KORVEL_FTP_PASSWORD", ftp.pass);
        return Run(arguments, env);
    }

    test::ProgramOutcome Run(const std::vector<std::string>& arguments,
                             const std::map<std::string, std::string>& env = {}) const {
        // The copy beside the installation, so that its settings file is the one of this installation.
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$KORVEL_TEST_STDERR\"",
                                         (app / "korvel-update").string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // The shell wrapper sends standard error to KORVEL_TEST_STDERR; HOME and XDG_CONFIG_HOME
        // point into dir so no key or settings of the caller are found. Entries from env replace
        // these defaults.
        std::map<std::string, std::string> environment = {{"KORVEL_TEST_STDERR", (dir / "stderr").string()},
                                                          {"HOME", dir.path().string()},
                                                          {"XDG_CONFIG_HOME", (dir / "config").string()}};
        for (const auto& [name, value] : env) {
            environment[name] = value;
        }
        test::ProgramOutcome outcome;
        outcome.status = test::RunCommand(argv, &outcome.out, {}, environment);
        // The same stderr file serves every run of one test; the shell's "2>" truncates it each
        // time, so only this run's text is read.
        outcome.err = fs::exists(dir / "stderr") ? ReadFileBytes(dir / "stderr") : std::string();
        return outcome;
    }

    static constexpr const char* kBase = "http://azuriranje.test/rivurure/";
    test::TempDir dir;
    test::TempDir app;
    FtpTestServer server;
};

TEST_F(PublishCommandTest, EveryFailureSaysWhyOnStandardError) {
    // Returns a copy of the server's working settings with exactly one field changed by change.
    auto with = [this](auto change) {
        FtpSettings settings = server.Settings();
        change(settings);
        return settings;
    };
    struct Case {
        const char* what;
        FtpSettings ftp;
        std::function<void()> arrange;
        std::vector<std::string> said;  // pieces of standard error
    };
    const Case cases[] = {
        {"wrong password",
         with([](FtpSettings& s) { s.pass = "pogresna"; }),
         [] {},
         {"530 Authentication failed"}},
        {"nobody listening",
         with([](FtpSettings& s) { s.port = test::FreePort(); }),
         [] {},
         {"Connection refused"}},
        {"missing folder",
         with([](FtpSettings& s) { s.dir = "/nema/rivurure"; }),
         [] {},
         {"/nema/rivurure", "550"}},
        {"folder refused",
         server.Settings(),
         [this] { WriteFileBytes(server.root() / "www" / "rivurure" / "common", "a file, not a folder"); },
         {"550"}},
        {"store refused",
         server.Settings(),
         [this] { server.SetFault(R"({"fault": "refuse", "match": "printlib"})"); },
         {"common/printlib.bpl.zlib: ", "550 Refused by the test server."}},
        {"no signing key",
         server.Settings(),
         [this] { WriteFileBytes(app / "KorvelUpdater.ini", "[Options]\r\nSigningKey=nema.key\r\n"); },
         {"Ključ za potpisivanje nije dostupan.", "nema.key: there is no key file"}},
    };
    // The settings file is read before arrange because the "no signing key" case overwrites it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string settings = ReadFileBytes(app / "KorvelUpdater.ini");
        c.arrange();
        const auto outcome = Publish(c.ftp);
        EXPECT_EQ(outcome.status, cli::kExitFailed) << outcome.out << outcome.err;
        for (const auto& piece : c.said) {
            EXPECT_NE(outcome.err.find(piece), std::string::npos) << piece << " missing from\n"
                                                                  << outcome.err;
        }
        // Never only the name of an error class.
        EXPECT_EQ(outcome.err.find("korvel-update: FTP Exception\n"), std::string::npos) << outcome.err;
        // Clears the fault, removes the file the "folder refused" case put where the common folder
        // goes, and restores the settings, so the next case starts from the same state; fs::remove
        // on an absent path only returns false.
        server.SetFault("");
        fs::remove(server.root() / "www" / "rivurure" / "common");
        WriteFileBytes(app / "KorvelUpdater.ini", settings);
    }
}

// Wherever the base URL comes from, one that names no folder stops the command with a usage error before
// anything is connected or written.
TEST_F(PublishCommandTest, BaseUrlThatNamesNoFolderIsAUsageError) {
    const FtpSettings ftp = server.Settings();
    const std::vector<std::string> ftpOptions = {"--host", ftp.host, "--port", std::to_string(ftp.port),
                                                 "--user", ftp.user, "--dir",  ftp.dir};
    // Every case shares the same valid FTP options, so only the base URL can be the cause of the
    // usage error.
    auto publish = [&ftpOptions](std::vector<std::string> more) {
        std::vector<std::string> arguments = {"publish"};
        arguments.insert(arguments.end(), ftpOptions.begin(), ftpOptions.end());
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    };
    const std::string appDir = app.path().string();
    // Cases cover publish, manifest, check and update, and an invalid URL either as the option or
    // as KORVEL_UPDATE_BASE_URL; said is the piece naming that particular flaw.
    const struct {
        std::vector<std::string> arguments;
        std::string environment;  // KORVEL_UPDATE_BASE_URL, when not empty
        std::string said;
    } cases[] = {
        {publish({"--base-url", "http://azuriranje.test/rivurure"}), "", "does not end in \"/\""},
        {publish({"--base-url", "ftp://azuriranje.test/rivurure/"}), "", "\"http://\" or \"https://\""},
        {publish({}), "http://127.0.0.1:8080/rivurure", "KORVEL_UPDATE_BASE_URL"},
        {{"manifest", "--app-dir", appDir, "--base-url", "http://azuriranje.test"}, "", "--base-url"},
        {{"manifest", "--app-dir", appDir}, "azuriranje.test/rivurure/", "KORVEL_UPDATE_BASE_URL"},
        {{"check", "--app-dir", appDir, "--base-url", "http:///rivurure/"}, "", "no host"},
        {{"update", "--yes", "--app-dir", appDir, "--base-url", "http://host/riv urure/"}, "", "space"},
    };
    const auto before = ReadFileBytes(app / "KorvelUpdater.ini");
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(c.arguments) + " " + c.environment);
        std::map<std::string, std::string> env = {{"KORVEL_FTP_PASSWORD", ftp.pass}};
        // An empty environment string means the variable is not added to the map at all.
        if (!c.environment.empty()) {
            env["KORVEL_UPDATE_BASE_URL"] = c.environment;
        }
        const auto outcome = Run(c.arguments, env);
        EXPECT_EQ(outcome.status, cli::kExitUsage);
        // A usage error writes nothing to standard output; every message goes to standard error
        // and mentions the update base URL.
        EXPECT_EQ(outcome.out, "");
        EXPECT_NE(outcome.err.find(c.said), std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find("update base URL"), std::string::npos) << outcome.err;
    }
    // No FTP login in the server log, no manifest written and the settings file byte for byte
    // unchanged together show that each command stopped before connecting or writing.
    EXPECT_EQ(Count(server.log(), "logged in"), 0);
    EXPECT_FALSE(fs::exists(app / "vazedorivevire.xml"));
    EXPECT_EQ(ReadFileBytes(app / "KorvelUpdater.ini"), before);

    // The option wins over a wrong environment value.
    const auto manifest = Run({"manifest", "--app-dir", appDir, "--base-url", kBase},
                              {{"KORVEL_UPDATE_BASE_URL", "http://azuriranje.test"}});
    // With the valid option, manifest succeeds although KORVEL_UPDATE_BASE_URL names no folder,
    // and the manifest lists file URLs built from kBase, e.g. kBase followed by
    // "common/corelib.bpl.zlib".
    EXPECT_EQ(manifest.status, cli::kExitOk) << manifest.err;
    EXPECT_NE(ReadFileBytes(app / "vazedorivevire.xml").find(std::string(kBase) + "common/corelib.bpl.zlib"),
              std::string::npos);
}

TEST_F(PublishCommandTest, TlsPublishesOverFtpsAndRefusesAServerWithoutIt) {
    test::TestCertificates certificates;
    const fs::path certificate = certificates.Issue("ftps", "DNS:localhost,IP:127.0.0.1");
    FtpTestServer secure({certificate, test::TestCertificates::KeyOf(certificate)});
    fs::create_directories(secure.root() / "www" / "rivurure");
    // SSL_CERT_FILE points the program at the test authority, so the certificate the FTPS server
    // presents can be verified.
    const std::map<std::string, std::string> trust = {{"SSL_CERT_FILE", certificates.Authority().string()}};

    // The plain server refuses AUTH TLS, so with --tls the run must fail there; a login count of
    // zero shows the password was never sent unencrypted.
    const auto clear = Publish(server.Settings(), {"--tls"}, trust);
    EXPECT_EQ(clear.status, cli::kExitFailed) << clear.out << clear.err;
    EXPECT_NE(clear.err.find("AUTH TLS"), std::string::npos) << clear.err;
    EXPECT_EQ(Count(server.log(), "logged in"), 0);

    FtpSettings localhost = secure.Settings();
    // Connects by host name, which the certificate lists among its names.
    localhost.host = "localhost";
    const auto published = Publish(localhost, {"--tls"}, trust);
    EXPECT_EQ(published.status, cli::kExitOk) << published.out << published.err;
    EXPECT_NE(published.out.find("Datoteke su prenete."), std::string::npos) << published.out;
    const fs::path root = secure.root() / "www" / "rivurure";
    // The manifest uploaded to the server matches the local one byte for byte, and the signature
    // file sits beside it.
    EXPECT_TRUE(ReadFileBytes(root / "vazedorivevire.xml") == ReadFileBytes(app / "vazedorivevire.xml"));
    EXPECT_TRUE(fs::exists(root / "vazedorivevire.index.json.minisig"));
    // Saved with the settings: the next run encrypts without being told.
    EXPECT_NE(ReadFileBytes(app / "KorvelUpdater.ini").find("Tls=1"), std::string::npos);

    // Without the authority in the trusted certificates, no connection.
    const auto untrusted = Publish(localhost, {}, {{"SSL_CERT_FILE", (dir / "nothing.pem").string()}});
    // The failure must mention the certificate, not just report a failed connection.
    EXPECT_EQ(untrusted.status, cli::kExitFailed);
    EXPECT_NE(untrusted.err.find("certificate"), std::string::npos) << untrusted.err;
}

}  // namespace
}  // namespace korvel
