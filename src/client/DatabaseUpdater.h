#pragma once

#include <string>

#include "ui/UserInterface.h"

namespace korvel {

// Hands over to the host's database updater: warns the user, shows the stage, loads "dbupgrade.bpl" from
// appDir (the folder the update run installs it in) by its full path and calls its "Execute". A package
// without "Execute" is loaded and nothing is called. The package stays loaded until the program ends, and its
// file stays in use (platform::PackageInUse): a later call runs this copy again, so no update replaces it. A
// package that cannot be loaded throws platform::PackageError with the loader's message; an error inside
// "Execute" passes through as well.
void RunDatabaseUpdater(UserInterface& ui, const std::string& appDir);

}  // namespace korvel
