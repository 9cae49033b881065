#include "publisher/PublishRun.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <future>
#include <stdexcept>

#include "codec/DataProc.h"
#include "model/AsciiCase.h"
#include "model/ModuleCatalogue.h"
#include "model/Paths.h"
#include "model/UpdateBaseUrl.h"
#include "platform/HostText.h"
#include "publisher/FtpSettings.h"
#include "publisher/PublishedSerial.h"
#include "publisher/ServerManifest.h"
#include "publisher/SigningKey.h"
#include "signing/Sha256.h"

namespace korvel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPublishingRootSuffix = "rivurure";
constexpr std::string_view kSignatureSuffix = ".minisig";

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(PathFromText(path), std::ios::binary);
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

Digest DigestOf(std::string_view bytes) {
    return {bytes.size(), signing::Sha256Hex(bytes)};
}

// A path below the publishing root, as the renames and removals name it from there.
std::string RootPath(const std::string& folder, std::string_view name) {
    return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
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

// Removes what the staging left on the server however UploadAll ends, an escaping error included.
template <typename Remove>
class StagingCleanup {
  public:
    explicit StagingCleanup(Remove remove) : remove_(std::move(remove)) {}
    ~StagingCleanup() { remove_(); }
    StagingCleanup(const StagingCleanup&) = delete;
    StagingCleanup& operator=(const StagingCleanup&) = delete;

  private:
    Remove remove_;
};

}  // namespace

PublishRun::PublishRun(PublisherInterface& ui, FtpClient& ftp, PublishConfig config)
    : ui_(ui), ftp_(ftp), config_(std::move(config)) {}

void PublishRun::Problem(const std::string& what, const std::string& reason) {
    problems_.push_back(what + ": " + reason);
}

std::string PublishRun::ManifestUrl() const {
    return config_.baseUrl + kManifestName;
}

