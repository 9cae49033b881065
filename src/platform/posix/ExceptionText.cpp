/*
 * Gives an exception's text. POCO's what() names only the exception, so its displayText, which
 * adds the message, is used instead.
 */
#include "platform/ExceptionText.h"

#include <Poco/Exception.h>

namespace korvel::platform {

std::string ExceptionText(const std::exception& error) {
    if (const auto* poco = dynamic_cast<const Poco::Exception*>(&error)) {
        return poco->displayText();
    }
    return error.what();
}

}  // namespace korvel::platform
