/*
 * Tests the FTP options dialog and the signing-key password dialog the way a user would drive
 * them, and then the main window's publish run that uses both. Each modal dialog is reached
 * through a zero-delay timer that fires once the dialog's own event loop is running, so every test
 * queues its action with WhenShown before it makes the call that opens the dialog. A confirmed
 * dialog must hand the typed values back to the caller, and every other way out must leave them
 * untouched. The publish fixture builds a temporary home with a minisign key pair, an app folder
 * of program files, a local FTP test server and a dialog recorder, so that a whole run finishes
 * without anyone at the screen.
 */
#include "app/FtpForm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QInputDevice>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <climits>
#include <filesystem>
#include <functional>

#include "app/KeyPasswordDialog.h"
#include "app/MainForm.h"
#include "app/QtTestApp.h"
#include "model/UpdateBaseUrl.h"
#include "publisher/FtpSettings.h"
#include "publisher/FtpTestServer.h"
#include "publisher/ServerManifest.h"
#include "signing/Minisign.h"
#include "support/TestSupport.h"

namespace korvel {
namespace {

// Acts on the modal dialog once its own event loop runs, as a user would.
template <typename Dialog>
void WhenShown(std::function<void(Dialog&)> action) {
    // The zero-delay timer fires on the next pass of whatever event loop is running, and for a
    // modal dialog that loop is the dialog's own exec loop. The action must therefore be queued
    // before the dialog is opened. If no modal dialog is up, the ASSERT returns from the lambda
    // only: the test fails and the action never runs.
    QTimer::singleShot(0, [action] {
        // activeModalWidget gives the topmost modal widget, and qobject_cast yields null when that
        // widget is not a Dialog, so a wrong dialog type is reported the same way as a missing
        // one.
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr) << "no modal dialog is shown";
        action(*dialog);
    });
}

// A key typed into the widget. The events name a keyboard of their own: the default keyboard that Qt makes on
// demand for synthetic events crashes this program at exit.
void PressKey(QWidget* target, int key) {
    // Both events point at this stack keyboard, so it has to outlive the two sendEvent calls
    // below, and it does.
    QInputDevice keyboard(QStringLiteral("test keyboard"), 1, QInputDevice::DeviceType::Keyboard);
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, 0, 0, 0, QString(), false, 1, &keyboard);
    // sendEvent delivers the event synchronously, so whatever the key does, such as clicking a
    // button or accepting a dialog, has happened before PressKey returns.
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, 0, 0, 0, QString(), false, 1, &keyboard);
    QApplication::sendEvent(target, &release);
}

// The next control that Tab reaches: the focus chain without the control's own inner widgets (the spin box's
// edit) and without widgets that take no Tab.
QWidget* NextTabStop(QWidget* control) {
    // The focus chain is circular, so the loop stops when it gets back to the control and returns
    // null if no other widget takes Tab.
    for (QWidget* next = control->nextInFocusChain(); next != control; next = next->nextInFocusChain()) {
        // Masking with TabFocus also accepts StrongFocus widgets. The ancestor test skips widgets
        // nested inside the control, such as the line edit inside a spin box, which come right
        // after it in the chain.
        if ((next->focusPolicy() & Qt::TabFocus) && !control->isAncestorOf(next)) {
            return next;
        }
    }
    return nullptr;
}

// EveryOtherWayOutLeavesTheValuesAlone compares against a fresh Sample(), so this must build the
// same values on every call.
FtpSettings Sample() {
    FtpSettings settings;
    settings.host = "ftp.example.rs";
    settings.user = "korvel";
    settings.pass = "tajna";
    settings.dir = "/www/rivurure";
    settings.port = 21;
    settings.passive = true;
    return settings;
}

class FtpFormTest : public ::testing::Test {
  protected:
    // Makes sure the shared QApplication exists before any widget in the test is built.
    void SetUp() override { test::TestApplication(); }
};

