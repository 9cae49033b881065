/*
 * Wraps one FTP session for the publisher. ConnectFtp builds the session from the settings, logs
 * in and enters the folder, then keeps the settings so Reconnect can repeat them. A failed
 * connection is not thrown; it returns false, with lastError_ naming the host, the port and the
 * step that failed. Every later operation goes through Session(), which throws FtpError when no
 * open session exists, and through Guarded, which turns the session's FtpFailure into FtpError.
 */
#include "publisher/FtpClient.h"

#include "platform/BrokenPipe.h"
#include "platform/ExceptionText.h"
#include "platform/FtpSession.h"

namespace korvel {

namespace {

// A stalled server must not hold the window for ever.
constexpr std::chrono::seconds kTimeout(60);

// Runs one step of the protocol; a failure of the session leaves it as an FtpError that says what failed.
template <typename Step>
auto Guarded(Step step) -> decltype(step()) {
    // Only FtpFailure is converted; any other exception passes through unchanged.
    try {
        return step();
    } catch (const platform::FtpFailure& error) {
        throw FtpError(error.what());
    }
}

}  // namespace

std::string ErrorText(const std::exception& error) {
    return platform::ExceptionText(error);
}

FtpClient::FtpClient() = default;
FtpClient::~FtpClient() {
    // Closes the session so the control connection ends with the client.
    Disconnect();
}

bool FtpClient::Connected() const {
    // A session object can outlive its connection, so both are checked.
    return session_ != nullptr && session_->IsOpen();
}

void FtpClient::Disconnect() {
    if (session_) {
        session_->Close();
        session_.reset();
    }
}

bool FtpClient::ConnectFtp(const FtpSettings& settings) {
    lastError_.clear();
    // step names what was being tried, so the message says where the failure happened.
    std::string step = "connecting";
    try {
        Disconnect();
        // The port is checked before any network work; 70000, for example, would otherwise wrap in
        // the 16-bit cast.
        if (settings.port <= 0 || settings.port > 0xffff) {
            throw FtpError("the port " + std::to_string(settings.port) + " is not a port from 1 to 65535");
        }
        platform::IgnoreBrokenPipes();
        platform::FtpEndpoint endpoint;
        endpoint.host = settings.host;
        endpoint.port = static_cast<std::uint16_t>(settings.port);
        endpoint.passive = settings.passive;
        endpoint.tls = settings.tls;
        endpoint.timeout = kTimeout;
        session_ = std::make_unique<platform::FtpSession>(endpoint);
        step = "logging in as \"" + settings.user + "\"";
        try {
            session_->Login(settings.user, settings.pass);
        } catch (const platform::FtpFailure& failure) {
            // A login that could not reach the server is reported as a connection failure, not a
            // login failure.
            if (failure.unreachable()) {
                step = "connecting";
            }
            throw;
        }
        step = "entering the folder \"" + settings.dir + "\"";
        session_->ChangeDir(settings.dir);
        // Kept only after the folder change succeeds, so Reconnect repeats only a complete
        // connection.
        connectedWith_ = settings;
        return true;
    } catch (const std::exception& error) {
        // E.g. "host:21: logging in as "korvel": " followed by the reason.
        lastError_ =
            settings.host + ":" + std::to_string(settings.port) + ": " + step + ": " + ErrorText(error);
        // A session still open after a failed login or folder change is kept; a closed one is
        // dropped, so Connected() turns false.
        if (session_ && !session_->IsOpen()) {
            session_.reset();
        }
        return false;
    }
}

bool FtpClient::Reconnect() {
    if (!connectedWith_) {
        lastError_ = "no earlier connection to make again";
        return false;
    }
    // Copied so that ConnectFtp never reads its settings through the member it assigns.
    const FtpSettings settings = *connectedWith_;
    return ConnectFtp(settings);
}

platform::FtpSession& FtpClient::Session() {
    // This keeps every operation below from using a missing or closed session.
    if (!Connected()) {
        throw FtpError("Nema veze sa FTP serverom.");
    }
    return *session_;
}

std::string FtpClient::RetrieveCurrentDir() {
    return Guarded([this] { return Session().CurrentDir(); });
}

void FtpClient::ChangeDirUp() {
    Guarded([this] { Session().ChangeDirUp(); });
}

std::vector<std::string> FtpClient::List(const std::string& folder) {
    return Guarded([this, &folder] {
        std::vector<std::string> names;
        // For a line "/www/a/b.zip" the name is "b.zip"; a line ending in "/" becomes empty and is
        // skipped.
        for (std::string line : Session().ListNames(folder)) {
            // Some servers answer a folder's listing with paths: the name is what follows the last "/".
            if (auto slash = line.rfind('/'); slash != std::string::npos) {
                line.erase(0, slash + 1);
            }
            if (!line.empty()) {
                names.push_back(line);
            }
        }
        return names;
    });
}

void FtpClient::MakeDir(const std::string& name) {
    Guarded([this, &name] { Session().MakeDir(name); });
}

void FtpClient::ChangeDir(const std::string& name) {
    Guarded([this, &name] { Session().ChangeDir(name); });
}

void FtpClient::TransferType(FtpTransferType type) {
    Guarded([this, type] {
        // Only Ascii selects ASCII; any other value selects binary.
        Session().SetDataType(type == FtpTransferType::Ascii ? platform::FtpDataType::Ascii
                                                             : platform::FtpDataType::Binary);
    });
}

void FtpClient::Put(std::string_view bytes, const std::string& remoteName) {
    // The view is captured by value, so the caller's bytes must stay alive until the store ends.
    Guarded([this, bytes, &remoteName] { Session().Store(bytes, remoteName); });
}

void FtpClient::Rename(const std::string& from, const std::string& to) {
    Guarded([this, &from, &to] { Session().Rename(from, to); });
}

void FtpClient::Delete(const std::string& name) {
    Guarded([this, &name] { Session().Delete(name); });
}

std::optional<std::uint64_t> FtpClient::Size(const std::string& name) {
    return Guarded([this, &name] { return Session().Size(name); });
}

}  // namespace korvel
