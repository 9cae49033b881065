#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "publisher/PublisherInterface.h"
#include "support/TestSupport.h"

namespace korvel::test {

// A real FTP server (pyftpdlib) on a free loopback port, serving a fresh temporary folder with write access
// for one user; stopped and removed when the object goes.
class FtpTestServer {
  public:
    static constexpr const char* kUser = "korvel";
    static constexpr const char* kPassword = "tajna lozinka";

    FtpTestServer() : port_(FreePort()) {
        std::filesystem::create_directories(root());
        server_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3", "-m", "pyftpdlib", "-i", "127.0.0.1", "-p",
                                     std::to_string(port_), "-u", kUser, "-P", kPassword, "-d",
                                     root().string(), "-w"},
            std::map<std::string, std::string>{}, std::filesystem::path{}, folder_ / "server.log");
        if (!WaitForPort(port_)) {
            throw std::runtime_error("the FTP server did not start: " +
                                     ReadFileBytes(folder_ / "server.log"));
        }
    }

    int port() const { return port_; }
    // The folder the server shows as "/".
    std::filesystem::path root() const { return folder_ / "root"; }
    std::string log() const { return ReadFileBytes(folder_ / "server.log"); }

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
    TempDir folder_;
    int port_;
    std::unique_ptr<ChildProcess> server_;
};

}  // namespace korvel::test
