/*
 * Builds the installed-state manifest by walking the catalogue of appDir and wrapping one item
 * element per entry in a manifest document.
 */
#include "client/InstalledManifest.h"

#include "model/FileVersionInfo.h"
#include "model/ManifestWriter.h"
#include "model/ModuleCatalogue.h"
#include "platform/HostText.h"

namespace korvel {

std::string BuildInstalledManifest(UserInterface& ui, const std::string& appDir) {
    ui.SetStatus("Informacije o verziji...");
    std::string items;
    for (const CatalogueEntry& entry : WalkCatalogue(appDir, platform::HostTextToUtf8)) {
        // The package is the only item of type "updater".
        std::string version = entry.itemType == "updater" ? "0.0.0.0" : GetFileVersionString(entry.localPath);
        // Items appear in the order the catalogue walk yields them.
        items += InstalledItemXml(entry.itemType, entry.name, version, entry.localPath);
    }
    return ManifestDocument(items);
}

}  // namespace korvel
