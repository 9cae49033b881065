/*
 * Opens the controlling terminal for one prompt and reads its answer, with the second argument to
 * Ask turning echo off.
 */
#include "cli/TerminalPassword.h"

#include "platform/Terminal.h"

namespace korvel::cli {

std::optional<std::string> ReadPasswordFromTerminal(const std::string& prompt) {
    std::optional<platform::Terminal> terminal = platform::Terminal::Open();
    if (!terminal) {
        return std::nullopt;
    }
    return terminal->Ask(prompt, false);
}

}  // namespace korvel::cli