TEST_F(FtpFormTest, DialogIsLaidOutControlByControl) {
    TFtpForm form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("FTP Opcije"));
    EXPECT_EQ(form.size(), QSize(457, 200));
    // Equal minimum and maximum sizes make the dialog a fixed size that the user cannot drag.
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_EQ(form.font().family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(form.font().pixelSize(), 11);
    EXPECT_FALSE(form.Confirmed);

    struct LabelRow {
        QLabel* label;
        const char* text;
        QPoint position;
        QWidget* buddy;
    };
    // Each label is checked for its text, its top-left position, and its buddy, the control that
    // the label's mnemonic gives focus to.
    const LabelRow labels[] = {
        {form.Label1, "Host:", {16, 20}, form.HostEdit},
        {form.Label2, "Korisničko ime:", {168, 20}, form.UsernameEdit},
        {form.Label3, "Lozinka:", {320, 20}, form.PasswordEdit},
        {form.Label4, "Direktorijum:", {16, 76}, form.DirectoryEdit},
        {form.Label5, "Port:", {168, 76}, form.PortSE},
    };
    for (const auto& row : labels) {
        EXPECT_EQ(row.label->text(), QString::fromUtf8(row.text));
        EXPECT_EQ(row.label->pos(), row.position) << row.text;
        EXPECT_EQ(row.label->buddy(), row.buddy) << row.text;
    }

    struct ControlRow {
        QWidget* control;
        QRect geometry;
    };
    // Listed in tab order, so the loop checks each control's geometry and that Tab from it lands
    // on the next entry.
    const ControlRow controls[] = {
        {form.HostEdit, {16, 36, 121, 21}},      {form.UsernameEdit, {168, 36, 121, 21}},
        {form.PasswordEdit, {320, 36, 121, 21}}, {form.DirectoryEdit, {16, 92, 121, 21}},
        {form.PortSE, {168, 92, 49, 22}},        {form.PassiveCB, {320, 96, 97, 17}},
        {form.TlsCB, {320, 120, 135, 17}},       {form.OKButton, {288, 160, 75, 25}},
        {form.CancelButton, {368, 160, 75, 25}},
    };
    for (std::size_t i = 0; i < std::size(controls); ++i) {
        EXPECT_EQ(controls[i].control->geometry(), controls[i].geometry)
            << controls[i].control->objectName().toStdString();
        // The last entry has no successor in the list; where Tab goes from there is not checked.
        if (i + 1 < std::size(controls)) {
            EXPECT_EQ(NextTabStop(controls[i].control), controls[i + 1].control)
                << controls[i].control->objectName().toStdString();
        }
    }

    EXPECT_EQ(form.PasswordEdit->echoMode(), QLineEdit::Password);
    form.PasswordEdit->setText(QStringLiteral("tajna"));
    // Polishing first lets the style set the mask character before displayText is read, so five
    // typed characters show as five asterisks.
    form.PasswordEdit->ensurePolished();
    EXPECT_EQ(form.PasswordEdit->displayText(), QStringLiteral("*****"));
    EXPECT_EQ(form.HostEdit->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(form.PassiveCB->text(), QString::fromUtf8("Pasivni režim"));
    EXPECT_EQ(form.TlsCB->text(), QString::fromUtf8("Šifrovana veza (FTPS)"));
    // The whole text fits: below the passive-mode box, inside the dialog.
    EXPECT_LE(form.TlsCB->sizeHint().width(), form.TlsCB->width());
    EXPECT_LE(form.TlsCB->geometry().right(), form.width());
    EXPECT_EQ(form.OKButton->text(), QString::fromUtf8("U redu"));
    EXPECT_EQ(form.CancelButton->text(), QString::fromUtf8("Otkaži"));
    EXPECT_TRUE(form.OKButton->isDefault());
    EXPECT_FALSE(form.CancelButton->isDefault());
    // The spin box takes the whole int range, so any stored port, 0 or 70000 included, is shown
    // and handed back unchanged.
    EXPECT_EQ(form.PortSE->minimum(), INT_MIN);
    EXPECT_EQ(form.PortSE->maximum(), INT_MAX);
}

TEST_F(FtpFormTest, ConfirmedValuesComeBackAsTyped) {
    FtpSettings settings = Sample();
    WhenShown<TFtpForm>([](TFtpForm& form) {
        // Filled from the caller's values, the focus in the host edit, every character of the password
        // hidden.
        EXPECT_EQ(form.HostEdit->text(), QStringLiteral("ftp.example.rs"));
        EXPECT_EQ(form.UsernameEdit->text(), QStringLiteral("korvel"));
        EXPECT_EQ(form.PasswordEdit->text(), QStringLiteral("tajna"));
        EXPECT_EQ(form.DirectoryEdit->text(), QStringLiteral("/www/rivurure"));
        EXPECT_EQ(form.PortSE->value(), 21);
        EXPECT_TRUE(form.PassiveCB->isChecked());
        EXPECT_FALSE(form.TlsCB->isChecked());
        EXPECT_EQ(form.focusWidget(), form.HostEdit);
        // The stored password has five characters, so the masked text must also be five characters
        // long, all the same, and without the password's first letter.
        const QString shown = form.PasswordEdit->displayText();
        EXPECT_EQ(shown.size(), 5);
        EXPECT_EQ(shown, QString(5, shown.front())) << "every character is masked alike";
        EXPECT_FALSE(shown.contains(QLatin1Char('t')));

        form.HostEdit->setText(QStringLiteral("127.0.0.1"));
        // A non-ASCII name checks the UTF-8 round trip between QString and the std::string field.
        form.UsernameEdit->setText(QString::fromUtf8("korisnik č"));
        // An empty password and an empty directory must come back empty, not keep the old values.
        form.PasswordEdit->setText(QString());
        form.DirectoryEdit->setText(QString());
        form.PortSE->setValue(0);  // passed on unchanged, no range
        form.PassiveCB->setChecked(false);
        form.TlsCB->setChecked(true);
        form.OKButton->click();
    });
    // Opens the dialog modally and runs the queued action inside its loop. True means OK was used
    // and the fields were written back into settings.
    ASSERT_TRUE(ShowFtpOptions(nullptr, settings));
    EXPECT_TRUE(settings.tls);
    EXPECT_EQ(settings.host, "127.0.0.1");
    EXPECT_EQ(settings.user, "korisnik č");
    EXPECT_EQ(settings.pass, "");
    EXPECT_EQ(settings.dir, "");
    EXPECT_EQ(settings.port, 0);
    EXPECT_FALSE(settings.passive);

    // The second pass starts from the values confirmed above, with a port outside the TCP range.
    settings.port = 70000;
    WhenShown<TFtpForm>([](TFtpForm& form) {
        EXPECT_EQ(form.PortSE->value(), 70000);
        EXPECT_FALSE(form.PassiveCB->isChecked());
        EXPECT_TRUE(form.TlsCB->isChecked());
        // The Return key goes to the edit, not to a button, so the dialog's default button is the
        // one that takes it.
        PressKey(form.DirectoryEdit, Qt::Key_Return);  // Enter confirms like OK
    });
    ASSERT_TRUE(ShowFtpOptions(nullptr, settings));
    EXPECT_EQ(settings.port, 70000);
}

TEST_F(FtpFormTest, EveryOtherWayOutLeavesTheValuesAlone) {
    // Each way out pairs a name for the failure message with the action that leaves the dialog.
    const std::pair<const char*, std::function<void(TFtpForm&)>> ways[] = {
        {"cancel button", [](TFtpForm& form) { form.CancelButton->click(); }},
        {"escape", [](TFtpForm& form) { PressKey(form.HostEdit, Qt::Key_Escape); }},
        {"close box", [](TFtpForm& form) { form.close(); }},
    };
    for (const auto& [what, leave] : ways) {
        FtpSettings settings = Sample();
        // Capturing leave by reference is valid because the action runs inside ShowFtpOptions,
        // within this same loop pass.
        WhenShown<TFtpForm>([&leave](TFtpForm& form) {
            form.HostEdit->setText(QStringLiteral("changed"));
            form.PortSE->setValue(99);
            form.TlsCB->setChecked(true);
            leave(form);
        });
        // Every exit except OK must return false and leave settings equal to a fresh Sample, even
        // though the fields were edited in the dialog.
        EXPECT_FALSE(ShowFtpOptions(nullptr, settings)) << what;
        EXPECT_EQ(settings, Sample()) << what;
    }
}

// The encryption box reads the saved "Tls" and what is confirmed is saved again.
TEST_F(FtpFormTest, EncryptionBoxRoundTripsThroughTheSettingsFile) {
    test::TempDir dir;
    const std::string config = (dir / "config").string();
    // XDG_CONFIG_HOME points at a folder inside the temporary directory while the test runs.
    test::ScopedEnv xdg("XDG_CONFIG_HOME", &config);
    const auto ini = dir / "KorvelUpdater.ini";
    // The file has CRLF line ends and starts with Tls=1.
    test::WriteFileBytes(ini, "[Options]\r\nHost=ftp.example.rs\r\nTls=1\r\n");
    // Each round loads the saved file, expects the box to show the saved value and flips it.
    // Trace: Tls=1 shows checked and is saved as Tls=0, which shows unchecked and is saved as
    // Tls=1, which shows checked again and is saved as Tls=0.
    for (bool tls : {true, false, true}) {
        FtpSettings settings = LoadFtpSettings(ini);
        WhenShown<TFtpForm>([tls](TFtpForm& form) {
            EXPECT_EQ(form.TlsCB->isChecked(), tls);
            form.TlsCB->setChecked(!tls);
            form.OKButton->click();
        });
        ASSERT_TRUE(ShowFtpOptions(nullptr, settings));
        SaveFtpSettings(ini, settings);
        EXPECT_NE(test::ReadFileBytes(ini).find(tls ? "Tls=0" : "Tls=1"), std::string::npos);
    }
}

TEST_F(FtpFormTest, KeyPasswordDialogAsksOnceAndCanBeCancelled) {
    {
        // Built without showing it, only to check its fixed texts, mask and default button.
        TKeyPasswordDialog dialog;
        EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("Ključ za potpisivanje"));
        EXPECT_EQ(dialog.PasswordLabel->text(), QString::fromUtf8("Lozinka ključa:"));
        EXPECT_EQ(dialog.PasswordEdit->echoMode(), QLineEdit::Password);
        dialog.PasswordEdit->setText(QStringLiteral("abc"));
        dialog.PasswordEdit->ensurePolished();
        EXPECT_EQ(dialog.PasswordEdit->displayText(), QStringLiteral("***"));
        EXPECT_EQ(dialog.OKButton->text(), QString::fromUtf8("U redu"));
        EXPECT_EQ(dialog.CancelButton->text(), QString::fromUtf8("Otkaži"));
        EXPECT_TRUE(dialog.OKButton->isDefault());
    }

    std::string password = "before";
    WhenShown<TKeyPasswordDialog>([](TKeyPasswordDialog& dialog) {
        // The focus starts in the password edit, so the key password can be typed straight away.
        EXPECT_EQ(dialog.focusWidget(), dialog.PasswordEdit);
        dialog.PasswordEdit->setText(QString::fromUtf8("lozinka ključa"));
        PressKey(dialog.PasswordEdit, Qt::Key_Return);
    });
    // True on confirmation, and only then is the typed text written into password.
    ASSERT_TRUE(AskSigningKeyPassword(nullptr, password));
    EXPECT_EQ(password, "lozinka ključa");

    const std::pair<const char*, std::function<void(TKeyPasswordDialog&)>> ways[] = {
        {"cancel button", [](TKeyPasswordDialog& d) { d.CancelButton->click(); }},
        {"escape", [](TKeyPasswordDialog& d) { PressKey(d.PasswordEdit, Qt::Key_Escape); }},
        {"close box", [](TKeyPasswordDialog& d) { d.close(); }},
    };
    for (const auto& [what, leave] : ways) {
        // Reset on each pass so that a value left from an earlier pass cannot hide a wrong write.
        password = "before";
        WhenShown<TKeyPasswordDialog>([&leave](TKeyPasswordDialog& dialog) {
            dialog.PasswordEdit->setText(QStringLiteral("typed"));
            leave(dialog);
        });
        // Every exit except confirmation returns false and leaves the caller's string as it was.
        EXPECT_FALSE(AskSigningKeyPassword(nullptr, password)) << what;
        EXPECT_EQ(password, "before") << what;
    }
}

