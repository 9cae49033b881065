#pragma once

#include <string>
#include <vector>

#include "client/DownloadVerifier.h"
#include "client/HttpTransport.h"
#include "model/UpdaterDM.h"
#include "ui/UserInterface.h"

namespace korvel {

// What an update run works on.
struct UpdateConfig {
    std::string appDir;           // the installation, "{app}"; normally the program's folder
    std::string baseUrl;          // the update base URL, ending in "/"
    TrustedKeySource trustedKey;  // the key that every download must be signed with
};

// The program's folder, DefaultUpdateBaseUrl() and DefaultTrustedKeySource().
UpdateConfig DefaultUpdateConfig();

// The host-window check of the update button: when the host product's main window is open, shows the error
// that it must be closed first and answers true; the run must then not start.
bool HostProductRunning(UserInterface& ui);

// One update run: the installed state and the signed server manifest are loaded into the two stores, the
// installed items that the server offers in a newer version are downloaded, verified and installed with
// their add-files, and the database updater runs when its package was among them.
class UpdateRun {
  public:
    UpdateRun(UserInterface& ui, TUpdaterDM& installed, TUpdaterDM& server, HttpTransport& http,
              UpdateConfig config);

    // The whole run. The window is locked meanwhile and idle again afterwards, also when an error (a
    // database-updater package that cannot be loaded) escapes to the caller.
    void RunUpdate();

    // Loads the installed state, then the server manifest after its signature was verified. False after the
    // error message of the failed step.
    bool FetchManifests();
    // Reduces the installed store to the items that the server lists in a newer version.
    void SelectOutdatedItems();
    // Downloads and installs the items left in the installed store and their add-files, then tells the
    // outcome.
    void DownloadUpdates();
    // The add-files of the server item under the cursor; each one that fails is appended to notUpdated.
    void DownloadAddFiles(std::vector<std::string>& notUpdated);
    // Asks (when there is a prompt), downloads, verifies, expands and saves one file. True when it was saved
    // or the user declined it.
    bool DownloadFile(std::string_view downloadPath, std::string_view prompt,
                      std::string_view installTemplate, std::string_view originPath);
    void RunDatabaseUpdater();

    // Why files or the manifest were refused in this run ("<name>: <reason>"), for a front end that can
    // show more than the window's fixed messages.
    const std::vector<std::string>& Problems() const { return problems_; }
    // The files that the last download pass did not update, as its closing warning names them.
    const std::vector<std::string>& NotUpdated() const { return notUpdated_; }

  private:
    void Problem(const std::string& what, const std::string& reason);

    UserInterface& ui_;
    TUpdaterDM& installedDM_;
    TUpdaterDM& serverDM_;
    HttpTransport& http_;
    UpdateConfig config_;
    DownloadVerifier verifier_;
    std::vector<std::string> problems_;
    std::vector<std::string> notUpdated_;
};

}  // namespace korvel