bool PublishRun::PublishUpdate() {
    problems_.clear();
    // A base URL that names no folder would publish a manifest whose paths lead nowhere.
    CheckUpdateBaseUrl(config_.baseUrl);
    ButtonLock lock(ui_);
    FtpSettings settings = LoadFtpSettings(config_.settingsPath);
    if (!ui_.ShowFtpOptions(settings)) {
        return false;
    }
    // Nothing is connected before the key that signs every file is at hand.
    KeyScope keyScope(key_);
    SigningKeyLoad signingKey = LoadSigningKey(config_.settingsPath, ui_);
    if (signingKey.status != SigningKeyLoad::Loaded) {
        problems_.push_back(signingKey.reason);
        if (signingKey.status != SigningKeyLoad::Cancelled) {
            ui_.ShowMessage(MessageType::Error, kSigningKeyUnavailable);
        }
        return false;
    }
    key_ = signingKey.key;

    ProgressShown progress(ui_);
    if (!ftp_.ConnectFtp(settings)) {
        problems_.push_back("FTP " + ftp_.LastError());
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
    for (const auto& entry : WalkCatalogue(config_.appDir, platform::HostTextToUtf8)) {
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

    now_ = config_.clock ? config_.clock() : static_cast<std::int64_t>(std::time(nullptr));
    staged_.clear();
    stagedManifest_.reset();
    index_ = ReleaseIndex{};
    stagingFolders_.clear();

    std::vector<bool> notSent(localPaths_.size(), false);
    {
        StagingCleanup cleanup([this] { RemoveStagedFiles(); });
        // A file that exists here and did not arrive holds the release back; one that is missing here does
        // not, since the manifest gives it the version "0.0.0.0" and no update run asks for it.
        bool withheld = false;
        for (std::size_t i = 0; i < localPaths_.size(); ++i) {
            currentEntry_ = i;
            std::error_code ec;
            const bool existsHere = fs::is_regular_file(PathFromText(localPaths_[i]), ec);
            bool sent = false;
            if (!withheld) {
                sent = UploadFile(localPaths_[i], remoteUrls_[i]);
            } else {
                // The release is lost already: a later folder step that fails (the connection is gone)
                // only adds to the list instead of hiding it.
                try {
                    sent = UploadFile(localPaths_[i], remoteUrls_[i]);
                } catch (const std::exception& error) {
                    Problem(remoteUrls_[i].substr(std::min(config_.baseUrl.size(), remoteUrls_[i].size())),
                            ErrorText(error));
                }
            }
            if (!sent) {
                notSent[i] = true;
                withheld = withheld || existsHere;
            }
            ui_.StepProgress();
            ui_.ProcessPendingEvents();
        }
        withheld = withheld || !stagedManifest_ || !StageReleaseIndex();
        if (!withheld) {
            // Saved before anything is renamed: a serial that may have reached the server is never used
            // again.
            SavePublishedSerial(config_.settingsPath, index_.serial);
            withheld = !PutReleaseInPlace(notSent);
        }
        if (withheld) {
            const auto manifest = std::find(remoteUrls_.begin(), remoteUrls_.end(), ManifestUrl());
            if (manifest != remoteUrls_.end()) {
                notSent[static_cast<std::size_t>(manifest - remoteUrls_.begin())] = true;
            }
        }
    }

    bool allSent = std::none_of(notSent.begin(), notSent.end(), [](bool b) { return b; });
    if (allSent) {
        ui_.ShowMessage(MessageType::Information, "Datoteke su prenete.");
    } else {
        std::string text = "Sledeće datoteke nisu prenete:\n\r";
        for (std::size_t i = 0; i < localPaths_.size(); ++i) {
            if (notSent[i]) {
                text += localPaths_[i] + "\r\n";
            }
        }
        ui_.ShowMessage(MessageType::Warning, text);
    }
    ui_.SetStatus("");
    localPaths_.clear();
    remoteUrls_.clear();
    return allSent;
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

void PublishRun::StoreStaged(const std::string& remoteName, std::string_view payload) {
    if (!key_) {
        throw signing::SignatureError("no signing key");
    }
    // The signature names the file's own name, which it has once in place.
    std::string signature = signing::SignFile(*key_, payload, remoteName, now_);
    // Binary for every file, the manifest too: its signature and the index cover its exact bytes.
    ftp_.TransferType(FtpTransferType::Binary);
    PutChecked(payload, remoteName + std::string(kStagingSuffix));
    PutChecked(signature, remoteName + std::string(kSignatureSuffix) + std::string(kStagingSuffix));
}

void PublishRun::PutChecked(std::string_view bytes, const std::string& name) {
    ftp_.Put(bytes, name);
    // A server may confirm a store whose connection broke off; what it holds must be all that was sent.
    if (auto size = ftp_.Size(name); size && *size != bytes.size()) {
        throw FtpError(name + ": the server holds " + std::to_string(*size) + " of the " +
                       std::to_string(bytes.size()) + " bytes sent");
    }
}

bool PublishRun::UploadFile(const std::string& localPath, const std::string& remoteUrl) {
    std::error_code ec;
    if (!fs::is_regular_file(PathFromText(localPath), ec)) {
        Problem(localPath, "the file does not exist");
        return false;
    }
    BusyCursor busy(ui_);

    std::string relative(remoteUrl);
    if (auto at = relative.find(config_.baseUrl); !config_.baseUrl.empty() && at != std::string::npos) {
        relative.erase(at, config_.baseUrl.size());
    }
    const std::string shown = ReplaceAll(relative, "\\", "/");
    relative = ReplaceAll(relative, "/", "\\");
    auto lastSeparator = relative.rfind('\\');
    std::string dir = lastSeparator == std::string::npos ? std::string() : relative.substr(0, lastSeparator);

    if (!ClimbToPublishingRoot()) {
        Problem(shown, "no folder whose path ends in \"rivurure\" lies above the FTP folder");
        return false;
    }
    if (std::find(stagingFolders_.begin(), stagingFolders_.end(), dir) == stagingFolders_.end()) {
        stagingFolders_.push_back(dir);
    }
    if (!dir.empty()) {
        EnterFolder(dir);
    }

    try {
        const std::string remoteName = remoteUrl.substr(remoteUrl.rfind('/') + 1);
        const std::string local = ReadWholeFile(localPath);
        const bool compressed = ExtensionPart(remoteUrl) == ".zlib";
        // The digests for the index are worked out beside the compression and the transfer, on a second
        // core, so that the index costs the run next to no time. Each future is waited for before the bytes
        // it reads go, also when an error leaves this block.
        auto expandedDigest = std::async(std::launch::async, [&local] { return DigestOf(local); });
        const std::string payload = compressed ? CompressStream(local) : std::string();
        const std::string_view stored = compressed ? std::string_view(payload) : std::string_view(local);
        auto storedDigest = compressed ? std::async(std::launch::async, [stored] { return DigestOf(stored); })
                                       : std::future<Digest>();
        StoreStaged(remoteName, stored);
        const Digest expanded = expandedDigest.get();
        const Digest onServer = compressed ? storedDigest.get() : expanded;

        StagedFile file{currentEntry_, dir, remoteName};
        if (remoteUrl == ManifestUrl()) {
            index_.manifest = onServer;
            stagedManifest_ = file;
        } else {
            index_.files[remoteUrl] = {onServer, expanded};
            // The same download path twice (two modules of one name): the later store replaced the earlier.
            auto same = std::find_if(staged_.begin(), staged_.end(), [&file](const StagedFile& other) {
                return other.folder == file.folder && other.name == file.name;
            });
            if (same != staged_.end()) {
                *same = file;
            } else {
                staged_.push_back(file);
            }
        }
        return true;
    } catch (const std::exception& error) {
        Problem(shown, ErrorText(error));
        return false;
    }
}

bool PublishRun::StageReleaseIndex() {
    try {
        index_.serial = NextReleaseSerial(now_, LoadPublishedSerial(config_.settingsPath));
        index_.published = UtcTimestamp(now_);
        const std::string text = WriteReleaseIndex(index_);
        if (!ClimbToPublishingRoot()) {
            Problem(kReleaseIndexName, "no folder whose path ends in \"rivurure\" lies above the FTP folder");
            return false;
        }
        StoreStaged(kReleaseIndexName, text);
        return true;
    } catch (const std::exception& error) {
        Problem(kReleaseIndexName, ErrorText(error));
        return false;
    }
}

bool PublishRun::PutReleaseInPlace(std::vector<bool>& notSent) {
    // Each signature before its file, so that a file is never newer than what lies beside it for long; the
    // index after the files and the manifest last: until it is in place, update runs see the previous
    // release.
    struct Step {
        std::string folder;
        std::string name;
        std::string file;    // what a failure names: the file, also for its signature
        std::size_t staged;  // its place in staged_, or npos for the index and the manifest
    };
    constexpr std::size_t kNone = std::string::npos;
    std::vector<Step> steps;
    auto add = [&steps](const StagedFile& file, std::size_t staged) {
        const std::string shown = RootPath(file.folder, file.name);
        steps.push_back({file.folder, file.name + std::string(kSignatureSuffix), shown, staged});
        steps.push_back({file.folder, file.name, shown, staged});
    };
    for (std::size_t i = 0; i < staged_.size(); ++i) {
        add(staged_[i], i);
    }
    add(StagedFile{0, "", kReleaseIndexName}, kNone);
    add(*stagedManifest_, kNone);

    // Once renames have begun, giving up leaves files of two releases side by side until the next run; a
    // connection lost on the way is made again and the renames go on from where they stopped.
    constexpr int kReconnections = 2;
    int reconnections = 0;
    std::size_t done = 0;
    bool reconnected = false;
    while (true) {
        try {
            if (!ClimbToPublishingRoot()) {
                throw FtpError("no folder whose path ends in \"rivurure\" lies above the FTP folder");
            }
            for (; done < steps.size(); ++done) {
                const std::string path = RootPath(steps[done].folder, steps[done].name);
                // A rename whose answer was lost with the connection may have been made.
                if (reconnected && RenameWasMade(steps[done].folder, steps[done].name)) {
                    continue;
                }
                reconnected = false;
                ftp_.Rename(path + std::string(kStagingSuffix), path);
            }
            return true;
        } catch (const std::exception& error) {
            const std::string current = done < steps.size() ? steps[done].file : std::string("FTP");
            if (reconnections < kReconnections && ftp_.Reconnect()) {
                ++reconnections;
                reconnected = true;
                continue;
            }
            Problem(current, "cannot be put in place: " + ErrorText(error));
            const std::size_t from = done < steps.size() ? steps[done].staged : kNone;
            for (std::size_t i = from == kNone ? staged_.size() : from; i < staged_.size(); ++i) {
                notSent[staged_[i].entry] = true;
            }
            return false;
        }
    }
}

bool PublishRun::RenameWasMade(const std::string& folder, const std::string& name) {
    const std::vector<std::string> names = ftp_.List(folder);
    const auto has = [&names](const std::string& wanted) {
        return std::find(names.begin(), names.end(), wanted) != names.end();
    };
    return has(name) && !has(name + std::string(kStagingSuffix));
}

void PublishRun::RemoveStagedFiles() {
    // As far as the server lets it: a connection that is gone leaves the rest to the next run, which
    // overwrites or removes them.
    try {
        if (stagingFolders_.empty() || !ClimbToPublishingRoot()) {
            return;
        }
        if (std::find(stagingFolders_.begin(), stagingFolders_.end(), "") == stagingFolders_.end()) {
            stagingFolders_.push_back("");
        }
        for (const auto& folder : stagingFolders_) {
            std::vector<std::string> names;
            try {
                names = ftp_.List(folder);
            } catch (const std::exception&) {
                continue;
            }
            for (const auto& name : names) {
                if (name.ends_with(kStagingSuffix)) {
                    try {
                        ftp_.Delete(RootPath(folder, name));
                    } catch (const std::exception&) {
                        // Left for the next run.
                    }
                }
            }
        }
    } catch (const std::exception&) {
        // No connection left to clean up with.
    }
}

}  // namespace korvel
