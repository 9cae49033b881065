#include "client/HttpTransport.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "client/CookieJar.h"
#include "client/HttpUrl.h"
#include "client/ProxyList.h"
#include "model/AsciiCase.h"
#include "platform/HttpSession.h"
#include "platform/LargeBuffer.h"
#include "platform/SystemProxy.h"

namespace korvel {

namespace {

using Clock = platform::HttpClock;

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

// The progress of a body for the user: at the start, at most every tenth of a second while it arrives, and
// with the final count.
class TransferProgress {
  public:
    TransferProgress(UserInterface& ui, std::uint64_t expected) : ui_(ui), expected_(expected) {
        ui_.ShowTransfer(0, expected_);
        shown_ = Clock::now();
    }

    void Received(std::size_t bytes) {
        received_ += bytes;
        auto now = Clock::now();
        if (now - shown_ >= kInterval) {
            ui_.ShowTransfer(received_, expected_);
            shown_ = now;
        }
    }

    void Finish() { ui_.ShowTransfer(received_, expected_); }

  private:
    static constexpr auto kInterval = std::chrono::milliseconds(100);

    UserInterface& ui_;
    std::uint64_t expected_;
    std::uint64_t received_ = 0;
    Clock::time_point shown_;
};

// Reads a body from the session under the request's limits: its size, its deadline, the slowest rate.
class BodyReader {
  public:
    BodyReader(platform::HttpSession& session, const HttpTimeouts& timeouts, std::size_t maxBody,
               TransferProgress& progress)
        : session_(session), watch_(timeouts), maxBody_(maxBody), progress_(progress) {}

    void ReadAll(Clock::time_point deadline, std::string& out) {
        for (;;) {
            auto n = session_.Read(buffer_.data(), buffer_.size(), deadline);
            if (n == 0) {
                return;
            }
            if (n > maxBody_ - bodySize_) {
                throw BodyTooLarge(maxBody_);
            }
            out.append(buffer_.data(), n);
            bodySize_ += n;
            watch_.Received(n);
            progress_.Received(n);
        }
    }

    std::size_t BodySize() const { return bodySize_; }

  private:
    platform::HttpSession& session_;
    SlowTransferWatch watch_;
    std::size_t maxBody_;
    TransferProgress& progress_;
    std::size_t bodySize_ = 0;
    std::vector<char> buffer_ = std::vector<char>(64 * 1024);
};

}  // namespace

HttpTransport::HttpTransport(UserInterface& ui)
    : ui_(ui), connector_(std::make_unique<platform::HttpConnector>()) {}

HttpTransport::~HttpTransport() = default;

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
    const HttpUrl parts = ParseHttpUrl(url);
    const bool secure = parts.scheme == "https";
    if ((!secure && parts.scheme != "http") || parts.host.empty()) {
        lastError_ = "not an http or https URL";
        return false;
    }
    const std::string host = AsciiLower(parts.host);

    platform::HttpGetRequest request;
    request.secure = secure;
    request.host = parts.host;
    request.port = parts.port;
    request.target = parts.target;
    request.headers = {{"User-Agent", kUserAgent}, {"Accept", kAccept}, {"Content-Type", kContentType}};
    // A cookie marked Secure goes only over https.
    if (auto cookies = cookies_.Header(host, parts.path, secure); !cookies.empty()) {
        request.headers.emplace_back("Cookie", cookies);
    }
    if (!proxyServer_.empty()) {
        request.proxyHost = proxyServer_;
        request.proxyPort = static_cast<std::uint16_t>(proxyPort_);
    }
    request.connectTimeout = timeouts_.connect;
    request.idleTimeout = timeouts_.idle;

    // Until the length of the body is known, the deadline is that of the largest body allowed.
    auto session = connector_->Get(request, start + AllowedTime(timeouts_, maxSize));
    const auto& head = session->Head();
    for (const auto& setCookie : head.setCookies) {
        cookies_.Store(setCookie, host, parts.path);
    }

    // Only a success carries the body asked for; redirects are not followed, the manifest names every
    // URL exactly.
    if (head.status < 200 || head.status > 299) {
        lastError_ = "status " + std::to_string(head.status);
        return false;
    }
    const bool noBody = head.status == 204 || head.status == 205;
    if (!noBody && head.unknownEncoding) {
        lastError_ = "unknown transfer encoding";
        return false;  // an encoding we never asked for
    }
    std::optional<std::uint64_t> length;
    if (!noBody && head.contentLength) {
        if (*head.contentLength > maxSize) {
            throw BodyTooLarge(maxSize);
        }
        length = head.contentLength;
        body.reserve(body.size() + static_cast<std::size_t>(*length));
        platform::PrepareLargeBuffer(body.data() + body.size(), static_cast<std::size_t>(*length));
    }
    const auto deadline = start + AllowedTime(timeouts_, length.value_or(maxSize));

    TransferProgress progress(ui_, length.value_or(0));
    BodyReader reader(*session, timeouts_, maxSize, progress);
    try {
        if (!noBody) {
            reader.ReadAll(deadline, body);
        }
        // Whatever the library does with a connection that ends early, a body short of its length is cut.
        if (length && reader.BodySize() != *length) {
            throw TransferFailed("body shorter than its length");
        }
    } catch (...) {
        progress.Finish();  // how far it came
        throw;
    }
    progress.Finish();
    return true;
}

}  // namespace korvel
