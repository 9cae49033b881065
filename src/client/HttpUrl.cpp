/*
 * Splits http and https URLs into what a GET request needs, and tells IP addresses from host
 * names. ParseHttpUrl cuts off the scheme, then the authority (user information dropped, IPv6
 * brackets removed, port defaulted by scheme). It then rebuilds the path through Decoded and then
 * Encoded, and appends the query with only unsendable bytes escaped. IsIpAddress reads dotted IPv4
 * in the resolver's short forms, one part at a time, through AddressPart.
 */
#include "client/HttpUrl.h"

#include <algorithm>

#include "model/AsciiCase.h"

namespace korvel {

namespace {

// Returns -1 for any non-hex character, which callers treat as a rejection.
int HexValue(char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}

std::string Decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // A '%' needs two hex digits after it, so a trailing "%4" or a "%zz" throws instead of
        // passing through.
        if (i + 2 >= text.size() || HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0) {
            throw HttpUrlError("bad %-escape in the URL");
        }
        // For example, "%20" becomes a space, which Encoded turns back into "%20"; "%2F" becomes a
        // plain '/', since '/' is not in the escaped set.
        out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
        i += 2;
    }
    return out;
}

// Text for the request line: every byte that cannot stand there, and those of escaped, %-encoded.
std::string Encoded(std::string_view text, std::string_view escaped) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        // The cast makes bytes from 0x80 up compare as large values, so non-ASCII bytes are
        // encoded.
        auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F || escaped.find(ch) != std::string_view::npos) {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

// One part of an IPv4 address as the resolver reads it: decimal, octal after "0", hexadecimal after "0x".
bool AddressPart(std::string_view part, std::uint64_t& value) {
    if (part.empty()) {
        return false;
    }
    int base = 10;
    // For example, "0x1F" reads as 31, "017" as 15, and "0" alone as octal 0.
    if (part.size() > 1 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        base = 16;
        part.remove_prefix(2);
    } else if (part[0] == '0') {
        base = 8;
    }
    value = 0;
    for (char c : part) {
        int digit = HexValue(c);
        if (digit < 0 || digit >= base) {
            return false;
        }
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        // Checking after each digit keeps value from overflowing and caps a part at 32 bits.
        if (value > 0xFFFFFFFFu) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool IsIpAddress(std::string_view host) {
    if (host.find(':') != std::string_view::npos) {
        return true;  // no name holds a colon
    }
    // One to four parts; the last fills the bytes that the others leave.
    std::uint64_t parts[4] = {};
    std::size_t count = 0;
    while (true) {
        auto dot = host.find('.');
        // A fifth part, or an empty one as in "1..2" or a trailing dot, means a name.
        if (count == 4 || !AddressPart(host.substr(0, dot), parts[count])) {
            return false;
        }
        ++count;
        if (dot == std::string_view::npos) {
            break;
        }
        host.remove_prefix(dot + 1);
    }
    // Every part but the last must fit in one byte.
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (parts[i] > 0xFF) {
            return false;
        }
    }
    return parts[count - 1] < (std::uint64_t{1} << (8 * (5 - count)));
}

HttpUrl ParseHttpUrl(std::string_view url) {
    HttpUrl parts;
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        throw HttpUrlError("no scheme in the URL");
    }
    parts.scheme = AsciiLower(url.substr(0, colon));
    url.remove_prefix(colon + 1);
    std::string_view authority;
    // Without "//" the authority stays empty, so host is empty.
    if (url.starts_with("//")) {
        url.remove_prefix(2);
        auto end = url.find_first_of("/?#");
        authority = url.substr(0, end);
        url = end == std::string_view::npos ? std::string_view() : url.substr(end);
    }
    // The last '@' ends the user information, so an '@' inside a password does not split the host.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);  // user information is never sent
    }
    std::string_view port;
    if (authority.starts_with("[")) {
        auto close = authority.find(']');
        if (close == std::string_view::npos) {
            throw HttpUrlError("unclosed IPv6 address in the URL");
        }
        parts.host = authority.substr(1, close - 1);
        auto rest = authority.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') {
            throw HttpUrlError("text after the IPv6 address in the URL");
        }
        port = rest.empty() ? rest : rest.substr(1);
    } else {
        // "h:8080" gives host "h" and port "8080"; "h:" leaves the port empty, so the default
        // applies.
        auto portColon = authority.rfind(':');
        parts.host = authority.substr(0, portColon);
        port = portColon == std::string_view::npos ? std::string_view() : authority.substr(portColon + 1);
    }
    if (port.empty()) {
        parts.port = parts.scheme == "https" ? 443 : 80;
    } else {
        unsigned long number = 0;
        for (char c : port) {
            // The check after every digit throws on "70000" before the number can grow further.
            if (c < '0' || c > '9' || (number = number * 10 + static_cast<unsigned long>(c - '0')) > 65535) {
                throw HttpUrlError("bad port in the URL");
            }
        }
        // Port 0 stands for the scheme's own.
        parts.port = static_cast<std::uint16_t>(number != 0 ? number : parts.scheme == "https" ? 443 : 80);
    }
    url = url.substr(0, url.find('#'));
    auto question = url.find('?');
    // The path is decoded and encoded again, so that it reads the same however the URL escaped it; the query
    // goes as written, with only what a request line cannot carry encoded.
    parts.path = Encoded(Decoded(url.substr(0, question)), "%<>{}|\\\"^`!*'()$,[]?#");
    if (parts.path.empty() || parts.path.front() != '/') {
        parts.path.insert(0, 1, '/');
    }
    parts.target = parts.path;
    // A bare trailing "?" adds nothing to the target.
    if (question != std::string_view::npos && question + 1 < url.size()) {
        parts.target += Encoded(url.substr(question), {});
    }
    return parts;
}

}  // namespace korvel
