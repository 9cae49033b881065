#include "client/HttpTransport.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/String.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/CookieJar.h"
#include "client/ProxyList.h"
#include "platform/LargeBuffer.h"
#include "platform/SystemProxy.h"

namespace korvel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUserAgent = "Mozilla/3.0 (compatible; Korvel Arbis a)";
constexpr const char* kAccept = "text/html, */*";
constexpr const char* kContentType = "text/html";

class TransferFailed : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A body beyond the request's limit: refused before any more of it is read.
class BodyTooLarge : public TransferFailed {
  public:
    explicit BodyTooLarge(std::size_t limit)
        : TransferFailed("body larger than " + std::to_string(limit) + " bytes") {}
};

// How long a body of expected bytes may take at most: the base time plus the bytes at the deadline rate.
Clock::duration AllowedTime(const HttpTimeouts& timeouts, std::uint64_t expected) {
    if (timeouts.deadlineBytesPerSecond == 0) {
        return Clock::duration::max() / 2;
    }
    // Far beyond any real transfer, and still safe to add to a time point.
    constexpr double kLongest = 100.0 * 365 * 24 * 3600;
    double seconds = std::chrono::duration<double>(timeouts.deadlineBase).count() +
                     static_cast<double>(expected) / static_cast<double>(timeouts.deadlineBytesPerSecond);
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::min(seconds, kLongest)));
}

Poco::Timespan ToTimespan(std::chrono::milliseconds ms) {
    return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(ms.count()) * 1000);
}

// A server that trickles a byte now and then never trips the idle time-out; this fails a transfer once a
// whole window has passed with fewer bytes than the minimum rate asks for.
class SlowTransferWatch {
  public:
    explicit SlowTransferWatch(const HttpTimeouts& timeouts)
        : window_(timeouts.slowWindow),
          required_(static_cast<double>(timeouts.minBytesPerSecond) *
                    std::chrono::duration<double>(timeouts.slowWindow).count()) {
        samples_.push_back({Clock::now(), 0});
    }

    void Received(std::size_t bytes) {
        auto now = Clock::now();
        total_ += bytes;
        // Samples a fraction of a window apart are enough to measure the last window closely.
        if (now - samples_.back().time >= window_ / 32) {
            samples_.push_back({now, total_});
        }
        // The baseline is the newest sample at least one window old.
        while (samples_.size() > 1 && now - samples_[1].time >= window_) {
            samples_.pop_front();
        }
        const auto& base = samples_.front();
        if (now - base.time >= window_ && static_cast<double>(total_ - base.total) < required_) {
            throw TransferFailed("transfer too slow");
        }
    }

  private:
    struct Sample {
        Clock::time_point time;
        std::size_t total;
    };
    Clock::duration window_;
    double required_;
    std::size_t total_ = 0;
    std::deque<Sample> samples_;
};

// A client session that watches every byte it hands out, and ends the exchange at its deadline: each read
// waits at most until then, however steadily the bytes trickle in.
class WatchedSession : public Poco::Net::HTTPClientSession {
  public:
    WatchedSession(const std::string& host, Poco::UInt16 port, const HttpTimeouts& timeouts,
                   Clock::time_point deadline)
        : HTTPClientSession(host, port), watch_(timeouts), idle_(timeouts.idle), deadline_(deadline) {
        setTimeout(ToTimespan(timeouts.connect), ToTimespan(timeouts.idle), ToTimespan(timeouts.idle));
    }

    void SetDeadline(Clock::time_point deadline) { deadline_ = deadline; }

    // The raw bytes after the response header, as they arrive; 0 once the server has closed the connection.
    std::size_t ReadRaw(char* buffer, std::size_t length) {
        int n = read(buffer, static_cast<std::streamsize>(length));
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }

  protected:
    int read(char* buffer, std::streamsize length) override {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
        if (left.count() <= 0) {
            throw TransferFailed("response not complete within its time limit");
        }
        auto wait = std::min(left, idle_);
        if (wait != receiveTimeout_ && connected()) {
            socket().setReceiveTimeout(ToTimespan(wait));
            receiveTimeout_ = wait;
        }
        int n = 0;
        try {
            n = HTTPClientSession::read(buffer, length);
        } catch (const Poco::TimeoutException&) {
            if (Clock::now() >= deadline_) {
                throw TransferFailed("response not complete within its time limit");
            }
            throw;
        }
        if (n > 0) {
            watch_.Received(static_cast<std::size_t>(n));
        }
        return n;
    }

