// The whole cycle through the window: the publisher's window uploads over a real FTP server, the user's
// window updates over a real HTTP server from the same folder; the test answers every dialog and keeps a
// picture of the window at each stage under <build>/screenshots.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <filesystem>
#include <string>
#include <vector>

#include "app/FtpForm.h"
#include "app/MainForm.h"
#include "app/QtTestApp.h"
#include "app/QtText.h"
#include "cli/CycleStand.h"
#include "model/UpdateBaseUrl.h"
#include "platform/ProgramDir.h"
#include "signing/Minisign.h"
#include "support/TestSupport.h"
#include "support/UpdateRunTexts.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::WriteFileBytes;

// The window's update run trusts the key file beside the running program (this test program has a folder of
// its own); the file goes again at the end.
class TrustedKeyBesideProgram {
  public:
    explicit TrustedKeyBesideProgram(const signing::PublicKey& key)
        : path_(fs::path(platform::ProgramDir()) / "KorvelUpdater.pub") {
        WriteFileBytes(path_, signing::PublicKeyFileText(key));
    }
    ~TrustedKeyBesideProgram() {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    TrustedKeyBesideProgram(const TrustedKeyBesideProgram&) = delete;
    TrustedKeyBesideProgram& operator=(const TrustedKeyBesideProgram&) = delete;

  private:
    fs::path path_;
};

// What the window looked like while a dialog was up.
struct Moment {
    std::string dialog;  // as the recording interface writes it: "<type>: <text>"
    bool locked;         // update and close buttons disabled
    bool progressShown;
    int progress;
    int progressMax;
    std::string status;
};

std::string Recorded(const test::RecordedDialogs::Dialog& dialog) {
    const char* type = dialog.type == MessageType::Error     ? "error"
                       : dialog.type == MessageType::Warning ? "warning"
                                                             : "information";
    return std::string(type) + ": " + dialog.text;
}

class WindowCycleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(screenshots_);
        fs::create_directories(stand_.dir / "keys");
        signing::WriteKeyPair(keys_, stand_.dir / "keys" / "minisign.pub",
                              stand_.dir / "keys" / "minisign.key", "");
        WriteFileBytes(stand_.publisher / "KorvelUpdater.ini",
                       "[Options]\r\nSigningKey=" + (stand_.dir / "keys" / "minisign.key").string() + "\r\n");
    }

    // Saves the window as <build>/screenshots/<name> and reads the picture back.
    QImage Shot(TMainForm& window, const std::string& name) {
        const QString path = QString::fromStdString((screenshots_ / name).string());
        EXPECT_TRUE(window.grab().save(path, "PNG")) << name;
        QImage image(path);
        EXPECT_FALSE(image.isNull()) << name;
        EXPECT_EQ(image.size(), QSize(498, 211)) << name;
        return image;
    }

    // Records the window's state and takes its picture each time a dialog comes up.
    void Watch(TMainForm& window, test::RecordedDialogs& dialogs, std::vector<Moment>& moments,
               const std::vector<std::string>& shotNames) {
        dialogs.onDialog = [this, &window, &dialogs, &moments, shotNames] {
            moments.push_back({Recorded(dialogs.dialogs.back()),
                               !window.UpdateButton->isEnabled() && !window.CloseButton->isEnabled(),
                               window.ProgressBar->isVisible(), window.ProgressBar->value(),
                               window.ProgressBar->maximum(), ToStdString(window.StatusLabel->text())});
            const std::size_t index = moments.size() - 1;
            if (index < shotNames.size()) {
                busyShots_.push_back(Shot(window, shotNames[index]));
            }
        };
    }

    static bool Idle(const TMainForm& window) {
        return window.UpdateButton->isEnabled() && window.CloseButton->isEnabled() &&
               !window.ProgressBar->isVisible() && window.StatusLabel->text().isEmpty() &&
               QApplication::overrideCursor() == nullptr;
    }

    QApplication& application_ = test::TestApplication();  // before any widget
    fs::path screenshots_ = test::BinaryDir() / "screenshots";
    test::CycleStand stand_;
    std::string baseUrl_ = stand_.BaseUrl();
    test::ScopedEnv baseUrlEnv_{"KORVEL_UPDATE_BASE_URL", &baseUrl_};
    signing::KeyPair keys_ = signing::GenerateKeyPair();
    TrustedKeyBesideProgram trusted_{keys_.publicKey};
    std::vector<QImage> busyShots_;
};

