#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "publisher/PublisherInterface.h"

namespace Poco::Net {
class FTPClientSession;
}

namespace korvel {

enum class FtpTransferType { Ascii, Binary };

// The publisher's FTP client (IdFTP): one control connection that outlives a run, so that the next run's
// ConnectFtp closes it first. No FTP proxy; the HTTP proxy is not used for FTP. The folder and transfer
// operations throw when the server refuses or the connection is lost.
class FtpClient {
  public:
    FtpClient();
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    // Closes an earlier connection, connects, logs in and changes to settings.dir. False when any step
    // fails; a connection made before a failed login or folder change stays open until the next call.
    bool ConnectFtp(const FtpSettings& settings);
    bool Connected() const;
    void Disconnect();

    std::string RetrieveCurrentDir();                                 // PWD
    void ChangeDirUp();                                               // CDUP
    std::vector<std::string> List();                                  // NLST: the names of the current folder
    void MakeDir(const std::string& name);                            // MKD
    void ChangeDir(const std::string& name);                          // CWD
    void TransferType(FtpTransferType type);                          // TYPE A / TYPE I
    void Put(std::string_view bytes, const std::string& remoteName);  // STOR, replacing

  private:
    Poco::Net::FTPClientSession& Session();

    std::unique_ptr<Poco::Net::FTPClientSession> session_;
};

}  // namespace korvel
