/*
 * Tests the main window: the command-line publisher switch, layout, texts and fonts, tab and key
 * handling, the locks a run puts on the window, immediate painting of the status line and progress
 * bar, the error guard around click handlers, and how long the window and its stores live. Most
 * tests build a TMainForm over a fixed app directory and show it active. Key tests first detach
 * the run buttons' handlers, so a key press only records which button was clicked. PaintWatcher
 * counts paint events without running the event loop, which shows whether a call painted at once.
 * Message boxes and prompts are read back through RecordedDialogs, and one test saves screenshots
 * into the build tree.
 */
#include "app/MainForm.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <Poco/Exception.h>
#endif

#include <QApplication>
#include <QCloseEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "QtTestApp.h"
#include "app/GuardedCall.h"
#include "app/QtText.h"
#include "support/TestSupport.h"

namespace korvel {
namespace {

using test::PressKey;
using test::RecordedDialogs;
using test::ShowActive;
using Args = std::vector<std::string>;

class MainFormTest : public ::testing::Test {
  protected:
    // The shared application is made once for the whole suite, before any test builds a window.
    static void SetUpTestSuite() { test::TestApplication(); }
};

// Key and focus tests press the run buttons: cut those off from their runs, which would go to the network
// and open dialogs; what is tested is which button a key presses.
void DetachRuns(TMainForm& form) {
    for (QPushButton* button : {form.UpdateButton, form.UploadButton, form.Button1, form.Button2}) {
        // A null slot removes every connection from this button's clicked signal to the form, so
        // clicks no longer start a run. Lambdas the tests connect afterwards still fire.
        // CloseButton is left connected.
        QObject::disconnect(button, &QPushButton::clicked, &form, nullptr);
    }
}

// Counts the paint events a widget gets and remembers the regions painted.
class PaintWatcher : public QObject {
  public:
    // Once installed, the watcher sees every event the widget gets. A destroyed filter is removed
    // by Qt, so a watcher may go out of scope before its widget.
    explicit PaintWatcher(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;
    QRegion painted;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++count;
            // The union of all painted regions, so a test can check that a given rectangle was
            // covered.
            painted += static_cast<QPaintEvent*>(event)->region();
        }
        // Returning false lets the widget go on and paint as usual.
        return false;
    }
};

// The publisher switch: exactly one argument that is exactly "a".
TEST_F(MainFormTest, PublisherSwitchShowsUploadButtonOnlyForTheSingleArgumentA) {
    // Only an exact, single "a" turns publisher mode on. A different case, a prefix, padding, an
    // empty string and any extra argument all leave it off.
    const struct {
        Args arguments;
        bool publisher;
    } cases[] = {
        {{}, false},     {{"a"}, true},       {{"A"}, false},      {{"-a"}, false},
        {{"/a"}, false}, {{"a", "b"}, false}, {{"b", "a"}, false}, {{"a", "a"}, false},
        {{"aa"}, false}, {{" a"}, false},     {{"a "}, false},     {{""}, false},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.arguments)
            shown += "[" + a + "]";
        SCOPED_TRACE("arguments " + shown);
        TMainForm form(c.arguments, "/opt/korvel");
        // isVisible is false for a widget that has not been shown, so the form is shown first.
        form.show();
        EXPECT_EQ(form.UploadButton->isVisible(), c.publisher);
        EXPECT_FALSE(form.Button1->isVisible());
        EXPECT_FALSE(form.Button2->isVisible());
        if (c.publisher) {
            // Below the update button.
            EXPECT_EQ(form.UploadButton->x(), form.UpdateButton->x());
            EXPECT_GT(form.UploadButton->y(), form.UpdateButton->geometry().bottom());
        }
    }
}

TEST_F(MainFormTest, WindowHasItsCaptionFixedFrameSizeFontAndColour) {
    TMainForm form({}, "/opt/korvel");
    ShowActive(form);

    EXPECT_EQ(form.windowTitle(), QStringLiteral("Korvel Arbis Updater"));
    EXPECT_EQ(form.size(), QSize(498, 211));
    EXPECT_EQ(form.minimumSize(), QSize(498, 211));
    EXPECT_EQ(form.maximumSize(), QSize(498, 211));
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));