TEST_F(WindowCycleTest, UploadInThePublishersWindowThenUpdateInTheUsersWindow) {
    // The publisher's window: Upload, the options dialog filled in and confirmed, the closing message.
    {
        TMainForm window({"a"}, stand_.publisher.string());
        test::ShowActive(window);
        const QImage idle = Shot(window, "cycle-1-publisher.png");

        const FtpSettings ftp = stand_.Settings();
        bool confirmed = false;
        QTimer::singleShot(0, [this, &window, &confirmed, ftp] {
            auto* form = qobject_cast<TFtpForm*>(QApplication::activeModalWidget());
            ASSERT_NE(form, nullptr) << "no options dialog is shown";
            form->HostEdit->setText(QString::fromStdString(ftp.host));
            form->UsernameEdit->setText(QString::fromStdString(ftp.user));
            form->PasswordEdit->setText(QString::fromStdString(ftp.pass));
            form->DirectoryEdit->setText(QString::fromStdString(ftp.dir));
            form->PortSE->setValue(ftp.port);
            form->PassiveCB->setChecked(ftp.passive);
            Shot(window, "cycle-2-publisher-options.png");
            const QString dialogPath =
                QString::fromStdString((screenshots_ / "cycle-2-ftp-options.png").string());
            EXPECT_TRUE(form->grab().save(dialogPath, "PNG"));
            EXPECT_EQ(QImage(dialogPath).size(), QSize(457, 200));
            confirmed = true;
            form->OKButton->click();
        });
        test::RecordedDialogs dialogs;
        std::vector<Moment> moments;
        Watch(window, dialogs, moments, {"cycle-3-published.png"});
        window.UploadButton->click();

        EXPECT_TRUE(confirmed);
        ASSERT_EQ(moments.size(), 1u);
        EXPECT_EQ(moments[0].dialog, "information: Datoteke su prenete.");
        EXPECT_TRUE(moments[0].locked);
        EXPECT_TRUE(moments[0].progressShown);
        // Every catalogue file of the publisher's installation and the manifest.
        EXPECT_EQ(moments[0].progressMax, 15);
        EXPECT_EQ(moments[0].progress, 15);
        EXPECT_TRUE(Idle(window));
        ASSERT_EQ(busyShots_.size(), 1u);
        EXPECT_NE(busyShots_[0], idle);
    }
    // The manifest on the server is the one written beside the publisher's program, naming the test server.
    const std::string manifest = ReadFileBytes(stand_.publisher / kManifestName);
    EXPECT_EQ(ReadFileBytes(stand_.PublishingRoot() / kManifestName), manifest);
    EXPECT_NE(manifest.find(stand_.BaseUrl() + "snapin/guide.bpl.zlib"), std::string::npos);

    // The user's window: the update button, the closing message and the database updater's warning answered.
    busyShots_.clear();
    TMainForm window({}, stand_.user.string());
    test::ShowActive(window);
    const QImage idle = Shot(window, "cycle-4-user.png");
    test::RecordedDialogs dialogs;
    std::vector<Moment> moments;
    Watch(window, dialogs, moments, {"cycle-5-updated.png", "cycle-6-database.png"});
    window.UpdateButton->click();

    ASSERT_EQ(moments.size(), 2u);
    EXPECT_EQ(moments[0].dialog, test::kUpdated);
    EXPECT_EQ(moments[1].dialog, test::kDbWarning);
    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.dialog);
        EXPECT_TRUE(moment.locked);
        EXPECT_TRUE(moment.progressShown);
        // Six outdated items: three core files, the snap-in, the wizard and the database-updater package.
        EXPECT_EQ(moment.progressMax, 6);
        EXPECT_EQ(moment.progress, 6);
        EXPECT_EQ(moment.status, test::kDownloading);
    }
    EXPECT_TRUE(Idle(window));
    Shot(window, "cycle-7-user-done.png");
    ASSERT_EQ(busyShots_.size(), 2u);
    EXPECT_NE(busyShots_[0], idle);

    for (const auto& file : stand_.UpdatedFiles()) {
        ASSERT_TRUE(fs::exists(file.user)) << file.name;
        EXPECT_TRUE(ReadFileBytes(file.user) == ReadFileBytes(file.publisher)) << file.name;
    }
    for (const char* module : {"guide.bpl", "shipsimportwizard.bpl"}) {
        EXPECT_FALSE(fs::exists(stand_.user / module)) << module;
    }
    EXPECT_EQ(stand_.Mark(), "Execute loads=1\n");
}

}  // namespace
}  // namespace korvel
