#include "publisher/FtpClient.h"

#include <Poco/Exception.h>
#include <Poco/Net/FTPClientSession.h>
#include <Poco/Timespan.h>

#include <charconv>
#include <istream>
#include <ostream>

#include "platform/BrokenPipe.h"
#include "publisher/FtpsSession.h"

namespace korvel {

namespace {

// A stalled server must not hold the window for ever.
const Poco::Timespan kTimeout(60, 0);

// Runs one step of the protocol; a POCO error leaves it as an FtpError that says what failed.
template <typename Step>
auto Guarded(Step step) -> decltype(step()) {
    try {
        return step();
    } catch (const Poco::Exception& error) {
        throw FtpError(error.displayText());
    }
}

}  // namespace

std::string ErrorText(const std::exception& error) {
    if (const auto* poco = dynamic_cast<const Poco::Exception*>(&error)) {
        return poco->displayText();
    }
    return error.what();
}

FtpClient::FtpClient() = default;
FtpClient::~FtpClient() {
    Disconnect();
}

bool FtpClient::Connected() const {
    return session_ != nullptr && session_->isOpen();
}

void FtpClient::Disconnect() {
    if (session_) {
        try {
            session_->close();
        } catch (const std::exception&) {
            // The connection is gone either way.
        }
        session_.reset();
    }
}

bool FtpClient::ConnectFtp(const FtpSettings& settings) {
    lastError_.clear();
    std::string step = "connecting";
    try {
        Disconnect();
        if (settings.port <= 0 || settings.port > 0xffff) {
            throw FtpError("the port " + std::to_string(settings.port) + " is not a port from 1 to 65535");
        }
        platform::IgnoreBrokenPipes();
        if (settings.tls) {
            session_ = std::make_unique<FtpsSession>(settings.host, MakeTlsContext(settings.host));
        } else {
            session_ = std::make_unique<Poco::Net::FTPClientSession>();
        }
        session_->setPassive(settings.passive);
        session_->open(settings.host, static_cast<Poco::UInt16>(settings.port));
        session_->setTimeout(kTimeout);
        step = "logging in as \"" + settings.user + "\"";
        session_->login(settings.user, settings.pass);
        step = "entering the folder \"" + settings.dir + "\"";
        session_->setWorkingDirectory(settings.dir);
        connectedWith_ = settings;
        return true;
    } catch (const std::exception& error) {
        lastError_ =
            settings.host + ":" + std::to_string(settings.port) + ": " + step + ": " + ErrorText(error);
        if (session_ && !session_->isOpen()) {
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
    const FtpSettings settings = *connectedWith_;
    return ConnectFtp(settings);
}

Poco::Net::FTPClientSession& FtpClient::Session() {
    if (!Connected()) {
        throw FtpError("Nema veze sa FTP serverom.");
    }
    return *session_;
}

std::string FtpClient::RetrieveCurrentDir() {
    return Guarded([this] { return Session().getWorkingDirectory(); });
}

void FtpClient::ChangeDirUp() {
    Guarded([this] { Session().cdup(); });
}

std::vector<std::string> FtpClient::List(const std::string& folder) {
    return Guarded([this, &folder] {
        auto& session = Session();
        std::istream& in = session.beginList(folder);
        std::vector<std::string> names;
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            // Some servers answer a folder's listing with paths: the name is what follows the last "/".
            if (auto slash = line.rfind('/'); slash != std::string::npos) {
                line.erase(0, slash + 1);
            }
            if (!line.empty()) {
                names.push_back(line);
            }
        }
        session.endList();
        return names;
    });
}

void FtpClient::MakeDir(const std::string& name) {
    Guarded([this, &name] { Session().createDirectory(name); });
}

void FtpClient::ChangeDir(const std::string& name) {
    Guarded([this, &name] { Session().setWorkingDirectory(name); });
}

void FtpClient::TransferType(FtpTransferType type) {
    Guarded([this, type] {
        Session().setFileType(type == FtpTransferType::Ascii ? Poco::Net::FTPClientSession::TYPE_TEXT
                                                             : Poco::Net::FTPClientSession::TYPE_BINARY);
    });
}

void FtpClient::Put(std::string_view bytes, const std::string& remoteName) {
    Guarded([this, bytes, &remoteName] {
        auto& session = Session();
        std::ostream& out = session.beginUpload(remoteName);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        bool written = out.good();
        // The server's reply after the data connection closes says whether it stored the file.
        session.endUpload();
        if (!written) {
            throw FtpError("the data connection broke off before all of " + remoteName + " was sent");
        }
    });
}

void FtpClient::Rename(const std::string& from, const std::string& to) {
    Guarded([this, &from, &to] { Session().rename(from, to); });
}

void FtpClient::Delete(const std::string& name) {
    Guarded([this, &name] { Session().remove(name); });
}

std::optional<std::uint64_t> FtpClient::Size(const std::string& name) {
    return Guarded([this, &name]() -> std::optional<std::uint64_t> {
        std::string reply;
        const int status = Session().sendCommand("SIZE", name, reply);
        // "213 <size>"; any other answer: the server does not tell.
        if (status != 213) {
            return std::nullopt;
        }
        std::uint64_t size = 0;
        const std::string digits = reply.size() > 4 ? reply.substr(4) : std::string();
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
        if (error != std::errc() || end == digits.data()) {
            return std::nullopt;
        }
        return size;
    });
}

}  // namespace korvel
