/*
 * Builds the FTP options dialog by hand, with every control at a fixed pixel position, and runs it
 * modally to edit an FtpSettings in place. The constructor creates the controls, links labels to
 * their fields, sets the tab order and wires OK and Cancel to their handlers. ShowFtpOptions
 * copies the settings into the controls, centres the dialog and runs it. It copies the controls
 * back only when OK set Confirmed before closing the dialog.
 */
#include "app/FtpForm.h"
#include "app/PasswordStars.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <climits>

#include "app/QtText.h"

namespace korvel {

namespace {

// Client area in pixels, fixed so the dialog cannot be resized; all controls are placed at
// absolute coordinates inside it.
constexpr int kClientWidth = 457;
constexpr int kClientHeight = 200;

// Plain text format keeps the label text from being read as rich text; adjustSize sizes the label
// to its text, since only its position is given.
QLabel* NewLabel(QWidget* parent, const char* text, int left, int top) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setTextFormat(Qt::PlainText);
    label->move(left, top);
    label->adjustSize();
    return label;
}

// Every edit gets the same 121 by 21 size; only its position and object name differ.
QLineEdit* NewEdit(QWidget* parent, const char* name, int left, int top) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(left, top, 121, 21);
    return edit;
}

// All buttons share one row at top 160 and one size; only the left edge differs.
QPushButton* NewButton(QWidget* parent, const char* name, const char* text, int left) {
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(left, 160, 75, 25);
    return button;
}

}  // namespace

TFtpForm::TFtpForm(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("FTP Opcije"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(kClientWidth, kClientHeight);
    setSizeGripEnabled(false);

    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPixelSize(11);
    setFont(tahoma);

    Label1 = NewLabel(this, "Host:", 16, 20);
    Label2 = NewLabel(this, "Korisničko ime:", 168, 20);
    Label3 = NewLabel(this, "Lozinka:", 320, 20);
    Label4 = NewLabel(this, "Direktorijum:", 16, 76);
    Label5 = NewLabel(this, "Port:", 168, 76);

    HostEdit = NewEdit(this, "HostEdit", 16, 36);
    UsernameEdit = NewEdit(this, "UsernameEdit", 168, 36);
    PasswordEdit = NewEdit(this, "PasswordEdit", 320, 36);
    // The password is shown as stars rather than as typed text.
    ShowPasswordAsStars(*PasswordEdit);
    DirectoryEdit = NewEdit(this, "DirectoryEdit", 16, 92);

    PortSE = new QSpinBox(this);
    PortSE->setObjectName(QStringLiteral("PortSE"));
    PortSE->setGeometry(168, 92, 49, 22);
    // No range is enforced: any number is passed on as it was typed.
    PortSE->setRange(INT_MIN, INT_MAX);

    PassiveCB = new QCheckBox(QString::fromUtf8("Pasivni režim"), this);
    PassiveCB->setObjectName(QStringLiteral("PassiveCB"));
    PassiveCB->setGeometry(320, 96, 97, 17);

    TlsCB = new QCheckBox(QString::fromUtf8("Šifrovana veza (FTPS)"), this);
    TlsCB->setObjectName(QStringLiteral("TlsCB"));
    TlsCB->setGeometry(320, 120, 135, 17);

    OKButton = NewButton(this, "OKButton", "U redu", 288);
    // As the default button, OK is triggered by Enter in any field.
    OKButton->setDefault(true);
    CancelButton = NewButton(this, "CancelButton", "Otkaži", 368);

    // Buddies let each label's mnemonic move focus to the control it names.
    Label1->setBuddy(HostEdit);
    Label2->setBuddy(UsernameEdit);
    Label3->setBuddy(PasswordEdit);
    Label4->setBuddy(DirectoryEdit);
    Label5->setBuddy(PortSE);

    // Tab order follows the layout, row by row from left to right, and ends at the two buttons.
    setTabOrder(HostEdit, UsernameEdit);
    setTabOrder(UsernameEdit, PasswordEdit);
    setTabOrder(PasswordEdit, DirectoryEdit);
    setTabOrder(DirectoryEdit, PortSE);
    setTabOrder(PortSE, PassiveCB);
    setTabOrder(PassiveCB, TlsCB);
    setTabOrder(TlsCB, OKButton);
    setTabOrder(OKButton, CancelButton);
    HostEdit->setFocus();

    connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(); });
    // Runs last, after every widget exists, and starts the dialog unconfirmed.
    FormCreate();
}

void TFtpForm::FormCreate() {
    Confirmed = false;
}

void TFtpForm::OKButtonClick() {
    Confirmed = true;
    // Confirmed must be set before close, because closing ends the modal exec in ShowFtpOptions,
    // which then reads it.
    close();
}

void TFtpForm::CancelButtonClick() {
    // Leaves Confirmed false, so the caller keeps its settings unchanged.
    close();
}

bool ShowFtpOptions(QWidget* parent, FtpSettings& settings) {
    // A new dialog each time, gone once its values are taken.
    TFtpForm form(parent);
    form.HostEdit->setText(ToQString(settings.host));
    form.UsernameEdit->setText(ToQString(settings.user));
    form.PasswordEdit->setText(ToQString(settings.pass));
    form.DirectoryEdit->setText(ToQString(settings.dir));
    form.PassiveCB->setChecked(settings.passive);
    form.TlsCB->setChecked(settings.tls);
    form.PortSE->setValue(settings.port);

    // Centres the whole frame, title bar included, in the screen's available area; when there is
    // no screen, the dialog keeps its default position.
    if (QScreen* screen = form.screen()) {
        QRect frame = form.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        form.move(frame.topLeft());
    }
    form.exec();
    // Any way of closing other than OK returns here, before any settings field is written.
    if (!form.Confirmed) {
        return false;
    }
    settings.host = ToStdString(form.HostEdit->text());
    settings.user = ToStdString(form.UsernameEdit->text());
    settings.pass = ToStdString(form.PasswordEdit->text());
    settings.dir = ToStdString(form.DirectoryEdit->text());
    settings.passive = form.PassiveCB->isChecked();
    settings.tls = form.TlsCB->isChecked();
    // The port is taken exactly as the spin box holds it, because the box enforces no range.
    settings.port = form.PortSE->value();
    return true;
}

}  // namespace korvel
