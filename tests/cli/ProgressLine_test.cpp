// The progress line on a real pseudo-terminal: what it says, that it stays within the terminal's width, and
// that a flood of updates redraws it only a few times a second.

#include "cli/ProgressLine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace korvel {
namespace {

TEST(ProgressLineTest, ByteCountsReadAsPeopleWriteThem) {
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},           {999, "999 B"},          {1000, "1.0 kB"},       {1549, "1.5 kB"},
        {999949, "999.9 kB"}, {999950, "1.0 MB"},  // never "1000.0 kB"
        {2000000, "2.0 MB"},  {999949999, "999.9 MB"}, {999950000, "1.00 GB"}, {3250000000ULL, "3.25 GB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cli::ByteCount(c.bytes), c.text) << c.bytes;
    }
}

// A pseudo-terminal of a given width; the line writes to its terminal side, the test reads the other.
class Pty {
  public:
    explicit Pty(unsigned short columns) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        const int slave = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
        termios raw{};
        ::tcgetattr(slave, &raw);
        raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // what the program wrote, byte for byte
        ::tcsetattr(slave, TCSANOW, &raw);
        winsize size{};
        size.ws_col = columns;
        size.ws_row = 24;
        ::ioctl(slave, TIOCSWINSZ, &size);
        terminal_ = ::fdopen(slave, "w");
    }
    ~Pty() {
        std::fclose(terminal_);
        ::close(master_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    std::FILE* Terminal() const { return terminal_; }

    // Everything written so far, waiting up to waitMs for more. Read while writing too, so that a long run
    // never fills the terminal's buffer.
    std::string Drain(int waitMs = 50) {
        std::string shown;
        pollfd ready{master_, POLLIN, 0};
        char buffer[4096];
        while (::poll(&ready, 1, waitMs) > 0) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            shown.append(buffer, static_cast<std::size_t>(n));
        }
        return shown;
    }

  private:
    int master_ = -1;
    std::FILE* terminal_ = nullptr;
};

// The states the line was drawn in: the text after each "\r", and unless raw, without the trailing spaces
// that clear a longer line drawn before.
std::vector<std::string> Drawn(const std::string& shown, bool raw = false) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while ((at = shown.find('\r', at)) != std::string::npos) {
        const std::size_t end = shown.find_first_of("\r\n", at + 1);
        std::string line = shown.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        if (!raw) {
            line.erase(line.find_last_not_of(' ') + 1);
        }
        lines.push_back(line);
        at = at + 1;
    }
    return lines;
}

TEST(ProgressLineTest, ShowsItemsAndTheBodyBeingFetchedAndEndsWithItsLastState) {
    Pty pty(200);
    cli::ProgressLine line(pty.Terminal());
    line.SetItems(0, 4);
    line.SetTransfer(0, 2500000);
    // Updates that come faster than the line is redrawn; the last of them must still be shown at the end.
    for (std::uint64_t received = 1000; received <= 1200000; received += 1000) {
        line.SetTransfer(received, 2500000);
    }
    line.End();
    const std::string shown = pty.Drain();
    const std::vector<std::string> drawn = Drawn(shown);
    ASSERT_FALSE(drawn.empty()) << shown;
    EXPECT_EQ(drawn.front(), "[                              ] 0/4");
    EXPECT_EQ(drawn.back().rfind("[                              ] 0/4  1.2 MB / 2.5 MB", 0), 0u) << shown;
    EXPECT_EQ(shown.back(), '\n');

    // An unknown size, a step to the next item, and a line that ends with nothing pending.
    line.SetItems(1, 4);
    line.SetTransfer(0, 0);
    line.SetTransfer(5000, 0);
    line.End();
    line.End();
    const std::vector<std::string> next = Drawn(pty.Drain());
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(next.back(), "[#######                       ] 1/4  5.0 kB");

    // No items known (the manifest being fetched): the bytes alone.
    cli::ProgressLine manifest(pty.Terminal());
    manifest.SetTransfer(0, 300);
    manifest.SetTransfer(300, 300);
    manifest.End();
    const std::vector<std::string> alone = Drawn(pty.Drain());
    ASSERT_FALSE(alone.empty());
    EXPECT_EQ(alone.back(), "300 B / 300 B");
}

TEST(ProgressLineTest, NeverWiderThanTheTerminalAndRedrawnAtMostTenTimesASecond) {
    Pty pty(60);
    cli::ProgressLine line(pty.Terminal());
    line.SetItems(3, 12);
    const auto start = std::chrono::steady_clock::now();
    std::string shown;
    // As a fast download calls it: once for every piece that arrives, for a while.
    std::uint64_t received = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(600)) {
        line.SetTransfer(received, 900000000);
        received += 16384;
        if (received % (16384 * 1024) == 0) {
            shown += pty.Drain(0);
        }
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    line.End();
    shown += pty.Drain();

    const std::vector<std::string> drawn = Drawn(shown, true);
    const auto allowed = 2 + elapsed / cli::ProgressLine::kRedrawInterval;
    EXPECT_LE(static_cast<long>(drawn.size()), static_cast<long>(allowed)) << received << " updates";
    EXPECT_GE(drawn.size(), 4u);
    for (const std::string& text : drawn) {
        EXPECT_LE(text.size(), 59u) << text;
    }
    // The last state, with the bytes, the size and the rate, is longer than the terminal is wide: cut to fit
    // instead of wrapping onto a line that "\r" would never reach again.
    const std::string last =
        "[#######                       ] 3/12  " + cli::ByteCount(received - 16384) + " / 900.0 MB  ";
    EXPECT_EQ(drawn.back().size(), 59u) << drawn.back();
    EXPECT_EQ(drawn.back().substr(0, std::min<std::size_t>(last.size(), 59)), last.substr(0, 59));
}

}  // namespace
}  // namespace korvel
