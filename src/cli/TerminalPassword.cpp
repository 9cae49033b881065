#include "cli/TerminalPassword.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

namespace korvel::cli {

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

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

std::optional<std::string> ReadPasswordFromTerminal(const std::string& prompt) {
    Fd tty(::open("/dev/tty", O_RDWR | O_CLOEXEC));
    if (tty.get() < 0) {
        return std::nullopt;
    }
    std::string line;
    {
        // Echo off before the prompt shows: nothing typed in answer to it is ever echoed or thrown away.
        EchoOff quiet(tty.get());
        if (::write(tty.get(), prompt.data(), prompt.size()) < 0) {
            return std::nullopt;
        }
        char c;
        for (;;) {
            ssize_t n = ::read(tty.get(), &c, 1);
            if (n <= 0) {
                return std::nullopt;
            }
            if (c == '\n' || c == '\r') {
                break;
            }
            line += c;
        }
    }
    (void)!::write(tty.get(), "\n", 1);
    return line;
}

}  // namespace korvel::cli
