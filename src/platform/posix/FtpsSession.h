#pragma once

#include <Poco/Net/Context.h>
#include <Poco/Net/FTPSClientSession.h>

#include <string>

namespace korvel::platform {

// POCO's FTPS session (explicit TLS, RFC 4217) held to what the publisher needs. The session as it stands
// falls back to the clear when the server refuses AUTH TLS or PROT P, and checks the server's certificate
// against its address instead of its name; here a refusal is an error, and the certificate is checked by
// OpenSSL against the trusted certificates of the system and the host name given (MakeTlsContext).
class FtpsSession : public Poco::Net::FTPSClientSession {
  public:
    FtpsSession(const std::string& host, Poco::Net::Context::Ptr context);

  protected:
    // The server's greeting, then AUTH TLS and the handshake before anything else is said: the user name
    // and the password only ever travel encrypted.
    void receiveServerReadyReply() override;
    // Every data connection protected (PBSZ 0, PROT P) and encrypted, or none at all.
    Poco::Net::StreamSocket establishDataConnection(const std::string& command,
                                                    const std::string& arg) override;

  private:
    std::string host_;
    Poco::Net::Context::Ptr context_;
    bool dataProtected_ = false;
};

// A client context that trusts the system's certificates (SSL_CERT_FILE and SSL_CERT_DIR are honoured),
// speaks TLS 1.2, and accepts only a certificate issued for host (a name, or an address).
Poco::Net::Context::Ptr MakeTlsContext(const std::string& host);

}  // namespace korvel::platform
