#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::platform {

// A step of an FTP session that failed. The text says what failed and carries the server's reply where there
// was one; unreachable() tells that no control connection could be made (or kept) at all.
class FtpFailure : public std::runtime_error {
  public:
    explicit FtpFailure(const std::string& text, bool unreachable = false)
        : std::runtime_error(text), unreachable_(unreachable) {}
    bool unreachable() const { return unreachable_; }

  private:
    bool unreachable_;
};

// Where an FTP session goes and how.
struct FtpEndpoint {
    std::string host;
    std::uint16_t port = 21;
    bool passive = true;
    // Explicit FTPS: TLS before the login and on every data connection, or no session at all.
    bool tls = false;
    // How long one step may wait for the server before it fails.
    std::chrono::seconds timeout{60};
};

enum class FtpDataType { Ascii, Binary };

// One control connection to an FTP server, the system's own client behind it (POCO on Linux, WinINet on
// Windows). Every step throws FtpFailure. Names are UTF-8 and go to the server as they stand.
class FtpSession {
  public:
    // Connects to the endpoint. Where the system connects and logs in as one step (WinINet), the connection
    // is made by Login, whose failure then says whether the server was unreachable.
    explicit FtpSession(const FtpEndpoint& endpoint);
    ~FtpSession();
    FtpSession(const FtpSession&) = delete;
    FtpSession& operator=(const FtpSession&) = delete;

    void Login(const std::string& user, const std::string& password);
    // Whether the control connection is there, as far as the client knows without asking the server.
    bool IsOpen() const;
    // Ends the session; the connection is gone afterwards, whatever the server says.
    void Close() noexcept;

    std::string CurrentDir();                 // PWD
    void ChangeDirUp();                       // CDUP
    void ChangeDir(const std::string& name);  // CWD
    void MakeDir(const std::string& name);    // MKD
    // NLST: the lines the server answers, each without its line break, empty ones left out.
    std::vector<std::string> ListNames(const std::string& folder);
    void SetDataType(FtpDataType type);  // TYPE A / TYPE I, for the transfers that follow
    void Store(std::string_view bytes, const std::string& name);  // STOR, replacing
    void Rename(const std::string& from, const std::string& to);  // RNFR, RNTO
    void Delete(const std::string& name);                         // DELE
    // SIZE in the current data type; nothing when the server does not answer it with a size.
    std::optional<std::uint64_t> Size(const std::string& name);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace korvel::platform
