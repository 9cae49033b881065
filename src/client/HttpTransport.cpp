#include "client/HttpTransport.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/String.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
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

// What the body reader needs of a session: the bytes after the response header, and a deadline that the
// announced length of the body can move.
class RawSource {
  public:
    virtual ~RawSource() = default;
    // The raw bytes after the response header, as they arrive; 0 once the server has closed the connection.
    virtual std::size_t ReadRaw(char* buffer, std::size_t length) = 0;
    virtual void SetDeadline(Clock::time_point deadline) = 0;
};

// The reason OpenSSL gave for refusing the last certificate on this thread; the library's own error only
// says that the verification failed.
thread_local std::string certificateFailure;

int VerifyCertificate(int ok, X509_STORE_CTX* store) {
    if (ok == 0 && certificateFailure.empty()) {
        certificateFailure = X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
    }
    return ok;
}

// "host:port", with an IPv6 address in brackets.
std::string Authority(const std::string& host, Poco::UInt16 port) {
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// A client session, plain or over TLS, that watches every byte it hands out and ends the exchange at its
// deadline: each read waits at most until then, however steadily the bytes trickle in. Both kinds share
// every limit, since both read through here.
template <class Session>
class WatchedSession final : public Session, public RawSource {
  public:
    template <class... SessionArgs>
    WatchedSession(const HttpTimeouts& timeouts, Clock::time_point deadline, SessionArgs&&... args)
        : Session(std::forward<SessionArgs>(args)...),
          timeouts_(timeouts),
          watch_(timeouts),
          deadline_(deadline) {
        this->setTimeout(ToTimespan(timeouts.connect), ToTimespan(timeouts.idle), ToTimespan(timeouts.idle));
    }

    void SetDeadline(Clock::time_point deadline) override { deadline_ = deadline; }

    std::size_t ReadRaw(char* buffer, std::size_t length) override {
        int n = read(buffer, static_cast<std::streamsize>(length));
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }

  protected:
    int read(char* buffer, std::streamsize length) override {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
        if (left.count() <= 0) {
            throw TransferFailed("response not complete within its time limit");
        }
        auto wait = std::min(left, timeouts_.idle);
        if (wait != receiveTimeout_ && this->connected()) {
            this->socket().setReceiveTimeout(ToTimespan(wait));
            receiveTimeout_ = wait;
        }
        int n = 0;
        try {
            // The session's own read, not the secure session's: that one takes a connection closed without
            // TLS's closing message, as OpenSSL before 3.0 reports it, for the end of the data, where it is a
            // cut that a body without a length could not tell from its end.
            n = Poco::Net::HTTPSession::read(buffer, length);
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

    void connect(const Poco::Net::SocketAddress& address) override {
        if constexpr (std::is_same_v<Session, Poco::Net::HTTPSClientSession>) {
            if (!this->getProxyHost().empty() && !this->bypassProxy()) {
                Tunnel();
                return;
            }
        }
        Session::connect(address);
    }

  private:
    // Asks the proxy for a tunnel to the server and shakes hands through it. The proxy's answer is read
    // under the same limits as the response itself; the proxy sees nothing but the server's name and port.
    void Tunnel() {
        WatchedSession<Poco::Net::HTTPClientSession> proxy(timeouts_, deadline_, this->getProxyHost(),
                                                           this->getProxyPort());
        proxy.setKeepAlive(true);
        const std::string target = Authority(this->getHost(), this->getPort());
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_CONNECT, target,
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        request.set("Host", target);
        request.set("User-Agent", kUserAgent);
        proxy.sendRequest(request);
        Poco::Net::HTTPResponse response;
        proxy.receiveResponse(response);
        if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
            throw TransferFailed("the proxy refused the tunnel: status " +
                                 std::to_string(static_cast<int>(response.getStatus())));
        }
        // The session's socket, not yet connected, carries the context it was made with.
        auto context = Poco::Net::SecureStreamSocket(this->socket()).context();
        this->attachSocket(
            Poco::Net::SecureStreamSocket::attach(proxy.detachSocket(), this->getHost(), context));
    }

    HttpTimeouts timeouts_;
    SlowTransferWatch watch_;
    std::chrono::milliseconds receiveTimeout_{0};
    Clock::time_point deadline_;
};

using PlainSession = WatchedSession<Poco::Net::HTTPClientSession>;
using SecureSession = WatchedSession<Poco::Net::HTTPSClientSession>;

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

// Reads a response body by its framing. The library's own body streams take a connection that ends inside a
// chunked body for the body's end; here an early end is always the failure it is.
class BodyReader {
  public:
    BodyReader(RawSource& session, std::size_t maxBody, TransferProgress& progress)
        : session_(session), maxBody_(maxBody), progress_(progress) {}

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
        progress_.Received(n);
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

    RawSource& session_;
    std::size_t maxBody_;
    TransferProgress& progress_;
    std::size_t bodySize_ = 0;
    std::vector<char> buffer_ = std::vector<char>(64 * 1024);
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

// Once in the process, whichever thread asks first.
void InitializeTls() {
    static const bool initialized = [] {
        Poco::Net::initializeSSL();
        return true;
    }();
    static_cast<void>(initialized);
}

// A client context for connections to host: the system's trusted certificates (SSL_CERT_FILE and
// SSL_CERT_DIR are honoured), OpenSSL's own choice of protocol versions and ciphers from TLS 1.2 up, and only
// a certificate issued for host (a name, or an address), checked by OpenSSL during the handshake.
Poco::Net::Context::Ptr MakeHttpsContext(const std::string& host) {
    InitializeTls();
    Poco::Net::Context::Params params;
    params.verificationMode = Poco::Net::Context::VERIFY_STRICT;
    params.loadDefaultCAs = true;
    params.cipherList = "DEFAULT";
    Poco::Net::Context::Ptr context(new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params));
    context->requireMinimumProtocol(Poco::Net::Context::PROTO_TLSV1_2);
    // The library's own check after the handshake compares the certificate with the peer's address, and its
    // verification callback lets an application-wide handler accept a certificate that failed: OpenSSL's
    // verdict alone counts here.
    context->enableExtendedCertificateVerification(false);
    SSL_CTX* ssl = context->sslContext();
    SSL_CTX_set_verify(ssl, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, VerifyCertificate);
    X509_VERIFY_PARAM* verify = SSL_CTX_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(verify, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    Poco::Net::IPAddress address;
    const bool isAddress = Poco::Net::IPAddress::tryParse(host, address);
    const int set = isAddress ? X509_VERIFY_PARAM_set1_ip_asc(verify, host.c_str())
                              : X509_VERIFY_PARAM_set1_host(verify, host.c_str(), host.size());
    if (set != 1) {
        throw Poco::Net::SSLException("cannot check certificates for the host " + host);
    }
    return context;
}

}  // namespace

// The TLS context of the last host asked for: the trusted certificates are loaded once for all the requests
// of a run, which go to one server.
class HttpTransport::TlsContexts {
  public:
    Poco::Net::Context::Ptr For(const std::string& host) {
        if (context_.isNull() || host != host_) {
            context_ = MakeHttpsContext(host);
            host_ = host;
        }
        return context_;
    }

  private:
    std::string host_;
    Poco::Net::Context::Ptr context_;
};

HttpTransport::HttpTransport(UserInterface& ui) : ui_(ui), tls_(std::make_unique<TlsContexts>()) {}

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
    } catch (const Poco::Exception& e) {
        lastError_ = e.displayText();
        if (!certificateFailure.empty()) {
            lastError_ += " (" + certificateFailure + ")";
        }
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
    certificateFailure.clear();
    const auto start = Clock::now();
    Poco::URI uri(url);
    const std::string scheme = Poco::toLower(uri.getScheme());
    const bool secure = scheme == "https";
    if ((!secure && scheme != "http") || uri.getHost().empty()) {
        lastError_ = "not an http or https URL";
        return false;
    }
    const std::string host = Poco::toLower(uri.getHost());

    // A new session for every request: nothing of an earlier connection is reused. Until the length of the
    // body is known, the deadline is that of the largest body allowed.
    const auto deadline = start + AllowedTime(timeouts_, maxSize);
    std::unique_ptr<Poco::Net::HTTPClientSession> owner;
    RawSource* source = nullptr;
    if (secure) {
        auto session = std::make_unique<SecureSession>(timeouts_, deadline, uri.getHost(), uri.getPort(),
                                                       tls_->For(host));
        source = session.get();
        owner = std::move(session);
    } else {
        auto session = std::make_unique<PlainSession>(timeouts_, deadline, uri.getHost(), uri.getPort());
        source = session.get();
        owner = std::move(session);
    }
    Poco::Net::HTTPClientSession& session = *owner;
    if (!proxyServer_.empty()) {
        // The library's proxy settings default to basic authentication, which sends empty credentials with
        // every request; this client never authenticates to a proxy. An https request goes through the
        // proxy's tunnel.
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
    // A cookie marked Secure goes only over https.
    if (auto cookies = cookies_.Header(host, path, secure); !cookies.empty()) {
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
    const bool noBody = status == Poco::Net::HTTPResponse::HTTP_NO_CONTENT ||
                        status == Poco::Net::HTTPResponse::HTTP_RESET_CONTENT;
    const bool chunked = !noBody && response.getChunkedTransferEncoding();
    if (!noBody && !chunked && response.has(Poco::Net::HTTPMessage::TRANSFER_ENCODING)) {
        lastError_ = "unknown transfer encoding";
        return false;  // an encoding we never asked for
    }
    std::optional<std::uint64_t> length;
    if (!noBody && !chunked && response.hasContentLength()) {
        auto announced = response.getContentLength64();
        if (announced < 0) {
            lastError_ = "bad content length";
            return false;
        }
        if (static_cast<std::uint64_t>(announced) > maxSize) {
            throw BodyTooLarge(maxSize);
        }
        length = static_cast<std::uint64_t>(announced);
        source->SetDeadline(start + AllowedTime(timeouts_, *length));
        body.reserve(body.size() + static_cast<std::size_t>(*length));
        platform::PrepareLargeBuffer(body.data() + body.size(), static_cast<std::size_t>(*length));
    }

    TransferProgress progress(ui_, length.value_or(0));
    BodyReader reader(*source, maxSize, progress);
    try {
        if (chunked) {
            reader.ReadChunked(body);
        } else if (length) {
            reader.ReadFixed(*length, body);
        } else if (!noBody) {
            reader.ReadToEnd(body);
        }
    } catch (...) {
        progress.Finish();  // how far it came
        throw;
    }
    progress.Finish();
    return true;
}

}  // namespace korvel
