#pragma once

#include <cstdint>
#include <string>

namespace korvel {

enum class MessageType { Error, Warning, Information };

// Everything a run may do to the user: the main window implements it, the command line implements it for a
// terminal, and tests implement it with a recording fake. The runs never see a widget.
class UserInterface {
public:
    virtual ~UserInterface() = default;

    // The status line; repainted at once, since the run keeps the event loop busy.
    virtual void SetStatus(const std::string& text) = 0;

    // The update and close buttons (the run's button lock).
    virtual void DisableButtons() = 0;
    virtual void EnableButtons() = 0;

    virtual void ShowProgress(bool visible) = 0;
    virtual void SetProgressMax(int maximum) = 0;
    virtual void SetProgressPosition(int position) = 0;
    virtual void StepProgress() = 0;
    // The body being fetched: bytes received so far and the size the server announced (0 when unknown).
    // Called as data arrives, first with received 0; a front end with nothing finer to show ignores it.
    virtual void ShowTransfer(std::uint64_t received, std::uint64_t expected) {
        static_cast<void>(received);
        static_cast<void>(expected);
    }

    // A modal message with a single OK button.
    virtual void ShowMessage(MessageType type, const std::string& text) = 0;
    // A modal warning with Yes and No; true only when the answer is Yes.
    virtual bool AskYesNo(const std::string& text) = 0;

    // Lets the window handle what is pending (repaint, moving the progress bar).
    virtual void ProcessPendingEvents() = 0;
    // Repaints the window at once, without handling other events.
    virtual void Repaint() = 0;

    // The hourglass cursor; calls nest, so use BusyCursor.
    virtual void BeginBusy() = 0;
    virtual void EndBusy() = 0;
};

// The hourglass for as long as the guard lives, also when an error leaves the scope.
class BusyCursor {
public:
    explicit BusyCursor(UserInterface& ui) : ui_(ui) { ui_.BeginBusy(); }
    ~BusyCursor() { ui_.EndBusy(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

private:
    UserInterface& ui_;
};

// Disables the update and close buttons; enables them again however the scope is left, so that an error can
// never leave the window locked.
class ButtonLock {
public:
    explicit ButtonLock(UserInterface& ui) : ui_(ui) { ui_.DisableButtons(); }
    ~ButtonLock() { ui_.EnableButtons(); }
    ButtonLock(const ButtonLock&) = delete;
    ButtonLock& operator=(const ButtonLock&) = delete;

private:
    UserInterface& ui_;
};

// Shows the progress bar; on leaving, resets it, clears the status line and hides the bar: the closing
// steps of a run, which also run when an error leaves the run early.
class ProgressShown {
public:
    explicit ProgressShown(UserInterface& ui) : ui_(ui) { ui_.ShowProgress(true); }
    ~ProgressShown() {
        ui_.SetProgressPosition(0);
        ui_.SetStatus("");
        ui_.ShowProgress(false);
    }
    ProgressShown(const ProgressShown&) = delete;
    ProgressShown& operator=(const ProgressShown&) = delete;

private:
    UserInterface& ui_;
};

}  // namespace korvel
