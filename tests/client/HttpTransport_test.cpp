/*
 * Runs HttpTransport against a local test server started per fixture, with TinyProxy or the
 * recording proxy for the proxy and cookie cases. The fixture serves a text file and 300 KiB of
 * generated data from a temporary root. It sets two-second connect, idle and slow-window time-outs
 * so that failing requests end quickly. Query parameters tell the server how to answer: framing,
 * status, drop, stall, trickle, cookie, keepopen, length. The server's log, read through
 * ClientPortsFor, shows which paths were asked for and over which client ports.
 */
#include "client/HttpTransport.h"
#include "client/HttpTestServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/RecordingUserInterface.h"
#include "support/TestSupport.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using test::ClientPortsFor;
using test::ReadLog;
using test::RecordingProxy;
using test::TinyProxy;
using test::TransferUi;

// Builds the server, the recording user interface and the transport once per test; tests that need
// other limits copy timeouts_ and pass changed settings to SetTimeouts.
class HttpTransportTest : public ::testing::Test {
  protected:
    // server_ is built in the initializer list from root_ and work_, which are declared before it
    // and so already exist; the served files are written afterwards, since the server reads them
    // only per request.
    HttpTransportTest() : server_(root_.path(), work_ / "server.log"), http_(ui_) {
        timeouts_.connect = 2000ms;
        timeouts_.idle = 2000ms;
        timeouts_.slowWindow = 2000ms;
        http_.SetTimeouts(timeouts_);
        // Mixes CRLF and bare LF with bytes above 0x7F, so the equality checks below show that a
        // text download keeps every byte unchanged.
        text_ = "Verzija 1.2.3.4\r\nšđčćž \xE8\xF0\r\n<?xml version=\"1.0\"?>\n";
        binary_ = test::ProgramLikeData(300 * 1024);
        test::WriteFileBytes(root_ / "text.txt", text_);
        test::WriteFileBytes(root_ / "data.bin", binary_);
    }

    // The cursor is back to normal and was busy while the request ran.
    void ExpectCursorRestored() const {
        // A depth of zero means every busy start was matched by an end, including on failure
        // paths.
        EXPECT_EQ(ui_.busyDepth, 0);
        auto busy = std::count_if(ui_.events.begin(), ui_.events.end(), [](const auto& e) {
            return e.kind == test::RecordingUserInterface::Event::Busy;
        });
        // At least one Busy event proves the cursor was actually switched during the request, not
        // merely left alone.
        EXPECT_GE(busy, 1);
    }

    test::TempDir root_;
    test::TempDir work_;
    test::TestServer server_;
    TransferUi ui_;
    HttpTransport http_;
    HttpTimeouts timeouts_;
    std::string text_;
    std::string binary_;
};

TEST_F(HttpTransportTest, BodiesArriveByteForByteInEveryFraming) {
    for (const char* framing : {"length", "chunked", "close"}) {
        SCOPED_TRACE(framing);
        std::string query = std::string("?framing=") + framing;

        // HttpGetText replaces the text, so "previous" must be gone afterwards.
        std::string text = "previous";
        ASSERT_TRUE(http_.HttpGetText(server_.Url("/text.txt" + query), text));
        EXPECT_EQ(text, text_);

        std::string stream = "head:";
        ASSERT_TRUE(http_.HttpGetStream(server_.Url("/data.bin" + query), stream));
        // The 5 is the length of "head:": HttpGetStream appends the body after what the stream
        // already held.
        ASSERT_EQ(stream.size(), 5 + binary_.size());
        EXPECT_TRUE(stream == "head:" + binary_) << "the body is appended after what the stream held";
    }
    // An empty body is a success and empties the text rather than leaving the old value in place.
    test::WriteFileBytes(root_ / "empty.txt", "");
    std::string text = "previous";
    EXPECT_TRUE(http_.HttpGetText(server_.Url("/empty.txt"), text));
    EXPECT_EQ(text, "");
    ExpectCursorRestored();
}

