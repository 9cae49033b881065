#include "app/MainForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <utility>

#include "app/AppIcon.h"
#include "app/FtpForm.h"
#include "app/GuardedCall.h"
#include "app/KeyPasswordDialog.h"
#include "app/MessageDialogs.h"
#include "app/QtText.h"
#include "client/DatabaseUpdater.h"
#include "client/UpdateRun.h"
#include "model/Paths.h"
#include "model/UpdateBaseUrl.h"
#include "publisher/PublishRun.h"
#include "publisher/ServerManifest.h"

namespace korvel {

namespace {

constexpr int kClientWidth = 498;
constexpr int kClientHeight = 211;
constexpr int kLabelHeight = 13;

// A label takes the width of its text (never less than its laid-out width) and never cuts it: where the face
// is wider or taller than the one the window was laid out for, the label grows.
void FitLabel(QLabel* label, int minWidth) {
    label->adjustSize();
    label->resize(std::max(label->width(), minWidth), std::max(label->height(), kLabelHeight));
}

QLabel* NewLabel(QWidget* parent, int left, int top, bool bold) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setMargin(0);
    if (bold) {
        QFont font = parent->font();
        font.setBold(true);
        label->setFont(font);
    }
    label->move(left, top);
    return label;
}

QPushButton* NewButton(QWidget* parent, const char* text, QRect geometry) {
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setGeometry(geometry);
    button->setAutoDefault(true);
    return button;
}

}  // namespace

TMainForm::TMainForm(std::vector<std::string> arguments, std::string appDir, QWidget* parent)
    : QDialog(parent), arguments_(std::move(arguments)), appDir_(std::move(appDir)) {
    setWindowTitle(QStringLiteral("Korvel Arbis Updater"));
    // A fixed dialog frame: a close box, no minimise or maximise box, not resizable.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(kClientWidth, kClientHeight);
    setSizeGripEnabled(false);

    QPalette colours = palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::Button));
    setPalette(colours);
    setAutoFillBackground(true);

    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPixelSize(11);
    tahoma.setWeight(QFont::Normal);
    setFont(tahoma);

    setWindowIcon(ApplicationIcon());
    CreateControls();
    FormCreate();
}

TMainForm::~TMainForm() {
    FormDestroy();
}

bool TMainForm::IsPublisherSwitch(const std::vector<std::string>& arguments) {
    return arguments.size() == 1 && arguments.front() == "a";
}

void TMainForm::CreateControls() {
    StatusLabel = NewLabel(this, 8, 168, true);
    FitLabel(StatusLabel, 0);

    Image = new QLabel(this);
    Image->move(4, 60);
    Image->setPixmap(windowIcon().pixmap(QSize(32, 32)));
    Image->adjustSize();  // sizes itself to its picture

    NoteLabel = NewLabel(this, 8, 32, true);
    FitLabel(NoteLabel, 0);

    InfoLabel = NewLabel(this, 44, 64, false);
    InfoLabel->setText(QString::fromUtf8("Proverite internet konekciju i kliknite AŽURIRAJ dugme."));
    FitLabel(InfoLabel, 280);

    UpdateButton = NewButton(this, "Ažuriraj", QRect(44, 116, 141, 25));
    UpdateButton->setDefault(true);

    ProgressBar = new QProgressBar(this);
    ProgressBar->setGeometry(4, 188, 489, 17);
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    ProgressBar->setTextVisible(false);
    ProgressBar->hide();

    CloseButton = NewButton(this, "Zatvori", QRect(192, 116, 141, 25));

    UploadButton = NewButton(this, "Upload", QRect(44, 144, 141, 25));
    UploadButton->hide();

    Button1 = NewButton(this, "Execute", QRect(192, 144, 61, 25));
    Button1->hide();

    Button2 = NewButton(this, "Create XML", QRect(256, 144, 75, 25));
    Button2->hide();

    setTabOrder(UpdateButton, ProgressBar);
    setTabOrder(ProgressBar, CloseButton);
    setTabOrder(CloseButton, UploadButton);
    setTabOrder(UploadButton, Button1);
    setTabOrder(Button1, Button2);
    UpdateButton->setFocus();

    ConnectGuarded(UpdateButton, this, [this] { UpdateButtonClick(); });
    ConnectGuarded(CloseButton, this, [this] { CloseButtonClick(); });
    ConnectGuarded(UploadButton, this, [this] { UploadButtonClick(); });
    ConnectGuarded(Button1, this, [this] { Button1Click(); });
    ConnectGuarded(Button2, this, [this] { Button2Click(); });
}

