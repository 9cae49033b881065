#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <string>
#include <vector>

#include "app/MessageDialogs.h"

namespace korvel::test {

inline QApplication*& ApplicationSlot() {
    static QApplication* application = nullptr;
    return application;
}

// The QApplication goes before the program's exit handlers run: Qt's own globals are gone by then.
class QtApplicationEnvironment : public ::testing::Environment {
  public:
    void TearDown() override {
        delete ApplicationSlot();
        ApplicationSlot() = nullptr;
    }
};

inline ::testing::Environment* const kQtApplicationEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

// The one QApplication of a test program, made on first use (offscreen unless told otherwise).
inline QApplication& TestApplication() {
    static int argc = 1;
    static char name[] = "korvel_app_test";
    static char* argv[] = {name, nullptr};
    if (!ApplicationSlot()) {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
#ifdef _WIN32
            qputenv("QT_QPA_PLATFORM", "minimal:enable_fonts");
#else
            qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
        }
        ApplicationSlot() = new QApplication(argc, argv);
    }
    return *ApplicationSlot();
}

// Shows a window and makes it the active one, so that it has the keyboard focus.
inline void ShowActive(QWidget& window) {
    window.show();
    QApplication::setActiveWindow(&window);
    for (int i = 0; i < 50 && !(window.windowHandle() && window.windowHandle()->isExposed()); ++i) {
        QApplication::processEvents();
    }
    QApplication::processEvents();
}

// A key press delivered as the window system does: to the focused widget, else to the active window.
inline void PressKey(QWidget& window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget();
    if (!target) {
        target = &window;
    }
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &release);
}

// Records every dialog instead of showing it, answering Yes/No prompts from a script (empty: No).
class RecordedDialogs {
  public:
    struct Dialog {
        MessageType type;
        std::string text;
        bool yesNo;
    };

    RecordedDialogs()
        : hook_([this](MessageType type, const std::string& text, bool yesNo) {
              dialogs.push_back({type, text, yesNo});
              if (onDialog) {
                  onDialog();
              }
              if (!yesNo || answers.empty()) {
                  return false;
              }
              const bool answer = answers.front();
              answers.erase(answers.begin());
              return answer;
          }) {}

    std::vector<Dialog> dialogs;
    std::vector<bool> answers;
    std::function<void()> onDialog;  // runs while the dialog would be on screen

  private:
    ScopedMessageDialogHook hook_;
};

}  // namespace korvel::test
