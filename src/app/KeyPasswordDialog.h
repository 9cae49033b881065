#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace korvel {

// Asks for the password of an encrypted signing key, once per publisher run.
class TKeyPasswordDialog : public QDialog {
    Q_OBJECT

  public:
    explicit TKeyPasswordDialog(QWidget* parent = nullptr);

    QLabel* PasswordLabel = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
};

// True with the typed password; false when the user cancelled (password unchanged).
bool AskSigningKeyPassword(QWidget* parent, std::string& password);

}  // namespace korvel
