/*
 * Recognises a runnable program image by the bytes it starts with.
 */
#include "platform/FileAccess.h"

namespace korvel::platform {

bool IsProgramImage(std::string_view bytes) {
    return bytes.starts_with(
               "\x7f"
               "ELF") ||
           bytes.starts_with("MZ");
}

}  // namespace korvel::platform
