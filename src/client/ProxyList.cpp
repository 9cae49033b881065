#include "client/ProxyList.h"

#include <charconv>

namespace korvel {

namespace {

// A TCP port number in decimal digits only; 0 for anything else, so that a malformed or out-of-range port
// never reaches the connection.
int ParsePort(std::string_view text) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || text.front() == '-' || error != std::errc{} || end != text.data() + text.size() ||
        value > 65535) {
        return 0;
    }
    return value;
}

}  // namespace

void FindProxyForScheme(std::string_view proxyList, std::string_view scheme, std::string& host, int& port) {
    host.clear();
    port = 0;
    if (proxyList.empty()) {
        return;
    }
    std::string key(scheme);
    key += '=';
    std::string_view list = proxyList;
    if (auto at = list.find(key); at != std::string_view::npos) {
        list = list.substr(at + key.size());
        if (auto end = list.find(';'); end != std::string_view::npos) {
            list = list.substr(0, end);
        }
    } else if (list.find('=') != std::string_view::npos) {
        // Entries for other schemes only: none of them is a host, and this scheme goes direct.
        return;
    }
    auto colon = list.find(':');
    if (colon == std::string_view::npos) {
        return;
    }
    port = ParsePort(list.substr(colon + 1));
    host = list.substr(0, colon);
}

}  // namespace korvel
