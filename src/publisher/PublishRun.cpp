#include "publisher/PublishRun.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <stdexcept>

#include "codec/DataProc.h"
#include "model/AsciiCase.h"
#include "model/ModuleCatalogue.h"
#include "model/Paths.h"
#include "model/UpdateBaseUrl.h"
#include "publisher/FtpSettings.h"
#include "publisher/ServerManifest.h"
#include "publisher/SigningKey.h"

namespace korvel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPublishingRootSuffix = "rivurure";

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    std::string bytes;
    in.seekg(0, std::ios::end);
    auto size = in.tellg();
    if (size < 0) {
        throw std::runtime_error("cannot read " + path);
    }
    bytes.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.gcount() != static_cast<std::streamsize>(bytes.size())) {
        throw std::runtime_error("cannot read " + path);
    }
    return bytes;
}

// Forgets the run's signing key however the run ends.
class KeyScope {
  public:
    explicit KeyScope(std::optional<signing::SecretKey>& key) : key_(key) {}
    ~KeyScope() { key_.reset(); }
    KeyScope(const KeyScope&) = delete;
    KeyScope& operator=(const KeyScope&) = delete;

  private:
    std::optional<signing::SecretKey>& key_;
};

}  // namespace

PublishRun::PublishRun(PublisherInterface& ui, FtpClient& ftp, PublishConfig config)
    : ui_(ui), ftp_(ftp), config_(std::move(config)) {}

bool PublishRun::PublishUpdate() {
    ButtonLock lock(ui_);
    FtpSettings settings = LoadFtpSettings(config_.settingsPath);
    if (!ui_.ShowFtpOptions(settings)) {
        return false;
    }
    // Nothing is connected before the key that signs every file is at hand.
    KeyScope keyScope(key_);
    SigningKeyLoad signingKey = LoadSigningKey(config_.settingsPath, ui_);
    if (signingKey.status == SigningKeyLoad::Cancelled) {
        return false;
    }
    if (signingKey.status != SigningKeyLoad::Loaded) {
        ui_.ShowMessage(MessageType::Error, kSigningKeyUnavailable);
        return false;
    }
    key_ = signingKey.key;

    ProgressShown progress(ui_);
    if (!ftp_.ConnectFtp(settings)) {
        return false;
    }
    // Edited settings are kept only once they have proved to connect.
    SaveFtpSettings(config_.settingsPath, settings);
    WriteServerManifest(config_.appDir, config_.baseUrl);
    ui_.SetProgressPosition(0);
    ui_.SetStatus("");
    return UploadAll();
}

void PublishRun::AddUploadEntry(const std::string& folder, const std::string& localPath, bool compressed) {
    localPaths_.push_back(localPath);
    std::string relative = folder + FileNamePart(localPath);
    if (compressed) {
        relative += ".zlib";
    }
    remoteUrls_.push_back(config_.baseUrl + relative);
}

void PublishRun::BuildUploadList() {
    localPaths_.clear();
    remoteUrls_.clear();
    for (const auto& entry : WalkCatalogue(config_.appDir)) {
        AddUploadEntry(entry.itemType + "/", entry.localPath, true);
        for (const auto& addFile : entry.addFiles) {
            AddUploadEntry("addfiles/", addFile.localPath, true);
        }
    }
    AddUploadEntry("", AppPath(config_.appDir, kManifestName), false);
}

bool PublishRun::UploadAll() {
    BuildUploadList();
    ui_.SetStatus("Prenošenje datoteka...");
    ui_.SetProgressMax(static_cast<int>(localPaths_.size()));
    ui_.SetProgressPosition(0);

    std::vector<std::string> failed;
    for (std::size_t i = 0; i < localPaths_.size(); ++i) {
        if (!UploadFile(localPaths_[i], remoteUrls_[i])) {
            failed.push_back(localPaths_[i]);
        }
        ui_.StepProgress();
        ui_.ProcessPendingEvents();
    }

    if (failed.empty()) {
        ui_.ShowMessage(MessageType::Information, "Datoteke su prenete.");
    } else {
        std::string text = "Sledeće datoteke nisu prenete:\n\r";
        for (const auto& path : failed) {
            text += path + "\r\n";
        }
        ui_.ShowMessage(MessageType::Warning, text);
    }
    ui_.SetStatus("");
    localPaths_.clear();
    remoteUrls_.clear();
    return failed.empty();
}

bool PublishRun::ClimbToPublishingRoot() {
    std::string current = ftp_.RetrieveCurrentDir();
    while (!current.ends_with(kPublishingRootSuffix)) {
        ftp_.ChangeDirUp();
        std::string parent = ftp_.RetrieveCurrentDir();
        if (parent == current) {
            // The server's root, and no publishing root on the way.
            return false;
        }
        current = std::move(parent);
    }
    return true;
}

void PublishRun::EnterFolder(const std::string& dir) {
    auto names = ftp_.List();
    bool exists = std::any_of(names.begin(), names.end(),
                              [&dir](const std::string& name) { return EqualsIgnoringAsciiCase(name, dir); });
    if (!exists) {
        ftp_.MakeDir(dir);
    }
    ftp_.ChangeDir(dir);
}

bool PublishRun::UploadFile(const std::string& localPath, const std::string& remoteUrl) {
    std::error_code ec;
    if (!fs::is_regular_file(localPath, ec)) {
        return false;
    }
    BusyCursor busy(ui_);

    std::string relative(remoteUrl);
    if (auto at = relative.find(config_.baseUrl); !config_.baseUrl.empty() && at != std::string::npos) {
        relative.erase(at, config_.baseUrl.size());
    }
    relative = ReplaceAll(relative, "/", "\\");
    auto lastSeparator = relative.rfind('\\');
    std::string dir = lastSeparator == std::string::npos ? std::string() : relative.substr(0, lastSeparator);

    if (!ClimbToPublishingRoot()) {
        return false;
    }
    if (!dir.empty()) {
        EnterFolder(dir);
    }

    try {
        std::string remoteName = remoteUrl.substr(remoteUrl.rfind('/') + 1);
        std::string payload = ReadWholeFile(localPath);
        if (ExtensionPart(remoteUrl) == ".zlib") {
            payload = CompressStream(payload);
        }
        if (!key_) {
            throw signing::SignatureError("no signing key");
        }
        std::string signature = signing::SignFile(*key_, payload, remoteName, std::time(nullptr));
        // Binary for every file, the manifest too: its signature covers its exact bytes.
        ftp_.TransferType(FtpTransferType::Binary);
        ftp_.Put(payload, remoteName);
        ftp_.Put(signature, remoteName + ".minisig");
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace korvel
