// A whole update run from an https server: with the server's authority trusted through the standard
// OpenSSL environment the release arrives; a server whose certificate does not prove its name installs
// nothing, and the reason names the certificate.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/UpdateRun.h"
#include "client/UpdateServer.h"
#include "publisher/TestCertificates.h"
#include "support/RecordingUserInterface.h"
#include "support/TestSupport.h"
#include "support/UpdateRunTexts.h"

namespace korvel::test {
namespace {

namespace fs = std::filesystem;

class UpdateRunHttpsTest : public ::testing::Test {
  protected:
    struct Outcome {
        std::vector<std::string> dialogs;
        std::vector<std::string> problems;
    };

    // One run against server with authority as the only trusted one.
    Outcome Run(UpdateServer& server, const fs::path& authority) {
        const std::string trusted = authority.string();
        ScopedEnv trust{"SSL_CERT_FILE", &trusted};
        WriteFileBytes(keyFile_, signing::PublicKeyFileText(server.Keys().publicKey));
        RecordingUserInterface ui;
        TUpdaterDM installed;
        TUpdaterDM published;
        HttpTransport http(ui);
        UpdateRun run(ui, installed, published, http, {app_.string(), server.BaseUrl(), {keyFile_, ""}});
        run.RunUpdate();
        EXPECT_TRUE(ui.Idle());
        return {ui.Dialogs(), run.Problems()};
    }

    std::unique_ptr<UpdateServer> Serving(const std::string& altNames) {
        const fs::path certificate = certificates_.Issue("server", altNames);
        auto server = std::make_unique<UpdateServer>(
            ServerCertificate{certificate, TestCertificates::KeyOf(certificate)});
        server->Publish({{"common", "corelib.bpl", "3.0.0.0", corelib_}});
        return server;
    }

    TestCertificates certificates_;
    TempDir dir_;
    fs::path app_ = dir_ / "app";
    fs::path keyFile_ = dir_ / "KorvelUpdater.pub";
    ScopedEnv noCertDir_{"SSL_CERT_DIR", nullptr};
    ScopedEnv noProxy_{"http_proxy", nullptr};
    ScopedEnv noUpperProxy_{"HTTP_PROXY", nullptr};
    const std::string corelib_ = ProgramLikeData(200000, 1);

    void SetUp() override { fs::create_directories(app_); }
};

TEST_F(UpdateRunHttpsTest, ATrustedServerDeliversTheRelease) {
    const auto server = Serving("DNS:localhost");
    const Outcome outcome = Run(*server, certificates_.Authority());
    EXPECT_EQ(outcome.dialogs, std::vector<std::string>{kUpdated});
    EXPECT_EQ(outcome.problems, std::vector<std::string>{});
    EXPECT_EQ(ReadFileBytes(app_ / "corelib.bpl"), corelib_);
}

TEST_F(UpdateRunHttpsTest, AServerThatCannotProveItsNameInstallsNothing) {
    const TestCertificates stranger;
    const struct {
        const char* what;
        const char* altNames;
        bool trustStranger;  // the client trusts another authority than the one that issued the certificate
        const char* reason;
    } cases[] = {
        {"issued by an authority the client does not trust", "DNS:localhost", true, "certificate"},
        {"issued for another name", "DNS:updates.example", false, "hostname mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto server = Serving(c.altNames);
        const Outcome outcome =
            Run(*server, c.trustStranger ? stranger.Authority() : certificates_.Authority());
        EXPECT_EQ(outcome.dialogs, std::vector<std::string>{kNoConnection});
        ASSERT_FALSE(outcome.problems.empty());
        EXPECT_NE(outcome.problems.front().find(c.reason), std::string::npos) << outcome.problems.front();
        EXPECT_FALSE(fs::exists(app_ / "corelib.bpl"));
        // The server never saw a request: the connection ended in the handshake.
        EXPECT_EQ(server->Log().find("GET "), std::string::npos) << server->Log();
    }
}

}  // namespace
}  // namespace korvel::test