// The publisher's run through the window: Upload asks with the options dialog, the guards bring the window
// back to idle, the messages go to the window's dialogs.
class WindowPublishTest : public ::testing::Test {
  protected:
    // Builds the app folder with six files, the target folder tree on the test server, and an
    // unprotected minisign key pair under the temporary home.
    void SetUp() override {
        namespace fs = std::filesystem;
        // HOME points at the temporary directory, so the secret key is written under its .minisign
        // folder.
        fs::create_directories(home / ".minisign");
        fs::create_directories(app / "report");
        fs::create_directories(server.root() / "www" / "rivurure");
        for (const char* name : {"corelib.bpl", "printlib.bpl", "report/mainreport.rav", "arbis.exe",
                                 "terms.rtf", "dbupgrade.bpl"}) {
            // Each file gets 5000 bytes made with the first character of its name. The six names
            // start with different characters.
            test::WriteFileBytes(app / name, test::ProgramLikeData(5000, static_cast<unsigned>(name[0])));
        }
        std::string output;
        // minisign -G makes a key pair, -W stores it without a password so the run can sign
        // without asking, and -p and -s give the paths of the public and secret keys. The
        // assertion stops SetUp and prints the tool's output if it fails.
        ASSERT_EQ(test::RunCommand({"minisign", "-G", "-W", "-p", (home / "minisign.pub").string(), "-s",
                                    (home / ".minisign" / "minisign.key").string()},
                                   &output),
                  0)
            << output;
    }

