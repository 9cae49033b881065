#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "client/HttpTransport.h"
#include "model/UpdaterDM.h"
#include "publisher/FtpClient.h"
#include "publisher/PublisherInterface.h"
#include "ui/UserInterface.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace korvel {

// The main window: the status line, the progress bar, the buttons and the two manifest stores that live as
// long as it. The runs reach the user through its UserInterface side.
class TMainForm : public QDialog, public PublisherInterface {
    Q_OBJECT

  public:
    // arguments: the command-line arguments after the program name (they decide publisher mode);
    // appDir: the program's directory, without a trailing separator.
    TMainForm(std::vector<std::string> arguments, std::string appDir, QWidget* parent = nullptr);
    ~TMainForm() override;

    // Publisher mode: exactly one argument, and that is exactly "a".
    static bool IsPublisherSwitch(const std::vector<std::string>& arguments);

    const std::vector<std::string>& arguments() const { return arguments_; }
    const std::string& appDir() const { return appDir_; }
    TUpdaterDM& installedStore() { return *InstalledDM; }
    TUpdaterDM& serverStore() { return *ServerDM; }

    // UserInterface
    void SetStatus(const std::string& text) override;
    void DisableButtons() override;
    void EnableButtons() override;
    void ShowProgress(bool visible) override;
    void SetProgressMax(int maximum) override;
    void SetProgressPosition(int position) override;
    void StepProgress() override;
    void ShowMessage(MessageType type, const std::string& text) override;
    bool AskYesNo(const std::string& text) override;
    void ProcessPendingEvents() override;
    void Repaint() override;
    void BeginBusy() override;
    void EndBusy() override;

    // PublisherInterface: the FTP options dialog and the signing-key password dialog.
    bool ShowFtpOptions(FtpSettings& settings) override;
    bool AskSigningKeyPassword(std::string& password) override;

    // The controls, owned by the window.
    QProgressBar* ProgressBar = nullptr;
    QPushButton* UpdateButton = nullptr;
    QLabel* StatusLabel = nullptr;
    QLabel* Image = nullptr;
    QLabel* NoteLabel = nullptr;
    QLabel* InfoLabel = nullptr;
    QPushButton* CloseButton = nullptr;
    QPushButton* UploadButton = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;

    // The HTTP client of the update runs; the proxy a run sets stays until the next run.
    HttpTransport IdHTTP{*this};

    // The publisher's FTP client; its connection outlives a run.
    FtpClient IdFTP;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void CreateControls();
    void FormCreate();
    void FormDestroy();

    void UpdateButtonClick();
    void CloseButtonClick();
    void UploadButtonClick();
    void Button1Click();
    void Button2Click();

    std::vector<std::string> arguments_;
    std::string appDir_;
    std::unique_ptr<TUpdaterDM> InstalledDM;
    std::unique_ptr<TUpdaterDM> ServerDM;
};

}  // namespace korvel
