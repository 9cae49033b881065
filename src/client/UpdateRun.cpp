#include "client/UpdateRun.h"

#include <utility>

#include "client/DatabaseUpdater.h"
#include "client/Installation.h"
#include "client/InstalledManifest.h"
#include "model/HtmlEntities.h"
#include "model/ModuleCatalogue.h"
#include "model/Paths.h"
#include "model/UpdateBaseUrl.h"
#include "model/VersionCompare.h"
#include "platform/HostWindow.h"
#include "platform/ProgramDir.h"

namespace korvel {

namespace {

constexpr const char* kCannotProcess = "Nije moguće obraditi preuzetu datoteku.";
constexpr const char* kNoConnection = "Nije moguće ostvariti internet konekciju.";

}  // namespace

UpdateConfig DefaultUpdateConfig() {
    return {platform::ProgramDir(), DefaultUpdateBaseUrl(), DefaultTrustedKeySource()};
}

bool HostProductRunning(UserInterface& ui) {
    if (!platform::FindHostWindow("TConsoleForm", "Korvel Arbis")) {
        return false;
    }
    ui.ShowMessage(MessageType::Error,
                   "Ne možete izvršiti ažuriranje dok ne zatvorite program Korvel Arbis.");
    return true;
}

UpdateRun::UpdateRun(UserInterface& ui, TUpdaterDM& installed, TUpdaterDM& server, HttpTransport& http,
                     UpdateConfig config)
    : ui_(ui),
      installedDM_(installed),
      serverDM_(server),
      http_(http),
      config_(std::move(config)),
      verifier_(config_.trustedKey) {}

void UpdateRun::Problem(const std::string& what, const std::string& reason) {
    problems_.push_back(what + ": " + reason);
}

void UpdateRun::RunUpdate() {
    problems_.clear();
    notUpdated_.clear();
    // The guards close the run in this order however it ends: progress 0, status cleared, bar hidden,
    // buttons enabled.
    ButtonLock lock(ui_);
    ProgressShown progress(ui_);
    http_.ApplySystemProxy();
    if (FetchManifests()) {
        SelectOutdatedItems();
        DownloadUpdates();
        if (installedDM_.ItemCDS.Locate(kDatabaseUpdaterName)) {
            RunDatabaseUpdater();
        }
    }
}

bool UpdateRun::FetchManifests() {
    std::string xml = BuildInstalledManifest(ui_, config_.appDir);
    if (!installedDM_.LoadXml(xml)) {
        ui_.ShowMessage(MessageType::Error, kCannotProcess);
        return false;
    }
    ui_.SetStatus("Povezivanje sa internet serverom...");
    const std::string manifestUrl = config_.baseUrl + kManifestName;
    std::string manifest;
    std::string signature;
    if (!http_.HttpGetText(manifestUrl, manifest) ||
        !http_.HttpGetText(DownloadVerifier::SignatureUrl(manifestUrl), signature)) {
        ui_.ShowMessage(MessageType::Error, kNoConnection);
        return false;
    }
    // A key file put beside the program counts from the next run on.
    verifier_ = DownloadVerifier(config_.trustedKey);
    signing::Verification verification = verifier_.Verify(manifest, signature, kManifestName);
    if (!verification.ok) {
        Problem(kManifestName, verification.reason);
        ui_.ShowMessage(MessageType::Error, kCannotProcess);
        return false;
    }
    if (!serverDM_.LoadXml(manifest)) {
        ui_.ShowMessage(MessageType::Error, kCannotProcess);
        return false;
    }
    return true;
}

void UpdateRun::SelectOutdatedItems() {
    ui_.SetStatus("Upoređenje verzija...");
    auto& items = installedDM_.ItemCDS;
    items.First();
    while (!items.Eof()) {
        const ItemRow& installed = items.Current();
        if (serverDM_.ItemCDS.Locate(installed.name) &&
            CompareVersions(installed.version, serverDM_.ItemCDS.Current().version) == -1) {
            items.Next();
        } else {
            items.Delete();
        }
    }
}

void UpdateRun::DownloadUpdates() {
    auto& items = installedDM_.ItemCDS;
    items.First();
    if (items.Eof()) {
        ui_.ShowMessage(MessageType::Information, "Sve datoteke su ažurne.");
        return;
    }
    ui_.SetStatus("Preuzimanje datoteka...");
    std::vector<std::string> notUpdated;
    ui_.SetProgressMax(static_cast<int>(items.RecordCount()));
    ui_.SetProgressPosition(0);
    while (!items.Eof()) {
        const ItemRow installed = items.Current();
        // The version check kept only items that the server lists.
        if (serverDM_.ItemCDS.Locate(installed.name)) {
            const ItemRow& server = serverDM_.ItemCDS.Current();
            if (!DownloadFile(server.downloadpath, server.prompt, server.installpath,
                              installed.installpath)) {
                notUpdated.emplace_back(server.name);
            }
            DownloadAddFiles(notUpdated);
        }
        items.Next();
        ui_.StepProgress();
        ui_.ProcessPendingEvents();
    }
    notUpdated_ = notUpdated;
    if (notUpdated.empty()) {
        ui_.ShowMessage(MessageType::Information, "Datoteke su ažurirane.");
        return;
    }
    std::string text = "Sledeće datoteke nisu ažurirane:\n\r";
    for (const std::string& name : notUpdated) {
        text += name + "\r\n";
    }
    ui_.ShowMessage(MessageType::Warning, text);
}

void UpdateRun::DownloadAddFiles(std::vector<std::string>& notUpdated) {
    const std::string_view originPath = installedDM_.ItemCDS.Current().installpath;
    auto& addFiles = serverDM_.AddfilesCDS;
    for (addFiles.First(); !addFiles.Eof(); addFiles.Next()) {
        const AddFileRow file = addFiles.Current();
        if (!DownloadFile(file.downloadpath, file.prompt, file.installpath, originPath)) {
            notUpdated.push_back(FileNamePart(file.installpath));
        }
    }
}

bool UpdateRun::DownloadFile(std::string_view downloadPath, std::string_view prompt,
                             std::string_view installTemplate, std::string_view originPath) {
    if (!prompt.empty() && !ui_.AskYesNo(HtmlDecode(prompt))) {
        ui_.Repaint();
        return true;
    }
    const std::string name = DownloadVerifier::PublishedName(downloadPath);
    const std::string url(downloadPath);
    std::string data;
    std::string signature;
    if (!http_.HttpGetStream(url, data)) {
        Problem(name, "download failed");
        return false;
    }
    if (!http_.HttpGetText(DownloadVerifier::SignatureUrl(url), signature)) {
        Problem(name, "signature download failed");
        return false;
    }
    // Nothing is expanded or written before the download proved to be the published file.
    signing::Verification verification = verifier_.Verify(data, signature, name);
    if (!verification.ok) {
        Problem(name, verification.reason);
        return false;
    }
    std::string path = ExpandInstallPath(installTemplate, originPath, config_.appDir);
    std::string error;
    bool saved = ExtensionPart(downloadPath) == ".zlib" ? SaveDecompressed(data, path, &error)
                                                        : SaveRaw(data, path, &error);
    if (!saved) {
        Problem(name, error);
    }
    return saved;
}

void UpdateRun::RunDatabaseUpdater() {
    korvel::RunDatabaseUpdater(ui_, config_.appDir);
}

}  // namespace korvel
