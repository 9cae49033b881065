/*
 * Draws one self-overwriting progress line on a terminal stream: an item bar with its counts, then
 * the bytes of the current transfer, its expected size and its rate. SetItems, SetTransfer and
 * ClearTransfer store state and call Changed. Changed draws at once for the first draw, and after
 * that at most once per kRedrawInterval, marking the change as pending. End draws any pending
 * change, finishes the line with a newline and resets the state, so a fresh line can start.
 */
#include "cli/ProgressLine.h"

#include <algorithm>

#include "platform/Terminal.h"

namespace korvel::cli {

std::string ByteCount(std::uint64_t bytes) {
    char text[32];
    const double value = static_cast<double>(bytes);
    if (bytes < 1000) {
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    } else if (bytes < 999950) {
        std::snprintf(text, sizeof text, "%.1f kB", value / 1e3);
    } else if (bytes < 999950000) {
        std::snprintf(text, sizeof text, "%.1f MB", value / 1e6);
    } else {
        std::snprintf(text, sizeof text, "%.2f GB", value / 1e9);
    }
    return text;
}

void ProgressLine::SetItems(int done, int total) {
    done_ = done;
    total_ = total;
    Changed();
}

void ProgressLine::SetTransfer(std::uint64_t received, std::uint64_t expected) {
    // The rate clock restarts when a transfer begins, or when a new one starts again from zero.
    if (received == 0 || !transferring_) {
        transferring_ = true;
        transferStart_ = Clock::now();
    }
    received_ = received;
    expected_ = expected;
    Changed();
}

void ProgressLine::ClearTransfer() {
    transferring_ = false;
    Changed();
}

void ProgressLine::Changed() {
    pending_ = true;
    const Clock::time_point now = Clock::now();
    if (!open_ || now - lastDraw_ >= kRedrawInterval) {
        Draw(now);
    }
}

void ProgressLine::End() {
    if (pending_ && open_) {
        Draw(Clock::now());
    }
    if (open_) {
        std::fputc('\n', terminal_);
        std::fflush(terminal_);
    }
    open_ = false;
    pending_ = false;
    transferring_ = false;
    drawnWidth_ = 0;
}

std::string ProgressLine::Text(Clock::time_point now) const {
    std::string text;
    if (total_ > 0) {
        constexpr int kBar = 30;
        // Example: done 7 of total 20 gives 7*30/20 = 10 filled cells. clamp keeps a done count
        // above the total, or below zero, within the 30 cells.
        const int filled = std::clamp(done_ * kBar / total_, 0, kBar);
        text = "[" + std::string(static_cast<std::size_t>(filled), '#') +
               std::string(static_cast<std::size_t>(kBar - filled), ' ') + "] " + std::to_string(done_) +
               "/" + std::to_string(total_);
    }
    if (transferring_) {
        text += text.empty() ? "" : "  ";
        text += ByteCount(received_);
        if (expected_ > 0) {
            text += " / " + ByteCount(expected_);
        }
        const double seconds = std::chrono::duration<double>(now - transferStart_).count();
        // No rate is shown until 0.2 s have passed and a byte has arrived, which also keeps the
        // division away from zero.
        if (seconds >= 0.2 && received_ > 0) {
            text +=
                "  " + ByteCount(static_cast<std::uint64_t>(static_cast<double>(received_) / seconds)) + "/s";
        }
    }
    return text;
}

void ProgressLine::Draw(Clock::time_point now) {
    std::string text = Text(now);
    // A line as wide as the terminal would wrap, and "\r" would then redraw only its last part.
    const int columns = platform::TerminalColumns(terminal_);
    if (columns > 1 && text.size() >= static_cast<std::size_t>(columns)) {
        // Example: with 80 columns, a 100-character text is cut to 79.
        text.resize(static_cast<std::size_t>(columns - 1));
    }
    const std::size_t width = text.size();
    // Spaces over what is left of a longer line drawn before.
    if (width < drawnWidth_) {
        text.append(drawnWidth_ - width, ' ');
    }
    std::fprintf(terminal_, "\r%s", text.c_str());
    std::fflush(terminal_);
    // Records the width without the padding, so the next pad is only as wide as the visible text
    // before it.
    drawnWidth_ = width;
    lastDraw_ = now;
    pending_ = false;
    open_ = true;
}

}  // namespace korvel::cli
