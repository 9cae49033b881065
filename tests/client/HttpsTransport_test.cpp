// The HTTP client over TLS, against tests/support/tls_http_server.py with certificates of the test's own
// authority, trusted through the standard OpenSSL environment (SSL_CERT_FILE), directly and through real
// proxies by CONNECT.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/HttpTestServers.h"
#include "client/HttpTransport.h"
#include "publisher/TestCertificates.h"
#include "support/RecordingUserInterface.h"
#include "support/TestSupport.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::ScopedEnv;
using test::TestCertificates;

using test::ClientPortsFor;
using test::ReadLog;
using test::RecordingProxy;
using test::TestServer;
using test::TinyProxy;
using test::TransferUi;

std::string CookieSent(const std::string& echo) {
    std::smatch cookie;
    return std::regex_search(echo, cookie, std::regex("\r\nCookie: ([^\r]*)\r\n")) ? cookie[1].str()
                                                                                   : std::string();
}

class HttpsTransportTest : public ::testing::Test {
  protected:
    HttpsTransportTest() : http_(ui_) {
        timeouts_.connect = 2000ms;
        timeouts_.idle = 2000ms;
        timeouts_.slowWindow = 2000ms;
        http_.SetTimeouts(timeouts_);
        test::WriteFileBytes(root_ / "text.txt", text_);
        test::WriteFileBytes(root_ / "data.bin", binary_);
    }

    // A transport of its own: the trusted certificates are read when its first https request is made.
    std::unique_ptr<HttpTransport> NewTransport() {
        auto http = std::make_unique<HttpTransport>(ui_);
        http->SetTimeouts(timeouts_);
        return http;
    }

    TestCertificates certificates_;
    fs::path loopback_ = certificates_.Issue("loopback", "DNS:localhost,IP:127.0.0.1");
    std::string trusted_ = certificates_.Authority().string();
    ScopedEnv trust_{"SSL_CERT_FILE", &trusted_};
    ScopedEnv noTrustDir_{"SSL_CERT_DIR", nullptr};
    ScopedEnv noProxy_{"http_proxy", nullptr};
    ScopedEnv noUpperProxy_{"HTTP_PROXY", nullptr};
    test::TempDir root_;
    test::TempDir work_;
    TestServer server_{root_.path(), work_ / "tls.log", loopback_};
    TransferUi ui_;
    HttpTimeouts timeouts_;
    HttpTransport http_;
    std::string text_ = "Verzija 1.2.3.4\r\nšđčćž \xE8\xF0\r\n<?xml version=\"1.0\"?>\n";
    std::string binary_ = test::ProgramLikeData(300 * 1024);
};

TEST_F(HttpsTransportTest, BodiesAndHeadersArriveAsOverPlainHttp) {
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        for (const char* framing : {"length", "chunked", "close"}) {
            SCOPED_TRACE(host + " " + framing);
            std::string query = std::string("?framing=") + framing;
            std::string text = "previous";
            ASSERT_TRUE(http_.HttpGetText(server_.Url("/text.txt" + query, host), text)) << http_.LastError();
            EXPECT_EQ(text, text_);
            EXPECT_EQ(http_.LastError(), "");

            ui_.transfers.clear();
            std::string stream = "head:";
            ASSERT_TRUE(http_.HttpGetStream(server_.Url("/data.bin" + query, host), stream))
                << http_.LastError();
            EXPECT_TRUE(stream == "head:" + binary_);
            ASSERT_FALSE(ui_.transfers.empty());
            const std::uint64_t expected = std::string(framing) == "length" ? binary_.size() : 0;
            EXPECT_EQ(ui_.transfers.front(), std::make_pair(std::uint64_t{0}, expected));
            EXPECT_EQ(ui_.transfers.back(), std::make_pair(std::uint64_t{binary_.size()}, expected));
        }
    }
    std::string echo;
    ASSERT_TRUE(http_.HttpGetText(server_.Url("/_echo?x=1"), echo));
    EXPECT_EQ(echo.substr(0, echo.find("\r\n")), "GET /_echo?x=1 HTTP/1.1");
    for (const std::string& header : std::vector<std::string>{
             "User-Agent: Mozilla/3.0 (compatible; Korvel Arbis a)", "Accept: text/html, */*",
             "Content-Type: text/html", "Host: 127.0.0.1:" + std::to_string(server_.port())}) {
        EXPECT_NE(echo.find("\r\n" + header + "\r\n"), std::string::npos) << header << " in\n" << echo;
    }
    for (const char* absent : {"Authorization", "Cookie", "Proxy-"}) {
        EXPECT_EQ(echo.find(absent), std::string::npos) << absent << " in\n" << echo;
    }
    EXPECT_EQ(ui_.busyDepth, 0);
}

