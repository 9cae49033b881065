#include "publisher/FtpClient.h"

#include <Poco/Net/FTPClientSession.h>
#include <Poco/Timespan.h>

#include <istream>
#include <ostream>
#include <stdexcept>

namespace korvel {

namespace {
// A stalled server must not hold the window for ever.
const Poco::Timespan kTimeout(60, 0);
}  // namespace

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
    try {
        Disconnect();
        if (settings.port < 0 || settings.port > 0xffff) {
            return false;
        }
        session_ = std::make_unique<Poco::Net::FTPClientSession>();
        session_->setPassive(settings.passive);
        session_->open(settings.host, static_cast<Poco::UInt16>(settings.port));
        session_->setTimeout(kTimeout);
        session_->login(settings.user, settings.pass);
        session_->setWorkingDirectory(settings.dir);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

Poco::Net::FTPClientSession& FtpClient::Session() {
    if (!Connected()) {
        throw std::runtime_error("Nema veze sa FTP serverom.");
    }
    return *session_;
}

std::string FtpClient::RetrieveCurrentDir() {
    return Session().getWorkingDirectory();
}

void FtpClient::ChangeDirUp() {
    Session().cdup();
}

std::vector<std::string> FtpClient::List() {
    auto& session = Session();
    std::istream& in = session.beginList();
    std::vector<std::string> names;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            names.push_back(line);
        }
    }
    session.endList();
    return names;
}

void FtpClient::MakeDir(const std::string& name) {
    Session().createDirectory(name);
}

void FtpClient::ChangeDir(const std::string& name) {
    Session().setWorkingDirectory(name);
}

void FtpClient::TransferType(FtpTransferType type) {
    Session().setFileType(type == FtpTransferType::Ascii ? Poco::Net::FTPClientSession::TYPE_TEXT
                                                         : Poco::Net::FTPClientSession::TYPE_BINARY);
}

void FtpClient::Put(std::string_view bytes, const std::string& remoteName) {
    auto& session = Session();
    std::ostream& out = session.beginUpload(remoteName);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    bool written = out.good();
    // The server's reply after the data connection closes says whether it stored the file.
    session.endUpload();
    if (!written) {
        throw std::runtime_error("Prenos datoteke " + remoteName + " nije uspeo.");
    }
}

}  // namespace korvel
