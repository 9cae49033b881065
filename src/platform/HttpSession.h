#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace korvel::platform {

using HttpClock = std::chrono::steady_clock;

// One GET as the system's network library sends it: on a connection of its own, with exactly these headers.
struct HttpGetRequest {
    bool secure = false;  // https: the certificate must verify for host
    std::string host;     // a name or an address, without brackets
    std::uint16_t port = 80;
    std::string target;                                        // path and query, from "/"
    std::vector<std::pair<std::string, std::string>> headers;  // besides Host, in this order
    std::string proxyHost;                                     // empty: direct
    std::uint16_t proxyPort = 0;
    std::chrono::milliseconds connectTimeout{15000};
    std::chrono::milliseconds idleTimeout{30000};  // the longest wait for the next bytes
};

// What the client needs of a response header.
struct HttpResponseHead {
    int status = 0;
    std::vector<std::string> setCookies;         // every Set-Cookie value, in order
    std::optional<std::uint64_t> contentLength;  // when the body is framed by its announced length
    bool chunked = false;
    bool unknownEncoding = false;  // a transfer encoding other than chunked: the body cannot be read
};

// A request that failed in the network library; what() names the reason as the library gave it.
class HttpSessionError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The error of an exchange that its deadline ended.
class HttpDeadlineError : public HttpSessionError {
  public:
    HttpDeadlineError() : HttpSessionError("response not complete within its time limit") {}
};

// A request whose response header has arrived; its body is read from here.
class HttpSession {
  public:
    virtual ~HttpSession() = default;

    virtual const HttpResponseHead& Head() const = 0;
    // The next bytes of the body, at most length; 0 at its end. Waits no longer than the idle time-out and
    // never past deadline. Throws HttpSessionError when the body breaks off before its framing ends it.
    virtual std::size_t Read(char* buffer, std::size_t length, HttpClock::time_point deadline) = 0;
};

// Opens the sessions of one client: what the system's library loads once (trusted certificates) is kept
// for all of its requests.
class HttpConnector {
  public:
    HttpConnector();
    ~HttpConnector();
    HttpConnector(const HttpConnector&) = delete;
    HttpConnector& operator=(const HttpConnector&) = delete;

    // Connects, sends the request and reads the response header, all before deadline. Throws
    // HttpSessionError.
    std::unique_ptr<HttpSession> Get(const HttpGetRequest& request, HttpClock::time_point deadline);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace korvel::platform
