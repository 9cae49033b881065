#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "publisher/PublisherInterface.h"

namespace korvel {

namespace platform {
class FtpSession;
}

enum class FtpTransferType { Ascii, Binary };

// An FTP step that failed: the text says what the client tried and, where there is one, the server's reply.
class FtpError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The publisher's FTP client (IdFTP): one control connection that outlives a run, so that the next run's
// ConnectFtp closes it first. No FTP proxy; the HTTP proxy is not used for FTP. With the TLS setting the
// connection is explicit FTPS where the system's client has it. The folder and transfer operations throw
// FtpError when the server refuses or the connection is lost.
class FtpClient {
  public:
    FtpClient();
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    // Closes an earlier connection, connects, logs in and changes to settings.dir. False when any step
    // fails, with the reason in LastError(); a connection made before a failed login or folder change stays
    // open until the next call.
    bool ConnectFtp(const FtpSettings& settings);
    // Connects again as the last ConnectFtp that succeeded did; false when there was none or it fails.
    bool Reconnect();
    bool Connected() const;
    void Disconnect();
    // Why the last ConnectFtp failed, with the server's reply where there was one.
    const std::string& LastError() const { return lastError_; }

    std::string RetrieveCurrentDir();                                 // PWD
    void ChangeDirUp();                                               // CDUP
    std::vector<std::string> List(const std::string& folder = {});    // NLST: the names in a folder
    void MakeDir(const std::string& name);                            // MKD
    void ChangeDir(const std::string& name);                          // CWD
    void TransferType(FtpTransferType type);                          // TYPE A / TYPE I
    void Put(std::string_view bytes, const std::string& remoteName);  // STOR, replacing
    void Rename(const std::string& from, const std::string& to);      // RNFR, RNTO
    void Delete(const std::string& name);                             // DELE
    // SIZE: the size of a stored file in the current transfer type; nothing when the server does not
    // answer the command (it is an extension of the protocol).
    std::optional<std::uint64_t> Size(const std::string& name);

  private:
    platform::FtpSession& Session();

    std::unique_ptr<platform::FtpSession> session_;
    std::optional<FtpSettings> connectedWith_;
    std::string lastError_;
};

// The text of an error for a person, with the server's reply where the error carries one.
std::string ErrorText(const std::exception& error);

}  // namespace korvel
