#include "client/UpdateRun.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "client/AcceptedSerial.h"
#include "client/DatabaseUpdater.h"
#include "client/InstallTarget.h"
#include "client/Installation.h"
#include "client/InstalledManifest.h"
#include "client/PrintableText.h"
#include "client/RunLock.h"
#include "client/UpdaterFiles.h"
#include "model/FileVersionInfo.h"
#include "model/HtmlEntities.h"
#include "model/ModuleCatalogue.h"
#include "model/Paths.h"
#include "model/UpdateBaseUrl.h"
#include "model/VersionCompare.h"
#include "platform/AtomicFile.h"
#include "platform/HostWindow.h"
#include "platform/ProgramDir.h"
#include "signing/Minisign.h"

namespace korvel {

namespace {

constexpr const char* kCannotProcess = "Nije moguće obraditi preuzetu datoteku.";
constexpr const char* kNoConnection = "Nije moguće ostvariti internet konekciju.";

std::string SignatureName(std::string_view name) {
    return std::string(name) + ".minisig";
}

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
      verifier_(config_.trustedKey) {
    // Install templates expand "{app}" to this folder; relative to the working folder only here, once.
    config_.appDir = PathText(std::filesystem::absolute(PathFromText(config_.appDir)).lexically_normal());
}

void UpdateRun::Problem(std::string_view what, std::string_view reason) {
    problems_.push_back(EscapeControlCharacters(std::string(what) + ": " + std::string(reason)));
}

bool UpdateRun::Refuse(std::string_view what, std::string_view reason) {
    Problem(what, reason);
    ui_.ShowMessage(MessageType::Error, kCannotProcess);
    return false;
}

std::vector<std::filesystem::path> UpdateRun::UpdaterFiles() const {
    return {PathFromText(platform::ProgramPath()), config_.trustedKey.keyFile};
}

void UpdateRun::RunUpdate() {
    problems_.clear();
    notUpdated_.clear();
    // Held until the run has ended, the database updater included.
    std::optional<RunLock> lock = RunLock::ForUpdate(ui_, config_.appDir);
    if (!lock) {
        return;
    }
    // The guards close the run in this order however it ends: progress 0, status cleared, bar hidden,
    // buttons enabled.
    ButtonLock buttons(ui_);
    ProgressShown progress(ui_);
    RecoverInstallation();
    http_.ApplySystemProxy();
    if (FetchManifests()) {
        // From now on an older release is refused here, whatever becomes of this run's downloads.
        if (index_.serial > ReadAcceptedSerial(config_.appDir)) {
            SaveAcceptedSerial(config_.appDir, index_.serial);
        }
        RemoveLeftovers();
        SelectOutdatedItems();
        DownloadUpdates();
        if (installedDM_.ItemCDS.Locate(kDatabaseUpdaterName)) {
            RunDatabaseUpdater();
        }
    }
}

void UpdateRun::RecoverInstallation() {
    Recovery recovery = RecoverInterruptedCommit(JournalFile(config_.appDir));
    for (const auto& problem : recovery.problems) {
        problems_.push_back(EscapeControlCharacters(problem));
    }
    RemoveLeftoverTemporaryFiles(PathFromText(config_.appDir));
}

void UpdateRun::RemoveLeftovers() {
    // The folders that this run may write into: those of every install path of the items installed here.
    std::set<std::filesystem::path> folders;
    auto add = [&](std::string_view installTemplate, std::string_view originPath) {
        try {
            folders.insert(PathFromText(ConfineInstallPath(
                                            ExpandInstallPath(installTemplate, originPath, config_.appDir),
                                            originPath, config_.appDir, UpdaterFiles()))
                               .parent_path());
        } catch (const InstallPathRefused&) {
            // Nothing is ever written there.
        }
    };
    for (const ItemRow& installed : installedDM_.ItemCDS.Rows()) {
        if (!serverDM_.ItemCDS.Locate(installed.name)) {
            continue;
        }
        add(serverDM_.ItemCDS.Current().installpath, installed.installpath);
        auto& addFiles = serverDM_.AddfilesCDS;
        for (addFiles.First(); !addFiles.Eof(); addFiles.Next()) {
            add(addFiles.Current().installpath, installed.installpath);
        }
    }
    for (const auto& folder : folders) {
        RemoveLeftoverTemporaryFiles(folder);
    }
}

bool UpdateRun::FetchManifests() {
    index_ = {};
    std::string xml = BuildInstalledManifest(ui_, config_.appDir);
    if (!installedDM_.LoadXml(xml)) {
        ui_.ShowMessage(MessageType::Error, kCannotProcess);
        return false;
    }
    ui_.SetStatus("Povezivanje sa internet serverom...");
    // A key file put beside the program counts from the next run on.
    verifier_ = DownloadVerifier(config_.trustedKey);

    // Each body is read up to its limit and no further; one that goes beyond is refused as it arrives.
    auto fetch = [&](const std::string& name, std::size_t limit, std::string& text) {
        if (http_.HttpGetText(config_.baseUrl + name, text, limit)) {
            return true;
        }
        Problem(name, http_.LastError());
        ui_.ShowMessage(MessageType::Error, http_.LastBodyTooLarge() ? kCannotProcess : kNoConnection);
        return false;
    };

    // The index first: it tells how large the manifest is.
    std::string indexText;
    std::string indexSignature;
    if (!fetch(kReleaseIndexName, kMaxReleaseIndexSize, indexText) ||
        !fetch(SignatureName(kReleaseIndexName), signing::kMaxSignatureFileSize, indexSignature)) {
        return false;
    }
    signing::Verification verification = verifier_.Verify(indexText, indexSignature, kReleaseIndexName);
    if (!verification.ok) {
        return Refuse(kReleaseIndexName, verification.reason);
    }
    ReleaseIndex index;
    try {
        index = ParseReleaseIndex(indexText);
    } catch (const ReleaseIndexError& e) {
        return Refuse(kReleaseIndexName, e.what());
    }
    if (index.serial < ReadAcceptedSerial(config_.appDir)) {
        return Refuse(kReleaseIndexName, kOlderRelease);
    }
    if (index.manifest.size > kMaxManifestSize) {
        return Refuse(kManifestName, "listed at " + std::to_string(index.manifest.size) + " bytes, beyond " +
                                         std::to_string(kMaxManifestSize));
    }

    std::string manifest;
    std::string signature;
    if (!fetch(kManifestName, static_cast<std::size_t>(index.manifest.size), manifest) ||
        !fetch(SignatureName(kManifestName), signing::kMaxSignatureFileSize, signature)) {
        return false;
    }
    verification = verifier_.Verify(manifest, signature, kManifestName);
    if (!verification.ok) {
        return Refuse(kManifestName, verification.reason);
    }
    if (std::string mismatch = DigestMismatch(manifest, index.manifest); !mismatch.empty()) {
        return Refuse(kManifestName, mismatch);
    }
    if (!serverDM_.LoadXml(manifest)) {
        ui_.ShowMessage(MessageType::Error, kCannotProcess);
        return false;
    }
    index_ = std::move(index);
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

bool UpdateRun::KeepsNewerDatabaseUpdater(const ItemRow& installed, const ItemRow& server) {
    // The package always reads "0.0.0.0" so that the database updater runs after every update; its real
    // version decides whether the published one may replace it.
    if (installed.name != kDatabaseUpdaterName) {
        return false;
    }
    const std::string real = GetFileVersionString(std::string(installed.installpath));
    if (CompareVersions(real, server.version) != 1) {
        return false;
    }
    Problem(installed.name, "the installed copy " + real + " is newer than the published " +
                                std::string(server.version) + " and stays");
    return true;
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
    // Folders whose single renames are made durable together, before the outcome is told.
    std::set<std::filesystem::path> renamedIn;
    // A group is committed only once the next one is staged, so that the disk writes it meanwhile; what it
    // did not install is listed in the order of the groups all the same. Also when an error escapes, what
    // was staged is committed, as it would have been before the next group began.
    struct Pending {
        std::unique_ptr<InstallTransaction> group;
        std::vector<std::string> notUpdated;
    };
    std::optional<Pending> pending;
    auto commitPending = [&] {
        if (!pending) {
            return;
        }
        notUpdated.insert(notUpdated.end(), pending->notUpdated.begin(), pending->notUpdated.end());
        for (const CommitFailure& failure : pending->group->Commit(&renamedIn)) {
            notUpdated.push_back(failure.label);
            Problem(failure.label, failure.reason);
        }
        pending.reset();
    };
    struct CommitOnError {
        std::optional<Pending>& pending;
        std::set<std::filesystem::path>& renamedIn;
        ~CommitOnError() {
            if (pending) {
                pending->group->Commit(&renamedIn);
            }
        }
    } commitOnError{pending, renamedIn};

    ui_.SetProgressMax(static_cast<int>(items.RecordCount()));
    ui_.SetProgressPosition(0);
    while (!items.Eof()) {
        const ItemRow installed = items.Current();
        // The version check kept only items that the server lists.
        if (serverDM_.ItemCDS.Locate(installed.name)) {
            const ItemRow& server = serverDM_.ItemCDS.Current();
            const std::string label = EscapeControlCharacters(server.name);
            Pending staged{std::make_unique<InstallTransaction>(JournalFile(config_.appDir)), {}};
            InstallTransaction& group = *staged.group;
            if (!KeepsNewerDatabaseUpdater(installed, server) &&
                !DownloadFile(server.downloadpath, server.prompt, server.installpath, installed.installpath,
                              group, FileRole::Item, label)) {
                staged.notUpdated.push_back(label);
            }
            const std::size_t listedBefore = staged.notUpdated.size();
            DownloadAddFiles(staged.notUpdated, group);
            // An item goes in only with all of its add-files, so that the next run fetches the group again
            // when one of them is missing.
            if (staged.notUpdated.size() != listedBefore && group.HasItem()) {
                staged.notUpdated.push_back(group.DiscardItem());
                Problem(label, kItemHeldBack);
            }
            commitPending();
            pending = std::move(staged);
        }
        items.Next();
        ui_.StepProgress();
        ui_.ProcessPendingEvents();
    }
    commitPending();
    for (const auto& folder : renamedIn) {
        try {
            platform::SyncFolder(folder);
        } catch (const std::exception& e) {
            // The files are in place; only their durability across a power loss is in doubt.
            Problem(PathText(folder), e.what());
        }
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

void UpdateRun::DownloadAddFiles(std::vector<std::string>& notUpdated, InstallTransaction& group) {
    const std::string_view originPath = installedDM_.ItemCDS.Current().installpath;
    auto& addFiles = serverDM_.AddfilesCDS;
    for (addFiles.First(); !addFiles.Eof(); addFiles.Next()) {
        const AddFileRow file = addFiles.Current();
        const std::string label = EscapeControlCharacters(FileNamePart(file.installpath));
        if (!DownloadFile(file.downloadpath, file.prompt, file.installpath, originPath, group,
                          FileRole::AddFile, label)) {
            notUpdated.push_back(label);
        }
    }
}

bool UpdateRun::DownloadFile(std::string_view downloadPath, std::string_view prompt,
                             std::string_view installTemplate, std::string_view originPath,
                             InstallTransaction& group, FileRole role, const std::string& label) {
    const std::string name = DownloadVerifier::PublishedName(downloadPath);
    // Nothing is asked for a file that could not be installed anyway.
    const IndexedFile* listed = index_.Find(downloadPath);
    if (listed == nullptr) {
        Problem(name, "not listed in the release index");
        return false;
    }
    const std::string expanded = ExpandInstallPath(installTemplate, originPath, config_.appDir);
    std::string target;
    try {
        target = ConfineInstallPath(expanded, originPath, config_.appDir, UpdaterFiles());
    } catch (const InstallPathRefused& e) {
        Problem(name, std::string(e.what()) + ": " + expanded);
        return false;
    }
    if (!prompt.empty()) {
        bool yes = false;
        try {
            yes = ui_.AskYesNo(HtmlDecode(prompt));
        } catch (const QuestionNotAsked& e) {
            Problem(name, e.what());
            return false;
        }
        if (!yes) {
            ui_.Repaint();
            return true;
        }
    }
    std::string data;
    if (!http_.HttpGetStream(std::string(downloadPath), data,
                             static_cast<std::size_t>(listed->stored.size))) {
        Problem(name, "download failed: " + http_.LastError());
        return false;
    }
    // Nothing is expanded or written before the download proved to be the file of this release.
    if (std::string mismatch = DigestMismatch(data, listed->stored); !mismatch.empty()) {
        Problem(name, mismatch);
        return false;
    }
    try {
        std::string bytes = ExpandedBytes(std::move(data), ExtensionPart(downloadPath) == ".zlib", *listed);
        // The content is checked while the disk writes the staged copy, which is dropped if it fails.
        auto check = [&] { CheckInstalledBytes(bytes, *listed); };
        if (role == FileRole::Item) {
            group.StageItem(target, bytes, label, check);
        } else {
            group.StageAddFile(target, bytes, label, check);
        }
    } catch (const std::exception& e) {
        Problem(name, e.what());
        return false;
    }
    return true;
}

void UpdateRun::RunDatabaseUpdater() {
    korvel::RunDatabaseUpdater(ui_, config_.appDir);
}

}  // namespace korvel
