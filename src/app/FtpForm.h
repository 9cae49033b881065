#pragma once

#include <QDialog>

#include "publisher/PublisherInterface.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace korvel {

// The FTP options dialog, in which the publisher checks and edits the settings before every run. Only the
// OK button confirms it; Cancel, Escape and the close box leave Confirmed false.
class TFtpForm : public QDialog {
    Q_OBJECT

  public:
    explicit TFtpForm(QWidget* parent = nullptr);

    bool Confirmed = false;

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLineEdit* HostEdit = nullptr;
    QLineEdit* UsernameEdit = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    QLineEdit* DirectoryEdit = nullptr;
    QSpinBox* PortSE = nullptr;
    QCheckBox* PassiveCB = nullptr;
    QCheckBox* TlsCB = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;

  private:
    void FormCreate();
    void OKButtonClick();
    void CancelButtonClick();
};

// Shows the dialog filled with settings; true with the dialog's values in settings when the user confirmed
// with OK, false (settings unchanged) otherwise.
bool ShowFtpOptions(QWidget* parent, FtpSettings& settings);

}  // namespace korvel
