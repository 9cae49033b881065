#pragma once

#include <string>

namespace korvel {

// "http://" + the update server's host + "/rivurure/", fixed at build time; the environment variable
// KORVEL_UPDATE_BASE_URL replaces it for a staging server and for tests.
std::string DefaultUpdateBaseUrl();

// The manifest's name, on the server and beside the program.
inline constexpr const char* kManifestName = "vazedorivevire.xml";

}  // namespace korvel
