/*
 * Checks the modal boxes that MessageDialogs shows (title, icon, text format, buttons, answer),
 * the hook that answers in their place, and the application icon. Each box test schedules
 * AnswerNextBox before the call that opens the box, because that call blocks in the box's own
 * event loop until the box is answered. The hook test uses ScopedMessageDialogHook, so no box is
 * shown there. The suite makes the single QApplication before any widget exists.
 */
#include "app/MessageDialogs.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <optional>
#include <string>
#include <vector>

#include "QtTestApp.h"
#include "app/AppIcon.h"
#include "app/QtText.h"

namespace korvel {
namespace {

class MessageDialogsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { test::TestApplication(); }
};

// What the modal box looked like while it was open.
struct SeenBox {
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    std::vector<QString> buttons;
    bool modal = false;
};

// Waits for the modal box to come up, notes what it shows and answers it by pressing the button with the
// given caption, or with Escape when the caption is empty.
void AnswerNextBox(std::optional<SeenBox>& seen, const QString& press) {
    // A zero-delay timer fires only when control is back in an event loop, here the box's modal
    // loop, so it must be set before the blocking call; seen is captured by reference and must
    // outlive the box.
    QTimer::singleShot(0, [&seen, press] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            // Re-arming the timer polls again on each pass of the loop until a QMessageBox is the
            // active modal widget.
            AnswerNextBox(seen, press);  // not up yet: look again on the next round
            return;
        }
        SeenBox s;
        s.title = box->windowTitle();
        s.text = box->text();
        s.format = box->textFormat();
        s.icon = box->icon();
        s.modal = box->isModal();
        for (QAbstractButton* button : box->buttons())
            s.buttons.push_back(button->text());
        // Stored before the box is answered, so the record is there once the blocking call
        // returns.
        seen = s;
        if (press.isEmpty()) {
            test::PressKey(*box, Qt::Key_Escape);
            return;
        }
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == press) {
                button->click();
                return;
            }
        }
        // Closing the box still lets the blocking call return; the test then fails on the recorded
        // buttons.
        box->done(0);  // an unknown caption: the test fails on the buttons seen
    });
}

TEST_F(MessageDialogsTest, MessageBoxIsModalWithSerbianTitleTheExactTextAndOneOkButton) {
    // Markup, an ampersand and the closing message's line breaks (line feed, carriage return) stay as given.
    const std::string text = "Nisu ažurirane datoteke:\n\r<b>arbis.exe</b>\n\rR&D.dll";
    const struct {
        MessageType type;
        const char* title;
        QMessageBox::Icon icon;
    } cases[] = {
        {MessageType::Error, "Greška", QMessageBox::Critical},
        {MessageType::Warning, "Upozorenje", QMessageBox::Warning},
        {MessageType::Information, "Obaveštenje", QMessageBox::Information},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        std::optional<SeenBox> seen;
        AnswerNextBox(seen, QStringLiteral("U redu"));
        MessageDialogs::ShowMessage(nullptr, c.type, text);
        // Without a value the timer never found the box, so the remaining checks would dereference
        // nothing.
        ASSERT_TRUE(seen.has_value());
        EXPECT_TRUE(seen->modal);
        EXPECT_EQ(seen->title, QString::fromUtf8(c.title));
        EXPECT_EQ(seen->icon, c.icon);
        EXPECT_EQ(seen->text, ToQString(text));
        EXPECT_EQ(seen->format, Qt::PlainText);
        EXPECT_EQ(seen->buttons, std::vector<QString>{QStringLiteral("U redu")});
    }
}

TEST_F(MessageDialogsTest, YesNoPromptIsAWarningAnsweredByItsButtonsOrEscape) {
    const struct {
        const char* press;  // "" presses Escape
        bool answer;
    } cases[] = {{"Da", true}, {"Ne", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.press);
        std::optional<SeenBox> seen;
        AnswerNextBox(seen, QString::fromUtf8(c.press));
        const bool answer = MessageDialogs::AskYesNo(nullptr, "Datoteka help.chm je novija. Zameniti je?");
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(seen->title, QStringLiteral("Upozorenje"));
        EXPECT_EQ(seen->icon, QMessageBox::Warning);
        EXPECT_EQ(seen->text, QStringLiteral("Datoteka help.chm je novija. Zameniti je?"));
        EXPECT_EQ(seen->buttons, (std::vector<QString>{QStringLiteral("Da"), QStringLiteral("Ne")}));
    }
}

TEST_F(MessageDialogsTest, HookAnswersInsteadOfTheBoxAndScopesNest) {
    std::vector<std::string> outer;
    std::vector<std::string> inner;
    {
        // ShowMessage calls come in with yesNo false, so the entry carries the type's title;
        // Title(Error) must give "Greška" for the expected "Greška: prvi".
        ScopedMessageDialogHook outerHook([&outer](MessageType type, const std::string& text, bool yesNo) {
            outer.push_back(std::string(yesNo ? "prompt" : MessageDialogs::Title(type).toStdString()) + ": " +
                            text);
            return true;
        });
        MessageDialogs::ShowMessage(nullptr, MessageType::Error, "prvi");
        {
            // While this scope lasts the inner hook replaces the outer one, and its false answer
            // is what AskYesNo returns.
            ScopedMessageDialogHook innerHook([&inner](MessageType, const std::string& text, bool) {
                inner.push_back(text);
                return false;
            });
            EXPECT_FALSE(MessageDialogs::AskYesNo(nullptr, "drugi"));
        }
        // With the inner hook gone the outer one answers again, so "treći" reaches outer and
        // returns true.
        EXPECT_TRUE(MessageDialogs::AskYesNo(nullptr, "treći"));
    }
    // Once every scope has ended no hook is left, so later calls show real boxes.
    EXPECT_FALSE(MessageDialogs::hook);
    EXPECT_EQ(outer, (std::vector<std::string>{"Greška: prvi", "prompt: treći"}));
    EXPECT_EQ(inner, std::vector<std::string>{"drugi"});
}

TEST_F(MessageDialogsTest, ApplicationIconHasItsThreeSizesWithAlpha) {
    const QIcon icon = ApplicationIcon();
    for (int size : {48, 32, 16}) {
        SCOPED_TRACE(size);
        // Each size must be listed exactly, so pixmap returns a drawn image rather than a scaled
        // one.
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size)));
        const QImage image = icon.pixmap(QSize(size, size)).toImage();
        EXPECT_EQ(image.size(), QSize(size, size));
        EXPECT_TRUE(image.hasAlphaChannel());
        EXPECT_EQ(image.depth(), 32);
        // Drawn, not empty: the corner is transparent and the middle is not.
        EXPECT_LT(qAlpha(image.pixel(0, 0)), 255);
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255);
    }
}

}  // namespace
}  // namespace korvel
