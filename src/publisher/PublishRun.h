#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "publisher/FtpClient.h"
#include "publisher/PublisherInterface.h"
#include "signing/Minisign.h"

namespace korvel {

struct PublishConfig {
    std::string appDir;                  // the publisher's installation: the program's folder
    std::string baseUrl;                 // the update base URL, "http://<host>/rivurure/"
    std::filesystem::path settingsPath;  // the program's settings file, KorvelUpdater.ini beside it
};

// The publisher's run: confirm the FTP settings, connect, write the server manifest, then compress, sign and
// send every catalogue file and the manifest last, each followed by its signature. Errors of the folder
// steps and of writing the settings or the manifest leave the run as exceptions; the guards bring the
// window back to idle.
class PublishRun {
  public:
    PublishRun(PublisherInterface& ui, FtpClient& ftp, PublishConfig config);

    // The whole run; true when every file and its signature arrived.
    bool PublishUpdate();

    // Sends every entry of the upload list and reports the outcome; needs a connected client and the signing
    // key. True when nothing failed.
    bool UploadAll();

    // Appends one entry: folder is a server folder with its trailing "/", or empty for the publishing root.
    void AddUploadEntry(const std::string& folder, const std::string& localPath, bool compressed);

    // Sends one file and then "<remote name>.minisig" into the file's server folder. False when the file
    // does not exist, the publishing root is not on the current path, or reading, compressing or storing
    // failed.
    bool UploadFile(const std::string& localPath, const std::string& remoteUrl);

    // The key that signs what UploadAll and UploadFile send; PublishUpdate loads its own.
    void SetSigningKey(const signing::SecretKey& key) { key_ = key; }

  private:
    void BuildUploadList();
    bool ClimbToPublishingRoot();
    void EnterFolder(const std::string& dir);

    PublisherInterface& ui_;
    FtpClient& ftp_;
    PublishConfig config_;
    std::optional<signing::SecretKey> key_;
    std::vector<std::string> localPaths_;
    std::vector<std::string> remoteUrls_;
};

inline constexpr const char* kSigningKeyUnavailable = "Ključ za potpisivanje nije dostupan.";

}  // namespace korvel
