#include "platform/Terminal.h"

#include <io.h>
#include <windows.h>

#include <utility>

#include "platform/win32/WideText.h"

namespace korvel::platform {

namespace {

HANDLE AsHandle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

HANDLE OpenConsole(const wchar_t* name, DWORD access) {
    return ::CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
}

HANDLE StreamHandle(std::FILE* stream) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
}

// Turns the console's echo off for as long as it lives, and back on however the read ends.
class EchoOff {
  public:
    explicit EchoOff(HANDLE input) : input_(input) {
        if (::GetConsoleMode(input_, &mode_)) {
            changed_ = ::SetConsoleMode(input_, mode_ & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
        }
    }
    ~EchoOff() {
        if (changed_) {
            ::SetConsoleMode(input_, mode_);
        }
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    HANDLE input_;
    DWORD mode_ = 0;
    bool changed_ = false;
};

}  // namespace

// The console of the process is its terminal: CONIN$ reaches it even when the standard streams are files.
std::optional<Terminal> Terminal::Open() {
    HANDLE input = OpenConsole(L"CONIN$", GENERIC_READ | GENERIC_WRITE);
    if (input == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    DWORD mode = 0;
    if (!::GetConsoleMode(input, &mode)) {
        ::CloseHandle(input);
        return std::nullopt;
    }
    return Terminal(reinterpret_cast<std::intptr_t>(input), true);
}

Terminal::Terminal(Terminal&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), owned_(std::exchange(other.owned_, false)) {}

Terminal::~Terminal() {
    if (owned_ && handle_ != -1) {
        ::CloseHandle(AsHandle(handle_));
    }
}

bool Terminal::Write(std::string_view text) {
    HANDLE output = OpenConsole(L"CONOUT$", GENERIC_READ | GENERIC_WRITE);
    if (output == INVALID_HANDLE_VALUE) {
        return false;
    }
    const std::wstring wide = win32::Widen(text);
    DWORD written = 0;
    const bool ok =
        ::WriteConsoleW(output, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) != 0;
    ::CloseHandle(output);
    return ok;
}

std::optional<std::string> Terminal::Ask(std::string_view prompt, bool echo) {
    HANDLE input = AsHandle(handle_);
    std::optional<EchoOff> quiet;
    if (!echo) {
        quiet.emplace(input);
    }
    if (!Write(prompt)) {
        return std::nullopt;
    }
    std::wstring line;
    while (true) {
        wchar_t buffer[256];
        DWORD read = 0;
        if (!::ReadConsoleW(input, buffer, 256, &read, nullptr) || read == 0) {
            return std::nullopt;
        }
        line.append(buffer, read);
        if (!line.empty() && line.back() == L'\n') {
            break;
        }
    }
    while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r')) {
        line.pop_back();
    }
    if (!echo) {
        // The Enter that ended the line was not echoed either.
        Write("\r\n");
    }
    // Ctrl-Z at the start of a line is the console's end of input.
    if (!line.empty() && line.front() == L'\x1a') {
        return std::nullopt;
    }
    return win32::Narrow(line);
}

bool IsTerminal(std::FILE* stream) {
    // _isatty is also true for the NUL device; only a console has a console mode.
    DWORD mode = 0;
    return ::GetConsoleMode(StreamHandle(stream), &mode) != 0;
}

int TerminalColumns(std::FILE* stream) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(StreamHandle(stream), &info)) {
        return 0;
    }
    return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace korvel::platform
