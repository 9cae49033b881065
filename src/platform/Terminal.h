#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::platform {

// The terminal that a person at the keyboard sees: the process's controlling terminal, else standard error
// when that is a terminal. Questions go here, never to standard output, which may be a file or a pipe.
class Terminal {
  public:
    // Nothing when the process has no terminal to ask on (a scheduled job, a service, a pipeline).
    static std::optional<Terminal> Open();

    Terminal(Terminal&& other) noexcept;
    Terminal& operator=(Terminal&&) = delete;
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    ~Terminal();

    // Shows prompt and reads one line, without its line break. With echo false nothing typed is shown: echo
    // goes off before the prompt appears and comes back however the read ends. Nothing at the end of input
    // (Ctrl-D) or when the terminal cannot be read.
    std::optional<std::string> Ask(std::string_view prompt, bool echo = true);

  private:
    Terminal(std::intptr_t handle, bool owned) : handle_(handle), owned_(owned) {}
    bool Write(std::string_view text);

    std::intptr_t handle_;
    bool owned_;
};

// Whether stream is a terminal, where a line may be redrawn in place.
bool IsTerminal(std::FILE* stream);
// The width of the terminal behind stream in columns; 0 when it is no terminal or does not say.
int TerminalColumns(std::FILE* stream);

}  // namespace korvel::platform
