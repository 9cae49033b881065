#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace korvel {

// An update base URL that names no folder of a web server: every download path and the manifest's URL are
// this URL followed by a relative name, so anything but a folder would publish and fetch elsewhere.
class UpdateBaseUrlError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// Throws UpdateBaseUrlError, naming the URL and what is wrong with it, unless url is "http://" or "https://",
// a host (a name, an IPv4 address or a bracketed IPv6 address, optionally ":port"), and a path that begins
// and ends with "/", without query, fragment, spaces, control characters or backslashes.
void CheckUpdateBaseUrl(std::string_view url);

// "http://" + the update server's host + "/rivurure/", fixed at build time; the environment variable
// KORVEL_UPDATE_BASE_URL replaces it for a staging server and for tests. Checked with CheckUpdateBaseUrl, so
// that a wrong build setting or environment value stops a run before anything is connected or written.
std::string DefaultUpdateBaseUrl();

// The manifest's name, on the server and beside the program.
inline constexpr const char* kManifestName = "vazedorivevire.xml";

}  // namespace korvel