  private:
    SlowTransferWatch watch_;
    std::chrono::milliseconds idle_;
    std::chrono::milliseconds receiveTimeout_{0};
    Clock::time_point deadline_;
};

// Reads a response body by its framing. The library's own body streams take a connection that ends inside a
// chunked body for the body's end; here an early end is always the failure it is.
class BodyReader {
  public:
    BodyReader(WatchedSession& session, std::size_t maxBody) : session_(session), maxBody_(maxBody) {}

    void ReadFixed(std::uint64_t length, std::string& out) {
        while (length > 0) {
            if (pos_ == end_ && Fill() == 0) {
                throw TransferFailed("body shorter than its length");
            }
            auto n = static_cast<std::size_t>(std::min<std::uint64_t>(length, end_ - pos_));
            Append(n, out);
            length -= n;
        }
    }

    void ReadChunked(std::string& out) {
        for (;;) {
            std::string line;
            if (!ReadLine(line)) {
                throw TransferFailed("chunked body cut short");
            }
            auto size = ChunkSize(line);
            if (size == 0) {
                break;
            }
            ReadFixed(size, out);
            if (!ReadLine(line) || !line.empty()) {
                throw TransferFailed("chunk not ended by a line break");
            }
        }
        // Trailer fields up to the empty line; the body is complete already, so a connection that ends here
        // loses nothing.
        std::string trailer;
        while (ReadLine(trailer) && !trailer.empty()) {
        }
    }

    void ReadToEnd(std::string& out) {
        while (pos_ < end_ || Fill() > 0) {
            Append(end_ - pos_, out);
        }
    }

  private:
    std::size_t Fill() {
        pos_ = 0;
        end_ = session_.ReadRaw(buffer_.data(), buffer_.size());
        return end_;
    }

    void Append(std::size_t n, std::string& out) {
        if (n > maxBody_ - bodySize_) {
            throw BodyTooLarge(maxBody_);
        }
        out.append(buffer_.data() + pos_, n);
        pos_ += n;
        bodySize_ += n;
    }

    // One line without its line break; false when the connection ends first.
    bool ReadLine(std::string& line) {
        line.clear();
        for (;;) {
            if (pos_ == end_ && Fill() == 0) {
                return false;
            }
            char c = buffer_[pos_++];
            if (c == '\n') {
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                return true;
            }
            if (line.size() == kMaxLine) {
                throw TransferFailed("chunk line too long");
            }
            line.push_back(c);
        }
    }

    // The hexadecimal size at the start of a chunk line, before any extension.
    std::uint64_t ChunkSize(const std::string& line) const {
        std::uint64_t size = 0;
        std::size_t digits = 0;
        for (char c : line) {
            int value = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
            if (value < 0) {
                if (c != ';' && c != ' ' && c != '\t') {
                    throw TransferFailed("bad chunk size");
                }
                break;
            }
            size = size * 16 + static_cast<std::uint64_t>(value);
            if (++digits > 15) {
                throw TransferFailed("chunk too large");
            }
        }
        if (digits == 0) {
            throw TransferFailed("bad chunk size");
        }
        return size;
    }

    static constexpr std::size_t kMaxLine = 4096;

    WatchedSession& session_;
    std::size_t maxBody_;
    std::size_t bodySize_ = 0;
    std::vector<char> buffer_ = std::vector<char>(64 * 1024);
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

}  // namespace

HttpTransport::HttpTransport(UserInterface& ui) : ui_(ui) {}

void HttpTransport::SetTimeouts(const HttpTimeouts& timeouts) {
    timeouts_ = timeouts;
}

void HttpTransport::ApplySystemProxy() {
    std::string host;
    int port = 0;
    FindProxyForScheme(platform::GetSystemProxyList(), "http", host, port);
    SetProxy(host, port);
}

void HttpTransport::SetProxy(const std::string& host, int port) {
    if (host.empty() || port <= 0 || port > 65535) {
        proxyServer_.clear();
        proxyPort_ = 0;
    } else {
        proxyServer_ = host;
        proxyPort_ = port;
    }
}

bool HttpTransport::Guarded(const std::string& url, std::string& body, std::size_t maxSize) {
    lastError_.clear();
    lastTooLarge_ = false;
    try {
        if (!Get(url, body, std::min(maxSize, timeouts_.maxBody))) {
            if (lastError_.empty()) {
                lastError_ = "request refused";
            }
            return false;
        }
        return true;
    } catch (const BodyTooLarge& e) {
        lastError_ = e.what();
        lastTooLarge_ = true;
    } catch (const Poco::Exception& e) {
        lastError_ = e.displayText();
    } catch (const std::exception& e) {
        lastError_ = e.what();
    } catch (...) {
        lastError_ = "unknown failure";
    }
    return false;
}