void TMainForm::FormCreate() {
    InstalledDM = std::make_unique<TUpdaterDM>();
    ServerDM = std::make_unique<TUpdaterDM>();

    NoteLabel->setText(
        QString::fromUtf8("Krajnje je neophodno da NE pokrećete program Korvel Arbis tokom ažuriranja!"));
    FitLabel(NoteLabel, 0);

    // Decided once, here; nothing shows or hides the upload button afterwards.
    if (IsPublisherSwitch(arguments_)) {
        UploadButton->show();
    }
}

void TMainForm::FormDestroy() {
    InstalledDM.reset();
    ServerDM.reset();
}

void TMainForm::UpdateButtonClick() {
    if (HostProductRunning(*this)) {
        return;
    }
    UpdateConfig config = DefaultUpdateConfig();
    config.appDir = appDir_;
    UpdateRun run(*this, *InstalledDM, *ServerDM, IdHTTP, std::move(config));
    run.RunUpdate();
}

void TMainForm::CloseButtonClick() {
    close();
}

void TMainForm::UploadButtonClick() {
    // The settings file carries the window program's name; the command line shares it.
    PublishConfig config{appDir_, DefaultUpdateBaseUrl(),
                         PathFromText(AppPath(appDir_, "KorvelUpdater.ini"))};
    PublishRun run(*this, IdFTP, std::move(config));
    run.PublishUpdate();
}

void TMainForm::Button1Click() {
    RunDatabaseUpdater(*this, appDir_);
}

void TMainForm::Button2Click() {
    WriteServerManifest(appDir_, DefaultUpdateBaseUrl());
}

void TMainForm::keyPressEvent(QKeyEvent* event) {
    const auto modifiers = event->modifiers();
    const bool plain =
        modifiers == Qt::NoModifier || (modifiers == Qt::KeypadModifier && event->key() == Qt::Key_Enter);
    if (plain && event->key() == Qt::Key_Escape) {
        // Escape presses the close button, and only while it is enabled: a run cannot be left this way.
        if (CloseButton->isEnabled()) {
            CloseButton->click();
        }
        event->accept();
        return;
    }
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // A focused button takes Enter itself; with the focus anywhere else it presses the default button.
        if (UpdateButton->isEnabled() && UpdateButton->isVisible()) {
            UpdateButton->click();
        }
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // While a run has locked the buttons the close box does nothing, as Escape and the close button do
    // nothing: the window would go while the run went on unseen, answering every later question with No.
    if (!CloseButton->isEnabled()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TMainForm::SetStatus(const std::string& text) {
    const QRect before = StatusLabel->geometry();
    StatusLabel->setText(ToQString(text));
    FitLabel(StatusLabel, 0);
    // Painted now, not when the event loop comes round: a run keeps it busy. The window's area under the
    // old text is painted as well, so that a shorter text leaves nothing of a longer one behind.
    repaint(before.united(StatusLabel->geometry()));
}

void TMainForm::DisableButtons() {
    // The focus goes to the window itself rather than on to the next button (the upload button in publisher
    // mode), where Enter could start another run while this one goes on.
    QWidget* focused = focusWidget();
    if (focused == UpdateButton || focused == CloseButton) {
        setFocus();
    }
    UpdateButton->setEnabled(false);
    CloseButton->setEnabled(false);
}

void TMainForm::EnableButtons() {
    UpdateButton->setEnabled(true);
    CloseButton->setEnabled(true);
}

void TMainForm::ShowProgress(bool visible) {
    ProgressBar->setVisible(visible);
    // Painted now, as the status line is: the run keeps the event loop busy until its first item is done.
    repaint(ProgressBar->geometry());
}

void TMainForm::SetProgressMax(int maximum) {
    ProgressBar->setMaximum(maximum);
    ProgressBar->repaint();
}

void TMainForm::SetProgressPosition(int position) {
    ProgressBar->setValue(position);
}

void TMainForm::StepProgress() {
    ProgressBar->setValue(ProgressBar->value() + 1);
}

void TMainForm::ShowMessage(MessageType type, const std::string& text) {
    MessageDialogs::ShowMessage(this, type, text);
}

bool TMainForm::AskYesNo(const std::string& text) {
    return MessageDialogs::AskYesNo(this, text);
}

bool TMainForm::ShowFtpOptions(FtpSettings& settings) {
    return korvel::ShowFtpOptions(this, settings);
}

bool TMainForm::AskSigningKeyPassword(std::string& password) {
    return korvel::AskSigningKeyPassword(this, password);
}

void TMainForm::ProcessPendingEvents() {
    QCoreApplication::processEvents();
}

void TMainForm::Repaint() {
    repaint();
}

void TMainForm::BeginBusy() {
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void TMainForm::EndBusy() {
    QApplication::restoreOverrideCursor();
}

}  // namespace korvel
