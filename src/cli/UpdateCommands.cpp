#include "cli/UpdateCommands.h"

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "client/HttpTransport.h"
#include "client/PrintableText.h"
#include "client/RunLock.h"
#include "client/UpdateRun.h"
#include "model/FileVersionInfo.h"
#include "model/ModuleCatalogue.h"
#include "model/UpdateBaseUrl.h"
#include "model/UpdaterDM.h"
#include "model/VersionCompare.h"
#include "platform/ProgramDir.h"
#include "publisher/FtpClient.h"

namespace korvel::cli {

namespace {

// The built-in or environment's base URL only when no option names one, so that a bad default does not
// stop a run that was given a good URL.
UpdateConfig MakeUpdateConfig(const CommonOptions& common) {
    UpdateConfig config{platform::ProgramDir(),
                        common.baseUrl.empty() ? DefaultUpdateBaseUrl() : common.baseUrl,
                        DefaultTrustedKeySource()};
    if (!common.appDir.empty()) {
        config.appDir = common.appDir;
    }
    return config;
}

}  // namespace

int Check(const CommonOptions& common) {
    TerminalInterface ui(PromptAnswer::No);
    TUpdaterDM installed;
    TUpdaterDM server;
    HttpTransport http(ui);
    const UpdateConfig config = MakeUpdateConfig(common);
    // A check reads what a run under way may be replacing; it waits for no one and changes nothing.
    std::optional<RunLock> lock = RunLock::ForCheck(ui, config.appDir);
    if (!lock) {
        return kExitFailed;
    }
    UpdateRun run(ui, installed, server, http, config);
    http.ApplySystemProxy();
    if (!run.FetchManifests()) {
        for (const auto& problem : run.Problems()) {
            std::fprintf(stderr, "%s\n", problem.c_str());
        }
        return kExitFailed;
    }
    run.SelectOutdatedItems();
    ui.SetStatus("");
    // The database-updater package always reads "0.0.0.0" so that every update run starts it; whether a newer
    // one is published depends on its real file version, or check would never report an installation current.
    std::vector<std::array<std::string, 3>> outdated;
    for (installed.ItemCDS.First(); !installed.ItemCDS.Eof(); installed.ItemCDS.Next()) {
        const ItemRow& item = installed.ItemCDS.Current();
        const std::string published(server.ItemCDS.Locate(item.name) ? server.ItemCDS.Current().version : "");
        std::string version(item.version);
        if (item.name == kDatabaseUpdaterName) {
            version = GetFileVersionString(std::string(item.installpath));
            if (CompareVersions(version, published) != -1) {
                continue;
            }
        }
        // Versions come from the server: nothing in them may act on the terminal.
        outdated.push_back({EscapeControlCharacters(item.name), EscapeControlCharacters(version),
                            EscapeControlCharacters(published)});
    }
    if (outdated.empty()) {
        std::printf("Sve datoteke su ažurne.\n");
        return kExitOk;
    }
    std::printf("%-28s %-16s %-16s\n", "Datoteka", "Instalirana", "Na serveru");
    for (const auto& [name, version, published] : outdated) {
        std::printf("%-28s %-16s %-16s\n", name.c_str(), version.c_str(), published.c_str());
    }
    return kExitUpdatesWaiting;
}

int Update(const CommonOptions& common, PromptAnswer answer) {
    TerminalInterface ui(answer);
    if (HostProductRunning(ui)) {
        return kExitHostRunning;
    }
    TUpdaterDM installed;
    TUpdaterDM server;
    HttpTransport http(ui);
    UpdateRun run(ui, installed, server, http, MakeUpdateConfig(common));
    // An error that ends the run early (a database-updater package that cannot be loaded) is printed first,
    // then the reasons gathered before it, as after any other message.
    bool ended = true;
    try {
        run.RunUpdate();
    } catch (const std::exception& e) {
        ended = false;
        std::fprintf(stderr, "korvel-update: %s\n", EscapeControlCharacters(ErrorText(e)).c_str());
    }
    for (const auto& problem : run.Problems()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
    }
    return ended && ui.ErrorCount() == 0 && run.NotUpdated().empty() ? kExitOk : kExitFailed;
}

}  // namespace korvel::cli
