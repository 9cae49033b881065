#pragma once

#include <string>

namespace korvel::platform {

// The proxy list that the system's Internet settings name for the updater, in the form "host:port" or
// "scheme=host:port;..."; empty when no proxy is set or it cannot be read. On POSIX systems the http_proxy
// (else HTTP_PROXY) environment variable, reduced to "host:port".
std::string GetSystemProxyList();

}  // namespace korvel::platform
