/*
 * Builds a small fixed-size dialog with one masked password field and OK and Cancel buttons, and
 * shows it through AskSigningKeyPassword. The constructor places every control at fixed pixel
 * positions for an 11-pixel Tahoma face. OK accepts the dialog and Cancel rejects it.
 * AskSigningKeyPassword runs the dialog modally and writes the caller's string only when the
 * dialog was accepted, converting the typed text to UTF-8.
 */
#include "app/KeyPasswordDialog.h"
#include "app/PasswordStars.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/QtText.h"

namespace korvel {

TKeyPasswordDialog::TKeyPasswordDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromUtf8("Ključ za potpisivanje"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(300, 96);

    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPixelSize(11);
    setFont(tahoma);

    PasswordLabel = new QLabel(QString::fromUtf8("Lozinka ključa:"), this);
    // Plain text, so the caption is never read as markup.
    PasswordLabel->setTextFormat(Qt::PlainText);
    PasswordLabel->move(16, 16);
    PasswordLabel->adjustSize();

    PasswordEdit = new QLineEdit(this);
    PasswordEdit->setObjectName(QStringLiteral("PasswordEdit"));
    ShowPasswordAsStars(*PasswordEdit);
    PasswordEdit->setGeometry(16, 32, 268, 21);
    PasswordLabel->setBuddy(PasswordEdit);

    OKButton = new QPushButton(QString::fromUtf8("U redu"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setGeometry(128, 62, 75, 25);
    // As the default button, OK is pressed by Enter while the focus is in the edit, so typing the
    // password and pressing Enter accepts.
    OKButton->setDefault(true);
    CancelButton = new QPushButton(QString::fromUtf8("Otkaži"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setGeometry(209, 62, 75, 25);

    setTabOrder(PasswordEdit, OKButton);
    setTabOrder(OKButton, CancelButton);
    // The focus starts in the edit, so typing goes straight into the password.
    PasswordEdit->setFocus();

    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

bool AskSigningKeyPassword(QWidget* parent, std::string& password) {
    TKeyPasswordDialog dialog(parent);
    // Cancel, the close box and Escape all end in a rejection, which leaves password exactly as it
    // was.
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    // The edit is read after exec returns, while the dialog still lives on the stack until the
    // function ends.
    password = ToStdString(dialog.PasswordEdit->text());
    return true;
}

}  // namespace korvel
