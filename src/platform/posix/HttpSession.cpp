#include "platform/HttpSession.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/String.h>
#include <Poco/Timespan.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/posix/CertificateHost.h"

namespace korvel::platform {

namespace {

using Clock = HttpClock;

Poco::Timespan ToTimespan(std::chrono::milliseconds ms) {
    return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(ms.count()) * 1000);
}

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

// What the body reader needs of a session: the bytes after the response header, and the deadline of the
// exchange.
class RawSource {
  public:
    virtual ~RawSource() = default;
    // The raw bytes after the response header, as they arrive; 0 once the server has closed the connection.
    virtual std::size_t ReadRaw(char* buffer, std::size_t length) = 0;
    virtual void SetDeadline(Clock::time_point deadline) = 0;
};

// A client session, plain or over TLS, that ends the exchange at its deadline: each read waits at most until
// then, however steadily the bytes trickle in. Both kinds share every limit, since both read through here.
template <class Session>
class WatchedSession final : public Session, public RawSource {
  public:
    template <class... SessionArgs>
    WatchedSession(const HttpGetRequest& request, Clock::time_point deadline, SessionArgs&&... args)
        : Session(std::forward<SessionArgs>(args)...), request_(request), deadline_(deadline) {
        this->setTimeout(ToTimespan(request.connectTimeout), ToTimespan(request.idleTimeout),
                         ToTimespan(request.idleTimeout));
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
            throw HttpDeadlineError();
        }
        auto wait = std::min(left, request_.idleTimeout);
        if (wait != receiveTimeout_ && this->connected()) {
            this->socket().setReceiveTimeout(ToTimespan(wait));
            receiveTimeout_ = wait;
        }
        try {
            // The session's own read, not the secure session's: that one takes a connection closed without
            // TLS's closing message, as OpenSSL before 3.0 reports it, for the end of the data, where it is a
            // cut that a body without a length could not tell from its end.
            return Poco::Net::HTTPSession::read(buffer, length);
        } catch (const Poco::TimeoutException&) {
            if (Clock::now() >= deadline_) {
                throw HttpDeadlineError();
            }
            throw;
        }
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
    // under the same limits as the response itself; the proxy sees nothing but the server's name and port
    // and the client's name.
    void Tunnel() {
        WatchedSession<Poco::Net::HTTPClientSession> proxy(request_, deadline_, this->getProxyHost(),
                                                           this->getProxyPort());
        proxy.setKeepAlive(true);
        const std::string target = Authority(this->getHost(), this->getPort());
        Poco::Net::HTTPRequest connect(Poco::Net::HTTPRequest::HTTP_CONNECT, target,
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        connect.set("Host", target);
        for (const auto& [name, value] : request_.headers) {
            if (Poco::icompare(name, "User-Agent") == 0) {
                connect.set(name, value);
            }
        }
        proxy.sendRequest(connect);
        Poco::Net::HTTPResponse response;
        proxy.receiveResponse(response);
        if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
            throw HttpSessionError("the proxy refused the tunnel: status " +
                                   std::to_string(static_cast<int>(response.getStatus())));
        }
        // The session's socket, not yet connected, carries the context it was made with.
        auto context = Poco::Net::SecureStreamSocket(this->socket()).context();
        this->attachSocket(
            Poco::Net::SecureStreamSocket::attach(proxy.detachSocket(), this->getHost(), context));
    }

    HttpGetRequest request_;
    std::chrono::milliseconds receiveTimeout_{0};
    Clock::time_point deadline_;
};

using PlainSession = WatchedSession<Poco::Net::HTTPClientSession>;
using SecureSession = WatchedSession<Poco::Net::HTTPSClientSession>;

// Reads a response body by its framing. The library's own body streams take a connection that ends inside a
// chunked body for the body's end; here an early end is always the failure it is.
class BodyFraming {
  public:
    BodyFraming(RawSource& source, const HttpResponseHead& head)
        : source_(source),
          mode_(head.chunked         ? Mode::Chunked
                : head.contentLength ? Mode::Fixed
                                     : Mode::ToEnd),
          left_(head.contentLength.value_or(0)) {}

    std::size_t Read(char* out, std::size_t length) {
        switch (mode_) {
            case Mode::Fixed:
                return ReadFixed(out, length);
            case Mode::ToEnd:
                if (pos_ == end_ && Fill() == 0) {
                    return 0;
                }
                return Take(out, std::min(length, end_ - pos_));
            case Mode::Chunked:
                if (left_ == 0 && !NextChunk()) {
                    return 0;
                }
                return ReadFixed(out, length);
        }
        return 0;
    }

  private:
    enum class Mode { Fixed, ToEnd, Chunked };

    std::size_t ReadFixed(char* out, std::size_t length) {
        if (left_ == 0) {
            return 0;
        }
        if (pos_ == end_ && Fill() == 0) {
            throw HttpSessionError("body shorter than its length");
        }
        auto n = static_cast<std::size_t>(std::min<std::uint64_t>({left_, end_ - pos_, length}));
        left_ -= n;
        return Take(out, n);
    }

    // Reads up to the data of the next chunk; false after the last one.
    bool NextChunk() {
        if (finished_) {
            return false;
        }
        std::string line;
        if (inChunks_ && (!ReadLine(line) || !line.empty())) {
            throw HttpSessionError("chunk not ended by a line break");
        }
        inChunks_ = true;
        if (!ReadLine(line)) {
            throw HttpSessionError("chunked body cut short");
        }
        left_ = ChunkSize(line);
        if (left_ > 0) {
            return true;
        }
        // Trailer fields up to the empty line; the body is complete already, so a connection that ends here
        // loses nothing.
        while (ReadLine(line) && !line.empty()) {
        }
        finished_ = true;
        return false;
    }

