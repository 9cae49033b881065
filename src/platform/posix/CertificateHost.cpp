/*
 * Sets the host check on the context's OpenSSL verify parameters, which each connection made from
 * that context takes over.
 */
#include "platform/posix/CertificateHost.h"

#include <Poco/Net/IPAddress.h>
#include <Poco/Net/SSLException.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace korvel::platform {

void CheckCertificateHost(Poco::Net::Context& context, const std::string& host) {
    X509_VERIFY_PARAM* verify = SSL_CTX_get0_param(context.sslContext());
    X509_VERIFY_PARAM_set_hostflags(verify, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    Poco::Net::IPAddress address;
    const bool isAddress = Poco::Net::IPAddress::tryParse(host, address);
    // An address is matched against the certificate's IP entries and a name against its DNS names.
    const int set = isAddress ? X509_VERIFY_PARAM_set1_ip_asc(verify, host.c_str())
                              : X509_VERIFY_PARAM_set1_host(verify, host.c_str(), host.size());
    // Without this check, any certificate whose chain verifies would be accepted for any host.
    if (set != 1) {
        throw Poco::Net::SSLException("cannot check certificates for the host " + host);
    }
}

}  // namespace korvel::platform
