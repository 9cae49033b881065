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
    std::string_view name;
    std::string_view rest;
    if (!list.empty() && list.front() == '[') {
        // An IPv6 address in brackets, "[::1]:3128": its own colons are no port separator. The host is the
        // bare address, as connections take it.
        auto close = list.find(']');
        if (close == std::string_view::npos || close + 1 == list.size() || list[close + 1] != ':') {
            return;
        }
        name = list.substr(1, close - 1);
        rest = list.substr(close + 2);
    } else {
        auto colon = list.find(':');
        if (colon == std::string_view::npos) {
            return;
        }
        name = list.substr(0, colon);
        rest = list.substr(colon + 1);
    }
    port = ParsePort(rest);
    host = name;
}

}  // namespace korvel
