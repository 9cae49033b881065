/*
 * Returns the host's text bytes unchanged, taken as already UTF-8.
 */
#include "platform/HostText.h"

namespace korvel::platform {

std::string HostTextToUtf8(std::string_view bytes) {
    return std::string(bytes);
}

}  // namespace korvel::platform