#ifndef _WIN32
    // (Qt's minimal platform, on which the Windows tests draw, places windows by a rule of its own.)
    const QPoint screenCentre = form.screen()->availableGeometry().center();
    // The frame's centre may differ from the screen's centre by up to two pixels, counting the x
    // and y distances together.
    EXPECT_LE((form.frameGeometry().center() - screenCentre).manhattanLength(), 2);
#endif

    // The window's background uses the same colour as the buttons.
    EXPECT_EQ(form.palette().color(QPalette::Window), form.palette().color(QPalette::Button));

    // The face that the setup makes known, not a substitute.
    const QFontInfo face(form.font());
    EXPECT_EQ(face.family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(face.pixelSize(), 11);
    EXPECT_FALSE(face.bold());

    EXPECT_FALSE(form.windowIcon().isNull());
}

TEST_F(MainFormTest, ControlsHaveTheirPositionsTextsAndSettings) {
    TMainForm form({}, "/opt/korvel");
    ShowActive(form);

    struct Button {
        QPushButton* button;
        QRect geometry;
        const char* text;
        bool visible;
    };
    // Without the "a" argument, all three publisher buttons are hidden. Every button is enabled
    // and none is bold.
    const Button buttons[] = {
        {form.UpdateButton, {44, 116, 141, 25}, "Ažuriraj", true},
        {form.CloseButton, {192, 116, 141, 25}, "Zatvori", true},
        {form.UploadButton, {44, 144, 141, 25}, "Upload", false},
        {form.Button1, {192, 144, 61, 25}, "Execute", false},
        {form.Button2, {256, 144, 75, 25}, "Create XML", false},
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.text);
        EXPECT_EQ(b.button->geometry(), b.geometry);
        EXPECT_EQ(b.button->text(), QString::fromUtf8(b.text));
        EXPECT_EQ(b.button->isVisible(), b.visible);
        EXPECT_TRUE(b.button->isEnabled());
        EXPECT_FALSE(b.button->font().bold());
        // The caption fits its button.
        EXPECT_LT(b.button->fontMetrics().horizontalAdvance(b.button->text()), b.geometry.width());
    }
    EXPECT_TRUE(form.UpdateButton->isDefault());

    struct Label {
        QLabel* label;
        QPoint position;
        int minWidth;
        const char* text;
        bool bold;
    };
    // The status line starts empty but already bold.
    const Label labels[] = {
        {form.StatusLabel, {8, 168}, 0, "", true},
        {form.NoteLabel,
         {8, 32},
         0,
         "Krajnje je neophodno da NE pokrećete program Korvel Arbis tokom ažuriranja!",
         true},
        {form.InfoLabel, {44, 64}, 280, "Proverite internet konekciju i kliknite AŽURIRAJ dugme.", false},
    };
    for (const auto& l : labels) {
        SCOPED_TRACE(l.text);
        const QString text = QString::fromUtf8(l.text);
        EXPECT_EQ(l.label->text(), text);
        EXPECT_EQ(l.label->pos(), l.position);
        EXPECT_EQ(l.label->font().bold(), l.bold);
        EXPECT_TRUE(l.label->isVisible());
        // Never cut: as wide and as high as its text needs, inside the window.
        const QFontMetrics metrics(l.label->font());
        // Wide enough for both the stated minimum and the text. Only the info label has a minimum,
        // 280 pixels.
        EXPECT_GE(l.label->width(), std::max(l.minWidth, metrics.horizontalAdvance(text)));
        // At least 13 pixels high, or the font's line height if that is larger.
        EXPECT_GE(l.label->height(), std::max(13, metrics.height()));
        // geometry().right() is inclusive, so width minus one is the last pixel column inside the
        // window.
        EXPECT_LE(l.label->geometry().right(), form.width() - 1);
    }

    EXPECT_EQ(form.Image->geometry(), QRect(4, 60, 32, 32));
    ASSERT_FALSE(form.Image->pixmap().isNull());
    EXPECT_EQ(form.Image->pixmap().size(), QSize(32, 32));
    EXPECT_TRUE(form.Image->pixmap().hasAlphaChannel());

    // The bar starts hidden, with range 0 to 100 and value 0.
    EXPECT_EQ(form.ProgressBar->geometry(), QRect(4, 188, 489, 17));
    EXPECT_FALSE(form.ProgressBar->isVisible());
    EXPECT_EQ(form.ProgressBar->minimum(), 0);
    EXPECT_EQ(form.ProgressBar->maximum(), 100);
    EXPECT_EQ(form.ProgressBar->value(), 0);
}

