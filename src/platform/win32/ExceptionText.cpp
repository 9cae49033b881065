#include "platform/ExceptionText.h"

namespace korvel::platform {

std::string ExceptionText(const std::exception& error) {
    return error.what();
}

}  // namespace korvel::platform
