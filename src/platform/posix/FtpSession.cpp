/*
 * Carries out every FTP step through a POCO FTPClientSession held in State: a plain one, or for
 * TLS the FtpsSession derived from it. Each step runs inside Guarded, so a POCO exception leaves
 * as an FtpFailure with POCO's display text. The constructor opens the control connection and sets
 * passive mode and the time-out, and Login then logs in on it. Close, which the destructor also
 * runs, ends and drops the session, after which IsOpen answers false.
 */
#include "platform/FtpSession.h"

#include <Poco/Exception.h>
#include <Poco/Net/FTPClientSession.h>
#include <Poco/Timespan.h>

#include <charconv>
#include <istream>
#include <ostream>

#include "platform/posix/FtpsSession.h"

namespace korvel::platform {

struct FtpSession::State {
    // Null once Close has run; IsOpen checks for that before asking POCO.
    std::unique_ptr<Poco::Net::FTPClientSession> session;
    std::chrono::seconds timeout{};
};

namespace {

// Runs one step of the protocol; a POCO error leaves it as an FtpFailure with POCO's message (the server's
// reply for a refusal). The connection is made apart from the login here, so no failure is one of reaching
// the server but the constructor's.
template <typename Step>
auto Guarded(Step step) -> decltype(step()) {
    // Only Poco::Exception is converted; anything else, such as the FtpFailure that Store throws
    // itself, passes through unchanged.
    try {
        return step();
    } catch (const Poco::Exception& error) {
        throw FtpFailure(error.displayText());
    }
}

}  // namespace

FtpSession::FtpSession(const FtpEndpoint& endpoint) : state_(std::make_unique<State>()) {
    state_->timeout = endpoint.timeout;
    Guarded([&] {
        if (endpoint.tls) {
            state_->session = std::make_unique<FtpsSession>(endpoint.host, MakeTlsContext(endpoint.host));
        } else {
            state_->session = std::make_unique<Poco::Net::FTPClientSession>();
        }
        state_->session->setPassive(endpoint.passive);
        state_->session->open(endpoint.host, endpoint.port);
        // Applied once the connection is open. Timespan takes seconds and microseconds, so the
        // default 60 s becomes Timespan(60, 0).
        state_->session->setTimeout(Poco::Timespan(static_cast<long>(endpoint.timeout.count()), 0));
    });
}

FtpSession::~FtpSession() {
    Close();
}

void FtpSession::Login(const std::string& user, const std::string& password) {
    Guarded([&] { state_->session->login(user, password); });
}

bool FtpSession::IsOpen() const {
    return state_->session != nullptr && state_->session->isOpen();
}

void FtpSession::Close() noexcept {
    if (state_->session) {
        try {
            // close() can throw when the connection has already failed. The reset below runs
            // anyway, so a second Close finds nothing to do.
            state_->session->close();
        } catch (const std::exception&) {
            // The connection is gone either way.
        }
        state_->session.reset();
    }
}

std::string FtpSession::CurrentDir() {
    return Guarded([&] { return state_->session->getWorkingDirectory(); });
}

void FtpSession::ChangeDirUp() {
    Guarded([&] { state_->session->cdup(); });
}

void FtpSession::ChangeDir(const std::string& name) {
    Guarded([&] { state_->session->setWorkingDirectory(name); });
}

void FtpSession::MakeDir(const std::string& name) {
    Guarded([&] { state_->session->createDirectory(name); });
}

std::vector<std::string> FtpSession::ListNames(const std::string& folder) {
    return Guarded([&] {
        std::istream& in = state_->session->beginList(folder);
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line)) {
            // getline removes only the LF of a CRLF line ending, so the CR is removed here, and
            // lines left empty are dropped: "a\r\n\r\n" gives {"a"}.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (!line.empty()) {
                lines.push_back(line);
            }
        }
        // endList reads the reply that closes the listing and can still throw after every line has
        // been read.
        state_->session->endList();
        return lines;
    });
}

void FtpSession::SetDataType(FtpDataType type) {
    Guarded([&] {
        state_->session->setFileType(type == FtpDataType::Ascii ? Poco::Net::FTPClientSession::TYPE_TEXT
                                                                : Poco::Net::FTPClientSession::TYPE_BINARY);
    });
}

void FtpSession::Store(std::string_view bytes, const std::string& name) {
    Guarded([&] {
        std::ostream& out = state_->session->beginUpload(name);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        // Taken before endUpload, which still runs to close the data connection and read the
        // server's reply; a refusal throws from it before the broken-write check.
        const bool written = out.good();
        // The server's reply after the data connection closes says whether it stored the file.
        state_->session->endUpload();
        if (!written) {
            throw FtpFailure("the data connection broke off before all of " + name + " was sent");
        }
    });
}

void FtpSession::Rename(const std::string& from, const std::string& to) {
    Guarded([&] { state_->session->rename(from, to); });
}

void FtpSession::Delete(const std::string& name) {
    Guarded([&] { state_->session->remove(name); });
}

std::optional<std::uint64_t> FtpSession::Size(const std::string& name) {
    // The explicit return type lets the lambda return both nullopt and a plain size.
    return Guarded([&]() -> std::optional<std::uint64_t> {
        std::string reply;
        const int status = state_->session->sendCommand("SIZE", name, reply);
        // "213 <size>"; any other answer: the server does not tell.
        if (status != 213) {
            return std::nullopt;
        }
        std::uint64_t size = 0;
        // The reply starts with the code and a space, so "213 1024" leaves "1024"; a reply of four
        // characters or fewer leaves nothing to parse.
        const std::string digits = reply.size() > 4 ? reply.substr(4) : std::string();
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
        // from_chars stops at the first non-digit, and no digits at all or a value beyond uint64
        // gives nothing.
        if (error != std::errc() || end == digits.data()) {
            return std::nullopt;
        }
        return size;
    });
}

}  // namespace korvel::platform