TEST_F(MainFormTest, TabOrderStartsAtTheUpdateButtonWhichHasTheFocus) {
    TMainForm form({"a"}, "/opt/korvel");
    DetachRuns(form);
    ShowActive(form);
    EXPECT_EQ(QApplication::focusWidget(), form.UpdateButton);

    // The progress bar sits in the focus chain but takes no Tab, and Button1 and Button2 are
    // hidden.
    const std::vector<QWidget*> ordered = {form.UpdateButton, form.ProgressBar, form.CloseButton,
                                           form.UploadButton, form.Button1,     form.Button2};
    std::vector<QWidget*> chain;
    QWidget* widget = form.UpdateButton;
    // Walks the circular chain once from the update button and keeps only the listed widgets, in
    // the order they are met.
    do {
        if (std::find(ordered.begin(), ordered.end(), widget) != ordered.end())
            chain.push_back(widget);
        widget = widget->nextInFocusChain();
    } while (widget != form.UpdateButton);
    EXPECT_EQ(chain, ordered);

    // Tab walks the focusable ones: the progress bar and the hidden buttons are passed over.
    PressKey(form, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form.CloseButton);
    PressKey(form, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form.UploadButton);
    PressKey(form, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form.UpdateButton);
}

// Enter presses the focused button, else the update button; Escape presses the close button; with the two
// buttons locked by a run neither key does anything.
TEST_F(MainFormTest, EnterAndEscapePressTheirButtonsUnlessTheRunLockedThem) {
    enum Focus { Opened, OnClose, OnUpload };
    const struct {
        const char* name;
        Args arguments;
        Focus focus;
        bool locked;
        int key;
        const char* pressed;  // nullptr: none
    } cases[] = {
        {"Enter on opening", {}, Opened, false, Qt::Key_Return, "update"},
        {"keypad Enter on opening", {}, Opened, false, Qt::Key_Enter, "update"},
        {"Enter on close button", {}, OnClose, false, Qt::Key_Return, "close"},
        {"Enter on upload button", {"a"}, OnUpload, false, Qt::Key_Return, "upload"},
        {"Escape on opening", {}, Opened, false, Qt::Key_Escape, "close"},
        {"Escape on upload button", {"a"}, OnUpload, false, Qt::Key_Escape, "close"},
        {"Enter while locked", {}, Opened, true, Qt::Key_Return, nullptr},
        {"Escape while locked", {}, Opened, true, Qt::Key_Escape, nullptr},
        {"Enter while locked, focus was on close", {}, OnClose, true, Qt::Key_Return, nullptr},
        {"Enter while locked in publisher mode", {"a"}, Opened, true, Qt::Key_Return, nullptr},
        {"Escape while locked in publisher mode", {"a"}, Opened, true, Qt::Key_Escape, nullptr},
        // The upload button stays enabled during a run and takes Enter when it has the focus.
        {"Enter on upload button while locked", {"a"}, OnUpload, true, Qt::Key_Return, "upload"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMainForm form(c.arguments, "/opt/korvel");
        DetachRuns(form);
        ShowActive(form);
        std::vector<std::string> pressed;
        const std::map<std::string, QPushButton*> buttons = {{"update", form.UpdateButton},
                                                             {"close", form.CloseButton},
                                                             {"upload", form.UploadButton},
                                                             {"button1", form.Button1},
                                                             {"button2", form.Button2}};
        for (const auto& [name, button] : buttons) {
            // The structured binding is copied into its own capture. Each click appends the
            // button's name.
            QObject::connect(button, &QPushButton::clicked,
                             [&pressed, name = name] { pressed.push_back(name); });
        }
        if (c.focus == OnClose)
            form.CloseButton->setFocus();
        if (c.focus == OnUpload)
            form.UploadButton->setFocus();
        // Locks the update and close buttons the way a run would.
        if (c.locked)
            form.DisableButtons();

        // The key is sent to the form, not to a button: the form decides which button it presses.
        PressKey(form, c.key);

        const std::vector<std::string> expected =
            c.pressed ? std::vector<std::string>{c.pressed} : std::vector<std::string>{};
        EXPECT_EQ(pressed, expected);
        // CloseButton is not detached, so its click still closes the window, and only the close
        // cases hide it.
        const bool closed = c.pressed && std::string(c.pressed) == "close";
        EXPECT_EQ(form.isVisible(), !closed);
    }
}

// The close box of the caption bar: the window system's close request reaches the window as it does here.
// While a run has locked the buttons the request is refused and the window stays; once they are enabled it
// closes as before.
TEST_F(MainFormTest, TheCloseBoxDoesNothingWhileARunHasLockedTheButtons) {
    // Sends the close event to the native window handle, as the window system does. processEvents
    // lets any follow-up events run, and the accepted flag tells whether the window agreed to
    // close.
    const auto closeBox = [](TMainForm& form) {
        QCloseEvent close;
        QApplication::sendEvent(form.windowHandle(), &close);
        QApplication::processEvents();
        return close.isAccepted();
    };
    for (const Args& arguments : {Args{}, Args{"a"}}) {
        SCOPED_TRACE(arguments.empty() ? "update mode" : "publisher mode");
        TMainForm form(arguments, "/opt/korvel");
        DetachRuns(form);
        ShowActive(form);
        {
            // While the lock lives, a close request from either route is refused. Leaving the
            // scope unlocks the buttons.
            ButtonLock lock(form);
            EXPECT_FALSE(closeBox(form));
            EXPECT_TRUE(form.isVisible());
            // close() returns false when the close was refused.
            EXPECT_FALSE(form.close());
            EXPECT_TRUE(form.isVisible());
        }
        EXPECT_TRUE(closeBox(form));
        EXPECT_FALSE(form.isVisible());
    }
}

TEST_F(MainFormTest, ButtonLockTouchesOnlyTheUpdateAndCloseButtons) {
    TMainForm form({"a"}, "/opt/korvel");
    DetachRuns(form);
    ShowActive(form);
    // The lock leaves the upload button enabled and visible.
    form.DisableButtons();
    EXPECT_FALSE(form.UpdateButton->isEnabled());
    EXPECT_FALSE(form.CloseButton->isEnabled());
    EXPECT_TRUE(form.UploadButton->isEnabled());
    EXPECT_TRUE(form.UploadButton->isVisible());
    form.EnableButtons();
    EXPECT_TRUE(form.UpdateButton->isEnabled());
    EXPECT_TRUE(form.CloseButton->isEnabled());
    EXPECT_TRUE(form.UploadButton->isVisible());
    EXPECT_FALSE(form.Button1->isVisible());
    EXPECT_FALSE(form.Button2->isVisible());
    // Still the default button: Enter starts an update again.
    int updates = 0;
    QObject::connect(form.UpdateButton, &QPushButton::clicked, [&updates] { ++updates; });
    // After unlocking, the update button is still the default and takes Return.
    PressKey(form, Qt::Key_Return);
    EXPECT_EQ(updates, 1);
}

TEST_F(MainFormTest, SetStatusShowsTheTextWholeAndPaintsAtOnce) {
    TMainForm form({}, "/opt/korvel");
    ShowActive(form);
    // Accented letters, markup and ampersands that must show as plain characters, and a long text
    // that must widen the label.
    const char* texts[] = {
        "Povezivanje sa internet serverom...",
        "Preuzimanje: čćžšđ ČĆŽŠĐ",
        "<b>not markup</b> & no &accelerator",
        "Kreiranje liste instaliranih modula je u toku, molimo sačekajte dok se ne završi provera svih "
        "datoteka...",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        PaintWatcher watcher(form.StatusLabel);
        // The paint count is checked without running an event loop, so any paint seen happened
        // inside SetStatus.
        form.SetStatus(text);
        // No event loop has run: the label was painted within the call.
        EXPECT_GE(watcher.count, 1);
        EXPECT_EQ(form.StatusLabel->text(), QString::fromUtf8(text));
        // Converting back to std::string must give the same bytes.
        EXPECT_EQ(ToStdString(form.StatusLabel->text()), text);
        const QFontMetrics metrics(form.StatusLabel->font());
        // The label grows wide enough for the whole text and keeps its position.
        EXPECT_GE(form.StatusLabel->width(), metrics.horizontalAdvance(form.StatusLabel->text()));
        EXPECT_EQ(form.StatusLabel->pos(), QPoint(8, 168));
    }
}

TEST_F(MainFormTest, SetStatusWithEmptyTextClearsTheLineAtOnce) {
    TMainForm form({}, "/opt/korvel");
    ShowActive(form);
    form.SetStatus("Instaliranje datoteke arbis.exe...");
    // Keeps the long text's rectangle, then processEvents clears pending paints so the watcher
    // only sees what SetStatus("") paints.
    const QRect longText = form.StatusLabel->geometry();
    QApplication::processEvents();

    // Watches the form, not the label: the label shrinks, so the area it used to cover has to be
    // repainted by the form.
    PaintWatcher watcher(&form);
    form.SetStatus("");
    EXPECT_TRUE(form.StatusLabel->text().isEmpty());
    EXPECT_LT(form.StatusLabel->width(), longText.width());
    // Where the old text stood has been painted over within the call.
    EXPECT_TRUE(watcher.painted.contains(longText))
        << "painted only " << watcher.painted.boundingRect().width();
}

TEST_F(MainFormTest, ProgressBarFollowsTheRun) {
    TMainForm form({}, "/opt/korvel");
    ShowActive(form);
    form.ShowProgress(true);
    EXPECT_TRUE(form.ProgressBar->isVisible());
    // Trace: maximum 3 and position 0; two steps give 2 and a third gives 3, so each step adds
    // one.
    form.SetProgressMax(3);
    form.SetProgressPosition(0);
    form.StepProgress();
    form.StepProgress();
    EXPECT_EQ(form.ProgressBar->maximum(), 3);
    EXPECT_EQ(form.ProgressBar->value(), 2);
    form.StepProgress();
    EXPECT_EQ(form.ProgressBar->value(), 3);
    // The position goes back to 0 before the bar is hidden.
    form.SetProgressPosition(0);
    form.ShowProgress(false);
    EXPECT_FALSE(form.ProgressBar->isVisible());
    EXPECT_EQ(form.ProgressBar->value(), 0);
}

// A run shows the progress bar and then works without the event loop until its first item is done: the bar
// is painted when it is shown, and the place where it stood when it is hidden.
TEST_F(MainFormTest, TheProgressBarIsPaintedWhenItIsShownAndHidden) {
    TMainForm form({}, "/opt/korvel");
    ShowActive(form);
    {
        PaintWatcher watcher(form.ProgressBar);
        form.ShowProgress(true);
        EXPECT_GE(watcher.count, 1);
    }
    {
        PaintWatcher watcher(form.ProgressBar);
        form.SetProgressMax(40);
        EXPECT_GE(watcher.count, 1);
    }
    QApplication::processEvents();
    // The hidden bar paints nothing, so the form must repaint the rectangle the bar stood in.
    PaintWatcher watcher(&form);
    form.ShowProgress(false);
    EXPECT_TRUE(watcher.painted.contains(form.ProgressBar->geometry()));
}

// The note and the status line are bold: their strokes carry visibly more ink than the same text in the
// regular face. A "bold" face that only sets the letters wider apart fails this.
TEST_F(MainFormTest, BoldLabelsDrawHeavierStrokesThanRegularText) {
#ifdef _WIN32
    GTEST_SKIP()
        << "Wine draws Tahoma Bold with the strokes of the regular face; Windows has its own Tahoma Bold";
#endif
    TMainForm form({}, "/opt/korvel");
    ShowActive(form);
    // Counts the pixels of the label's grab whose gray level is below 128, standing for the ink of
    // the text.
    const auto darkPixels = [](QLabel* label) {
        const QImage image = label->grab().toImage();
        int dark = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                dark += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
            }
        }
        return dark;
    };
    // Gives the status line a text, so both labels have strokes to count.
    form.SetStatus("Preuzimanje datoteke arbis.exe...");
    for (QLabel* label : {form.NoteLabel, form.StatusLabel}) {
        SCOPED_TRACE(label->text().toStdString());
        ASSERT_TRUE(label->font().bold());
        const int bold = darkPixels(label);
        // The same label is grabbed again in the info label's regular font, resized to fit.
        label->setFont(form.InfoLabel->font());
        label->adjustSize();
        const int regular = darkPixels(label);
        // Over 100 dark pixels proves the regular text was drawn at all.
        ASSERT_GT(regular, 100);
        // Integer maths: a regular count of 400 requires at least 500 in bold.
        EXPECT_GE(bold, regular * 5 / 4) << "bold " << bold << ", regular " << regular;
    }
}

