#include "client/DatabaseUpdater.h"

#include <filesystem>

#include "model/ModuleCatalogue.h"
#include "model/Paths.h"
#include "platform/PackageLoader.h"

namespace korvel {

void RunDatabaseUpdater(UserInterface& ui, const std::string& appDir) {
    ui.ShowMessage(MessageType::Warning,
                   "Updater će sada ažurirati Vašu bazu podataka.\n\r"
                   "Morate uneti administratorsko korisničko ime i lozinku.");
    ui.SetStatus("Ažuriranje baze podataka...");
    // Only the copy in the program's folder: a search by bare name could run a file of the same name from
    // the current folder or the library path inside the updater.
    platform::Package package = platform::Package::Load(
        PathText(std::filesystem::absolute(PathFromText(AppPath(appDir, kDatabaseUpdaterName)))));
    if (platform::Package::Procedure execute = package.Find("Execute")) {
        execute();
    }
}

}  // namespace korvel
