#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// A cookie that a server set, as kept for later requests.
struct StoredCookie {
    std::string name;
    std::string value;
    std::string domain;  // lower case; the request's host for a host-only cookie
    bool hostOnly = true;
    std::string path;
    bool secure = false;
    std::optional<std::chrono::system_clock::time_point> expires;  // none: kept as long as the client
    std::uint64_t created = 0;                                     // order of creation, for the Cookie header
};

// The cookies that servers set, kept and sent back as RFC 6265 tells user agents to: until they expire, only
// to their domain (host-only without a Domain attribute) and to paths under their Path.
class CookieJar {
  public:
    // Keeps, replaces or deletes a cookie by a Set-Cookie header of a response for host and path.
    void Store(const std::string& setCookie, const std::string& host, const std::string& path);
    // The Cookie header for a request to host and path; empty when no cookie goes there.
    std::string Header(const std::string& host, const std::string& path, bool secure);

  private:
    std::vector<StoredCookie> cookies_;
    std::uint64_t created_ = 0;
};

}  // namespace korvel
