#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace korvel {

class HttpUrlError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// The parts of an http or https URL that a request needs.
struct HttpUrl {
    std::string scheme;      // lower case
    std::string host;        // as written, an IPv6 address without its brackets; may be empty
    std::uint16_t port = 0;  // the scheme's own when the URL names none
    std::string target;      // the path (from "/") and query, percent-encoded, without the fragment
    std::string path;        // the target's path alone
};

// Splits url; throws HttpUrlError when it is no URL (a bad port, a broken %-escape). Characters that a
// request line cannot carry (spaces, controls, non-ASCII bytes) are %-encoded in the path.
HttpUrl ParseHttpUrl(std::string_view url);

// Whether host is an IP address (IPv4 in any form the system's resolver reads as one, or IPv6) rather than
// a name.
bool IsIpAddress(std::string_view host);

}  // namespace korvel
