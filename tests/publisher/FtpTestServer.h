#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "publisher/PublisherInterface.h"
#include "support/TestSupport.h"

namespace korvel::test {

// A real FTP server (pyftpdlib, tests/publisher/ftp_test_server.py) on a free loopback port, serving a
// fresh temporary folder with write access for one user; stopped and removed when the object goes.
class FtpTestServer {
  public:
    static constexpr const char* kUser = "korvel";
    static constexpr const char* kPassword = "tajna lozinka";

    struct Options {
        // Explicit FTPS with this certificate and key; TLS is then required before the login and on every
        // data connection.
        std::filesystem::path tlsCertificate;
        std::filesystem::path tlsKey;
    };

    FtpTestServer() : FtpTestServer(Options{}) {}
    explicit FtpTestServer(const Options& options) : port_(FreePort()) {
        std::filesystem::create_directories(root());
        std::vector<std::string> argv = {
            "/usr/bin/python3", (SourceDir() / "tests" / "publisher" / "ftp_test_server.py").string(),
            "--port",           std::to_string(port_),
            "--root",           root().string(),
            "--user",           kUser,
            "--password",       kPassword,
            "--fault-file",     FaultFile().string()};
        if (!options.tlsCertificate.empty()) {
            argv.insert(argv.end(), {"--tls-cert", options.tlsCertificate.string(), "--tls-key",
                                     options.tlsKey.string()});
        }
        server_ = std::make_unique<ChildProcess>(argv, std::map<std::string, std::string>{},
                                                 std::filesystem::path{}, folder_ / "server.log");
        if (!WaitForPort(port_)) {
            throw std::runtime_error("the FTP server did not start: " +
                                     ReadFileBytes(folder_ / "server.log"));
        }
    }

    int port() const { return port_; }
    // The folder the server shows as "/".
    std::filesystem::path root() const { return folder_ / "root"; }
    std::string log() const { return ReadFileBytes(folder_ / "server.log"); }

    // The misbehaviour of the next commands, as JSON (see ftp_test_server.py); empty text for none.
    void SetFault(const std::string& json) const {
        if (json.empty()) {
            std::filesystem::remove(FaultFile());
        } else {
            WriteFileBytes(FaultFile(), json);
        }
    }

    // Settings that reach this server in the given remote folder.
    FtpSettings Settings(const std::string& dir = "/www/rivurure") const {
        FtpSettings settings;
        settings.host = "127.0.0.1";
        settings.user = kUser;
        settings.pass = kPassword;
        settings.dir = dir;
        settings.port = port_;
        settings.passive = true;
        return settings;
    }

  private:
    std::filesystem::path FaultFile() const { return folder_ / "fault.json"; }

    TempDir folder_;
    int port_;
    std::unique_ptr<ChildProcess> server_;
};

}  // namespace korvel::test
