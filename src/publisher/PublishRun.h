#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/ReleaseIndex.h"
#include "publisher/FtpClient.h"
#include "publisher/PublisherInterface.h"
#include "signing/Minisign.h"

namespace korvel {

struct PublishConfig {
    std::string appDir;                  // the publisher's installation: the program's folder
    std::string baseUrl;                 // the update base URL, "http://<host>/rivurure/"
    std::filesystem::path settingsPath;  // the program's settings file, KorvelUpdater.ini beside it
    // Seconds since 1970 (UTC) for the release serial and the signatures; the system clock when empty.
    std::function<std::int64_t()> clock = {};
};

// What every file and signature is stored under until the whole release has arrived: the user's download
// paths never end in it, so no update run can fetch a file that is still on its way.
inline constexpr std::string_view kStagingSuffix = ".korvel-tmp";

// The publisher's run: confirm the FTP settings, connect, write the server manifest, then compress, sign and
// store every catalogue file, the manifest and the release index under staging names, and only when all of
// them arrived rename them into place, each signature before its file, the index and then the manifest last.
// When any of them did not arrive nothing is renamed and the staged files are removed: the server keeps the
// previous release whole. Errors of the folder steps and of writing the settings or the manifest leave the
// run as exceptions; the guards bring the window back to idle.
class PublishRun {
  public:
    PublishRun(PublisherInterface& ui, FtpClient& ftp, PublishConfig config);

    // The whole run; true when every file and its signature arrived and the release is in place.
    bool PublishUpdate();

    // Stages every entry of the upload list, puts the release in place when nothing held it back, and
    // reports the outcome; needs a connected client and the signing key. True when nothing failed.
    bool UploadAll();

    // Appends one entry: folder is a server folder with its trailing "/", or empty for the publishing root.
    void AddUploadEntry(const std::string& folder, const std::string& localPath, bool compressed);

    // Stores one file and then "<remote name>.minisig", both under their staging names, in the file's server
    // folder, and notes them for the release index and the renames. False when the file does not exist, the
    // publishing root is not on the current path, or reading, compressing or storing failed.
    bool UploadFile(const std::string& localPath, const std::string& remoteUrl);

    // The key that signs what UploadAll and UploadFile send; PublishUpdate loads its own.
    void SetSigningKey(const signing::SecretKey& key) { key_ = key; }

    // Why the run or a file failed ("<what>: <reason>", with the server's reply where there was one), for a
    // front end that can show more than the window's fixed messages.
    const std::vector<std::string>& Problems() const { return problems_; }

  private:
    // One file stored under its staging name, with its signature.
    struct StagedFile {
        std::size_t entry;   // its place in the upload list
        std::string folder;  // below the publishing root, empty for the root itself
        std::string name;    // the name it gets once in place
    };

    void BuildUploadList();
    bool ClimbToPublishingRoot();
    void EnterFolder(const std::string& dir);
    void StoreStaged(const std::string& remoteName, std::string_view payload);
    void PutChecked(std::string_view bytes, const std::string& name);
    bool StageReleaseIndex();
    bool PutReleaseInPlace(std::vector<bool>& notSent);
    bool RenameWasMade(const std::string& folder, const std::string& name);
    void RemoveStagedFiles();
    void Problem(const std::string& what, const std::string& reason);
    std::string ManifestUrl() const;

    PublisherInterface& ui_;
    FtpClient& ftp_;
    PublishConfig config_;
    std::optional<signing::SecretKey> key_;
    std::vector<std::string> localPaths_;
    std::vector<std::string> remoteUrls_;
    std::vector<std::string> problems_;

    // The release being staged by UploadAll.
    std::int64_t now_ = 0;
    std::size_t currentEntry_ = 0;
    std::vector<StagedFile> staged_;
    std::optional<StagedFile> stagedManifest_;
    ReleaseIndex index_;
    std::vector<std::string> stagingFolders_;
};

inline constexpr const char* kSigningKeyUnavailable = "Ključ za potpisivanje nije dostupan.";

}  // namespace korvel
