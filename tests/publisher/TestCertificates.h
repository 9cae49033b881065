#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace korvel::test {

// A certificate authority of the test's own and server certificates issued by it, made with the openssl
// tool. A process trusts the authority through the standard OpenSSL environment: SSL_CERT_FILE=Authority().
class TestCertificates {
  public:
    TestCertificates() {
        Run({"openssl",
             "req",
             "-x509",
             "-newkey",
             "ec",
             "-pkeyopt",
             "ec_paramgen_curve:P-256",
             "-nodes",
             "-keyout",
             (dir_ / "ca.key").string(),
             "-out",
             Authority().string(),
             "-days",
             "2",
             "-subj",
             "/CN=Korvel test authority",
             "-addext",
             "basicConstraints=critical,CA:TRUE",
             "-addext",
             "keyUsage=critical,keyCertSign,cRLSign"});
    }

    // The authority's certificate: the file to trust.
    std::filesystem::path Authority() const { return dir_ / "ca.pem"; }

    // A server certificate and its key, issued by the authority for the given subject alternative names
    // ("DNS:localhost,IP:127.0.0.1"); returns the certificate, the key lies beside it with ".key".
    std::filesystem::path Issue(const std::string& name, const std::string& altNames) const {
        const auto key = dir_ / (name + ".key");
        const auto request = dir_ / (name + ".csr");
        const auto certificate = dir_ / (name + ".pem");
        const auto extensions = dir_ / (name + ".ext");
        WriteFileBytes(extensions, "subjectAltName=" + altNames +
                                       "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
        Run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
             key.string(), "-out", request.string(), "-subj", "/CN=" + name});
        Run({"openssl", "x509", "-req", "-in", request.string(), "-CA", Authority().string(), "-CAkey",
             (dir_ / "ca.key").string(), "-CAcreateserial", "-out", certificate.string(), "-days", "2",
             "-extfile", extensions.string()});
        return certificate;
    }

    static std::filesystem::path KeyOf(const std::filesystem::path& certificate) {
        auto key = certificate;
        key.replace_extension(".key");
        return key;
    }

  private:
    static void Run(const std::vector<std::string>& argv) {
        std::string output;
        if (RunCommand(argv, &output) != 0) {
            throw std::runtime_error(argv[0] + " " + argv[1] + " failed: " + output);
        }
    }

    TempDir dir_;
};

}  // namespace korvel::test
