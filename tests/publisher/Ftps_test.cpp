// Explicit FTPS against a real server that demands TLS before the login and on every data connection, with a
// certificate authority of the test's own trusted through the standard OpenSSL environment.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "publisher/FtpClient.h"
#include "publisher/FtpTestServer.h"
#include "publisher/TestCertificates.h"
#include "support/TestSupport.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::FtpTestServer;
using test::ScopedEnv;
using test::TestCertificates;

class FtpsTest : public ::testing::Test {
  protected:
    static FtpTestServer::Options Tls(const fs::path& certificate) {
        return {certificate, TestCertificates::KeyOf(certificate)};
    }

    FtpSettings Secure(const FtpTestServer& server, const std::string& host = "127.0.0.1") const {
        FtpSettings settings = server.Settings("/");
        settings.host = host;
        settings.tls = true;
        return settings;
    }

    TestCertificates certificates;
    fs::path loopback = certificates.Issue("loopback", "DNS:localhost,IP:127.0.0.1");
    std::string trusted = certificates.Authority().string();
    ScopedEnv trust{"SSL_CERT_FILE", &trusted};
    ScopedEnv noTrustDir{"SSL_CERT_DIR", nullptr};
};

TEST_F(FtpsTest, TrustedServerTakesTheLoginAndEncryptedTransfers) {
    FtpTestServer server(Tls(loopback));
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        for (bool passive : {true, false}) {
            SCOPED_TRACE(host + (passive ? " passive" : " active"));
            FtpClient client;
            FtpSettings settings = Secure(server, host);
            settings.passive = passive;
            ASSERT_TRUE(client.ConnectFtp(settings)) << client.LastError();
            const std::string bytes = test::ProgramLikeData(200000, passive ? 1 : 2);
            client.TransferType(FtpTransferType::Binary);
            client.Put(bytes, "corelib.bpl.zlib.korvel-tmp");
            client.Rename("corelib.bpl.zlib.korvel-tmp", "corelib.bpl.zlib");
            const std::string stored = test::ReadFileBytes(server.root() / "corelib.bpl.zlib");
            EXPECT_EQ(stored.size(), bytes.size()) << server.log();
            EXPECT_TRUE(stored == bytes);
            EXPECT_EQ(client.List(), std::vector<std::string>{"corelib.bpl.zlib"});
            client.Delete("corelib.bpl.zlib");
        }
    }
    // The server takes no login and no data connection without TLS: each transfer above was encrypted.
    EXPECT_NE(server.log().find("logged in"), std::string::npos);
}

TEST_F(FtpsTest, EveryConnectionThatWouldNotBeSafeIsRefused) {
    FtpTestServer secure(Tls(loopback));
    FtpTestServer plain;
    const fs::path otherName = certificates.Issue("other", "DNS:ftp.other.example");
    FtpTestServer wrongName(Tls(otherName));
    TestCertificates strangers;
    FtpTestServer untrusted(Tls(strangers.Issue("stranger", "DNS:localhost,IP:127.0.0.1")));

    FtpSettings clear = secure.Settings("/");
    const struct {
        const char* what;
        FtpSettings settings;
        const char* reason;  // a piece of the error
    } cases[] = {
        // Never a silent fall-back to the clear: the server's refusal of AUTH TLS is the error.
        {"server without TLS", Secure(plain), "AUTH TLS"},
        {"certificate of another host", Secure(wrongName), "certificate"},
        {"certificate of an authority nobody trusts", Secure(untrusted), "certificate"},
        // The test server itself demands TLS: without the setting the login does not even start.
        {"TLS not asked for", clear, "SSL/TLS required"},
    };
    for (const auto& c : cases) {
        FtpClient client;
        EXPECT_FALSE(client.ConnectFtp(c.settings)) << c.what;
        EXPECT_NE(client.LastError().find(c.reason), std::string::npos)
            << c.what << ": " << client.LastError();
    }
    // The password never reached a server whose identity was not proved.
    for (const FtpTestServer* server : {&plain, &wrongName, &untrusted}) {
        EXPECT_EQ(server->log().find("logged in"), std::string::npos) << server->log();
    }
}

}  // namespace
}  // namespace korvel
