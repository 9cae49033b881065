#pragma once

#include <QString>
#include <functional>
#include <string>

#include "ui/UserInterface.h"

class QWidget;

namespace korvel {

// Answers a dialog in place of the modal box: given its type, its exact text and whether it asks Yes/No,
// it returns the answer (true for Yes; ignored for a box with only OK).
using MessageDialogHook = std::function<bool(MessageType type, const std::string& text, bool yesNo)>;

// The program's modal message boxes, titled and captioned in Serbian.
class MessageDialogs {
  public:
    // A modal box of the given type with the text exactly as given and one button, "U redu".
    static void ShowMessage(QWidget* parent, MessageType type, const std::string& text);
    // A modal warning with "Da" and "Ne"; true only for "Da" ("Ne" and Escape answer false).
    static bool AskYesNo(QWidget* parent, const std::string& text);

    // "Greška", "Upozorenje" or "Obaveštenje".
    static QString Title(MessageType type);

    // When set, every dialog goes to the hook instead of a modal box (tests answer dialogs through it).
    static MessageDialogHook hook;
};

// Sets the hook for the guard's lifetime, then puts back the one before.
class ScopedMessageDialogHook {
  public:
    explicit ScopedMessageDialogHook(MessageDialogHook hook);
    ~ScopedMessageDialogHook();
    ScopedMessageDialogHook(const ScopedMessageDialogHook&) = delete;
    ScopedMessageDialogHook& operator=(const ScopedMessageDialogHook&) = delete;

  private:
    MessageDialogHook previous_;
};

}  // namespace korvel