    // The state that any finished run must leave: both buttons enabled, progress bar hidden,
    // status line empty and no override cursor.
    bool Idle() const {
        return window.UpdateButton->isEnabled() && window.CloseButton->isEnabled() &&
               !window.ProgressBar->isVisible() && window.StatusLabel->text().isEmpty() &&
               QApplication::overrideCursor() == nullptr;
    }

    void ConfirmOptions(const FtpSettings& settings) {
        // settings is captured by value because the action runs later, after ConfirmOptions has
        // returned. The passive and TLS boxes are left as the dialog shows them.
        WhenShown<TFtpForm>([settings](TFtpForm& form) {
            form.HostEdit->setText(QString::fromStdString(settings.host));
            form.UsernameEdit->setText(QString::fromStdString(settings.user));
            form.PasswordEdit->setText(QString::fromStdString(settings.pass));
            form.DirectoryEdit->setText(QString::fromStdString(settings.dir));
            form.PortSE->setValue(settings.port);
            form.OKButton->click();
        });
    }

    // Members are initialized in declaration order, so the application and the environment
    // variables are in place before window is built further down.
    QApplication& application = test::TestApplication();  // before any widget
    test::TempDir home;
    std::string homeText = home.path().string();
    std::string configText = (home / "config").string();
    // ScopedEnv is handed a pointer to its text, so homeText and configText are declared first and
    // live as long as the fixture.
    test::ScopedEnv homeEnv{"HOME", &homeText};
    test::ScopedEnv configEnv{"XDG_CONFIG_HOME", &configText};
    test::ScopedEnv minisignEnv{"MINISIGN_CONFIG_DIR", nullptr};
    test::TempDir app;
    test::FtpTestServer server;
    // Publisher mode, with the temporary app folder as the window's app directory.
    TMainForm window{{"a"}, app.path().string()};
    // Collects the message boxes the window shows, so the tests can count them and read their type
    // and text.
    test::RecordedDialogs dialogs;
};

