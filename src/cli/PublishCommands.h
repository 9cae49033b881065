#pragma once

#include <string>

#include "cli/CommonOptions.h"
#include "cli/TerminalInterface.h"

namespace korvel::cli {

// korvel-update publish: the publisher run with the saved settings and the given overrides.
int Publish(const CommonOptions& common, const FtpOverrides& overrides);
// korvel-update manifest: writes the server manifest beside the program.
int Manifest(const CommonOptions& common);
// korvel-update keygen: a new signing key pair.
int Keygen(std::string secretPath, std::string publicPath, bool withoutPassword);

}  // namespace korvel::cli
