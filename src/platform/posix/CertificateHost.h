#pragma once

#include <Poco/Net/Context.h>

#include <string>

namespace korvel::platform {

// Makes OpenSSL check, during the handshake of every connection made with context, that the server's
// certificate is issued for host: a name (no partial wildcards) or, when host is an address, that address.
// Throws Poco::Net::SSLException when the check cannot be set up.
void CheckCertificateHost(Poco::Net::Context& context, const std::string& host);

}  // namespace korvel::platform