TEST_F(WindowPublishTest, UploadButtonPublishesAndReturnsToIdle) {
    ConfirmOptions(server.Settings());
    window.UploadButton->click();

    // A complete run reports exactly one message, the information one.
    ASSERT_EQ(dialogs.dialogs.size(), 1u);
    EXPECT_EQ(dialogs.dialogs[0].type, MessageType::Information);
    EXPECT_EQ(dialogs.dialogs[0].text, "Datoteke su prenete.");
    EXPECT_TRUE(Idle());
    const auto root = server.root() / "www" / "rivurure";
    // The manifest written in the app folder is the same one that was uploaded into the server's
    // target folder.
    EXPECT_EQ(test::ReadFileBytes(root / "vazedorivevire.xml"),
              test::ReadFileBytes(app / "vazedorivevire.xml"));
    // The signature of a compressed file is uploaded under common.
    EXPECT_TRUE(std::filesystem::exists(root / "common" / "corelib.bpl.zlib.minisig"));
    // After the run, the app folder's settings file holds a PassProtected entry.
    EXPECT_NE(test::ReadFileBytes(app / "KorvelUpdater.ini").find("PassProtected="), std::string::npos);
    // The connection stays open for the next run.
    EXPECT_TRUE(window.IdFTP.Connected());
}