    std::size_t Fill() {
        pos_ = 0;
        end_ = source_.ReadRaw(buffer_.data(), buffer_.size());
        return end_;
    }

    std::size_t Take(char* out, std::size_t n) {
        std::memcpy(out, buffer_.data() + pos_, n);
        pos_ += n;
        return n;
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
                throw HttpSessionError("chunk line too long");
            }
            line.push_back(c);
        }
    }

    // The hexadecimal size at the start of a chunk line, before any extension.
    static std::uint64_t ChunkSize(const std::string& line) {
        std::uint64_t size = 0;
        std::size_t digits = 0;
        for (char c : line) {
            int value = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
            if (value < 0) {
                if (c != ';' && c != ' ' && c != '\t') {
                    throw HttpSessionError("bad chunk size");
                }
                break;
            }
            size = size * 16 + static_cast<std::uint64_t>(value);
            if (++digits > 15) {
                throw HttpSessionError("chunk too large");
            }
        }
        if (digits == 0) {
            throw HttpSessionError("bad chunk size");
        }
        return size;
    }

    static constexpr std::size_t kMaxLine = 4096;

    RawSource& source_;
    Mode mode_;
    std::uint64_t left_;  // of the fixed body, or of the current chunk
    bool inChunks_ = false;
    bool finished_ = false;
    std::vector<char> buffer_ = std::vector<char>(64 * 1024);
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

// The library's errors as this layer's; a refused certificate with OpenSSL's reason.
[[noreturn]] void Rethrow(const Poco::Exception& e) {
    std::string text = e.displayText();
    if (!certificateFailure.empty()) {
        text += " (" + certificateFailure + ")";
    }
    throw HttpSessionError(text);
}

class PocoSession final : public HttpSession {
  public:
    PocoSession(std::unique_ptr<Poco::Net::HTTPClientSession> session, RawSource& source,
                const HttpResponseHead& head)
        : session_(std::move(session)), source_(source), head_(head), framing_(source, head_) {}

    const HttpResponseHead& Head() const override { return head_; }

    std::size_t Read(char* buffer, std::size_t length, Clock::time_point deadline) override {
        source_.SetDeadline(deadline);
        try {
            return framing_.Read(buffer, length);
        } catch (const Poco::Exception& e) {
            Rethrow(e);
        }
    }

  private:
    std::unique_ptr<Poco::Net::HTTPClientSession> session_;
    RawSource& source_;
    HttpResponseHead head_;
    BodyFraming framing_;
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
    CheckCertificateHost(*context, host);
    return context;
}

}  // namespace

// The TLS context of the last host asked for: the trusted certificates are loaded once for all the requests
// of a run, which go to one server.
struct HttpConnector::State {
    std::string host;
    Poco::Net::Context::Ptr context;

    Poco::Net::Context::Ptr For(const std::string& name) {
        if (context.isNull() || name != host) {
            context = MakeHttpsContext(name);
            host = name;
        }
        return context;
    }
};

HttpConnector::HttpConnector() : state_(std::make_unique<State>()) {}

HttpConnector::~HttpConnector() = default;

std::unique_ptr<HttpSession> HttpConnector::Get(const HttpGetRequest& request, Clock::time_point deadline) {
    certificateFailure.clear();
    try {
        // A new session for every request: nothing of an earlier connection is reused.
        std::unique_ptr<Poco::Net::HTTPClientSession> owner;
        RawSource* source = nullptr;
        if (request.secure) {
            auto session = std::make_unique<SecureSession>(request, deadline, request.host, request.port,
                                                           state_->For(Poco::toLower(request.host)));
            source = session.get();
            owner = std::move(session);
        } else {
            auto session = std::make_unique<PlainSession>(request, deadline, request.host, request.port);
            source = session.get();
            owner = std::move(session);
        }
        Poco::Net::HTTPClientSession& session = *owner;
        if (!request.proxyHost.empty()) {
            // The library's proxy settings default to basic authentication, which sends empty credentials
            // with every request; this client never authenticates to a proxy. An https request goes through
            // the proxy's tunnel.
            Poco::Net::HTTPClientSession::ProxyConfig proxy;
            proxy.host = request.proxyHost;
            proxy.port = request.proxyPort;
            proxy.authMethod = Poco::Net::HTTPClientSession::PROXY_AUTH_NONE;
            session.setProxyConfig(proxy);
        }

        Poco::Net::HTTPRequest get(Poco::Net::HTTPRequest::HTTP_GET, request.target,
                                   Poco::Net::HTTPMessage::HTTP_1_1);
        for (const auto& [name, value] : request.headers) {
            get.set(name, value);
        }
        session.sendRequest(get);

        Poco::Net::HTTPResponse response;
        session.receiveResponse(response);

        HttpResponseHead head;
        head.status = static_cast<int>(response.getStatus());
        for (const auto& [name, value] : response) {
            if (Poco::icompare(name, "Set-Cookie") == 0) {
                head.setCookies.push_back(value);
            }
        }
        head.chunked = response.getChunkedTransferEncoding();
        head.unknownEncoding = !head.chunked && response.has(Poco::Net::HTTPMessage::TRANSFER_ENCODING);
        if (!head.chunked && !head.unknownEncoding && response.hasContentLength()) {
            auto announced = response.getContentLength64();
            if (announced < 0) {
                throw HttpSessionError("bad content length");
            }
            head.contentLength = static_cast<std::uint64_t>(announced);
        }
        return std::make_unique<PocoSession>(std::move(owner), *source, head);
    } catch (const Poco::Exception& e) {
        Rethrow(e);
    }
}

}  // namespace korvel::platform
