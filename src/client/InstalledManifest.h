#pragma once

#include <string>

#include "ui/UserInterface.h"

namespace korvel {

// The installed-state manifest of the installation in appDir: every item of the catalogue walk (core files,
// the modules that appDir's arbis.ini lists, the database-updater package) with the version of its
// installed file and its actual local path. The database-updater package always reads "0.0.0.0", so that
// every run whose server lists it in a proper version fetches it and starts it. Shows its stage text first.
std::string BuildInstalledManifest(UserInterface& ui, const std::string& appDir);

}  // namespace korvel
