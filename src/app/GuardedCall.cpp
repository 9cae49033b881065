#include "app/GuardedCall.h"

#include <Poco/Exception.h>

#include <QAbstractButton>
#include <exception>
#include <string>
#include <utility>

#include "app/MessageDialogs.h"

namespace korvel {

void GuardedCall(QWidget* parent, const std::function<void()>& handler) noexcept {
    std::string text;
    try {
        handler();
        return;
    } catch (const Poco::Exception& error) {
        // what() of a POCO error is only its class name; the message is in displayText().
        text = error.displayText();
    } catch (const std::exception& error) {
        text = error.what();
    } catch (...) {
        text = "Nepoznata greška.";
    }
    MessageDialogs::ShowMessage(parent, MessageType::Error, text);
}

void ConnectGuarded(QAbstractButton* button, QWidget* parent, std::function<void()> handler) {
    QObject::connect(button, &QAbstractButton::clicked, parent,
                     [parent, handler = std::move(handler)] { GuardedCall(parent, handler); });
}

}  // namespace korvel