TEST_F(HttpTransportTest, ReportsTheTransferAsTheBodyArrives) {
    using Report = std::pair<std::uint64_t, std::uint64_t>;
    // 64 KiB in 16 pieces a twentieth of a second apart: most of a second in all.
    const std::string body = binary_.substr(0, 64 * 1024);
    test::WriteFileBytes(root_ / "paced.bin", body);
    for (const char* framing : {"length", "chunked", "close"}) {
        SCOPED_TRACE(framing);
        ui_.transfers.clear();
        std::string stream = "head:";
        auto start = Clock::now();
        ASSERT_TRUE(http_.HttpGetStream(
            server_.Url(std::string("/paced.bin?trickle=0.05&step=4096&framing=") + framing), stream));
        // The elapsed time bounds the report count below: 16 steps of 4096 bytes, 0.05 s apart,
        // take about 0.8 s, allowing at most 2 + 8 = 10 reports.
        auto elapsed = Clock::now() - start;
        // Only the length framing announces a size; chunked and close-ended bodies report 0 as the
        // expected total throughout.
        const std::uint64_t expected = std::string(framing) == "length" ? body.size() : 0;
        const auto& reports = ui_.transfers;
        ASSERT_GE(reports.size(), 3u) << "the start, the end and some between";
        // The first report comes before any byte, with the count still at zero.
        EXPECT_EQ(reports.front(), Report(0, expected));
        // The body's bytes, not what the stream held before.
        EXPECT_EQ(reports.back(), Report(body.size(), expected));
        // Counts never go backwards, and the expected total never changes during one transfer.
        for (std::size_t i = 1; i < reports.size(); ++i) {
            EXPECT_GE(reports[i].first, reports[i - 1].first);
            EXPECT_EQ(reports[i].second, expected);
        }
        // Between the first and the last, at most one report every tenth of a second.
        EXPECT_LE(reports.size(), 2 + static_cast<std::size_t>(elapsed / 100ms));
    }
    // Nothing for an answer that is not a success; a body cut short ends with the count it reached.
    ui_.transfers.clear();
    std::string stream;
    // A 404 answer is refused before any body handling, so no transfer reports are made at all.
    EXPECT_FALSE(http_.HttpGetStream(server_.Url("/data.bin?status=404"), stream));
    EXPECT_TRUE(ui_.transfers.empty());
    EXPECT_FALSE(http_.HttpGetStream(server_.Url("/data.bin?drop=1000"), stream));
    ASSERT_FALSE(ui_.transfers.empty());
    // With drop=1000 the server announced the full length but sent only 1000 bytes, so the last
    // report stops there.
    EXPECT_EQ(ui_.transfers.front(), Report(0, binary_.size()));
    EXPECT_EQ(ui_.transfers.back(), Report(1000, binary_.size()));
}

TEST_F(HttpTransportTest, SendsTheFixedRequestHeadersAndNothingElse) {
    std::string echo;
    ASSERT_TRUE(http_.HttpGetText(server_.Url("/_echo?x=1"), echo));
    EXPECT_EQ(echo.substr(0, echo.find("\r\n")), "GET /_echo?x=1 HTTP/1.1");
    // A URL without a path asks for the root.
    std::string root;
    // The URL has no path, so the request is for "/"; nothing is served there, so the call fails,
    // but the log shows exactly one GET of "/".
    EXPECT_FALSE(http_.HttpGetText("http://127.0.0.1:" + std::to_string(server_.port()), root));
    EXPECT_EQ(ClientPortsFor(server_.Log(), "/").size(), 1u) << server_.Log();
    EXPECT_NE(echo.find("\r\nUser-Agent: Mozilla/3.0 (compatible; Korvel Arbis a)\r\n"), std::string::npos)
        << echo;
    EXPECT_NE(echo.find("\r\nAccept: text/html, */*\r\n"), std::string::npos) << echo;
    EXPECT_NE(echo.find("\r\nContent-Type: text/html\r\n"), std::string::npos) << echo;
    EXPECT_NE(echo.find("\r\nHost: 127.0.0.1:" + std::to_string(server_.port()) + "\r\n"), std::string::npos)
        << echo;
    // No credentials or cookies are sent unless the transport adds them itself, and it has none to
    // add here.
    for (const char* absent : {"Authorization", "Proxy-Authorization", "Cookie"}) {
        EXPECT_EQ(echo.find(absent), std::string::npos) << absent << " in\n" << echo;
    }
}

