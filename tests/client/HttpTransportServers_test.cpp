// The HTTP transport against the HTTP server and the recording proxy that CTest starts (tests/client/
// servers.cmake), so that the same cases run with every system's network library: POCO on Linux, WinINet on
// Windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "client/HttpTransport.h"
#include "model/AsciiCase.h"
#include "support/RecordingUserInterface.h"
#include "support/TestSupport.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Lower(std::string text) {
    return AsciiLower(text);
}

// The request headers that /_echo answers with, as (lower-case name, value) in the order received.
std::vector<std::pair<std::string, std::string>> EchoedHeaders(const std::string& echo) {
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t at = echo.find("\r\n");
    while (at != std::string::npos && at + 2 < echo.size()) {
        auto end = echo.find("\r\n", at + 2);
        auto line = echo.substr(at + 2, end - at - 2);
        auto colon = line.find(": ");
        if (colon != std::string::npos) {
            headers.emplace_back(Lower(line.substr(0, colon)), line.substr(colon + 2));
        }
        at = end;
    }
    return headers;
}

// A text that no earlier run of the tests left in a server's or proxy's log.
std::string UniqueMark() {
    static std::mt19937_64 random(std::random_device{}());
    return std::to_string(random());
}

class HttpTransportServersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        port_ = test::ServerPort("client_http");
        root_ = test::BinaryDir() / "servers" / "client_http-root";
        fs::create_directories(root_);
        test::WriteFileBytes(root_ / "text.txt", text_);
        test::WriteFileBytes(root_ / "data.bin", data_);
        HttpTimeouts timeouts;
        timeouts.connect = 5s;
        timeouts.idle = 5s;
        http_.SetTimeouts(timeouts);
    }

    std::string Url(const std::string& pathAndQuery) const {
        return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
    }

    const std::string text_ = "Korvel Arbis: čitač\n";
    const std::string data_ = test::ProgramLikeData(50000, 3);
    int port_ = 0;
    fs::path root_;
    test::RecordingUserInterface ui_;
    HttpTransport http_{ui_};
};

TEST_F(HttpTransportServersTest, SendsExactlyTheClientsHeaders) {
    std::string echo;
    ASSERT_TRUE(http_.HttpGetText(Url("/_echo?x=1"), echo)) << http_.LastError();
    EXPECT_EQ(echo.substr(0, echo.find("\r\n")), "GET /_echo?x=1 HTTP/1.1");
    auto headers = EchoedHeaders(echo);
    // The connection serves this one request; the library may say so in its own spelling.
    auto connection =
        std::find_if(headers.begin(), headers.end(), [](auto& h) { return h.first == "connection"; });
    ASSERT_NE(connection, headers.end()) << echo;
    EXPECT_EQ(Lower(connection->second), "close");
    headers.erase(connection);
    std::sort(headers.begin(), headers.end());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"accept", "text/html, */*"},
        {"content-type", "text/html"},
        {"host", "127.0.0.1:" + std::to_string(port_)},
        {"user-agent", "Mozilla/3.0 (compatible; Korvel Arbis a)"},
    };
    EXPECT_EQ(headers, expected) << echo;
}