TEST_F(MainFormTest, BusyCursorCallsNest) {
    TMainForm form({}, "/opt/korvel");
    ASSERT_EQ(QApplication::overrideCursor(), nullptr);
    {
        // The override cursor works as a stack: the inner guard's exit removes only its own entry,
        // so the wait cursor stays until the outer guard ends.
        BusyCursor outer(form);
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        { BusyCursor inner(form); }
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(MainFormTest, MessagesAndPromptsGoThroughTheDialogs) {
    TMainForm form({}, "/opt/korvel");
    RecordedDialogs recorded;
    // AskYesNo takes the recorded answers in order: true first, then false.
    recorded.answers = {true, false};
    form.ShowMessage(MessageType::Information, "Ažuriranje je uspešno završeno.");
    EXPECT_TRUE(form.AskYesNo("Zameniti datoteku?"));
    EXPECT_FALSE(form.AskYesNo("Zameniti datoteku?"));
    ASSERT_EQ(recorded.dialogs.size(), 3u);
    EXPECT_EQ(recorded.dialogs[0].type, MessageType::Information);
    EXPECT_EQ(recorded.dialogs[0].text, "Ažuriranje je uspešno završeno.");
    EXPECT_FALSE(recorded.dialogs[0].yesNo);
    // A yes/no prompt is recorded as a warning with yesNo set, while a plain message has it clear.
    EXPECT_EQ(recorded.dialogs[1].type, MessageType::Warning);
    EXPECT_TRUE(recorded.dialogs[1].yesNo);
}

// An error escaping a click handler shows the error box with its text; the run's guards have put the window
// back to idle by then, and it stays usable.
TEST_F(MainFormTest, EscapingErrorShowsTheErrorBoxAndLeavesTheWindowIdle) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        std::string text;
    };
    // A standard exception shows its what() text, a POCO exception shows its message with the
    // path, and any other thrown value shows a fixed text.
    const std::vector<Case> cases = {
        {"standard error", [] { throw std::runtime_error("Upis datoteke vazedorivevire.xml nije uspeo"); },
         "Upis datoteke vazedorivevire.xml nije uspeo"},
#ifndef _WIN32
        // The Linux network library's errors carry their text apart from what().
        {"POCO error", [] { throw Poco::FileAccessDeniedException("/opt/korvel/KorvelUpdater.ini"); },
         "Access to file denied: /opt/korvel/KorvelUpdater.ini"},
#endif
        {"anything else", [] { throw 42; }, "Nepoznata greška."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMainForm form({"a"}, "/opt/korvel");
        ShowActive(form);
        // Parented to the form, so the button is deleted with it.
        auto* runButton = new QPushButton(&form);
        // The guards inside the handler are destroyed during unwinding, before ConnectGuarded's
        // catch shows the error box.
        ConnectGuarded(runButton, &form, [&form, &c] {
            ButtonLock lock(form);
            ProgressShown progress(form);
            BusyCursor busy(form);
            form.SetProgressMax(5);
            form.StepProgress();
            form.SetStatus("Prenošenje datoteka...");
            c.raise();
        });

        RecordedDialogs recorded;
        bool idleWhileShown = false;
        // Runs when the box is shown and saves the window state at that moment, proving the guards
        // were already undone.
        recorded.onDialog = [&] {
            idleWhileShown = form.UpdateButton->isEnabled() && form.CloseButton->isEnabled() &&
                             !form.ProgressBar->isVisible() && QApplication::overrideCursor() == nullptr;
        };
        runButton->click();

        ASSERT_EQ(recorded.dialogs.size(), 1u);
        EXPECT_EQ(recorded.dialogs[0].type, MessageType::Error);
        EXPECT_EQ(recorded.dialogs[0].text, c.text);
        EXPECT_TRUE(idleWhileShown);
        EXPECT_TRUE(form.UpdateButton->isEnabled());
        EXPECT_TRUE(form.CloseButton->isEnabled());
        EXPECT_FALSE(form.ProgressBar->isVisible());
        EXPECT_EQ(form.ProgressBar->value(), 0);
        EXPECT_TRUE(form.StatusLabel->text().isEmpty());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_TRUE(form.isVisible());

        // Usable: Escape closes it as on any idle window.
        PressKey(form, Qt::Key_Escape);
        EXPECT_FALSE(form.isVisible());
    }
}

TEST_F(MainFormTest, TheTwoStoresLiveAsLongAsTheWindow) {
    auto form = std::make_unique<TMainForm>(Args{}, "/opt/korvel");
    TMainForm other({}, "/opt/korvel");
    // The stores' addresses are kept so the test can check they do not change after closing.
    TUpdaterDM* installed = &form->installedStore();
    TUpdaterDM* server = &form->serverStore();
    EXPECT_NE(installed, server);
    EXPECT_NE(installed, &other.installedStore());
    EXPECT_NE(server, &other.serverStore());
    EXPECT_EQ(installed->ItemCDS.RecordCount(), 0u);
    EXPECT_EQ(server->ItemCDS.RecordCount(), 0u);

    // Closing hides the window; the stores go with the window itself (once: the sanitizer build would
    // report a second free).
    ShowActive(*form);
    // Closing only hides the window: both stores are still at the same addresses and still empty.
    form->CloseButton->click();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(&form->installedStore(), installed);
    EXPECT_EQ(&form->serverStore(), server);
    EXPECT_EQ(installed->ItemCDS.RecordCount(), 0u);
    // Deleting the window here frees the stores exactly once.
    form.reset();
}

TEST_F(MainFormTest, ClosingTheWindowEndsTheEventLoop) {
    TMainForm form({}, "/opt/korvel");
    form.show();
    QTimer watchdog;  // only so that a fault fails the test instead of hanging it
    watchdog.setSingleShot(true);
    // A timeout makes exec return 1, so a hang shows up as a failure.
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    watchdog.start(30000);
    // Queued so that the click happens only once exec is running.
    QTimer::singleShot(0, &form, [&form] { form.CloseButton->click(); });
    // exec returns 0 only when closing the window ended the loop, not when the watchdog fired.
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(form.isVisible());
}

TEST_F(MainFormTest, KeepsItsArgumentsAndAppDir) {
    TMainForm form({"a"}, "/opt/korvel");
    EXPECT_EQ(form.arguments(), Args{"a"});
    EXPECT_EQ(form.appDir(), "/opt/korvel");
}

// Pictures of the window for anyone to look at: <build>/screenshots/*.png.
TEST_F(MainFormTest, SavesScreenshots) {
    // The screenshot folder is under the build directory.
    const std::filesystem::path folder = test::BinaryDir() / "screenshots";
    std::filesystem::create_directories(folder);

    TMainForm idle({}, "/opt/korvel");
    ShowActive(idle);

    TMainForm busy({}, "/opt/korvel");
    ShowActive(busy);
    // Busy state: buttons locked, bar at 4 of 10, status text set.
    busy.DisableButtons();
    busy.ShowProgress(true);
    busy.SetProgressMax(10);
    busy.SetProgressPosition(4);
    busy.SetStatus("Preuzimanje datoteke arbis.exe...");

    TMainForm publisher({"a"}, "/opt/korvel");
    ShowActive(publisher);

    const std::pair<const char*, TMainForm*> shots[] = {{"main-window-idle.png", &idle},
                                                        {"main-window-busy.png", &busy},
                                                        {"main-window-publisher.png", &publisher}};
    std::vector<QImage> images;
    for (const auto& [name, form] : shots) {
        const QString path = QString::fromStdString((folder / name).string());
        // Each grab must save as a PNG and load back at the window's 498 by 211 size.
        ASSERT_TRUE(form->grab().save(path, "PNG")) << name;
        QImage image(path);
        ASSERT_FALSE(image.isNull()) << name;
        EXPECT_EQ(image.size(), QSize(498, 211));
        images.push_back(image);
    }
    // Busy and publisher shots must both differ from the idle one.
    EXPECT_NE(images[0], images[1]);
    EXPECT_NE(images[0], images[2]);
}

}  // namespace
}  // namespace korvel
