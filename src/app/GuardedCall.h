#pragma once

#include <functional>

class QAbstractButton;
class QWidget;

namespace korvel {

// Runs a click handler. An error that escapes it is shown in the error box with its text and the window
// goes on; nothing may cross the Qt event loop as an exception. The runs' guards (ButtonLock, ProgressShown,
// BusyCursor) have put the window back to idle by the time the box shows.
void GuardedCall(QWidget* parent, const std::function<void()>& handler) noexcept;

// Connects the button's click to the handler, run through GuardedCall.
void ConnectGuarded(QAbstractButton* button, QWidget* parent, std::function<void()> handler);

}  // namespace korvel