TEST_F(HttpsTransportTest, AServerWhoseIdentityIsNotProvedGetsNoRequest) {
    TestCertificates strangers;
    const fs::path otherName = certificates_.Issue("other", "DNS:updates.other.test");
    const fs::path addressOnly = certificates_.Issue("address", "IP:127.0.0.1");
    TestServer untrusted(root_.path(), work_ / "untrusted.log", strangers.Issue("stranger", "IP:127.0.0.1"));
    TestServer selfSigned(root_.path(), work_ / "self.log", strangers.Authority());
    TestServer wrongName(root_.path(), work_ / "wrong.log", otherName);
    TestServer noName(root_.path(), work_ / "noname.log", addressOnly);
    TestServer plain(root_.path(), work_ / "plain.log");

    // A listener that never accepts: the kernel takes the connection, nobody answers the handshake.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string silent = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/text.txt";

    struct Case {
        const char* what;
        std::string url;
        const TestServer* server;
        const char* reason;  // a piece of LastError
    };
    const Case cases[] = {
        {"an authority nobody trusts", untrusted.Url("/text.txt"), &untrusted, "unable to get local issuer"},
        {"a certificate that signs itself", selfSigned.Url("/text.txt"), &selfSigned, "self-signed"},
        {"a certificate for another name", wrongName.Url("/text.txt"), &wrongName, "IP address mismatch"},
        {"a certificate for another name, asked by name", wrongName.Url("/text.txt", "localhost"), &wrongName,
         "hostname mismatch"},
        {"a certificate for the address only, asked by name", noName.Url("/text.txt", "localhost"), &noName,
         "hostname mismatch"},
        {"a plain http server", "https://127.0.0.1:" + std::to_string(plain.port()) + "/text.txt", &plain,
         "SSL"},
        {"no answer to the handshake", silent, nullptr, "Timeout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = "previous";
        auto start = Clock::now();
        EXPECT_FALSE(http_.HttpGetText(c.url, text));
        EXPECT_LT(Clock::now() - start, 10s);
        EXPECT_EQ(text, "previous");
        EXPECT_NE(http_.LastError().find(c.reason), std::string::npos) << http_.LastError();
        EXPECT_EQ(ui_.busyDepth, 0);
        if (c.server != nullptr) {
            EXPECT_TRUE(ClientPortsFor(c.server->Log(), "/text.txt").empty()) << c.server->Log();
        }
    }
    ::close(listener);

    // The same certificate that an authority nobody trusts issued passes once the system trusts it.
    std::string strangersAuthority = strangers.Authority().string();
    ScopedEnv trust("SSL_CERT_FILE", &strangersAuthority);
    auto http = NewTransport();
    std::string text;
    EXPECT_TRUE(http->HttpGetText(untrusted.Url("/text.txt"), text)) << http->LastError();
    EXPECT_EQ(text, text_);
}

TEST_F(HttpsTransportTest, EveryLimitOfPlainHttpHoldsOverTls) {
    test::WriteFileBytes(root_ / "small.bin", binary_.substr(0, 4000));
    test::WriteFileBytes(root_ / "trickle.bin", binary_.substr(0, 2000));
    struct Case {
        const char* what;
        std::string path;
        std::size_t maxSize;
        const char* reason;  // a piece of LastError
        bool tooLarge = false;
    };
    const Case cases[] = {
        {"a body over the limit", "/data.bin", 1000, "body larger than 1000 bytes", true},
        {"an endless body", "/_endless", 1000, "body larger than 1000 bytes", true},
        {"an endless chunked body", "/_endless?framing=chunked", 1000, "body larger than 1000 bytes", true},
        {"a length announced over the limit", "/small.bin?length=5000000000", 1000000,
         "body larger than 1000000 bytes", true},
        {"a body that stalls", "/data.bin?stall=1000", binary_.size(), "Timeout"},
        {"no answer at all", "/_silent", 1000000, "Timeout"},
        {"a body below the minimum rate", "/small.bin?trickle=0.2&step=20", 1000000, "transfer too slow"},
        {"a body cut short", "/data.bin?drop=1000", binary_.size(), "SSL"},
        {"a chunked body cut short", "/data.bin?framing=chunked&drop=5000", binary_.size(), "SSL"},
        // Over TLS a cut is told from the end of a body without a length: the closing message is missing.
        {"a body without a length cut short", "/data.bin?framing=close&drop=5000", binary_.size(), "SSL"},
        {"a status that is not a success", "/text.txt?status=404", 1000000, "status 404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string stream;
        auto start = Clock::now();
        EXPECT_FALSE(http_.HttpGetStream(server_.Url(c.path), stream, c.maxSize));
        EXPECT_LT(Clock::now() - start, 10s);
        EXPECT_NE(http_.LastError().find(c.reason), std::string::npos) << http_.LastError();
        EXPECT_EQ(http_.LastBodyTooLarge(), c.tooLarge) << http_.LastError();
        EXPECT_LE(stream.size(), c.maxSize);
    }

    // The deadline that grows with the body's size: a second for 2000 bytes is too long at a budget of
    // 300 ms, and enough at 2.3 s.
    auto settings = timeouts_;
    settings.minBytesPerSecond = 1;
    settings.deadlineBase = 300ms;
    settings.deadlineBytesPerSecond = 1000000;
    http_.SetTimeouts(settings);
    std::string body;
    EXPECT_FALSE(http_.HttpGetStream(server_.Url("/trickle.bin?trickle=0.1&step=200"), body, 2000));
    EXPECT_EQ(http_.LastError(), "response not complete within its time limit");
    settings.deadlineBytesPerSecond = 1000;
    http_.SetTimeouts(settings);
    body.clear();
    EXPECT_TRUE(http_.HttpGetStream(server_.Url("/trickle.bin?trickle=0.1&step=200"), body, 2000))
        << http_.LastError();
    EXPECT_TRUE(body == binary_.substr(0, 2000));

    // Every request on a connection of its own, although the server keeps the first one open.
    std::string text;
    ASSERT_TRUE(http_.HttpGetText(server_.Url("/text.txt?keepopen=30"), text));
    ASSERT_TRUE(http_.HttpGetText(server_.Url("/text.txt?again"), text));
    auto log = server_.Log();
    auto first = ClientPortsFor(log, "/text.txt?keepopen=30");
    auto second = ClientPortsFor(log, "/text.txt?again");
    ASSERT_EQ(first.size(), 1u) << log;
    ASSERT_EQ(second.size(), 1u) << log;
    EXPECT_NE(first[0], second[0]);
}

TEST_F(HttpsTransportTest, ASecureCookieGoesOnlyOverHttps) {
    // The same host over plain http: cookies know no ports.
    TestServer plain(root_.path(), work_ / "plain.log");
    const std::string plainEcho = "http://127.0.0.1:" + std::to_string(plain.port()) + "/_echo";
    std::string echo;
    ASSERT_TRUE(http_.HttpGetText(server_.Url("/_echo?cookie=s=1;%20Secure&cookie=p=2"), echo));
    ASSERT_TRUE(http_.HttpGetText(plainEcho + "?cookie=q=3", echo));
    ASSERT_TRUE(http_.HttpGetText(server_.Url("/_echo"), echo));
    EXPECT_EQ(CookieSent(echo), "s=1; p=2; q=3");
    ASSERT_TRUE(http_.HttpGetText(plainEcho, echo));
    EXPECT_EQ(CookieSent(echo), "p=2; q=3");
}

TEST_F(HttpsTransportTest, TheSystemProxyCarriesATunnelAndSeesOnlyTheServersName) {
    TinyProxy proxy(work_.path());
    auto value = "http://127.0.0.1:" + std::to_string(proxy.port()) + "/";
    ScopedEnv env("http_proxy", &value);
    http_.ApplySystemProxy();
    ASSERT_EQ(http_.ProxyPort(), proxy.port());

    std::string stream;
    ASSERT_TRUE(http_.HttpGetStream(server_.Url("/data.bin?framing=chunked&via=tunnel"), stream))
        << http_.LastError();
    EXPECT_TRUE(stream == binary_);
    std::string echo;
    ASSERT_TRUE(http_.HttpGetText(server_.Url("/_echo?via=tunnel"), echo)) << http_.LastError();
    EXPECT_NE(echo.find("\r\nUser-Agent: Mozilla/3.0 (compatible; Korvel Arbis a)\r\n"), std::string::npos)
        << echo;
    for (const char* absent : {"Authorization", "Proxy-"}) {
        EXPECT_EQ(echo.find(absent), std::string::npos) << absent << " in\n" << echo;
    }
    auto log = proxy.Log();
    EXPECT_NE(log.find("CONNECT 127.0.0.1:" + std::to_string(server_.port())), std::string::npos) << log;
    EXPECT_EQ(log.find("via=tunnel"), std::string::npos) << log;
    EXPECT_EQ(ClientPortsFor(server_.Log(), "/_echo?via=tunnel").size(), 1u) << server_.Log();

    // The limits hold inside the tunnel.
    stream.clear();
    auto start = Clock::now();
    EXPECT_FALSE(http_.HttpGetStream(server_.Url("/data.bin?stall=1000"), stream));
    EXPECT_LT(Clock::now() - start, 10s);
    EXPECT_NE(http_.LastError().find("Timeout"), std::string::npos) << http_.LastError();

    // A proxy that allows no tunnel to this port.
    test::TempDir strictDir;
    TinyProxy strict(strictDir.path(), "ConnectPort 443\n");
    http_.SetProxy("127.0.0.1", strict.port());
    std::string text = "previous";
    EXPECT_FALSE(http_.HttpGetText(server_.Url("/text.txt?via=strict"), text));
    EXPECT_EQ(text, "previous");
    EXPECT_EQ(http_.LastError(), "the proxy refused the tunnel: status 403");
    EXPECT_TRUE(ClientPortsFor(server_.Log(), "/text.txt?via=strict").empty()) << server_.Log();
}

TEST_F(HttpsTransportTest, ThroughATunnelTheCertificateMustNameTheHostAskedFor) {
    // Names that resolve nowhere: the proxy hands every tunnel to the server, as a proxy would for a real
    // update host.
    TestServer named(root_.path(), work_ / "named.log",
                     certificates_.Issue("named", "DNS:updates.korvel.test"));
    RecordingProxy proxy(work_.path(), "127.0.0.1", "127.0.0.1:" + std::to_string(named.port()));
    http_.SetProxy("127.0.0.1", proxy.port());

    std::string text;
    ASSERT_TRUE(http_.HttpGetText(named.Url("/text.txt?secret=1", "updates.korvel.test"), text))
        << http_.LastError();
    EXPECT_EQ(text, text_);
    EXPECT_FALSE(http_.HttpGetText(named.Url("/text.txt?secret=2", "other.korvel.test"), text));
    EXPECT_NE(http_.LastError().find("hostname mismatch"), std::string::npos) << http_.LastError();
    EXPECT_EQ(ClientPortsFor(named.Log(), "/text.txt?secret=2").size(), 0u) << named.Log();

    // The proxy saw the name and port of the server and nothing of the requests.
    auto record = proxy.Record();
    const std::string port = std::to_string(named.port());
    EXPECT_EQ(record.substr(0, record.find("\r\n")), "CONNECT updates.korvel.test:" + port + " HTTP/1.1")
        << record;
    EXPECT_NE(record.find("\r\nHost: updates.korvel.test:" + port + "\r\n"), std::string::npos) << record;
    for (const char* absent : {"GET", "secret", "text.txt", "Proxy-Authorization", "Cookie"}) {
        EXPECT_EQ(record.find(absent), std::string::npos) << absent << " in\n" << record;
    }
}

}  // namespace
}  // namespace korvel