TEST_F(HttpTransportTest, FailuresAnswerFalseLeaveTheTextAndRestoreTheCursor) {
    // A free port that nothing listens on, so connecting to it is refused.
    int closedPort = test::FreePort();
    struct Case {
        const char* what;
        std::string url;
    };
    const Case cases[] = {
        {"not found", server_.Url("/missing.txt")},
        {"status 404", server_.Url("/text.txt?status=404")},
        {"status 500", server_.Url("/text.txt?status=500")},
        {"status 503", server_.Url("/nothing?status=503")},
        {"unauthorized", server_.Url("/text.txt?status=401")},
        {"redirect", server_.Url("/nothing?status=302&location=/text.txt")},
        {"connection refused", "http://127.0.0.1:" + std::to_string(closedPort) + "/text.txt"},
        {"connection reset without an answer", server_.Url("/_reset")},
        {"body cut short", server_.Url("/data.bin?drop=1000")},
        {"chunked body cut short", server_.Url("/data.bin?framing=chunked&drop=5000")},
        {"length announced larger than sent", server_.Url("/text.txt?length=1000")},
        {"stalled body", server_.Url("/data.bin?stall=1000")},
        {"stalled chunked body", server_.Url("/data.bin?stall=1000&framing=chunked")},
        {"no answer at all", server_.Url("/_silent")},
        {"neither http nor https", "ftp://127.0.0.1:" + std::to_string(server_.port()) + "/text.txt"},
        {"no host", "http:///text.txt"},
        {"malformed URL", "http://127.0.0.1:99999999/x"},
        {"empty URL", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared so that ExpectCursorRestored counts only this case's Busy events.
        ui_.events.clear();
        std::string text = "previous";
        auto start = Clock::now();
        EXPECT_FALSE(http_.HttpGetText(c.url, text));
        // The configured two-second time-outs end it, not the library's minute-long defaults.
        EXPECT_LT(Clock::now() - start, 10s);
        EXPECT_EQ(text, "previous");
        ExpectCursorRestored();

        std::string stream;
        // The same failure through the stream call; only the depth is checked here, since the
        // events were not cleared again.
        EXPECT_FALSE(http_.HttpGetStream(c.url, stream));
        EXPECT_EQ(ui_.busyDepth, 0);
    }
    // The redirect's target was never asked for.
    EXPECT_TRUE(ClientPortsFor(server_.Log(), "/text.txt").empty()) << server_.Log();
}

TEST_F(HttpTransportTest, ConnectionThatIsNotAcceptedFailsByTheConnectTimeout) {
    // A listener whose accept queue is full: the kernel drops further connection attempts without an answer,
    // so a connect waits until someone gives up.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // A backlog of zero makes the accept queue fill after very few connections.
    ASSERT_EQ(::listen(listener, 0), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::vector<int> fillers;
    bool hangs = false;
    // Non-blocking connects pile up until one does not complete within 300 ms (poll returns 0); at
    // most eight tries are made before giving up.
    for (int i = 0; i < 8 && !hangs; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        fillers.push_back(fd);
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        pollfd p{fd, POLLOUT, 0};
        hangs = ::poll(&p, 1, 300) == 0;
    }
    // When no connect hung, the kernel answers even a full queue, so the test cannot build its
    // situation and skips after closing its sockets.
    if (!hangs) {
        for (int fd : fillers) {
            ::close(fd);
        }
        ::close(listener);
        GTEST_SKIP() << "this kernel answers connections to a full accept queue";
    }

    auto settings = timeouts_;
    settings.connect = 500ms;
    // The idle time-out is far longer than the 10 s bound below, so only the 500 ms connect
    // time-out can end this request in time.
    settings.idle = 30s;
    http_.SetTimeouts(settings);
    std::string text = "previous";
    auto start = Clock::now();
    EXPECT_FALSE(http_.HttpGetText("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/", text));
    EXPECT_LT(Clock::now() - start, 10s);
    EXPECT_EQ(text, "previous");

    for (int fd : fillers) {
        ::close(fd);
    }
    ::close(listener);
}

TEST_F(HttpTransportTest, TrickledBodyFailsOnlyBelowTheMinimumRate) {
    // Both trickles keep the connection busy well within the idle time-out; only the rate tells them apart.
    // The fast one lasts longer than the two-second window, so the rate is measured on it too.
    test::WriteFileBytes(root_ / "small.bin", binary_.substr(0, 20000));
    std::string fast;
    // 1500 bytes every 0.2 s is 7.5 KB/s; 20000 bytes take about 2.7 s, longer than the two-second
    // slow window.
    EXPECT_TRUE(http_.HttpGetStream(server_.Url("/small.bin?trickle=0.2&step=1500"), fast));  // 7.5 KB/s
    EXPECT_TRUE(fast == binary_.substr(0, 20000));

    test::WriteFileBytes(root_ / "slow.bin", binary_.substr(0, 4000));
    std::string slow;
    // 20 bytes every 0.2 s is 100 B/s; the whole 4000 bytes would take 40 s, so the rate check
    // ends it and fewer bytes arrive.
    EXPECT_FALSE(http_.HttpGetStream(server_.Url("/slow.bin?trickle=0.2&step=20"), slow));  // 100 B/s
    EXPECT_LT(slow.size(), 4000u);
}

TEST_F(HttpTransportTest, BodiesLargerThanTheLimitAreRefused) {
    auto settings = timeouts_;
    settings.maxBody = 1000;
    http_.SetTimeouts(settings);
    test::WriteFileBytes(root_ / "limit.bin", binary_.substr(0, 1000));
    test::WriteFileBytes(root_ / "over.bin", binary_.substr(0, 1001));
    for (const char* framing : {"length", "chunked", "close"}) {
        SCOPED_TRACE(framing);
        std::string query = std::string("?framing=") + framing;
        std::string atLimit;
        // The limit is inclusive: exactly 1000 bytes pass, and 1001 are refused.
        EXPECT_TRUE(http_.HttpGetStream(server_.Url("/limit.bin" + query), atLimit));
        EXPECT_EQ(atLimit.size(), 1000u);
        std::string over;
        EXPECT_FALSE(http_.HttpGetStream(server_.Url("/over.bin" + query), over));
        EXPECT_LE(over.size(), 1000u);
        std::string endless;
        // /_endless never ends on its own, so only the limit stops it; no more than the limit is
        // kept.
        EXPECT_FALSE(http_.HttpGetStream(server_.Url(std::string("/_endless") + query), endless));
        EXPECT_LE(endless.size(), 1000u);
    }
    // A length announced above the limit is refused before the body is read.
    std::string announced;
    // The announced length does not fit in 32 bits; it is refused from the header, so the stream
    // stays empty.
    EXPECT_FALSE(http_.HttpGetStream(server_.Url("/limit.bin?length=5000000000"), announced));
    EXPECT_TRUE(announced.empty());
}

TEST_F(HttpTransportTest, ARequestReadsNoMoreThanItsOwnLimit) {
    test::WriteFileBytes(root_ / "limit.bin", binary_.substr(0, 1000));
    test::WriteFileBytes(root_ / "over.bin", binary_.substr(0, 1001));
    for (const char* framing : {"length", "chunked", "close"}) {
        SCOPED_TRACE(framing);
        std::string query = std::string("?framing=") + framing;
        std::string atLimit;
        // Here the limit comes from the call itself, with no maxBody configured.
        EXPECT_TRUE(http_.HttpGetStream(server_.Url("/limit.bin" + query), atLimit, 1000));
        EXPECT_EQ(atLimit.size(), 1000u);
        EXPECT_EQ(http_.LastError(), "");
        for (const char* path : {"/over.bin", "/_endless"}) {
            std::string over;
            EXPECT_FALSE(http_.HttpGetStream(server_.Url(path + query), over, 1000)) << path;
            EXPECT_LE(over.size(), 1000u);
            EXPECT_TRUE(http_.LastBodyTooLarge()) << path;
            EXPECT_EQ(http_.LastError(), "body larger than 1000 bytes") << path;
        }
        // The limit counts the body, not what the stream held before.
        std::string stream = "head:";
        // With "head:" already in the stream, 1000 body bytes still fit, because the stream's
        // earlier content is not counted.
        EXPECT_TRUE(http_.HttpGetStream(server_.Url("/limit.bin" + query), stream, 1000));
    }
    // A larger length announced is refused before the body is read; the text stays.
    std::string text = "previous";
    // The announced 1001 exceeds the call's limit of 1000, so the request fails before any body
    // byte is read.
    EXPECT_FALSE(http_.HttpGetText(server_.Url("/limit.bin?length=1001"), text, 1000));
    EXPECT_EQ(text, "previous");
    EXPECT_TRUE(http_.LastBodyTooLarge());
    // Other failures say what they were.
    EXPECT_FALSE(http_.HttpGetText(server_.Url("/missing.txt"), text, 1000));
    // LastBodyTooLarge is reset for each request; the earlier true does not stay after a 404.
    EXPECT_FALSE(http_.LastBodyTooLarge());
    EXPECT_EQ(http_.LastError(), "status 404");
    // The configured limit still holds above a larger one asked for.
    auto settings = timeouts_;
    settings.maxBody = 500;
    http_.SetTimeouts(settings);
    std::string capped;
    // The smaller of the two limits applies: the configured 500 is below the 1000 asked for, so
    // the 1000-byte file is refused.
    EXPECT_FALSE(http_.HttpGetStream(server_.Url("/limit.bin"), capped, 1000));
    EXPECT_EQ(http_.LastError(), "body larger than 500 bytes");
}

TEST_F(HttpTransportTest, ABodyMustArriveWithinATimeThatGrowsWithItsSize) {
    // 2000 bytes in steps of 200 every 0.1 s: a second in all, steady enough for the idle time-out and the
    // rate watch, which is set low here.
    test::WriteFileBytes(root_ / "trickle.bin", binary_.substr(0, 2000));
    auto settings = timeouts_;
    settings.minBytesPerSecond = 1;
    settings.deadlineBase = 300ms;
    settings.deadlineBytesPerSecond = 1000000;  // 2000 bytes add 2 ms
    http_.SetTimeouts(settings);
    for (const char* framing : {"length", "chunked"}) {
        SCOPED_TRACE(framing);
        std::string body;
        // The deadline is 300 ms plus 2000 / 1000000 s, about 302 ms, while the trickle needs
        // about a second, so it fails.
        EXPECT_FALSE(http_.HttpGetStream(
            server_.Url(std::string("/trickle.bin?trickle=0.1&step=200&framing=") + framing), body, 2000));
        EXPECT_EQ(http_.LastError(), "response not complete within its time limit");
        EXPECT_FALSE(http_.LastBodyTooLarge());
    }
    // A body that stalls is ended by the deadline too, before the idle time-out would end it.
    std::string stalled;
    // The deadline for 307200 bytes at 1000000 B/s is 300 ms plus about 307 ms, about 0.6 s; this
    // comes before the two-second idle time-out.
    EXPECT_FALSE(http_.HttpGetStream(server_.Url("/data.bin?stall=100"), stalled, binary_.size()));
    EXPECT_EQ(http_.LastError(), "response not complete within its time limit");

    // At 1000 bytes a second the same body may take 2.3 s and arrives; the length it announces (or, without
    // one, the limit) sets the time.
    settings.deadlineBytesPerSecond = 1000;
    http_.SetTimeouts(settings);
    for (const char* framing : {"length", "chunked"}) {
        SCOPED_TRACE(framing);
        std::string body;
        // The chunked form announces no length, so the 2000 passed as the limit sets its 2.3 s
        // deadline instead.
        EXPECT_TRUE(http_.HttpGetStream(
            server_.Url(std::string("/trickle.bin?trickle=0.1&step=200&framing=") + framing), body, 2000));
        EXPECT_TRUE(body == binary_.substr(0, 2000));
    }
}

TEST_F(HttpTransportTest, EveryRequestStartsOnAFreshConnection) {
    // The server holds the first connection open long after its answer and would answer nothing more on it.
    std::string first;
    // keepopen=30 makes the server keep this connection open after answering; reusing it would
    // leave the next request unanswered.
    ASSERT_TRUE(http_.HttpGetText(server_.Url("/text.txt?keepopen=30"), first));
    std::string second;
    ASSERT_TRUE(http_.HttpGetText(server_.Url("/text.txt"), second));
    EXPECT_EQ(second, text_);
    std::string third;
    ASSERT_TRUE(http_.HttpGetText(server_.Url("/text.txt"), third));

    auto log = server_.Log();
    auto a = ClientPortsFor(log, "/text.txt?keepopen=30");
    auto b = ClientPortsFor(log, "/text.txt");
    ASSERT_EQ(a.size(), 1u) << log;
    ASSERT_EQ(b.size(), 2u) << log;
    // Three different client ports mean three separate connections, one per request.
    EXPECT_EQ((std::set<std::string>{a[0], b[0], b[1]}).size(), 3u) << log;
}

TEST_F(HttpTransportTest, KeepsCookiesForLaterRequestsToTheSameHost) {
    std::string ignored;
    // %20 encodes the space inside the cookie value of the query; both cookies are set by one
    // response.
    ASSERT_TRUE(
        http_.HttpGetText(server_.Url("/text.txt?cookie=session=abc;%20Path=/&cookie=lang=sr"), ignored));
    std::string echo;
    ASSERT_TRUE(http_.HttpGetText(server_.Url("/_echo"), echo));
    std::smatch cookie;
    ASSERT_TRUE(std::regex_search(echo, cookie, std::regex("\r\nCookie: ([^\r]*)\r\n"))) << echo;
    // Cookies are sent in the order they were set, joined by "; ".
    EXPECT_EQ(cookie[1], "session=abc; lang=sr");

    // A cookie set by an error answer counts too; a new value replaces the old, Max-Age=0 deletes.
    EXPECT_FALSE(http_.HttpGetText(server_.Url("/x?status=404&cookie=session=def&cookie=lang=x;%20Max-Age=0"),
                                   ignored));
    ASSERT_TRUE(http_.HttpGetText(server_.Url("/_echo"), echo));
    ASSERT_TRUE(std::regex_search(echo, cookie, std::regex("\r\nCookie: ([^\r]*)\r\n"))) << echo;
    // session now has the value set by the 404 answer, and lang is gone.
    EXPECT_EQ(cookie[1], "session=def");

    // Another host (the same server under another name) gets none of them.
    ASSERT_TRUE(http_.HttpGetText("http://localhost:" + std::to_string(server_.port()) + "/_echo", echo));
    EXPECT_EQ(echo.find("Cookie:"), std::string::npos) << echo;
}

// The Cookie header of an echoed request; empty when there is none.
std::string CookieSent(const std::string& echo) {
    std::smatch cookie;
    // The capture stops at the carriage return that ends the header line.
    return std::regex_search(echo, cookie, std::regex("\r\nCookie: ([^\r]*)\r\n")) ? cookie[1].str()
                                                                                   : std::string();
}

TEST_F(HttpTransportTest, CookiesGoOnlyToTheirDomainAndPathUntilTheyExpire) {
    // Host names that resolve nowhere: the proxy hands every request to the test server.
    RecordingProxy proxy(work_.path(), "127.0.0.1", "127.0.0.1:" + std::to_string(server_.port()));
    // "host/path" -> "http://host:port/path"
    auto url = [&](const std::string& at) {
        auto slash = at.find('/');
        return "http://" + at.substr(0, slash) + ":" + std::to_string(server_.port()) + at.substr(slash);
    };
    struct Set {
        const char* at;  // host and path of the response that sets it
        const char* cookie;
    };
    struct Ask {
        const char* at;
        const char* sent;
    };
    struct Case {
        const char* what;
        std::vector<Set> set;
        std::vector<Ask> ask;
    };
    // The host and path most cases both set and ask at.
    const char* www = "www.example.test/_echo";
    // Each case first runs its set requests in order, then checks the Cookie header sent for each
    // ask; an empty sent means no Cookie header at all.
    const Case cases[] = {
        {"an Expires date in the past deletes",
         {{www, "k=v"}, {www, "k=gone; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}},
         {{www, ""}}},
        {"an Expires date in the past, the older form",
         {{www, "k=v; Path=/"}, {www, "k=; expires=Thursday, 01-Jan-70 00:00:01 GMT; path=/"}},
         {{www, ""}}},
        {"a cookie set already expired is never kept",
         {{www, "k=v; Expires=Sun, 06 Nov 1994 08:49:37 GMT"}},
         {{www, ""}}},
        {"an Expires date ahead keeps",
         {{www, "k=v; Expires=Fri, 01 Jan 2100 00:00:00 GMT"}},
         {{www, "k=v"}}},
        {"an Expires that is no date is ignored", {{www, "k=v; Expires=soon"}}, {{www, "k=v"}}},
        {"Max-Age wins over Expires",
         {{www, "k=v; Max-Age=3600; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}},
         {{www, "k=v"}}},
        {"a negative Max-Age deletes", {{www, "k=v"}, {www, "k=v; Max-Age=-1"}}, {{www, ""}}},
        {"without Domain only the same host",
         {{www, "k=v"}},
         {{www, "k=v"}, {"example.test/_echo", ""}, {"a.www.example.test/_echo", ""}}},
        {"Domain covers the domain and the names below it",
         {{www, "k=v; Domain=example.test"}},
         {{www, "k=v"},
          {"example.test/_echo", "k=v"},
          {"a.b.example.test/_echo", "k=v"},
          {"badexample.test/_echo", ""},
          {"other.test/_echo", ""}}},
        {"Domain with a leading dot, in capitals",
         {{www, "k=v; Domain=.Example.TEST"}},
         {{"example.test/_echo", "k=v"}, {"other.test/_echo", ""}}},
        {"a Domain the host is not in is refused",
         {{www, "k=v; Domain=other.test"}, {"example.test/_echo", "j=w; Domain=www.example.test"}},
         {{"other.test/_echo", ""}, {www, ""}}},
        {"an IP address is no domain", {{"127.0.0.1/_echo", "k=v; Domain=0.0.1"}}, {{"127.0.0.1/_echo", ""}}},
        {"Path covers itself and what lies below it",
         {{www, "k=v; Path=/docs"}},
         {{"www.example.test/docs/_echo", "k=v"},
          {"www.example.test/docs/a/_echo", "k=v"},
          {"www.example.test/docsx/_echo", ""},
          {www, ""}}},
        {"without Path the folder of the request",
         {{"www.example.test/a/b/_echo", "k=v"}},
         {{"www.example.test/a/b/_echo", "k=v"},
          {"www.example.test/a/b/c/_echo", "k=v"},
          {"www.example.test/a/bc/_echo", ""},
          {"www.example.test/a/_echo", ""}}},
        {"a Path that is not absolute counts as none",
         {{"www.example.test/a/b/_echo", "k=v; Path=x"}},
         {{"www.example.test/a/b/_echo", "k=v"}, {"www.example.test/a/_echo", ""}}},
        {"the same name on two paths: both, the longer path first",
         {{www, "k=root"}, {www, "k=deep; Path=/a"}},
         {{"www.example.test/a/_echo", "k=deep; k=root"}, {www, "k=root"}}},
        {"a deletion for another path leaves the cookie",
         {{www, "k=v; Path=/a"}, {www, "k=; Path=/b; Max-Age=0"}},
         {{"www.example.test/a/_echo", "k=v"}}},
        {"a Secure cookie never goes over plain HTTP", {{www, "k=v; Secure"}, {www, "j=w"}}, {{www, "j=w"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh transport per case starts with an empty cookie store, so no case sees another's
        // cookies.
        HttpTransport http(ui_);
        http.SetTimeouts(timeouts_);
        // Every request goes through the proxy, which sends it to the test server whatever host it
        // names.
        http.SetProxy("127.0.0.1", proxy.port());
        std::string echo;
        for (const auto& set : c.set) {
            // Spaces become %20 because the cookie text travels in the query string, where the
            // server reads it back.
            auto cookie = std::regex_replace(set.cookie, std::regex(" "), "%20");
            // ?cookie= makes the server answer with that Set-Cookie; the test server's echo body
            // is not examined here.
            ASSERT_TRUE(http.HttpGetText(url(set.at) + "?cookie=" + cookie, echo)) << http.LastError();
        }
        for (const auto& ask : c.ask) {
            SCOPED_TRACE(ask.at);
            ASSERT_TRUE(http.HttpGetText(url(ask.at), echo)) << http.LastError();
            EXPECT_EQ(CookieSent(echo), ask.sent) << echo;
        }
    }
}

TEST(HttpTransportProxySetting, ApplySystemProxyFollowsTheEnvironmentEachTime) {
    test::RecordingUserInterface ui;
    HttpTransport http(ui);
    // A new transport has no proxy until one is applied or set.
    EXPECT_EQ(http.ProxyServer(), "");
    EXPECT_EQ(http.ProxyPort(), 0);
    struct Case {
        std::optional<std::string> value;
        const char* host;
        int port;
    };
    // Credentials are dropped, a missing port means 80, brackets around IPv6 addresses are
    // removed, and a bad port or a missing scheme leaves no proxy.
    const Case cases[] = {
        {"http://proxy.local:3128/", "proxy.local", 3128},
        {std::nullopt, "", 0},  // removed: the next run goes direct again
        {"http://u:p@10.0.0.1:8080", "10.0.0.1", 8080},
        {"http://proxy.local:abc/", "", 0},
        {"proxy.local", "", 0},
        {"http://proxy.local", "proxy.local", 80},
        {"http://[::1]:3128/", "::1", 3128},
        {"http://[2001:db8::5]", "2001:db8::5", 80},
        {"http://[::1]:abc/", "", 0},
    };
    std::string none;
    // HTTP_PROXY is unset for the whole loop, so only http_proxy decides each case.
    test::ScopedEnv upper("HTTP_PROXY", nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("unset"));
        // Set only for this iteration; the nullopt case unsets it, and ApplySystemProxy then
        // clears the proxy from the run before.
        test::ScopedEnv lower("http_proxy", c.value ? &*c.value : nullptr);
        http.ApplySystemProxy();
        EXPECT_EQ(http.ProxyServer(), c.host);
        EXPECT_EQ(http.ProxyPort(), c.port);
    }
    // Host and port are kept only as a pair: a zero port clears the host, and an empty host clears
    // the port.
    http.SetProxy("proxy", 0);
    EXPECT_EQ(http.ProxyServer(), "");
    http.SetProxy("", 8080);
    EXPECT_EQ(http.ProxyPort(), 0);
}

class HttpTransportProxyTest : public HttpTransportTest {
  protected:
    // The proxy keeps its configuration and log in work_, beside the server's log.
    HttpTransportProxyTest() : proxy_(work_.path()) {}

    std::string ProxyUrl() const { return "http://127.0.0.1:" + std::to_string(proxy_.port()) + "/"; }

    TinyProxy proxy_;
    // Unsets HTTP_PROXY for the fixture's lifetime so that only the http_proxy values these tests
    // set are seen.
    test::ScopedEnv noUpperCase_{"HTTP_PROXY", nullptr};
};

TEST_F(HttpTransportProxyTest, SystemProxyCarriesTheRequestsUntilItIsRemoved) {
    {
        auto value = ProxyUrl();
        // env lives only inside this block; after it, ApplySystemProxy finds no proxy and requests
        // go direct.
        test::ScopedEnv env("http_proxy", &value);
        http_.ApplySystemProxy();
        EXPECT_EQ(http_.ProxyServer(), "127.0.0.1");
        EXPECT_EQ(http_.ProxyPort(), proxy_.port());

        std::string text;
        ASSERT_TRUE(http_.HttpGetText(server_.Url("/text.txt?via=proxy"), text));
        EXPECT_EQ(text, text_);
        std::string stream;
        ASSERT_TRUE(http_.HttpGetStream(server_.Url("/data.bin?framing=chunked&via=proxy"), stream));
        EXPECT_TRUE(stream == binary_);
        auto log = proxy_.Log();
        // The proxy's log shows the request line with the full URL, so the request did pass
        // through it.
        EXPECT_NE(log.find("GET " + server_.Url("/text.txt?via=proxy") + " HTTP/1.1"), std::string::npos)
            << log;
        // The proxy passes our headers on.
        std::string echo;
        ASSERT_TRUE(http_.HttpGetText(server_.Url("/_echo?via=proxy"), echo));
        EXPECT_NE(echo.find("User-Agent: Mozilla/3.0 (compatible; Korvel Arbis a)"), std::string::npos)
            << echo;
    }
    http_.ApplySystemProxy();
    EXPECT_EQ(http_.ProxyServer(), "");
    EXPECT_EQ(http_.ProxyPort(), 0);
    std::string text;
    ASSERT_TRUE(http_.HttpGetText(server_.Url("/text.txt?via=direct"), text));
    // The direct request does not appear in the proxy's log, and the server saw it once.
    EXPECT_EQ(proxy_.Log().find("via=direct"), std::string::npos) << proxy_.Log();
    EXPECT_EQ(ClientPortsFor(server_.Log(), "/text.txt?via=direct").size(), 1u) << server_.Log();
}

TEST_F(HttpTransportProxyTest, FailuresThroughTheProxyAnswerFalse) {
    http_.SetProxy("127.0.0.1", proxy_.port());
    int closedPort = test::FreePort();
    struct Case {
        const char* what;
        std::string url;
    };
    test::WriteFileBytes(root_ / "slow.bin", binary_.substr(0, 4000));
    // Each case must fail within 10 s through the proxy too, leaving the text and the cursor as
    // they were.
    const Case cases[] = {
        {"server unreachable behind the proxy",
         "http://127.0.0.1:" + std::to_string(closedPort) + "/text.txt"},
        {"status 404", server_.Url("/text.txt?status=404")},
        {"body cut short", server_.Url("/data.bin?drop=1000")},
        {"stalled body", server_.Url("/data.bin?stall=1000")},
        {"no answer at all", server_.Url("/_silent")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = "previous";
        auto start = Clock::now();
        EXPECT_FALSE(http_.HttpGetText(c.url, text));
        EXPECT_LT(Clock::now() - start, 10s);
        EXPECT_EQ(text, "previous");
        EXPECT_EQ(ui_.busyDepth, 0);
    }
    std::string stream;
    // The 100 B/s trickle fails through the proxy just as it does direct.
    EXPECT_FALSE(http_.HttpGetStream(server_.Url("/slow.bin?trickle=0.2&step=20"), stream));
}

TEST_F(HttpTransportTest, ProxyThatIsDownAnswersFalse) {
    // A free port with no listener, so the proxy refuses every connection.
    auto value = "http://127.0.0.1:" + std::to_string(test::FreePort()) + "/";
    test::ScopedEnv env("http_proxy", &value);
    http_.ApplySystemProxy();
    std::string text = "previous";
    EXPECT_FALSE(http_.HttpGetText(server_.Url("/text.txt"), text));
    EXPECT_EQ(text, "previous");
    // The server never saw the request: with the proxy down there is no fallback to a direct
    // connection.
    EXPECT_TRUE(ClientPortsFor(server_.Log(), "/text.txt").empty());
}

TEST_F(HttpTransportTest, RequestsThroughAProxyCarryNoProxyCredentials) {
    RecordingProxy proxy(work_.path(), "127.0.0.1");
    http_.SetProxy("127.0.0.1", proxy.port());
    std::string echo;
    ASSERT_TRUE(http_.HttpGetText(server_.Url("/_echo?via=recording"), echo));
    std::string text;
    ASSERT_TRUE(http_.HttpGetText(server_.Url("/text.txt?via=recording"), text));
    EXPECT_EQ(text, text_);

    auto record = proxy.Record();
    // The record ends each request head with a "----" line; this takes the first head only.
    auto first = record.substr(0, record.find("----\n"));
    // Through a proxy, the request line carries the full URL, not just the path.
    EXPECT_EQ(first.substr(0, first.find("\r\n")), "GET " + server_.Url("/_echo?via=recording") + " HTTP/1.1")
        << record;
    EXPECT_NE(first.find("\r\nHost: 127.0.0.1:" + std::to_string(server_.port()) + "\r\n"), std::string::npos)
        << record;
    EXPECT_NE(first.find("\r\nUser-Agent: Mozilla/3.0 (compatible; Korvel Arbis a)\r\n"), std::string::npos)
        << record;
    EXPECT_NE(first.find("\r\nAccept: text/html, */*\r\n"), std::string::npos) << record;
    EXPECT_NE(first.find("\r\nContent-Type: text/html\r\n"), std::string::npos) << record;
    EXPECT_NE(record.find("GET " + server_.Url("/text.txt?via=recording") + " HTTP/1.1\r\n"),
              std::string::npos)
        << record;
    // Neither what the proxy received nor what the server echoed carries credentials or cookies.
    for (const char* absent : {"Proxy-Authorization", "Authorization", "Cookie"}) {
        EXPECT_EQ(record.find(absent), std::string::npos) << absent << " in\n" << record;
        EXPECT_EQ(echo.find(absent), std::string::npos) << absent << " in\n" << echo;
    }
}

// Binding a socket to ::1 succeeds only where IPv6 loopback is configured; any failure counts as
// unavailable.
bool LoopbackIpv6Available() {
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

TEST_F(HttpTransportTest, SystemProxyOnAnIpv6AddressCarriesTheRequests) {
    if (!LoopbackIpv6Available()) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    RecordingProxy proxy(work_.path(), "::1");
    auto value = "http://[::1]:" + std::to_string(proxy.port()) + "/";
    test::ScopedEnv upper("HTTP_PROXY", nullptr);
    test::ScopedEnv env("http_proxy", &value);
    http_.ApplySystemProxy();
    // The brackets of the URL are removed, leaving the bare address as the proxy host.
    EXPECT_EQ(http_.ProxyServer(), "::1");
    EXPECT_EQ(http_.ProxyPort(), proxy.port());
    std::string text;
    ASSERT_TRUE(http_.HttpGetText(server_.Url("/text.txt?via=ipv6"), text)) << http_.LastError();
    EXPECT_EQ(text, text_);
    EXPECT_NE(proxy.Record().find("GET " + server_.Url("/text.txt?via=ipv6") + " HTTP/1.1\r\n"),
              std::string::npos)
        << proxy.Record();
}

}  // namespace
}  // namespace korvel
