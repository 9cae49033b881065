#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "client/DownloadVerifier.h"
#include "client/HttpTransport.h"
#include "client/InstallTransaction.h"
#include "model/ReleaseIndex.h"
#include "model/UpdaterDM.h"
#include "ui/UserInterface.h"

namespace korvel {

// What an update run works on.
struct UpdateConfig {
    std::string appDir;           // the installation, "{app}"; normally the program's folder
    std::string baseUrl;          // the update base URL, ending in "/"
    TrustedKeySource trustedKey;  // the key that the manifest and the release index must be signed with
};

// The program's folder, DefaultUpdateBaseUrl() and DefaultTrustedKeySource().
UpdateConfig DefaultUpdateConfig();

// The host-window check of the update button: when the host product's main window is open, shows the error
// that it must be closed first and answers true; the run must then not start.
bool HostProductRunning(UserInterface& ui);

// Limits on what is read before its signature is checked.
inline constexpr std::size_t kMaxManifestSize = std::size_t{64} << 20;
inline constexpr std::size_t kMaxReleaseIndexSize = std::size_t{64} << 20;

// The reason given for a release index older than one this installation has accepted.
inline constexpr std::string_view kOlderRelease = "older release than one already installed";

// What a front end's AskYesNo throws when it has nobody to put the question to (no terminal, no option that
// answers it): the file is then not updated, with what() as the reason, instead of passing for declined.
class QuestionNotAsked : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One update run: the installed state, the signed release index and the signed server manifest are loaded,
// the installed items that the server offers in a newer version are downloaded, checked against the index
// and installed with their add-files, and the database updater runs when its package was among them. Only one
// run at a time works on an installation; a run first completes what an interrupted one left half-done.
class UpdateRun {
  public:
    UpdateRun(UserInterface& ui, TUpdaterDM& installed, TUpdaterDM& server, HttpTransport& http,
              UpdateConfig config);

    // The whole run. The window is locked meanwhile and idle again afterwards, also when an error (a
    // database-updater package that cannot be loaded, a settings file that cannot be written) escapes to the
    // caller. When another run holds the installation, shows "Ažuriranje je već u toku." and does nothing.
    void RunUpdate();

    // Loads the installed state, then the release index and the server manifest after their signatures were
    // verified, the index was found no older than the last one accepted here and the manifest to be the one
    // it lists. False after the error message of the failed step. Changes no file.
    bool FetchManifests();
    // Reduces the installed store to the items that the server lists in a newer version.
    void SelectOutdatedItems();
    // Downloads and installs the items left in the installed store and their add-files, then tells the
    // outcome. An item and its add-files are installed together (InstallTransaction).
    void DownloadUpdates();
    // The add-files of the server item under the cursor, staged into group; each one that fails is appended
    // to notUpdated.
    void DownloadAddFiles(std::vector<std::string>& notUpdated, InstallTransaction& group);

    enum class FileRole { Item, AddFile };
    // Checks that the release index lists the file and where it goes, asks (when there is a prompt),
    // downloads, checks against the index, expands and stages one file into group, to be listed as label if
    // it fails. True when it was staged or the user declined it.
    bool DownloadFile(std::string_view downloadPath, std::string_view prompt,
                      std::string_view installTemplate, std::string_view originPath,
                      InstallTransaction& group, FileRole role, const std::string& label);
    void RunDatabaseUpdater();

    // Why files, the manifest or the index were refused in this run ("<name>: <reason>", control characters
    // escaped), for a front end that can show more than the window's fixed messages.
    const std::vector<std::string>& Problems() const { return problems_; }
    // The files that the last download pass did not update, as its closing warning names them.
    const std::vector<std::string>& NotUpdated() const { return notUpdated_; }
    // The release index of the last FetchManifests that succeeded.
    const ReleaseIndex& Index() const { return index_; }

  private:
    void Problem(std::string_view what, std::string_view reason);
    bool Refuse(std::string_view what, std::string_view reason);
    void RecoverInstallation();
    void RemoveLeftovers();
    bool KeepsNewerDatabaseUpdater(const ItemRow& installed, const ItemRow& server);
    std::vector<std::filesystem::path> UpdaterFiles() const;

    UserInterface& ui_;
    TUpdaterDM& installedDM_;
    TUpdaterDM& serverDM_;
    HttpTransport& http_;
    UpdateConfig config_;
    DownloadVerifier verifier_;
    ReleaseIndex index_;
    std::vector<std::string> problems_;
    std::vector<std::string> notUpdated_;
};

}  // namespace korvel
