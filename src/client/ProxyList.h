#pragma once

#include <string>
#include <string_view>

namespace korvel {

// Reads the proxy for one scheme out of a proxy list: either one "host:port" that serves every scheme, or
// "scheme=host:port" entries separated by ";". Host is empty and Port 0 when nothing usable is found; Host
// can be set while Port is 0 (a port text that is not a port number).
void FindProxyForScheme(std::string_view proxyList, std::string_view scheme, std::string& host, int& port);

}  // namespace korvel
