#include "platform/posix/FtpsSession.h"

#include <Poco/Net/NetException.h>
#include <Poco/Net/SecureStreamSocket.h>

#include "platform/posix/CertificateHost.h"

namespace korvel::platform {

FtpsSession::FtpsSession(const std::string& host, Poco::Net::Context::Ptr context)
    : Poco::Net::FTPSClientSession(context), host_(host), context_(std::move(context)) {}

void FtpsSession::receiveServerReadyReply() {
    FTPClientSession::receiveServerReadyReply();
    if (_pControlSocket == nullptr || _pControlSocket->secure()) {
        return;
    }
    std::string reply;
    const int status = sendCommand("AUTH TLS", reply);
    if (!isPositiveCompletion(status)) {
        throw Poco::Net::FTPException("the server offers no encrypted connection (AUTH TLS refused)", reply,
                                      status);
    }
    *_pControlSocket = Poco::Net::SecureStreamSocket::attach(*_pControlSocket, host_, context_);
}

Poco::Net::StreamSocket FtpsSession::establishDataConnection(const std::string& command,
                                                             const std::string& arg) {
    if (!dataProtected_) {
        std::string reply;
        int status = sendCommand("PBSZ 0", reply);
        if (isPositiveCompletion(status)) {
            status = sendCommand("PROT P", reply);
        }
        if (!isPositiveCompletion(status)) {
            throw Poco::Net::FTPException("the server does not protect data connections (PROT P refused)",
                                          reply, status);
        }
        dataProtected_ = true;
    }
    Poco::Net::StreamSocket data = FTPSClientSession::establishDataConnection(command, arg);
    if (!data.secure()) {
        throw Poco::Net::FTPException("the data connection is not encrypted");
    }
    return data;
}

Poco::Net::Context::Ptr MakeTlsContext(const std::string& host) {
    Poco::Net::Context::Params params;
    params.verificationMode = Poco::Net::Context::VERIFY_STRICT;
    params.loadDefaultCAs = true;
    params.cipherList = "HIGH:!aNULL:!eNULL:!MD5:!RC4";
    Poco::Net::Context::Ptr context(new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params));
    context->requireMinimumProtocol(Poco::Net::Context::PROTO_TLSV1_2);
    // Not TLS 1.3 with this POCO: its socket close shuts both directions down at once, and the session
    // tickets that a TLS 1.3 server sends after the handshake then arrive at a socket that no longer reads,
    // which answers with a reset that can cost the server the end of an upload it has not read yet.
    context->disableProtocols(Poco::Net::Context::PROTO_TLSV1_3);
    // POCO's own check after the handshake compares the certificate with the peer's address; OpenSSL
    // checks the name the user gave, during the handshake of every connection made with this context.
    context->enableExtendedCertificateVerification(false);
    CheckCertificateHost(*context, host);
    return context;
}

}  // namespace korvel::platform
