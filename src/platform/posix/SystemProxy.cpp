#include "platform/SystemProxy.h"

#include <cstdlib>
#include <string_view>

namespace korvel::platform {

namespace {

std::string_view Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string_view(value) : std::string_view();
}

std::string_view Trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\r\n";
    auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// "http://user:secret@proxy:3128/" -> "proxy:3128": the proxy list names only the host and port. A proxy URL
// without a port means the scheme's default port, which the list has to spell out.
std::string ReduceToHostPort(std::string_view url) {
    std::string_view scheme;
    if (auto at = url.find("://"); at != std::string_view::npos) {
        scheme = url.substr(0, at);
        url = url.substr(at + 3);
    }
    url = url.substr(0, url.find_first_of("/?#"));
    if (auto at = url.rfind('@'); at != std::string_view::npos) {
        url = url.substr(at + 1);
    }
    if (url.empty()) {
        return {};
    }
    std::string hostPort(url);
    auto lastColon = url.rfind(':');
    bool hasPort = lastColon != std::string_view::npos && url.find(']', lastColon) == std::string_view::npos;
    if (!hasPort && EqualsIgnoringCase(scheme, "http")) {
        hostPort += ":80";
    }
    return hostPort;
}

}  // namespace

std::string GetSystemProxyList() {
    std::string_view value = Trimmed(Variable("http_proxy"));
    if (value.empty()) {
        value = Trimmed(Variable("HTTP_PROXY"));
    }
    return ReduceToHostPort(value);
}

}  // namespace korvel::platform
