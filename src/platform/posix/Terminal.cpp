#include "platform/Terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace korvel::platform {

namespace {

// Puts the terminal's echo back however the read ends.
class EchoOff {
  public:
    explicit EchoOff(int fd) : fd_(fd) {
        if (::tcgetattr(fd_, &saved_) == 0) {
            termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            active_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
        }
    }
    ~EchoOff() {
        if (active_) {
            ::tcsetattr(fd_, TCSAFLUSH, &saved_);
        }
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

}  // namespace

std::optional<Terminal> Terminal::Open() {
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        return Terminal(fd, true);
    }
    if (::isatty(STDERR_FILENO) != 0) {
        return Terminal(STDERR_FILENO, false);
    }
    return std::nullopt;
}

Terminal::Terminal(Terminal&& other) noexcept : handle_(other.handle_), owned_(other.owned_) {
    other.owned_ = false;
}

Terminal::~Terminal() {
    if (owned_) {
        ::close(static_cast<int>(handle_));
    }
}

bool Terminal::Write(std::string_view text) {
    const int fd = static_cast<int>(handle_);
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::string> Terminal::Ask(std::string_view prompt, bool echo) {
    const int fd = static_cast<int>(handle_);
    std::string line;
    {
        std::optional<EchoOff> quiet;
        if (!echo) {
            // Before the prompt shows: nothing typed in answer to it is ever echoed or thrown away.
            quiet.emplace(fd);
        }
        if (!Write(prompt)) {
            return std::nullopt;
        }
        for (;;) {
            char c;
            ssize_t n = ::read(fd, &c, 1);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return std::nullopt;
            }
            if (c == '\n' || c == '\r') {
                break;
            }
            line += c;
        }
    }
    if (!echo) {
        // The Enter that ended the line was not echoed either.
        Write("\n");
    }
    return line;
}

bool IsTerminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) != 0;
}

int TerminalColumns(std::FILE* stream) {
    winsize size{};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}

}  // namespace korvel::platform