bool HttpTransport::HttpGetText(const std::string& url, std::string& text) {
    return HttpGetText(url, text, timeouts_.maxBody);
}

bool HttpTransport::HttpGetText(const std::string& url, std::string& text, std::size_t maxSize) {
    std::string body;
    if (!Guarded(url, body, maxSize)) {
        return false;
    }
    text = std::move(body);
    return true;
}

bool HttpTransport::HttpGetStream(const std::string& url, std::string& stream) {
    return HttpGetStream(url, stream, timeouts_.maxBody);
}

bool HttpTransport::HttpGetStream(const std::string& url, std::string& stream, std::size_t maxSize) {
    return Guarded(url, stream, maxSize);
}

bool HttpTransport::Get(const std::string& url, std::string& body, std::size_t maxSize) {
    BusyCursor busy(ui_);
    const auto start = Clock::now();
    Poco::URI uri(url);
    if (Poco::toLower(uri.getScheme()) != "http" || uri.getHost().empty()) {
        lastError_ = "not an http URL";
        return false;
    }
    const std::string host = Poco::toLower(uri.getHost());

    // A new session for every request: nothing of an earlier connection is reused. Until the length of the
    // body is known, the deadline is that of the largest body allowed.
    WatchedSession session(uri.getHost(), uri.getPort(), timeouts_, start + AllowedTime(timeouts_, maxSize));
    if (!proxyServer_.empty()) {
        // The library's proxy settings default to basic authentication, which sends empty credentials with
        // every request; this client never authenticates to a proxy.
        Poco::Net::HTTPClientSession::ProxyConfig proxy;
        proxy.host = proxyServer_;
        proxy.port = static_cast<Poco::UInt16>(proxyPort_);
        proxy.authMethod = Poco::Net::HTTPClientSession::PROXY_AUTH_NONE;
        session.setProxyConfig(proxy);
    }

    std::string target = uri.getPathEtc();
    if (target.empty() || target.front() != '/') {
        target = std::string(1, '/').append(target);
    }
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target,
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    request.set("User-Agent", kUserAgent);
    request.set("Accept", kAccept);
    request.setContentType(kContentType);
    const std::string path = target.substr(0, target.find_first_of("?#"));
    if (auto cookies = cookies_.Header(host, path, false); !cookies.empty()) {
        request.set("Cookie", cookies);
    }
    session.sendRequest(request);

    Poco::Net::HTTPResponse response;
    session.receiveResponse(response);

    for (const auto& [name, value] : response) {
        if (Poco::icompare(name, "Set-Cookie") == 0) {
            cookies_.Store(value, host, path);
        }
    }

    // Only a success carries the body asked for; redirects are not followed, the manifest names every
    // URL exactly.
    auto status = static_cast<int>(response.getStatus());
    if (status < 200 || status > 299) {
        lastError_ = "status " + std::to_string(status);
        return false;
    }
    if (status == Poco::Net::HTTPResponse::HTTP_NO_CONTENT ||
        status == Poco::Net::HTTPResponse::HTTP_RESET_CONTENT) {
        return true;
    }

    BodyReader reader(session, maxSize);
    if (response.getChunkedTransferEncoding()) {
        reader.ReadChunked(body);
    } else if (response.has(Poco::Net::HTTPMessage::TRANSFER_ENCODING)) {
        lastError_ = "unknown transfer encoding";
        return false;  // an encoding we never asked for
    } else if (response.hasContentLength()) {
        auto length = response.getContentLength64();
        if (length < 0) {
            lastError_ = "bad content length";
            return false;
        }
        if (static_cast<std::uint64_t>(length) > maxSize) {
            throw BodyTooLarge(maxSize);
        }
        session.SetDeadline(start + AllowedTime(timeouts_, static_cast<std::uint64_t>(length)));
        body.reserve(body.size() + static_cast<std::size_t>(length));
        platform::PrepareLargeBuffer(body.data() + body.size(), static_cast<std::size_t>(length));
        reader.ReadFixed(static_cast<std::uint64_t>(length), body);
    } else {
        reader.ReadToEnd(body);
    }
    return true;
}

}  // namespace korvel
