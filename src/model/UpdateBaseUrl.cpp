/*
 * Decides whether an update base URL names a folder of a web server, and supplies the default one.
 * Problem checks, in order, the scheme, the characters of the whole URL, the authority and the
 * path's ending, and returns the text of the first fault it finds. HostProblem examines only the
 * authority, which is the text between the scheme and the first "/". CheckUpdateBaseUrl turns a
 * fault into an UpdateBaseUrlError, and DefaultUpdateBaseUrl applies that same check to the URL it
 * chooses.
 */
#include "model/UpdateBaseUrl.h"

#include <algorithm>
#include <cstdlib>

#include "model/AsciiCase.h"
#include "model/BuildConfig.h"

namespace korvel {

namespace {

bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// Letters, digits, "-" and "." cover host names and IPv4 addresses. Underscores and percent
// escapes are refused.
bool IsHostNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsAsciiDigit(c) || c == '-' || c == '.';
}

// The problem with the host and port, or empty text when they are fine.
std::string HostProblem(std::string_view authority) {
    // Any "@" means user information, wherever it stands in the authority.
    if (authority.find('@') != std::string_view::npos) {
        return "it names a user before the host";
    }
    std::string_view host = authority;
    std::string_view port;
    // Handles bracketed addresses: "[::1]:8080" gives host "[::1]" and port "8080". Only hex
    // digits, ":" and "." may appear inside the brackets.
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return "the IPv6 address has no closing \"]\"";
        }
        std::string_view address = authority.substr(1, close - 1);
        if (address.empty() || !std::all_of(address.begin(), address.end(), [](char c) {
                return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
                       c == '.';
            })) {
            return "the IPv6 address is not one";
        }
        host = authority.substr(0, close + 1);
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return "text follows the IPv6 address";
            }
            port = rest.substr(1);
            if (port.empty()) {
                return "the port is empty";
            }
        }
    } else {
        // Splits at the last colon: "example:80" gives port "80", while "a:b:80" keeps "a:b" as
        // the host, which the character check then refuses.
        if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
            if (port.empty()) {
                return "the port is empty";
            }
        }
        if (host.empty()) {
            return "there is no host";
        }
        if (!std::all_of(host.begin(), host.end(), IsHostNameChar)) {
            return "the host \"" + std::string(host) + "\" is not a host name or address";
        }
    }
    if (!port.empty()) {
        // The length limit comes first, so stoi never sees more than five digits and cannot
        // overflow. "00080" is accepted as 80, and "65536" is refused.
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(), IsAsciiDigit) ||
            std::stoi(std::string(port)) < 1 || std::stoi(std::string(port)) > 65535) {
            return "the port \"" + std::string(port) + "\" is not a number from 1 to 65535";
        }
    }
    return {};
}

std::string Problem(std::string_view url) {
    std::string_view rest;
    bool known = false;
    for (std::string_view scheme : {"http://", "https://"}) {
        if (url.size() >= scheme.size() && EqualsIgnoringAsciiCase(url.substr(0, scheme.size()), scheme)) {
            rest = url.substr(scheme.size());
            known = true;
            break;
        }
    }
    if (!known) {
        return "it does not begin with \"http://\" or \"https://\"";
    }
    // The loop scans the whole URL, scheme included; the scheme itself holds none of these
    // characters.
    for (char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f) {
            return "it holds a space or a control character";
        }
        if (c == '\\') {
            return "it holds a backslash";
        }
        if (c == '?' || c == '#') {
            return "it holds a query or a fragment";
        }
    }
    const auto slash = rest.find('/');
    if (std::string problem = HostProblem(rest.substr(0, slash)); !problem.empty()) {
        return problem;
    }
    // The npos test comes first, so back() is only reached when rest holds at least the slash.
    if (slash == std::string_view::npos || rest.back() != '/') {
        return "its path does not end in \"/\"";
    }
    return {};
}

}  // namespace

void CheckUpdateBaseUrl(std::string_view url) {
    if (std::string problem = Problem(url); !problem.empty()) {
        throw UpdateBaseUrlError("the update base URL \"" + std::string(url) + "\" is not usable: " +
                                 problem + " (expected for example http://azuriranje.example/rivurure/)");
    }
}

std::string DefaultUpdateBaseUrl() {
    std::string url;
    // An empty variable counts as unset and falls back to the build-time host.
    if (const char* fromEnvironment = std::getenv("KORVEL_UPDATE_BASE_URL");
        fromEnvironment != nullptr && *fromEnvironment != '\0') {
        url = fromEnvironment;
    } else {
        url = std::string("http://") + build::kUpdateHost + "/rivurure/";
    }
    CheckUpdateBaseUrl(url);
    return url;
}

}  // namespace korvel