TEST_F(HttpTransportServersTest, BodiesArriveWhole) {
    struct Case {
        const char* what;
        std::string query;
    };
    const Case cases[] = {
        {"with a length", ""},
        {"chunked", "?framing=chunked"},
        {"ended by closing the connection", "?framing=close"},
        {"trickled in pieces", "?framing=chunked&trickle=0.01&step=5000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string stream = "kept:";
        ASSERT_TRUE(http_.HttpGetStream(Url("/data.bin" + c.query), stream)) << http_.LastError();
        EXPECT_TRUE(stream == "kept:" + data_) << stream.size();
        std::string text;
        ASSERT_TRUE(http_.HttpGetText(Url("/text.txt" + c.query), text)) << http_.LastError();
        EXPECT_EQ(text, text_);
        EXPECT_EQ(http_.LastError(), "");
    }
}

TEST_F(HttpTransportServersTest, BrokenAndRefusedResponsesFail) {
    struct Case {
        const char* what;
        std::string url;
        std::size_t limit;
        std::string error;  // LastError exactly, or empty where the library words it
        bool tooLarge;
    };
    const std::size_t any = data_.size() * 2;
    const Case cases[] = {
        {"not found", Url("/missing.bin"), any, "status 404", false},
        {"server error", Url("/data.bin?status=500"), any, "status 500", false},
        {"redirect", Url("/data.bin?status=302&location=/text.txt"), any, "status 302", false},
        {"body cut short", Url("/data.bin?drop=1000"), any, "", false},
        {"length announced larger than sent", Url("/text.txt?length=1000"), any, "", false},
        {"announced length over the limit", Url("/data.bin"), 1000, "body larger than 1000 bytes", true},
        {"chunked body over the limit", Url("/data.bin?framing=chunked"), 1000, "body larger than 1000 bytes",
         true},
        {"closed body over the limit", Url("/data.bin?framing=close"), 1000, "body larger than 1000 bytes",
         true},
        {"connection reset", Url("/_reset"), any, "", false},
#ifndef _WIN32
        // WinINet takes the chunks apart itself and takes a connection that ends inside them for the end of
        // the body; there the hash of every downloaded file and the manifest's signature catch the cut.
        {"chunked body cut short", Url("/data.bin?framing=chunked&drop=5000"), any, "", false},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = "previous";
        EXPECT_FALSE(http_.HttpGetText(c.url, text, c.limit));
        EXPECT_EQ(text, "previous");
        if (c.error.empty()) {
            EXPECT_NE(http_.LastError(), "");
        } else {
            EXPECT_EQ(http_.LastError(), c.error);
        }
        EXPECT_EQ(http_.LastBodyTooLarge(), c.tooLarge) << http_.LastError();
        EXPECT_EQ(ui_.busyDepth, 0);
    }
}

TEST_F(HttpTransportServersTest, ATrickleEndsAtTheDeadline) {
    // Each piece comes well within the idle time-out, and the whole would still take minutes: the deadline
    // for a body of its length (or, chunked, of the request's limit) ends it.
    HttpTimeouts timeouts;
    timeouts.connect = 5s;
    timeouts.idle = 5s;
    timeouts.slowWindow = 600s;
    timeouts.deadlineBase = 1s;
    timeouts.deadlineBytesPerSecond = 100000;
    http_.SetTimeouts(timeouts);
    for (const char* framing : {"length", "chunked"}) {
        SCOPED_TRACE(framing);
        std::string stream;
        EXPECT_FALSE(http_.HttpGetStream(
            Url("/data.bin?trickle=0.05&step=10&framing=" + std::string(framing)), stream, 60000));
        EXPECT_EQ(http_.LastError(), "response not complete within its time limit");
        EXPECT_LT(stream.size(), data_.size());
    }
}

TEST_F(HttpTransportServersTest, TheProxyCarriesTheRequest) {
    const int proxyPort = test::ServerPort("client_proxy");
    http_.SetProxy("127.0.0.1", proxyPort);
    const std::string url = Url("/data.bin?via=" + UniqueMark());
    std::string stream;
    ASSERT_TRUE(http_.HttpGetStream(url, stream)) << http_.LastError();
    EXPECT_TRUE(stream == data_);

    const auto record = test::ReadFileBytes(test::BinaryDir() / "servers" / "client_proxy.record");
    const auto at = record.find("GET " + url + " HTTP/1.1\r\n");
    ASSERT_NE(at, std::string::npos) << record;
    const auto head = record.substr(at, record.find("----\n", at) - at);
    EXPECT_NE(head.find("\r\nUser-Agent: Mozilla/3.0 (compatible; Korvel Arbis a)\r\n"), std::string::npos)
        << head;
    for (const char* absent : {"Proxy-Authorization", "Authorization", "Cookie"}) {
        EXPECT_EQ(head.find(absent), std::string::npos) << absent << " in\n" << head;
    }

    // Without the proxy the request goes straight to the server.
    http_.SetProxy("", 0);
    const std::string direct = Url("/text.txt?via=" + UniqueMark());
    std::string text;
    ASSERT_TRUE(http_.HttpGetText(direct, text)) << http_.LastError();
    EXPECT_EQ(text, text_);
    EXPECT_EQ(test::ReadFileBytes(test::BinaryDir() / "servers" / "client_proxy.record").find(direct),
              std::string::npos);
}

TEST_F(HttpTransportServersTest, ACookieThatTheServerSetsIsSentBack) {
    auto cookieSent = [](const std::string& echo) {
        for (const auto& [name, value] : EchoedHeaders(echo)) {
            if (name == "cookie") {
                return value;
            }
        }
        return std::string();
    };
    std::string echo;
    ASSERT_TRUE(http_.HttpGetText(Url("/a/_echo?cookie=k=v;%20Path=/a&cookie=other=1"), echo))
        << http_.LastError();
    EXPECT_EQ(cookieSent(echo), "") << echo;
    ASSERT_TRUE(http_.HttpGetText(Url("/a/b/_echo"), echo)) << http_.LastError();
    EXPECT_EQ(cookieSent(echo), "k=v; other=1") << echo;
    // Outside the cookie's path only the other one goes; a cookie with an expiry in the past is deleted.
    ASSERT_TRUE(http_.HttpGetText(Url("/b/_echo?cookie=other=;%20Path=/a;%20Max-Age=0"), echo));
    EXPECT_EQ(cookieSent(echo), "") << echo;
    ASSERT_TRUE(http_.HttpGetText(Url("/a/_echo"), echo));
    EXPECT_EQ(cookieSent(echo), "k=v") << echo;
}

}  // namespace
}  // namespace korvel