TEST_F(WindowPublishTest, FolderStepErrorShowsTheErrorBoxAndFreesTheWindow) {
    // A plain file where the common folder should go makes the folder step fail on the server.
    test::WriteFileBytes(server.root() / "www" / "rivurure" / "common", "a file, not a folder");
    ConfirmOptions(server.Settings());
    window.UploadButton->click();

    ASSERT_EQ(dialogs.dialogs.size(), 1u);
    EXPECT_EQ(dialogs.dialogs[0].type, MessageType::Error);
    EXPECT_TRUE(Idle());
}

TEST_F(WindowPublishTest, CancelledKeyPasswordEndsTheRunQuietly) {
    const auto key = home / "encrypted.key";
    // The run must ask for the password of this secret key, which is encrypted with a password and
    // named under SigningKey in the app's settings.
    test::WriteFileBytes(key, signing::SecretKeyFileText(signing::GenerateKeyPair().secretKey, "kljuc",
                                                         signing::KdfLimits{1 << 15, 1 << 24}));
    test::WriteFileBytes(app / "KorvelUpdater.ini", "[Options]\r\nSigningKey=" + key.string() + "\r\n");
    bool asked = false;
    // Nested queueing: once the options dialog is up, the key-dialog action is queued before OK is
    // clicked. Its timer then fires in the password dialog's loop, which the run opens after the
    // options dialog closes.
    WhenShown<TFtpForm>([&asked](TFtpForm& form) {
        WhenShown<TKeyPasswordDialog>([&asked](TKeyPasswordDialog& dialog) {
            asked = true;
            dialog.CancelButton->click();
        });
        form.OKButton->click();
    });
    window.UploadButton->click();

    // A cancelled password ends the run with no message and an idle window, before any connection
    // is made or any manifest is written.
    EXPECT_TRUE(asked);
    EXPECT_TRUE(dialogs.dialogs.empty());
    EXPECT_TRUE(Idle());
    EXPECT_FALSE(window.IdFTP.Connected());
    EXPECT_FALSE(std::filesystem::exists(app / "vazedorivevire.xml"));
}

TEST_F(WindowPublishTest, HiddenCreateXmlButtonWritesTheManifestAlone) {
    // The button is hidden but enabled, and a programmatic click still runs its handler.
    window.Button2->click();
    // Only the manifest is built from the app folder and the default base URL: no dialog is shown
    // and no connection is made.
    EXPECT_EQ(test::ReadFileBytes(app / "vazedorivevire.xml"),
              BuildServerManifest(app.path().string(), DefaultUpdateBaseUrl()));
    EXPECT_TRUE(dialogs.dialogs.empty());
    EXPECT_FALSE(window.IdFTP.Connected());
}

}  // namespace
}  // namespace korvel
