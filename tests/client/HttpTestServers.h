#pragma once
// The real servers of the HTTP client's tests: the test HTTP server (plain or over TLS), Debian's tinyproxy
// and the recording proxy, each on a free loopback port, with the helpers that read what they logged.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "publisher/TestCertificates.h"
#include "support/RecordingUserInterface.h"
#include "support/TestSupport.h"

namespace korvel::test {

inline std::string ReadLog(const std::filesystem::path& path) {
    return std::filesystem::exists(path) ? ReadFileBytes(path) : std::string();
}

inline std::filesystem::path SupportScript(const char* name) {
    return SourceDir() / "tests/support" / name;
}

// The recording fake that also keeps every transfer report.
struct TransferUi : RecordingUserInterface {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> transfers;
    void ShowTransfer(std::uint64_t received, std::uint64_t expected) override {
        transfers.emplace_back(received, expected);
    }
};

// tests/support/http_test_server.py serving a folder, or tls_http_server.py with a certificate.
class TestServer {
  public:
    TestServer(const std::filesystem::path& root, const std::filesystem::path& log,
               const std::filesystem::path& certificate = {})
        : port_(FreePort()),
          log_(log),
          tls_(!certificate.empty()),
          process_(Arguments(root, certificate), {}, {}, log) {
        if (!WaitForPort(port_)) {
            throw std::runtime_error("the test server did not start: " + ReadLog(log_));
        }
    }

    int port() const { return port_; }
    std::string Url(const std::string& pathAndQuery, const std::string& host = "127.0.0.1") const {
        return (tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_) + pathAndQuery;
    }
    std::string Log() const { return ReadLog(log_); }

  private:
    std::vector<std::string> Arguments(const std::filesystem::path& root,
                                       const std::filesystem::path& certificate) const {
        std::vector<std::string> argv = {
            "/usr/bin/python3",
            "-u",
            SupportScript(certificate.empty() ? "http_test_server.py" : "tls_http_server.py").string(),
            "--root",
            root.string(),
            "--port",
            std::to_string(port_)};
        if (!certificate.empty()) {
            argv.insert(argv.end(), {"--cert", certificate.string(), "--key",
                                     TestCertificates::KeyOf(certificate).string()});
        }
        return argv;
    }

    int port_;
    std::filesystem::path log_;
    bool tls_;
    ChildProcess process_;
};

// Debian's tinyproxy in the foreground, logging every request; extra lines go into its configuration.
class TinyProxy {
  public:
    explicit TinyProxy(const std::filesystem::path& dir, const std::string& extra = {})
        : port_(FreePort()), log_(dir / "tinyproxy.log") {
        auto conf = dir / "tinyproxy.conf";
        WriteFileBytes(conf, "Port " + std::to_string(port_) + "\nListen 127.0.0.1\nTimeout 600\n" +
                                 "MaxClients 20\nAllow 127.0.0.1\nLogLevel Info\nLogFile \"" + log_.string() +
                                 "\"\n" + extra);
        process_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"tinyproxy", "-d", "-c", conf.string()},
            std::map<std::string, std::string>{}, std::filesystem::path{}, dir / "tinyproxy.out");
        if (!WaitForPort(port_)) {
            throw std::runtime_error("tinyproxy did not start: " + ReadLog(dir / "tinyproxy.out"));
        }
    }

    int port() const { return port_; }
    std::string Log() const { return ReadLog(log_); }

  private:
    int port_;
    std::filesystem::path log_;
    std::unique_ptr<ChildProcess> process_;
};

// tests/support/recording_proxy.py on a free port of address: forwards each request (or tunnel) and keeps the
// raw bytes of every request head it received.
class RecordingProxy {
  public:
    // With an upstream ("127.0.0.1:port"), every connection goes there whatever host its request names.
    RecordingProxy(const std::filesystem::path& dir, const std::string& address,
                   const std::string& upstream = {})
        : record_(dir / "proxy-record.txt"),
          process_(Arguments(dir, address, upstream), {}, {}, dir / "proxy.log") {
        using namespace std::chrono_literals;
        auto deadline = std::chrono::steady_clock::now() + 15s;
        while (!std::filesystem::exists(dir / "proxy-port")) {
            if (std::chrono::steady_clock::now() > deadline || !process_.Running()) {
                throw std::runtime_error("the recording proxy did not start: " + ReadLog(dir / "proxy.log"));
            }
            std::this_thread::sleep_for(20ms);
        }
        port_ = std::stoi(ReadFileBytes(dir / "proxy-port"));
    }

    int port() const { return port_; }
    // Every request head received so far, as sent, each followed by a line "----".
    std::string Record() const { return ReadLog(record_); }

  private:
    std::vector<std::string> Arguments(const std::filesystem::path& dir, const std::string& address,
                                       const std::string& upstream) const {
        std::vector<std::string> argv = {
            "/usr/bin/python3", "-u",      SupportScript("recording_proxy.py").string(),
            "--bind",           address,   "--record",
            record_.string(),   "--ready", (dir / "proxy-port").string()};
        if (!upstream.empty()) {
            argv.insert(argv.end(), {"--upstream", upstream});
        }
        return argv;
    }

    std::filesystem::path record_;
    ChildProcess process_;
    int port_ = 0;
};

// The client ports of the connections over which the server saw requests for path.
inline std::vector<std::string> ClientPortsFor(const std::string& log, const std::string& path) {
    std::vector<std::string> ports;
    std::regex line("127\\.0\\.0\\.1:(\\d+) \"GET ([^ ]+) HTTP");
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
        if ((*it)[2] == path) {
            ports.push_back((*it)[1]);
        }
    }
    return ports;
}

}  // namespace korvel::test
