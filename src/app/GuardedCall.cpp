/*
 * Runs click handlers so that no exception reaches Qt's event loop, and turns any error into an
 * error box. ConnectGuarded ties a button's clicks to such guarded runs.
 */
#include "app/GuardedCall.h"

#include <QAbstractButton>
#include <exception>
#include <string>
#include <utility>

#include "app/MessageDialogs.h"
#include "platform/ExceptionText.h"

namespace korvel {

void GuardedCall(QWidget* parent, const std::function<void()>& handler) noexcept {
    std::string text;
    try {
        handler();
        return;
    } catch (const std::exception& error) {
        text = platform::ExceptionText(error);
    } catch (...) {
        text = "Nepoznata greška.";
    }
    // Reached only on an error; a successful handler returns from inside the try.
    MessageDialogs::ShowMessage(parent, MessageType::Error, text);
}

void ConnectGuarded(QAbstractButton* button, QWidget* parent, std::function<void()> handler) {
    // The lambda owns the moved handler; with parent as context, the connection ends when parent
    // is destroyed.
    QObject::connect(button, &QAbstractButton::clicked, parent,
                     [parent, handler = std::move(handler)] { GuardedCall(parent, handler); });
}

}  // namespace korvel
