#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/CookieJar.h"
#include "ui/UserInterface.h"

namespace korvel {

namespace platform {
class HttpConnector;
}

// Limits that keep a request from hanging the window or exhausting memory.
struct HttpTimeouts {
    std::chrono::milliseconds connect{15000};     // connection not made in time: fail
    std::chrono::milliseconds idle{30000};        // no byte received for this long: fail
    std::chrono::milliseconds slowWindow{60000};  // average below minBytesPerSecond for longer: fail
    std::size_t minBytesPerSecond = 1024;
    std::size_t maxBody = std::size_t{1} << 30;  // larger bodies are refused; a request may set a lower limit
    // Every response must be complete within deadlineBase plus its expected size (its limit, or the length
    // it announces when that is less) at deadlineBytesPerSecond, however steadily it trickles.
    std::chrono::milliseconds deadlineBase{60000};
    std::size_t deadlineBytesPerSecond = 1024;
};

// The HTTP client of the update run (the window's IdHTTP): plain GET requests with fixed headers, over http
// or https, through the system proxy (by a tunnel for https), each on a fresh connection, the whole body held
// in memory. Over https the server's certificate must verify against the system's trusted certificates and
// name the URL's host; one that does not fails the request. Cookies that servers set are kept and sent back
// as browsers do: to their domain (only their own host without a Domain attribute), to paths under their
// Path, until they expire, and those marked Secure only over https. While a body arrives, the user interface
// is told how much of it has come (ShowTransfer): once when the response header is in, at most every tenth of
// a second after, and once with the final count. It lives as long as its owner.
class HttpTransport {
  public:
    explicit HttpTransport(UserInterface& ui);
    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    void SetTimeouts(const HttpTimeouts& timeouts);

    // Takes the system's proxy for "http" into the client, or goes direct when there is none; called at the
    // start of every update run, so a changed setting counts from the next run on.
    void ApplySystemProxy();
    // An empty host or port 0 means a direct connection.
    void SetProxy(const std::string& host, int port);
    const std::string& ProxyServer() const { return proxyServer_; }
    int ProxyPort() const { return proxyPort_; }

    // GETs url into text; false after any failure, with text unchanged. Never throws. A body longer than
    // maxSize (or than the configured maxBody, whichever is less) fails as soon as the excess arrives.
    bool HttpGetText(const std::string& url, std::string& text);
    bool HttpGetText(const std::string& url, std::string& text, std::size_t maxSize);
    // GETs url and appends the body to stream; false after any failure, when stream may hold part of a body
    // and has to be discarded. Never throws. maxSize as for HttpGetText.
    bool HttpGetStream(const std::string& url, std::string& stream);
    bool HttpGetStream(const std::string& url, std::string& stream, std::size_t maxSize);

    // Why the last request failed (empty after a success), and whether it failed because its body was larger
    // than its limit.
    const std::string& LastError() const { return lastError_; }
    bool LastBodyTooLarge() const { return lastTooLarge_; }

  private:
    // May throw; the public operations turn every failure into false.
    bool Get(const std::string& url, std::string& body, std::size_t maxSize);
    bool Guarded(const std::string& url, std::string& body, std::size_t maxSize);

    UserInterface& ui_;
    HttpTimeouts timeouts_;
    std::string proxyServer_;
    int proxyPort_ = 0;
    CookieJar cookies_;
    std::unique_ptr<platform::HttpConnector> connector_;
    std::string lastError_;
    bool lastTooLarge_ = false;
};

}  // namespace korvel
